#pragma once

// Loads and stores of values in record slots. Slots follow one another without alignment,
// so every access goes through memcpy (the compiler turns it into a plain move).

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/MemData.h"

namespace dal::slots {

template <class T>
inline T Load(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <class T>
inline void Store(void* p, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &value, sizeof(T));
}

// The address or handle held by a complex field's slot.
inline void* LoadPtr(const void* slot) {
    return Load<void*>(slot);
}
inline void StorePtr(void* slot, const void* value) {
    Store<const void*>(slot, value);
}

inline bool IsSignedIntType(uint16_t dataType) {
    return dataType >= dtInt8 && dataType <= dtInt64;
}
inline bool IsUnsignedIntType(uint16_t dataType) {
    return dataType >= dtUInt8 && dataType <= dtUInt64;
}
inline bool IsIntegerType(uint16_t dataType) {
    return IsSignedIntType(dataType) || IsUnsignedIntType(dataType);
}

// Any integer slot as a value wide enough for both signed and unsigned 64-bit numbers.
inline __int128 LoadInteger(const void* p, uint16_t dataType) {
    switch (dataType) {
        case dtInt8:
            return Load<int8_t>(p);
        case dtInt16:
            return Load<int16_t>(p);
        case dtInt32:
            return Load<int32_t>(p);
        case dtInt64:
            return Load<int64_t>(p);
        case dtUInt8:
            return Load<uint8_t>(p);
        case dtUInt16:
            return Load<uint16_t>(p);
        case dtUInt32:
            return Load<uint32_t>(p);
        default:
            return Load<uint64_t>(p);
    }
}

inline void* At(void* base, intptr_t offset) {
    return static_cast<char*>(base) + offset;
}
inline const void* At(const void* base, intptr_t offset) {
    return static_cast<const char*>(base) + offset;
}

// use((T*)nullptr) for the integer type T of a field's data type; false, without a call, for
// another type.
template <class Use>
bool WithIntegerType(uint16_t dataType, const Use& use) {
    switch (dataType) {
        case dtInt8:
            return use((int8_t*)nullptr), true;
        case dtInt16:
            return use((int16_t*)nullptr), true;
        case dtInt32:
            return use((int32_t*)nullptr), true;
        case dtInt64:
            return use((int64_t*)nullptr), true;
        case dtUInt8:
            return use((uint8_t*)nullptr), true;
        case dtUInt16:
            return use((uint16_t*)nullptr), true;
        case dtUInt32:
            return use((uint32_t*)nullptr), true;
        case dtUInt64:
            return use((uint64_t*)nullptr), true;
        default:
            return false;
    }
}

}  // namespace dal::slots
