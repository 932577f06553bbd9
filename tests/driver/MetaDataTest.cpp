// The catalogue reader: the kinds and restrictions it describes itself, the layouts of the
// catalogue kinds, the conditions drivers build from restrictions, and the record builder
// its results are made with.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "platform/Exceptions.h"
#include "platform/Lists.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::TStringList;
using platform::Variant;

using Row = std::vector<std::string>;

// Every row of a result, each value as text ("null" for Null), read through a record
// builder from the position the result was handed back at.
std::vector<Row> Rows(TData* data) {
    // Reading starts at the store's current position and leaves it at the end. Reading the same
    // result a second time gives no rows until SetToBegin has been called on it.
    TDataHelper reader(data);
    reader.AllocBuffer();
    std::vector<Row> rows;
    const int fieldCount = data->GetFields()->Count();
    while (reader.NextRecord()) {
        Row row;
        // The builder numbers fields from 1, as GetFieldNo does, so the loop runs up to and
        // including fieldCount. GetItems in FieldNames counts the same fields from 0.
        for (int i = 1; i <= fieldCount; ++i) {
            const Variant value = reader.GetFieldValue(i);
            // A Null turns into the text "null", so test data must not hold that word as a real
            // value: the two could not be told apart in a Row.
            row.push_back(value.IsNull() ? "null" : platform::Utf16ToUtf8(value.AsString()));
        }
        rows.push_back(row);
    }
    EXPECT_FALSE(reader.NextRecord()) << "the end stays the end";
    return rows;
}

std::vector<std::string> FieldNames(TData* data) {
    std::vector<std::string> names;
    for (int i = 0; i < data->GetFields()->Count(); ++i)
        names.push_back(platform::Utf16ToUtf8(data->GetFields()->GetItems(i)->GetName()));
    return names;
}

std::vector<std::string> Lines(const platform::TStrings& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(platform::Utf16ToUtf8(list[i]));
    return lines;
}

// Restrictions written as name=value lines.
std::unique_ptr<TStringList> Restrictions(const std::vector<const char16_t*>& lines) {
    // The list is owned by the test. GetMetaData takes a raw pointer to it, so the returned
    // unique_ptr has to stay in scope until that call is done.
    auto list = std::make_unique<TStringList>();
    for (const char16_t* line : lines) list->Add(line);
    return list;
}

// The order ignores case, and its size serves as the expected row count wherever the kinds list is
// read again. The unrestricted restrictions result follows the same order, from Columns to Tables,
// so a new kind has to be put in its sorted place.
const std::vector<std::string> SortedKinds = {
    "Columns",       "ConstraintColumns",   "Constraints", "IndexColumns", "Indexes",
    "MetaDataKinds", "ProcedureParameters", "Procedures",  "Restrictions", "Tables"};

// ---------------------------------------------------------------------------------------
// Kinds and restrictions

TEST(MetaDataKinds, TheKindsListIsSortedIgnoringCaseWhateverTheKindIsWrittenAs) {
    auto metaData = MakeMetaData();
    // An empty kind means the kinds list. The last spelling has leading blanks, lower case and a
    // trailing tab, so the lookup has to trim and ignore case before it compares.
    for (const char16_t* kind : {u"", u"MetaDataKinds", u"  metadatakinds\t"}) {
        TData* result = metaData->GetMetaData(nullptr, nullptr, kind, nullptr);
        // The pointer returned is the metadata's own store, not a fresh object. The next request
        // on the same metadata therefore changes what an earlier result pointer shows, and the
        // caller does not free it.
        EXPECT_EQ(result, metaData->GetMemData()) << "the store stays the metadata's";
        EXPECT_EQ(FieldNames(result), std::vector<std::string>{"METADATA_NAME"});
        std::vector<std::string> kinds;
        for (const Row& row : Rows(result)) kinds.push_back(row[0]);
        EXPECT_EQ(kinds, SortedKinds) << platform::Utf16ToUtf8(kind);
    }
    TStringList list;
    // The list is filled, not added to: an entry left from before must be gone afterwards.
    list.Add(u"stale");
    metaData->GetMetaDataKindsList(&list);
    EXPECT_EQ(Lines(list), SortedKinds);
}

