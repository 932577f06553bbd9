// The dataset's BLOB and timestamp fields: values through the fields and through the BLOB
// stream, Null, cancel and old values; the stream's edge cases; TMemDSUtils; the dataset
// service (updater, field classes, updateable descriptors, numeric ranges).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "MemDSTestFixtures.h"
#include "MemDataTestStore.h"
#include "foundation/CRTimeStamp.h"
#include "foundation/MemDS.h"
#include "platform/DataSet.h"
#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

using namespace dal;
using namespace platform;
using memdata_test::Column;
using memds_test::ListStore;

namespace {

using StreamPtr = std::unique_ptr<TStream>;

TSQLTimeStampOffset Stamp(int16_t year, uint16_t month, uint16_t day, uint16_t hour,
                          uint16_t minute, int16_t zoneHour, int16_t zoneMinute) {
    // Zeroes everything first, so seconds and fractions are 0. Hour and minute of the zone are
    // passed as they are and each can carry a sign: -5 with 30 is -05:30, while 0 with -30 is
    // -00:30.
    TSQLTimeStampOffset ts{};
    ts.Year = year;
    ts.Month = month;
    ts.Day = day;
    ts.Hour = hour;
    ts.Minute = minute;
    ts.TimeZoneHour = zoneHour;
    ts.TimeZoneMinute = zoneMinute;
    return ts;
}

// Gives each test a dataset over one integer, three BLOB and two timestamp columns. It is left
// closed so that a test can add persistent fields first, which has to happen before Open.
class BlobDataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dataset is made with this component as its owner, so resetting or replacing `owner`
        // also ends the dataset and everything tests attach to it.
        owner = std::make_unique<TComponent>(nullptr);
        ds = new TMemDataSet(owner.get());
        ds->AttachRecordStore(new ListStore({{u"Id", dtInt32},
                                             {u"Note", dtMemo},
                                             {u"Wide", dtWideMemo},
                                             {u"Bin", dtBlob},
                                             {u"Stamp", dtSQLTimeStamp},
                                             {u"At", dtSQLTimeStampOffset}}));
    }
    void OpenWithRow() {
        ds->Open();
        // The values follow the column order of SetUp. Only Note gets text, five bytes long, which
        // the size checks in later tests count on.
        ds->AppendRecord({Variant(1), Variant(u"hello"), Null(), Null(), Null(), Null()});
    }
    TBlobField* Blob(const char16_t* name) {
        // An unchecked cast, so it may be used only with the names of BLOB columns.
        return static_cast<TBlobField*>(ds->FieldByName(name));
    }
    // Widens each byte to one character, so the result is text only for ASCII content; a UTF-16
    // stream would give a zero character after each letter. It rewinds first and therefore does
    // not depend on the current position.
    String ReadAll(TBlobStream& stream) {
        std::vector<uint8_t> bytes(size_t(stream.Size()));
        stream.Seek(0, soBeginning);
        if (!bytes.empty()) stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
        return String(bytes.begin(), bytes.end());
    }

    std::unique_ptr<TComponent> owner;
    TMemDataSet* ds = nullptr;  // owned by `owner`
};

// ----- Values through the fields, per field type

struct FieldCase {
    const char16_t* Field;
    const char16_t* First;   // the value the record is posted with, through AsString
    const char16_t* Second;  // the value an edit writes
};

std::ostream& operator<<(std::ostream& os, const FieldCase& c) {
    return os << std::string(c.Field, c.Field + std::char_traits<char16_t>::length(c.Field));
}

class FieldValueTest : public BlobDataSetTest, public ::testing::WithParamInterface<FieldCase> {
protected:
    void OpenWithFirst() {
        ds->Open();
        ds->Append();
        ds->FieldByName(u"Id")->SetAsInteger(1);
        ds->FieldByName(GetParam().Field)->SetAsString(GetParam().First);
        ds->Post();
    }
    TField* Field() { return ds->FieldByName(GetParam().Field); }
    String OldText() {
        // Switches the dataset to its old values until the end of the scope. The text is read
        // before the guard goes, so the caller finds the dataset in its former state.
        TempState old(*ds, dsOldValue);
        return Field()->GetAsString();
    }
};

TEST_P(FieldValueTest, AsStringAndAsVariantRoundTripThroughPost) {
    OpenWithFirst();
    EXPECT_FALSE(Field()->GetIsNull());
    EXPECT_EQ(Field()->GetAsString(), GetParam().First);
    ds->Edit();
    // The first value went in as text; this one goes in as a variant, so both ways of writing are
    // covered and both are read back as text.
    Field()->SetAsVariant(Variant(String(GetParam().Second)));
    ds->Post();
    EXPECT_EQ(Field()->GetAsString(), GetParam().Second);
    const Variant value = Field()->GetAsVariant();
    EXPECT_FALSE(value.IsNull());
    // Not every field type need answer a text variant, the timestamps for one, so the content is
    // compared only where it is text.
    if (VarIsStr(value)) {
        EXPECT_EQ(value.AsString(), GetParam().Second);
    }
}

TEST_P(FieldValueTest, NullClearsAndReadsEmpty) {
    OpenWithFirst();
    ds->Edit();
    // Null has to be visible in all three readings: the flag, the variant and an empty text.
    Field()->SetAsVariant(Null());
    ds->Post();
    EXPECT_TRUE(Field()->GetIsNull());
    EXPECT_TRUE(Field()->GetAsVariant().IsNull());
    EXPECT_EQ(Field()->GetAsString(), u"");
}

