/*
 * Builds one WHERE text from a dataset's conditions and keeps the dataset's SQL in step with it.
 * Changes to a value, a state or the set of conditions end in Enable while the collection is
 * enabled; it compares the new text with the one last applied and, if they differ, rebuilds the
 * SQL from the saved base text. Disable puts that base text back and forgets it. Both reopen a
 * dataset that was open. Conditions can also be written and read as name=value lines.
 */
#include "components/access/DBAccessConditions.h"

#include "components/access/DBAccessDataSet.h"
#include "foundation/CRParser.h"
#include "platform/Lists.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

constexpr const char16_t* ConditionJoint = u"\rAND\r";
constexpr char16_t NameValueSeparator = u'=';

// The dataset's SQL text becomes text unless it holds it already.
void PutSQLText(TCustomDADataSet& dataSet, const String& text) {
    if (dataSet.GetSQL().Text() != text) dataSet.GetSQL().SetText(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// One condition

void TDACondition::SetValue(const String& value) {
    if (value == FValue) return;
    FValue = value;
    Reapply();
}

void TDACondition::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    Reapply();
}

// An item outside a TDAConditions, or in one that is not enabled, only stores its change. Changing
// the value of a disabled condition gives the same WHERE text, so Enable then leaves the dataset
// alone.
void TDACondition::Reapply() {
    auto* conditions = dynamic_cast<TDAConditions*>(Collection());
    if (conditions != nullptr && conditions->GetEnabled()) conditions->Enable();
}

// Each property is written only when it differs from a new condition's state: a non-empty name or
// value, or Enabled being false. Reading goes through the setters, so a loaded value can reapply
// the set.
void TDACondition::DefineProperties(platform::TFiler* filer) {
    using platform::Variant;
    filer->DefineProperty(
        u"Name", [this](const Variant& v) { SetName(platform::StoredText(v, u"Name")); },
        [this] { return Variant(FName); }, !FName.empty());
    filer->DefineProperty(
        u"Value", [this](const Variant& v) { SetValue(platform::StoredText(v, u"Value")); },
        [this] { return Variant(FValue); }, !FValue.empty());
    filer->DefineProperty(
        u"Enabled",
        [this](const Variant& v) { SetEnabled(platform::StoredBoolean(v, u"Enabled")); },
        [this] { return Variant(FEnabled); }, !FEnabled);
}

void TDACondition::AssignTo(platform::TPersistent* dest) const {
    auto* other = dynamic_cast<TDACondition*>(dest);
    if (other == nullptr) {
        platform::TCollectionItem::AssignTo(dest);
        return;
    }
    // The fields are copied directly, without Reapply; whoever copies a whole collection must call
    // Enable afterwards, as SetConditions does.
    other->FName = FName;
    other->FValue = FValue;
    other->FEnabled = FEnabled;
}

// ---------------------------------------------------------------------------------------
// The collection

platform::TPersistent* TDAConditions::GetOwner() const {
    return FOwner;
}

TDACondition* TDAConditions::Add(const String& name, const String& value, bool enabled) {
    // Find never matches an empty name, so unnamed conditions are always appended. A match
    // ignoring case is reused and takes the new spelling of the name.
    TDACondition* condition = Find(name);
    if (condition == nullptr) condition = static_cast<TDACondition*>(platform::TCollection::Add());
    // Writing the fields rather than calling the setters leaves a single Enable for the whole
    // change.
    condition->FName = name;
    condition->FValue = value;
    condition->FEnabled = enabled;
    if (FEnabled) Enable();
    return condition;
}

void TDAConditions::Delete(int index) {
    // The collection's checked delete: a name that was not found (-1) is a list-index error.
    platform::TCollection::Delete(index);
    if (FEnabled) Enable();
}

void TDAConditions::Clear() {
    platform::TCollection::Clear();
    // With no conditions left the WHERE text is empty, so Enable puts the base SQL back, yet the
    // collection stays enabled for later additions.
    if (FEnabled) Enable();
}

int32_t TDAConditions::IndexOf(const String& name) const {
    if (name.empty()) return -1;
    for (int i = 0; i < Count(); ++i)
        if (platform::SameText(Items(i)->GetName(), name)) return i;
    return -1;
}

TDACondition* TDAConditions::Find(const String& name) const {
    const int32_t index = IndexOf(name);
    return index < 0 ? nullptr : Items(index);
}

TDACondition* TDAConditions::Get(const String& name) const {
    TDACondition* condition = Find(name);
    if (condition == nullptr)
        throw platform::Exception(platform::Format(SConditionNotFound, {name}));
    return condition;
}

// Values "a=1" and "b=2 OR c=3" give "(a=1)", CR, "AND", CR, "(b=2 OR c=3)"; the brackets keep the
// OR inside its own condition.
String TDAConditions::GetWhereSQL() const {
    String text;
    for (int i = 0; i < Count(); ++i) {
        const TDACondition* condition = Items(i);
        if (!condition->GetEnabled() || condition->GetValue().empty()) continue;
        if (!text.empty()) text += ConditionJoint;
        text += u"(" + condition->GetValue() + u")";
    }
    return text;
}

void TDAConditions::Enable() {
    const String text = GetWhereSQL();
    // Already enabled with the same text means nothing to do, which spares an open dataset a
    // reopen.
    if (!FEnabled || text != FCurrentEnabledText) {
        FCurrentEnabledText = text;
        const bool wasActive = FOwner->GetActive();
        // A saved base means conditions were applied before. Going from "(a=1)" to "(a=2)" starts
        // again from the base, so AddWhere adds only the new text and the old condition does not
        // pile up. Without a saved base, the current SQL becomes it.
        if (!FBaseSQL.empty())
            PutSQLText(*FOwner, FBaseSQL);
        else
            FBaseSQL = FOwner->GetSQL().Text();
        if (!text.empty()) FOwner->AddWhere(text);
        // The text holds the conditions from here on, whether the reopen succeeds or not.
        FEnabled = true;
        if (wasActive) FOwner->Open();
    }
    FEnabled = true;
}

void TDAConditions::Disable() {
    if (!FEnabled) return;
    const bool wasActive = FOwner->GetActive();
    PutSQLText(*FOwner, FBaseSQL);
    // An empty base makes the next Enable capture the SQL as it is then. The state is reset before
    // Open, so a failing reopen still leaves the collection disabled.
    FBaseSQL.clear();
    FEnabled = false;
    FCurrentEnabledText.clear();
    if (wasActive) FOwner->Open();
}

// The enabled state is not part of the lines, and SetText adds each condition as enabled, so a
// round trip switches disabled ones on.
String TDAConditions::GetText() const {
    platform::TStringList lines;
    for (int i = 0; i < Count(); ++i)
        lines.Add(Items(i)->GetName() + NameValueSeparator + Items(i)->GetValue());
    return lines.Text();
}

// While the collection is enabled, Clear and each Add reapply the set. A repeated name overwrites
// the earlier line's value, and a line starting with "=" adds an unnamed condition.
void TDAConditions::SetText(const String& value) {
    Clear();
    platform::TStringList lines;
    lines.SetText(value);
    for (int i = 0; i < lines.Count(); ++i) {
        const String line = lines.Strings(i);
        // The lexer finds the first "=" outside quoted names and strings.
        TParser parser(line);
        parser.SetOmitBlank(false);
        int64_t separator = -1;
        for (int token = parser.GetNextToken(); token != tokEnd; token = parser.GetNextToken()) {
            if (token != tokString && token != tokIdent && token != tokComment &&
                parser.GetLexem() == String(1, NameValueSeparator)) {
                separator = parser.PrevPos();
                break;
            }
        }
        if (separator < 0) continue;
        // For "Name = ID=5" the separator is at 5: the name is trimmed to "Name", while the value
        // keeps its leading blank and the second "=", as " ID=5".
        const String name = platform::Trim(line.substr(0, size_t(separator)));
        Add(name, line.substr(size_t(separator) + 1), true);
    }
}

}  // namespace dal

namespace dal {

// Assign does not carry over the enabled state: the copied conditions reach the SQL only if this
// dataset's own collection is enabled, whatever the state of value.
void TCustomDADataSet::SetConditions(const TDAConditions& value) {
    if (&value == FWhereConditions) return;
    FWhereConditions->Assign(&value);
    // The collection's copy changes items without applying them.
    if (FWhereConditions->GetEnabled()) FWhereConditions->Enable();
}

}  // namespace dal