TEST(MetaDataRecordSet, AMetaDataMadeByItsClassReadsEveryRowAsStored) {
    std::unique_ptr<TCRMetaData> metaData(TCRMetaDataClass::Of<FakeMetaData>().Create());
    TCRRecordSet* recordSet = metaData->GetRecordSet();
    // The checks below dereference the record set, so a null pointer has to end the test here.
    ASSERT_NE(recordSet, nullptr);
    EXPECT_FALSE(recordSet->GetDataTypeMap()->GetEnabled());
    EXPECT_TRUE(recordSet->GetFetchAll());
    // With automatic field setup off, the store's layout is complete only once InitFields is
    // called, as the record builder test at the end does by hand.
    EXPECT_FALSE(metaData->GetMemData()->GetAutoInitFields());

    auto connection = MakeConnection("catalogue");
    // The record set keeps the pointer after the call has returned, so the connection must live
    // for as long as the record set may run a query on it.
    metaData->GetMetaData(connection.get(), nullptr, u"procedures", nullptr);
    EXPECT_EQ(recordSet->GetConnection(), connection.get()) << "queries run on the caller's";
}

struct RestrictionsCase {
    const char* name;
    std::vector<const char16_t*> restrictions;
    // The row count is compared before the two rows. Together with the first and last row it pins
    // both ends of the result without listing all 35 rows; for a count of 0 the rows are left
    // empty and not looked at.
    size_t rowCount;
    Row firstRow, lastRow;
};

void PrintTo(const RestrictionsCase& c, std::ostream* os) {
    *os << c.name;
}

class MetaDataRestrictions : public testing::TestWithParam<RestrictionsCase> {};

// The kind is named by a METAINFO_NAME or a METADATA_NAME line. A kind asked for by name comes
// back trimmed and in lower case in the first column, "indexes" for "Indexes", whereas with no
// name given the kinds keep their listed spelling, as in "Columns".
TEST_P(MetaDataRestrictions, GiveTheRestrictionNamesOfTheKindAsked) {
    const RestrictionsCase& c = GetParam();
    auto metaData = MakeMetaData();
    auto restrictions = Restrictions(c.restrictions);
    TData* result = metaData->GetMetaData(nullptr, nullptr, u"Restrictions", restrictions.get());
    EXPECT_EQ(FieldNames(result), (std::vector<std::string>{"METADATA_NAME", "RESTRICTION_NAME"}));
    const std::vector<Row> rows = Rows(result);
    // A wrong count stops the test here, before front() and back() could be called on an empty
    // vector.
    ASSERT_EQ(rows.size(), c.rowCount);
    if (rows.empty()) return;
    EXPECT_EQ(rows.front(), c.firstRow);
    EXPECT_EQ(rows.back(), c.lastRow);
}

