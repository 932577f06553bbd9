// The statements the generator writes for an edited record: their exact texts (a golden
// file), and the parameter list that lets the updater bind the record's values to them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/DASQLGenerator.h"
#include "foundation/MemDataBlob.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal::test {
namespace {

using platform::Variant;

// The generator speaks UTF-16 Strings, while the golden file, the parameter lists and the failure
// messages are std::string, so texts cross over here.
std::string Utf8(const String& text) {
    return platform::Utf16ToUtf8(text);
}

// The dataset side: two record buffers of the record set and the dataset's SQL texts.
class TestService : public TSQLGeneratorService {
    PLATFORM_CLASS(TestService, TSQLGeneratorService)

    TestService(void* oldRec, void* newRec) : oldRec(oldRec), newRec(newRec) {}
    void* GetOldRecBuf() override { return oldRec; }
    void* GetNewRecBuf() override { return newRec; }
    // The lookup is an exact match on the set, which is empty unless a test fills it; with an
    // empty set no generated name collides and names stay in their plain form.
    bool ParamExists(const String& name) override { return existingParams.count(name) > 0; }
    String BaseSQL() override { return baseSQL; }
    String FinalSQL() override { return finalSQL; }
    String FilterSQL() override { return String(); }

    // The record pointers are fixed at construction, so a service has to be built anew whenever
    // the records are.
    void* oldRec;  // not owned: the fixture's
    void* newRec;  // not owned: the fixture's
    // The record count is refused when this text is blank, while the quick refresh parses
    // finalSQL; a test has to alter the text its statement type reads.
    String baseSQL;
    String finalSQL;
    std::set<String> existingParams;
};

// Order lines: the key is (Id, Code), Code may be Null, "unit price" needs quotes and Photo
// is a BLOB. The old record is (1, 'A', 5, 'Bolt', Null); the new one differs in Name only.
class SQLGenerator : public testing::Test {
protected:
    // The order matters: the columns must be there before InitFields, the field objects before
    // they are tied to a table, and the table and key properties before InitExtFieldsInfo.
    void SetUp() override {
        recordSet = MakeRecordSet();
        recordSet->columns = {{u"Id", dtInt32},
                              {u"Code", dtAStr, 10},
                              {u"unit price", dtInt32},
                              {u"Name", dtAStr, 20},
                              {u"Photo", dtBlob}};
        recordSet->InitFields();
        lines = recordSet->GetTablesInfo()->Add();
        lines->SetTableName(u"order_lines");
        lines->SetTableAlias(u"l");
        // All five columns belong to the one table; adding a column above means raising this bound
        // too, or the new field has no table.
        for (int i = 0; i < 5; ++i) Field(i)->SetTableInfo(lines);
        recordSet->SetProp(prUpdatingTable, String(u"order_lines"));
        recordSet->SetProp(prKeyFields, String(u"Id;Code"));
        // Derives the key and table data from the properties set above. A test that changes
        // prKeyFields or prUpdatingTable later has to call this again before it generates.
        recordSet->InitExtFieldsInfo();

        oldRec = NewRecord({Variant(int32_t(1)), Variant(String(u"A")), Variant(int32_t(5)),
                            Variant(String(u"Bolt")), Variant::Null()});
        newRec = NewRecord({Variant(int32_t(1)), Variant(String(u"A")), Variant(int32_t(5)),
                            Variant(String(u"Nut")), Variant::Null()});
        // The raw pointer is taken before ownership moves into the generator, so that tests can
        // still edit the SQL texts and the existing parameter names.
        auto owned = std::make_unique<TestService>(oldRec, newRec);
        service = owned.get();
        service->finalSQL = u"SELECT * FROM order_lines l WHERE l.Id > 0 ORDER BY l.Id";
        service->baseSQL = u"SELECT * FROM order_lines l";
        generator = std::make_unique<TDASQLGenerator>(std::move(owned));
        generator->SetIRecordSet(recordSet.get());
    }
    // The generator goes first because its service points at the two records. The record set has
    // to outlive them, as it is what frees them.
    void TearDown() override {
        generator.reset();
        for (void* rec : {oldRec, newRec}) {
            // What the complex fields hold is reached through the buffer, so it must be released
            // before the buffer itself.
            recordSet->FreeComplexFields(rec, true);
            recordSet->FreeRecBuf(rec);
        }
        oldRec = newRec = nullptr;
    }
    // A fresh fixture for the next case of a table.
    void Reset() {
        // Everything SetUp builds is replaced, so pointers to records, fields or the service taken
        // before this call are stale after it. params is not cleared: it still describes the
        // previous record set until the next Generate refills it.
        TearDown();
        SetUp();
    }

    // Indexes are zero-based column positions from SetUp: 0 Id, 1 Code, 2 unit price, 3 Name, 4
    // Photo.
    TCRFieldDesc* Field(int index) {
        return static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(index));
    }
    void* NewRecord(const std::vector<Variant>& values) { return NewRecordOf(*recordSet, values); }

