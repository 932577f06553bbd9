// The bulk loader: the columns it learns from a table, the order in which it takes values,
// its properties and the shared objects it holds for a load.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "foundation/MemDataHeap.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Variant;

// A loader of the table "members" with `columnCount` columns listed by hand, prepared.
std::unique_ptr<FakeLoader> PreparedLoader(int columnCount = 2) {
    auto loader = std::make_unique<FakeLoader>();
    loader->SetTableName(u"members");
    for (int i = 0; i < columnCount; ++i) {
        auto* column = new TCRLoaderColumn();
        // Names count from zero: a loader made with three columns holds c0, c1 and c2, so c3 is
        // the first name a lookup misses.
        column->SetName(u"c" + platform::IntToStr(i));
        loader->GetColumns().Add(column);
    }
    // The columns must be listed before this call. It also leaves the entry "prepare" in the
    // fake's log, which is why expected logs begin with that word.
    loader->Prepare();
    return loader;
}

// Names in list order, turned into UTF-8 so that they compare with plain string literals and stay
// readable in a failure message.
std::vector<std::string> ColumnNames(TCRLoader& loader) {
    std::vector<std::string> names;
    for (int i = 0; i < loader.GetColumns().Count(); ++i)
        names.push_back(platform::Utf16ToUtf8(loader.GetColumns().GetColumn(i)->GetName()));
    return names;
}

// ---------------------------------------------------------------------------------------
// Putting values

struct Put {
    // Columns count from zero and rows from one, so the first value of a load goes to {0, 1}.
    int col, row;
};

// One sequence of puts: those in `accepted` must succeed, then `refused` must raise `message`. The
// case name also becomes the test's name suffix.
struct PutCase {
    const char* name;
    std::vector<Put> accepted;  // put in order before the refused one
    Put refused;
    const char16_t* message;
};

// gtest finds this overload through the argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const PutCase& c, std::ostream* os) {
    *os << c.name;
}

class LoaderPutColumnData : public testing::TestWithParam<PutCase> {};

// Replays the accepted puts, building the expected log alongside, then tries the refused one and
// checks that neither the last row nor the log has moved.
TEST_P(LoaderPutColumnData, RowsGoForwardOneAtATime) {
    const PutCase& c = GetParam();
    auto loader = PreparedLoader();
    std::vector<std::string> expectedLog = {"prepare"};
    for (const Put& put : c.accepted) {
        // The value encodes its target so that a mixed-up row or column would show: column 1 of
        // row 2 carries 21 and is logged as "put 1 2 21".
        loader->PutColumnData(put.col, put.row, Variant(int32_t(put.row * 10 + put.col)));
        expectedLog.push_back("put " + std::to_string(put.col) + " " + std::to_string(put.row) +
                              " " + std::to_string(put.row * 10 + put.col));
        // GetLastRow counts from zero while PutColumnData counts from one, so after a put into row
        // 1 it gives 0.
        EXPECT_EQ(loader->GetLastRow(), put.row - 1);
    }
    // Read before the refused put. In the cases without accepted puts this is -1, the value for
    // "no row yet".
    const int lastRow = loader->GetLastRow();
    EXPECT_EQ(MessageOf([&] { loader->PutColumnData(c.refused.col, c.refused.row, Variant(1)); }),
              c.message);
    EXPECT_EQ(loader->GetLastRow(), lastRow) << "a refused value changes nothing";
    EXPECT_EQ(loader->log, expectedLog);
}

// A put may stay on the current row or open the next one. After row 1, row 3 fails because it
// skips row 2; after row 2, row 1 fails because it lies behind. In the two column cases the row
// itself is valid, so the error can come only from the column: with two columns, 2 and -1 are both
// out of range.
INSTANTIATE_TEST_SUITE_P(
    Order, LoaderPutColumnData,
    testing::Values(
        PutCase{"RowZero", {}, {0, 0}, SInvalidRowNumber},
        PutCase{"FirstRowMustBeOne", {}, {0, 2}, SInvalidRowNumber},
        PutCase{"RowThreeDirectlyAfterRowOne", {{0, 1}, {1, 1}}, {0, 3}, SInvalidRowNumber},
        PutCase{"BackToAnEarlierRow", {{0, 1}, {0, 2}, {1, 2}}, {1, 1}, SInvalidRowNumber},
        PutCase{"ColumnsInAnyOrderThenAColumnPastTheEnd",
                {{1, 1}, {0, 1}, {1, 2}, {0, 2}, {0, 3}},
                {2, 3},
                SInvalidColumnNumber},
        PutCase{"NegativeColumn", {{0, 1}}, {-1, 1}, SInvalidColumnNumber}),
    [](const testing::TestParamInfo<PutCase>& info) { return info.param.name; });

