/*
 * Checks how a command turns SQL text into what the driver runs, using the fake command,
 * connection and transaction from FakeDriver.h. SetSQL feeds the scan, which leaves a parsed text
 * with "?" placeholders, a list of parameter descriptors and a list of position records that point
 * to those descriptors. ExecuteBatch builds on that result: the statement type and the
 * descriptors' row counts decide whether it may run, and the connection's transaction then
 * brackets the run. The fakes write their calls into logs, so the batch tests compare whole call
 * sequences, and the order of entries matters as much as their presence.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Variant;

// The caller owns the command. It starts without a connection, so a test that needs one attaches
// it afterwards and has to keep that connection alive itself.
std::unique_ptr<FakeCommand> MakeCommand() {
    return std::unique_ptr<FakeCommand>(platform::Create<FakeCommand>());
}

// Lists the names in descriptor order and keeps duplicates, so a comparison also catches a swapped
// or merged parameter.
std::vector<std::string> ParamNames(TCRCommand& command) {
    std::vector<std::string> names;
    names.reserve(size_t(command.GetParams().Count()));
    for (int i = 0; i < command.GetParams().Count(); ++i)
        names.push_back(Utf16ToUtf8(command.GetParams().GetItems(i)->GetName()));
    return names;
}

// Reads one edge of each position record: the end when the flag is true, otherwise the start.
// Records are kept apart from descriptors and their counts can differ, so this loops over
// GetParamsInfo and not over GetParams.
std::vector<int> Positions(TCRCommand& command, bool end) {
    std::vector<int> positions;
    for (int i = 0; i < command.GetParamsInfo().Count(); ++i) {
        TDAParamInfo* info = command.GetParamsInfo().GetItem(i);
        positions.push_back(end ? info->EndPosition : info->StartPosition);
    }
    return positions;
}

// ---------------------------------------------------------------------------------------
// Parameter scan

struct ScanCase {
    const char* name;
    const char16_t* sql;
    const char16_t* parsed;
    std::vector<std::string> params;
    // One-based offsets of the placeholders in the parsed text, not in the user's text. In "SELECT
    // ?, ? + 1" they are 8 and 11, although the second reference stood at 15 in "SELECT :1abc, :2
    // + 1".
    std::vector<int> starts;
    TParsedSQLType type;
};

class DriverCommandScan : public ::testing::TestWithParam<ScanCase> {};

// Both texts are checked because the command keeps the user's SQL unchanged beside the parsed one.
// The scan alone has to deliver the type here, since nothing asks for it before the last
// expectation.
TEST_P(DriverCommandScan, ReferencesBecomePlaceholdersWithTheirDescriptors) {
    const ScanCase& c = GetParam();
    auto command = MakeCommand();
    command->SetSQL(c.sql);
    EXPECT_EQ(Utf16ToUtf8(command->GetSQL()), Utf16ToUtf8(c.parsed));
    EXPECT_EQ(Utf16ToUtf8(command->GetUserSQL()), Utf16ToUtf8(c.sql));
    EXPECT_EQ(ParamNames(*command), c.params);
    EXPECT_EQ(Positions(*command, false), c.starts);
    std::vector<int> ends;
    // The end is exclusive and a placeholder is one character wide, so a start of 27 gives an end
    // of 28.
    for (int start : c.starts) ends.push_back(start + 1);
    EXPECT_EQ(Positions(*command, true), ends);
    for (int i = 0; i < command->GetParamsInfo().Count(); ++i) {
        TDAParamInfo* info = command->GetParamsInfo().GetItem(i);
        // Records and descriptors pair up by index while the scan is on. The pointer comparison
        // shows that a repeated name gets a descriptor of its own and does not share the first
        // one.
        EXPECT_EQ(info->ParamRef, command->GetParams().GetItems(i));
        // The start counts from one and the string index from zero, so position 27 is read at
        // index 26.
        EXPECT_EQ(command->GetSQL()[size_t(info->StartPosition - 1)], u'?');
    }
    EXPECT_EQ(command->GetParsedSQLType(), c.type);
}

// Names the case instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases fix which colons count as references. A colon in a literal, in a comment or before a
// blank stays in the text, and a scan has to go on correctly after it: in ColonInALineComment the
// real reference after the line break still becomes the placeholder at 33. Backquotes around a
// name are dropped, while double quotes remain part of it. The case name also becomes the test
// name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, DriverCommandScan,
    ::testing::Values(
        ScanCase{"TwoReferences",
                 u"SELECT * FROM t WHERE a = :A AND b = :B",
                 u"SELECT * FROM t WHERE a = ? AND b = ?",
                 {"A", "B"},
                 {27, 37},
                 qtSelect},
        ScanCase{"NameInTheDialectsQuotesLosesThem",
                 u"UPDATE t SET a = :`Order Id`",
                 u"UPDATE t SET a = ?",
                 {"Order Id"},
                 {18},
                 qtUpdate},
        ScanCase{"OtherQuotesStay",
                 u"DELETE FROM t WHERE a = :\"x\"",
                 u"DELETE FROM t WHERE a = ?",
                 {"\"x\""},
                 {25},
                 qtDelete},
        ScanCase{"ColonInALiteral", u"SELECT ':x' FROM t", u"SELECT ':x' FROM t", {}, {}, qtSelect},
        ScanCase{"ColonInABlockComment",
                 u"SELECT a /* :x */ FROM t",
                 u"SELECT a /* :x */ FROM t",
                 {},
                 {},
                 qtSelect},
        ScanCase{"ColonInALineComment",
                 u"SELECT a -- :x\nFROM t WHERE b = :b",
                 u"SELECT a -- :x\nFROM t WHERE b = ?",
                 {"b"},
                 {33},
                 qtSelect},
        ScanCase{"ColonBeforeABlank", u"SELECT a : b", u"SELECT a : b", {}, {}, qtSelect},
        ScanCase{"AtForm", u"SELECT :@v", u"SELECT ?", {"@v"}, {8}, qtSelect},
        ScanCase{"NumberJoinedByAName",
                 u"SELECT :1abc, :2 + 1",
                 u"SELECT ?, ? + 1",
                 {"1abc", "2"},
                 {8, 11},
                 qtSelect},
        ScanCase{"KeywordAsName", u"SELECT :from", u"SELECT ?", {"from"}, {8}, qtSelect},
        ScanCase{"RepeatedNameMakesTwoDescriptors",
                 u"SELECT :a + :a",
                 u"SELECT ? + ?",
                 {"a", "a"},
                 {8, 12},
                 qtSelect},
        ScanCase{"SetTakesTheTypeOfItsSubSelect",
                 u"SET @x = (SELECT a FROM t WHERE id = :id)",
                 u"SET @x = (SELECT a FROM t WHERE id = ?)",
                 {"id"},
                 {38},
                 qtSelect},
        ScanCase{"InsertReturning",
                 u"INSERT INTO t VALUES (:a) RETURNING id",
                 u"INSERT INTO t VALUES (?) RETURNING id",
                 {"a"},
                 {23},
                 qtInsertReturning},
        ScanCase{"With",
                 u"WITH c AS (SELECT 1) SELECT * FROM c WHERE x = :x",
                 u"WITH c AS (SELECT 1) SELECT * FROM c WHERE x = ?",
                 {"x"},
                 {48},
                 qtSelect}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Without a colon SetSQL leaves the type at qtUnparsed, and reading the type does not compute it.