// The 35 rows are the sum over the kinds. The tests here fix 19 of them: 5 for ConstraintColumns,
// 5 for Constraints, 4 for Indexes, 4 for ProcedureParameters and 1 for Restrictions. That leaves
// 16 for Columns, IndexColumns, Procedures and Tables together. Giving a kind one more restriction
// changes the number in both cases that use it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MetaDataRestrictions,
    testing::Values(
        RestrictionsCase{"OfIndexes",
                         {u"METAINFO_NAME=Indexes"},
                         4,
                         Row{"indexes", "TABLE_CATALOG"},
                         Row{"indexes", "INDEX_NAME"}},
        // The name the restrictions kind itself advertises.
        RestrictionsCase{"OfIndexesByTheAdvertisedName",
                         {u"METADATA_NAME=Indexes"},
                         4,
                         Row{"indexes", "TABLE_CATALOG"},
                         Row{"indexes", "INDEX_NAME"}},
        RestrictionsCase{"TrimmedAndLowered",
                         {u"METADATA_NAME= ConstraintColumns "},
                         5,
                         Row{"constraintcolumns", "TABLE_CATALOG"},
                         Row{"constraintcolumns", "COLUMN_NAME"}},
        RestrictionsCase{"OfTheRestrictionsKind",
                         {u"METAINFO_NAME=restrictions"},
                         1,
                         Row{"restrictions", "METADATA_NAME"},
                         Row{"restrictions", "METADATA_NAME"}},
        RestrictionsCase{"OfAKindWithoutRestrictions", {u"METAINFO_NAME=MetaDataKinds"}, 0, {}, {}},
        RestrictionsCase{"OfAnUnknownKind", {u"METADATA_NAME=Nothing"}, 0, {}, {}},
        // Every kind listed, as listed; MetaDataKinds has none.
        RestrictionsCase{
            "OfEveryKind", {}, 35, Row{"Columns", "TABLE_CATALOG"}, Row{"Tables", "TABLE_TYPE"}},
        RestrictionsCase{"OfEveryKindWhenTheNameIsBlank",
                         {u"METAINFO_NAME= "},
                         35,
                         Row{"Columns", "TABLE_CATALOG"},
                         Row{"Tables", "TABLE_TYPE"}}),
    [](const testing::TestParamInfo<RestrictionsCase>& info) { return info.param.name; });

TEST(MetaDataRestrictions, EveryKindContributesItsOwnNamesInOrder) {
    auto metaData = MakeMetaData();
    const std::vector<Row> rows =
        Rows(metaData->GetMetaData(nullptr, nullptr, u"restrictions", nullptr));
    std::vector<std::string> constraintNames;
    for (const Row& row : rows) {
        // A kind without restrictions adds no row at all, not even one with an empty name.
        EXPECT_NE(row[0], "MetaDataKinds");
        if (row[0] == "Constraints") constraintNames.push_back(row[1]);
    }
    EXPECT_EQ(constraintNames,
              (std::vector<std::string>{"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME",
                                        "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}));
    // The same list serves both calls. It holds four names after the first and must be empty after
    // the second, so a kind without restrictions still clears what was there.
    TStringList list;
    metaData->GetRestrictionsList(&list, u" ProcedureParameters ");
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA",
                                                     "PROCEDURE_NAME", "PARAMETER_NAME"}));
    metaData->GetRestrictionsList(&list, u"metadatakinds");
    EXPECT_EQ(list.Count(), 0);
}

TEST(MetaDataKinds, AnUnsupportedKindIsRefusedAndTheLastResultStays) {
    auto metaData = MakeMetaData();
    // Asked for first, so that the store holds a known answer while the requests below are
    // refused.
    TData* kinds = metaData->GetMetaData(nullptr, nullptr, u"MetaDataKinds", nullptr);
    // ConstraintColumns is listed as a kind and has restriction names, yet its rows cannot be
    // requested here: being listed does not mean being served. The singular "table" shows that a
    // near match is not accepted in place of "Tables".
    for (const char16_t* kind : {u"ConstraintColumns", u"databases", u"DataTypes", u"users",
                                 u"roles", u"userdefinedtypes", u"packages", u"views", u"table"}) {
        EXPECT_EQ(MessageOf([&] { metaData->GetMetaData(nullptr, nullptr, kind, nullptr); }),
                  SUnsupportedMetaDataKind)
            << platform::Utf16ToUtf8(kind);
    }
    // The rows are counted from the start, so the check does not depend on where the cursor stands
    // after the refused requests. A refusal must come before the store's layout or records are
    // touched.
    kinds->SetToBegin();
    EXPECT_EQ(Rows(kinds).size(), SortedKinds.size());
}

// ---------------------------------------------------------------------------------------
// Catalogue kinds