TEST_P(FieldValueTest, CancelRestoresAndOldValueShowsThePostedValue) {
    OpenWithFirst();
    ds->Edit();
    Field()->SetAsString(GetParam().Second);
    EXPECT_EQ(Field()->GetAsString(), GetParam().Second);
    // While the edit is open the field shows the new text and the old value still shows the posted
    // one. After Cancel the field itself has to return to the posted text.
    EXPECT_EQ(OldText(), GetParam().First);
    ds->Cancel();
    EXPECT_EQ(Field()->GetAsString(), GetParam().First);
}

// The BLOB fields' values also go through a stream.
using BlobFieldValueTest = FieldValueTest;

// The alias gives this test a suite name of its own, so it can be run with the BLOB cases alone.
// The timestamp cases share the other tests, but a BLOB stream cannot be opened on them.
TEST_P(BlobFieldValueTest, StreamWriteIsReadBackByTheField) {
    OpenWithFirst();
    ds->Edit();
    {
        // The inner block ends the stream before the field is examined and the record posted.
        StreamPtr stream(ds->CreateBlobStream(Field(), bmWrite));
        String text = GetParam().Second;
        // The stream takes raw bytes in the form the field keeps: UTF-16 at two bytes a character
        // for the wide memo, ANSI text for the others. `narrow` is made for every case but not
        // used for the wide one.
        const bool wide = dynamic_cast<TWideMemoField*>(Field()) != nullptr;
        AnsiString narrow = UnicodeToAnsi(text);
        if (wide)
            stream->WriteBuffer(text.data(), int64_t(text.size() * 2));
        else
            stream->WriteBuffer(narrow.data(), int64_t(narrow.size()));
    }
    // The write went past the field's own setters, yet the field must count as modified and the
    // old value must remain readable.
    EXPECT_TRUE(Blob(GetParam().Field)->GetModified());
    EXPECT_EQ(OldText(), GetParam().First);
    ds->Post();
    EXPECT_EQ(Field()->GetAsString(), GetParam().Second);
}

// Test names may hold only letters, digits and underscores and must differ within a suite. Plain
// field names do, as long as each field has one case per instantiation.
std::string CaseName(const ::testing::TestParamInfo<FieldCase>& info) {
    const char16_t* f = info.param.Field;
    return std::string(f, f + std::char_traits<char16_t>::length(f));
}

// Only the wide memo gets characters outside ASCII. The other two pass through the ANSI
// conversion, where the result could depend on the code page.
const FieldCase BlobCases[] = {
    {u"Note", u"hello", u"a longer memo text"},
    {u"Wide", u"wide \u00e9t\u00e9", u"\u4e2d\u6587 text"},
    {u"Bin", u"bytes", u"other bytes"},
};

INSTANTIATE_TEST_SUITE_P(Blobs, FieldValueTest, ::testing::ValuesIn(BlobCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Blobs, BlobFieldValueTest, ::testing::ValuesIn(BlobCases), CaseName);
// The texts are written exactly as the fields print them, because the tests compare strings and
// not points in time. The second offset is negative with a half hour, so sign and minutes are both
// checked.
INSTANTIATE_TEST_SUITE_P(TimeStamps, FieldValueTest,
                         ::testing::Values(FieldCase{u"Stamp", u"2024-03-05 10:20:30",
                                                     u"1999-12-31 23:59:59"},
                                           FieldCase{u"At", u"2024-03-05 10:20:30 +02:00",
                                                     u"2024-03-05 10:20:30 -05:30"}),
                         CaseName);

// ----- The dataset with BLOB and offset-timestamp columns

TEST_F(BlobDataSetTest, AppendRecordWithMemoAndNullBlobKeepsTheValues) {
    OpenWithRow();
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"hello");
    EXPECT_TRUE(ds->FieldByName(u"Bin")->GetIsNull());
    EXPECT_TRUE(ds->FieldByName(u"At")->GetIsNull());
    // The test makes no field itself, so this shows which class the dataset chooses for an offset
    // timestamp column.
    EXPECT_NE(dynamic_cast<TDASQLTimeStampOffsetField*>(ds->FieldByName(u"At")), nullptr);
    EXPECT_EQ(ds->FieldByName(u"At")->GetDataType(), ftLibTimeStampOffset);
}

TEST_F(BlobDataSetTest, WriteModeEmptiesTheBlobBeforeAnythingIsWritten) {
    OpenWithRow();
    ds->Edit();
    StreamPtr stream(ds->CreateBlobStream(Blob(u"Note"), bmWrite));
    // Checked before the first write: creating the stream in write mode is enough to drop "hello".
    EXPECT_TRUE(Blob(u"Note")->GetIsNull());
    EXPECT_EQ(stream->Size(), 0);
    stream->WriteBuffer("ab", 2);
    EXPECT_FALSE(Blob(u"Note")->GetIsNull());
}

TEST_F(BlobDataSetTest, ReadWriteModeWritesOverThePosition) {
    OpenWithRow();
    ds->Edit();
    {
        StreamPtr stream(ds->CreateBlobStream(Blob(u"Note"), bmReadWrite));
        // From position 1, "EL" replaces "el" and leaves the length at 5. Seeking -1 from the end
        // then lands on position 4, the final "o", so "hello" becomes "hELlo".
        stream->Seek(1, soBeginning);
        stream->WriteBuffer("EL", 2);
        stream->Seek(-1, soEnd);
        char last = 0;
        EXPECT_EQ(stream->Read(&last, 1), 1);
        EXPECT_EQ(last, 'o');
    }
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"hELlo");
}