// IsValidBatchSQL does, which is why the same getter answers qtInsert afterwards. Code that relies
// on the type has to trigger the parse first.
TEST(DriverCommand, TextWithoutColonStaysUnparsedUntilItsTypeIsAsked) {
    auto command = MakeCommand();
    command->SetSQL(u"INSERT INTO t VALUES (1)");
    EXPECT_EQ(command->GetParsedSQLType(), qtUnparsed);
    EXPECT_EQ(command->GetSQL(), u"INSERT INTO t VALUES (1)");
    EXPECT_TRUE(command->IsValidBatchSQL());
    EXPECT_EQ(command->GetParsedSQLType(), qtInsert);
}

// ParseSQLType is called directly because these texts hold no colon and SetSQL would leave them
// unparsed. The result can differ from that of the parameter scan: SET with a sub-select is
// qtUnknown here, but qtSelect in the scan case where the sub-select contains :id. Leading blanks
// and comments are skipped, and RETURNING still changes the type of an UPDATE.
TEST(DriverCommand, TypeFromTheFirstTokenOnly) {
    struct Case {
        const char16_t* sql;
        TParsedSQLType type;
    };
    const Case cases[] = {
        {u"SET @x = (SELECT a FROM t WHERE id = 1)", qtUnknown},
        {u"  /* c */ select 1", qtSelect},
        {u"UPDATE t SET a = 1 RETURNING a", qtUpdateReturning},
        {u"INSERT INTO t VALUES (1)", qtInsert},
        {u"DELETE FROM t", qtDelete},
        {u"WITH c AS (SELECT 1) SELECT * FROM c", qtSelect},
        {u"CALL p()", qtUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.sql));
        auto command = MakeCommand();
        command->SetSQL(c.sql);
        command->ParseSQLType();
        EXPECT_EQ(command->GetParsedSQLType(), c.type);
    }
}

