// The driver record set's fields: which are encrypted, their encrypted bits, and the
// decryption of fetched records.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal::test {
namespace {

using platform::AnsiString;
using platform::Variant;

Variant AnsiValue(const FakeEncryptor::Bytes& bytes) {
    return Variant(AnsiString(bytes.begin(), bytes.end()));
}

FakeEncryptor::Bytes WideBytes(const String& text) {
    FakeEncryptor::Bytes bytes(text.size() * sizeof(char16_t));
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// A UTF-16 text made of the bytes given (padded to whole characters).
Variant WideValue(FakeEncryptor::Bytes bytes) {
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    String text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), bytes.size());
    return Variant(text);
}

class RecordSetFields : public testing::Test {
protected:
    // A record set of the given columns whose encrypted ones are named in `encrypted`.
    std::unique_ptr<FakeRecordSet> Make(std::vector<FakeColumn> columns, const String& encrypted) {
        auto recordSet = MakeRecordSet();
        recordSet->columns = std::move(columns);
        recordSet->SetEncryptor(&encryptor);
        recordSet->SetProp(prEncryptedFields, encrypted);
        return recordSet;
    }

    FakeEncryptor encryptor;
};

TEST_F(RecordSetFields, EncryptedFieldsAreNumberedInFieldOrder) {
    std::vector<FakeColumn> columns;
    String names;
    for (int i = 1; i <= 10; ++i) {
        columns.push_back({u"F" + platform::IntToStr(i), dtAStr, 10});
        if (i != 2) names += u"F" + platform::IntToStr(i) + u";";
    }
    auto recordSet = Make(columns, names);
    recordSet->InitFields();
    auto state = [&](int fieldNo) {
        return static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(fieldNo - 1))
            ->GetEncryptState();
    };
    // Field 2 is not encrypted, so field 4 is the third encrypted one and field 10 the ninth.
    EXPECT_EQ(state(2), -1);
    EXPECT_EQ(state(4), 4) << "bit 2 of byte 0";
    EXPECT_EQ(state(10), 257) << "bit 0 of byte 1";
    EXPECT_EQ(recordSet->GetRecordSize() - recordSet->GetEncryptStateOffset(), 2);
}

TEST_F(RecordSetFields, OnlyDataFieldsOfTextByteAndBlobTypesCanBeEncrypted) {
    const struct {
        uint16_t dataType;
        bool encryptable;
    } cases[] = {
        {dtAStr, true},     {dtExtAStr, true},     {dtWStr, true},   {dtExtWStr, true},
        {dtVarBytes, true}, {dtExtVarBytes, true}, {dtBlob, true},   {dtMemo, true},
        {dtWideMemo, true}, {dtBytes, false},      {dtInt32, false}, {dtDateTime, false},
    };
    for (const auto& c : cases) {
        auto recordSet = Make({{u"Id", dtInt32}, {u"Secret", c.dataType, 10}}, u"secret");
        EXPECT_EQ(recordSet->IsEncryptableDataType(c.dataType), c.encryptable) << c.dataType;
        if (c.encryptable) {
            recordSet->InitFields();
            auto* field = static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(1));
            EXPECT_TRUE(bool(field->GetDecryptor())) << c.dataType;
        } else {
            EXPECT_EQ(
                MessageOf([&] { recordSet->InitFields(); }),
                platform::Format(SDataTypeCannotBeEncrypted, {platform::IntToStr(c.dataType)}))
                << c.dataType;
        }
    }
}

TEST_F(RecordSetFields, FetchedValuesAreDecryptedFromWhatWasStoredOnly) {
    auto recordSet = Make({{u"Id", dtInt32},
                           {u"Secret", dtAStr, 20},
                           {u"Wide", dtWStr, 20},
                           {u"Heap", dtExtAStr, 20},
                           {u"Bytes", dtVarBytes, 20}},
                          u"Secret;Wide;Heap;Bytes");
    const FakeEncryptor::Bytes sealedBytes = FakeEncryptor::Seal(FakeEncryptor::Bytes{1, 0, 2});
    recordSet->rows = {
        // Encrypted values shorter than their slots.
        {Variant(int32_t(1)), AnsiValue(FakeEncryptor::Seal("abc")),
         WideValue(FakeEncryptor::Seal(WideBytes(u"wide"))), AnsiValue(FakeEncryptor::Seal("heap")),
         platform::VarArrayOfBytes(sealedBytes.data(), sealedBytes.size())},
        // Plain values stay as they are.
        {Variant(int32_t(2)), Variant(AnsiString("plain")), Variant(String(u"text")),
         Variant(AnsiString("heap")), Variant()},
        // A value that fails to decrypt and gives nothing back becomes Null.
        {Variant(int32_t(3)), Variant(AnsiString("ERR:x")), Variant(), Variant(), Variant()},
    };
    recordSet->Open();
    TFieldDescs* fields = recordSet->GetFields();
    auto text = [&](int column) { return recordSet->CurrentValue(column); };
    auto encrypted = [&](int column) {
        return recordSet->GetEncrypted(fields->GetItems(column),
                                       TBlockManager::GetRecordPtr(recordSet->GetCurrentItem()));
    };

    recordSet->ReadTo(1);
    EXPECT_EQ(text(1).AsString(), u"abc");
    EXPECT_EQ(text(2).AsString(), u"wide");
    EXPECT_EQ(text(3).AsString(), u"heap");
    Variant bytes = text(4);
    ASSERT_EQ(platform::VarArrayDataSize(bytes), 3u);
    const auto* data = static_cast<const uint8_t*>(platform::VarArrayLock(bytes));
    EXPECT_EQ(FakeEncryptor::Bytes(data, data + 3), (FakeEncryptor::Bytes{1, 0, 2}));
    platform::VarArrayUnlock(bytes);
    for (int column = 1; column <= 4; ++column) EXPECT_TRUE(encrypted(column)) << column;
    // The decryptor saw each stored value, not the rest of its slot.
    ASSERT_GE(encryptor.Decrypted.size(), 4u);
    EXPECT_EQ(encryptor.Decrypted[0], FakeEncryptor::Seal("abc"));
    EXPECT_EQ(encryptor.Decrypted[1], FakeEncryptor::Seal(WideBytes(u"wide")));

    recordSet->ReadTo(2);
    EXPECT_EQ(text(1).AsString(), u"plain");
    EXPECT_EQ(text(2).AsString(), u"text");
    EXPECT_EQ(text(3).AsString(), u"heap");
    for (int column = 1; column <= 3; ++column) EXPECT_FALSE(encrypted(column)) << column;

    recordSet->ReadTo(3);
    EXPECT_TRUE(text(1).IsNull());
    EXPECT_FALSE(encrypted(1));
}

TEST_F(RecordSetFields, SettingAValueClearsItsEncryptedBit) {
    auto recordSet = Make({{u"Secret", dtAStr, 20}}, u"Secret");
    recordSet->rows = {{AnsiValue(FakeEncryptor::Seal("abc"))}};
    recordSet->Open();
    recordSet->ReadTo(1);
    TFieldDesc* field = recordSet->GetFields()->GetItems(0);
    void* record = TBlockManager::GetRecordPtr(recordSet->GetCurrentItem());
    ASSERT_TRUE(recordSet->GetEncrypted(field, record));
    recordSet->SetNull(field, record, true);
    EXPECT_FALSE(recordSet->GetEncrypted(field, record));
}

}  // namespace
}  // namespace dal::test