TEST_F(BlobDataSetTest, WideMemoStreamReadsEightBitDataAsUtf16OfTwiceTheLength) {
    ds->Open();
    ds->Append();
    // An 8-bit BLOB is put into a UTF-16 column on purpose. The stream has to widen it, so three
    // bytes stored are six bytes read.
    auto* narrow = new TBlob(false);
    narrow->Write(0, 3, "abc");
    TMemDSUtils::SetBlob(ds, ds->FieldByName(u"Wide"), narrow);
    // Drops the reference that came with `new`; the one held by the record keeps the object alive.
    TSharedObject::Release(narrow);  // the record holds it now
    StreamPtr stream(ds->CreateBlobStream(Blob(u"Wide"), bmRead));
    EXPECT_EQ(stream->Size(), 6);
    char16_t text[3] = {};
    EXPECT_EQ(stream->Read(text, 6), 6);
    EXPECT_EQ(String(text, 3), u"abc");
}

// ----- Whole values read by the fields against the same value read through a stream

struct WholeValueCase {
    const char16_t* Field;
    bool WideBlob;     // the record's BLOB holds UTF-16 rather than 8-bit text
    const char* Utf8;  // its text; empty leaves it empty
};

std::ostream& operator<<(std::ostream& os, const WholeValueCase& c) {
    return os << std::string(c.Field, c.Field + std::char_traits<char16_t>::length(c.Field))
              << (c.WideBlob ? " wide " : " narrow ") << c.Utf8;
}

class WholeBlobValueTest : public BlobDataSetTest,
                           public ::testing::WithParamInterface<WholeValueCase> {
protected:
    void OpenWithBlob(const String& text) {
        ds->Open();
        ds->Append();
        ds->FieldByName(u"Id")->SetAsInteger(1);
        // The form of the BLOB comes from the case and not from the column, so it can disagree
        // with the field: UTF-16 in the plain memo or 8-bit text in the wide one.
        auto* blob = new TBlob(GetParam().WideBlob);
        if (GetParam().WideBlob) {
            // Sizes are counted in bytes, two for each UTF-16 unit. An empty text writes nothing
            // and leaves a BLOB of length zero.
            if (!text.empty()) blob->Write(0, uint32_t(text.size() * 2), text.data());
        } else {
            const AnsiString narrow = UnicodeToAnsi(text);
            if (!narrow.empty()) blob->Write(0, uint32_t(narrow.size()), narrow.data());
        }
        // Done while the new record has not been posted yet. A BLOB cannot be replaced in this way
        // once the stored record shares it.
        TMemDSUtils::SetBlob(ds, Field(), blob);
        TSharedObject::Release(blob);  // the record holds it now
        ds->Post();
    }
    TBlobField* Field() { return Blob(GetParam().Field); }
    // The bytes of the stream are the reference for the field's own readers, so they are fetched
    // anew in each state and for whichever value, current or old, the dataset shows.
    std::vector<uint8_t> StreamBytes() {
        StreamPtr stream(ds->CreateBlobStream(Field(), bmRead));
        std::vector<uint8_t> bytes(size_t(stream->Size()));
        if (!bytes.empty()) stream->ReadBuffer(bytes.data(), int64_t(bytes.size()));
        return bytes;
    }
    // Every whole-value reader of the field agrees with the stream.
    void ExpectFieldReadsAsTheStream(const char* where) {
        SCOPED_TRACE(where);
        const std::vector<uint8_t> bytes = StreamBytes();
        // Bytes and ANSI text are the raw content of the stream, even for a wide memo. Only the
        // text reading interprets it: as UTF-16 for the wide memo, through the ANSI conversion
        // otherwise.
        EXPECT_EQ(Field()->GetAsBytes(), bytes);
        EXPECT_EQ(Field()->GetAsAnsiString(), AnsiString(bytes.begin(), bytes.end()));
        String expected;
        if (dynamic_cast<TWideMemoField*>(Field()) != nullptr) {
            expected.resize(bytes.size() / 2);
            if (!expected.empty()) std::memcpy(expected.data(), bytes.data(), expected.size() * 2);
        } else {
            expected = AnsiToUnicode(AnsiString(bytes.begin(), bytes.end()));
        }
        EXPECT_EQ(Field()->GetAsString(), expected);
    }
};

TEST_P(WholeBlobValueTest, FieldReadsGiveWhatTheStreamGivesInEveryState) {
    const String text = Utf8ToUtf16(GetParam().Utf8);
    OpenWithBlob(text);
    ExpectFieldReadsAsTheStream("browse");
    ds->Edit();
    // Adds letters outside ASCII, so the edited value differs from the stored one and also depends
    // on the right conversion.
    Field()->SetAsString(text + u" \u00e6\u00f8");
    ExpectFieldReadsAsTheStream("edit");
    {
        // The guard affects field and stream alike, so both must now answer the value from before
        // the edit.
        TempState old(*ds, dsOldValue);
        ExpectFieldReadsAsTheStream("old value");
    }
    ds->Cancel();
    ExpectFieldReadsAsTheStream("after cancel");
}

// Covers matching and mismatched pairs of column and BLOB form, and the empty value in both kinds
// of memo.
const WholeValueCase WholeValueCases[] = {
    {u"Note", false, "plain memo"},
    {u"Note", true, "memo held as UTF-16 \xc3\xa9"},
    {u"Wide", true, "Troms\xc3\xb8"},
    {u"Wide", false, "eight-bit in a wide memo"},
    {u"Bin", false, "raw bytes"},
    {u"Wide", true, ""},
    {u"Note", false, ""},
};

// Uses the default numbered names, because the field names repeat within these cases and could not
// tell them apart.
INSTANTIATE_TEST_SUITE_P(Blobs, WholeBlobValueTest, ::testing::ValuesIn(WholeValueCases));