    // Fills params as a side effect, so ParamList and ExpectPlaceholdersInPlace speak of the
    // latest call. Each generation replaces the earlier list, which is why repeated calls in one
    // test still count only their own parameters.
    String Generate(TStatementType type, bool modifiedFieldsOnly = false, int index = -1) {
        return generator->GenerateSQL(params, type, modifiedFieldsOnly, index);
    }
    // The parameters as "<name> <old|new> <field>", one a line.
    std::string ParamList() const {
        std::string text;
        for (int i = 0; i < params.Count(); ++i) {
            const TDAParamInfo* p = params.Items(i);
            text += Utf8(p->ParamName) + (p->Old ? " old " : " new ") +
                    Utf8(p->FieldDesc->GetName()) + "\n";
        }
        return text;
    }
    // Every parameter's place, builder offset plus position, holds its placeholder, in text
    // order.
    void ExpectPlaceholdersInPlace(const String& sql) const {
        // Starting at -1 lets a first placeholder at index 0 pass. The strict increase matters for
        // "?" markers, which carry no name and can be matched to values by order alone.
        int previous = -1;
        for (int i = 0; i < params.Count(); ++i) {
            const TDAParamInfo* p = params.Items(i);
            // StartPosition counts from 1 within the builder that wrote the parameter, and
            // GetParamOffset adds where that builder begins in the whole text. In "DELETE FROM
            // order_lines\r\nWHERE\r\n  Id = ?" the marker is at index 39, so offset and
            // StartPosition add up to 40. EndPosition is exclusive: 1 character for "?", 7 for
            // ":Old_Id".
            const int at = generator->GetParamOffset(p) + p->StartPosition - 1;
            const int length = p->EndPosition - p->StartPosition;
            const String expected =
                generator->GetSubstituteParamName() ? String(u"?") : u":" + p->ParamName;
            // Both bounds are asserted before substr, which throws when the start lies past the
            // end. A failed ASSERT leaves this helper only; the calling test goes on.
            ASSERT_GE(at, 0) << i;
            ASSERT_LE(size_t(at + length), sql.size()) << i;
            EXPECT_EQ(sql.substr(size_t(at), size_t(length)), expected)
                << "parameter " << i << " of\n"
                << Utf8(sql);
            EXPECT_GT(at, previous) << "parameter " << i << " out of text order";
            previous = at;
        }
    }

    // Declared before the generator and params, so it is destroyed after them; both hold pointers
    // into it.
    std::unique_ptr<FakeRecordSet> recordSet;
    TCRTableInfo* lines = nullptr;
    void* oldRec = nullptr;
    void* newRec = nullptr;
    // Dangles once a test puts its own generator in place, since that destroys the service made in
    // SetUp; it is valid again after Reset.
    TestService* service = nullptr;  // owned by the generator
    std::unique_ptr<TDASQLGenerator> generator;
    TDAParamsInfo params;
};

// Binary mode keeps the "\r\n" inside the statements as written. A file that cannot be opened
// reads as an empty string, so a missing golden file shows up as a mismatch and not as an
// exception.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each statement under its title, followed by its parameters. Regenerate after a deliberate
// change with QV_UPDATE_GOLDEN=1 build/test/tests/driver_tests --gtest_filter='SQLGenerator.*'
TEST_F(SQLGenerator, StatementsMatchTheGoldenFile) {
    struct Case {
        const char* title;
        // Runs after Reset and before Generate. The lambdas capture the fixture, not its records,
        // so they see the buffers that Reset has just made.
        std::function<void()> arrange;
        TStatementType type;
        bool modifiedFieldsOnly;
        int index;
    };
    // The order and the titles of these rows are part of the golden file: adding, renaming or
    // moving a row means regenerating it.
    const Case cases[] = {
        {"INSERT of every field", [] {}, stInsert, false, -1},
        {"INSERT of the fields set", [] {}, stInsert, true, -1},
        {"UPDATE of every field", [] {}, stUpdate, false, -1},
        {"UPDATE of the changed fields", [] {}, stUpdate, true, -1},
        {"UPDATE with a Null old key value", [this] { recordSet->SetNull(Field(1), oldRec, true); },
         stUpdate, true, -1},
        {"DELETE", [] {}, stDelete, false, -1},
        {"DELETE with a Null old key value", [this] { recordSet->SetNull(Field(1), oldRec, true); },
         stDelete, false, -1},
        {"UPDATE with names, index 2", [this] { generator->SetSubstituteParamName(false); },
         stUpdate, true, 2},
        {"UPDATE with every name quoted, parameters named",
         [this] {
             // Quoting of all names is a property of the command, not of the record set.
             recordSet->GetCommand()->SetProp(prQuoteNames, true);
             generator->SetSubstituteParamName(false);
         },
         stUpdate, true, -1},
        {"REFRESH", [] {}, stRefresh, false, -1},
        {"REFRESH in design mode", [this] { generator->SetDesignMode(true); }, stRefresh, false,
         -1},
        {"REFRESH through the base SQL", [this] { recordSet->SetProp(prFullRefresh, true); },
         stRefresh, false, -1},
        {"REFRESH QUICK", [] {}, stRefreshQuick, false, -1},
        {"REFRESH CHECK DELETED", [] {}, stRefreshCheckDeleted, false, -1},
        {"REFRESH CHECK DELETED of two tables, a key renamed",
         [this] {
             // The query now spans two tables while order_lines stays the updating one. Code keeps
             // its name in the result, but its column in the table is line_code, so the statement
             // has to tell the two names apart.
             TCRTableInfo* orders = recordSet->GetTablesInfo()->Add();
             orders->SetTableName(u"orders");
             Field(1)->SetActualName(u"line_code");
             service->finalSQL =
                 u"SELECT l.Id, l.line_code Code FROM order_lines l, orders WHERE orders.Id = "
                 u"l.Id";
         },
         stRefreshCheckDeleted, false, -1},
        {"RECORD COUNT", [] {}, stRecCount, false, -1},
    };
    std::string out;
    for (const Case& c : cases) {
        // A fresh fixture for each row keeps settings such as design mode, prFullRefresh or a Null
        // key value from leaking into the statements after it.
        Reset();
        c.arrange();
        const String sql = Generate(c.type, c.modifiedFieldsOnly, c.index);
        SCOPED_TRACE(c.title);
        // Checked before the text is added to the output, so a misplaced parameter is reported
        // under its title even if the golden file agrees with the text.
        ExpectPlaceholdersInPlace(sql);
        out += std::string("== ") + c.title + "\n" + Utf8(sql) + "\n" + ParamList();
    }
    // Texts outside a generation.
    out += "== table\n" + Utf8(generator->GenerateTableSQL(u"order lines", u" Id DESC ")) +
           "== empty table\n" + Utf8(generator->GenerateEmptyTableSQL(u"order lines")) +
           "\n== select values\n" + Utf8(generator->GenerateSelectValues(u"1, 2")) + "\n";

    // The path leads into the source tree and not the build directory, so an update rewrites the
    // file the test is compared with from then on.
    const auto golden = std::filesystem::path(QV_TEST_SOURCE_DIR) / "golden" / "sqlgenerator.txt";
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    // Only the exact value "1" updates. The temporary stream is closed at the end of the
    // statement, so the comparison below reads the text just written.
    if (update != nullptr && std::string(update) == "1")
        std::ofstream(golden, std::ios::binary) << out;
    EXPECT_EQ(out, ReadFile(golden)) << "regenerate with QV_UPDATE_GOLDEN=1 (see above)";
}

