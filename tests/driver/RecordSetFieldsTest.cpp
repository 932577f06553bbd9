// The driver record set's fields: which are encrypted, their encrypted bits, and the
// decryption of fetched records.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "foundation/MemDataSlots.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::AnsiString;
using platform::Variant;

// Builds the text from the byte range, not from a zero-terminated pointer, so zero bytes inside a
// sealed value keep their place and the length stays exact.
Variant AnsiValue(const FakeEncryptor::Bytes& bytes) {
    return Variant(AnsiString(bytes.begin(), bytes.end()));
}

// Gives the characters' bytes in memory order without a terminator: u"wide" yields 8 bytes.
FakeEncryptor::Bytes WideBytes(const String& text) {
    FakeEncryptor::Bytes bytes(text.size() * sizeof(char16_t));
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// A UTF-16 text made of the bytes given (padded to whole characters).
Variant WideValue(FakeEncryptor::Bytes bytes) {
    // An odd count needs the extra zero: 9 bytes become 10 and fill five characters. Without it
    // the text would have four characters and the copy below would write one byte past them.
    if (bytes.size() % 2 != 0) bytes.push_back(0);
    String text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), bytes.size());
    return Variant(text);
}

// The encryptor is a fixture member handed to the record set by address. Record sets are locals of
// the test bodies, so they are destroyed before it.
class RecordSetFields : public testing::Test {
protected:
    // A record set of the given columns whose encrypted ones are named in `encrypted`.
    std::unique_ptr<FakeRecordSet> Make(std::vector<FakeColumn> columns, const String& encrypted) {
        // Columns, encryptor and the encrypted names are set here, but the fields are not built.
        // The caller still has to run InitFields or Open, which lets a test catch what InitFields
        // raises.
        auto recordSet = MakeRecordSet();
        recordSet->columns = std::move(columns);
        recordSet->SetEncryptor(&encryptor);
        recordSet->SetProp(prEncryptedFields, encrypted);
        return recordSet;
    }

    FakeEncryptor encryptor;
};

// The encrypt state packs the place of a field's bit: the byte index times 256 plus the bit's
// mask, or -1 for a field that is not encrypted. Counting encrypted fields from zero, number k has
// byte k / 8 and bit k % 8. Field 4 has k = 2, so 0 * 256 + 4 = 4; field 10 has k = 8, so 1 * 256
// + 1 = 257.
TEST_F(RecordSetFields, EncryptedFieldsAreNumberedInFieldOrder) {
    std::vector<FakeColumn> columns;
    String names;
    for (int i = 1; i <= 10; ++i) {
        columns.push_back({u"F" + platform::IntToStr(i), dtAStr, 10});
        // The list ends with a separator after F10, which must not count as one more name.
        if (i != 2) names += u"F" + platform::IntToStr(i) + u";";
    }
    auto recordSet = Make(columns, names);
    recordSet->InitFields();
    // Field numbers start at 1 here and item indexes at 0, hence the subtraction.
    auto state = [&](int fieldNo) {
        return static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(fieldNo - 1))
            ->GetEncryptState();
    };
    // Field 2 is not encrypted, so field 4 is the third encrypted one and field 10 the ninth.
    EXPECT_EQ(state(2), -1);
    EXPECT_EQ(state(4), 4) << "bit 2 of byte 0";
    EXPECT_EQ(state(10), 257) << "bit 0 of byte 1";
    // Nine encrypted fields need nine bits, so two bytes, and these are the last bytes of the
    // record.
    EXPECT_EQ(recordSet->GetRecordSize() - recordSet->GetEncryptStateOffset(), 2);
}

// Variable-length bytes can be encrypted while fixed-length dtBytes cannot. The type is checked
// when the fields are built, not when the property is set: Make runs outside MessageOf, and
// InitFields is the call expected to raise.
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
        // The column is Secret and the property says secret, so the encryptable cases also show
        // that names match without regard to case.
        auto recordSet = Make({{u"Id", dtInt32}, {u"Secret", c.dataType, 10}}, u"secret");
        EXPECT_EQ(recordSet->IsEncryptableDataType(c.dataType), c.encryptable) << c.dataType;
        if (c.encryptable) {
            // Building the fields is enough to give an encrypted one its decryptor; nothing has to
            // be opened or fetched.
            recordSet->InitFields();
            auto* field = static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(1));
            EXPECT_TRUE(bool(field->GetDecryptor())) << c.dataType;
        } else {
            // The message carries the data type as a number, so the expected text is formatted
            // from the same value.
            EXPECT_EQ(
                MessageOf([&] { recordSet->InitFields(); }),
                platform::Format(SDataTypeCannotBeEncrypted, {platform::IntToStr(c.dataType)}))
                << c.dataType;
        }
    }
}

