// Conversion status texts, the server type registry and the map rules.

#include "driver/CRDataTypeMap.h"

#include <algorithm>

#include "platform/Lists.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Format;
using platform::IntToStr;

// ---------------------------------------------------------------------------------------
// Status texts

const std::array<String, ConvertStatusCount>& ConvertStatusMessages() {
    // The position of a text is the numeric value of its status, so the order must follow
    // TConvertStatus. A text left out of the list would not stop compilation: the later ones would
    // shift down and the last entry would be an empty string.
    static const std::array<String, ConvertStatusCount> messages{
        u"",
        u"Binary value is too long: %s",
        u"String value is too long: %s",
        u"Date or time value was truncated: %s",
        u"Fractional part was truncated: %s",
        u"Invalid binary value: %s",
        u"Invalid blob value: %s",
        u"Value cannot be converted: %s",
        u"%s has invalid scale",
        u"Value is too long: %s",
        u"Value is out of range: %s",
        u"%s is an invalid boolean value",
        u"%s is an invalid GUID value",
        u"%s is an invalid Interval value",
        u"%s is an invalid date or time value",
        u"%s is an invalid SQLTimeStamp value",
        u"%s is an invalid integer value",
        u"%s is an invalid numeric value",
    };
    return messages;
}

const String& ConvertStatusMessage(TConvertStatus status) {
    // The function returns a reference, so the empty text for a status outside the table must be
    // static to outlive the call.
    static const String none;
    const auto& messages = ConvertStatusMessages();
    return size_t(status) < messages.size() ? messages[status] : none;
}

String DataMappingErrorText(const String& fieldName, TConvertStatus status,
                            const String& valueText) {
    // The value is an argument, never part of the pattern: a '%' in it stays text.
    const String& pattern = ConvertStatusMessage(status);
    // Status 0 has an empty pattern and skips Format, leaving only the field line. For field
    // Price, value abc and csInvalidNumericValue the result is "Field: Price", CR LF, "abc is an
    // invalid numeric value".
    String text = pattern.empty() ? String() : Format(pattern, {valueText});
    return u"Field: " + fieldName + u"\r\n" + text;
}

// ---------------------------------------------------------------------------------------
// Server type registry

