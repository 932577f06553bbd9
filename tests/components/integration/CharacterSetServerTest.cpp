// Text and bytes through MySQL datasets on sessions of each character-set setting: what a
// column holds reads as the mariadb client shows it and goes back byte for byte, written
// through each path (table post as literals and prepared, parameters, batches).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../platform/TestSwitches.h"
#include "ServerConnection.h"
#include "ServerObjects.h"
#include "components/mysql/ZoViridi.h"
#include "components/tools/MyDump.h"
#include "foundation/MemDataBlob.h"
#include "mysql/MyClasses.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::String;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The bytes as the client's HEX() shows them.
std::string Hex(const std::string& bytes) {
    // Two digits per byte, high half first, so the result has twice the input's length and an
    // embedded NUL shows as 00.
    static const char Digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // The cast comes first because char may be signed: 0xC3 would be negative and index
        // outside Digits. As uint8_t it gives 0xC for the high digit and 3 for the low one, hence
        // "C3".
        hex += Digits[uint8_t(c) >> 4];
        hex += Digits[uint8_t(c) & 0x0F];
    }
    return hex;
}

// The expected HEX() of a utf8mb4 column that holds `text`. For example U+00E9 gives "C3A9", and
// U+1F600, two UTF-16 units, gives the four bytes "F09F9880".
std::string HexOf(const String& text) {
    return Hex(Utf16ToUtf8(text));
}

// A session's character-set setting.
struct Session {
    // A label for SCOPED_TRACE; Use() reads just the other two fields.
    const char* name;
    bool useUnicode;
    // A borrowed pointer. The text behind it has to last until Use() has handed it to the options,
    // which matters when it comes from a String rather than a literal.
    const char16_t* charset;
};

// The fixture has two ways to the server. `server` runs statements through the mariadb client and
// serves as the independent witness, while `my` is the component connection under test. The tests
// create a table, choose a session with Use(), write or read through `my`, then compare with what
// ClientHex() reports.
class CharacterSetServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // Without a server there is nothing to connect to and `my` stays null, so helpers that use
        // `my` need a server.
        if (!server) return;
        my = NewServerConnection(*server);
    }
    void Use(const Session& session) {
        // The old session is closed before its settings change, so the next connection is opened
        // with the new ones. Use() does not reconnect: that happens when a dataset opens or a
        // caller connects.
        my->Disconnect();
        my->GetOptions().SetUseUnicode(session.useUnicode);
        my->GetOptions().SetCharset(session.charset);
    }
    // The caller owns the query, which is returned closed so that parameters can be set and
    // Prepare() called before Open(). It refers to `my` by raw pointer and must not outlive it.
    std::unique_ptr<TMyQuery> NewQuery(const String& sql) {
        std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
        query->SetConnection(my.get());
        query->GetSQL().SetText(sql);
        return query;
    }
    // Returned closed like a query from NewQuery(), which leaves room to set options and the order
    // fields before Open().
    std::unique_ptr<TMyTable> NewTable(const String& name) {
        std::unique_ptr<TMyTable> table(platform::Create<TMyTable>());
        table->SetConnection(my.get());
        table->SetTableName(name);
        return table;
    }
    // What the mariadb client shows for HEX(column) of the row `id`.
    std::string ClientHex(const std::string& table, const std::string& column, int id) {
        std::string out;
        // The reading bypasses `my`, so an error made the same way in writing and in reading
        // cannot cancel itself out. A failed run is reported with the client's output but does not
        // stop the test. The client ends its output with a line break, which is cut off below so
        // that callers can compare bare hex digits.
        EXPECT_EQ(server->RunSql("SELECT HEX(" + column + ") FROM " + table +
                                     " WHERE id = " + std::to_string(id),
                                 &out, server->database),
                  0)
            << out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    // Owned by the fixture and shared by the datasets of one test. Those are locals of the test
    // body, so they are destroyed before it.
    std::unique_ptr<TMyConnection> my;
};

// One character, but two UTF-16 units and four UTF-8 bytes. Lengths counted in the wrong unit
// therefore show up at once.
const char16_t* const Emoji = u"\U0001F600";