TEST(DriverCommand, ColonOfALabelIsNoParameter) {
    auto command = MakeCommand();
    std::vector<std::pair<int, int>> asked;
    // The hook decides whether a colon ends a label. It receives the code of the token after the
    // colon and that of the token before it; answering true leaves the colon in the text.
    command->isLabel = [&](int code, int prevCode) {
        asked.push_back({code, prevCode});
        return code == lxSELECT;
    };
    command->SetSQL(u"outer_block:SELECT :a");
    EXPECT_EQ(command->GetSQL(), u"outer_block:SELECT ?");
    EXPECT_EQ(ParamNames(*command), std::vector<std::string>{"a"});
    // The hook is asked once per colon, in text order. The first colon stands between an
    // identifier and SELECT, the second between a blank and the name a, so only the second one
    // becomes a parameter.
    EXPECT_EQ(asked,
              (std::vector<std::pair<int, int>>{{lxSELECT, tokIdent}, {tokIdent, tokBlank}}));
}

// With the scan off, placeholders are still made, but descriptors are neither added nor renamed.
// They are matched by position and not by name: :a takes p1, :b takes p2, and :c finds no third
// descriptor, so its record holds a null ParamRef that readers must expect.
TEST(DriverCommand, ScanOffMapsPlaceholdersToTheExistingDescriptors) {
    auto command = MakeCommand();
    command->SetSQL(u"SELECT :p1, :p2");
    ASSERT_EQ(command->GetParams().Count(), 2);
    // These pointers are compared after the second SetSQL, which proves that the descriptors
    // themselves survive and are not rebuilt with equal contents.
    TParamDesc* first = command->GetParams().GetItems(0);
    TParamDesc* second = command->GetParams().GetItems(1);

    command->SetProp(prScanParams, false);
    command->SetSQL(u"SELECT :a, :b, :c");
    EXPECT_EQ(command->GetSQL(), u"SELECT ?, ?, ?");
    ASSERT_EQ(command->GetParams().Count(), 2);
    ASSERT_EQ(command->GetParamsInfo().Count(), 3);
    EXPECT_EQ(command->GetParamsInfo().GetItem(0)->ParamRef, first);
    EXPECT_EQ(command->GetParamsInfo().GetItem(1)->ParamRef, second);
    EXPECT_EQ(command->GetParamsInfo().GetItem(2)->ParamRef, nullptr);
    EXPECT_EQ(first->GetName(), u"p1");

    // Turning the scan on again parses the user's text anew.
    command->SetProp(prScanParams, true);
    EXPECT_EQ(ParamNames(*command), (std::vector<std::string>{"a", "b", "c"}));
}

// Without a descriptor list, ParseSQL puts the given prefix and the bare name where it would
// otherwise put "?", so :`id` becomes :OLD_id without its quotes. The result is only returned; the
// command's own parameters stay empty.
TEST(DriverCommand, ScanWithoutDescriptorsRenamesTheReferences) {
    auto command = MakeCommand();
    String parsed = command->ParseSQL(u"UPDATE t SET a = :a WHERE id = :`id`", nullptr, u":OLD_");
    EXPECT_EQ(parsed, u"UPDATE t SET a = :OLD_a WHERE id = :OLD_id");
    EXPECT_EQ(command->GetParams().Count(), 0);
}

// This switch is stronger than turning off prScanParams: the text keeps its colons and no
// placeholder is made.
TEST(DriverCommand, DisabledScanKeepsTheText) {
    auto command = MakeCommand();
    command->SetProp(prDisableParamScan, true);
    command->SetSQL(u"SELECT :a");
    EXPECT_EQ(command->GetSQL(), u"SELECT :a");
    EXPECT_EQ(command->GetParams().Count(), 0);
}

