/*
 * Fills a table with one entry per supported field type and answers lookups from it by linear
 * search, by type or by name. Check builds on the lookup by type to decide whether a length or
 * scale may go with a field type, and returns the error object instead of throwing it. The table
 * owns its entries, so a pointer it hands out lasts until that entry is deleted or the table is
 * cleared. GetFieldTypeInfos gives out one shared instance, so a change made through it shows to
 * its other users.
 */
#include "components/access/DBAccessFieldTypes.h"

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

TFieldTypeInfos::TFieldTypeInfos() {
    struct Row {
        TFieldType fieldType;
        const char16_t* name;
        bool length;
        bool scale;
    };
    static constexpr Row rows[] = {
        {ftBoolean, u"Boolean", false, false},
        {ftShortint, u"Shortint", false, false},
        {ftByte, u"Byte", false, false},
        {ftSmallint, u"Smallint", false, false},
        {ftWord, u"Word", false, false},
        {ftInteger, u"Integer", false, false},
        {ftLongWord, u"LongWord", false, false},
        {ftLargeint, u"Largeint", false, false},
        {ftFloat, u"Float", false, false},
        {ftExtended, u"Extended", false, false},
        {ftSingle, u"Single", false, false},
        {ftCurrency, u"Currency", false, false},
        {ftBCD, u"BCD", true, true},
        {ftFMTBcd, u"FMTBCD", true, true},
        {ftDate, u"Date", false, false},
        {ftTime, u"Time", false, false},
        {ftDateTime, u"DateTime", false, false},
        {ftTimeStamp, u"TimeStamp", false, false},
        {ftString, u"String", true, false},
        {ftWideString, u"WideString", true, false},
        {ftMemo, u"Memo", false, false},
        {ftWideMemo, u"WideMemo", false, false},
        {ftBytes, u"Bytes", true, false},
        {ftVarBytes, u"VarBytes", true, false},
        {ftBlob, u"Blob", false, false},
        {ftGuid, u"Guid", false, false},
    };
    for (const Row& row : rows) Add(row.fieldType, row.name, row.length, row.scale);
}

TFieldTypeInfo* TFieldTypeInfos::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return FTypeInfos[size_t(index)].get();
}

void TFieldTypeInfos::Add(TFieldType fieldType, const String& name, bool length, bool scale) {
    FTypeInfos.push_back(std::make_unique<TFieldTypeInfo>(fieldType, name, length, scale));
}

void TFieldTypeInfos::Delete(int index) {
    // Called only for its range check, which throws EListError before erase can be given an
    // iterator outside the vector.
    Items(index);
    FTypeInfos.erase(FTypeInfos.begin() + index);
}

TFieldTypeInfo* TFieldTypeInfos::FindTypeInfo(TFieldType fieldType) const {
    for (const auto& info : FTypeInfos)
        if (info->FieldType() == fieldType) return info.get();
    return nullptr;
}

TFieldTypeInfo* TFieldTypeInfos::FindTypeInfo(StringView name) const {
    // Both sides are upper-cased and the wanted name is trimmed, so " bcd " finds the entry BCD.
    const String wanted = AnsiUpperCase(Trim(name));
    for (const auto& info : FTypeInfos)
        if (AnsiUpperCase(info->Name()) == wanted) return info.get();
    return nullptr;
}

std::unique_ptr<EInvalidFieldTypeMapping> TFieldTypeInfos::Check(TFieldType fieldType, int length,
                                                                 int scale) const {
    if (fieldType == ftUnknown)
        return std::make_unique<EInvalidFieldTypeMapping>(String(SFieldTypeNotDefined));
    const TFieldTypeInfo* info = FindTypeInfo(fieldType);
    if (info == nullptr)
        return std::make_unique<EInvalidFieldTypeMapping>(
            Format(SUnsupportedFieldType, {IntToStr(int(fieldType))}));
    // Only NoFieldTypeSize (-1) counts as not given, so a length of 0 is refused too:
    // Check(ftInteger, 0, -1) returns the length error, while Check(ftBCD, 10, 2) passes both
    // tests and returns null. When neither is allowed, the length error is the one returned.
    if (length != NoFieldTypeSize && !info->Length())
        return std::make_unique<EInvalidFieldTypeMapping>(
            Format(SLengthNotAllowed, {info->Name()}));
    if (scale != NoFieldTypeSize && !info->Scale())
        return std::make_unique<EInvalidFieldTypeMapping>(Format(SScaleNotAllowed, {info->Name()}));
    return nullptr;
}

TFieldTypeInfos* TDAFieldTypeMap::GetFieldTypeInfos() {
    // A function-local static is constructed once, even when several threads make the first call
    // together.
    static TFieldTypeInfos infos;
    return &infos;
}

}  // namespace dal
