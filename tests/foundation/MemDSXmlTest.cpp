// The dataset's XML export through its service: the document of a dataset's fields and
// records, the dataset's state around the export, and a descendant service's steps.
//
// The export is compared byte for byte with tests/foundation/golden/dataset.xml. After a
// deliberate change of the output, regenerate it with
//   QV_UPDATE_GOLDEN=1 build/<dir>/tests/foundation_tests --gtest_filter='DataSetXmlExport.*'
// and review the difference before keeping it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MemDSTestFixtures.h"
#include "XmlTestSupport.h"
#include "foundation/CRXml.h"
#include "foundation/MemDS.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/Streams.h"

using namespace dal;
using namespace platform;
using namespace xml_test;
using memds_test::ListStore;

namespace {

// The TComponent owner frees the datasets, so a test keeps plain pointers and deletes nothing.
// SetUp leaves `ds` with its record store attached but still closed.
class DataSetXmlExport : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<TComponent>(nullptr);
        ds = MakeDataSet(new TMemDataSet(owner.get()));
    }
    TMemDataSet* MakeDataSet(TMemDataSet* dataSet) {
        dataSet->AttachRecordStore(new ListStore({{u"ID", dtInt32},
                                                  {u"First Name", dtWStr, 20},
                                                  {u"Note", dtMemo},
                                                  {u"Photo", dtBlob},
                                                  {u"Ratio", dtFMTBCD, 8, 3},
                                                  {u"Weight", dtFloat},
                                                  {u"Born", dtDate}}));
        return dataSet;
    }
    // Leaves the dataset open with three records: one with everything but Photo, one with ID and
    // Photo alone, and one with ID alone. The gaps matter, because a null field must give no
    // attribute in its row.
    void Fill(TMemDataSet* dataSet) {
        dataSet->Open();
        dataSet->SetLocalUpdate(true);
        // Values go by column position, so the Null() in fourth place is Photo. The year 987 has
        // three digits and must come out padded, as 0987-03-04.
        dataSet->AppendRecord({Variant(1), Variant(u"Jos\u00e9 O'Neil & Co"),
                               Variant(u"two\r\nlines <b>"), Null(), Variant(StrToBcd(u"1.125")),
                               Variant(72.5), Variant::FromDateTime(EncodeDate(987, 3, 4))});
        dataSet->Append();
        dataSet->FieldByName(u"ID")->SetAsInteger(2);
        dataSet->FieldByName(u"Photo")->SetAsBytes({0x00, 0x7F, 0xFF, 0x10});
        dataSet->Post();
        dataSet->AppendRecord({Variant(3)});
        dataSet->SetLocalUpdate(false);
    }
    // The string is built from the stream's start and size, so it does not depend on where the
    // export left the stream position.
    std::string Export(TMemDataSet* dataSet) {
        TMemoryStream bytes;
        dataSet->SaveToXML(&bytes);
        return std::string(bytes.Memory(), bytes.Memory() + bytes.Size());
    }

    std::unique_ptr<TComponent> owner;
    TMemDataSet* ds = nullptr;  // owned by `owner`
};

TEST_F(DataSetXmlExport, MatchesGoldenFile) {
    Fill(ds);
    const std::string xml = Export(ds);
    const auto golden = std::filesystem::path(QV_TEST_SOURCE_DIR) / "golden" / "dataset.xml";
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    // The file is rewritten before the comparison, so an update run compares the export with what
    // it has just written. The temporary stream closes at the end of the statement, before
    // ReadFile opens the file, and binary mode keeps the document's CR LF line ends as they are.
    if (update != nullptr && std::string(update) == "1")
        std::ofstream(golden, std::ios::binary) << xml;
    EXPECT_EQ(xml, ReadFile(golden)) << "regenerate with QV_UPDATE_GOLDEN=1 (see the top)";
}

TEST_F(DataSetXmlExport, ParsesBackToTheFieldValues) {
    Fill(ds);
    // An empty result is taken to mean that no Python parser could run, and the test is skipped.
    // An XML parser turns raw line breaks inside an attribute into spaces, so the CR LF of Note
    // comes back only if the export wrote it escaped. "First Name" holds a space, which an XML
    // name cannot, and appears under the alias c1.
    const std::string parsed = ParsedRows(Export(ds));
    if (parsed.empty()) GTEST_SKIP() << "python3 is not on this machine";
    EXPECT_EQ(parsed,
              "{\"Born\": \"0987-03-04\", \"ID\": \"1\", \"Note\": \"two\\r\\nlines <b>\", "
              "\"Ratio\": \"1.125\", \"Weight\": \"72.5\", \"c1\": \"Jos\\u00e9 O'Neil & Co\"}\n"
              "{\"ID\": \"2\", \"Photo\": \"007FFF10\"}\n"
              "{\"ID\": \"3\"}\n");
}

// Numbers keep the point under a comma locale, FMTBCD included, as the store-level writer has
// them.
TEST_F(DataSetXmlExport, NumbersKeepThePointUnderACommaLocale) {
    Fill(ds);
    // The comma is set after Fill, so it is in force for the export and not while the records are
    // made.
    Restore comma(FormatSettings().DecimalSeparator, u',');
    const std::vector<std::string> rows = RowLines(Export(ds));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].find("Ratio='1.125'"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("Weight='72.5'"), std::string::npos) << rows[0];
}