// The link to the command is set both for descriptors made by the scan and for those added by
// hand. AddParam appends to the scanned ones, so the count goes from one to two.
TEST(DriverCommand, DescriptorsKnowTheirCommand) {
    auto command = MakeCommand();
    command->SetSQL(u"SELECT :a");
    EXPECT_EQ(command->GetParams().GetItems(0)->GetCommand(), command.get());
    EXPECT_EQ(command->AddParam()->GetCommand(), command.get());
    EXPECT_EQ(command->GetParams().Count(), 2);
    command->ClearParams();
    EXPECT_EQ(command->GetParams().Count(), 0);
}

// ---------------------------------------------------------------------------------------
// Classes, SQL information and properties

TEST(DriverCommand, BaseParserClassMustBeOverridden) {
    // The class object is built on the default base, not on the fake driver's own command class,
    // so it shows the answers a driver gets when it overrides nothing. The parser class is the one
    // it cannot do without: asking for it raises an assertion, while the other classes have usable
    // defaults.
    const TCRCommandClassOf<FakeCommand> baseClass;
    EXPECT_EQ(MessageOf<platform::EAssertionFailed>([&] { baseClass.GetParserClass(); }),
              u"Must be overrided");
    EXPECT_TRUE(baseClass.IsAllowedArrayType(dtWideMemo));
    EXPECT_FALSE(baseClass.IsAllowedArrayType(dtVariant));
    EXPECT_EQ(baseClass.GetSQLInfoClass().Info, TSQLInfo::StaticClassInfo());
    EXPECT_EQ(baseClass.GetTableInfoClass().Info, TCRTableInfo::StaticClassInfo());
    EXPECT_EQ(baseClass.GetParamDescClass().Info, TParamDesc::StaticClassInfo());
    EXPECT_EQ(baseClass.GetMapRulesClass().Info, TCRMapRules::StaticClassInfo());
}

// A command without a connection makes its own SQL information once and returns the same object
// again. After SetConnection the connection's object takes precedence, so a pointer fetched
// earlier is no longer the one in use.
TEST(DriverCommand, SQLInfoIsTheConnectionsOnceOneIsSet) {
    auto command = MakeCommand();
    TSQLInfo* own = command->GetSQLInfo();
    EXPECT_NE(dynamic_cast<FakeSQLInfo*>(own), nullptr);
    EXPECT_EQ(command->GetSQLInfo(), own);

    auto connection = MakeConnection("c");
    // The connection makes its SQL information through this class, so it has to be set before
    // GetSQLInfo reaches the connection.
    connection->commandClass = FakeCommand::Class();
    command->SetConnection(connection.get());
    EXPECT_EQ(command->GetSQLInfo(), connection->GetSQLInfo());
    EXPECT_NE(command->GetSQLInfo(), own);
}

TEST(DriverCommand, NumberedProperties) {
    auto command = MakeCommand();
    struct Case {
        int prop;
        Variant set;  // Empty: not settable
        // False means that GetProp refuses the id with an assertion, even where SetProp accepts
        // it.
        bool readable;
        Variant expected;
    };
    // Being accepted does not mean being stored in the base. prParamsProcessed takes 7 and still
    // reads 0, and prCanReadParams takes false and still reads true. The command is shared by the
    // whole table, so values set by one row stay in force for the next.
    const Case cases[] = {
        {prScanParams, Variant(false), true, Variant(false)},
        {prDisableParamScan, Variant(true), true, Variant(true)},
        {prQuoteNames, Variant(true), true, Variant(true)},
        {prCanReadParams, Variant(false), true, Variant(true)},
        {prIsSelectParams, Variant(), true, Variant(false)},
        {prPrepareDescribesParams, Variant(), true, Variant(false)},
        {prParamsProcessed, Variant(7), true, Variant(0)},
        {prCommandTimeout, Variant(30), true, Variant(uint8_t(0))},
        {prNonBlocking, Variant(true), true, Variant(false)},
        {prAutoCommit, Variant(true), false, Variant()},
        {prCompressBlob, Variant(int(cbServer)), false, Variant()},
        {prEnableBCD, Variant(true), false, Variant()},
        {prEnableFMTBCD, Variant(true), false, Variant()},
        {prIsStoredProc, Variant(true), false, Variant()},
        {prBatchIters, Variant(4), false, Variant()},
        {prBatchOffset, Variant(2), false, Variant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prop);
        const String idText = platform::IntToStr(c.prop);
        if (c.set.IsEmpty())
            EXPECT_EQ(MessageOf<platform::EAssertionFailed>(
                          [&] { command->SetProp(c.prop, Variant(true)); }),
                      idText);
        else
            EXPECT_TRUE(command->SetProp(c.prop, c.set));
        // A value of another kind is replaced whole, also by a refusal.
        Variant value(u"held");
        if (!c.readable) {
            EXPECT_EQ(
                MessageOf<platform::EAssertionFailed>([&] { command->GetProp(c.prop, value); }),
                idText);
            // The held string is gone although GetProp raised: the output is cleared before the id
            // is examined, so callers cannot count on keeping an old value after a refusal.
            EXPECT_TRUE(value.IsEmpty());
            continue;
        }
        EXPECT_TRUE(command->GetProp(c.prop, value));
        // The type is compared as well, because the base answers prCommandTimeout with an unsigned
        // 8-bit zero, which a comparison of values alone might take for any other zero.
        EXPECT_EQ(value.Type(), c.expected.Type());
        EXPECT_TRUE(platform::VarSameValue(value, c.expected)) << Utf16ToUtf8(value.AsString());
    }
    // These two ids cannot be read by number, so the getters show that the values set in the
    // table, 4 and 2, arrived.
    EXPECT_EQ(command->GetBatchIters(), 4);
    EXPECT_EQ(command->GetBatchOffset(), 2);
    EXPECT_EQ(MessageOf<platform::EAssertionFailed>([&] { command->SetProp(6, Variant(1)); }),
              u"6");
    // A known id with a value outside its enumeration fails in the conversion, not with the
    // assertion that names an unknown id.
    EXPECT_THROW(command->SetProp(prCompressBlob, Variant(9)), platform::EConvertError);
}