TEST_F(SQLGenerator, AnUnchangedRecordGivesNoUpdate) {
    // Puts the old name back into the new record, which leaves the two without a difference. The
    // caller learns that there is nothing to do from an empty text and an empty parameter list.
    recordSet->PutFieldAsVariant(Field(3), newRec, Variant(String(u"Bolt")));
    EXPECT_EQ(Generate(stUpdate, true), u"");
    EXPECT_EQ(params.Count(), 0);
    // Without ModifiedFieldsOnly every field is written all the same.
    EXPECT_NE(Generate(stUpdate, false), u"");
}

TEST_F(SQLGenerator, FieldModifiedSeesNullChangesAndValueChanges) {
    const struct {
        const char* name;
        int field;
        Variant newValue;  // Null: the new value is Null
        bool modified;
    } cases[] = {
        {"same integer", 0, Variant(int32_t(1)), false},
        {"other integer", 0, Variant(int32_t(2)), true},
        {"to Null", 2, Variant::Null(), true},
        {"case only", 3, Variant(String(u"bolt")), true},
        {"same text", 3, Variant(String(u"Bolt")), false},
    };
    for (const auto& c : cases) {
        Reset();
        // A Null in the table stands for SetNull on the new record; PutFieldAsVariant is given
        // real values only.
        if (c.newValue.IsNull())
            recordSet->SetNull(Field(c.field), newRec, true);
        else
            recordSet->PutFieldAsVariant(Field(c.field), newRec, c.newValue);
        Generate(stUpdate, true);
        // The word "new" tells an assignment from a key condition. Changing Id from 1 to 2 lists
        // it twice, as "Old_Id old Id" for the WHERE and with "new Id" for the SET, and only the
        // latter proves the field was seen as modified.
        const bool assigned =
            ParamList().find(" new " + Utf8(Field(c.field)->GetName())) != std::string::npos;
        EXPECT_EQ(assigned, c.modified) << c.name;
    }
}