// Three rows cover the three outcomes of a fetch: a sealed value is decrypted and its bit set, a
// plain value passes through with the bit clear, and a failed decryption leaves Null with the bit
// clear.
TEST_F(RecordSetFields, FetchedValuesAreDecryptedFromWhatWasStoredOnly) {
    // The four encrypted columns differ in type, and so in how their lengths are found: narrow
    // text, wide text, heap text and variable bytes. Id stays outside the encrypted list.
    auto recordSet = Make({{u"Id", dtInt32},
                           {u"Secret", dtAStr, 20},
                           {u"Wide", dtWStr, 20},
                           {u"Heap", dtExtAStr, 20},
                           {u"Bytes", dtVarBytes, 20}},
                          u"Secret;Wide;Heap;Bytes");
    // The zero in the middle shows that bytes are measured by their stored length. Treated as
    // zero-terminated text, the value would end after its first byte.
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
    // Taken after Open, so that the descriptors used below are those of the opened record set.
    TFieldDescs* fields = recordSet->GetFields();
    auto text = [&](int column) { return recordSet->CurrentValue(column); };
    // Looks up the current record on each call, so the same lambda serves all three rows as ReadTo
    // moves on.
    auto encrypted = [&](int column) {
        return recordSet->GetEncrypted(fields->GetItems(column),
                                       TBlockManager::GetRecordPtr(recordSet->GetCurrentItem()));
    };

    recordSet->ReadTo(1);
    EXPECT_EQ(text(1).AsString(), u"abc");
    EXPECT_EQ(text(2).AsString(), u"wide");
    EXPECT_EQ(text(3).AsString(), u"heap");
    Variant bytes = text(4);
    // The length has to be asserted before the data is read, because the comparison below takes
    // exactly three bytes from the pointer.
    ASSERT_EQ(platform::VarArrayDataSize(bytes), 3u);
    // The pointer is used between lock and unlock; the bytes are copied into a vector for the
    // comparison before the array is unlocked.
    const auto* data = static_cast<const uint8_t*>(platform::VarArrayLock(bytes));
    EXPECT_EQ(FakeEncryptor::Bytes(data, data + 3), (FakeEncryptor::Bytes{1, 0, 2}));
    platform::VarArrayUnlock(bytes);
    // The bit stays set although the record now holds readable text: it tells that the stored
    // value was encrypted, not that the present bytes are.
    for (int column = 1; column <= 4; ++column) EXPECT_TRUE(encrypted(column)) << column;
    // The decryptor saw each stored value, not the rest of its slot.
    ASSERT_GE(encryptor.Decrypted.size(), 4u);
    // Values reach the decryptor in column order, so the first two entries belong to Secret and
    // Wide of the first row. An exact match rules out trailing slot bytes.
    EXPECT_EQ(encryptor.Decrypted[0], FakeEncryptor::Seal("abc"));
    EXPECT_EQ(encryptor.Decrypted[1], FakeEncryptor::Seal(WideBytes(u"wide")));

    recordSet->ReadTo(2);
    EXPECT_EQ(text(1).AsString(), u"plain");
    EXPECT_EQ(text(2).AsString(), u"text");
    EXPECT_EQ(text(3).AsString(), u"heap");
    // Column 4 is left out because this row holds Null there.
    for (int column = 1; column <= 3; ++column) EXPECT_FALSE(encrypted(column)) << column;

    recordSet->ReadTo(3);
    // The failed value must not show up as its raw text ERR:x, and a Null cannot count as
    // encrypted.
    EXPECT_TRUE(text(1).IsNull());
    EXPECT_FALSE(encrypted(1));
}

// Here the write is a Null. The bit must go with the value, or the record would claim an encrypted
// value where there is none.
TEST_F(RecordSetFields, SettingAValueClearsItsEncryptedBit) {
    auto recordSet = Make({{u"Secret", dtAStr, 20}}, u"Secret");
    recordSet->rows = {{AnsiValue(FakeEncryptor::Seal("abc"))}};
    recordSet->Open();
    recordSet->ReadTo(1);
    TFieldDesc* field = recordSet->GetFields()->GetItems(0);
    void* record = TBlockManager::GetRecordPtr(recordSet->GetCurrentItem());
    // Asserted first, since a bit that was never set would make the final check pass without
    // proving anything.
    ASSERT_TRUE(recordSet->GetEncrypted(field, record));
    recordSet->SetNull(field, record, true);
    EXPECT_FALSE(recordSet->GetEncrypted(field, record));
}