// The refusal does not depend on the argument: even a null cursor, which is what GetCursor already
// returns, raises the error.
TEST(DriverCommand, CursorCannotBeSetInTheBase) {
    auto command = MakeCommand();
    EXPECT_EQ(command->GetCursor(), nullptr);
    EXPECT_EQ(MessageOf([&] { command->SetCursor(nullptr); }),
              u"Operation is not supported by the database");
}

// ---------------------------------------------------------------------------------------
// Batches

// A connection and a command on it whose first parameter has `rows` rows.
struct BatchFixture {
    // The defaults give enough rows for a batch of 10 at offset 5. Passing a connection lets a
    // test bring its own transaction class.
    explicit BatchFixture(int rows = 15, std::unique_ptr<FakeConnection> conn = nullptr)
        : connection(conn ? std::move(conn) : MakeConnection("c")), command(MakeCommand()) {
        connection->commandClass = FakeCommand::Class();
        command->SetConnection(connection.get());
        command->log = &log;
        // The callback writes into the same log as the command, so a test can see that it comes
        // after the execution and which outcome it was told.
        command->SetAfterExecute(
            [this](bool ok) { log.push_back(ok ? "after ok" : "after failed"); });
        command->SetSQL(u"INSERT INTO t VALUES (:a)");
        // The descriptor exists only after SetSQL has scanned the text, so the row count must be
        // set after it. A test that sets another statement gets another scan.
        command->GetParams().GetItems(0)->SetArraySize(rows);
    }
    FakeTransaction& Transaction() { return *connection->InternalTransaction(); }
    // Rebuilds the savepoint name the command is expected to use: a fixed prefix and the low four
    // bytes of the command's address, lowest byte first, as two uppercase hex digits each. An
    // address ending in 12345678 gives SAVEPOINT_BU_78563412.
    String Savepoint() const {
        std::string name = "SAVEPOINT_BU_";
        auto address = uint32_t(reinterpret_cast<uintptr_t>(command.get()));
        // Room for two hex digits and the terminating zero; the mask keeps the number to one byte.
        char digits[3];
        for (int i = 0; i < 4; ++i, address >>= 8) {
            std::snprintf(digits, sizeof digits, "%02X", address & 0xFF);
            name += digits;
        }
        return platform::Utf8ToUtf16(name);
    }

    // Members are destroyed in reverse order, so the command goes first, then the connection it
    // refers to, and last the log that the command and its callback write into. Reordering them
    // would leave dangling pointers during teardown.
    CallLog log;
    std::unique_ptr<FakeConnection> connection;
    std::unique_ptr<FakeCommand> command;
};