TEST(LoaderPutColumnData, OutsideTheDataEventValuesAreRefused) {
    auto loader = PreparedLoader();
    loader->putAllowed = false;
    EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, 1, Variant(1)); }),
              SPutColumnDataOutsideEvent);
    // The refused put has not opened row 1: the loader still reports that it has no row.
    EXPECT_EQ(loader->GetLastRow(), -1);
    // The column is checked before the event.
    EXPECT_EQ(MessageOf([&] { loader->PutColumnData(5, 1, Variant(1)); }), SInvalidColumnNumber);
}

// GetLastRow goes 0, 1, 2 over the three puts. Discarding row 3 brings it back to 1, which makes 3
// the next row to open again. DoLoad marks the boundary: once it has run, the rows before it can
// no longer be discarded.
TEST(LoaderDiscardRow, GoesBackOnlyOverRowsNotHandedOver) {
    auto loader = PreparedLoader();
    loader->PutColumnData(0, 1, Variant(1));
    loader->PutColumnData(0, 2, Variant(2));
    loader->DoLoad();  // rows 1 and 2 are the server's now
    EXPECT_EQ(loader->GetLoadedRows(), 2);
    loader->PutColumnData(0, 3, Variant(3));

    loader->DiscardRow();
    EXPECT_EQ(loader->GetLastRow(), 1) << "row 2 is the current row again";
    // Row 3 is filled anew; row 1 lies behind.
    EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, 1, Variant(9)); }), SInvalidRowNumber);
    loader->PutColumnData(0, 3, Variant(4));
    EXPECT_EQ(loader->GetLastRow(), 2);

    // Now row 3 is handed over too, so the DiscardRow that follows has nothing to take back and
    // the last row stays 2.
    loader->DoLoad();
    loader->DiscardRow();
    EXPECT_EQ(loader->GetLastRow(), 2) << "a row handed over stays";
}

TEST(LoaderPrepare, ResetStartsOverAtRowOneAndATableNameIsRequired) {
    auto loader = PreparedLoader();
    loader->PutColumnData(0, 1, Variant(1));
    loader->PutColumnData(0, 2, Variant(2));
    loader->DoLoad();
    // Preparing again drops both the position and the count of loaded rows. Without that, the put
    // into row 1 below would be refused as a step back from row 2.
    loader->Prepare(100);
    EXPECT_EQ(loader->GetLastRow(), -1);
    EXPECT_EQ(loader->GetLoadedRows(), 0);
    loader->PutColumnData(0, 1, Variant(1));

    // A name made of blanks and tabs counts as no name, just like the empty one.
    for (const char16_t* name : {u"", u"  \t"}) {
        auto unnamed = std::make_unique<FakeLoader>();
        unnamed->SetTableName(name);
        EXPECT_EQ(MessageOf([&] { unnamed->Prepare(); }), STableNameNotDefined);
        // The name is checked before the driver's own prepare step, which would have left an entry
        // in the log.
        EXPECT_TRUE(unnamed->log.empty()) << "the driver prepares nothing";
    }
}

// Follows the reference count: 1 from Create, 2 while the loader holds the value, 1 again after
// ReleaseObjectValue. The flag tells that a load has taken in an object that needs releasing, and
// the next Prepare resets it.
TEST(LoaderObjects, ASharedObjectIsHeldUntilReleasedAndPrepareClearsTheFlag) {
    auto loader = PreparedLoader();
    auto* object = platform::Create<TSharedObject>();
    EXPECT_EQ(object->GetRefCount(), 1);
    loader->PutColumnData(0, 1, object->ToVariant());
    // A plain string in the same row must not disturb the count or the flag set by the object.
    loader->PutColumnData(1, 1, Variant(u"plain"));
    EXPECT_EQ(object->GetRefCount(), 2);
    EXPECT_TRUE(loader->GetObjectReleaseNeeded());
    for (const Variant& value : loader->held) loader->ReleaseObjectValue(value);
    EXPECT_EQ(object->GetRefCount(), 1);
    loader->Prepare();
    EXPECT_FALSE(loader->GetObjectReleaseNeeded());
    // Gives up the reference that came from Create, the last one left.
    object->Release();
}

// ---------------------------------------------------------------------------------------
// Properties and columns

