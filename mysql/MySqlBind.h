#pragma once

// Where each value of the current row lies in the row's packet buffer; nothing is copied.

#include <cstdint>
#include <vector>

namespace dal {

struct TMySqlBind {
    bool IsNull = false;
    int32_t Offset = 0;
    int32_t Length = 0;
};

class TMySqlBinds {
public:
    explicit TMySqlBinds(int len) : Items(size_t(len > 0 ? len : 0)) {}

    std::vector<TMySqlBind> Items;
    const uint8_t* Buffer = nullptr;
};

}  // namespace dal