struct LayoutCase {
    const char16_t* kind;
    std::vector<std::string> fields;
};

TEST(MetaDataLayouts, EachCatalogueKindAnswersWithItsColumns) {
    const LayoutCase cases[] = {
        {u" Tables ", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}},
        {u"procedures",
         {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"}},
        {u"ProcedureParameters",
         {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION",
          "DIRECTION", "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"}},
        {u"indexes",
         {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA",
          "INDEX_NAME", "UNIQUE"}},
        {u"INDEXCOLUMNS",
         {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA",
          "INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION", "SORT_ORDER"}},
        {u"constraints",
         {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE",
          "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME"}},
    };
    auto metaData = MakeMetaData();
    // These three columns stay the same for all six kinds. The result's fields must therefore come
    // from the layout of the kind: Tables answers with four fields, including a TABLE_CATALOG that
    // the catalogue does not give, and in its own order.
    metaData->Catalogue()->columns = {
        {u"TABLE_NAME", dtAStr, 100}, {u"TABLE_SCHEMA", dtAStr, 100}, {u"TABLE_TYPE", dtAStr, 50}};
    for (const LayoutCase& c : cases) {
        // One metadata object answers the kinds in turn, so each layout has to replace the one
        // before it in the shared store.
        TData* result = metaData->GetMetaData(nullptr, nullptr, c.kind, nullptr);
        EXPECT_EQ(FieldNames(result), c.fields) << platform::Utf16ToUtf8(c.kind);
        EXPECT_TRUE(Rows(result).empty());
    }
}

TEST(MetaDataLayouts, FieldsAreSizedForTheValuesTheyHold) {
    auto metaData = MakeMetaData();
    metaData->Catalogue()->columns = {};
    TData* result = metaData->GetMetaData(nullptr, nullptr, u"IndexColumns", nullptr);
    const TFieldDescs& fields = *result->GetFields();
    // Text fields take one byte more than their length, 100 giving 101 and 4 giving 5, while the
    // integer has length 0 and its four bytes as size. Indexes 0, 7 and 8 are TABLE_CATALOG,
    // COLUMN_POSITION and SORT_ORDER in the layout checked above.
    const struct {
        int index;
        uint16_t dataType;
        int length, size;
    } expected[] = {{0, dtAStr, 100, 101}, {7, dtInt32, 0, 4}, {8, dtAStr, 4, 5}};
    for (const auto& e : expected) {
        TFieldDesc* field = fields[e.index];
        EXPECT_EQ(field->GetDataType(), e.dataType) << e.index;
        EXPECT_EQ(field->GetLength(), e.length) << e.index;
        EXPECT_EQ(field->GetSize(), e.size) << e.index;
        // Numbers start at 1 and list positions at 0, so the field at index 7 has number 8. The
        // record builder addresses fields by that number.
        EXPECT_EQ(field->GetFieldNo(), e.index + 1);
        EXPECT_EQ(field->GetActualName(), field->GetName());
        EXPECT_TRUE(field->InheritsFrom(TCRFieldDesc::StaticClassInfo()));
    }
}

TEST(MetaDataCatalogue, RowsAreCopiedFieldByFieldUnderTheRestrictions) {
    auto metaData = MakeMetaData();
    FakeRecordSet* catalogue = metaData->Catalogue();
    catalogue->columns = {
        {u"TABLE_NAME", dtAStr, 100}, {u"TABLE_SCHEMA", dtAStr, 100}, {u"TABLE_TYPE", dtAStr, 50}};
    // The Null schema has to arrive as Null and not as an empty text.
    catalogue->rows = {{Variant(u"members"), Variant(u"club"), Variant(u"BASE TABLE")},
                       {Variant(u"fees"), Variant::Null(), Variant(u"VIEW")}};
    auto restrictions = Restrictions({u"TABLE_SCHEMA=club", u"TABLE_NAME=o'neil"});
    TData* result = metaData->GetMetaData(nullptr, nullptr, u"tables", restrictions.get());
    // The name is written as a literal, so the quote in o'neil is doubled. The restrictions work
    // through this SQL alone: the fake does not filter, which is why the row with the Null schema
    // still comes back below.
    EXPECT_EQ(catalogue->Command()->GetSQL(),
              u"SELECT TABLE_NAME, TABLE_SCHEMA, TABLE_TYPE FROM tables WHERE TABLE_SCHEMA = "
              u"'club' AND TABLE_NAME = 'o''neil'");
    // Values are matched by column name, not by position. The catalogue gives members, club, BASE
    // TABLE, while the result has club before members; TABLE_CATALOG, which the catalogue lacks,
    // reads Null.
    EXPECT_EQ(Rows(result), (std::vector<Row>{{"null", "club", "members", "BASE TABLE"},
                                              {"null", "null", "fees", "VIEW"}}));
}

TEST(MetaDataCatalogue, ALayoutWithABlobIsRebuiltForTheNextRequest) {
    auto metaData = MakeMetaData();
    FakeRecordSet* catalogue = metaData->Catalogue();
    // The catalogue gives the default as text; the result keeps it in a text BLOB.
    catalogue->columns = {{u"TABLE_CATALOG", dtAStr, 100}, {u"TABLE_SCHEMA", dtAStr, 100},
                          {u"TABLE_NAME", dtAStr, 100},    {u"COLUMN_NAME", dtAStr, 100},
                          {u"POSITION", dtInt32},          {u"DATA_TYPE", dtAStr, 50},
                          {u"DATA_LENGTH", dtInt32},       {u"DATA_PRECISION", dtInt32},
                          {u"DATA_SCALE", dtInt32},        {u"NULLABLE", dtInt32},
                          {u"DEFAULT_VALUE", dtAStr, 200}};
    const std::string longDefault(150, 'd');
    // The second row mixes Nulls with 65535, a length that a signed 16-bit field could not hold
    // and that must come back unchanged. Its default is Null, so the memo field must read Null
    // rather than empty.
    catalogue->rows = {
        {Variant(u"def"), Variant(u"club"), Variant(u"fees"), Variant(u"Amount"),
         Variant(int32_t(2)), Variant(u"decimal"), Variant::Null(), Variant(int32_t(10)),
         Variant(int32_t(2)), Variant(int32_t(0)), Variant(longDefault.c_str())},
        {Variant(u"def"), Variant(u"club"), Variant(u"fees"), Variant(u"Note"), Variant(int32_t(3)),
         Variant(u"text"), Variant(int32_t(65535)), Variant::Null(), Variant::Null(),
         Variant(int32_t(1)), Variant::Null()}};

    TData* result = metaData->GetMetaData(nullptr, nullptr, u"Columns", nullptr);
    // Index 10 is DEFAULT_VALUE, the last of the eleven fields. It arrives as dtAStr and is kept
    // as dtMemo, so copying has to convert the value and not just move its bytes.
    EXPECT_EQ(result->GetFields()->GetItems(10)->GetDataType(), dtMemo);
    EXPECT_EQ(
        Rows(result),
        (std::vector<Row>{
            {"def", "club", "fees", "Amount", "2", "decimal", "null", "10", "2", "0", longDefault},
            {"def", "club", "fees", "Note", "3", "text", "65535", "null", "null", "1", "null"}}));

    // The kinds list replaces the layout and the records of the previous answer.
    TData* kinds = metaData->GetMetaData(nullptr, nullptr, u"MetaDataKinds", nullptr);
    EXPECT_EQ(FieldNames(kinds), std::vector<std::string>{"METADATA_NAME"});
    EXPECT_EQ(Rows(kinds).size(), SortedKinds.size());
    // Back to the layout with the BLOB after one without it. Two rows, not four, show that the
    // records of the first answer are gone and that the catalogue was read again from its start.
    EXPECT_EQ(Rows(metaData->GetMetaData(nullptr, nullptr, u"Columns", nullptr)).size(), 2u);
}

// ---------------------------------------------------------------------------------------
// Name lists and conditions

TEST(MetaDataSplitNameList, NamesAreTrimmedUpperCasedSortedAndUnique) {
    // Worked through, "b, a,,a" splits into b, a, an empty part and a; trimming, upper-casing and
    // sorting without duplicates leaves A and B. Empty parts are dropped beside real names, but a
    // text with no name at all gives a list with one empty name, not an empty list.
    const struct {
        const char16_t* text;
        std::vector<std::string> names;
    } cases[] = {
        {u"b, a,,a", {"A", "B"}},
        {u"", {""}},
        {u" , ,\t", {""}},
        {u"Members", {"MEMBERS"}},
        {u"fees ,Fees, members", {"FEES", "MEMBERS"}},
    };
    TStringList list;
    for (const auto& c : cases) {
        list.Add(u"stale");
        FakeMetaData::SplitNameList(c.text, &list);
        EXPECT_EQ(Lines(list), c.names) << platform::Utf16ToUtf8(c.text);
        // The list comes back in sorted mode, so a caller cannot count on a later Add putting its
        // entry at the end.
        EXPECT_TRUE(list.Sorted());
    }
}

struct ConditionCase {
    const char* name;
    const char16_t* where;
    const char16_t* value;
    // Decides what an empty value means: false leaves the condition out, true asks for IS NULL.
    bool addNull;
    const char16_t* expected;
};

void PrintTo(const ConditionCase& c, std::ostream* os) {
    *os << c.name;
}

class MetaDataCondition : public testing::TestWithParam<ConditionCase> {};

TEST_P(MetaDataCondition, IsAppendedAsTheValueAsks) {
    const ConditionCase& c = GetParam();
    auto metaData = MakeMetaData();
    String where = c.where;
    // The text is passed by reference and extended in place. " AND " is put in front only when the
    // text already holds a condition, so callers can start from an empty string and append one
    // restriction after another.
    metaData->AppendCondition(where, u"TABLE_NAME", c.value, c.addNull);
    EXPECT_EQ(platform::Utf16ToUtf8(where), platform::Utf16ToUtf8(c.expected));
}

// Identifier quotes are taken off before the value is tested for being empty and before it is
// written as a literal. `Club Members` thus ends up between single quotes, and a value of two
// backquotes counts as empty and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, MetaDataCondition,
    testing::Values(
        ConditionCase{"EmptyValueAddsNothing", u"", u"", false, u""},
        ConditionCase{"EmptyValueWithAddNull", u"", u"", true, u"TABLE_NAME IS NULL"},
        ConditionCase{"IsNullAfterACondition", u"A = 'x'", u"", true,
                      u"A = 'x' AND TABLE_NAME IS NULL"},
        ConditionCase{"Value", u"", u"members", false, u"TABLE_NAME = 'members'"},
        ConditionCase{"ValueAfterACondition", u"A = 'x'", u"fees", false,
                      u"A = 'x' AND TABLE_NAME = 'fees'"},
        ConditionCase{"QuoteIsDoubled", u"", u"o'neil", false, u"TABLE_NAME = 'o''neil'"},
        ConditionCase{"QuotedNameIsUnquoted", u"", u"`Club Members`", false,
                      u"TABLE_NAME = 'Club Members'"},
        ConditionCase{"ValueEmptyOnceUnquotedAddsNothing", u"A = 'x'", u"``", false, u"A = 'x'"},
        // The base literal knows nothing of escapes: a backslash stays one.
        ConditionCase{"BackslashKept", u"", u"a\\", false, u"TABLE_NAME = 'a\\'"}),
    [](const testing::TestParamInfo<ConditionCase>& info) { return info.param.name; });