TEST_F(DataSetXmlExport, FileHoldsWhatTheStreamGets) {
    Fill(ds);
    const auto path = TempPath("dataset_export.xml");
    // The path already holds a file, so text left over from it, or an export appended to it, would
    // show in the comparison below.
    std::ofstream(path) << "older and longer content that the export replaces";
    ds->SaveToXML(String(path.u16string()));
    EXPECT_EQ(ReadFile(path), Export(ds));
    std::filesystem::remove(path);
}

TEST_F(DataSetXmlExport, ClosedDataSetIsOpenedForTheExportAndClosedAgain) {
    // An in-memory store has no records before it is opened; the schema comes from the open.
    const std::string xml = Export(ds);
    // The export had to open the dataset to get its fields, and must leave it closed as it found
    // it. The schema is then written in full while the data element holds no rows.
    EXPECT_FALSE(ds->GetActive());
    EXPECT_NE(xml.find("<s:AttributeType name='ID'"), std::string::npos);
    EXPECT_NE(xml.find("<rs:data>\r\n  </rs:data>"), std::string::npos);
}

TEST_F(DataSetXmlExport, OpenDataSetReturnsToItsRecord) {
    Fill(ds);
    ds->First();
    ds->Next();
    // Writing the rows moves through the records, so the export has to come back to the second
    // one, where First and Next put the cursor.
    Export(ds);
    EXPECT_TRUE(ds->GetActive());
    EXPECT_EQ(ds->FieldByName(u"ID")->GetAsInteger(), 2);
}

// A service whose value step reads the fields: they show the record being written.
class FieldTextService : public TDataSetService {
    PLATFORM_CLASS(FieldTextService, TDataSetService)
    using TDataSetService::TDataSetService;

    // Only ID is changed here; the other fields take the inherited text. Reading through the
    // field, not the descriptor, is what shows whether the cursor stands on the record being
    // written.
    void GetFieldXMLValue(TField* field, TFieldDesc* fieldDesc, String& value) override {
        if (field->GetFieldName() == u"ID")
            value = u"#" + field->GetAsString();
        else
            TDataSetService::GetFieldXMLValue(field, fieldDesc, value);
    }
    // The inherited attributes go first and the extra one joins the same element. It belongs to
    // the field's schema entry, not to the rows, as the exact row texts in the test below show.
    void WriteFieldAttributes(TField* field, TFieldDesc* fieldDesc, XmlTextWriter& writer,
                              const String& alias) override {
        TDataSetService::WriteFieldAttributes(field, fieldDesc, writer, alias);
        writer.WriteAttributeString(u"rs:extra", field->GetFieldName());
    }
};

class FieldTextDataSet : public TMemDataSet {
public:
    using TMemDataSet::TMemDataSet;
    // The dataset makes its service from the class returned here, so this override is what brings
    // FieldTextService into SaveToXML.
    TDataSetServiceClass GetDataSetServiceClass() const override {
        return DataSetServiceClassOf<FieldTextService>();
    }
};

TEST_F(DataSetXmlExport, DescendantServiceStepsReadTheRecordThroughTheFields) {
    TMemDataSet* own = MakeDataSet(new FieldTextDataSet(owner.get()));
    Fill(own);
    const std::string xml = Export(own);
    const std::vector<std::string> rows = RowLines(xml);
    ASSERT_EQ(rows.size(), 3u);
    // The ID differs from row to row only if the fields follow the export; a cursor left in place
    // would repeat one number.
    EXPECT_EQ(rows[1], "<z:row ID='#2' Photo='007FFF10' />");
    EXPECT_EQ(rows[2], "<z:row ID='#3' />");
    EXPECT_NE(xml.find("rs:extra='First Name'"), std::string::npos);
}

// An unsupported column stops the export with its error; the dataset is as it was.
TEST_F(DataSetXmlExport, UnsupportedTypeStopsAndRestores) {
    auto* other = new TMemDataSet(owner.get());
    other->AttachRecordStore(new ListStore({{u"ID", dtInt32}, {u"At", dtSQLTimeStampOffset}}));
    other->Open();
    // The timestamp is null in both records, so the error comes from the column's type and not
    // from a value.
    other->AppendRecord({Variant(1), Null()});
    other->AppendRecord({Variant(2), Null()});
    // The cursor is put on the first of two records, so a cursor left elsewhere by the failed
    // export would show in the ID check below.
    other->First();
    TMemoryStream bytes;
    try {
        other->SaveToXML(&bytes);
        FAIL() << "an offset timestamp column was exported";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find(u"Data type is not supported"), String::npos);
    }
    EXPECT_TRUE(other->GetActive());
    EXPECT_EQ(other->FieldByName(u"ID")->GetAsInteger(), 1);
    // Controls left disabled by the error path would stay so for the dataset's later users.
    EXPECT_FALSE(other->ControlsDisabled());
}

}  // namespace
