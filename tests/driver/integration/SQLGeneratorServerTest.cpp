// The generator's statements as MariaDB runs them: each is prepared and executed with the
// record's values bound in parameter-list order, and the table then holds (or the statement
// returns) what the edit meant. The session runs with ANSI_QUOTES, so the base dialect's
// double quotes quote names.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/CRAccess.h"
#include "driver/DASQLGenerator.h"
#include "driver/FakeDriver.h"
#include "foundation/MemUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"
#include "support/TestServer.h"

namespace dal::test {
namespace {

using platform::Variant;

// The base dialect: double quotes and the plain SQL lexer.
class AnsiCommandClass : public FakeCommandClass {
public:
    TSQLInfoClass GetSQLInfoClass() const override { return SQLInfoClassOf<TSQLInfo>(); }
    const TSQLParserClass* GetParserClass() const override { return TSQLParser::Class(); }
};

class AnsiCommand : public FakeCommand {
    PLATFORM_CLASS(AnsiCommand, FakeCommand)

    AnsiCommand() = default;
    const TCRCommandBaseClass* CommandClass() const override {
        // One object serves all the commands; it has no state of its own.
        static const AnsiCommandClass commandClass;
        return &commandClass;
    }
};

class AnsiRecordSet : public FakeRecordSet {
    PLATFORM_CLASS(AnsiRecordSet, FakeRecordSet)

    AnsiRecordSet() = default;
    // Gives the record set an AnsiCommand, so that its command uses the same dialect as the
    // statements under test.
    void CreateCommand() override {
        auto* command = platform::Create<AnsiCommand>();
        command->opensCursor = true;
        AttachCommand(command);
    }
};

// Supplies the generator with the two record buffers and the query text. BaseSQL and FinalSQL give
// the same string and the filter is empty, so a test has just finalSQL to set.
class TestService : public TSQLGeneratorService {
    PLATFORM_CLASS(TestService, TSQLGeneratorService)

    TestService(void* oldRec, void* newRec) : oldRec(oldRec), newRec(newRec) {}
    void* GetOldRecBuf() override { return oldRec; }
    void* GetNewRecBuf() override { return newRec; }
    String BaseSQL() override { return finalSQL; }
    String FinalSQL() override { return finalSQL; }
    String FilterSQL() override { return String(); }

    void* oldRec;  // not owned: the fixture's
    void* newRec;  // not owned: the fixture's
    String finalSQL;
};

// Writes two digits per byte: the bytes of "pic" become 706963.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string hex(bytes.size() * 2, '0');
    BinToHexA(bytes.data(), hex.data(), int(bytes.size()));
    return hex;
}

std::string Hex(const std::string& text) {
    return Hex(std::vector<uint8_t>(text.begin(), text.end()));
}

// A row as the test writes it: Null is an absent optional.
struct Line {
    int id;
    const char* code;  // null: SQL NULL
    // A decimal number as text, so that a null pointer can stand for SQL NULL. It is pasted into
    // the INSERT as it is and parsed with stoi for the record.
    const char* unitPrice;
    const char* name;
    // Ends at the first zero byte, so a test value can't contain one.
    const char* photo;  // the bytes of the BLOB
};

// Adds ANSI_QUOTES to the modes already in force. NULLIF turns an empty mode into NULL, which
// CONCAT_WS skips, so no leading comma appears. The setting belongs to the session, so each script
// that relies on it starts with it.
constexpr const char* SessionMode =
    "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@sql_mode, ''), 'ANSI_QUOTES');\n";

// Items with a unique key (id, code) of which code may be Null, a column whose name needs
// quotes, and a BLOB.
class SQLGeneratorServer : public testing::Test {
protected:
    void SetUp() override {
        server = testsupport::GetTestServer();
        // The test body doesn't run after a skip, but TearDown still does, with both records null.
        if (server == nullptr) GTEST_SKIP() << "no test server (run through scripts/test)";
        recordSet.reset(platform::Create<AnsiRecordSet>());
        // This order fixes the indexes passed to Field, 0 for id up to 4 for photo, and matches
        // the columns of CreateTable.
        recordSet->columns = {{u"id", dtInt32},
                              {u"code", dtAStr, 10},
                              {u"unit price", dtInt32},
                              {u"name", dtAStr, 20},
                              {u"photo", dtBlob}};
        recordSet->InitFields();
        oldRec = NewRecord();
        newRec = NewRecord();
        auto owned = std::make_unique<TestService>(oldRec, newRec);
        // The raw pointer is taken before the move and stays valid as long as the generator lives.
        service = owned.get();
        generator = std::make_unique<TDASQLGenerator>(std::move(owned));
        generator->SetIRecordSet(recordSet.get());
    }
    // The generator goes first, since its service points at the records. The pointers aren't
    // cleared afterwards, so a test that calls TearDown itself must call SetUp again; otherwise
    // the framework's own TearDown would free the same buffers twice.
    void TearDown() override {
        generator.reset();
        for (void* rec : {oldRec, newRec}) {
            if (rec == nullptr) continue;
            recordSet->FreeComplexFields(rec, true);
            recordSet->FreeRecBuf(rec);
        }
    }