TEST(LoaderProps, QuoteNamesAndBlankValuesAreKeptAndOtherIdsFail) {
    FakeLoader loader;
    Variant value;
    ASSERT_TRUE(loader.GetProp(prQuoteNames, value));
    EXPECT_FALSE(value.AsBoolean());
    ASSERT_TRUE(loader.GetProp(prUseBlankValues, value));
    EXPECT_TRUE(value.AsBoolean());
    // Both properties are set to the opposite of their defaults, so a SetProp that returned true
    // without storing anything would be caught by the getters below.
    EXPECT_TRUE(loader.SetProp(prQuoteNames, true));
    EXPECT_TRUE(loader.SetProp(prUseBlankValues, false));
    EXPECT_TRUE(loader.GetQuoteNames());
    EXPECT_FALSE(loader.GetUseBlankValues());
    // An id the loader does not handle raises an assertion instead of returning false. The texts
    // differ between SetProp and GetProp, so each check also pins down which of them refused.
    EXPECT_EQ(MessageOf<platform::EAssertionFailed>([&] { loader.SetProp(prFetchRows, 1); }),
              u"11");
    EXPECT_EQ(MessageOf<platform::EAssertionFailed>([&] { loader.GetProp(prFetchAll, value); }),
              u"12");
}

// The three lookups share the matching but differ on a miss: FindColumnByName gives null,
// GetColumnIndexByName gives -1, and GetColumnByName raises an error.
TEST(LoaderColumns, AreFoundByNameWhateverTheCase) {
    auto loader = PreparedLoader(3);
    TCRLoaderColumns& columns = loader->GetColumns();
    EXPECT_EQ(columns.GetColumnIndexByName(u"C1"), 1);
    EXPECT_EQ(columns.GetColumnByName(u"C2"), columns.GetColumn(2));
    EXPECT_EQ(columns.FindColumnByName(u"c3"), nullptr);
    EXPECT_EQ(columns.GetColumnIndexByName(u"c3"), -1);
    EXPECT_EQ(MessageOf([&] { columns.GetColumnByName(u"c3"); }), SInvalidColumnName);
}

// A loader on a TableConnection whose table has the given columns.
struct TableLoader {
    explicit TableLoader(std::vector<FakeColumn> tableColumns, std::vector<String> readOnly = {}) {
        connection = std::unique_ptr<TableConnection>(platform::Create<TableConnection>(&log));
        connection->columns = std::move(tableColumns);
        connection->readOnly = std::move(readOnly);
        // The loader gets a plain pointer; the connection stays owned by this struct.
        loader.SetConnection(connection.get());
        loader.SetTableName(u"members");
    }
    // The order of these members matters. The connection writes to `log` and the loader points at
    // the connection, so each must be declared after what it uses: destruction runs backwards and
    // takes the loader first, the log last.
    CallLog log;
    std::unique_ptr<TableConnection> connection;
    FakeLoader loader;
};

// The columns come from a query whose condition is never true, so it describes the fields without
// fetching rows. A table whose sole field is read-only gives an empty list when such fields are
// skipped, not an error.
TEST(LoaderCreateColumns, ReadOnlyFieldsAreLeftOutUnlessAsked) {
    const struct {
        std::vector<FakeColumn> table;
        std::vector<String> readOnly;
        bool skipReadOnly;
        std::vector<std::string> columns;
    } cases[] = {
        {{{u"Id", dtInt32}, {u"Name", dtAStr, 30}, {u"Stamp", dtDateTime}},
         {u"Stamp"},
         true,
         {"Id", "Name"}},
        {{{u"Id", dtInt32}, {u"Name", dtAStr, 30}, {u"Stamp", dtDateTime}},
         {u"Stamp"},
         false,
         {"Id", "Name", "Stamp"}},
        {{{u"RowVersion", dtInt64}}, {u"RowVersion"}, true, {}},
        {{{u"RowVersion", dtInt64}}, {u"RowVersion"}, false, {"RowVersion"}},
    };
    for (const auto& c : cases) {
        TableLoader t(c.table, c.readOnly);
        t.loader.SetSkipReadOnlyFieldDescs(c.skipReadOnly);
        t.loader.CreateColumns();
        EXPECT_EQ(ColumnNames(t.loader), c.columns);
        // Exactly one query is logged per call, whether or not read-only fields are skipped.
        EXPECT_EQ(t.log, CallLog{"table.SQL SELECT * FROM members WHERE 1=0"});
    }
}

