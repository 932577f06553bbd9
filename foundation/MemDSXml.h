#pragma once

// The dataset XML export: the columns and visible records of a record store written as a
// persisted rowset (namespaces s, dt, rs and z; one s:AttributeType per column, one z:row
// per record), UTF-8 without a byte-order mark. The dataset service drives it with its
// fields; a descendant replaces the column attributes, data types or value texts.

#include <vector>

#include "foundation/CRXml.h"
#include "foundation/MemData.h"
#include "foundation/MemDataRecords.h"
#include "platform/Fields.h"
#include "platform/FormatSettings.h"
#include "platform/Streams.h"

namespace dal {

// One column of the export: the dataset's field and its descriptor. A column without a
// descriptor, and a calculated or lookup field, is left out. Without a field the
// descriptor answers Required and ReadOnly, and a BLOB descriptor counts as a BLOB field.
struct TXmlColumn {
    platform::TField* Field = nullptr;
    TFieldDesc* FieldDesc = nullptr;
};

// Whether the name can be a column's attribute name in a row as it is: letters A-Z and
// a-z, "_", and digits after the first character. An empty name and one that starts with
// "xml" in any case (reserved; "xmlns" would declare a namespace) cannot.
bool IsXmlName(platform::StringView name);

class TDataSetXmlWriter : public platform::TObject {
    PLATFORM_CLASS(TDataSetXmlWriter, platform::TObject)

    TDataSetXmlWriter();
    ~TDataSetXmlWriter() override;

    // The component named in "Data type is not supported" (the dataset); may be nil.
    platform::TComponent* GetComponent() const { return FComponent; }
    void SetComponent(platform::TComponent* value) { FComponent = value; }

    // Writes the schema of the columns and every visible record from the first to the end,
    // and puts the store back on its record, also when an error stops the export (what was
    // written stays in the stream). The caller opens the store before it takes the
    // descriptors: opening may build them anew.
    void SaveToXML(TData* data, const std::vector<TXmlColumn>& columns,
                   platform::TStream* destination);
    // Creates the file, replacing one that exists.
    void SaveToXML(TData* data, const std::vector<TXmlColumn>& columns, const String& fileName);

    // The attributes of a column's s:AttributeType; alias is empty when the descriptor's
    // name is used directly.
    virtual void WriteFieldAttributes(platform::TField* field, TFieldDesc* fieldDesc,
                                      XmlTextWriter& writer, const String& alias);
    // The attributes of a column's s:datatype.
    virtual void WriteFieldDataType(platform::TField* field, TFieldDesc* fieldDesc,
                                    XmlTextWriter& writer, const String& alias);
    // The text of a value that is not Null in the record buffer (numbers with a point).
    virtual void GetFieldXMLValue(platform::TField* field, TFieldDesc* fieldDesc, void* recBuf,
                                  String& value);

protected:
    // The store being exported, while SaveToXML runs.
    TData* GetData() const { return FData; }

private:
    bool IsNullValue(TFieldDesc* fieldDesc, void* recBuf);
    void WriteDocument(const std::vector<TXmlColumn>& columns, XmlTextWriter& writer);

    TData* FData = nullptr;
    platform::TComponent* FComponent = nullptr;
    // The process settings with "." as the decimal separator, taken when an export starts.
    platform::TFormatSettings fPointSettings;
};

}  // namespace dal