    // The table, filled with rows, becomes the updating table.
    void CreateTable(const std::string& table, const std::vector<Line>& rows) {
        // The unique key allows both (1, NULL) and (1, 'A'), which the tests need to tell a Null
        // key value from a present one.
        std::string sql = SessionMode;
        sql += "DROP TABLE IF EXISTS " + table + ";\nCREATE TABLE " + table +
               " (id INT NOT NULL, code VARCHAR(10) NULL, \"unit price\" INT, name VARCHAR(20), "
               "photo BLOB, UNIQUE KEY (id, code));\n";
        for (const Line& row : rows) {
            sql += "INSERT INTO " + table + " VALUES (" + std::to_string(row.id) + ", " +
                   Literal(row.code) + ", " + (row.unitPrice ? row.unitPrice : "NULL") + ", " +
                   Literal(row.name) + ", " + (row.photo ? "X'" + Hex(row.photo) + "'" : "NULL") +
                   ");\n";
        }
        std::string output;
        ASSERT_EQ(server->RunSql(sql, &output, server->database), 0) << output;
        tableName = table;
        TCRTableInfo* info = recordSet->GetTablesInfo()->Add();
        info->SetTableName(platform::Utf8ToUtf16(table));
        // The fields are tied to the table, and the updating table and keys are named, before
        // InitExtFieldsInfo runs on the result. Each call adds another table info, so a record set
        // takes one CreateTable.
        for (int i = 0; i < recordSet->GetFields()->Count(); ++i) Field(i)->SetTableInfo(info);
        recordSet->SetProp(prUpdatingTable, platform::Utf8ToUtf16(table));
        recordSet->SetProp(prKeyFields, String(u"id;code"));
        recordSet->InitExtFieldsInfo();
    }
    static std::string Literal(const char* text) {
        // Hex digits need no quoting or escaping, whatever the text holds: "A" becomes
        // CONVERT(X'41' USING utf8mb4), and CONVERT turns the binary literal into text.
        return text ? "CONVERT(X'" + Hex(text) + "' USING utf8mb4)" : "NULL";
    }

    TCRFieldDesc* Field(int index) {
        return static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(index));
    }
    // Allocates a buffer and then prepares its complex fields; TearDown releases them in the
    // reverse order.
    void* NewRecord() {
        void* rec = nullptr;
        recordSet->AllocRecBuf(rec);
        recordSet->InitRecord(rec, false);
        recordSet->CreateComplexFields(rec, true);
        return rec;
    }
    void Fill(void* rec, const Line& line) {
        recordSet->PutFieldAsVariant(Field(0), rec, Variant(int32_t(line.id)));
        const char* texts[] = {line.code, line.unitPrice, line.name};
        // Entry i belongs to field i + 1. The middle one, the unit price, is an integer column, so
        // "12" is stored as the number 12.
        for (int i = 0; i < 3; ++i) {
            if (texts[i] == nullptr)
                recordSet->SetNull(Field(i + 1), rec, true);
            else if (i == 1)
                recordSet->PutFieldAsVariant(Field(2), rec, Variant(int32_t(std::stoi(texts[i]))));
            else
                recordSet->PutFieldAsVariant(Field(i + 1), rec,
                                             Variant(platform::Utf8ToUtf16(texts[i])));
        }
        TBlob* blob = recordSet->GetBlob(Field(4), rec);
        const std::string photo = line.photo ? line.photo : "";
        blob->SetAsBytes(std::vector<uint8_t>(photo.begin(), photo.end()));
        // The null flag comes after the bytes, so it has the last word: a null photo ends as Null
        // although an empty value was just written.
        recordSet->SetNull(Field(4), rec, line.photo == nullptr);
    }