// Whether a field counts as modified is the comparison's answer for every kind of slot, also
// where equal slots let the generator answer without it: texts behind distinct pointers,
// dates that are not their own equal (NaN, infinity), and Nulls on either side.
TEST(SQLGeneratorFieldModified, AgreesWithTheComparisonForEveryKindOfSlot) {
    // Identical bits do not settle the answer: NaN in both slots counts as unchanged in the
    // dtFloat column but as modified in the dtDate one, and infinity in both counts as modified in
    // the dtDateTime one. A shortcut on equal slots has to leave the date types to the comparison.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The values index the column list below, so both must keep the same order; cCount sizes the
    // value lists.
    enum Column { cId, cBig, cReal, cMoney, cDay, cMoment, cWide, cAnsi, cInline, cFlag, cCount };
    const struct {
        const char* name;
        int column;
        Variant oldValue;  // Null: Null
        Variant newValue;
        bool modified;
        double sameBits = 0;  // not 0: both slots hold these bits as a double
    } cases[] = {
        {"same integer", cBig, Variant(int64_t(7)), Variant(int64_t(7)), false},
        {"other integer", cBig, Variant(int64_t(7)), Variant(int64_t(8)), true},
        {"same real", cReal, Variant(2.5), Variant(2.5), false},
        {"other real", cReal, Variant(2.5), Variant(2.75), true},
        {"NaN real", cReal, Variant(0.0), Variant(0.0), false, nan},
        {"same money", cMoney, Variant(3.25), Variant(3.25), false},
        {"same day", cDay, Variant(45000.0), Variant(45000.0), false},
        {"other day", cDay, Variant(45000.0), Variant(45001.0), true},
        {"NaN day", cDay, Variant(0.0), Variant(0.0), true, nan},
        {"infinite moment", cMoment, Variant(0.0), Variant(0.0), true, infinity},
        {"same moment", cMoment, Variant(45000.5), Variant(45000.5), false},
        {"same wide text, own copies", cWide, Variant(String(u"Oslo")), Variant(String(u"Oslo")),
         false},
        {"other wide text", cWide, Variant(String(u"Oslo")), Variant(String(u"Bergen")), true},
        {"wide text, case only", cWide, Variant(String(u"Oslo")), Variant(String(u"oslo")), true},
        {"wide text, longer", cWide, Variant(String(u"Oslo")), Variant(String(u"Oslo ")), true},
        {"same ANSI text", cAnsi, Variant(String(u"Bolt")), Variant(String(u"Bolt")), false},
        {"other ANSI text", cAnsi, Variant(String(u"Bolt")), Variant(String(u"Nut")), true},
        {"same inline text", cInline, Variant(String(u"Nut")), Variant(String(u"Nut")), false},
        {"other inline text", cInline, Variant(String(u"Nut")), Variant(String(u"Nuts")), true},
        {"same flag", cFlag, Variant(true), Variant(true), false},
        {"other flag", cFlag, Variant(true), Variant(false), true},
        {"value to Null", cWide, Variant(String(u"Oslo")), Variant::Null(), true},
        {"Null to value", cBig, Variant::Null(), Variant(int64_t(0)), true},
        {"Null to Null", cDay, Variant::Null(), Variant::Null(), false},
    };
    for (const auto& c : cases) {
        // Built per case and outside the fixture, because these columns cover slot kinds that
        // order_lines lacks. The generator is declared later in the loop body, so it is destroyed
        // before the record set.
        auto recordSet = MakeRecordSet();
        recordSet->columns = {{u"Id", dtInt32},         {u"Big", dtInt64},
                              {u"Real", dtFloat},       {u"Money", dtCurrency},
                              {u"Day", dtDate},         {u"Moment", dtDateTime},
                              {u"Wide", dtExtWStr, 20}, {u"Ansi", dtExtAStr, 20},
                              {u"Inline", dtWStr, 20},  {u"Flag", dtBool}};
        recordSet->InitFields();
        // Everything but Id and the tested column stays Null, so no other field can influence the
        // result.
        std::vector<Variant> oldValues(cCount, Variant::Null()), newValues(cCount, Variant::Null());
        oldValues[cId] = newValues[cId] = Variant(int32_t(1));
        oldValues[size_t(c.column)] = c.oldValue;
        newValues[size_t(c.column)] = c.newValue;
        void* oldRec = NewRecordOf(*recordSet, oldValues);
        void* newRec = NewRecordOf(*recordSet, newValues);
        TFieldDesc* field = recordSet->GetFields()->GetItems(c.column);
        // The Variant(0.0) of these rows only makes the slots non-Null; the wanted bits are then
        // copied over them, past any conversion of a Variant. NaN passes this test since it
        // compares unequal to 0. The column must have a slot as wide as a double.
        if (c.sameBits != 0)
            for (void* rec : {oldRec, newRec})
                std::memcpy(static_cast<char*>(rec) + field->GetOffset(), &c.sameBits,
                            sizeof(double));
        // FieldModified is called directly and no statement is generated, so no table, key or SQL
        // text has to be set up.
        TDASQLGenerator generator(std::make_unique<TestService>(oldRec, newRec));
        generator.SetIRecordSet(recordSet.get());
        EXPECT_EQ(generator.FieldModified(field, oldRec, newRec), c.modified) << c.name;
        // The comparison is asked as well, so a shortcut in the generator cannot drift from it
        // unnoticed. The ordinal mode is what makes "Oslo" and "oslo" differ.
        EXPECT_EQ(recordSet->CompareFields(oldRec, newRec, field, coOrdinalCompare, false) != 0,
                  c.modified)
            << c.name << " (the comparison)";
        for (void* rec : {oldRec, newRec}) {
            recordSet->FreeComplexFields(rec, true);
            recordSet->FreeRecBuf(rec);
        }
    }
}