// A fetch leaves short values held in the string heap of the store. Every whole-value read
// of such a value answers what the TBlob made for it answers; reading alone makes none.
TEST_F(BlobDataSetTest, HeldValuesReadAsTheirBlobAndReadingMakesNone) {
    const String wide = u"wide \u00e6";
    struct Case {
        const char* name;
        const char16_t* field;
        std::string bytes;  // as held
        THeldForm form;
    };
    // Explicit lengths keep zero bytes that would otherwise end the literal. The odd count leaves
    // half a UTF-16 unit at the end, the four-byte UTF-8 character needs a surrogate pair, and in
    // "two bytes in a step" the character begins at byte 15 and ends at byte 16, across the edge
    // of a step.
    const Case cases[] = {
        {"memo bytes", u"Note", "plain memo \xe6", THeldForm::Bytes},
        {"binary with zeros", u"Bin", std::string("\0raw\0", 5), THeldForm::Bytes},
        {"UTF-16 bytes", u"Wide",
         std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2),
         THeldForm::Bytes},
        {"UTF-16, odd byte count", u"Wide", std::string("a\0b", 3), THeldForm::Bytes},
        {"UTF-8 text", u"Wide", "Troms\xc3\xb8 \xf0\x9d\x84\x9e note 17 note 17", THeldForm::Utf8},
        {"malformed UTF-8", u"Wide", "ab\xff\xc3", THeldForm::Utf8},
        {"UTF-8 at the limit", u"Wide", std::string(MaxHeldBlobSize, 'u'), THeldForm::Utf8},
        // ASCII runs that end just before, on and after the decoder's sixteen-byte steps,
        // and a character that breaks a step.
        {"ASCII, fifteen bytes", u"Wide", std::string(15, 'a'), THeldForm::Utf8},
        {"ASCII, sixteen bytes", u"Wide", std::string(16, 'b'), THeldForm::Utf8},
        {"ASCII, thirty-three bytes", u"Wide", std::string(33, 'c'), THeldForm::Utf8},
        {"two bytes in a step", u"Wide", std::string(15, 'd') + "\xc3\xa5" + std::string(20, 'e'),
         THeldForm::Utf8},
        {"one non-ASCII character", u"Wide", "\xe2\x82\xac", THeldForm::Utf8},
        {"ANSI text", u"Wide", "ansi \xe6", THeldForm::Ansi},
    };
    ds->Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ds->Append();
        ds->FieldByName(u"Id")->SetAsInteger(1);
        ds->Post();
        // The stored record's value becomes a held one, as the fetch stores it.
        auto* store = static_cast<TMemData*>(ds->GetData());
        TFieldDesc* desc = store->FieldByName(c.field);
        // Each pass deletes its record at the end, so the first item is always the one just
        // posted.
        void* record = TBlockManager::GetRecordPtr(store->GetFirstItem());
        // Lets go of what the column refers to before its pointer is overwritten below; afterwards
        // nothing could reach that object.
        store->FreeComplexField(record, desc);
        void* held = NewHeldBlobValue(*store->GetStringHeap(), desc->GetDataType() == dtWideMemo,
                                      c.bytes.data(), uint32_t(c.bytes.size()), c.form);
        // What the record stores in this column is the pointer itself, so the address is copied to
        // the column's offset and not the bytes it leads to.
        std::memcpy(static_cast<char*>(record) + desc->GetOffset(), &held, sizeof held);
        // The column was posted without a value. Its Null flag has to be lifted, or the fields
        // would never look at the pointer.
        store->SetNull(desc, record, false);
        // Moves to the record again, so the fields read the bytes changed underneath the dataset.
        ds->First();

        TBlobField* field = Blob(c.field);
        THeldBlobBytes bytes;
        const String text = field->GetAsString();
        const std::vector<uint8_t> raw = field->GetAsBytes();
        const AnsiString ansi = field->GetAsAnsiString();
        EXPECT_FALSE(field->GetIsNull());
        // Checked after all three readings: a true answer means that the value is still in its
        // held form.
        EXPECT_TRUE(ReadHeldBlob(held, bytes)) << "a read made a TBlob";

        // Asking for the BLOB object is what converts the value. From here on the held form is
        // gone, and the same three readings must give the results saved before.
        TBlob* blob = ds->GetBlob(field);  // made now
        ASSERT_NE(blob, nullptr);
        EXPECT_FALSE(ReadHeldBlob(held, bytes));
        EXPECT_EQ(field->GetAsString(), text);
        EXPECT_EQ(field->GetAsBytes(), raw);
        EXPECT_EQ(field->GetAsAnsiString(), ansi);
        // Guards against two empty readings passing as equal.
        EXPECT_FALSE(raw.empty());
        ds->Delete();
    }
}

TEST_F(BlobDataSetTest, OldValueStreamReadsTheBlobAsBeforeTheEdit) {
    OpenWithRow();
    ds->Edit();
    ds->FieldByName(u"Note")->SetAsString(u"changed");
    {
        // The guard spans creation and reading of the stream, so the whole transfer works on the
        // old value.
        TempState old(*ds, dsOldValue);
        StreamPtr stream(ds->CreateBlobStream(Blob(u"Note"), bmRead));
        EXPECT_EQ(ReadAll(static_cast<TBlobStream&>(*stream)), u"hello");
    }
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"changed");
}