// Works on one record through SetNull alone, so the bit is seen to follow the null flag of its own
// field and no other.
TEST_F(RecordSetFields, NullWritesClearOnlyTheirFieldsEncryptedBitAndValueWritesSetIt) {
    auto recordSet = Make({{u"Plain", dtAStr, 20}, {u"Secret", dtAStr, 20}}, u"Secret");
    recordSet->rows = {{AnsiValue({'p'}), AnsiValue(FakeEncryptor::Seal("abc"))}};
    recordSet->Open();
    recordSet->ReadTo(1);
    TFieldDesc* plain = recordSet->GetFields()->GetItems(0);
    TFieldDesc* secret = recordSet->GetFields()->GetItems(1);
    void* record = TBlockManager::GetRecordPtr(recordSet->GetCurrentItem());
    struct Step {
        TFieldDesc* field;
        bool null;
        bool encryptedAfter;
    };
    // The steps build on each other, so their order matters. Nulling Plain leaves the bit of
    // Secret set, nulling Secret clears it, making Secret non-null sets it again, and making Plain
    // non-null changes nothing for Secret.
    for (const Step& step : {Step{plain, true, true}, Step{secret, true, false},
                             Step{secret, false, true}, Step{plain, false, true}}) {
        recordSet->SetNull(step.field, record, step.null);
        EXPECT_EQ(recordSet->GetNull(step.field, record), step.null)
            << platform::Utf16ToUtf8(step.field->GetName());
        // Plain is not in the encrypted list, so even a non-null write must not mark it.
        EXPECT_FALSE(recordSet->GetEncrypted(plain, record));
        EXPECT_EQ(recordSet->GetEncrypted(secret, record), step.encryptedAfter);
    }
}

}  // namespace
}  // namespace dal::test

namespace dal::test {
namespace {

// A record set of orders joined to customers: Id is the orders' identity, Total and Note are
// the orders', Customer the customers'.
class RecordSetFieldsKeys : public testing::Test {
protected:
    // Also called again by tests that loop over cases, to start from a new record set. It does not
    // reset dbKeyList or keyListAsked, so such a test has to do that itself.
    void SetUp() override {
        recordSet = MakeRecordSet();
        recordSet->columns = {
            {u"Id", dtInt32}, {u"Total", dtInt32}, {u"Customer", dtInt32}, {u"Note", dtInt32}};
        // The fields must exist before tables can be assigned to them, since Field() reads the
        // descriptors built here.
        recordSet->InitFields();
        TCRTablesInfo* tables = recordSet->GetTablesInfo();
        orders = tables->Add();
        orders->SetTableName(u"orders");
        orders->SetTableAlias(u"o");
        customers = tables->Add();
        customers->SetTableName(u"customers");
        customers->SetTableAlias(u"c");
        Field(0)->SetTableInfo(orders);
        // Marks Id as the identity, which the key and data field tests below depend on.
        Field(0)->SetIsAutoIncrement(true);
        Field(1)->SetTableInfo(orders);
        Field(2)->SetTableInfo(customers);
        Field(3)->SetTableInfo(orders);
        // Stands in for the server's answer. It reads dbKeyList when called, so a test may change
        // the answer after SetUp, and it logs the request as table|index: "orders|" means the
        // table orders with an empty index name.
        recordSet->GetDBKeyList = [this](const String& table, const String& index) {
            keyListAsked.push_back(platform::Utf16ToUtf8(table + u"|" + index));
            return dbKeyList;
        };
    }
    TCRFieldDesc* Field(int index) {
        return static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(index));
    }
    std::vector<String> Names(const TFieldDescList& fields) {
        std::vector<String> names;
        for (TFieldDesc* field : fields) names.push_back(field->GetName());
        return names;
    }
    // Returns names instead of descriptors, so that expected keys can be written as plain lists
    // and compared in order.
    std::vector<String> KeyNames(bool forceUseAllFields = false) {
        TFieldDescList keys;
        recordSet->GetKeyFieldDescs(keys, forceUseAllFields);
        return Names(keys);
    }