void TDBTypeInfos::Add(uint16_t dbType, const String& name, bool length, bool scale) {
    if (FindTypeInfo(dbType) != nullptr) return;
    FTypeInfos.Add(new TDBTypeInfo(dbType, name, length, scale));
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(uint16_t dbType) const {
    for (int i = 0; i < Count(); ++i) {
        TDBTypeInfo* info = GetTypeInfo(i);
        if (info->GetDBType() == dbType) return info;
    }
    return nullptr;
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(StringView name, uint16_t dbProvider) const {
    // Trimming applies to the searched name only. Registered names are upper-cased for the
    // comparison but keep any blanks they were registered with.
    String key = platform::AnsiUpperCase(platform::Trim(name));
    for (int i = 0; i < Count(); ++i) {
        TDBTypeInfo* info = GetTypeInfo(i);
        // The provider is the id rounded down to hundreds, so id 203 belongs to provider 200. With
        // provider 0 the first registered type of that name wins, whichever family it belongs to.
        if (dbProvider != 0 && info->GetDBProvider() != dbProvider) continue;
        if (platform::AnsiUpperCase(info->GetName()) == key) return info;
    }
    return nullptr;
}

std::unique_ptr<EDataTypeMappingError> TDBTypeInfos::Check(uint16_t dbType, int32_t lengthMin,
                                                           int32_t lengthMax, int32_t scaleMin,
                                                           int32_t scaleMax,
                                                           bool isDBTypeRequired) const {
    // Zero means the rule names no database type. That is valid when the caller does not require
    // one, and the length and scale ranges are then not examined.
    if (dbType == 0) {
        if (isDBTypeRequired)
            return std::make_unique<EInvalidDBTypeMapping>(u"Database type is not defined");
        return nullptr;
    }
    TDBTypeInfo* info = FindTypeInfo(dbType);
    if (info == nullptr)
        return std::make_unique<EInvalidDBTypeMapping>(
            Format(u"Unsupported database type: %s", {IntToStr(dbType)}));
    // Only -1 counts as not given, so even a bound of 0 is an error for a type registered without
    // a length. The length is tested before the scale, and only the first failure is reported.
    if (!info->GetLength() && (lengthMin != -1 || lengthMax != -1))
        return std::make_unique<EInvalidDBTypeMapping>(
            Format(u"Length cannot be specified for the \"%s\" database type", {info->GetName()}));
    if (!info->GetScale() && (scaleMin != -1 || scaleMax != -1))
        return std::make_unique<EInvalidDBTypeMapping>(
            Format(u"Scale cannot be specified for the \"%s\" database type", {info->GetName()}));
    return nullptr;
}

TDBTypeInfos& DBTypeInfos() {
    // A function-local static is constructed during the first call, so code that registers types
    // during static initialisation does not depend on the order of source files.
    static TDBTypeInfos infos;
    return infos;
}

// ---------------------------------------------------------------------------------------
// Map rules

TMapRule::TMapRule(TMapRules* collection) {
    // Without a collection the rule belongs to whoever created it, until Attach hands it to one.
    if (collection != nullptr) collection->Attach(this);
}

TMapRule::~TMapRule() {
    // Deleting a rule takes it out of its collection, so FItems keeps no dangling pointer. Delete
    // and Clear of TMapRules depend on this.
    if (fCollection != nullptr) fCollection->Detach(this);
}

int TMapRule::GetIndex() const {
    if (fCollection == nullptr) return -1;
    const auto& items = fCollection->FItems;
    auto it = std::find(items.begin(), items.end(), this);
    return it == items.end() ? -1 : int(it - items.begin());
}

platform::TPersistent* TMapRule::GetOwner() const {
    return fCollection;
}

void TMapRule::CopyRuleTo(TMapRule* dest) const {
    // The collection pointer is deliberately not among the copied fields: the destination stays
    // where it is and keeps its owner.
    dest->fFieldName = fFieldName;
    dest->FDBType = FDBType;
    dest->fDBLengthMin = fDBLengthMin;
    dest->fDBLengthMax = fDBLengthMax;
    dest->fDBScaleMin = fDBScaleMin;
    dest->fDBScaleMax = fDBScaleMax;
    dest->fFieldLength = fFieldLength;
    dest->fFieldScale = fFieldScale;
    dest->fFormat = fFormat;
    dest->fIgnoreErrors = fIgnoreErrors;
}

void TMapRule::AssignTo(platform::TPersistent* dest) const {
    if (auto* rule = dynamic_cast<TMapRule*>(dest)) CopyRuleTo(rule);
}

void TCRMapRule::AssignTo(platform::TPersistent* dest) const {
    TMapRule::AssignTo(dest);
    // The data type exists only in TCRMapRule. A plain TMapRule as destination still receives the
    // common fields from the call above.
    if (auto* rule = dynamic_cast<TCRMapRule*>(dest)) rule->FDataType = FDataType;
}

TMapRules::~TMapRules() {
    // Clear reaches Update through Detach. During this destructor the derived part is already
    // gone, so the empty base version runs and not an override.
    Clear();
}

TMapRule* TMapRules::GetItems(int index) const {
    if (index < 0 || index >= Count())
        throw platform::EListError(Format(u"List index out of bounds (%d)", {index}));
    return FItems[size_t(index)];
}

void TMapRules::SetItems(int index, TMapRule* value) {
    // The rule object at the index stays and only its contents change, so pointers to it remain
    // valid. GetItems does the range check.
    GetItems(index)->Assign(value);
}

TMapRule* TMapRules::Add() {
    // NewItem is virtual and decides the class of the rule. The static casts to TCRMapRule in
    // AddRule and TCRMapRules::GetItems hold because TCRMapRules overrides it.
    TMapRule* rule = NewItem();
    Attach(rule);
    return rule;
}

void TMapRules::Delete(int index) {
    // The rule's destructor calls Detach, which erases the entry, so nothing is erased here.
    delete GetItems(index);
}

// The loop ends because each deleted rule detaches itself and shortens FItems. Working from the
// back means no remaining entries have to be moved. Update is called once per rule.
void TMapRules::Clear() {
    while (!FItems.empty()) delete FItems.back();
}

void TMapRules::Assign(const platform::TPersistent* source) {
    auto* rules = dynamic_cast<const TMapRules*>(source);
    if (rules == nullptr) {
        platform::TPersistent::Assign(source);
        return;
    }
    // Assigning a collection to itself must stop here, since Clear would delete the very rules to
    // be copied.
    if (rules == this) return;
    Clear();
    for (TMapRule* rule : rules->FItems) Add()->Assign(rule);
}

void TMapRules::Attach(TMapRule* rule) {
    // A rule already in this collection is left alone, so it cannot be listed, and later deleted,
    // twice.
    if (rule->fCollection == this) return;
    // The former collection lets go first, which keeps a rule in one collection at a time and
    // triggers that collection's Update.
    if (rule->fCollection != nullptr) rule->fCollection->Detach(rule);
    FItems.push_back(rule);
    rule->fCollection = this;
}

void TMapRules::Detach(TMapRule* rule) {
    auto it = std::find(FItems.begin(), FItems.end(), rule);
    rule->fCollection = nullptr;
    if (it == FItems.end()) return;
    FItems.erase(it);
    // Update comes last, so an override sees the list without the rule.
    Update();
}

TConverterManager* TCRMapRules::GetConverterManager() const {
    platform::AssertionFailed();
}

TCRMapRule* TCRMapRules::AddRule(const String& fieldName, uint16_t dbType, int32_t dbLengthMin,
                                 int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                                 uint16_t dataType, int32_t fieldLength, int32_t fieldScale,
                                 bool ignoreErrors, const String& format) {
    // The last argument makes the database type mandatory when there is no field name. A rule with
    // neither could not be found by either Detect method.
    auto error = DBTypeInfos().Check(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                                     fieldName.empty());
    if (error) {
        if (!FIgnoreInvalidRules) error->Raise();
        return nullptr;
    }
    // The format is resolved before the rule exists, so a manager that fails leaves no
    // half-made rule behind.
    String ruleFormat = format.empty() ? ResolveRuleFormat(dataType) : format;
    auto* rule = static_cast<TCRMapRule*>(Add());
    rule->SetFieldName(fieldName);
    rule->SetDBType(dbType);
    rule->SetDBLengthMin(dbLengthMin);
    rule->SetDBLengthMax(dbLengthMax);
    rule->SetDBScaleMin(dbScaleMin);
    rule->SetDBScaleMax(dbScaleMax);
    rule->SetDataType(dataType);
    rule->SetFieldLength(fieldLength);
    rule->SetFieldScale(fieldScale);
    rule->SetIgnoreErrors(ignoreErrors);
    rule->SetFormat(ruleFormat);
    return rule;
}

String TCRMapRules::ResolveRuleFormat(uint16_t dataType) const {
    // Only the date and time types ask for the converter manager. Rules of other types can
    // therefore be added even to a plain TCRMapRules, whose GetConverterManager fails an
    // assertion.
    switch (dataType) {
        case dtDate:
            return GetConverterManager()->DefaultDateFormat();
        case dtTime:
            return GetConverterManager()->DefaultTimeFormat();
        case dtDateTime:
        case dtSQLTimeStamp:
            return GetConverterManager()->DefaultDateTimeFormat();
        default:
            return String();
    }
}

bool TCRMapRules::RuleMatches(const TMapRule* rule, uint16_t dbType, int32_t dbLength,
                              int32_t dbScale) {
    if (rule->GetDBType() != dbType) return false;
    // Both bounds are inclusive, and a bound of -1 is open. With min 10 and max -1, a length of 9
    // fails while 10 and 4000 pass.
    auto within = [](int32_t value, int32_t min, int32_t max) {
        // A column whose length or scale is unknown (-1) is accepted by any range, even one with
        // both bounds set.
        if (value == -1) return true;
        if (min != -1 && value < min) return false;
        if (max != -1 && value > max) return false;
        return true;
    };
    return within(dbLength, rule->GetDBLengthMin(), rule->GetDBLengthMax()) &&
           within(dbScale, rule->GetDBScaleMin(), rule->GetDBScaleMax());
}

TCRMapRule* TCRMapRules::DetectFieldNameMapRule(StringView fieldName, uint16_t dbType,
                                                int32_t dbLength, int32_t dbScale) const {
    String key;
    bool keyReady = false;
    for (int i = 0; i < Count(); ++i) {
        TCRMapRule* rule = GetItems(i);
        if (rule->GetFieldName().empty()) continue;
        // The column name is upper-cased once, and only when the first rule with a name turns up,
        // so a collection without such rules skips the conversion.
        if (!keyReady) {
            key = platform::AnsiUpperCase(fieldName);
            keyReady = true;
        }
        if (platform::AnsiUpperCase(rule->GetFieldName()) != key) continue;
        // A named rule with DB type 0 fits the column whatever its type, and its length and scale
        // bounds are not consulted. The first fit in list order wins, so such a rule hides later
        // ones for the same name.
        if (rule->GetDBType() == 0 || RuleMatches(rule, dbType, dbLength, dbScale)) return rule;
    }
    return nullptr;
}

TCRMapRule* TCRMapRules::DetectDBTypeMapRule(uint16_t dbType, int32_t dbLength,
                                             int32_t dbScale) const {
    for (int i = 0; i < Count(); ++i) {
        TCRMapRule* rule = GetItems(i);
        // DB type 0 means no type was given. Without this test such a rule would equal a column
        // whose own type is 0.
        if (rule->GetDBType() != 0 && RuleMatches(rule, dbType, dbLength, dbScale)) return rule;
    }
    return nullptr;
}

TCRMapRule* FindFieldMapRule(const TCRMapRules* ownRules, const TCRMapRules* connectionRules,
                             StringView fieldName, uint16_t dbType, int32_t dbLength,
                             int32_t dbScale) {
    // Each step runs only while nothing has been found, so a connection rule by name beats an own
    // rule by type. The Enabled flag of either collection is not read in this search.
    TCRMapRule* rule = nullptr;
    if (ownRules != nullptr)
        rule = ownRules->DetectFieldNameMapRule(fieldName, dbType, dbLength, dbScale);
    if (rule == nullptr && connectionRules != nullptr)
        rule = connectionRules->DetectFieldNameMapRule(fieldName, dbType, dbLength, dbScale);
    if (rule == nullptr && ownRules != nullptr)
        rule = ownRules->DetectDBTypeMapRule(dbType, dbLength, dbScale);
    if (rule == nullptr && connectionRules != nullptr)
        rule = connectionRules->DetectDBTypeMapRule(dbType, dbLength, dbScale);
    return rule;
}

namespace {

bool IsTextOrBinaryType(uint16_t dataType) {
    // These are range tests over the numeric order of the dt constants, so a new constant placed
    // inside either range would count as text or binary here.
    return (dataType >= dtAStr && dataType <= dtExtWStr) ||
           (dataType >= dtBytes && dataType <= dtExtVarBytes);
}

bool IsUnsetOr(int32_t ruleValue, int32_t value) {
    return ruleValue == -1 || ruleValue == value;
}

}  // namespace

bool MapRuleChangesNothing(const TCRMapRule* rule, uint16_t storedDataType, int32_t dbLength,
                           int32_t dbScale) {
    uint16_t ruleType = rule->GetDataType();
    // The equivalence goes one way: a dtAStr rule on a stored dtExtAStr changes nothing, but a
    // dtExtAStr rule on a stored dtAStr is a real change.
    bool sameType = ruleType == storedDataType ||
                    (ruleType == dtAStr && storedDataType == dtExtAStr) ||
                    (ruleType == dtWStr && storedDataType == dtExtWStr);
    // For a stored dtExtAStr of length 50, a dtAStr rule with length -1 or 50 changes nothing if
    // its scale is unset, while length 20 makes the result false.
    return sameType && IsUnsetOr(rule->GetFieldLength(), dbLength) &&
           IsUnsetOr(rule->GetFieldScale(), dbScale);
}

bool MapRuleMatchesField(const TCRMapRule* rule, uint16_t fieldDataType, int32_t fieldLength,
                         int32_t fieldScale) {
    // Types must be identical here; the plain and extended string types are not treated as equal,
    // unlike in MapRuleChangesNothing.
    if (rule->GetDataType() != fieldDataType) return false;
    // For text and binary types only the length counts, and a scale set in the rule is ignored.
    if (IsTextOrBinaryType(fieldDataType)) return IsUnsetOr(rule->GetFieldLength(), fieldLength);
    if (fieldDataType == dtBCD || fieldDataType == dtFMTBCD)
        return IsUnsetOr(rule->GetFieldLength(), fieldLength) &&
               IsUnsetOr(rule->GetFieldScale(), fieldScale);
    return true;
}

int32_t MappedFieldLength(const TCRMapRule* rule, const TOnDemandConverter* converter,
                          int32_t fieldLength) {
    // The rule's own length comes first, and 0 is a length like any other; only negative values
    // fall through to the calculator.
    if (rule->GetFieldLength() >= 0) return rule->GetFieldLength();
    // The calculator works on the stored length: with SizeX2 a field of 10 becomes 20. A converter
    // without one falls through to the type defaults.
    if (converter != nullptr && converter->GetCalcLength() != nullptr)
        return converter->GetCalcLength()(fieldLength);
    switch (rule->GetDataType()) {
        case dtAStr:
        case dtExtAStr:
        case dtWStr:
        case dtExtWStr:
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes:
            // Text and binary types get this fixed length whatever fieldLength was, while other
            // types keep the length passed in.
            return 20;
        default:
            return fieldLength;
    }
}

int32_t MappedFieldScale(const TCRMapRule* rule, const TOnDemandConverter* converter,
                         int32_t fieldScale) {
    // The order matches MappedFieldLength: the rule, then the calculator, then the stored scale.
    // There is no default by type, so a scale of 4 stays 4 when neither supplies one.
    if (rule->GetFieldScale() >= 0) return rule->GetFieldScale();
    if (converter != nullptr && converter->GetCalcScale() != nullptr)
        return converter->GetCalcScale()(fieldScale);
    return fieldScale;
}

}  // namespace dal