TEST_F(BlobDataSetTest, SeekPastTheEndReadsNothing) {
    OpenWithRow();
    StreamPtr stream(ds->CreateBlobStream(Blob(u"Note"), bmRead));
    // Seeking beyond the five bytes is allowed; the read then answers 0 and raises nothing.
    stream->Seek(100, soBeginning);
    char buffer[4];
    EXPECT_EQ(stream->Read(buffer, 4), 0);
}

// A position outside 0 .. 2^31 - 1 once reached the store as a 32-bit unsigned offset
// (about 4 GB); now such a transfer moves nothing and the BLOB stays as it was.
TEST_F(BlobDataSetTest, PositionsOutsideTheBlobRangeTransferNothing) {
    struct Case {
        int64_t Position;
        int64_t Count;
    };
    // A negative start is refused even when the range would reach valid bytes, as with 2 bytes
    // from -1. The case that starts one below the maximum is valid at its start but ends past the
    // range, so position plus count matters. 2^40 would become 0 if cut to 32 bits and would
    // overwrite the beginning of the value.
    const Case cases[] = {{-1, 2},
                          {-5, 1},
                          {std::numeric_limits<int32_t>::max() - 1, 4},
                          {std::numeric_limits<int32_t>::max(), 1},
                          {int64_t(1) << 40, 1}};
    OpenWithRow();
    ds->Edit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Position);
        StreamPtr stream(ds->CreateBlobStream(Blob(u"Note"), bmReadWrite));
        stream->Seek(c.Position, soBeginning);
        // Four bytes, the largest count among the cases.
        char buffer[4] = {'x', 'y', 'z', 'w'};
        // Write and Read report the refusal by answering 0. WriteBuffer demands the full count, so
        // the same refusal reaches its caller as EWriteError.
        EXPECT_EQ(stream->Write(buffer, c.Count), 0);
        EXPECT_EQ(stream->Read(buffer, c.Count), 0);
        EXPECT_THROW(stream->WriteBuffer(buffer, c.Count), EWriteError);
        EXPECT_EQ(stream->Size(), 5);
    }
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"hello");
}

TEST_F(BlobDataSetTest, StreamWithoutAnActiveRecordIsEmptyAndAcceptsNothing) {
    ds->Open();  // no records
    // The dataset is only browsing, a state in which a stream for writing raises when there is a
    // record. Without a record the stream is created anyway, has size 0 and moves no bytes.
    StreamPtr stream(ds->CreateBlobStream(Blob(u"Note"), bmReadWrite));
    EXPECT_EQ(stream->Size(), 0);
    EXPECT_EQ(stream->Write("abc", 3), 0);
    char c;
    EXPECT_EQ(stream->Read(&c, 1), 0);
}

TEST_F(BlobDataSetTest, WritingStreamsNeedAnEditAndAWritableField) {
    OpenWithRow();
    try {
        StreamPtr stream(ds->CreateBlobStream(Blob(u"Note"), bmWrite));
        FAIL() << "browse mode accepted a write stream";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find(u"Dataset not in edit or insert mode"), String::npos);
    }
    // A write stream empties the BLOB as it is created, so the check of the state has to come
    // before that; the text would be lost otherwise.
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"hello");
    ds->Edit();
    Blob(u"Note")->SetReadOnly(true);
    try {
        StreamPtr stream(ds->CreateBlobStream(Blob(u"Note"), bmReadWrite));
        FAIL() << "a read-only field accepted a write stream";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find(u"Field 'Note' cannot be modified"), String::npos);
    }
    // Read-only bars writing streams alone; reading still works on the same field and during the
    // same edit.
    StreamPtr reader(ds->CreateBlobStream(Blob(u"Note"), bmRead));
    EXPECT_EQ(reader->Size(), 5);
}

TEST_F(BlobDataSetTest, BlobStreamOfANonBlobFieldRaises) {
    OpenWithRow();
    // The StreamPtr would free the stream if the call returned one instead of throwing.
    EXPECT_THROW(StreamPtr(ds->CreateBlobStream(ds->FieldByName(u"Id"), bmRead)), EDatabaseError);
}

TEST_F(BlobDataSetTest, GetBlobAnswersTheRecordsBlobOrNil) {
    // The cast picks the overload that takes a field. The call comes before Open and must answer
    // null without needing a record.
    EXPECT_EQ(ds->GetBlob(static_cast<TField*>(nullptr)), nullptr);
    OpenWithRow();
    TBlob* blob = ds->GetBlob(ds->FieldByName(u"Note"));
    ASSERT_NE(blob, nullptr);
    // Asking by field, by name or by descriptor leads to the same object and not to copies, hence
    // the comparison of pointers.
    EXPECT_EQ(blob, ds->GetBlob(String(u"Note")));
    EXPECT_EQ(blob->GetSize(), 5u);
    EXPECT_EQ(TMemDSUtils::GetBlob(ds, ds->GetFieldDesc(String(u"Note"))), blob);
    try {
        // A column that holds no BLOB raises here, whereas a null field answers null.
        ds->GetBlob(String(u"Id"));
        FAIL() << "an integer descriptor gave a BLOB";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Field is not BLOB");
    }
}