// The statement type is checked before anything else happens: no transaction starts, no batch
// command is made, and even the after-execute callback stays silent.
TEST(DriverCommand, BatchOfASelectIsRefusedBeforeAnyTransaction) {
    BatchFixture f;
    f.command->SetSQL(u"SELECT * FROM t WHERE a = :a");
    EXPECT_EQ(MessageOf([&] { f.command->ExecuteBatch(1, 0); }),
              u"The SQL statement is not allowable for a bulk operation");
    EXPECT_TRUE(f.Transaction().log.empty());
    EXPECT_EQ(f.command->GetBatchCommand(), nullptr);
    EXPECT_TRUE(f.log.empty());
}

// The rows must reach offset plus iterations. With 14 rows a batch of 10 at offset 5 would need
// row 15 and is refused before a transaction starts.
TEST(DriverCommand, BatchNeedsRowsUpToItsLastOne) {
    BatchFixture f(14);
    EXPECT_EQ(MessageOf([&] { f.command->ExecuteBatch(10, 5); }),
              u"Invalid batch parameters count");
    EXPECT_TRUE(f.Transaction().log.empty());

    // Negative counts are refused too, and so is a pair whose sum does not fit into an int. A
    // plain addition could wrap to a negative number and pass the comparison.
    for (std::pair<int, int> bad : {std::pair{-1, 0}, {1, -1}, {INT32_MAX, INT32_MAX}})
        EXPECT_EQ(MessageOf([&] { f.command->ExecuteBatch(bad.first, bad.second); }),
                  u"Invalid batch parameters count");

    // 10 + 5 = 15, so one more row makes the very same call valid.
    f.command->GetParams().GetItems(0)->SetArraySize(15);
    f.command->ExecuteBatch(10, 5);
    EXPECT_EQ(f.log,
              (CallLog{"batch.Execute INSERT INTO t VALUES (?) iters=10 offset=5", "after ok"}));
    EXPECT_EQ(f.Transaction().log, (CallLog{"StartTransaction", "Commit"}));
    EXPECT_EQ(f.command->GetBatchCommand()->GetParamsProcessed(), 0);
}

// The batch runs on a second command that belongs to the first, shares its connection and is
// reused by later batches. It receives the text that already has "?" in it, with its parameter
// scan disabled.
TEST(DriverCommand, BatchCommandIsMadeOnceForTheParsedText) {
    BatchFixture f;
    f.command->ExecuteBatch(2, 0);
    TCRCommand* batch = f.command->GetBatchCommand();
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->GetBatchOwner(), f.command.get());
    EXPECT_EQ(batch->GetConnection(), f.connection.get());
    Variant disabled;
    batch->GetProp(prDisableParamScan, disabled);
    EXPECT_TRUE(disabled.AsBoolean());
    EXPECT_EQ(batch->GetParams().Count(), 0);  // the "?" text was not scanned again

    f.command->ExecuteBatch(3, 1);
    EXPECT_EQ(f.command->GetBatchCommand(), batch);

    // The state is planted on the batch command by hand, so the check below shows that unpreparing
    // the owner resets the batch command along with it.
    static_cast<FakeCommand*>(batch)->cursorState = csPrepared;
    f.command->Prepare();
    f.command->Unprepare();
    EXPECT_EQ(f.command->GetCursorState(), csInactive);
    EXPECT_EQ(static_cast<FakeCommand*>(batch)->GetCursorState(), csInactive);
}

