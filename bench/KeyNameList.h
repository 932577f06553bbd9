#pragma once

// The record list the list and Locate benchmarks fill: an integer "Key" and a UTF-16 "Name",
// and the random names they hold.

#include <cstdint>
#include <random>

#include "foundation/MemDataList.h"

namespace benchsupport {

class KeyNameList : public dal::TMemData {
public:
    explicit KeyNameList(uint16_t nameLength) : FNameLength(nameLength) {}

protected:
    void CreateFieldDescs() override {
        const struct {
            const char16_t* name;
            uint16_t type;
            uint16_t length;
        } columns[] = {{u"Key", dal::dtInt32, 0}, {u"Name", dal::dtWStr, FNameLength}};
        for (int i = 0; i < 2; ++i) {
            dal::TFieldDesc* field = CreateFieldDesc();
            field->SetName(columns[i].name);
            field->SetDataType(columns[i].type);
            field->SetLength(columns[i].length);
            field->SetSize(GetBufferSize(columns[i].type, columns[i].length));
            field->SetFieldNo(uint16_t(i + 1));
            FFields->Add(field);
        }
    }

private:
    uint16_t FNameLength;
};

// Ten letters of mixed case.
inline platform::String RandomName(std::mt19937& rng) {
    platform::String s;
    for (int i = 0; i < 10; ++i) {
        char16_t c = char16_t(u'a' + rng() % 26);
        if (rng() % 2) c = char16_t(c - u'a' + u'A');
        s.push_back(c);
    }
    return s;
}

}  // namespace benchsupport
