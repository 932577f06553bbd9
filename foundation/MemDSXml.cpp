/*
 * Exports records as rowset XML: a schema that describes the columns, then one z:row element per
 * record with its non-null values as attributes. TDataSetXmlWriter does this over a TData store
 * and a column list; its SaveToXML prepares the shared state and puts the store's position back,
 * while WriteDocument walks the columns and then the records. For a dataset, TDataSetService opens
 * it if need be and runs a ServiceXmlWriter, whose overrides pass the schema and value steps to
 * the service, which calls back into the writer's store-level forms. FData and fXmlWriter are set
 * during a run alone, so the steps cannot be called outside one.
 */
#include "foundation/MemDSXml.h"

#include <cstring>
#include <unordered_set>

#include "foundation/CRFunctions.h"
#include "foundation/MemDS.h"
#include "foundation/MemDataBlob.h"
#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/DataSetTypes.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/SqlTimeStamp.h"
#include "platform/StringUtils.h"
#include "platform/Variants.h"

namespace dal {

using platform::StringView;
using platform::TField;
using platform::TFloatFormat;

namespace {

// The largest signed 32-bit number, written as the maximum length of memos and blobs in place of a
// declared one.
constexpr char16_t MaxLengthText[] = u"2147483647";

bool IsAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// XML reserves names that begin with these three letters in any case, so XmlData is refused as
// well as xml.
bool StartsWithXml(StringView name) {
    if (name.size() < 3) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    return lower(name[0]) == u'x' && lower(name[1]) == u'm' && lower(name[2]) == u'l';
}

bool IsRequired(const TField* field, const TFieldDesc* desc) {
    // The dataset's field, where there is one, decides over the store's descriptor. The next two
    // functions follow the same rule; a column without a field relies on the descriptor.
    return field != nullptr ? field->GetRequired() : desc->GetRequired();
}

bool IsReadOnly(const TField* field, const TFieldDesc* desc) {
    return field != nullptr ? field->GetReadOnly() : desc->GetReadOnly();
}

bool IsBlobFieldClass(const TField* field, const TFieldDesc* desc) {
    return field != nullptr ? dynamic_cast<const platform::TBlobField*>(field) != nullptr
                            : desc->GetIsBlob();
}

// Calculated and lookup fields are left out. WriteDocument asks this twice, when it collects the
// names in use and when it writes the schema, and both passes must agree on the columns.
bool IsExported(const TXmlColumn& column) {
    if (column.FieldDesc == nullptr) return false;
    if (column.Field != nullptr)
        return !column.Field->GetCalculated() && !column.Field->GetLookup();
    return column.FieldDesc->GetFieldDescKind() != fdkCalculated;
}

// Fills from the right with leading zeros: 7 in width 2 gives "07". The value must not be negative
// and the width at most 8, the size of the buffer; digits beyond the width are dropped from the
// left.
void AppendDigits(String& out, int value, int width) {
    char16_t digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
    out.append(digits, size_t(width));
}

void AppendDate(String& out, int year, int month, int day) {
    AppendDigits(out, year, 4);
    out += u'-';
    AppendDigits(out, month, 2);
    out += u'-';
    AppendDigits(out, day, 2);
}

void AppendTime(String& out, int hour, int minute, int second) {
    AppendDigits(out, hour, 2);
    out += u':';
    AppendDigits(out, minute, 2);
    out += u':';
    AppendDigits(out, second, 2);
}

void AppendHex(String& out, const uint8_t* bytes, size_t count) {
    static constexpr char16_t HexDigits[] = u"0123456789ABCDEF";
    const size_t start = out.size();
    // The text is grown once and filled in place, two digits a byte with the high half first: the
    // bytes 0A FF give "0AFF".
    out.resize(start + 2 * count);
    char16_t* to = out.data() + start;
    for (size_t i = 0; i < count; ++i) {
        *to++ = HexDigits[bytes[i] >> 4];
        *to++ = HexDigits[bytes[i] & 0x0F];
    }
}

template <class T>
T Load(const void* p) {
    // Copied rather than read through a cast pointer, since a value inside a record need not be
    // aligned for its type.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

// Narrower than XML itself: ASCII letters, underscores and, after the first character, digits.
// "_id1" passes; "1st", "order no" and "XmlData" do not, and such columns get an alias in
// WriteDocument.
bool IsXmlName(StringView name) {
    if (name.empty() || StartsWithXml(name)) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (IsAsciiLetter(c) || c == u'_') continue;
        if (i > 0 && c >= u'0' && c <= u'9') continue;
        return false;
    }
    return true;
}

TDataSetXmlWriter::TDataSetXmlWriter() = default;
TDataSetXmlWriter::~TDataSetXmlWriter() = default;

void TDataSetXmlWriter::SaveToXML(TData* data, const std::vector<TXmlColumn>& columns,
                                  const String& fileName) {
    platform::TFileStream file(fileName, platform::fmCreate);
    SaveToXML(data, columns, &file);
}

void TDataSetXmlWriter::SaveToXML(TData* data, const std::vector<TXmlColumn>& columns,
                                  platform::TStream* destination) {
    FData = data;
    fPointSettings = platform::FormatSettings();
    // Numbers in the file must not depend on the user's locale, so the decimal separator is fixed
    // to a point.
    fPointSettings.DecimalSeparator = u'.';

    // Walking the records moves the store; it goes back to where it was, also on an error.
    TRecBookmark bookmark;
    // At either end there is no current record to mark, so the flag itself is remembered. A store
    // that reports both ends goes back to the beginning.
    const bool wasBof = data->GetBof();
    const bool wasEof = data->GetEof();
    if (!wasBof && !wasEof) data->GetBookmark(&bookmark);
    // After a failed export, the export's own error is the one the caller needs to see.
    platform::ScopeExit restore(platform::QuietOnUnwind([&] {
        FData = nullptr;
        if (wasBof)
            data->SetToBegin();
        else if (wasEof)
            data->SetToEnd();
        else
            data->SetToBookmark(&bookmark);
    }));

    // Declared after the guard, so both writers are destroyed before the store is moved back.
    StreamWriter stream(destination, Encoding::UTF8());
    XmlTextWriter writer(&stream);
    writer.SetQuoteChar(u'\'');
    writer.SetFormatting(fmtIndented);
    writer.SetIndentation(2);
    writer.SetIndentChar(u' ');
    WriteDocument(columns, writer);
}

void TDataSetXmlWriter::WriteDocument(const std::vector<TXmlColumn>& columns,
                                      XmlTextWriter& writer) {
    writer.WriteStartElement(u"xml");
    writer.WriteAttributeString(u"xmlns:s", u"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
    writer.WriteAttributeString(u"xmlns:dt", u"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
    writer.WriteAttributeString(u"xmlns:rs", u"urn:schemas-microsoft-com:rowset");
    // The z prefix is bound to the schema below by its id, RowsetSchema; the element type named
    // row declared there is what each z:row element follows.
    writer.WriteAttributeString(u"xmlns:z", u"#RowsetSchema");

    writer.WriteStartElement(u"s:Schema");
    writer.WriteAttributeString(u"id", u"RowsetSchema");
    writer.WriteStartElement(u"s:ElementType");
    writer.WriteAttributeString(u"name", u"row");
    writer.WriteAttributeString(u"content", u"eltOnly");
    writer.WriteAttributeString(u"rs:updatable", u"true");

    // An alias must not repeat a name that a column uses as it is: a row would carry the
    // attribute twice.
    std::unordered_set<String> directNames;
    for (const TXmlColumn& column : columns) {
        if (IsExported(column) && IsXmlName(column.FieldDesc->GetName()))
            directNames.insert(column.FieldDesc->GetName());
    }
    // The name chosen for the schema is kept with the column, because the attributes in the rows
    // must carry the same one.
    struct Exported {
        TField* field;
        TFieldDesc* desc;
        String attributeName;
    };
    std::vector<Exported> exported;
    int aliasNo = 0;
    for (const TXmlColumn& column : columns) {
        if (!IsExported(column)) continue;
        TFieldDesc* desc = column.FieldDesc;
        String alias;
        if (!IsXmlName(desc->GetName())) {
            // The counter runs on across the columns. With the columns "c1", "order no" and "2nd",
            // the first is used directly, so "order no" skips c1 and becomes c2, and "2nd" becomes
            // c3.
            do {
                alias = u"c" + platform::IntToStr(++aliasNo);
            } while (directNames.count(alias) != 0);
        }
        writer.WriteStartElement(u"s:AttributeType");
        WriteFieldAttributes(column.Field, desc, writer, alias);
        writer.WriteStartElement(u"s:datatype");
        WriteFieldDataType(column.Field, desc, writer, alias);
        writer.WriteEndElement();
        writer.WriteFullEndElement();
        exported.push_back({column.Field, desc, alias.empty() ? desc->GetName() : alias});
    }

    writer.WriteStartElement(u"s:extends");
    writer.WriteAttributeString(u"type", u"rs:rowbase");
    writer.WriteEndElement();
    // Closes s:ElementType; the next call closes s:Schema.
    writer.WriteFullEndElement();
    writer.WriteFullEndElement();

    writer.WriteStartElement(u"rs:data");
    TData* store = FData;
    // The buffer holds raw copies of the records: their values belong to the store.
    void* recBuf = nullptr;
    // One buffer serves for all records and is released by the guard, also when a value step
    // throws.
    auto freeRecBuf = store->AllocTempRecBuf(recBuf);

    String value;
    // The store is placed before its first record, so the first GetNextRecord delivers that one.
    // Eof is tested after each fetch, so an empty store writes no rows.
    store->SetToBegin();
    for (store->GetNextRecord(recBuf); !store->GetEof(); store->GetNextRecord(recBuf)) {
        writer.WriteStartElement(u"z:row");
        for (const Exported& column : exported) {
            // A null is shown by the absence of its attribute. Writing it with empty text would
            // make it look the same as an empty string.
            if (IsNullValue(column.desc, recBuf)) continue;
            value.clear();
            GetFieldXMLValue(column.field, column.desc, recBuf, value);
            writer.WriteAttributeString(column.attributeName, value);
        }
        writer.WriteEndElement();
    }

    writer.WriteFullEndElement();
    writer.WriteFullEndElement();
    writer.Close();
}

bool TDataSetXmlWriter::IsNullValue(TFieldDesc* fieldDesc, void* recBuf) {
    uint16_t dataType = 0;
    bool isBlank = true, native = true;
    // Both signs of null are accepted, the blank flag and a missing buffer. The guard has to live
    // until the test is done, as the buffer may be a copy made for this call.
    void* data = FData->GetFieldBuf(recBuf, fieldDesc, dataType, isBlank, native);
    auto freeCopy = TData::HoldFieldBuf(data, native);
    return isBlank || data == nullptr;
}

void TDataSetXmlWriter::WriteFieldAttributes(TField* field, TFieldDesc* fieldDesc,
                                             XmlTextWriter& writer, const String& alias) {
    // With an alias, name holds the one the rows use and rs:name the column's real name.
    if (!alias.empty()) {
        writer.WriteAttributeString(u"name", alias);
        writer.WriteAttributeString(u"rs:name", fieldDesc->GetName());
    } else {
        writer.WriteAttributeString(u"name", fieldDesc->GetName());
    }
    writer.WriteAttributeString(u"rs:number", platform::IntToStr(fieldDesc->GetFieldNo()));
    const bool readOnly = IsReadOnly(field, fieldDesc);
    // An ordinary column gets both rs:nullable and rs:writeunknown, a required one only the
    // latter, and a read-only one neither. WriteFieldDataType completes this with rs:maybenull set
    // to false for a column that is required but not read-only.
    if (!IsRequired(field, fieldDesc) && !readOnly)
        writer.WriteAttributeString(u"rs:nullable", u"true");
    if (!readOnly) writer.WriteAttributeString(u"rs:writeunknown", u"true");
    if (!fieldDesc->GetActualName().empty())
        writer.WriteAttributeString(u"rs:basecolumn", fieldDesc->GetActualName());
    if (fieldDesc->GetIsKey()) writer.WriteAttributeString(u"rs:keycolumn", u"true");
    if (fieldDesc->GetIsAutoIncrement()) writer.WriteAttributeString(u"rs:autoincrement", u"true");
}

void TDataSetXmlWriter::WriteFieldDataType(TField* field, TFieldDesc* fieldDesc,
                                           XmlTextWriter& writer, const String& /*alias*/) {
    // The choice follows the descriptor's type, whereas GetFieldXMLValue goes by the type that
    // GetFieldBuf reports for the value.
    const uint16_t dataType = fieldDesc->GetDataType();
    const String size = platform::IntToStr(fieldDesc->GetSize());
    const String length = platform::IntToStr(fieldDesc->GetLength());
    const String scale = platform::IntToStr(fieldDesc->GetScale());
    auto type = [&](const char16_t* name) { writer.WriteAttributeString(u"dt:type", name); };
    auto attr = [&](const char16_t* name, StringView text) {
        writer.WriteAttributeString(name, text);
    };
    auto writeLong = [&] {
        // A fixed-length column is not marked long, even if its field is of a blob class.
        if (IsBlobFieldClass(field, fieldDesc) && !fieldDesc->GetFixed()) attr(u"rs:long", u"true");
    };

    switch (dataType) {
        case dtUnknown:
        case dtVariant:
            type(u"string");
            break;
        case dtAStr:
        case dtExtAStr:
            type(u"string");
            attr(u"dt:maxLength", length);
            attr(u"rs:dbtype", u"str");
            writeLong();
            break;
        case dtWStr:
        case dtExtWStr:
            type(u"string");
            attr(u"dt:maxLength", length);
            writeLong();
            break;
        case dtMemo:
            type(u"string");
            attr(u"dt:maxLength", MaxLengthText);
            attr(u"rs:dbtype", u"str");
            writeLong();
            break;
        case dtWideMemo:
            type(u"string");
            attr(u"dt:maxLength", MaxLengthText);
            writeLong();
            break;
        case dtInt8:
            type(u"i1");
            attr(u"dt:maxLength", size);
            attr(u"rs:precision", length);
            break;
        case dtInt16:
            type(u"i2");
            attr(u"dt:maxLength", size);
            // Precision counts decimal digits: 32767 has 5. The 32-bit and 64-bit signed types
            // below have 10 and 19 in the same way.
            attr(u"rs:precision", u"5");
            break;
        case dtInt32:
            type(u"int");
            attr(u"dt:maxLength", size);
            attr(u"rs:precision", u"10");
            break;
        case dtInt64:
            type(u"i8");
            attr(u"dt:maxLength", size);
            attr(u"rs:precision", u"19");
            break;
        case dtUInt8:
            type(u"ui1");
            attr(u"dt:maxLength", size);
            attr(u"rs:precision", length);
            break;
        case dtUInt16:
            type(u"ui2");
            attr(u"dt:maxLength", size);
            attr(u"rs:precision", length);
            break;
        case dtUInt32:
            type(u"ui4");
            attr(u"dt:maxLength", size);
            attr(u"rs:precision", length);
            break;
        case dtUInt64:
            type(u"ui8");
            attr(u"dt:maxLength", size);
            attr(u"rs:precision", u"19");
            break;
        case dtSingle:
        case dtFloat:
        case dtExtended:
            // Either a length above 7 or a size above 4 bytes asks for the wider type: an 8-byte
            // value is a float whatever its length, and a 4-byte one with length 7 is an r4.
            if (fieldDesc->GetLength() > 7 || fieldDesc->GetSize() > 4) {
                type(u"float");
                attr(u"dt:maxLength", size);
            } else {
                type(u"r4");
                attr(u"dt:maxLength", u"4");
            }
            attr(u"rs:precision", length);
            break;
        case dtCurrency:
        case dtBCD:
            type(u"number");
            attr(u"rs:dbtype", u"currency");
            attr(u"dt:maxLength", size);
            attr(u"rs:precision", length);
            break;
        case dtFMTBCD:
            type(u"number");
            attr(u"rs:dbtype", u"numeric");
            attr(u"dt:maxLength", size);
            attr(u"rs:scale", scale);
            attr(u"rs:precision", length);
            break;
        case dtDate:
            type(u"date");
            attr(u"dt:maxLength", size);
            attr(u"rs:scale", scale);
            attr(u"rs:precision", length);
            break;
        case dtTime:
            type(u"time");
            attr(u"dt:maxLength", size);
            attr(u"rs:scale", scale);
            attr(u"rs:precision", length);
            break;
        case dtDateTime:
        case dtSQLTimeStamp:
            type(u"datetime");
            attr(u"rs:dbtype", dataType == dtDateTime ? u"variantdate" : u"timestamp");
            attr(u"dt:maxLength", size);
            attr(u"rs:scale", scale);
            attr(u"rs:precision", length);
            break;
        case dtBool:
            type(u"boolean");
            attr(u"dt:maxLength", size);
            break;
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes:
            type(u"bin.hex");
            attr(u"dt:maxLength", length);
            writeLong();
            break;
        case dtBlob:
            type(u"bin.hex");
            attr(u"dt:maxLength", MaxLengthText);
            writeLong();
            break;
        case dtGuid:
            type(u"uuid");
            attr(u"dt:maxLength", u"38");
            break;
        default:
            // An unknown type ends the export while the schema is being written, before the first
            // row.
            platform::DatabaseError(u"Data type is not supported", FComponent);
    }

    // The two types written as plain strings without a length get no fixed-length mark either.
    if (fieldDesc->GetFixed() && dataType != dtUnknown && dataType != dtVariant)
        attr(u"rs:fixedlength", u"true");
    if (IsRequired(field, fieldDesc) && !IsReadOnly(field, fieldDesc))
        attr(u"rs:maybenull", u"false");
}

void TDataSetXmlWriter::GetFieldXMLValue(TField* /*field*/, TFieldDesc* fieldDesc, void* recBuf,
                                         String& value) {
    uint16_t dataType = 0;
    bool isBlank = true, native = true;
    void* data = FData->GetFieldBuf(recBuf, fieldDesc, dataType, isBlank, native);
    // The value may be a copy, so the guard stays in place until the text has been built from it.
    auto freeCopy = TData::HoldFieldBuf(data, native);
    value.clear();
    if (data == nullptr) return;
    const void* p = data;
    const int length = fieldDesc->GetLength();
    const int scale = fieldDesc->GetScale();

    switch (dataType) {
        case dtInt8:
            value = platform::IntToStr(Load<int8_t>(p));
            break;
        case dtInt16:
            value = platform::IntToStr(Load<int16_t>(p));
            break;
        case dtInt32:
            value = platform::IntToStr(Load<int32_t>(p));
            break;
        case dtInt64:
            value = platform::IntToStr(Load<int64_t>(p));
            break;
        case dtUInt8:
            value = platform::IntToStr(Load<uint8_t>(p));
            break;
        case dtUInt16:
            value = platform::IntToStr(Load<uint16_t>(p));
            break;
        case dtUInt32:
            value = platform::IntToStr(Load<uint32_t>(p));
            break;
        case dtUInt64:
            value = platform::UIntToStr(Load<uint64_t>(p));
            break;
        case dtSingle:
        case dtExtended: {
            const bool single = dataType == dtSingle;
            const double number =
                single ? double(Load<float>(p))
                       : CRBitConverter::BytesToExtended(static_cast<const uint8_t*>(p));
            // Without a precision, the digits the type holds: a single's noise digits
            // beyond its seventh would otherwise show.
            const int shortest = single ? 7 : 15;
            // Digits follow the declared length, or the type's own count if only a scale is given.
            // A single 0.1 widens to about 0.10000000149, and seven digits bring it back to "0.1".
            if (length != 0 || scale != 0)
                value =
                    platform::FloatToStrF(number, TFloatFormat::ffGeneral,
                                          length != 0 ? length : shortest, scale, fPointSettings);
            else
                value = platform::FloatToStrF(number, TFloatFormat::ffGeneral, shortest, 0,
                                              fPointSettings);
            break;
        }
        case dtFloat: {
            const double number = Load<double>(p);
            // A scale asks for a fixed number of decimals: with scale 2, 3.5 gives "3.50". Without
            // one, the number is written with the digits it has.
            if (scale != 0)
                value = platform::FloatToStrF(number, TFloatFormat::ffFixed,
                                              length != 0 ? length : 15, scale, fPointSettings);
            else
                value = platform::FloatToStr(number, fPointSettings);
            break;
        }
        case dtCurrency:
            value = platform::CurrToStr(platform::DoubleToCurr(Load<double>(p)), fPointSettings);
            break;
        case dtBCD:
            // The stored integer is already a scaled amount and is taken as such, without passing
            // through a double as dtCurrency does.
            value = platform::CurrToStr(platform::Currency::FromScaled(Load<int64_t>(p)),
                                        fPointSettings);
            break;
        case dtFMTBCD:
            value = platform::BcdToStr(Load<platform::TBcd>(p), fPointSettings);
            break;
        case dtDate:
        case dtTime:
        case dtDateTime: {
            int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
            platform::DecodeDateTime(Load<double>(p), year, month, day, hour, minute, second, msec);
            // The three types share one decoding and differ in the parts written: "2024-03-05" for
            // a date, "09:07:00" for a time and "2024-03-05T09:07:00" for both.
            if (dataType != dtTime) AppendDate(value, year, month, day);
            if (dataType == dtDateTime) value += u'T';
            if (dataType != dtDate) AppendTime(value, hour, minute, second);
            break;
        }
        case dtSQLTimeStamp: {
            // The stored parts as they are: a zero date has no date-time value to go through.
            const auto stamp = Load<platform::TSQLTimeStamp>(p);
            // A stamp with all parts zero is therefore written as "0000-00-00T00:00:00".
            AppendDate(value, stamp.Year, stamp.Month, stamp.Day);
            value += u'T';
            AppendTime(value, stamp.Hour, stamp.Minute, stamp.Second);
            break;
        }
        case dtBool:
            value = Load<uint16_t>(p) != 0 ? u"True" : u"False";
            break;
        case dtBytes:
            // The whole declared length is written, as this type carries no count of its own.
            AppendHex(value, static_cast<const uint8_t*>(p), size_t(length));
            break;
        case dtVarBytes: {
            // The slot begins with a 16-bit count and the bytes follow it. The count is limited to
            // the declared length: with length 10, a count of 3 gives six hex digits and a count
            // of 20 is cut to 10 bytes.
            const uint16_t count = std::min<uint16_t>(Load<uint16_t>(p), uint16_t(length));
            AppendHex(value, static_cast<const uint8_t*>(p) + 2, count);
            break;
        }
        case dtExtVarBytes: {
            // Here the slot holds a pointer to a block laid out the same way, count first. A null
            // pointer leaves the text empty.
            const auto* block = Load<const uint8_t*>(p);
            if (block != nullptr) AppendHex(value, block + 2, Load<uint16_t>(block));
            break;
        }
        case dtBlob: {
            TBlob* blob = FData->GetBlob(fieldDesc, recBuf);
            if (blob == nullptr) break;
            // Two characters a byte are reserved up front, then the blob is read in pieces so that
            // no second copy of it is needed. For 20000 bytes the reads return 8192, 8192, 3616
            // and at last 0, which ends the loop.
            value.reserve(2 * size_t(blob->GetSize()));
            uint8_t chunk[8192];
            uint32_t position = 0;
            for (;;) {
                const uint32_t read = blob->Read(position, sizeof chunk, chunk);
                if (read == 0) break;
                AppendHex(value, chunk, read);
                position += read;
            }
            break;
        }
        case dtUnknown:
            break;
        default: {
            // Texts, memos, GUIDs and Variants: the value as UTF-16 text.
            platform::Variant v;
            FData->GetDataAsVariant(p, dataType, fieldDesc->GetSubDataType(), length,
                                    fieldDesc->GetHasParent(), fieldDesc->GetFixed(), v, false);
            value = platform::VarToStr(v);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The dataset's export, done by its service over the store-level writer

// Hands the writer's steps to the service; while a value step runs, the dataset is in
// dsFilter over a copy of the record being written, so its fields show that record.
class ServiceXmlWriter : public TDataSetXmlWriter {
    PLATFORM_CLASS(ServiceXmlWriter, TDataSetXmlWriter)

    explicit ServiceXmlWriter(TDataSetService* service)
        : fService(service), fDataSet(service->GetDataSet()) {
        SetComponent(fDataSet);
        // The row is a full dataset buffer, larger than or equal to the store's record that is
        // copied into its start. Its size is asked here, so the dataset must be open before the
        // writer is made.
        fRow.assign(size_t(fDataSet->RecBufSize()), 0);
    }

    void WriteFieldAttributes(TField* field, TFieldDesc* fieldDesc, XmlTextWriter& writer,
                              const String& alias) override {
        // The store-level export reaches this through the virtual call, and the service answers by
        // calling BaseFieldAttributes. A class derived from the service can thus change a step or
        // add to it.
        fService->WriteFieldAttributes(field, fieldDesc, writer, alias);
    }
    void WriteFieldDataType(TField* field, TFieldDesc* fieldDesc, XmlTextWriter& writer,
                            const String& alias) override {
        fService->WriteFieldDataType(field, fieldDesc, writer, alias);
    }
    void GetFieldXMLValue(TField* field, TFieldDesc* fieldDesc, void* recBuf,
                          String& value) override {
        // A raw copy: the values still belong to the store.
        std::memcpy(fRow.data(), recBuf, size_t(GetData()->GetRecordSize()));
        // The dataset's own filter buffer and state come back when the step ends, also on an
        // error; the state is put back first, as the guards are undone in reverse order.
        platform::Restore row(fDataSet->FFilterBuffer, fRow.data());
        platform::TempState filter(*fDataSet, platform::dsFilter);
        fService->GetFieldXMLValue(field, fieldDesc, value);
    }

    // The store-level forms, for the service's own steps.
    void BaseFieldAttributes(TField* field, TFieldDesc* fieldDesc, XmlTextWriter& writer,
                             const String& alias) {
        // The qualified call is essential here and in the two forms below: a plain one would reach
        // the override, which goes to the service and back here without end.
        TDataSetXmlWriter::WriteFieldAttributes(field, fieldDesc, writer, alias);
    }
    void BaseFieldDataType(TField* field, TFieldDesc* fieldDesc, XmlTextWriter& writer,
                           const String& alias) {
        TDataSetXmlWriter::WriteFieldDataType(field, fieldDesc, writer, alias);
    }
    void BaseFieldXMLValue(TField* field, TFieldDesc* fieldDesc, String& value) {
        // Reads fRow, which the override above has just filled, and so gives the right record only
        // while that override is running.
        TDataSetXmlWriter::GetFieldXMLValue(field, fieldDesc, fRow.data(), value);
    }

private:
    TDataSetService* fService;
    // Neither pointer is owned; the writer lives for one export inside SaveToXML of the service.
    TMemDataSet* fDataSet;
    std::vector<uint8_t> fRow;
};

void TDataSetService::SaveToXML(platform::TStream* destination) {
    TMemDataSet* dataSet = FDataSet;
    const bool wasActive = dataSet->GetActive();
    dataSet->DisableControls();
    platform::TBookmark bookmark;
    // Declared before the guard, which refers to it and to the bookmark. It stays null if opening
    // fails, and deleting null does nothing.
    ServiceXmlWriter* writer = nullptr;
    platform::ScopeExit restore(platform::QuietOnUnwind([&] {
        delete writer;
        fXmlWriter = nullptr;
        // A dataset that was closed is closed again, and its bookmark is then not used. The
        // controls are enabled last, so that they do not follow the closing or the jump back.
        dataSet->SetActive(wasActive);
        if (wasActive && !bookmark.empty()) dataSet->GotoBookmark(bookmark);
        dataSet->EnableControls();
    }));
    dataSet->SetActive(true);
    // Marks the dataset's own record. The writer separately puts back the store's position, which
    // the walk over the records moves.
    bookmark = dataSet->GetBookmark();
    // Taken after the open: opening may build the descriptors anew.
    std::vector<TXmlColumn> columns;
    for (TField* field : *dataSet->GetFields())
        columns.push_back({field, dataSet->GetFieldDesc(field)});
    writer = new ServiceXmlWriter(this);
    // Set before the export starts, since its first column already calls back into the service's
    // steps, which assert that a writer is there.
    fXmlWriter = writer;
    writer->SaveToXML(dataSet->GetData(), columns, destination);
}

void TDataSetService::WriteFieldAttributes(TField* field, TFieldDesc* fieldDesc,
                                           XmlTextWriter& writer, const String& alias) {
    platform::Assert(fXmlWriter != nullptr);
    fXmlWriter->BaseFieldAttributes(field, fieldDesc, writer, alias);
}

void TDataSetService::WriteFieldDataType(TField* field, TFieldDesc* fieldDesc,
                                         XmlTextWriter& writer, const String& alias) {
    platform::Assert(fXmlWriter != nullptr);
    fXmlWriter->BaseFieldDataType(field, fieldDesc, writer, alias);
}

void TDataSetService::GetFieldXMLValue(TField* field, TFieldDesc* fieldDesc, String& value) {
    platform::Assert(fXmlWriter != nullptr);
    // No record is passed: the step works on the row the writer is holding at that moment.
    fXmlWriter->BaseFieldXMLValue(field, fieldDesc, value);
}

void TMemDataSet::SaveToXML(platform::TStream* destination) {
    // Called first because the service is used through the pointer on the next line.
    CheckDataSetService();
    FDataSetService->SaveToXML(destination);
}

void TMemDataSet::SaveToXML(const String& fileName) {
    platform::TFileStream file(fileName, platform::fmCreate);
    SaveToXML(&file);
}

}  // namespace dal