// `times` counts copies of the text, not UTF-16 units: Repeat(Emoji, 300) is 600 units long. Zero
// gives an empty string.
String Repeat(const char16_t* text, int times) {
    String result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

TEST_F(CharacterSetServerTest, Utf8mb4StringFieldsHoldTheirCharacterCountOfSurrogatePairs) {
    Make(
        "CREATE TABLE cs_pairs (id INT PRIMARY KEY, c2 CHAR(2), v2 VARCHAR(2), v300 "
        "VARCHAR(300)) CHARACTER SET utf8mb4",
        "DROP TABLE IF EXISTS cs_pairs");
    // The characters are spelled as hex with an introducer, so the statement itself is plain ASCII
    // and does not depend on the character set of the session that sends it. Each column is filled
    // to its declared length in characters.
    Exec(
        "INSERT INTO cs_pairs VALUES (1, REPEAT(_utf8mb4 X'F09F9880', 2), "
        "REPEAT(_utf8mb4 X'F09F9880', 2), REPEAT(_utf8mb4 X'F09F9880', 300))");
    Use({"unicode utf8mb4", true, u"utf8mb4"});
    // Both ways of executing are held to the same values and the same field sizes.
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "text");
        auto query = NewQuery(u"SELECT c2, v2, v300 FROM cs_pairs");
        // Prepare() has to come before Open(), otherwise the query would run unprepared and the
        // second pass would repeat the first.
        if (prepared) query->Prepare();
        query->Open();
        EXPECT_EQ(query->FieldByName(u"c2")->GetAsString(), Repeat(Emoji, 2));
        EXPECT_EQ(query->FieldByName(u"v2")->GetAsString(), Repeat(Emoji, 2));
        EXPECT_EQ(query->FieldByName(u"v300")->GetAsString(), Repeat(Emoji, 300));
        // The size counts UTF-16 units: room for every character as a surrogate pair.
        EXPECT_EQ(query->FieldByName(u"v2")->GetSize(), 4);
        EXPECT_EQ(query->FieldByName(u"v300")->GetSize(), 600);
    }
    // Written back whole.
    auto table = NewTable(u"cs_pairs");
    table->Open();
    table->Edit();
    // Two characters in three UTF-16 units. This fits VARCHAR(2), and the client must show the six
    // bytes F09F9880 and C3A9.
    table->FieldByName(u"v2")->SetAsString(String(Emoji) + u"\u00E9");
    // Again exactly 300 characters, but 599 UTF-16 units and 1197 bytes. A limit applied to units
    // or bytes at 300 would cut it.
    table->FieldByName(u"v300")->SetAsString(Repeat(Emoji, 299) + u"x");
    table->Post();
    EXPECT_EQ(ClientHex("cs_pairs", "v2", 1), "F09F9880C3A9");
    EXPECT_EQ(ClientHex("cs_pairs", "v300", 1), HexOf(Repeat(Emoji, 299) + u"x"));
    // c2 was not assigned in this edit, so the post must leave both of its emoji in place.
    EXPECT_EQ(ClientHex("cs_pairs", "c2", 1), "F09F9880F09F9880");
}

// ---------------------------------------------------------------------------------------
// Memo text

const char16_t* const MemoText = u"\u00FCber \U0001F600 \u014D";

