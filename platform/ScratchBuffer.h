#pragma once

// Room for one value on its way between a caller and a record: a field's bytes, a converted
// native form. Nearly every value fits the inline part, so a field write takes no heap block;
// a longer one (a wide text field of many characters) gets one. The requested bytes start
// zeroed, as a fixed-size slot expects its unused tail.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {

class TScratchBuffer {
public:
    explicit TScratchBuffer(size_t size) {
        if (size > sizeof fSmall) {
            fLarge = std::make_unique<uint8_t[]>(size);  // zeroed
            return;
        }
        std::memset(fSmall, 0, size);
    }
    TScratchBuffer(const TScratchBuffer&) = delete;
    TScratchBuffer& operator=(const TScratchBuffer&) = delete;

    void* Data() { return fLarge ? static_cast<void*>(fLarge.get()) : static_cast<void*>(fSmall); }

private:
    alignas(16) uint8_t fSmall[256];
    std::unique_ptr<uint8_t[]> fLarge;
};

}  // namespace platform