    std::unique_ptr<FakeRecordSet> recordSet;
    TCRTableInfo* orders = nullptr;
    TCRTableInfo* customers = nullptr;
    String dbKeyList = u"Id";
    std::vector<std::string> keyListAsked;
};

// An empty name selects the first table. One record set serves all cases, so moving from c back to
// o also shows that the index is worked out anew on each call.
TEST_F(RecordSetFieldsKeys, TheUpdatingTableIsFoundByNameOrAlias) {
    const struct {
        const char16_t* updatingTable;
        int index;
    } cases[] = {{u"", 0}, {u"orders", 0}, {u"customers", 1}, {u"c", 1}, {u"o", 0}};
    for (const auto& c : cases) {
        recordSet->SetProp(prUpdatingTable, String(c.updatingTable));
        recordSet->InitUpdatingTableIdx();
        EXPECT_EQ(recordSet->GetUpdatingTableInfoIdx(), c.index)
            << platform::Utf16ToUtf8(c.updatingTable);
        EXPECT_FALSE(recordSet->GetUpdTableIsArtificial());
    }
    // Tables are known here, so a name that matches neither a table nor an alias is an error. With
    // an empty table list the same kind of name is accepted, as the next test shows.
    recordSet->SetProp(prUpdatingTable, String(u"invoices"));
    EXPECT_EQ(MessageOf<platform::EDatabaseError>([&] { recordSet->InitUpdatingTableIdx(); }),
              u"Wrong UpdatingTable value - table invoices is unknown");
}

TEST_F(RecordSetFieldsKeys, WithoutTablesANamedUpdatingTableIsAddedAsArtificial) {
    // SetUp has added two tables; the artificial one is made when the list is empty.
    recordSet->GetTablesInfo()->Clear();
    recordSet->SetProp(prUpdatingTable, String(u"orders"));
    recordSet->InitUpdatingTableIdx();
    EXPECT_TRUE(recordSet->GetUpdTableIsArtificial());
    ASSERT_NE(recordSet->GetUpdatingTableInfo(), nullptr);
    EXPECT_EQ(recordSet->GetUpdatingTableInfo()->GetTableName(), u"orders");

    // The list is emptied again so that the table added above cannot be taken as the first one.
    // With neither tables nor a name there is no updating table, and that is no error.
    recordSet->GetTablesInfo()->Clear();
    recordSet->SetProp(prUpdatingTable, String());
    recordSet->InitUpdatingTableIdx();
    EXPECT_EQ(recordSet->GetUpdatingTableInfo(), nullptr);
}

// The sources are tried in a fixed order and the first one that applies ends the search. In the
// second case the server would name Total, yet the key is Id and the server is not asked. The
// first case also shows that blanks around names and the empty entry after the last separator are
// dropped.
TEST_F(RecordSetFieldsKeys, KeyFieldsComeFromTheListTheIdentityOrTheServer) {
    const struct {
        const char* name;
        const char16_t* keyFields;
        bool autoIncrement;
        const char16_t* dbKeyList;
        std::vector<String> keys;
        bool serverAsked;
    } cases[] = {
        {"the list wins", u" Total ; Note;", true, u"Id", {u"Total", u"Note"}, false},
        {"then the identity", u"", true, u"Total", {u"Id"}, false},
        {"then the server", u"", false, u"Total;Note", {u"Total", u"Note"}, true},
        {"a name the server gives that is missing is skipped",
         u"",
         false,
         u"Gone;Total",
         {u"Total"},
         true},
    };
    for (const auto& c : cases) {
        // A new record set per case is needed because found keys are kept; the answer of one case
        // would otherwise serve the next.
        SetUp();
        keyListAsked.clear();
        // Set before InitExtFieldsInfo, so that the identity is already decided when the extended
        // field information is worked out.
        Field(0)->SetIsAutoIncrement(c.autoIncrement);
        dbKeyList = c.dbKeyList;
        recordSet->SetProp(prKeyFields, String(c.keyFields));
        recordSet->SetProp(prUpdatingTable, String(u"orders"));
        recordSet->InitExtFieldsInfo();
        EXPECT_EQ(KeyNames(), c.keys) << c.name;
        EXPECT_EQ(keyListAsked,
                  c.serverAsked ? std::vector<std::string>{"orders|"} : std::vector<std::string>{})
            << c.name;
        // The answer is kept.
        EXPECT_EQ(KeyNames(), c.keys) << c.name;
        // The log is not cleared between the two calls, so a second request would make the count
        // 2.
        EXPECT_EQ(keyListAsked.size(), c.serverAsked ? 1u : 0u) << c.name;
    }
}

// A name the user lists must exist, unlike a name from the server, which is skipped when no field
// matches it.
TEST_F(RecordSetFieldsKeys, AListedKeyFieldThatIsMissingRaises) {
    recordSet->SetProp(prKeyFields, String(u"Id;Gone"));
    EXPECT_EQ(MessageOf([&] { KeyNames(); }), u"Field Gone not found");
}

// A field counts as writable here when it is neither the identity nor read-only. With orders as
// the updating table, Id and Note drop out for these reasons and Customer for its table, which
// leaves Total.
TEST_F(RecordSetFieldsKeys, DataFieldsAreTheWritableFieldsOfTheUpdatingTable) {
    recordSet->SetProp(prUpdatingTable, String(u"o"));
    recordSet->InitExtFieldsInfo();
    EXPECT_EQ(recordSet->GetIdentityField(), Field(0));
    Field(3)->SetReadOnly(true);
    TFieldDescList data;
    recordSet->GetDataFieldDescs(data);
    EXPECT_EQ(Names(data), (std::vector<String>{u"Total"}));
    // The flag lifts the limit to the updating table, so Customer joins in, while Id and Note stay
    // out. The same list is passed again and its old content is replaced: Total appears once.
    recordSet->GetDataFieldDescs(data, true);
    EXPECT_EQ(Names(data), (std::vector<String>{u"Total", u"Customer"}));

    // A new updating table drops what was kept.
    recordSet->SetProp(prUpdatingTable, String(u"customers"));
    recordSet->InitExtFieldsInfo();
    recordSet->GetDataFieldDescs(data);
    EXPECT_EQ(Names(data), (std::vector<String>{u"Customer"}));
    // Id belongs to orders, so with customers as the updating table there is no identity field,
    // although Id is still marked as auto-increment.
    EXPECT_EQ(recordSet->GetIdentityField(), nullptr);
}

// Total belongs to the updating table and stays writable; Customer does not and is locked. Running
// the same call with the property off unlocks it again.
TEST_F(RecordSetFieldsKeys, FieldsOfOtherTablesBecomeReadOnlyOnRequest) {
    recordSet->SetProp(prUpdatingTable, String(u"orders"));
    recordSet->InitExtFieldsInfo();
    // Set beforehand so that the last check can tell a cleared flag from one that was never set.
    Field(2)->SetRequired(true);
    recordSet->SetProp(prSetFieldsReadOnly, true);
    recordSet->SetFieldsReadOnly();
    EXPECT_FALSE(Field(1)->GetReadOnly());
    EXPECT_TRUE(Field(2)->GetReadOnly());
    recordSet->SetProp(prSetFieldsReadOnly, false);
    recordSet->SetFieldsReadOnly();
    EXPECT_FALSE(Field(2)->GetReadOnly());
    EXPECT_FALSE(Field(2)->GetRequired());
}

// The order of the list decides, not the order of the columns: Total comes before Id in the list,
// though Id is the first column.
TEST_F(RecordSetFieldsKeys, TheKeyGeneratorFieldIsTheFirstListedKey) {
    recordSet->SetProp(prKeyFields, String(u"Total;Id"));
    recordSet->DetectKeyGeneratorField();
    EXPECT_EQ(recordSet->GetKeyGeneratorField(), Field(1));
    recordSet->SetProp(prKeyFields, String());
    recordSet->DetectKeyGeneratorField();
    // An empty list gives no generator field; the auto-increment Id is not used in its place.
    EXPECT_EQ(recordSet->GetKeyGeneratorField(), nullptr);
}

}  // namespace
}  // namespace dal::test