    // The value a parameter binds, as an SQL expression.
    std::string BoundValue(const TDAParamInfo* param) {
        // Old tells which record the value comes from: the one before the edit, which holds the
        // key to search by, or the one after it.
        void* rec = param->Old ? oldRec : newRec;
        TFieldDesc* field = param->FieldDesc;
        if (recordSet->GetNull(field, rec)) return "NULL";
        // Without CONVERT the literal stays binary, as a BLOB needs.
        if (field->GetIsBlob())
            return "X'" + Hex(recordSet->GetBlob(field, rec)->GetAsBytes()) + "'";
        Variant value;
        recordSet->GetFieldAsVariant(field, rec, value);
        if (field->GetDataType() == dtInt32) return std::to_string(value.AsInteger());
        return Literal(platform::Utf16ToUtf8(value.AsString()).c_str());
    }

    // Prepares the statement, executes it with the parameters' values and answers what the
    // client printed: the statement's rows, then those of `after`.
    std::string Run(const String& statement, const std::string& after = {}) {
        // The statement travels as hex inside a user variable, so its own quotes can't end the
        // surrounding literal.
        std::string sql = SessionMode;
        sql += "SET @q = CONVERT(X'" + Hex(platform::Utf16ToUtf8(statement)) +
               "' USING utf8mb4);\nPREPARE s FROM @q;\n";
        std::string names;
        // EXECUTE assigns variables to placeholders by position, so the list must be in the order
        // of the question marks. Two parameters give SET @p0, SET @p1 and then USING @p0, @p1.
        for (int i = 0; i < params.Count(); ++i) {
            const std::string name = "@p" + std::to_string(i);
            sql += "SET " + name + " = " + BoundValue(params.Items(i)) + ";\n";
            names += (i > 0 ? ", " : "") + name;
        }
        // USING must be left out when there are no parameters, as an empty list doesn't parse.
        sql += "EXECUTE s" + (names.empty() ? std::string() : " USING " + names) + ";\n";
        sql += "DEALLOCATE PREPARE s;\n" + after;
        std::string output;
        // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
        EXPECT_EQ(server->RunSql(sql, &output, server->database), 0)
            << output << "\n"
            << platform::Utf16ToUtf8(statement);
        return output;
    }
    // HEX keeps arbitrary bytes printable, and the sort order makes the output predictable: NULL
    // codes come before 'A'.
    std::string Rows() const {
        return "SELECT id, code, \"unit price\", name, HEX(photo) FROM " + tableName +
               " ORDER BY id, code;\n";
    }

    const testsupport::TestServer* server = nullptr;
    std::unique_ptr<AnsiRecordSet> recordSet;
    void* oldRec = nullptr;
    void* newRec = nullptr;
    TestService* service = nullptr;  // owned by the generator
    std::unique_ptr<TDASQLGenerator> generator;
    TDAParamsInfo params;
    std::string tableName;
};

// Two rows share id 1, so a condition on id alone would hit both, and a plain comparison of code
// with NULL would find neither.
const std::vector<Line> Stock = {
    {1, nullptr, "6", "Nail", nullptr},
    {1, "A", "5", "Bolt", "pic"},
    {2, "A", "7", "Screw", nullptr},
};