// The field's length of 12 lands in one of two places: in the precision for numeric types, with
// size and data size left 0, or in the size for the others, with precision 0. Note that dtExtended
// goes with the non-numeric types although dtSingle and dtFloat do not.
TEST(LoaderCreateColumns, NumericFieldsGivePrecisionAndScaleOthersSizes) {
    const struct {
        uint16_t dataType;
        bool numeric;
    } cases[] = {{dtInt8, true},   {dtInt32, true},     {dtUInt64, true},   {dtSingle, true},
                 {dtFloat, true},  {dtExtended, false}, {dtCurrency, true}, {dtBCD, true},
                 {dtFMTBCD, true}, {dtDateTime, false}, {dtAStr, false},    {dtWStr, false},
                 {dtBool, false},  {dtMemo, false}};
    for (const auto& c : cases) {
        // "Id" stands in front so that "Value" is the second field; its field number of 2 shows
        // that these numbers count from one.
        TableLoader t({{u"Id", dtInt32}, {u"Value", c.dataType, 12}});
        t.loader.CreateColumns();
        ASSERT_EQ(t.loader.GetColumns().Count(), 2);
        TCRLoaderColumn* column = t.loader.GetColumns().GetColumn(1);
        EXPECT_EQ(column->GetName(), u"Value");
        EXPECT_EQ(column->GetActualFieldNo(), 2);
        EXPECT_EQ(column->GetDataType(), c.dataType);
        // The expected data size is asked from the same type and length, not written out, so the
        // table above needs no sizes.
        const int bufferSize = TDataClass::Base()->GetBufferSize(c.dataType, 12);
        EXPECT_EQ(column->GetPrecision(), c.numeric ? 12 : 0) << c.dataType;
        EXPECT_EQ(column->GetSize(), c.numeric ? 0 : 12) << c.dataType;
        EXPECT_EQ(column->GetDataSize(), c.numeric ? 0 : bufferSize) << c.dataType;
    }
}

TEST(LoaderCreateColumns, AFailingQueryLeavesTheColumnsAsTheyWere) {
    TableLoader t({{u"Id", dtInt32}});
    t.loader.CreateColumns();
    // Makes just the next query fail; the one after it succeeds again.
    t.connection->queryFailures = 1;
    // The table grows meanwhile, so the old list {Id} and a freshly read one {Id, Name} can be
    // told apart.
    t.connection->columns.push_back({u"Name", dtAStr, 30});
    EXPECT_EQ(MessageOf([&] { t.loader.CreateColumns(); }), u"execute failed");
    EXPECT_EQ(ColumnNames(t.loader), std::vector<std::string>{"Id"});
    t.loader.CreateColumns();
    EXPECT_EQ(ColumnNames(t.loader), (std::vector<std::string>{"Id", "Name"}));

    t.loader.SetTableName(u" ");
    EXPECT_EQ(MessageOf([&] { t.loader.CreateColumns(); }), STableNameNotDefined);
    EXPECT_EQ(MessageOf([&] { t.loader.CheckColumnsInfo(); }), STableNameNotDefined);
    // Three entries: the first query, the failing one, which is logged as well, and the repeat.
    // The two calls with a blank table name added none.
    EXPECT_EQ(t.log.size(), 3u) << "no query without a table";
}

TEST(LoaderCheckColumnsInfo, ColumnsListedByHandLearnTheirFieldNumbers) {
    TableLoader t({{u"Id", dtInt32}, {u"Name", dtAStr, 30}, {u"City", dtAStr, 30}});
    const struct {
        // A field number of -1 means not known yet. "city" finds the third field despite its case,
        // "Name" keeps the 7 it was given although it is the second field, and "Missing" stays at
        // -1 without an error.
        const char16_t* name;
        int32_t before, after;
    } columns[] = {{u"city", -1, 3}, {u"Name", 7, 7}, {u"Missing", -1, -1}, {u"ID", -1, 1}};
    for (const auto& c : columns) {
        auto* column = new TCRLoaderColumn();
        column->SetName(c.name);
        column->SetActualFieldNo(c.before);
        t.loader.GetColumns().Add(column);
    }
    t.loader.CheckColumnsInfo();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(t.loader.GetColumns().GetColumn(i)->GetActualFieldNo(), columns[i].after)
            << platform::Utf16ToUtf8(columns[i].name);
    // One query serves all four columns.
    EXPECT_EQ(t.log, CallLog{"table.SQL SELECT * FROM members WHERE 1=0"});
}

}  // namespace
}  // namespace dal::test