namespace dal::test {
namespace {

// Columns Id (Int32) and Name (a heap text), with rules of the record set by field name.
class RecordSetFieldsMapping : public testing::Test {
protected:
    // Leaves the fields unbuilt on purpose. Rules take effect when InitFields or Open builds the
    // fields, so a test adds its rules, or replaces the columns, before that.
    void SetUp() override {
        recordSet = MakeRecordSet();
        recordSet->columns = {{u"Id", dtInt32}, {u"Name", dtExtAStr, 10}};
        recordSet->rows = {{Variant(int32_t(42)), Variant(AnsiString("abc"))}};
    }
    // Varies the target type, the length and the error handling; the remaining limits and the
    // format are the same for all rules made here. The rule is returned so that a test can compare
    // it with the one its field took.
    TCRMapRule* AddRule(const String& field, uint16_t dataType, int32_t length = -1,
                        bool ignoreErrors = false) {
        return recordSet->GetDataTypeMap()->AddRule(field, 0, -1, -1, -1, -1, dataType, length, -1,
                                                    ignoreErrors, String());
    }
    TCRFieldDesc* Field(int index) {
        return static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(index));
    }
    // Needs a current row, so ReadTo has to come first. The pointer is fetched afresh on each
    // call.
    void* Record() { return TBlockManager::GetRecordPtr(recordSet->GetCurrentItem()); }

