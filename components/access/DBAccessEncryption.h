#pragma once

// The dataset's field-encryption settings: which fields are stored encrypted and by which
// encryptor. The driver record set encrypts what is written and decrypts what is read; these
// settings reach it, and EncryptDataSet rewrites every row so that the listed fields get
// encrypted.

#include "net/CREncryption.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

class TCustomDADataSet;
class TFieldDesc;

inline constexpr const char16_t* SDataSetNotInState = u"DataSet must be in the %s state";
inline constexpr const char16_t* SDataSetHasPendingUpdates =
    u"DataSet must not have pending updates";
inline constexpr const char16_t* SEncryptorNotDefined = u"Encryptor is not defined";
inline constexpr const char16_t* SEncryptedFieldsNotDefined =
    u"Fields for encryption are not defined";

class TDAEncryption : public platform::TPersistent {
    PLATFORM_CLASS(TDAEncryption, platform::TPersistent)

    explicit TDAEncryption(TCustomDADataSet* owner) : FOwner(owner) {}
    ~TDAEncryption() override;

    TPersistent* GetOwner() const override;
    TCREncryptor* GetEncryptor() const { return FEncryptor; }
    // A change closes and unprepares the dataset.
    void SetEncryptor(TCREncryptor* value);
    const String& GetFields() const { return FFields; }
    // Only while the dataset is closed.
    void SetFields(const String& value);

    // Whether the current record holds the field's value as the decrypted form of a stored
    // encrypted value.
    bool IsFieldEncrypted(const String& fieldName) const;
    bool IsFieldEncrypted(int fieldNo) const;
    // Writes every row again with all its fields, inside a transaction of its own unless one
    // is running; autoCommitExplicitTransaction commits a running one as well.
    void EncryptDataSet(bool autoCommitExplicitTransaction = false);

protected:
    void AssignTo(platform::TPersistent* dest) const override;

private:
    friend class TCustomDADataSet;
    bool IsDescEncrypted(TFieldDesc* desc) const;

    TCREncryptor* FEncryptor = nullptr;  // not owned: free-notified through the dataset
    String FFields;
    TCustomDADataSet* FOwner;  // not owned: the dataset owns the settings
};

}  // namespace dal