// In the second case code, unit price and photo are Null, and the table must show NULL for them.
// The first case has a photo byte above 0x7F, which must come back unchanged as 01FF.
TEST_F(SQLGeneratorServer, InsertAddsTheRecordAsWritten) {
    const struct {
        const char* name;
        Line record;
        bool modifiedFieldsOnly;
        const char* row;
    } cases[] = {
        {"every field", {7, "B", "12", "Washer", "\x01\xFF"}, false, "7\tB\t12\tWasher\t01FF\n"},
        {"the fields set",
         {8, nullptr, nullptr, "Pin", nullptr},
         true,
         "8\tNULL\tNULL\tPin\tNULL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreateTable("sqlgen_insert", {});
        Fill(newRec, c.record);
        const String sql = generator->GenerateSQL(params, stInsert, c.modifiedFieldsOnly);
        EXPECT_EQ(Run(sql, Rows()), c.row) << platform::Utf16ToUtf8(sql);
        // The next case needs a new record set, because CreateTable adds a table info to it, and
        // records without values from this case.
        TearDown();
        SetUp();
    }
}

// The first case changes the key itself, from (1, 'A') to (1, 'B'), so the row can be found by the
// old value alone. The second keeps the key (1, NULL), which needs a condition that matches Null.
// The other rows of Stock must stay as they were in both.
TEST_F(SQLGeneratorServer, UpdateChangesOnlyTheRecordItFindsByItsOldKey) {
    const struct {
        const char* name;
        Line before;
        Line after;
        const char* rows;
    } cases[] = {
        {"a key with values",
         Stock[1],
         {1, "B", "9", "Big bolt", "new"},
         "1\tNULL\t6\tNail\tNULL\n1\tB\t9\tBig bolt\t6E6577\n2\tA\t7\tScrew\tNULL\n"},
        {"a Null old key value",
         Stock[0],
         {1, nullptr, "8", "Tack", "x"},
         "1\tNULL\t8\tTack\t78\n1\tA\t5\tBolt\t706963\n2\tA\t7\tScrew\tNULL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreateTable("sqlgen_update", Stock);
        Fill(oldRec, c.before);
        Fill(newRec, c.after);
        const String sql = generator->GenerateSQL(params, stUpdate, true);
        EXPECT_EQ(Run(sql, Rows()), c.rows) << platform::Utf16ToUtf8(sql);
        TearDown();
        SetUp();
    }
}

// Deleting (1, NULL) must leave (1, 'A') in place, which shows that the Null part of the key takes
// part in the condition.
TEST_F(SQLGeneratorServer, DeleteRemovesOnlyTheRecordOfItsOldKey) {
    const struct {
        const char* name;
        Line record;
        const char* rows;
    } cases[] = {
        {"a key with values", Stock[2], "1\tNULL\t6\tNail\tNULL\n1\tA\t5\tBolt\t706963\n"},
        {"a Null key value", Stock[0], "1\tA\t5\tBolt\t706963\n2\tA\t7\tScrew\tNULL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreateTable("sqlgen_delete", Stock);
        Fill(oldRec, c.record);
        // Both records hold the same values, as a deletion has no edited version.
        Fill(newRec, c.record);
        EXPECT_EQ(Run(generator->GenerateSQL(params, stDelete, false), Rows()), c.rows);
        TearDown();
        SetUp();
    }
}

TEST_F(SQLGeneratorServer, RefreshReadsTheRecordBack) {
    CreateTable("sqlgen_refresh", Stock);
    // The record as the dataset holds it, out of date.
    Fill(oldRec, {1, "A", "1", "old", nullptr});
    // With equal records the key is (1, 'A') whichever of them a parameter reads. Price 1 and name
    // "old" differ from the stored 5 and Bolt, so stale values can't pass for refreshed ones.
    Fill(newRec, {1, "A", "1", "old", nullptr});
    const String sql = generator->GenerateSQL(params, stRefresh, false);
    EXPECT_EQ(Run(sql), "1\tA\t5\tBolt\tpic\n") << platform::Utf16ToUtf8(sql);
}

TEST_F(SQLGeneratorServer, RefreshCheckDeletedListsTheKeysOfTheQuery) {
    CreateTable("sqlgen_check", Stock);
    // The condition drops row (2, 'A'), so its key must be missing from the result, and of the
    // three selected columns just the two key columns come back.
    service->finalSQL = u"SELECT id, code, name FROM sqlgen_check WHERE name <> 'Screw'";
    const String sql = generator->GenerateSQL(params, stRefreshCheckDeleted, false);
    EXPECT_EQ(params.Count(), 0);
    EXPECT_EQ(Run(sql), "1\tNULL\n1\tA\n") << platform::Utf16ToUtf8(sql);
}

// Smart fetch first reads the keys of the query's rows, then the rows of a run of keys.
TEST_F(SQLGeneratorServer, SmartFetchReadsKeysThenTheRowsOfARunOfKeys) {
    CreateTable("sqlgen_smart", Stock);
    const String query = u"SELECT id, code, \"unit price\", name FROM sqlgen_smart WHERE id < ?";
    // The command holds the query while the key statement is generated and is emptied again before
    // a descriptor is added to it by hand further down.
    recordSet->Command()->SetSQL(query);
    const String keyOnly = generator->GenerateSmartFetchKeyOnlySQL({});
    recordSet->Command()->SetSQL(u"");
    params.Clear();
    {
        // Describes the query's own question mark. Run takes its value from field 0 of the old
        // record, filled with 3 below, so id < 3 admits all three stock rows.
        TDAParamInfo* limit = params.Add();
        limit->FieldDesc = Field(0);
        limit->Old = true;
    }
    Fill(oldRec, {3, nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(Run(keyOnly), "1\tNULL\n1\tA\n2\tA\n") << platform::Utf16ToUtf8(keyOnly);

    // The records whose keys were read: (1, NULL) and (2, 'A') make a run.
    recordSet->rows = {
        {Variant(int32_t(1)), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
        {Variant(int32_t(2)), Variant(String(u"A")), Variant::Null(), Variant::Null(),
         Variant::Null()}};
    recordSet->Open();
    TSmartFetchInfo info;
    info.KeyFieldDescs = {Field(0), Field(1)};
    TDAParamInfo* limit = info.GetParamsInfo().Add();
    limit->ParamName = u"limit";
    // The value lives in a descriptor of the command this time, not in a record, so the final loop
    // can read it through ParamRef like the key values.
    limit->ParamRef = recordSet->Command()->AddParam();
    limit->ParamRef->SetValue(Variant(int32_t(3)));
    // Positions count from 1 and the end is one past the mark: find gives 65 here, so the
    // parameter spans 66 to 67.
    limit->StartPosition = int(query.find(u'?')) + 1;
    limit->EndPosition = limit->StartPosition + 1;
    // Works on the same info that the next call reads, so the key fields and the limit parameter
    // have to be in place before it.
    generator->PrepareSmartFetchDataByKeySQL(query, info);
    const String dataByKey =
        generator->GenerateSmartFetchDataByKeySQL(info, params, recordSet->First(), 2);

    // Bound from the command's descriptors, in parameter-list order.
    std::string sql = SessionMode;
    // Follows the steps of Run, which can't be used here because it takes values from the two
    // records instead of the descriptors.
    sql += "SET @q = CONVERT(X'" + Hex(platform::Utf16ToUtf8(dataByKey)) +
           "' USING utf8mb4);\nPREPARE s FROM @q;\n";
    std::string names;
    for (int i = 0; i < params.Count(); ++i) {
        const Variant value = params.Items(i)->ParamRef->GetValue();
        const std::string name = "@p" + std::to_string(i);
        sql += "SET " + name + " = " +
               (platform::VarIsOrdinal(value)
                    ? std::to_string(value.AsInteger())
                    : Literal(platform::Utf16ToUtf8(value.AsString()).c_str())) +
               ";\n";
        names += (i > 0 ? ", " : "") + name;
    }
    sql += "EXECUTE s USING " + names + ";\n";
    std::string output;
    EXPECT_EQ(server->RunSql(sql, &output, server->database), 0) << output;
    // The row (1, 'A') must be absent. Its id and its code each occur in the run, but not
    // together, so keys matched column by column would wrongly let Bolt in.
    EXPECT_EQ(output, "1\tNULL\t6\tNail\n2\tA\t7\tScrew\n") << platform::Utf16ToUtf8(dataByKey);
}

}  // namespace
}  // namespace dal::test