    std::unique_ptr<FakeRecordSet> recordSet;
};

// Reads through GetMappedFieldBuf, which reports type, length and ownership beside the buffer. The
// mapped Id arrives as a text copy, while Name, which has no rule, arrives as the record's own
// data in its own type.
TEST_F(RecordSetFieldsMapping, AnIntegerShownAsTextIsConvertedOnRead) {
    TCRMapRule* rule = AddRule(u"Id", dtAStr);
    recordSet->Open();
    TCRFieldDesc* id = Field(0);
    EXPECT_EQ(id->GetMapRule(), rule);
    ASSERT_NE(id->GetOnDemandConverter(), nullptr);
    EXPECT_EQ(id->GetMappedDataType(), dtAStr);
    // A converter may bring its own length function; without one the default applies. The next
    // check then pins the default for this rule.
    EXPECT_EQ(id->GetMapLength(), id->GetOnDemandConverter()->GetCalcLength() == nullptr
                                      ? DefaultMapLength
                                      : id->GetOnDemandConverter()->GetCalcLength()(0));
    EXPECT_EQ(id->GetMapLength(), DefaultMapLength);

    recordSet->ReadTo(1);
    uint16_t dataType = 0;
    int32_t length = 0;
    // The flags checked below start with the opposite of the expected values, so a call that
    // leaves them untouched fails.
    bool hasParent = true, isFixed = true, isBlank = true, native = true;
    void* buf = recordSet->GetMappedFieldBuf(Record(), id, dataType, length, hasParent, isFixed,
                                             isBlank, native);
    auto hold = TData::HoldFieldBuf(buf, native);
    EXPECT_FALSE(native) << "a converted value is a copy";
    EXPECT_FALSE(isBlank);
    EXPECT_EQ(dataType, dtAStr);
    EXPECT_EQ(length, DefaultMapLength);
    EXPECT_STREQ(static_cast<const char*>(buf), "42");

    // Without a converter the value is the record's own.
    buf = recordSet->GetMappedFieldBuf(Record(), Field(1), dataType, length, hasParent, isFixed,
                                       isBlank, native);
    EXPECT_TRUE(native);
    EXPECT_EQ(dataType, dtExtAStr);
}

// With needConvert the source is read as the mapped type, here text; without it, as the record's
// own type, here an Int32. A failed conversion raises and leaves the 42 in place, unless the rule
// ignores errors.
TEST_F(RecordSetFieldsMapping, WritesOfAMappedFieldAreConvertedOnlyWhenAsked) {
    // Marks a case whose stored value is left open. No case expects -1, so it cannot be taken for
    // a real result.
    constexpr int32_t kUnchecked = -1;
    struct Case {
        const char* name;
        bool ignoreErrors;
        bool needConvert;
        const char* text;  // the mapped text written when needConvert
        bool raises;
        int32_t stored;  // the record's value afterwards (the fetched one is 42)
    };
    const Case cases[] = {
        {"text converted", false, true, "17", false, 17},
        {"negative text converted", false, true, "-5", false, -5},
        {"native value unconverted", false, false, nullptr, false, 99},
        {"bad text raises", false, true, "x1", true, 42},
        {"bad text ignored", true, true, "x1", false, kUnchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the fetched 42 and a single rule, so the record set is built anew.
        SetUp();
        AddRule(u"Id", dtAStr, -1, c.ignoreErrors);
        recordSet->Open();
        recordSet->ReadTo(1);
        TCRFieldDesc* id = Field(0);
        ASSERT_NE(id->GetOnDemandConverter(), nullptr);
        const int32_t native = 99;
        const void* source = c.needConvert ? static_cast<const void*>(c.text) : &native;
        // Kept as a lambda so that the same write can run either inside MessageOf or directly,
        // where an unexpected exception fails the test.
        auto write = [&] { recordSet->PutField(id, Record(), source, c.needConvert, false); };
        if (c.raises) {
            String message = MessageOf<EDataMappingError>(write);
            // The prefix is 9 characters of text plus the line break, 11 in all. What follows is
            // the converter's own message and is not pinned.
            EXPECT_EQ(message.substr(0, 11), u"Field: Id\r\n") << platform::Utf16ToUtf8(message);
        } else {
            write();
            EXPECT_FALSE(recordSet->GetNull(id, Record()));
        }
        if (c.stored != kUnchecked) {
            int32_t stored = 0;
            // Reads the raw slot at the field's offset instead of going through the mapping, so
            // the check sees what was really stored.
            std::memcpy(&stored, slots::At(Record(), id->GetOffset()), sizeof stored);
            EXPECT_EQ(stored, c.stored);
        }
        // The field without a converter takes its text as it stands.
        recordSet->PutField(Field(1), Record(), "xyz", true, false);
        // A heap text keeps a pointer in its slot, so the pointer is loaded first and the
        // characters are read through it.
        const void* name = slots::LoadPtr(slots::At(Record(), Field(1)->GetOffset()));
        EXPECT_STREQ(static_cast<const char*>(name), "xyz");
    }
}

// Name is already narrow text, so mapping it to dtAStr asks for no conversion. The field then gets
// neither rule nor converter and keeps its own heap type.
TEST_F(RecordSetFieldsMapping, ARuleThatChangesNothingLeavesTheFieldAlone) {
    AddRule(u"Name", dtAStr);
    recordSet->InitFields();
    EXPECT_EQ(Field(1)->GetMapRule(), nullptr);
    EXPECT_EQ(Field(1)->GetOnDemandConverter(), nullptr);
    EXPECT_EQ(Field(1)->GetMappedDataType(), dtExtAStr);
}

// Reads the text abc as an Int32, which cannot succeed. By default the error starts with the
// field's name; with ignoreErrors the read has to return without raising.
TEST_F(RecordSetFieldsMapping, AFailedConversionNamesTheFieldUnlessTheRuleIgnoresErrors) {
    for (bool ignoreErrors : {false, true}) {
        SetUp();
        AddRule(u"Name", dtInt32, -1, ignoreErrors);
        recordSet->Open();
        recordSet->ReadTo(1);
        TCRFieldDesc* name = Field(1);
        ASSERT_NE(name->GetOnDemandConverter(), nullptr);
        int32_t value = 0;
        auto read = [&] {
            recordSet->GetFieldData(name, slots::At(Record(), name->GetOffset()), &value, true);
        };
        if (ignoreErrors) {
            read();
        } else {
            String message = MessageOf<EDataMappingError>(read);
            // "Field: Name" has 11 characters and the line break adds two, hence 13.
            EXPECT_EQ(message.substr(0, 13), u"Field: Name\r\n") << platform::Utf16ToUtf8(message);
        }
    }
}

TEST_F(RecordSetFieldsMapping, AFailedTimeStampConversionShowsTheValueInTheRulesFormat) {
    platform::TSQLTimeStamp at{};
    at.Year = 2026;
    at.Month = 12;
    at.Day = 12;
    at.Hour = 18;
    at.Minute = 5;
    // Replaces the columns and rows from SetUp, which works because nothing has been opened yet.
    recordSet->columns = {{u"Id", dtInt32}, {u"At", dtSQLTimeStamp}};
    recordSet->rows = {{Variant(int32_t(1)), platform::VarSQLTimeStampCreate(at)}};
    // Two characters cannot hold the text: the conversion fails and names the value.
    recordSet->GetDataTypeMap()->AddRule(u"At", 0, -1, -1, -1, -1, dtAStr, 2, -1, false,
                                         u"dd.mm.yyyy hh:nn");
    recordSet->Open();
    recordSet->ReadTo(1);
    TCRFieldDesc* field = Field(1);
    ASSERT_NE(field->GetOnDemandConverter(), nullptr);
    // Larger than the mapped length of two, so the failure comes from the rule's limit and not
    // from this buffer.
    char text[8] = {};
    String message = MessageOf<EDataMappingError>([&] {
        recordSet->GetFieldData(field, slots::At(Record(), field->GetOffset()), text, true);
    });
    // The full text has 16 characters against a limit of two. It is searched for within the
    // message, because the wording around it is not part of the check.
    EXPECT_NE(message.find(u"12.12.2026 18:05"), String::npos) << platform::Utf16ToUtf8(message);
}

}  // namespace
}  // namespace dal::test