TEST_F(SQLGenerator, ABlobIsModifiedWhenItKeptItsOldDataOrTheServiceSaysSo) {
    struct BlobService : TestService {
        using TestService::TestService;
        // Answers the same for whichever field is asked about, which is enough here as Photo is
        // the one BLOB.
        bool BlobFieldModified(TFieldDesc*) override { return modified; }
        bool modified = false;
    };
    // Either sign alone is enough. Photo starts as Null in both records, so the last row has no
    // difference in the data and rests on the service's answer.
    const struct {
        const char* name;
        bool changedWithRollback;
        bool serviceSays;
        bool modified;
    } cases[] = {
        {"untouched", false, false, false},
        {"changed after rollback was enabled", true, false, true},
        {"the service knows of a change", false, true, true},
    };
    for (const auto& c : cases) {
        Reset();
        // Has to follow Reset, since the service keeps the record pointers it is given. Replacing
        // the generator also destroys the fixture's own service.
        auto owned = std::make_unique<BlobService>(oldRec, newRec);
        owned->modified = c.serviceSays;
        generator = std::make_unique<TDASQLGenerator>(std::move(owned));
        generator->SetIRecordSet(recordSet.get());
        if (c.changedWithRollback) {
            TBlob* blob = recordSet->GetBlob(Field(4), newRec);
            // Rollback must be enabled before the data changes: that is what makes the BLOB keep
            // its old data, the sign the generator looks for.
            blob->EnableRollback();
            blob->SetAsBytes({1, 2, 3});
        }
        Generate(stUpdate, true);
        EXPECT_EQ(ParamList().find("new Photo") != std::string::npos, c.modified) << c.name;
    }
}

// A dialect whose parameter names are short: a longer name is made of the field number.
class ShortNamesGenerator : public TDASQLGenerator {
public:
    using TDASQLGenerator::TDASQLGenerator;
    // "Old_Id" has exactly 6 characters and still fits. "Old_Code" has 8, so the field's name
    // gives way to its number counted from 1: Code is at index 1 and becomes "Old_2".
    int MaxParamNameLength() const override { return 6; }
};

TEST_F(SQLGenerator, ParameterNamesTooLongUseTheFieldNumber) {
    generator =
        std::make_unique<ShortNamesGenerator>(std::make_unique<TestService>(oldRec, newRec));
    generator->SetIRecordSet(recordSet.get());
    // Names must appear in the text for this check; with substitution on, both would read "?".
    generator->SetSubstituteParamName(false);
    EXPECT_EQ(Generate(stDelete),
              u"DELETE FROM order_lines\r\nWHERE\r\n  Id = :Old_Id AND Code = :Old_2");
}

TEST_F(SQLGenerator, RefreshKeysCarryOldValuesOnlyWhileCachedUpdatesWait) {
    const struct {
        bool cachedUpdates;
        bool inCacheProcessing;
        bool old;
    } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        recordSet->SetCachedUpdates(c.cachedUpdates);
        recordSet->SetInCacheProcessing(c.inCacheProcessing);
        Generate(stRefresh);
        // One parameter for each key field, Id and Code. The count also shows that the three
        // generations do not pile up in params.
        ASSERT_EQ(params.Count(), 2);
        EXPECT_EQ(params.Items(0)->Old, c.old) << c.cachedUpdates << c.inCacheProcessing;
    }
    recordSet->SetInCacheProcessing(false);
    recordSet->SetCachedUpdates(false);
}

TEST_F(SQLGenerator, WithoutKeyOrIdentityEveryNonBlobDataFieldIsTheKey) {
    recordSet->SetProp(prKeyFields, String());
    // Each source of a key has to be dry: the property is emptied, the database lookup finds
    // nothing, and the assertion below rules out an identity field. InitExtFieldsInfo must then
    // run again, or the key found in SetUp would stay.
    recordSet->GetDBKeyList = [](const String&, const String&) { return String(); };
    recordSet->InitExtFieldsInfo();
    ASSERT_EQ(recordSet->GetIdentityField(), nullptr);
    EXPECT_EQ(Generate(stDelete),
              u"DELETE FROM order_lines\r\nWHERE\r\n  Id = ? AND Code = ? AND `unit price` = ? "
              u"AND Name = ?");
    // The prefix goes inside the quotes: "unit price" gives `Old_unit price` as one quoted name.
    // Photo, a BLOB, is left out of the condition.
    EXPECT_EQ(ParamList(),
              "Old_Id old Id\nOld_Code old Code\n`Old_unit price` old unit price\n"
              "Old_Name old Name\n");
}