TEST(MetaDataCondition, TheValueGoesThroughTheDriversLiteral) {
    // Under backslash escapes 'a\' leaves the literal open and the rest of the text becomes
    // SQL; the driver's literal escapes the backslash.
    auto metaData = MakeMetaData<BackslashMetaData>();
    String where;
    metaData->AppendCondition(where, u"TABLE_NAME", u"a\\");
    metaData->AppendCondition(where, u"TABLE_SCHEMA", u"x\\' OR 1=1 -- ");
    EXPECT_EQ(platform::Utf16ToUtf8(where),
              "TABLE_NAME = 'a\\\\' AND TABLE_SCHEMA = 'x\\\\'' OR 1=1 -- '");
}

TEST(MetaDataCondition, TheOperatorIsTheMetadatasOwn) {
    auto metaData = MakeMetaData();
    // The operator is state of the metadata object and not an argument of the condition, so it
    // holds for the conditions appended after it. The percent sign passes through unchanged.
    metaData->SetOperator(u"LIKE");
    String where;
    metaData->AppendCondition(where, u"TABLE_NAME", u"mem%");
    EXPECT_EQ(where, u"TABLE_NAME LIKE 'mem%'");
}

// ---------------------------------------------------------------------------------------
// Record builder

TEST(MetaDataRecordBuilder, ValuesRoundTripAndNullOrEmptyMakeNull) {
    auto store = std::unique_ptr<TMemData>(platform::Create<TMemData>());
    store->SetAutoInitFields(false);
    const struct {
        const char16_t* name;
        uint16_t dataType;
        int length;
    } layout[] = {{u"NAME", dtAStr, 10}, {u"COUNT", dtInt32, 0}, {u"NOTE", dtMemo, 0}};
    for (const auto& f : layout) {
        TFieldDesc* field = store->CreateFieldDesc();
        field->SetName(f.name);
        field->SetDataType(f.dataType);
        field->SetLength(uint16_t(f.length));
        // The size follows from type and length together, so it is asked of the store's data class
        // instead of being worked out here.
        field->SetSize(store->GetDataClass()->GetBufferSize(f.dataType, f.length));
        // Count is read before Add, so the first field gets number 1 and the last 3. Adding the
        // field first would start the numbers at 2.
        field->SetFieldNo(uint16_t(store->GetFields()->Count() + 1));
        store->GetFields()->Add(field);
    }
    // Automatic setup is off, so this has to follow the last field added and come before Open.
    store->InitFields();
    store->Open();

    TDataHelper builder(store.get());
    builder.AllocBuffer();
    const std::vector<Row> written = {{"riders", "7", "a long note"}, {"null", "null", "null"}};
    builder.InitRecord();
    builder.SetFieldValue(1, Variant(u"riders"));
    builder.SetFieldValue(2, Variant(int32_t(7)));
    builder.SetFieldValue(3, Variant(u"a long note"));
    builder.AppendRecord();
    // Starts the second record from nothing. Its third field is never set and must read Null;
    // without a fresh record, "a long note" from the first one could show through.
    builder.InitRecord();
    builder.SetFieldValue(1, Variant(u"x"));
    // Null after a value has to take the value back, and the unassigned Variant on the next field
    // counts as Null too.
    builder.SetFieldValue(1, Variant::Null());
    builder.SetFieldValue(2, Variant());
    builder.AppendRecord();
    // A record built and never appended gives its BLOB back with the buffer.
    builder.InitRecord();
    builder.SetFieldValue(3, Variant(u"dropped"));
    // Replaces the buffer while a memo value is still pending in it. The record was not appended,
    // so the store must stay at two records.
    builder.AllocBuffer();
    EXPECT_NE(builder.GetRecBuf(), nullptr);

    store->SetToBegin();
    EXPECT_EQ(Rows(store.get()), written);
    EXPECT_EQ(store->GetRecordCount(), 2);
    // The layout has three fields numbered from 1, so 4 is the first number past the end.
    EXPECT_THROW(builder.GetFieldValue(4), platform::EListError);
}

}  // namespace
}  // namespace dal::test
