// The XML writer (escaping, attributes, namespaces, nesting and its errors), the text
// writer under it, and the rowset export of a record store.
//
// The export is compared byte for byte with tests/foundation/golden/rowset.xml. After a
// deliberate change of the output, regenerate it with
//   QV_UPDATE_GOLDEN=1 build/<dir>/tests/foundation_tests --gtest_filter='RowsetExport.*'
// and review the difference before keeping it. The written documents are also read back
// with a real XML parser (python3's xml.dom.minidom) when python3 is on the machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MemDataTestStore.h"
#include "XmlTestSupport.h"
#include "foundation/CRXml.h"
#include "foundation/MemDSXml.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataList.h"
#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/DateUtils.h"
#include "platform/Fields.h"
#include "platform/FormatSettings.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

using namespace dal;
using memdata_test::Column;
using platform::String;
using platform::Variant;

namespace {

using namespace xml_test;

std::string Utf8(const String& text) {
    return platform::Utf16ToUtf8(text);
}

// Runs a script against a writer over a byte stream and answers what reached the stream.
String Written(const std::function<void(XmlTextWriter&)>& script,
               XmlFormatting formatting = fmtIndented, char16_t quote = u'"') {
    // The writers are declared after the byte stream they write to, so they are destroyed before
    // it. An exception from the script skips Close and passes to the caller, which the misuse test
    // relies on.
    platform::TBytesStream bytes;
    StreamWriter stream(&bytes, Encoding::UTF8());
    XmlTextWriter writer(&stream);
    writer.SetFormatting(formatting);
    writer.SetQuoteChar(quote);
    script(writer);
    // Must come before the bytes are read, or text still held by the writers could be missing from
    // the answer. It does not end the writer's use: one script calls Close itself and goes on
    // writing.
    writer.Close();
    const auto& data = bytes.Bytes();
    return platform::Utf8ToUtf16(std::string(data.begin(), data.end()));
}

// ---------------------------------------------------------------------------------------
// Escaping

TEST(XmlTextWriter, XmlEscapeKeepsEveryValueReadable) {
    struct Case {
        const char* name;
        String text;
        String escaped;
    };
    // Markup characters, tabs and line breaks become hexadecimal references without padding, so
    // '&' (0x26) gives "&#x26;". A parser would turn a literal tab or line break in an attribute
    // into a space, which the reference prevents. Characters that XML 1.0 cannot carry, and halves
    // of surrogate pairs, become U+FFFD, one for one. The control character literals are split
    // because a \x escape takes every hex digit after it: "\x01b" would be a single character.
    const Case cases[] = {
        {"plain text", u"Rider 42", u"Rider 42"},
        {"markup characters", u"&'\"<>", u"&#x26;&#x27;&#x22;&#x3c;&#x3e;"},
        {"an entity is not taken as one", u"&amp;", u"&#x26;amp;"},
        {"cdata end", u"a]]>b", u"a]]&#x3e;b"},
        {"line breaks and tab survive attribute normalisation", u"a\tb\r\nc",
         u"a&#x9;b&#xd;&#xa;c"},
        {"control characters",
         u"a\x01"
         u"b\x1F",
         u"a\xFFFD"
         u"b\xFFFD"},
        {"non-characters", u"\xFFFE\xFFFF", u"\xFFFD\xFFFD"},
        {"surrogate pair", u"\xD83D\xDE00", u"\xD83D\xDE00"},
        {"high surrogate at the end", u"a\xD83D", u"a\xFFFD"},
        {"high surrogate before a plain character", u"\xD83Dx", u"\xFFFDx"},
        {"lone low surrogate", u"x\xDE00", u"x\xFFFD"},
        {"accents", u"Jos\xE9 \xDCnal", u"Jos\xE9 \xDCnal"},
        {"empty", u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(XmlTextWriter::XmlEscape(c.text)), Utf8(c.escaped)) << c.name;
}

// ---------------------------------------------------------------------------------------
// Writing

TEST(XmlTextWriter, WritesElementsAttributesAndText) {
    struct Case {
        const char* name;
        XmlFormatting formatting;
        char16_t quote;
        std::function<void(XmlTextWriter&)> script;
        String expected;
    };
    const Case cases[] = {
        {"nested elements, attributes closed as empty tags, empty element gets an end tag",
         fmtIndented, u'\'',
         [](XmlTextWriter& w) {
             // Two ways to end an element meet here. WriteEndElement closes `child`, which has an
             // attribute and no content, as " />"; WriteFullEndElement gives `empty` an end tag on
             // a line of its own. Each level indents by two spaces, and the quote character is the
             // one set on the writer.
             w.WriteStartElement(u"root");
             w.WriteAttributeString(u"a", u"1");
             w.WriteStartElement(u"child");
             w.WriteAttributeString(u"b", u"x<y");
             w.WriteEndElement();
             w.WriteStartElement(u"empty");
             w.WriteFullEndElement();
             w.WriteFullEndElement();
         },
         u"<root a='1'>\r\n  <child b='x&#x3c;y' />\r\n  <empty>\r\n  </empty>\r\n</root>"},
        {"element strings: one level deeper right after a bare start tag", fmtIndented, u'"',
         [](XmlTextWriter& w) {
             w.WriteStartElement(u"r");
             // Written straight after the bare <r>, this element is indented by four spaces, while
             // the start tag of `s`, also a child of `r`, gets two. Inside `s`, whose start tag
             // carries an attribute, `b` and `c` get the four spaces of their real depth.
             w.WriteElementString(u"a", u"1&2");
             w.WriteStartElement(u"s");
             w.WriteAttributeString(u"k", u"v");
             w.WriteElementString(u"b", u"");
             // With three arguments the middle one is the namespace and the last the text; the
             // namespace comes out as an xmlns attribute.
             w.WriteElementString(u"c", u"urn:x", u"3");
             w.WriteFullEndElement();
             w.WriteFullEndElement();
         },
         u"<r>\r\n    <a>1&#x26;2</a>\r\n  <s k=\"v\">\r\n    <b></b>\r\n    <c "
         u"xmlns=\"urn:x\">3</c>\r\n  </s>\r\n</r>"},
        {"namespaces of elements and attributes, escaped; no indentation without formatting",
         fmtNone, u'"',
         [](XmlTextWriter& w) {
             // Without formatting the line breaks stay and only the indentation goes. The
             // namespace is escaped like any other attribute value.
             w.WriteStartElement(u"p", u"x", u"urn:a&b");
             // The namespace comes last here, after the value, unlike in WriteStartElement. Its
             // declaration xmlns:q is written behind the attribute that uses the prefix.
             w.WriteAttributeString(u"q", u"y", u"1", u"urn:q");
             w.WriteStartElement(u"z", u"urn:d");
             // `z` has a namespace but no attribute of its own, and it ends with a full end tag.
             // The declaration alone does not earn the short " />" form.
             w.WriteEndElement();
             w.WriteEndElement();
         },
         u"<p:x xmlns:p=\"urn:a&#x26;b\" q:y=\"1\" xmlns:q=\"urn:q\">\r\n<z "
         u"xmlns=\"urn:d\">\r\n</z>\r\n</p:x>"},
        {"text content is escaped and keeps its end", fmtIndented, u'"',
         [](XmlTextWriter& w) {
             // After text the end tag follows directly, without line break or indentation, because
             // added white space would become part of the content.
             w.WriteStartElement(u"t");
             w.WriteString(u"a<b & ]]> c");
             w.WriteFullEndElement();
         },
         u"<t>a&#x3c;b &#x26; ]]&#x3e; c</t>"},
        {"an attribute after a flush inside the start tag still lands in it", fmtIndented, u'"',
         [](XmlTextWriter& w) {
             w.WriteStartElement(u"a");
             // The '>' of a start tag is held back until something other than an attribute
             // follows. A flush at this point therefore leaves the tag open, and the element can
             // still take `k` and end as " />".
             w.Close();
             w.WriteAttributeString(u"k", u"v");
             w.WriteEndElement();
         },
         u"<a k=\"v\" />"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(Written(c.script, c.formatting, c.quote)), Utf8(c.expected)) << c.name;
}

TEST(XmlTextWriter, MisuseRaisesXmlException) {
    struct Case {
        const char* name;
        std::function<void(XmlTextWriter&)> script;
        String message;
    };
    // Both text and the end tag of a child put the writer into this state, since either one has
    // already closed the start tag that could take attributes. Before the first element the state
    // is called Start instead.
    const String contentState =
        u"Token WriteAttributeString in state Content would result in an invalid XML document";
    const Case cases[] = {
        {"element prefix without namespace",
         [](XmlTextWriter& w) { w.WriteStartElement(u"p", u"x", u""); },
         u"Cannot use a prefix with an empty namespace"},
        {"attribute prefix without namespace",
         [](XmlTextWriter& w) {
             // The element itself is valid, so the exception can come only from the attribute's
             // prefix.
             w.WriteStartElement(u"x");
             w.WriteAttributeString(u"p", u"a", u"v", u"");
         },
         u"Cannot use a prefix with an empty namespace"},
        {"attribute after text",
         [](XmlTextWriter& w) {
             w.WriteStartElement(u"x");
             w.WriteString(u"t");
             w.WriteAttributeString(u"a", u"v");
         },
         contentState},
        {"attribute after an end tag",
         [](XmlTextWriter& w) {
             // Ending `y` returns to `x`, but the start tag of `x` was closed when `y` began, so
             // the attribute has no place to go.
             w.WriteStartElement(u"x");
             w.WriteStartElement(u"y");
             w.WriteEndElement();
             w.WriteAttributeString(u"a", u"v");
         },
         contentState},
        {"attribute before any element",
         [](XmlTextWriter& w) { w.WriteAttributeString(u"a", u"v"); },
         u"Token WriteAttributeString in state Start would result in an invalid XML document"},
        {"end without start", [](XmlTextWriter& w) { w.WriteEndElement(); },
         u"There was no XML start tag open"},
        {"full end after the root closed",
         [](XmlTextWriter& w) {
             // The first call closes the root and brings the depth to zero; the second finds no
             // open element and must throw.
             w.WriteStartElement(u"x");
             w.WriteFullEndElement();
             w.WriteFullEndElement();
         },
         u"There was no XML start tag open"},
    };
    for (const Case& c : cases) {
        try {
            Written(c.script);
            // A non-fatal failure, so the remaining cases still run when one script fails to
            // throw.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const XmlException& e) {
            EXPECT_EQ(Utf8(e.Message()), Utf8(c.message)) << c.name;
        }
    }
}

TEST(XmlTextWriter, RefusedEndLeavesTheNestingAsItWas) {
    const String text = Written([](XmlTextWriter& w) {
        w.WriteStartElement(u"a");
        w.WriteFullEndElement();
        // The exception is caught inside the script, which then goes on with the same writer. Had
        // the refused call lowered the depth below zero, the lines after it would be indented
        // wrongly: `b` must start at column zero and `c` at two spaces.
        EXPECT_THROW(w.WriteEndElement(), XmlException);
        w.WriteStartElement(u"b");
        w.WriteStartElement(u"c");
        w.WriteAttributeString(u"k", u"v");
        w.WriteEndElement();
        w.WriteFullEndElement();
    });
    EXPECT_EQ(Utf8(text), "<a>\r\n</a><b>\r\n  <c k=\"v\" />\r\n</b>");
}

// ---------------------------------------------------------------------------------------
// StreamWriter

TEST(StreamWriter, WritesTheEncodingsBytesWithoutMark) {
    struct Case {
        const char* name;
        Encoding* encoding;
        std::string bytes;
    };
    // The text is U+00E9 and U+20AC. The system code page holds each in one byte, E9 and 80, while
    // UTF-8 needs two and three. Neither result starts with a byte order mark, and both lines end
    // in CR LF.
    const Case cases[] = {
        {"system code page", Encoding::Default(), "\xE9\x80\r\n"},
        {"UTF-8", Encoding::UTF8(), "\xC3\xA9\xE2\x82\xAC\r\n"},
    };
    for (const Case& c : cases) {
        platform::TBytesStream bytes;
        StreamWriter writer(&bytes, c.encoding);
        writer.WriteLine(u"\xE9\x20AC");
        // Reads the bytes while the writer is still alive, so WriteLine must have passed them on
        // without waiting for a close.
        EXPECT_EQ(std::string(bytes.Bytes().begin(), bytes.Bytes().end()), c.bytes) << c.name;
    }
}

TEST(StreamWriter, FileIsReplacedOrAppendedTo) {
    const auto path = TempPath("streamwriter.txt");
    // Removes what an interrupted run may have left, since the first step needs the file to be
    // missing.
    std::filesystem::remove(path);
    const String name = platform::Utf8ToUtf16(path.string());
    // Opens the file anew at each call and in binary mode, so it compares exactly the bytes on
    // disk.
    auto contents = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    { StreamWriter(name, true).Write(u"new"); }  // append to a missing file creates it
    // The writer above is a temporary that ends with its statement, so the file has been written
    // and let go before it is read here.
    EXPECT_EQ(contents(), "new");
    { StreamWriter(name, true).Write(u"+more"); }
    EXPECT_EQ(contents(), "new+more");
    { StreamWriter(name, false).Write(u"x"); }
    EXPECT_EQ(contents(), "x");
    std::filesystem::remove(path);
}

// ---------------------------------------------------------------------------------------
// Rowset export

// A record list over a column list, open from the start.
class RowsetStore : public memdata_test::ColumnStore<TMemData> {
public:
    // InitFields comes before Open, and both have run before a test can call Field() or Append(),
    // which need the descriptors and an open store.
    explicit RowsetStore(std::vector<Column> columns) : ColumnStore(std::move(columns)) {
        InitFields();
        Open();
    }

    TFieldDesc* Field(int index) const { return FFields->GetItems(index); }

    // Appends a record; an Empty variant leaves the column Null, and `blobs` fills BLOBs.
    void Append(const std::vector<Variant>& values,
                const std::function<void(RowsetStore&, void*)>& blobs = {}) {
        // The record is built in a zeroed local buffer that ends with this call. It has to be
        // complete, BLOBs included, by the time AppendRecord takes it.
        std::vector<uint8_t> bytes(size_t(GetRecordSize()), 0);
        void* buf = bytes.data();
        InitRecord(buf, false);
        // Must precede the values and the callback: it makes the objects that complex columns such
        // as BLOBs refer to, and the callback writes into them through GetBlob.
        CreateComplexFields(buf, true);
        for (size_t i = 0; i < values.size(); ++i) {
            // An Empty variant only holds a position, so later values still meet their columns.
            // Columns beyond the end of `values` are not touched either: a list with one value
            // sets just the first column and leaves the rest Null.
            if (!values[i].IsEmpty()) PutFieldAsVariant(Field(int(i)), buf, values[i]);
        }
        if (blobs) blobs(*this, buf);
        AppendRecord(buf);
    }
};

// Owns the fields of a column list.
struct Columns {
    // Owns the fields, while `list` only points to them and to the store's descriptors. Both this
    // object and the store must therefore live until the export is done.
    std::vector<std::unique_ptr<platform::TField>> fields;
    std::vector<TXmlColumn> list;

    template <class F>
    F* Add(TFieldDesc* desc) {
        // The field gets no owner component, so the unique_ptr taken on the next line is the only
        // thing that frees it.
        auto* field = new F(nullptr);
        fields.emplace_back(field);
        list.push_back({field, desc});
        return field;
    }
    // A column without a field object, for which the export has to find name, type and value
    // through the descriptor alone.
    void AddBare(TFieldDesc* desc) { list.push_back({nullptr, desc}); }
};

std::string Export(TData& store, const std::vector<TXmlColumn>& columns,
                   TDataSetXmlWriter* writer = nullptr) {
    // Used only when the caller passes no writer of its own.
    TDataSetXmlWriter plain;
    platform::TBytesStream bytes;
    (writer != nullptr ? writer : &plain)->SaveToXML(&store, columns, &bytes);
    return std::string(bytes.Bytes().begin(), bytes.Bytes().end());
}

// The fixture and its records address these columns by position, 0 for ID up to 13 for Age, so a
// new column belongs at the end. The real column c1 is there to collide with the aliases made for
// unusable names: "First Name" becomes c2 because c1 is taken.
const std::vector<Column> RiderColumns = {
    {u"ID", dtInt32},       {u"First Name", dtWStr, 20}, {u"Code", dtAStr, 6, 0, true},
    {u"Born", dtDate},      {u"Registered", dtDateTime}, {u"Stamp", dtSQLTimeStamp},
    {u"Fee", dtBCD, 10, 2}, {u"Weight", dtFloat, 6, 1},  {u"Ratio", dtFMTBCD, 8, 3},
    {u"Active", dtBool},    {u"Photo", dtBlob},          {u"Notes", dtWideMemo},
    {u"c1", dtInt16},       {u"Age", dtInt32},
};

// Mixes the three kinds of column an export can get: field with descriptor, descriptor alone, and
// field alone.
struct RiderFixture {
    RowsetStore store{RiderColumns};
    Columns columns;

    RiderFixture() {
        TFieldDesc* id = store.Field(0);
        id->SetIsKey(true);
        id->SetIsAutoIncrement(true);
        id->SetActualName(u"ID");
        columns.Add<platform::TIntegerField>(id)->SetRequired(true);
        store.Field(1)->SetActualName(u"first_name");
        columns.Add<platform::TWideStringField>(store.Field(1));
        columns.AddBare(store.Field(2));
        columns.Add<platform::TDateField>(store.Field(3))->SetReadOnly(true);
        columns.AddBare(store.Field(4));
        columns.AddBare(store.Field(5));
        columns.AddBare(store.Field(6));
        columns.AddBare(store.Field(7));
        columns.AddBare(store.Field(8));
        columns.Add<platform::TBooleanField>(store.Field(9));
        columns.Add<platform::TBlobField>(store.Field(10));
        columns.Add<platform::TWideMemoField>(store.Field(11));
        columns.Add<platform::TSmallintField>(store.Field(12));
        // The first record stores 40 in this column, yet the rows read back show no Age: a
        // calculated field gives no row attribute.
        columns.Add<platform::TIntegerField>(store.Field(13))->SetCalculated(true);
        columns.Add<platform::TIntegerField>(nullptr);  // a field without descriptor

        platform::TSQLTimeStamp stamp{2024, 5, 6, 7, 8, 9, 500};
        // Values follow the column order. The scaled currency 125000 stands for 12.5, as the scale
        // is 10000. The year 987 must come out padded as 0987, and the half seconds of both
        // timestamps do not appear in the exported text. The two Variant() entries before the last
        // two values are the BLOB columns, filled by the callback.
        store.Append(
            {Variant(1), Variant(String(u"Jos\xE9 & Zo\xEB O'Neil")), Variant(String(u"AB")),
             Variant::FromDateTime(platform::EncodeDate(987, 3, 4)),
             Variant::FromDateTime(platform::EncodeDateTime(2024, 5, 6, 7, 8, 9, 500)),
             Variant(stamp), Variant(platform::Currency::FromScaled(125000)), Variant(72.5),
             Variant(platform::StrToBcd(u"1.125")), Variant(true), Variant(), Variant(),
             Variant(short(7)), Variant(40)},
            [](RowsetStore& s, void* buf) {
                // Starts with a zero byte, so a lost leading zero would show: the expected text is
                // 007FFF10.
                const uint8_t photo[] = {0x00, 0x7F, 0xFF, 0x10};
                s.GetBlob(s.Field(10), buf)->Write(0, sizeof photo, photo);
                s.GetBlob(s.Field(11), buf)
                    ->SetAsWideString(u"line1\r\nline2\t<end>\x01 \xD83D\xDE00");
            });
        // Every column but ID stays Null, and such columns are left out of the row instead of
        // being written empty.
        store.Append({Variant(2)});
        // Looks sparse but tests values that are easily mistaken for Null: an all-zero timestamp
        // and false must both be written, as 0000-00-00T00:00:00 and False.
        store.Append({Variant(3), Variant(String(u"\xDCnal")), Variant(), Variant(), Variant(),
                      Variant(platform::TSQLTimeStamp{}), Variant(), Variant(-0.5), Variant(),
                      Variant(false)});
    }
};

TEST(RowsetExport, MatchesGoldenFile) {
    RiderFixture f;
    const std::string xml = Export(f.store, f.columns.list);
    const auto golden = std::filesystem::path(QV_TEST_SOURCE_DIR) / "golden" / "rowset.xml";
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    // Only the exact value 1 rewrites the golden file. The comparison below then reads back what
    // was just written, so a run in this mode says nothing about whether the output is right.
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(golden.parent_path());
        // Binary mode keeps the CR LF pairs as they are, and the temporary stream closes the file
        // at the end of the statement, before it is read.
        std::ofstream(golden, std::ios::binary) << xml;
    }
    EXPECT_EQ(xml, ReadFile(golden)) << "regenerate with QV_UPDATE_GOLDEN=1 (see the top)";
}

TEST(RowsetExport, ParsesBackToTheStoredValues) {
    RiderFixture f;
    const std::string parsed = ParsedRows(Export(f.store, f.columns.list));
    // An empty answer means that no parser ran. A document the parser refuses answers ERROR
    // instead and so fails the comparison below.
    if (parsed.empty()) GTEST_SKIP() << "python3 is not on this machine";
    // The CR LF and the tab in Notes survive only because they were written as character
    // references. Attributes are listed by sorted name, capitals first, not in column order.
    EXPECT_EQ(parsed,
              "{\"Active\": \"True\", \"Born\": \"0987-03-04\", \"Code\": \"AB\", \"Fee\": "
              "\"12.5\", \"ID\": \"1\", \"Notes\": \"line1\\r\\nline2\\t<end>\\ufffd "
              "\\ud83d\\ude00\", \"Photo\": \"007FFF10\", \"Ratio\": \"1.125\", \"Registered\": "
              "\"2024-05-06T07:08:09\", \"Stamp\": \"2024-05-06T07:08:09\", \"Weight\": "
              "\"72.5\", \"c1\": \"7\", \"c2\": \"Jos\\u00e9 & Zo\\u00eb O'Neil\"}\n"
              "{\"ID\": \"2\"}\n"
              "{\"Active\": \"False\", \"ID\": \"3\", \"Stamp\": \"0000-00-00T00:00:00\", "
              "\"Weight\": \"-0.5\", \"c2\": \"\\u00dcnal\"}\n");
}

TEST(RowsetExport, NumbersUseAPointUnderACommaLocale) {
    RowsetStore store({{u"F", dtFloat},
                       {u"S", dtSingle},
                       {u"B", dtBCD, 10, 2},
                       {u"N", dtFMTBCD, 8, 2},
                       {u"G", dtFloat, 8, 2}});
    // The values cover separate number paths. 1.1f must print as 1.1 and not with the digits that
    // widening to double would add. The last column, a float of length 8 and scale 2, is padded to
    // 1234.50 without a thousands separator, while the BCD columns keep 1.5.
    store.Append({Variant(1.5), Variant(1.1f), Variant(platform::Currency::FromScaled(15000)),
                  Variant(platform::StrToBcd(u"1.5")), Variant(1234.5)});
    Columns columns;
    for (int i = 0; i < 5; ++i) columns.AddBare(store.Field(i));
    // These settings are shared by the whole process, so they must be reset on the normal path and
    // when the export throws. Otherwise later tests would format numbers with a comma.
    platform::FormatSettings().DecimalSeparator = u',';
    platform::FormatSettings().ThousandSeparator = u'.';
    std::string xml;
    try {
        xml = Export(store, columns.list);
    } catch (...) {
        platform::ResetFormatSettings();
        throw;
    }
    platform::ResetFormatSettings();
    EXPECT_EQ(RowLines(xml),
              std::vector<std::string>{"<z:row F='1.5' S='1.1' B='1.5' N='1.5' G='1234.50' />"});
}

TEST(RowsetExport, AliasesNamesThatCannotBeRowAttributes) {
    // An alias is c plus a counter that passes over names in use. Here c1 is a real column, though
    // it comes after the first two that need an alias, so those get c2 and c3, "2nd" gets c4 and
    // the last accented name c5. "2nd" is the fifth column, which shows that the number is not the
    // column position.
    RowsetStore store({{u"ID", dtInt32},
                       {u"First Name", dtWStr, 10},
                       {u"xmlns", dtWStr, 10},
                       {u"c1", dtWStr, 10},
                       {u"2nd", dtWStr, 10},
                       {u"\xDCnal", dtWStr, 10},
                       {u"_ok9", dtWStr, 10}});
    store.Append({Variant(1), Variant(String(u"a")), Variant(String(u"c")), Variant(String(u"d")),
                  Variant(String(u"e")), Variant(String(u"f")), Variant(String(u"g"))});
    Columns columns;
    for (int i = 0; i < 7; ++i) columns.AddBare(store.Field(i));
    const std::string xml = Export(store, columns.list);
    EXPECT_EQ(RowLines(xml), std::vector<std::string>{"<z:row ID='1' c2='a' c3='c' c1='d' c4='e' "
                                                      "c5='f' _ok9='g' />"});
    // A renamed column keeps its real name in rs:name. The true c1 has no rs:name, and its
    // rs:number is 4, its position counted from one.
    for (const char* schema : {"name='c2' rs:name='First Name'", "name='c3' rs:name='xmlns'",
                               "name='c1' rs:number='4'", "name='c5' rs:name='\xC3\x9Cnal'"})
        EXPECT_NE(xml.find(schema), std::string::npos) << schema;
    const std::string parsed = ParsedRows(xml);
    if (!parsed.empty()) {
        // Without a parser the text is empty and this check is passed over; ERROR would mean that
        // the document is not well formed.
        EXPECT_NE(parsed, "ERROR\n");
    }
}

TEST(RowsetExport, StoreReturnsToItsPosition) {
    RowsetStore store({{u"ID", dtInt32}});
    for (int id = 1; id <= 3; ++id) store.Append({Variant(id)});
    Columns columns;
    columns.AddBare(store.Field(0));

    // Starts in the middle: all three rows must be exported whatever the position, and the store
    // must then stand on record 2 again.
    store.SetRecordNo(2);
    EXPECT_EQ(RowLines(Export(store, columns.list)).size(), 3u);
    EXPECT_EQ(store.GetRecordNo(), 2);

    // Before the first record and after the last are positions of their own, so giving back a
    // record number would not be enough for them.
    store.SetToBegin();
    Export(store, columns.list);
    EXPECT_TRUE(store.GetBof());
    store.SetToEnd();
    Export(store, columns.list);
    EXPECT_TRUE(store.GetEof());
}

TEST(RowsetExport, UnsupportedTypeStopsAndRestores) {
    // ID comes first so that part of the schema is already written when the second column's type
    // is refused.
    RowsetStore store({{u"ID", dtInt32}, {u"At", dtSQLTimeStampOffset}});
    for (int id = 1; id <= 3; ++id) store.Append({Variant(id)});
    Columns columns;
    columns.AddBare(store.Field(0));
    columns.AddBare(store.Field(1));
    store.SetRecordNo(3);

    TDataSetXmlWriter writer;
    platform::TBytesStream bytes;
    try {
        writer.SaveToXML(&store, columns.list, &bytes);
        ADD_FAILURE() << "no exception";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(Utf8(e.Message()), "Data type is not supported");
    }
    EXPECT_EQ(store.GetRecordNo(), 3);
    // What was written before the error stays in the stream. The type is refused while the schema
    // is being written, so no data section has begun.
    const std::string written(bytes.Bytes().begin(), bytes.Bytes().end());
    EXPECT_NE(written.find("<s:AttributeType name='ID'"), std::string::npos);
    EXPECT_EQ(written.find("<rs:data"), std::string::npos);
}

TEST(RowsetExport, BlobOfManyPiecesIsOneHexText) {
    RowsetStore store({{u"B", dtBlob}});
    std::vector<uint8_t> data(20000);
    // The i * 7 part repeats every 256 bytes; adding i / 256 shifts each repeat by one, so byte 0
    // is 0 and byte 256 is 1. Pieces that are swapped or written twice therefore change the text.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
    store.Append({}, [&](RowsetStore& s, void* buf) {
        TBlob* blob = s.GetBlob(s.Field(0), buf);
        // Set before the first write, so that 20000 bytes fill many pieces. The writes of 3000
        // bytes span several pieces each, and the last one, at 18000, is cut to 2000.
        blob->SetPieceSize(1000);
        for (size_t at = 0; at < data.size(); at += 3000)
            blob->Write(uint32_t(at), uint32_t(std::min<size_t>(3000, data.size() - at)),
                        data.data() + at);
        // Makes sure the value really is in more than one piece, without which the test would
        // prove nothing. A failure here leaves only the callback, not the test.
        ASSERT_NE(blob->FirstPiece()->Next, nullptr);
    });
    Columns columns;
    columns.AddBare(store.Field(0));
    std::string hex;
    for (uint8_t b : data) {
        static const char digits[] = "0123456789ABCDEF";
        // High half of the byte first, two digits a byte, with no break where one piece ends and
        // the next begins.
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    EXPECT_EQ(RowLines(Export(store, columns.list)),
              std::vector<std::string>{"<z:row B='" + hex + "' />"});
}

// A descendant replaces the value texts; the escaping stays the writer's.
TEST(RowsetExport, DescendantReplacesValueText) {
    struct Upper : TDataSetXmlWriter {
        void GetFieldXMLValue(platform::TField* field, TFieldDesc* desc, void* recBuf,
                              String& value) override {
            // Lets the base class make the text first and then wraps it. The angle brackets added
            // here come out escaped, which shows that escaping happens after this method returns.
            TDataSetXmlWriter::GetFieldXMLValue(field, desc, recBuf, value);
            value = u"<" + value + u">";
        }
    } writer;
    RowsetStore store({{u"ID", dtInt32}});
    store.Append({Variant(5)});
    Columns columns;
    columns.AddBare(store.Field(0));
    EXPECT_EQ(RowLines(Export(store, columns.list, &writer)),
              std::vector<std::string>{"<z:row ID='&#x3c;5&#x3e;' />"});
}

}  // namespace