TEST(DriverCommand, BatchUndoesOnlyWhatItSetUp) {
    struct Case {
        const char* name;
        bool activeBefore;
        bool needTransaction;
        bool needSavepoint;
        bool fails;
        std::vector<std::string> transactionLog;  // "SP" stands for the savepoint's name
        bool activeAfter;
    };
    // With a transaction already active the batch only sets a savepoint, and a failure rolls back
    // to it and leaves the transaction open. Without one it starts its own and ends it by commit
    // or rollback. If only a savepoint is wanted and no transaction is active, nothing is set up
    // and so nothing is undone.
    const Case cases[] = {
        {"in a transaction", true, true, false, false, {"Savepoint SP"}, true},
        {"failing in a transaction",
         true,
         true,
         false,
         true,
         {"Savepoint SP", "RollbackToSavepoint SP"},
         true},
        {"own transaction", false, true, false, false, {"StartTransaction", "Commit"}, false},
        {"failing in its own transaction",
         false,
         true,
         false,
         true,
         {"StartTransaction", "Rollback"},
         false},
        {"savepoint in a transaction, failing",
         true,
         false,
         true,
         true,
         {"Savepoint SP", "RollbackToSavepoint SP"},
         true},
        {"savepoint without a transaction, failing", false, false, true, true, {}, false},
        {"no transaction handling, failing", true, false, false, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchFixture f;
        if (c.activeBefore) f.Transaction().StartTransaction();
        // Drops the StartTransaction entry of the test's own setup, leaving only what the batch
        // does.
        f.Transaction().log.clear();
        f.command->needBatchTransaction = c.needTransaction;
        f.command->needBatchSavepoint = c.needSavepoint;
        f.command->executeFailures = c.fails ? 1 : 0;

        if (c.fails)
            EXPECT_EQ(MessageOf([&] { f.command->ExecuteBatch(1, 0); }), u"execute failed");
        else
            f.command->ExecuteBatch(1, 0);

        std::vector<std::string> expected;
        const std::string savepoint = Utf16ToUtf8(f.Savepoint());
        // Each entry is copied because the placeholder is replaced in it. The search is
        // case-sensitive, so the "Sp"-like letters inside "Savepoint" are not touched.
        for (std::string entry : c.transactionLog) {
            if (auto at = entry.find("SP"); at != std::string::npos)
                entry.replace(at, 2, savepoint);
            expected.push_back(entry);
        }
        EXPECT_EQ(f.Transaction().log, expected);
        EXPECT_EQ(f.Transaction().GetInTransaction(), c.activeAfter);
        // The callback is the last entry on both paths, so it is reached even when the execution
        // raises.
        EXPECT_EQ(f.log.back(), c.fails ? "after failed" : "after ok");
    }
}

TEST(DriverCommand, BatchSavepointNameIsUniquePerCommand) {
    BatchFixture f;
    f.Transaction().StartTransaction();
    f.command->ExecuteBatch(1, 0);
    // Both commands are alive at the same time, so their addresses differ, and the names derived
    // from them can share one transaction.
    auto other = MakeCommand();
    other->SetConnection(f.connection.get());
    other->SetSQL(u"DELETE FROM t");
    other->ExecuteBatch(1, 0);

    const CallLog& log = f.Transaction().log;
    // One entry is the test's own StartTransaction, the other two are the savepoints; a successful
    // batch does not add a release or a commit here.
    ASSERT_EQ(log.size(), 3u);
    const std::regex name("Savepoint SAVEPOINT_BU_[0-9A-F]{8}");
    EXPECT_TRUE(std::regex_match(log[1], name)) << log[1];
    EXPECT_TRUE(std::regex_match(log[2], name)) << log[2];
    EXPECT_NE(log[1], log[2]);
}

// Its undo fails as well, as a broken link would make it.
class FailingUndoTransaction : public FakeTransaction {
    PLATFORM_CLASS(FailingUndoTransaction, FakeTransaction)

    void Rollback() override { throw platform::Exception(u"rollback failed"); }
    // This is the undo path inside a transaction that was already active, while Rollback above
    // serves the batch's own transaction.
    void RollbackToSavepoint(const String&) override {
        throw platform::Exception(u"rollback to savepoint failed");
    }
};

class FailingUndoConnection : public FakeConnection {
    PLATFORM_CLASS(FailingUndoConnection, FakeConnection)

    FailingUndoConnection() : FakeConnection("c", nullptr) {}
    // The connection builds its internal transaction from this class, so overriding it is enough
    // to bring in the failing undo.
    TCRTransactionClass GetTransactionClass() override {
        return TCRTransactionClass::Of<FailingUndoTransaction>();
    }
};

TEST(DriverCommand, FailingUndoDoesNotHideTheBatchError) {
    // Each round takes a different undo path: without an active transaction the batch calls
    // Rollback, with one it calls RollbackToSavepoint. In both, the caller must see the first
    // error and not the one raised while undoing, and the callback must still be told about the
    // failure.
    for (bool activeBefore : {false, true}) {
        SCOPED_TRACE(activeBefore ? "savepoint" : "own transaction");
        BatchFixture f(15,
                       std::unique_ptr<FakeConnection>(platform::Create<FailingUndoConnection>()));
        if (activeBefore) f.Transaction().StartTransaction();
        f.command->executeFailures = 1;
        EXPECT_EQ(MessageOf([&] { f.command->ExecuteBatch(1, 0); }), u"execute failed");
        EXPECT_EQ(f.log.back(), "after failed");
    }
}

}  // namespace
}  // namespace dal::test
