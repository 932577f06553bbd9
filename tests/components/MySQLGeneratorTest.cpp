// The MySQL statements of a dataset: table reads, record counts, locks and row-version
// conditions, each text exact.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MySQLGeneratorFixture.h"
#include "components/mysql/MySQLGenerator.h"
#include "driver/CRProps.h"
#include "mysql/MyCall.h"
#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal::test {
namespace {

using MySQLGenerator = MySQLGeneratorFixture;

// One generator serves all the rows, so each row sets limit, offset, handler, index and filter
// anew; a setter left out would let the previous row's value leak into the next text.
TEST_F(MySQLGenerator, TableReadsCarryLimitOffsetOrHandler) {
    struct Case {
        // -1 stands for no limit. With an offset of 5 the text still needs a row count, because
        // MySQL has no LIMIT with an offset alone, so the largest 32-bit integer fills in: LIMIT
        // 5, 2147483647.
        int32_t limit;
        int32_t offset;
        bool handler;
        // Either a bare index name or a name with a comparison and key value; it is read only for
        // HANDLER statements in these rows.
        const char16_t* index;
        const char16_t* filter;
        const char16_t* order;
        const char* expected;
    };
    // A plain SELECT drops LIMIT when there is neither limit nor offset, while the HANDLER rows
    // carry one even then. A bare index name is trimmed and gets FIRST after it; an index with a
    // comparison, such as `PRIMARY` = (5), already says where to start and gets none, even with a
    // comment between name and operator.
    const Case cases[] = {
        {-1, 0, false, u"", u"", u"", "SELECT * FROM members"},
        {-1, 0, false, u"", u"", u"name DESC", "SELECT * FROM members ORDER BY name DESC"},
        {10, 0, false, u"", u"", u"", "SELECT * FROM members LIMIT 0, 10"},
        {-1, 5, false, u"", u"", u"id", "SELECT * FROM members ORDER BY id LIMIT 5, 2147483647"},
        {-1, 0, true, u"", u"", u"", "HANDLER members READ FIRST LIMIT 0, 2147483647"},
        {3, 1, true, u"  `PRIMARY` ", u"", u"", "HANDLER members READ `PRIMARY` FIRST LIMIT 1, 3"},
        {-1, 0, true, u"`PRIMARY` = (5)", u"name <> 'x'", u"",
         "HANDLER members READ `PRIMARY` = (5) WHERE name <> 'x' LIMIT 0, 2147483647"},
        {-1, 0, true, u"ix /* c */ >= (2)", u"", u"",
         "HANDLER members READ ix /* c */ >= (2) LIMIT 0, 2147483647"},
    };
    for (const Case& c : cases) {
        generator->SetLimit(c.limit);
        generator->SetOffset(c.offset);
        generator->SetUseHandler(c.handler);
        generator->SetHandlerIndex(c.index);
        // The filter reaches the generator through the service, not through a setter, and comes
        // out as the WHERE of the HANDLER statement.
        service->filterSQL = c.filter;
        EXPECT_EQ(Utf8(generator->GenerateTableSQL(u"members", c.order)), c.expected);
    }
    // This reads back the index of the last row, so a row added at the end of the table changes
    // what is expected here.
    EXPECT_EQ(Utf8(generator->GetHandlerIndex()), "ix /* c */ >= (2)");
}

// The select list is swapped for COUNT(*) where that leaves the number of rows alone; otherwise
// the statement becomes a derived table q and its rows are counted from outside.
TEST_F(MySQLGenerator, RecordCountsKeepTheRowsTheStatementReturns) {
    struct Case {
        const char16_t* sql;
        const char* expected;
    };
    // LIMIT 10 has to stay inside q, since beside COUNT(*) it would only limit the single result
    // row. GROUP BY gets the list 1, which spares q two columns both called id in the join row,
    // but HAVING c > 1 needs its alias and keeps the list. Aggregates without GROUP BY return one
    // row and are wrapped too. A GROUP BY inside a subquery changes nothing, and a text without
    // FROM or one that is no SELECT yields an empty string.
    const Case cases[] = {
        {u"SELECT id, name FROM members WHERE id > 1 ORDER BY name",
         "SELECT COUNT(*) FROM members WHERE id > 1"},
        {u"SELECT id, (SELECT 1 FROM dual) x FROM members", "SELECT COUNT(*) FROM members"},
        {u"SELECT DISTINCT name FROM members", "SELECT COUNT( DISTINCT name ) FROM members"},
        {u"SELECT DISTINCTROW name, id FROM members",
         "SELECT COUNT( DISTINCTROW name, id ) FROM members"},
        {u"SELECT DISTINCT name AS n FROM members",
         "SELECT COUNT(*) FROM (SELECT  DISTINCT name AS n FROM members) q"},
        {u"SELECT id FROM members LIMIT 10",
         "SELECT COUNT(*) FROM (SELECT  id FROM members LIMIT 10) q"},
        {u"SELECT id FROM members LIMIT 10;",
         "SELECT COUNT(*) FROM (SELECT  id FROM members LIMIT 10) q;"},
        {u"SELECT name, COUNT(*) FROM members GROUP BY name",
         "SELECT COUNT(*) FROM (SELECT 1 FROM members GROUP BY name) q"},
        {u"SELECT m.id, o.id FROM members m JOIN orders o ON o.member = m.id GROUP BY m.id, o.id",
         "SELECT COUNT(*) FROM (SELECT 1 FROM members m JOIN orders o ON o.member = m.id GROUP BY "
         "m.id, o.id) q"},
        {u"SELECT name, COUNT(*) c FROM members GROUP BY name HAVING c > 1",
         "SELECT COUNT(*) FROM (SELECT  name, COUNT(*) c FROM members GROUP BY name HAVING c > 1) "
         "q"},
        {u"SELECT id FROM members UNION SELECT id FROM orders",
         "SELECT COUNT(*) FROM (SELECT  id FROM members UNION SELECT id FROM orders) q"},
        {u"SELECT id FROM members WHERE id IN (SELECT member FROM orders GROUP BY member)",
         "SELECT COUNT(*) FROM members WHERE id IN (SELECT member FROM orders GROUP BY member)"},
        {u"WITH c AS (SELECT id FROM members) SELECT c.id FROM c JOIN c d ON d.id >= c.id",
         "WITH c AS (SELECT id FROM members) SELECT COUNT(*) FROM c JOIN c d ON d.id >= c.id"},
        {u"SELECT COUNT(*) FROM members", "SELECT COUNT(*) FROM (SELECT  COUNT(*) FROM members) q"},
        {u"SELECT MAX(id), min( id ) FROM members WHERE id > 1",
         "SELECT COUNT(*) FROM (SELECT  MAX(id), min( id ) FROM members WHERE id > 1) q"},
        {u"SELECT 1", ""},
        {u"UPDATE members SET name = 'x'", ""},
    };
    for (const Case& c : cases) {
        service->baseSQL = c.sql;
        // The source statement is added to the failure text because several rows share the same
        // expected count.
        EXPECT_EQ(Utf8(generator->GenerateRecCountSQL(true)), c.expected) << Utf8(c.sql);
    }
}

// The database prefix has to come through with its dot, neither quoted nor cut off.
TEST_F(MySQLGenerator, TableIsEmptiedByTruncate) {
    EXPECT_EQ(Utf8(generator->GenerateEmptyTableSQL(u"club.members")),
              "TRUNCATE TABLE club.members");
}

// The first call relies on the generator's default lock type, as the fixture sets none. The
// condition comes from the key field id alone, and row-version checking is off.
TEST_F(MySQLGenerator, LockReadsTheRowForUpdateOrInShareMode) {
    EXPECT_EQ(Generate(stLock), "SELECT * FROM members\r\nWHERE\r\n  id = ?\r\nFOR UPDATE");
    generator->SetLockRecordType(ilrDelayed);
    EXPECT_EQ(Generate(stLock), "SELECT * FROM members\r\nWHERE\r\n  id = ?\r\nLOCK IN SHARE MODE");
}

// Old and new record differ only in the name, so SET holds one column throughout, and what changes
// from step to step is the WHERE.
TEST_F(MySQLGenerator, RowVersionComparesTheTimestampOrElseEveryPlainColumn) {
    EXPECT_EQ(Generate(stUpdate), "UPDATE members\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ?");
    generator->SetCheckRowVersion(true);
    // The TIMESTAMP column stands in for all the other columns: one comparison beside the key
    // tells whether the row was changed.
    EXPECT_EQ(Generate(stUpdate),
              "UPDATE members\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ? AND changed = ?");
    EXPECT_EQ(Generate(stDelete), "DELETE FROM members\r\nWHERE\r\n  id = ? AND changed = ?");
    // Without a TIMESTAMP every column but the key and the BLOB is compared.
    Field(2)->FMySQLType = FIELD_TYPE_DATETIME;
    // Now name appears twice, once to be set and once to be compared, which makes four
    // placeholders.
    EXPECT_EQ(Generate(stUpdate),
              "UPDATE members\r\nSET\r\n  name = ?\r\nWHERE\r\n  id = ? AND "
              "name = ? AND changed = ?");
    // A null TIMESTAMP cannot tell a version either.
    Field(2)->FMySQLType = FIELD_TYPE_TIMESTAMP;
    // Both buffers are nulled so that the column still counts as unchanged between the old and new
    // record.
    recordSet->SetNull(Field(2), oldRec, true);
    recordSet->SetNull(Field(2), newRec, true);
    // The null column is written as IS NULL without a placeholder, since a comparison with = never
    // holds for NULL in SQL.
    EXPECT_EQ(Generate(stDelete),
              "DELETE FROM members\r\nWHERE\r\n  id = ? AND name = ? AND changed IS NULL");
}

TEST_F(MySQLGenerator, LaterCurrentTimestampColumnMarksTheChange) {
    generator->SetCheckRowVersion(true);
    // Only the column type is switched; the value stays 'Ann'. With two TIMESTAMP columns and no
    // flag on either, the first in field order, name, is taken.
    Field(1)->FMySQLType = FIELD_TYPE_TIMESTAMP;
    EXPECT_EQ(Generate(stDelete), "DELETE FROM members\r\nWHERE\r\n  id = ? AND name = ?");
    // The flag outweighs field order, so the later column takes over from name.
    Field(2)->FIsCurrentTimestamp = true;
    EXPECT_EQ(Generate(stDelete), "DELETE FROM members\r\nWHERE\r\n  id = ? AND changed = ?");
}

TEST_F(MySQLGenerator, QuickRefreshWithoutTimestampIsRefused) {
    // This removes the fixture's only TIMESTAMP, which a quick refresh depends on; unlike the
    // row-version check, it has no other columns to fall back on.
    Field(2)->FMySQLType = FIELD_TYPE_DATETIME;
    service->baseSQL = u"SELECT * FROM members";
    try {
        Generate(stRefreshQuick);
        // FAIL leaves the test body at once, so a missing exception is reported here rather than
        // passing silently.
        FAIL() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(Utf8(e.Message()), "Timestamp field required");
    }
}

}  // namespace
}  // namespace dal::test
