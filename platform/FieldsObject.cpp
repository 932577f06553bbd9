// Structured fields (structures, arrays, nested tables) and the flat list of field
// definitions.

#include "platform/DataSet.h"
#include "platform/Fields.h"
#include "platform/StringUtils.h"

namespace platform {

// Gives the structured field classes their data types and keeps a flat list of field definitions
// with qualified names. Update rebuilds the list through the recursive AddLevel, which places a
// definition ahead of its children; lookups by index or name then read the result. Entries keep
// plain pointers to the definitions, so the list has to be rebuilt after the definitions change.
TADTField::TADTField(TComponent* owner) : TObjectField(owner) {
    SetDataType(ftADT);
}

TArrayField::TArrayField(TComponent* owner) : TObjectField(owner) {
    SetDataType(ftArray);
}

TDataSetField::TDataSetField(TComponent* owner) : TObjectField(owner) {
    SetDataType(ftDataSet);
}

TDataSetField::~TDataSetField() {
    // Clears the nested dataset's link back, which would otherwise point at a destroyed field.
    if (fNestedDataSet != nullptr) fNestedDataSet->SetDataSetField(nullptr);
}

void TFieldDefList::Update(TFieldDefs* fieldDefs) {
    ++fVersion;
    fItems.clear();
    if (fieldDefs != nullptr) AddLevel(fieldDefs, String(), false);
}

void TFieldDefList::AddLevel(TFieldDefs* fieldDefs, const String& prefix, bool arrayElements) {
    for (int i = 0; i < fieldDefs->Count(); ++i) {
        TFieldDef* def = fieldDefs->Items(i);
        String name;
        if (prefix.empty())
            name = def->GetName();
        else if (arrayElements)
            name = prefix + u"[" + def->GetName() + u"]";
        else
            name = prefix + u"." + def->GetName();
        fItems.push_back({name, def});
        if (!def->HasChildDefs()) continue;
        const bool unNamed = (def->GetAttributes() & faUnNamed) != 0;
        // An unnamed level passes on an empty prefix, so its children start afresh. Child City of
        // structure Addr becomes Addr.City; child 0 of array Tags becomes Tags[0].
        AddLevel(def->GetChildDefs(), unNamed ? String() : name,
                 !unNamed && def->GetDataType() == ftArray);
    }
}

TFieldDef* TFieldDefList::FieldDefs(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return fItems[size_t(index)].Def;
}

const String& TFieldDefList::Strings(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return fItems[size_t(index)].Name;
}

int TFieldDefList::IndexOf(StringView name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(fItems[size_t(i)].Name, name)) return i;
    // Duplicates resolve to the first match; -1 makes Find return nullptr.
    return -1;
}

TFieldDef* TFieldDefList::Find(StringView name) const {
    int index = IndexOf(name);
    return index < 0 ? nullptr : fItems[size_t(index)].Def;
}

}  // namespace platform