namespace dal::test {
namespace {

// A qualified column gets its table through the name or the alias, and its actual name is the
// column before AS. An expression such as count(*) or 1 has no table and keeps its result name. A
// bare a or * does not tell its table, so the driver is asked; when everything is qualified or
// constant it is not.
TEST(RecordSetFieldsSelectList, FieldsTakeTheirTableAndColumnFromTheSelectList) {
    struct Case {
        const char16_t* sql;
        std::vector<std::pair<String, String>> tables;  // name, alias
        std::vector<String> fields;
        std::vector<String> fieldTables;  // empty: none
        std::vector<String> actualNames;
        bool asksTheDriver;  // with extended field information on
    };
    const Case cases[] = {
        {u"SELECT a, t.b AS c, count(*) total FROM t",
         {{u"t", u""}},
         {u"a", u"c", u"total"},
         {u"", u"t", u""},
         {u"a", u"b", u"total"},
         true},
        {u"SELECT t.a, t.b AS c, 1 one FROM t",
         {{u"t", u""}},
         {u"a", u"c", u"one"},
         {u"t", u"t", u""},
         {u"a", u"b", u"one"},
         false},
        {u"SELECT o.id, c.name FROM orders o, customers c",
         {{u"orders", u"o"}, {u"customers", u"c"}},
         {u"id", u"name"},
         {u"orders", u"customers"},
         {u"id", u"name"},
         false},
        {u"SELECT o.* FROM orders o",
         {{u"orders", u"o"}},
         {u"id", u"total"},
         {u"orders", u"orders"},
         {u"id", u"total"},
         false},
        {u"SELECT * FROM orders", {{u"orders", u""}}, {u"id"}, {u""}, {u"id"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.sql));
        auto recordSet = MakeRecordSet();
        // Turns on the reading of the select list, which the next test leaves off.
        recordSet->readsSelectList = true;
        recordSet->SetProp(prExtendedFieldsInfo, true);
        recordSet->columns.clear();
        for (const String& name : c.fields) recordSet->columns.push_back({name, dtInt32});
        // The order matters: the text is set first, InitFields builds the descriptors, the tables
        // are added, and InitExtFieldsInfo then links the two.
        recordSet->SetSQL(c.sql);
        recordSet->InitFields();
        for (const auto& [name, alias] : c.tables) {
            TCRTableInfo* table = recordSet->GetTablesInfo()->Add();
            table->SetTableName(name);
            table->SetTableAlias(alias);
        }
        recordSet->InitExtFieldsInfo();
        for (size_t i = 0; i < c.fields.size(); ++i) {
            auto* field = static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(int(i)));
            // A field without a table is compared as an empty string, which is how the cases write
            // it.
            EXPECT_EQ(field->GetTableInfo() ? field->GetTableInfo()->GetTableName() : String(),
                      c.fieldTables[i])
                << platform::Utf16ToUtf8(c.fields[i]);
            EXPECT_EQ(field->GetActualName(), c.actualNames[i]);
        }
        // One request covers the whole statement: the first case has three fields and still asks
        // once.
        EXPECT_EQ(recordSet->fieldsInfoRequests.size(), c.asksTheDriver ? 1u : 0u);
    }
}

// The column is qualified and its table is known, so the link would be found if the list were
// read. A missing table therefore shows that the reading was skipped.
TEST(RecordSetFieldsSelectList, NothingIsReadWhileTheDriverSkipsIt) {
    auto recordSet = MakeRecordSet();
    recordSet->SetSQL(u"SELECT t.Id FROM t");
    recordSet->InitFields();
    recordSet->GetTablesInfo()->Add()->SetTableName(u"t");
    recordSet->InitExtFieldsInfo();
    auto* field = static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(0));
    EXPECT_EQ(field->GetTableInfo(), nullptr);
}

}  // namespace
}  // namespace dal::test

namespace dal::test {
namespace {

// Quotes are added on request, or without one when the name could not stand bare, as with the
// blank in "order no". When both reasons apply the name is still quoted once.
TEST(RecordSetFieldsNames, TheActualNameIsQuotedWhenAskedOrNeeded) {
    const struct {
        const char16_t* actualName;
        bool quoteNames;
        const char16_t* quoted;
    } cases[] = {
        {u"Id", false, u"Id"},
        {u"Id", true, u"`Id`"},
        {u"order no", false, u"`order no`"},
        {u"order no", true, u"`order no`"},
    };
    auto recordSet = MakeRecordSet();
    recordSet->InitFields();
    auto* field = static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(0));
    // A reference into the record set's command, so it must not be used beyond the life of
    // recordSet.
    const TSQLInfo& info = *recordSet->GetCommand()->GetSQLInfo();
    for (const auto& c : cases) {
        field->SetActualName(c.actualName);
        EXPECT_EQ(field->ActualNameQuoted(info, c.quoteNames), c.quoted)
            << platform::Utf16ToUtf8(c.actualName) << " " << c.quoteNames;
    }
}

}  // namespace
}  // namespace dal::test
