#pragma once

// How far the resident set rises during a pass. Reset hands freed heap and the block memory
// our record stores keep back to the kernel (malloc_trim, ReleaseKeptBlockMemory) and resets the
// kernel's high-water mark to the current resident size ("5" into /proc/self/clear_refs), so pages
// an earlier pass left resident cannot hide a later pass's growth and one process can measure every
// case.

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/MemDataBlockPool.h"

namespace benchsupport {

// A field of /proc/self/status in KiB, -1 when absent.
inline long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

class PeakMemory {
public:
    // False when the high-water mark cannot be reset.
    bool Reset() {
        malloc_trim(0);
        dal::ReleaseKeptBlockMemory();
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        fBaseKb = StatusKb("VmHWM");
        return clear.good() && fBaseKb >= 0;
    }
    double GrowthBytes() const { return double(StatusKb("VmHWM") - fBaseKb) * 1024.0; }

private:
    long fBaseKb = 0;
};

}  // namespace benchsupport