TEST_F(BlobDataSetTest, SetBlobReplacesTheRecordsBlobAndTellsWhetherTheClassIsTheSame) {
    ds->Open();
    ds->Append();
    ds->FieldByName(u"Id")->SetAsInteger(1);
    // Without a field there is nothing to replace, and the answer is false.
    EXPECT_FALSE(TMemDSUtils::SetBlob(ds, nullptr, nullptr));
    // The store keeps compressed BLOBs.
    auto* blob = new TCompressedBlob(false);
    blob->Write(0, 3, "new");
    EXPECT_TRUE(TMemDSUtils::SetBlob(ds, ds->FieldByName(u"Note"), blob));
    // One reference belongs to the test and one to the record, so SetBlob took its own and the
    // caller still has to release the first.
    EXPECT_EQ(blob->GetRefCount(), 2);
    TSharedObject::Release(blob);
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"new");
    auto* plain = new TBlob(false);
    plain->Write(0, 5, "plain");
    // False reports only that the class differs from that of the BLOB being replaced; the new
    // value is stored all the same, as the next check shows.
    EXPECT_FALSE(TMemDSUtils::SetBlob(ds, ds->FieldByName(u"Note"), plain));
    TSharedObject::Release(plain);
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"plain");
    ds->Post();
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"plain");
}

// The stored record and its edit share the BLOB object; replacing it there would free what
// the store still holds.
TEST_F(BlobDataSetTest, SetBlobOfASharedRecordRaisesAndKeepsTheValue) {
    OpenWithRow();
    // The first pass tries the record while browsing, the second while editing. No pass may let
    // the replacement in, since in both the stored record shares the BLOB.
    for (bool edit : {false, true}) {
        if (edit) ds->Edit();
        TBlob* blob = ds->GetBlob(ds->FieldByName(u"Note"))->CreateBlob();
        blob->Write(0, 3, "new");
        EXPECT_THROW(TMemDSUtils::SetBlob(ds, ds->FieldByName(u"Note"), blob), EDatabaseError);
        // The refused BLOB stays with the test, which must release it in each pass.
        TSharedObject::Release(blob);
        EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"hello");
    }
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"hello");
}

// A posted record ends the field's Modified flag: a later write stream needs an edit again.
TEST_F(BlobDataSetTest, PostEndsTheBlobFieldsModifiedFlag) {
    OpenWithRow();
    ds->Edit();
    ds->FieldByName(u"Note")->SetAsString(u"edited");
    EXPECT_TRUE(Blob(u"Note")->GetModified());
    ds->Post();
    EXPECT_FALSE(Blob(u"Note")->GetModified());
    // Asks for write mode while browsing. If the flag outlived Post, the stream would be accepted
    // and would empty the posted text.
    EXPECT_THROW(StreamPtr(ds->CreateBlobStream(Blob(u"Note"), bmWrite)), EDatabaseError);
    EXPECT_EQ(ds->FieldByName(u"Note")->GetAsString(), u"edited");
}

// Closing during an edit once freed the BLOB the edit shares with the stored record, and the
// store freed it again.
TEST_F(BlobDataSetTest, ClosingDuringABlobEditDropsTheEdit) {
    OpenWithRow();
    ds->Edit();
    ds->FieldByName(u"Note")->SetAsString(u"unsaved");
    // Closes with the edit still open, neither posted nor cancelled.
    ds->Close();
    EXPECT_FALSE(ds->GetActive());
    ds->Open();
    // Neither the unsaved text nor the posted row outlives Close, because the records belong to
    // the open store.
    EXPECT_TRUE(ds->IsEmpty());
}

// ----- Offset timestamps

TEST_F(BlobDataSetTest, OffsetTimestampTextEndsWithTheSignedOffset) {
    struct Case {
        int16_t ZoneHour;
        int16_t ZoneMinute;
        const char16_t* Suffix;
    };
    // For -05:30 the hour carries the sign and the minutes are positive. For -00:30 the hour is
    // zero and cannot carry one, so the sign must be taken from the minutes.
    const Case cases[] = {
        {2, 0, u" +02:00"}, {-5, 30, u" -05:30"}, {0, -30, u" -00:30"}, {14, 0, u" +14:00"}};
    OpenWithRow();
    auto* at = static_cast<TDASQLTimeStampOffsetField*>(ds->FieldByName(u"At"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ZoneHour * 100 + c.ZoneMinute);
        ds->Edit();
        at->SetValue(Stamp(2024, 3, 5, 10, 20, c.ZoneHour, c.ZoneMinute));
        ds->Post();
        String text = at->GetAsString();
        String suffix = c.Suffix;
        // Without this the subtraction below could wrap around, as the sizes are unsigned.
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        EXPECT_EQ(at->GetValue().TimeZoneHour, c.ZoneHour);
        EXPECT_EQ(at->GetDisplayText(), text);
    }
}

TEST_F(BlobDataSetTest, OffsetTimestampValuesThroughVariantDateTimeAndText) {
    OpenWithRow();
    auto* at = static_cast<TDASQLTimeStampOffsetField*>(ds->FieldByName(u"At"));
    ds->Edit();
    at->SetAsVariant(Variant(Stamp(2024, 3, 5, 10, 20, 2, 0)));
    TSQLTimeStampOffset value = at->GetAsVariant().AsSQLTimeStampOffset();
    EXPECT_EQ(value.Year, 2024);
    EXPECT_EQ(value.TimeZoneHour, 2);
    // The offset is not applied to the date-time.
    EXPECT_DOUBLE_EQ(at->GetAsDateTime(),
                     SQLTimeStampToDateTime(SQLTimeStampOffsetToSQLTimeStamp(value)));
    // The local hour stays 10; applying the offset of two hours would have given 8.
    EXPECT_EQ(at->GetAsSQLTimeStamp().Hour, 10);
    try {
        // An unassigned variant is not the same as Null: Null clears a field, this one raises and
        // must leave the stored value as it was.
        at->SetAsVariant(Variant());
        FAIL() << "an unassigned variant was stored";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Unassigned variant value");
    }
    EXPECT_EQ(at->GetValue().Hour, 10);
    // Text that cannot be read raises before anything is stored, so the hour is still 10. An empty
    // text, in contrast, is accepted and clears the field.
    EXPECT_THROW(at->SetAsString(u"not a time"), EConvertError);
    EXPECT_EQ(at->GetValue().Hour, 10);
    at->SetAsString(u"");
    EXPECT_TRUE(at->GetIsNull());
    EXPECT_TRUE(at->GetAsVariant().IsNull());
    EXPECT_EQ(at->GetAsDateTime(), 0);
}