// MemoText joins a letter latin1 has (U+00FC), one it lacks (U+014D) and a character outside the
// BMP, so a detour through a single-byte page or three-byte UTF-8 would damage it. Each path below
// writes one row under its own id. The row is checked through the client and through a query, and
// the rows together then serve as the input of the dump.
TEST_F(CharacterSetServerTest, MemoTextGoesInTheSessionCharacterSetThroughEveryWritePath) {
    Make(
        "CREATE TABLE cs_memo (id INT PRIMARY KEY, tx TEXT, lt LONGTEXT) CHARACTER SET "
        "utf8mb4",
        "DROP TABLE IF EXISTS cs_memo");
    Use({"unicode utf8mb4", true, u"utf8mb4"});
    // One way of writing the row. The ids must differ since they are primary keys and the rows
    // stay until the dump; the batch also borrows id + 100 for a moment.
    struct Path {
        const char* name;
        int id;
        // The closures capture the test's scope by reference and are called within it. A fatal
        // assertion inside one leaves only that closure, after which the comparisons in the loop
        // still run and fail for the missing text.
        std::function<void(int id)> write;
    } paths[] = {
        {"table post", 1,
         [&](int id) {
             auto table = NewTable(u"cs_memo");
             table->Open();
             table->Append();
             table->FieldByName(u"id")->SetAsInteger(id);
             table->FieldByName(u"tx")->SetAsString(MemoText);
             table->FieldByName(u"lt")->SetAsString(MemoText);
             table->Post();
         }},
        {"prepared table post", 2,
         [&](int id) {
             auto table = NewTable(u"cs_memo");
             // Set before the post, since it decides how the INSERT of that post is sent; the rest
             // matches the first path.
             table->GetOptions().SetPrepareUpdateSQL(true);
             table->Open();
             table->Append();
             table->FieldByName(u"id")->SetAsInteger(id);
             table->FieldByName(u"tx")->SetAsString(MemoText);
             table->FieldByName(u"lt")->SetAsString(MemoText);
             table->Post();
         }},
        {"table edit", 3,
         [&](int id) {
             // The row starts with other texts, so the edit has something to change in both memo
             // columns.
             Exec("INSERT INTO cs_memo VALUES (" + std::to_string(id) + ", 'a', 'b')");
             auto table = NewTable(u"cs_memo");
             table->Open();
             // The rows of the earlier paths are in the table too. Without moving to this id,
             // Edit() would change the row the table opened on.
             ASSERT_TRUE(table->Locate(u"id", id, {}));
             table->Edit();
             table->FieldByName(u"tx")->SetAsString(MemoText);
             table->FieldByName(u"lt")->SetAsString(MemoText);
             table->Post();
         }},
        {"memo parameters", 4,
         [&](int id) {
             std::unique_ptr<TMyCommand> command(platform::Create<TMyCommand>());
             command->SetConnection(my.get());
             command->GetSQL().SetText(u"INSERT INTO cs_memo VALUES (:id, :tx, :lt)");
             command->ParamByName(u"id")->SetAsInteger(id);
             // Assigned as a memo rather than as a plain string, so this path exercises the
             // long-text parameter type.
             command->ParamByName(u"tx")->SetAsMemo(MemoText);
             command->ParamByName(u"lt")->SetAsMemo(MemoText);
             command->Execute();
         }},
        {"prepared memo parameters", 5,
         [&](int id) {
             std::unique_ptr<TMyCommand> command(platform::Create<TMyCommand>());
             command->SetConnection(my.get());
             command->GetSQL().SetText(u"INSERT INTO cs_memo VALUES (:id, :tx, :lt)");
             command->ParamByName(u"id")->SetAsInteger(id);
             command->ParamByName(u"tx")->SetAsMemo(MemoText);
             command->ParamByName(u"lt")->SetAsMemo(MemoText);
             // Prepared after the values are assigned, so the parameters already have their types
             // at that point.
             command->Prepare();
             command->Execute();
         }},
        {"batch of memo parameters", 6,
         [&](int id) {
             std::unique_ptr<TMyCommand> command(platform::Create<TMyCommand>());
             command->SetConnection(my.get());
             command->GetSQL().SetText(u"INSERT INTO cs_memo VALUES (:id, :tx, :lt)");
             // Each parameter needs the same number of values as the Execute() below asks for,
             // here 2.
             for (const char16_t* name : {u"id", u"tx", u"lt"})
                 command->ParamByName(name)->SetValueCount(2);
             for (int i = 0; i < 2; ++i) {
                 // The second row is the one compared; the first proves it is a batch.
                 command->ParamByName(u"id")->GetParamValue(i)->SetAsInteger(id + 100 * i);
                 command->ParamByName(u"tx")->GetParamValue(i)->SetAsMemo(MemoText);
                 command->ParamByName(u"lt")->GetParamValue(i)->SetAsMemo(MemoText);
             }
             // Both elements go in one call: element 0 has id 6 and element 1 has id 106. The row
             // with id 106 is deleted right after, so id 6 is the one compared and this path
             // leaves a single row like the others.
             command->Execute(2, 0);
             Exec("DELETE FROM cs_memo WHERE id = " + std::to_string(id + 100));
         }},
        {"loader", 7,
         [&](int id) {
             // The loader works on the driver's connection object, so the session is opened
             // explicitly before that object is asked for.
             my->Connect();
             auto* connection = dynamic_cast<TMySQLConnection*>(my->GetIConnection());
             ASSERT_NE(connection, nullptr);
             std::unique_ptr<TMySQLLoader> loader(
                 dynamic_cast<TMySQLLoader*>(connection->GetLoaderClass().Create()));
             loader->SetConnection(connection);
             loader->SetTableName(u"cs_memo");
             // The two text columns get different memo types, wide and 8-bit, and must end up with
             // the same bytes. The first element is spelled as std::pair to fix the type of the
             // list; the others can then be bare braces.
             for (const auto& [name, dataType] :
                  {std::pair{u"id", dtInt32}, {u"tx", dtWideMemo}, {u"lt", dtMemo}}) {
                 // Handed over to the loader's column list and not deleted here. The order of the
                 // Add() calls fixes the indexes used by PutColumnData(): 0 is id, 1 is tx and 2
                 // is lt.
                 auto* column = new TCRLoaderColumn();
                 column->SetName(name);
                 column->SetDataType(dataType);
                 loader->GetColumns().Add(column);
             }
             // The columns have to be defined before Prepare(), and the data follows it. In
             // PutColumnData() the first number is the column, counted from 0, and the second is
             // the row, counted from 1.
             loader->Prepare();
             // Text as a UTF-16 value and in a BLOB.
             TBlob* blob = new TBlob(true);
             blob->SetAsWideString(MemoText);
             loader->PutColumnData(0, 1, platform::Variant(id));
             loader->PutColumnData(1, 1, platform::Variant(String(MemoText)));
             loader->PutColumnData(2, 1, blob->ToVariant());
             // Gives up the reference that came with `new`. This has to wait until the blob has
             // been passed on, since the blob is not used here afterwards.
             TSharedObject::Release(blob);
             loader->DoLoad();
             loader->Finish();
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        // The write comes first, then two readings: the client proves what is stored, and the
        // query proves that the component decodes it back to the same UTF-16 text.
        path.write(path.id);
        EXPECT_EQ(ClientHex("cs_memo", "tx", path.id), HexOf(MemoText));
        EXPECT_EQ(ClientHex("cs_memo", "lt", path.id), HexOf(MemoText));
        auto query = NewQuery(u"SELECT tx FROM cs_memo WHERE id = " + platform::IntToStr(path.id));
        query->Open();
        EXPECT_EQ(query->FieldByName(u"tx")->GetAsString(), MemoText);
    }
    // A dump of the rows restores them byte for byte.
    std::string before;
    // Taken as hex and ordered by id, so the two snapshots can be compared as plain strings.
    ASSERT_EQ(server->RunSql("SELECT id, HEX(tx), HEX(lt) FROM cs_memo ORDER BY id", &before,
                             server->database),
              0);
    std::unique_ptr<TMyDump> dump(platform::Create<TMyDump>());
    dump->SetConnection(my.get());
    dump->SetTableNames(u"cs_memo");
    dump->Backup();
    // With the table emptied, rows in the second snapshot can only come from the restore.
    Exec("DELETE FROM cs_memo");
    std::unique_ptr<TMyDump> restore(platform::Create<TMyDump>());
    restore->SetConnection(my.get());
    // The script goes to a second component as text, so the memo values must survive being written
    // as SQL and being parsed again.
    restore->SetSQL(dump->GetSQL());
    restore->Restore();
    std::string after;
    ASSERT_EQ(server->RunSql("SELECT id, HEX(tx), HEX(lt) FROM cs_memo ORDER BY id", &after,
                             server->database),
              0);
    EXPECT_EQ(after, before);
}

// ---------------------------------------------------------------------------------------
// BINARY and VARBINARY

const Session Sessions[] = {
    {"default", false, u""},
    {"unicode utf8mb4", true, u"utf8mb4"},
    {"8-bit utf8mb4", false, u"utf8mb4"},
};

// Built from the iterators, so the length is kept and embedded NULs are copied like other bytes. A
// char of value -1 becomes 255.
std::vector<uint8_t> Bytes(const std::string& bytes) {
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Each session setting starts from the same four rows. They are read in text and prepared form,
// then posted back twice, and the client must still show the original bytes. Nothing may be
// decoded on the way, since FF or a lone byte of 0x80 and above is not valid UTF-8.
TEST_F(CharacterSetServerTest, BinaryColumnsHoldEveryByteAndWriteThemBack) {
    Make(
        "CREATE TABLE cs_bin (id INT PRIMARY KEY, vb VARBINARY(260), b BINARY(4), "
        "note VARCHAR(10))",
        "DROP TABLE IF EXISTS cs_bin");
    std::string every;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i) every += char(i);
    // In id order, so the row `id` is values[id - 1]. The lengths are given where a NUL occurs,
    // because a string built from the bare literal would stop there: "A\0B" would shrink to "A".
    const std::string values[] = {std::string("A\0B", 3), "\xFF\xFF", every,
                                  std::string("\0\0", 2)};
    for (const Session& session : Sessions) {
        SCOPED_TRACE(session.name);
        // The previous session's pass changed `note`, so the rows are made anew for each setting.
        Exec("DELETE FROM cs_bin");
        // For row 3 the server builds the 256 bytes itself from seq_0_to_255, a virtual table of
        // MariaDB's sequence engine. In row 2 the two bytes go into BINARY(4), which the server
        // pads with zeros to FFFF0000.
        Exec(
            "INSERT INTO cs_bin VALUES (1, X'410042', X'41004200', 'a'), (2, X'FFFF', X'FFFF', "
            "'a'), (3, (SELECT GROUP_CONCAT(CHAR(seq) SEPARATOR '') FROM seq_0_to_255), "
            "X'00FF0A0D', 'a'), (4, X'0000', X'00000000', 'a')");
        Use(session);
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(prepared ? "prepared" : "text");
            // The loop below walks the rows in step with `values`, so the order must be by id.
            auto query = NewQuery(u"SELECT id, vb, b FROM cs_bin ORDER BY id");
            if (prepared) query->Prepare();
            query->Open();
            for (const std::string& value : values) {
                EXPECT_EQ(query->FieldByName(u"vb")->GetAsBytes(), Bytes(value));
                // As text a byte string has one UTF-16 unit per byte, whatever the session: "A\0B"
                // has size 3 and the full row 256. Decoding it as UTF-8 would break this count.
                EXPECT_EQ(query->FieldByName(u"vb")->GetAsString().size(), value.size());
                query->Next();
            }
        }
        // Written back: the fetched bytes, the text AsString shows, and an edit of another
        // column, each leaving the bytes as they were.
        for (const bool updateAll : {false, true}) {
            auto table = NewTable(u"cs_bin");
            // Must be set before the posts. Both settings are held to the same bytes, and with
            // either of them the binary columns are assigned in the loop below.
            table->GetOptions().SetUpdateAllFields(updateAll);
            table->SetOrderFields(u"id");
            table->Open();
            for (table->First(); !table->GetEof(); table->Next()) {
                table->Edit();
                platform::TField* vb = table->FieldByName(u"vb");
                platform::TField* b = table->FieldByName(u"b");
                // The two columns take different routes: vb goes out as text and back as text, b
                // as raw bytes.
                vb->SetAsString(vb->GetAsString());
                b->SetAsBytes(b->GetAsBytes());
                // The note goes from 'a' to 'v' in the first pass and from 'v' to 'u' in the
                // second, so each post has a column that really changes.
                table->FieldByName(u"note")->SetAsString(updateAll ? u"u" : u"v");
                table->Post();
            }
            for (int id = 1; id <= 4; ++id) {
                SCOPED_TRACE(id);
                EXPECT_EQ(ClientHex("cs_bin", "vb", id), Hex(values[id - 1]));
            }
            // Column b is compared with spelled-out values because the padding belongs to what
            // must be kept: row 2 was inserted as FFFF and stays FFFF0000.
            EXPECT_EQ(ClientHex("cs_bin", "b", 1), "41004200");
            EXPECT_EQ(ClientHex("cs_bin", "b", 2), "FFFF0000");
            EXPECT_EQ(ClientHex("cs_bin", "b", 3), "00FF0A0D");
            EXPECT_EQ(ClientHex("cs_bin", "b", 4), "00000000");
        }
    }
}

// ---------------------------------------------------------------------------------------
// 8-bit mode on a UTF-8 session

TEST_F(CharacterSetServerTest, EightBitUtf8SessionShowsAndWritesEveryLetter) {
    Make(
        "CREATE TABLE cs_8bit (id INT PRIMARY KEY, name VARCHAR(20), tx TEXT) CHARACTER SET "
        "utf8mb4",
        "DROP TABLE IF EXISTS cs_8bit");
    // The hex is the UTF-8 of a three-letter word: C386 is U+00C6, 72 is "r" and C3B8 is U+00F8.
    Exec("INSERT INTO cs_8bit VALUES (1, _utf8mb4 X'C38672C3B8', _utf8mb4 X'C38672C3B8')");
    // Our own protocol and the client library's back end alike.
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "client library");
        Use({"8-bit utf8mb4", false, u"utf8mb4"});
        // Follows Use(), which has closed the session, so the choice applies to the connection the
        // next Open() makes.
        my->GetOptions().SetDirect(direct);
        const String word = u"\u00C6r\u00F8";
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(prepared ? "prepared" : "text");
            auto query = NewQuery(u"SELECT name, tx FROM cs_8bit WHERE name = :name");
            // Tests the outgoing direction as well: were the word sent in another encoding, the
            // comparison on the server would find no row.
            query->ParamByName(u"name")->SetAsString(word);
            if (prepared) query->Prepare();
            query->Open();
            // Fatal, because the field checks that follow need a current row.
            ASSERT_EQ(query->GetRecordCount(), 1);
            EXPECT_EQ(query->FieldByName(u"name")->GetAsString(), word);
            EXPECT_EQ(query->FieldByName(u"tx")->GetAsString(), word);
            // The value itself holds the session's bytes.
            EXPECT_EQ(query->FieldByName(u"name")->GetAsAnsiString(), "\xC3\x86r\xC3\xB8");
        }
        // Adds a letter and an emoji that code page 1252 does not have. It is 7 characters long,
        // but 8 UTF-16 units and 13 UTF-8 bytes, and fits VARCHAR(20).
        const String written = u"\u00C6r\u00F8 \u014D \U0001F600";
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(prepared ? "prepared post" : "post");
            auto table = NewTable(u"cs_8bit");
            table->GetOptions().SetPrepareUpdateSQL(prepared);
            table->Open();
            // The table has a single row, so the record it opens on is the right one.
            table->Edit();
            table->FieldByName(u"name")->SetAsString(written);
            table->FieldByName(u"tx")->SetAsString(written);
            table->Post();
            EXPECT_EQ(ClientHex("cs_8bit", "name", 1), HexOf(written));
            EXPECT_EQ(ClientHex("cs_8bit", "tx", 1), HexOf(written));
            // Puts the first word back. The second post then has a change to make, and the query
            // of the next protocol finds its row by name again.
            Exec("UPDATE cs_8bit SET name = _utf8mb4 X'C38672C3B8', tx = _utf8mb4 X'C38672C3B8'");
        }
    }
}

