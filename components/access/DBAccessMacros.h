#pragma once

// Macros of SQL texts: named pieces of text that replace "&name" references before the
// statement is parsed for parameters and sent (table names, whole conditions, column lists).

#include <functional>

#include "foundation/CRParser.h"
#include "platform/Collections.h"
#include "platform/DateUtils.h"

namespace dal {

// The macro prefix of every SQL text of the library.
inline constexpr char16_t MacroChar = u'&';

class TMacros;

class TMacro : public platform::TCollectionItem {
    PLATFORM_CLASS(TMacro, platform::TCollectionItem)

    explicit TMacro(platform::TCollection* collection = nullptr)
        : platform::TCollectionItem(collection) {}

    const String& Name() const { return FName; }
    void SetName(const String& value) { FName = value; }
    const String& Value() const { return FValue; }
    // A changed value notifies the owner; an equal one does nothing.
    void SetValue(const String& value);
    bool Active() const { return FActive; }
    void SetActive(bool value);
    void Clear() { SetValue(String()); }

    // The value trimmed, without one enclosing pair of single quotes.
    String AsString() const;
    // Quoted as given: quotes inside the text are not doubled, a macro value being raw SQL.
    void SetAsString(const String& value);
    int AsInteger() const;
    void SetAsInteger(int value);
    double AsFloat() const;
    void SetAsFloat(double value);
    platform::TDateTime AsDateTime() const;
    void SetAsDateTime(platform::TDateTime value);

    String GetDisplayName() const override;
    void DefineProperties(platform::TFiler* filer) override;

protected:
    void AssignTo(platform::TPersistent* dest) const override;

private:
    TMacros* Macros() const;
    void NotifyChanged();

    String FName;
    String FValue;
    bool FActive = true;
};

class TMacros : public platform::TCollection {
    PLATFORM_CLASS(TMacros, platform::TCollection)

    // Told after a macro's value or active state changed (the macro) or after the list
    // changed (null), outside update sections and only with an owner: the command or
    // dataset that owns the collection handles its SQL text there.
    using TMacrosChangeEvent = std::function<void(TMacro* changed)>;

    explicit TMacros(platform::TPersistent* owner = nullptr);

    platform::TPersistent* GetOwner() const override { return FOwner; }
    TMacro* Items(int index) const {
        return static_cast<TMacro*>(platform::TCollection::Items(index));
    }
    void SetItems(int index, TMacro* value) { Items(index)->Assign(value); }
    TMacro* Add() { return static_cast<TMacro*>(platform::TCollection::Add()); }

    const TSQLParserClass* ParserClass() const { return FParserClass; }
    void SetParserClass(const TSQLParserClass* value);
    void SetOnChanged(TMacrosChangeEvent handler) { fOnChanged = std::move(handler); }

    // Collects the text's references in order of first appearance, keeping the values of
    // names still referenced; the collection changes (one notification) only when the
    // result differs.
    void Scan(const String& sql);
    // Replaces every reference by its macro's value (empty when inactive); a reference
    // without a macro is removed. Values are not expanded again.
    void Expand(String& sql) const;

    TMacro* FindMacro(platform::StringView name) const;
    // EDatabaseError "Macro %s not found" when absent.
    TMacro* MacroByName(platform::StringView name) const;
    // Each macro of value gives its namesake here name, value and active state.
    void AssignValues(const TMacros* value);
    bool IsEqual(const TMacros* value) const;
    virtual String GetMacroValue(const TMacro* macro) const;

    // Reads the legacy binary entry "Data" (values by the names the collection holds).
    void DefineProperties(platform::TFiler* filer) override;
    // The body of the "Data" entry, apart from the filer for tests and fuzzing.
    void ReadBinaryData(platform::TStream& stream);

protected:
    platform::TCollectionItem* NewItem() override { return new TMacro(); }
    void Update(platform::TCollectionItem* item) override;
    void AssignTo(platform::TPersistent* dest) const override;

private:
    friend class TMacro;
    void NotifyChanged(TMacro* item);

    platform::TPersistent* FOwner;  // not owned
    const TSQLParserClass* FParserClass;
    TMacrosChangeEvent fOnChanged;
};

// The macros as an entry of items (Name, Value, Active); written when they differ from the
// ancestor's or, without an ancestor, when there are any. A damaged entry raises EReadError and
// leaves the macros as they were.
void DefineMacrosEntry(platform::TFiler* filer, platform::StringView name, TMacros& macros,
                       const TMacros* ancestorMacros);

}  // namespace dal