TEST_F(BlobDataSetTest, LibraryTimestampFieldScalesFractionsAndFormatsFromTheFields) {
    // Made and attached before Open, so the dataset works with this field for the column. While
    // the value is Null it shows no text and a date-time of 0.
    auto* stamp = new TDASQLTimeStampField(owner.get());
    stamp->SetFieldName(u"Stamp");
    stamp->SetDataSet(ds);
    ds->Open();
    ds->Append();
    EXPECT_EQ(stamp->GetDisplayText(), u"");
    EXPECT_EQ(stamp->GetAsDateTime(), 0);
    // Fractions of 5,000,000 are half a second to the date-time.
    stamp->SetAsSQLTimeStamp(TSQLTimeStamp{2024, 3, 5, 10, 20, 30, 5000000});
    ds->Post();
    // Fractions count in ten-millionths of a second, so 5,000,000 becomes 500 milliseconds.
    EXPECT_DOUBLE_EQ(stamp->GetAsDateTime(), EncodeDateTime(2024, 3, 5, 10, 20, 30, 500));
    // Minutes are written nn because mm stands for the month. The format shapes the display text
    // only, and GetAsString does not follow it.
    stamp->SetDisplayFormat(u"yyyymmdd hhnnss");
    EXPECT_EQ(stamp->GetDisplayText(), u"20240305 102030");
    EXPECT_EQ(stamp->GetAsString(),
              FormatDateTimeText(u"", stamp->GetAsSQLTimeStamp(), FormatSettings()));
}

// ----- The service

class CountingUpdater : public TDataSetUpdater {
public:
    using TDataSetUpdater::TDataSetUpdater;
    ~CountingUpdater() override { ++destroyed; }
    // Shared by all instances, so the test sets it to zero before it creates any.
    static inline int destroyed = 0;
};

TEST_F(BlobDataSetTest, ServiceOwnsAndReplacesItsUpdater) {
    // The service is asked for before use, since GetDataSetService is read right after it.
    ds->CheckDataSetService();
    TDataSetService* service = ds->GetDataSetService();
    ASSERT_NE(service->GetUpdater(), nullptr);
    CountingUpdater::destroyed = 0;
    service->SetUpdater(new CountingUpdater(service));
    service->SetUpdater(new CountingUpdater(service));
    // Setting the second updater destroyed the first one; the second is still alive and is
    // destroyed by FreeUpdater. An updater handed over here must not be deleted by the caller.
    EXPECT_EQ(CountingUpdater::destroyed, 1);
    service->FreeUpdater();
    EXPECT_EQ(service->GetUpdater(), nullptr);
    EXPECT_EQ(CountingUpdater::destroyed, 2);
}

TEST_F(BlobDataSetTest, BaseServiceKnowsNoProperties) {
    ds->CheckDataSetService();
    Variant value;
    EXPECT_THROW(ds->GetDataSetService()->SetProp(1, Variant(1)), EAssertionFailed);
    EXPECT_THROW(ds->GetDataSetService()->GetProp(1, value), EAssertionFailed);
}

TEST_F(BlobDataSetTest, PersistentFieldsMakeOnlyTheirDescriptorsUpdateable) {
    // Attached before Open and the only field, so Note has a descriptor but no field, and its
    // descriptor is not updateable.
    auto* id = new TIntegerField(owner.get());
    id->SetFieldName(u"Id");
    id->SetDataSet(ds);
    ds->Open();
    EXPECT_TRUE(ds->GetFieldDesc(String(u"Id"))->GetUpdateable());
    EXPECT_FALSE(ds->GetFieldDesc(String(u"Note"))->GetUpdateable());
}

// ----- Numeric ranges

struct RangeCase {
    uint16_t DataType;
    // Length counts all digits and Scale those after the point. An integer's bound is 10^Length -
    // 1, so a length of 4 gives 9999. A float of length 7 and scale 2 has five digits before the
    // point and reaches 99999.99.
    uint16_t Length;
    uint16_t Scale;
    int64_t Max;
    int64_t Min;
    double FloatMax = 0;  // a float field's bounds are -FloatMax .. FloatMax
};

// Ranges are set on persistent fields only.
void AddPersistentField(TMemDataSet* ds, uint16_t dataType) {
    // Goes from the store's data type to a field type and from there to its class, so the field
    // fits the column whatever type a case names. The dataset is its owner.
    TField* field = DefaultFieldClass(ds->GetFieldTypeOfDataType(dataType))(ds);
    field->SetFieldName(u"N");
    field->SetDataSet(ds);
}

class FieldRangeTest : public ::testing::TestWithParam<RangeCase> {};