TEST_F(CharacterSetServerTest, EightBitUtf8SessionBacksUpAndRestoresTablesOfNonAsciiNames) {
    const std::string source = "qv_cs_names", copy = "qv_cs_names_copy";
    // Both databases start out empty; only the source gets tables here, so what the copy holds at
    // the end came through the script.
    for (const std::string& db : {source, copy})
        Make("CREATE DATABASE " + db + " CHARACTER SET utf8mb4", "DROP DATABASE IF EXISTS " + db);
    // The names below are UTF-8: the fixture's own session must take them as such.
    Exec("SET NAMES utf8mb4");
    // "tábla_ø" and "ñame"; a table after them in the list must be there too.
    const std::string table =
        "`t\xC3\xA1"
        "bla_\xC3\xB8`";
    // The literal is split after \xB1 because a hex escape swallows each hex digit that follows,
    // and the "a" of the name would become part of it.
    Exec("CREATE TABLE " + source + "." + table +
         " (id INT PRIMARY KEY, `\xC3\xB1"
         "ame` VARCHAR(10), tx TEXT)");
    Exec("INSERT INTO " + source + "." + table +
         " VALUES (1, _utf8mb4 X'C38672C3B8', _utf8mb4 X'F09F988020C3A9')");
    Exec("CREATE TABLE " + source + ".zz_after (id INT PRIMARY KEY)");
    // A row of its own, so that the data of the later table is checked along with its name.
    Exec("INSERT INTO " + source + ".zz_after VALUES (7)");
    Use({"8-bit utf8mb4", false, u"utf8mb4"});
    // Use() has just closed the session, so the database applies to the next connection.
    my->SetDatabase(Utf8ToUtf16(source));
    // The process id keeps test runs that go on at the same time from sharing a file.
    const std::string path =
        testing::TempDir() + "qv_cs_names_" + std::to_string(::getpid()) + ".sql";
    std::unique_ptr<TMyDump> dump(platform::Create<TMyDump>());
    dump->SetConnection(my.get());
    dump->BackupToFile(Utf8ToUtf16(path));
    // The session on the source must end before the database is switched; the restore then opens a
    // new one with the copy as its default database.
    my->Disconnect();
    my->SetDatabase(Utf8ToUtf16(copy));
    std::unique_ptr<TMyDump> restore(platform::Create<TMyDump>());
    restore->SetConnection(my.get());
    restore->RestoreFromFile(Utf8ToUtf16(path));
    std::remove(path.c_str());
    std::string sourceRows, copyRows;
    // Names are fetched as hex, so the comparison does not depend on how the client would print
    // non-ASCII letters.
    EXPECT_EQ(server->RunSql("SELECT HEX(TABLE_NAME) FROM information_schema.TABLES WHERE "
                             "TABLE_SCHEMA = '" +
                                 source + "' ORDER BY 1",
                             &sourceRows),
              0);
    EXPECT_EQ(server->RunSql("SELECT HEX(TABLE_NAME) FROM information_schema.TABLES WHERE "
                             "TABLE_SCHEMA = '" +
                                 copy + "' ORDER BY 1",
                             &copyRows),
              0);
    EXPECT_EQ(copyRows, sourceRows);
    // Table names carry no database, so the same two statements run on the source and on the copy,
    // whichever is passed as the default database.
    const std::string rows =
        "SELECT HEX(CONCAT_WS(',', id, `\xC3\xB1"
        "ame`, tx)) FROM " +
        table + "; SELECT id FROM zz_after";
    std::string sourceValues, copyValues;
    EXPECT_EQ(server->RunSql(rows, &sourceValues, source), 0) << sourceValues;
    EXPECT_EQ(server->RunSql(rows, &copyValues, copy), 0) << copyValues;
    EXPECT_EQ(copyValues, sourceValues);
    // Equal results could also be equally wrong, or both empty. This pins the actual text of the
    // row: id, word and emoji joined by commas.
    EXPECT_NE(copyValues.find(HexOf(u"1,\u00C6r\u00F8,\U0001F600 \u00E9")), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// latin1 columns

// Every byte from 0x80 to 0xFF of a latin1 column, the five that code page 1252 leaves
// unassigned among them, reads as the server's own conversion gives it, and the text read
// goes back as the same bytes, on an 8-bit session and a Unicode one.
TEST_F(CharacterSetServerTest, Latin1HighBytesReadAsTheServerConvertsThemAndGoBackWhole) {
    Make("CREATE TABLE cs_latin1 (id INT PRIMARY KEY, v VARCHAR(200)) CHARACTER SET latin1",
         "DROP TABLE IF EXISTS cs_latin1");
    std::string high;
    for (int i = 0x80; i < 0x100; ++i) high += char(i);
    // As a hex literal the 128 bytes go into the column without a conversion, whatever the
    // session's character set.
    Exec("INSERT INTO cs_latin1 VALUES (1, X'" + Hex(high) + "')");
    std::string utf8;
    // The server supplies the expected text as UTF-8 hex, so no conversion table is needed here.
    // Byte E9, for instance, becomes C3A9, and byte 80 becomes E282AC, the euro sign.
    ASSERT_EQ(server->RunSql("SELECT HEX(CONVERT(v USING utf8mb4)) FROM cs_latin1", &utf8,
                             server->database),
              0)
        << utf8;
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
    const Session sessions[] = {{"8-bit default", false, u""},
                                {"8-bit latin1", false, u"latin1"},
                                {"unicode utf8mb4", true, u"utf8mb4"}};
    for (const Session& session : sessions) {
        SCOPED_TRACE(session.name);
        Use(session);
        for (const bool prepared : {false, true}) {
            SCOPED_TRACE(prepared ? "prepared" : "text");
            auto query = NewQuery(u"SELECT v FROM cs_latin1");
            if (prepared) query->Prepare();
            query->Open();
            // The field's UTF-16 text is turned into UTF-8 hex, the same form as the server's
            // answer.
            EXPECT_EQ(HexOf(query->FieldByName(u"v")->GetAsString()), utf8);
        }
        auto table = NewTable(u"cs_latin1");
        table->Open();
        table->Edit();
        platform::TField* v = table->FieldByName(u"v");
        // Assigns what was just read, so a byte that decodes to a character with no way back would
        // show up in the client's reading.
        v->SetAsString(v->GetAsString());
        table->Post();
        EXPECT_EQ(ClientHex("cs_latin1", "v", 1), Hex(high));
        // Restores the bytes, so damage done under one session cannot spill over into the next
        // one's results.
        Exec("UPDATE cs_latin1 SET v = X'" + Hex(high) + "'");
    }
}

// ---------------------------------------------------------------------------------------
// Double-byte 8-bit sessions

// In gbk, big5, sjis and cp932 a backslash may be the second byte of a character. A row keyed
// by such text is found again when another column is edited, and its text goes back whole,
// whatever the ANSI code page is.
TEST_F(CharacterSetServerTest, DoubleByteTextWhoseTrailByteIsABackslashIsPostedWhole) {
    // The texts are uppercase hex, which serves twice: inside X'...' for the INSERT and as the
    // expected output of HEX(). `codePage` is the ANSI code page simulated on the client side and
    // need not match the character set.
    struct Case {
        const char* charset;
        unsigned codePage;
        const char* key;    // HEX of the key's text
        const char* value;  // HEX of the other text column
    };
    // Take 835C955C275C in sjis: 835C and 955C are two characters, 27 is a quote and the last 5C a
    // real backslash. Escaping byte by byte would find three backslashes instead of one. Cases
    // under 1252 show whether the character set of the session, not the code page, decides where
    // characters begin.
    const Case cases[] = {
        // "ソ", and "ソ表" with a quote and a backslash.
        {"sjis", 932, "835C", "835C955C275C"},
        {"sjis", 1252, "835C", "835C955C275C"},
        {"cp932", 932, "835C", "835C955C275C"},
        // "功", and "功許" with a quote and a backslash.
        {"big5", 950, "A55C", "A55CB35C275C"},
        {"big5", 1252, "A55C", "A55CB35C275C"},
        {"gbk", 1252, "955C", "955CD6D0275C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " in code page " + std::to_string(c.codePage));
        // Kept in a named variable so that it lives to the end of the iteration, through the posts
        // and the disconnect.
        auto codePage = qvtest::ScopedCodePage(c.codePage);
        Make(std::string("CREATE TABLE cs_dbcs (k VARCHAR(10) PRIMARY KEY, v VARCHAR(20), n INT) "
                         "CHARACTER SET ") +
                 c.charset,
             "DROP TABLE IF EXISTS cs_dbcs");
        Exec(std::string("INSERT INTO cs_dbcs VALUES (X'") + c.key + "', X'" + c.value + "', 0)");
        // Holds the characters that the Session passed to Use() points to.
        const String charset = Utf8ToUtf16(c.charset);
        Use({c.charset, false, charset.c_str()});
        for (const bool updateAll : {false, true}) {
            auto table = NewTable(u"cs_dbcs");
            table->GetOptions().SetUpdateAllFields(updateAll);
            table->Open();
            // Read as 8-bit text, the key must be the session's own two bytes, with nothing
            // converted through the code page.
            EXPECT_EQ(Hex(table->FieldByName(u"k")->GetAsAnsiString()), c.key);
            table->Edit();
            // n goes from 0 to 1 and then to 2, so both passes have a change to post, and the
            // reading below shows that it reached this row.
            table->FieldByName(u"n")->SetAsInteger(updateAll ? 2 : 1);
            // A post that raises is reported with its message instead of ending the test, and the
            // rows are still compared afterwards.
            EXPECT_EQ(RaisedMessage([&] { table->Post(); }), u"(no error)");
            // The whole table is compared, so a lost row, an extra one or a changed key fails as
            // well as a changed text.
            EXPECT_EQ(Rows("SELECT HEX(k), HEX(v), n FROM cs_dbcs"),
                      std::string(c.key) + "\t" + c.value + "\t" + (updateAll ? "2" : "1") + "\n");
        }
        // Closes the session before the next case creates the table again in another character
        // set.
        my->Disconnect();
    }
}

}  // namespace
}  // namespace dal::test