TEST_F(SQLGenerator, RefreshAliasesAreFieldPositionsAndDecodeBack) {
    TKeyAndDataFields fields;
    fields.KeyFieldDescs = {Field(0)};
    // The positions have a gap on purpose. Name is second in this list but at index 3 in the
    // record set, and its alias must be _3, not _1, for a result column to find its field again.
    fields.DataFieldDescs = {Field(0), Field(3)};
    EXPECT_FALSE(generator->GetIsUsedIndexNameForFields());
    const String sql = generator->GenerateSQLforUpdTable(params, lines, fields, stRefresh, false);
    EXPECT_EQ(sql, u"SELECT Id AS _0, Name AS _3 FROM order_lines l\r\nWHERE\r\n  Id = ?");
    EXPECT_TRUE(generator->GetIsUsedIndexNameForFields());
    // An alias is an underscore followed by a number. A missing underscore, a missing number or an
    // empty name gives -1, so an ordinary column name is not mistaken for a position.
    const struct {
        const char16_t* name;
        int index;
    } cases[] = {{u"_3", 3}, {u"_0", 0}, {u"_x", -1}, {u"A", -1}, {u"_", -1}, {u"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(generator->DecodeFieldIndex(c.name), c.index) << Utf8(c.name);
}

TEST_F(SQLGenerator, RefreshListsEncryptedFieldAliases) {
    // The stub returns an empty Variant; that the field has an encryptor at all is what puts it in
    // the list.
    Field(3)->SetEncryptor([](const uint8_t*, uint16_t, uint32_t&) { return Variant(); });
    Generate(stRefresh);
    // The list holds the alias used in the refresh statement, not the name of the column, with a
    // semicolon in front of the entry.
    EXPECT_EQ(generator->GetRefreshSQLFields(), u";_3");
    // The next generation starts afresh.
    Generate(stDelete);
    EXPECT_EQ(generator->GetRefreshSQLFields(), u"");
    // A statement after the refresh names its columns as the table does.
    EXPECT_FALSE(generator->GetIsUsedIndexNameForFields());
}

TEST_F(SQLGenerator, AnExistingParameterNameGetsIndexOneInRefresh) {
    generator->SetSubstituteParamName(false);
    // Id is taken, so its parameter becomes P_1_Id; Code is free and keeps its plain name. Without
    // cached updates the refresh keys are current values, hence no "Old_" prefix.
    service->existingParams = {u"Id"};
    EXPECT_EQ(Generate(stRefresh),
              u"SELECT Id AS _0, Code AS _1, `unit price` AS _2, Name AS _3, Photo AS _4 FROM "
              u"order_lines l\r\nWHERE\r\n  Id = :P_1_Id AND Code = :Code");
}

TEST_F(SQLGenerator, TheSameFieldAndNameShareOneParameter) {
    TKeyAndDataFields fields;
    // The key field is given twice on purpose. The text gets a marker for each mention, while the
    // list records the same pair of field and name once.
    fields.KeyFieldDescs = {Field(0), Field(0)};
    fields.DataFieldDescs = {Field(3)};
    EXPECT_EQ(generator->GenerateSQLforUpdTable(params, lines, fields, stDelete, false),
              u"DELETE FROM order_lines\r\nWHERE\r\n  Id = ? AND Id = ?");
    EXPECT_EQ(ParamList(), "Old_Id old Id\n");
}

TEST_F(SQLGenerator, TableSQLWithBlankOrderHasNoOrderBy) {
    // The order text is trimmed before it is judged: " a, b " gives "ORDER BY a, b", and two
    // blanks count as no order at all. The statement ends with a line break in either case.
    const struct {
        const char16_t* order;
        const char16_t* sql;
    } cases[] = {
        {u"  ", u"SELECT * FROM t\r\n"},
        {u"", u"SELECT * FROM t\r\n"},
        {u" a, b ", u"SELECT * FROM t\r\nORDER BY a, b\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generator->GenerateTableSQL(u"t", c.order), c.sql) << Utf8(c.order);
}

TEST_F(SQLGenerator, FailuresAreReportedThroughTheService) {
    // Used with the unnamed table as well. That row still reports the missing table name, which
    // shows that the name is checked before the key fields.
    TKeyAndDataFields none;
    TCRTableInfo unnamed(nullptr);
    // The rows share one fixture without Reset, so the blank baseSQL and the CALL text stay in
    // place for the rows after them. A new row that needs the usual texts belongs above those two,
    // or has to set its own.
    const struct {
        const char* name;
        std::function<void()> action;
        const char16_t* message;
    } cases[] = {
        {"custom statement", [&] { Generate(stCustom); }, u"Bad statement type"},
        {"query statement", [&] { Generate(stQuery); }, u"Bad statement type"},
        {"no fields at all",
         [&] { generator->GenerateSQLforUpdTable(params, lines, none, stDelete, false); },
         u"Key fields not found"},
        {"a table without a name",
         [&] { generator->GenerateSQLforUpdTable(params, &unnamed, none, stDelete, false); },
         u"TableInfo name must be provided"},
        {"a record count without SQL",
         [&] {
             service->baseSQL = u"  ";
             Generate(stRecCount);
         },
         u"No SQL statement provided"},
        {"a quick refresh of a text that is no SELECT",
         [&] {
             service->finalSQL = u"CALL refresh_lines()";
             Generate(stRefreshQuick);
         },
         u"Only SELECT statement is allowed"},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageOf(c.action), c.message) << c.name;
}

TEST_F(SQLGenerator, NoUpdatingTableGivesNoStatement) {
    recordSet->SetProp(prUpdatingTable, String());
    // With the property empty and the table list cleared, nothing names a table to update. That is
    // answered with an empty text, unlike a table that is given but has no name, which is an
    // error.
    recordSet->GetTablesInfo()->Clear();
    recordSet->InitExtFieldsInfo();
    EXPECT_EQ(Generate(stUpdate), u"");
}

TEST_F(SQLGenerator, ParameterOffsetOfTheHeaderIsAnInternalError) {
    // Was not added by any generation, so no part of a statement holds it and there is no offset
    // to give; the call must throw and not return a plausible number.
    TDAParamInfo stray;
    EXPECT_THROW(generator->GetParamOffset(&stray), platform::EAssertionFailed);
}

TEST_F(SQLGenerator, SmartFetchStatementsKeepTheQueryAroundTheirSelectList) {
    // Only the select list of the main SELECT is replaced. In the second row the SELECT inside
    // WITH is kept, and the subquery in the select list goes with the list without its FROM being
    // taken for the main one. A text that is no SELECT gives an empty result.
    const struct {
        const char16_t* sql;
        const char16_t* keyOnly;
    } cases[] = {
        {u"SELECT * FROM order_lines l WHERE l.Id > 0",
         u"SELECT Id, Code FROM order_lines l WHERE l.Id > 0"},
        {u"WITH x AS (SELECT 1 FROM dual) SELECT a, (SELECT 2 FROM y) FROM order_lines",
         u"WITH x AS (SELECT 1 FROM dual) SELECT Id, Code FROM order_lines"},
        {u"UPDATE order_lines SET Name = 'x'", u""},
    };
    for (const auto& c : cases) {
        recordSet->Command()->SetSQL(c.sql);
        EXPECT_EQ(generator->GenerateSmartFetchKeyOnlySQL({}), c.keyOnly) << Utf8(c.sql);
    }
    // Code is asked for but is already part of the key, so it is written once; Name follows the
    // key fields.
    recordSet->Command()->SetSQL(u"SELECT * FROM order_lines l");
    EXPECT_EQ(generator->GenerateSmartFetchKeyOnlySQL({Field(1), Field(3)}),
              u"SELECT Id, Code, Name FROM order_lines l");
    // The condition 1=0 matches no row, so the statement brings back the columns alone.
    EXPECT_EQ(generator->GenerateSmartFetchMetaInfoSQL(),
              u"SELECT * FROM order_lines l\r\nWHERE 1=0 ");

    recordSet->SetProp(prKeyFields, String());
    recordSet->GetDBKeyList = [](const String&, const String&) { return String(); };
    recordSet->InitExtFieldsInfo();
    // Without a key the records could not be read again later, so this is an error of its own type
    // and not an empty text as for the UPDATE above.
    EXPECT_EQ(MessageOf<ESmartFetchError>([&] { generator->GenerateSmartFetchKeyOnlySQL({}); }),
              u"Key fields not found");
}

// Smart fetch reads the records of a run by their keys: the query is cut where a condition
// goes, once, and each run's condition is put in with one parameter per key value.
// A column's name may itself start and end with quote characters (`k`, "q"): written as it
// stands, it would name another column (k) or be no name at all, and the statement would write
// or find the wrong column. Every such name is quoted again, its inner quotes doubled.
TEST(SQLGeneratorNames, ANameThatLooksQuotedIsQuotedAgain) {
    auto recordSet = MakeRecordSet();
    // The names `k` and k stand side by side, so a name written without being quoted again would
    // address an existing column and the mistake would not show as a database error.
    recordSet->columns = {
        {u"`k`", dtInt32}, {u"k", dtInt32}, {u"`note`", dtAStr, 10}, {u"\"q\"", dtAStr, 10}};
    recordSet->InitFields();
    TCRTableInfo* table = recordSet->GetTablesInfo()->Add();
    table->SetTableName(u"t");
    for (int i = 0; i < 4; ++i)
        static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(i))->SetTableInfo(table);
    recordSet->SetProp(prUpdatingTable, String(u"t"));
    // No key is found, so every column lands in the WHERE and the names are checked there as well
    // as in the lists of columns.
    recordSet->GetDBKeyList = [](const String&, const String&) { return String(); };
    recordSet->InitExtFieldsInfo();
    const std::vector<Variant> values = {Variant(int32_t(1)), Variant(int32_t(2)),
                                         Variant(String(u"a")), Variant(String(u"b"))};
    void* oldRec = NewRecordOf(*recordSet, values);
    void* newRec = NewRecordOf(*recordSet, values);
    TDASQLGenerator generator(std::make_unique<TestService>(oldRec, newRec));
    generator.SetIRecordSet(recordSet.get());
    // An inner backtick is doubled and the whole name wrapped: `k` becomes ```k```. The double
    // quotes of "q" are not the quoting character, so they stay single inside the backticks. Plain
    // k needs no quotes.
    const String columns = u"```k```, k, ```note```, `\"q\"`";
    const String where = u"```k``` = ? AND k = ? AND ```note``` = ? AND `\"q\"` = ?";
    const struct {
        TStatementType type;
        String expected;
    } cases[] = {
        {stInsert, u"INSERT INTO t\r\n  (" + columns + u")\r\nVALUES\r\n  (?, ?, ?, ?)"},
        {stUpdate,
         u"UPDATE t\r\nSET\r\n  ```k``` = ?, k = ?, ```note``` = ?, `\"q\"` = ?\r\n"
         u"WHERE\r\n  " +
             where},
        {stDelete, u"DELETE FROM t\r\nWHERE\r\n  " + where},
    };
    TDAParamsInfo params;
    // The two records are equal, so modifiedFieldsOnly has to be false here; otherwise the UPDATE
    // would be empty.
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(generator.GenerateSQL(params, c.type, false)), Utf8(c.expected));
    for (void* rec : {oldRec, newRec}) {
        recordSet->FreeComplexFields(rec, true);
        recordSet->FreeRecBuf(rec);
    }
}

TEST(SQLGeneratorSmartFetch, DataByKeyPutsEveryRunsKeysIntoTheQuery) {
    auto recordSet = MakeRecordSet();
    recordSet->columns = {{u"Id", dtInt32}, {u"Code", dtAStr, 10}};
    // The second record has a Null in its key, which must turn into IS NULL without a parameter.
    // The third lies outside the run asked for below and must not appear.
    recordSet->rows = {{Variant(int32_t(1)), Variant(String(u"A"))},
                       {Variant(int32_t(2)), Variant::Null()},
                       {Variant(int32_t(3)), Variant(String(u"C"))}};
    recordSet->Open();
    // No record buffers are needed: the key values come from the records of the run, not from an
    // old and a new one.
    TDASQLGenerator generator(std::make_unique<TestService>(nullptr, nullptr));
    generator.SetIRecordSet(recordSet.get());

    // The query's own parameters: one in its condition, one in its LIMIT clause.
    const String sql = u"SELECT * FROM t WHERE Id > ? ORDER BY Id LIMIT ?";
    TSmartFetchInfo info;
    info.KeyFieldDescs = {recordSet->GetFields()->GetItems(0), recordSet->GetFields()->GetItems(1)};
    TCRCommand* command = recordSet->Command();
    command->ClearParams();
    for (const char16_t* name : {u"min", u"max"}) {
        TDAParamInfo* param = info.GetParamsInfo().Add();
        param->ParamName = name;
        param->ParamRef = command->AddParam();
        param->ParamRef->SetName(name);
        // Finds the markers at indexes 27 and 47 of the text; a search from 30 skips the first.
        // The second letter tells "min" from "max", and the 1 added makes the positions count from
        // 1. Changing the SQL text above means checking the 30 again.
        param->StartPosition = int(sql.find(u'?', name[1] == u'i' ? 0 : 30)) + 1;
        param->EndPosition = param->StartPosition + 1;
    }
    // Done once per query; the pieces are kept in info, and each run after that only puts its own
    // condition between them.
    generator.PrepareSmartFetchDataByKeySQL(sql, info);

    TDAParamsInfo params;
    // The query's own condition is put in parentheses before the AND, so that a condition
    // containing OR would still be limited to the keys of the run.
    const String text =
        generator.GenerateSmartFetchDataByKeySQL(info, params, recordSet->First(), 2);
    EXPECT_EQ(text,
              u"SELECT * FROM t WHERE (Id > ?) AND  (((Id=?) AND (Code=?)) OR ((Id=?) AND "
              u"(Code IS NULL)))  ORDER BY Id LIMIT ?");
    std::vector<String> names;
    for (int i = 0; i < params.Count(); ++i) {
        const TDAParamInfo* p = params.Items(i);
        names.push_back(p->ParamName);
        // Without a builder the positions refer to the whole text, so they are used below as they
        // are, with no offset from GetParamOffset.
        EXPECT_EQ(p->SB, nullptr) << i;
        EXPECT_EQ(text.substr(size_t(p->StartPosition - 1), 1), u"?") << Utf8(p->ParamName);
        if (i > 0) {
            EXPECT_GT(p->StartPosition, params.Items(i - 1)->StartPosition);
        }
    }
    // Key parameters are named after the record's number in the run and the field. P_2_Code is
    // missing because that value is Null, and max comes last since its marker now lies behind the
    // inserted condition.
    EXPECT_EQ(names, (std::vector<String>{u"min", u"P_1_Id", u"P_1_Code", u"P_2_Id", u"max"}));

    // The command's parameters follow the text, holding the records' key values.
    std::vector<std::string> commandParams;
    // The command's list must have the order of the text, with max moved behind the key
    // parameters. min and max were given no value here, so theirs read as empty.
    for (int i = 0; i < command->GetParams().Count(); ++i) {
        TParamDesc* p = command->GetParams().GetItems(i);
        commandParams.push_back(Utf8(p->GetName()) + "=" + Utf8(p->GetValue().AsString()));
    }
    EXPECT_EQ(commandParams,
              (std::vector<std::string>{"min=", "P_1_Id=1", "P_1_Code=A", "P_2_Id=2", "max="}));

    // A text that is no SELECT is refused when the query is cut, before any run is asked for.
    EXPECT_EQ(MessageOf<ESmartFetchError>(
                  [&] { generator.PrepareSmartFetchDataByKeySQL(u"DELETE FROM t", info); }),
              u"Only SELECT statement is allowed");
}

}  // namespace
}  // namespace dal::test