// The bounds are exact: single precision once refused 99,999,999,999 for a length of 11.
TEST_P(FieldRangeTest, BoundsFollowThePrecisionAndTheFieldType) {
    const RangeCase& c = GetParam();
    TComponent owner(nullptr);
    auto* ds = new TMemDataSet(&owner);
    ds->AttachRecordStore(new ListStore({{u"N", c.DataType, c.Length, c.Scale}}));
    AddPersistentField(ds, c.DataType);
    // Switched on before Open, so it is already in force when the fields are set up.
    ds->SetNumberRange(true);
    ds->Open();
    TField* field = ds->FieldByName(u"N");
    // Float fields are settled here and return; the integer checks below must not see them.
    if (auto* floatField = dynamic_cast<TFloatField*>(field)) {
        EXPECT_DOUBLE_EQ(floatField->GetMaxValue(), c.FloatMax);
        EXPECT_DOUBLE_EQ(floatField->GetMinValue(), -c.FloatMax);
        EXPECT_EQ(floatField->GetPrecision(), c.Length);
        return;
    }
    auto* intField = dynamic_cast<TIntegerField*>(field);
    ASSERT_NE(intField, nullptr);
    EXPECT_EQ(intField->GetMaxValue(), c.Max);
    EXPECT_EQ(intField->GetMinValue(), c.Min);
    // From 19 digits on the limits of the 64-bit type apply, and adding one to the maximum would
    // overflow.
    if (c.DataType == dtInt64 && c.Length < 19) {
        ds->Append();
        field->SetAsLargeInt(intField->GetMaxValue());
        // For a length of 11 the bound 99999999999 was just accepted, and 100000000000 must be
        // refused.
        EXPECT_THROW(field->SetAsLargeInt(intField->GetMaxValue() + 1), Exception);
        ds->Cancel();
    }
}

// Where the digits allow more than the type holds, the limits of the type win. Ten digits would
// reach 9999999999, above the 32-bit maximum, and five digits 99999, above the 16-bit one.
INSTANTIATE_TEST_SUITE_P(Types, FieldRangeTest,
                         ::testing::Values(RangeCase{dtInt32, 4, 0, 9999, -9999},
                                           RangeCase{dtInt64, 6, 0, 999999, -999999},
                                           RangeCase{dtInt64, 11, 0, 99999999999, -99999999999},
                                           RangeCase{dtInt64, 18, 0, 999999999999999999,
                                                     -999999999999999999},
                                           RangeCase{dtInt32, 10, 0, INT32_MAX, INT32_MIN},
                                           RangeCase{dtInt16, 5, 0, INT16_MAX, INT16_MIN},
                                           RangeCase{dtFloat, 12, 0, 0, 0, 999999999999.0},
                                           RangeCase{dtFloat, 7, 2, 0, 0, 99999.99}));

TEST(FieldRangeLimits, DefaultFieldsGetTheirRangesToo) {
    TComponent owner(nullptr);
    auto* ds = new TMemDataSet(&owner);
    ds->AttachRecordStore(new ListStore({{u"N", dtInt32, 4}}));
    ds->SetNumberRange(true);
    // No field was attached, so the one the dataset creates here has to get its range too: 9999
    // for four digits, which makes 10000 one too many.
    ds->Open();
    auto* field = static_cast<TIntegerField*>(ds->FieldByName(u"N"));
    EXPECT_EQ(field->GetMaxValue(), 9999);
    ds->Append();
    EXPECT_THROW(field->SetAsInteger(10000), Exception);
}

TEST(FieldRangeLimits, LargeintBeyondEighteenDigitsTakesTheTypesLimits) {
    TComponent owner(nullptr);
    auto* ds = new TMemDataSet(&owner);
    ds->AttachRecordStore(new ListStore({{u"N", dtInt64, 20}}));
    AddPersistentField(ds, dtInt64);
    ds->SetNumberRange(true);
    ds->Open();
    auto* field = static_cast<TIntegerField*>(ds->FieldByName(u"N"));
    // Twenty digits would need a bound near 10^20, which 64 bits cannot hold, so the field takes
    // the full range of the type.
    EXPECT_EQ(field->GetMaxValue(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(field->GetMinValue(), std::numeric_limits<int64_t>::min());
}

}  // namespace

// A stream's SetSize cuts or pads the BLOB in place; Cancel must bring the old bytes back as
// it does after a write.
TEST_F(BlobDataSetTest, CancelRestoresTheBlobAfterTheStreamResizedIt) {
    struct ResizeCase {
        const char* name;
        std::function<void(TStream*)> change;
    };
    // "hello" takes 5 bytes in Note and Bin and 10 in Wide, so 2 cuts and 14 pads in all three.
    // Cutting to 1 leaves half a character in Wide, and the write then appends two bytes to it.
    const ResizeCase cases[] = {
        {"shrink", [](TStream* s) { s->SetSize(2); }},
        {"grow", [](TStream* s) { s->SetSize(14); }},
        {"shrink then write",
         [](TStream* s) {
             s->SetSize(1);
             s->Seek(0, soEnd);
             s->WriteBuffer("XY", 2);
         }},
    };
    for (const char16_t* field : {u"Note", u"Wide", u"Bin"}) {
        for (const ResizeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " +
                         std::string(field, field + std::char_traits<char16_t>::length(field)));
            // Called by hand to start each combination afresh: assigning a new owner destroys the
            // previous one together with its dataset.
            SetUp();
            ds->Open();
            ds->AppendRecord({Variant(1)});
            ds->Edit();
            ds->FieldByName(field)->SetAsString(u"hello");
            // The value is posted before the edit that resizes it, so that Cancel has a stored
            // value to return to.
            ds->Post();
            ds->Edit();
            {
                StreamPtr stream(ds->CreateBlobStream(Blob(field), bmReadWrite));
                c.change(stream.get());
            }
            // Proves that the resize reached the field; if it had done nothing, the check after
            // Cancel would pass without meaning.
            EXPECT_NE(ds->FieldByName(field)->GetAsString(), u"hello") << "the edit changed it";
            ds->Cancel();
            EXPECT_EQ(ds->FieldByName(field)->GetAsString(), u"hello");
        }
    }
}
