// libFuzzer target: text rows, binary rows and column definitions decoded from packet bytes.
// The first byte picks the decoder, the second the column count; a binary row takes one
// column type per column next. Whatever the bytes, every value found must lie inside the
// packet.

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "mysql/MyCall.h"
#include "mysql/MySqlProtocol.h"
#include "mysql/MySqlResultSet.h"

namespace {

using dal::TMySqlBinds;
using dal::TMySqlResultSet;

enum Decoder : uint8_t { TextRow, BinaryRow, ColumnDefinition41, ColumnDefinitionOld };
constexpr uint8_t LongFlagBit = 0x04;
constexpr int MaxColumns = 40;

// Every value inside the packet; its bytes are read so that the sanitizer sees a stray one.
void CheckValuesInside(const std::vector<uint8_t>& row, const TMySqlBinds& binds) {
    unsigned sum = 0;
    for (const dal::TMySqlBind& bind : binds.Items) {
        if (bind.IsNull) continue;
        if (bind.Offset < 0 || bind.Length < 0 || size_t(bind.Offset) > row.size() ||
            size_t(bind.Length) > row.size() - size_t(bind.Offset))
            fuzz::Fail("a value reaches beyond its packet");
        for (int i = 0; i < bind.Length; ++i) sum += row[size_t(bind.Offset + i)];
    }
    volatile unsigned sink = sum;
    (void)sink;
}

void CheckFieldInfo(const std::vector<uint8_t>& row, const dal::TMySqlFieldInfo& info) {
    for (const auto* text :
         {&info.Name, &info.OrgName, &info.Table, &info.OrgTable, &info.Database})
        if (text->size() > row.size()) fuzz::Fail("a column name longer than its packet");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    const int columns = input.Byte() % (MaxColumns + 1);
    switch (Decoder(mode & 3)) {
        case TextRow: {
            const std::vector<uint8_t> row = input.Rest();
            TMySqlBinds binds(columns);
            if (fuzz::LibraryErrorsOnly(
                    [&] { TMySqlResultSet::DecodeTextRow(row.data(), int(row.size()), &binds); }))
                CheckValuesInside(row, binds);
            break;
        }
        case BinaryRow: {
            dal::TMySqlFieldInfos fields(static_cast<size_t>(columns));
            for (dal::TMySqlFieldInfo& field : fields) field.MyType = input.Byte();
            const std::vector<uint8_t> row = input.Rest();
            TMySqlBinds binds(columns);
            if (fuzz::LibraryErrorsOnly([&] {
                    TMySqlResultSet::DecodeBinaryRow(row.data(), int(row.size()), fields, &binds);
                }))
                CheckValuesInside(row, binds);
            break;
        }
        case ColumnDefinition41:
        case ColumnDefinitionOld: {
            const bool protocol41 = (mode & 3) == ColumnDefinition41;
            const bool longFlag = (mode & LongFlagBit) != 0;
            const std::vector<uint8_t> row = input.Rest();
            dal::TMySqlFieldInfo info;
            if (fuzz::LibraryErrorsOnly([&] {
                    info = dal::ParseColumnDefinition(row.data(), int(row.size()), protocol41,
                                                      longFlag);
                }))
                CheckFieldInfo(row, info);
            break;
        }
    }
    return 0;
}
