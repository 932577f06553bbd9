#pragma once

// The dataset's named WHERE conditions: each can be switched on and off; while the collection
// is enabled, the enabled ones are ANDed into the dataset's SQL text and the text they were
// added to is kept so that disabling puts it back.

#include <cstdint>

#include "platform/Collections.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

class TCustomDADataSet;

inline constexpr const char16_t* SConditionNotFound = u"Condition %s not found";

class TDACondition : public platform::TCollectionItem {
    PLATFORM_CLASS(TDACondition, platform::TCollectionItem)

    TDACondition() = default;

    const String& GetName() const { return FName; }
    // Only stores: the name is not part of the applied text.
    void SetName(const String& value) { FName = value; }
    const String& GetValue() const { return FValue; }
    void SetValue(const String& value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool value);
    void Enable() { SetEnabled(true); }
    void Disable() { SetEnabled(false); }

    // Stored as Name, Value and Enabled.
    void DefineProperties(platform::TFiler* filer) override;

protected:
    void AssignTo(platform::TPersistent* dest) const override;

private:
    friend class TDAConditions;
    // The collection applies the changed set again while it is enabled.
    void Reapply();

    String FName;
    String FValue;  // a condition without the word WHERE
    bool FEnabled = true;
};

class TDAConditions : public platform::TCollection {
    PLATFORM_CLASS(TDAConditions, platform::TCollection)

    explicit TDAConditions(TCustomDADataSet* owner) : FOwner(owner) {}

    TPersistent* GetOwner() const override;
    TDACondition* Items(int index) const {
        return static_cast<TDACondition*>(platform::TCollection::Items(index));
    }

    // The condition of that name takes the value and state, or a new one is appended.
    TDACondition* Add(const String& name, const String& value, bool enabled = true);
    // Keeps a literal value from being taken for the Enabled flag of the unnamed form.
    TDACondition* Add(const String& name, const char16_t* value, bool enabled = true) {
        return Add(name, String(value), enabled);
    }
    // Always a new condition without a name.
    TDACondition* Add(const String& value, bool enabled = true) {
        return Add(String(), value, enabled);
    }
    // EListError for an index outside the collection.
    void Delete(int index);
    // EListError for a name that is not there.
    void Remove(const String& name) { Delete(IndexOf(name)); }
    void Clear();
    // -1 for an empty name and for a name not there; names compare ignoring case.
    int32_t IndexOf(const String& name) const;
    TDACondition* Find(const String& name) const;
    // "Condition %s not found" when absent.
    TDACondition* Get(const String& name) const;

    // ANDs the enabled conditions into the dataset's SQL text; reopens an open dataset.
    void Enable();
    // Puts the dataset's SQL text back as it was before Enable.
    void Disable();
    bool GetEnabled() const { return FEnabled; }

    // The enabled conditions with a value, each in brackets, joined by CR "AND" CR.
    String GetWhereSQL() const;
    // One line name=value per condition.
    String GetText() const;
    // Replaces the conditions by the name=value lines; a line without "=" is skipped.
    void SetText(const String& value);

protected:
    platform::TCollectionItem* NewItem() override { return new TDACondition(); }

private:
    TCustomDADataSet* FOwner;  // not owned: the dataset owns the conditions
    String FBaseSQL;           // the SQL text before Enable; empty while none are applied
    bool FEnabled = false;
    String FCurrentEnabledText;
};

}  // namespace dal
