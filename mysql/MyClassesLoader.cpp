// The MySQL bulk loader: multi-row INSERT texts sent in batches.

#include "mysql/MyClasses.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

static_assert(TMySQLLoader::MaxQuerySize == 0x28000);

// Room kept for the separator and parentheses of the row that is appended.
constexpr int RowFraming = 10;
constexpr int RowBufferCapacity = 1000;

const char16_t* StatementStart(_TMyDuplicateKeys duplicateKeys, bool delayed) {
    switch (duplicateKeys) {
        case _dkIgnore:
            return delayed ? u"INSERT DELAYED IGNORE INTO " : u"INSERT IGNORE INTO ";
        case _dkReplace:
            return delayed ? u"REPLACE DELAYED INTO " : u"REPLACE INTO ";
        case _dkNone:
            break;
    }
    return delayed ? u"INSERT DELAYED INTO " : u"INSERT INTO ";
}

// A name in the column list: quoted when asked, when its characters need it, or when it is
// a keyword ("order", "key"), which would not parse as a name.
String ColumnListName(const String& name, bool quoteNames) {
    const TMySQLInfo* info = MySQLInfo();
    if (quoteNames || MyKeywordLexems()->IndexOf(name) >= 0) return info->Quote(name);
    return info->QuoteIfNeed(name);
}

}  // namespace

TCRLoaderClass TMySQLConnection::GetLoaderClass() {
    return TCRLoaderClass::Of<TMySQLLoader>();
}

TMySQLLoader::TMySQLLoader() : FBuffer(MaxQuerySize), FRowBuffer(RowBufferCapacity) {}

TMySQLLoader::~TMySQLLoader() {
    ClearValues();
}

void TMySQLLoader::SetConnection(TCRConnection* value) {
    platform::Assert(value == nullptr || dynamic_cast<TMySQLConnection*>(value) != nullptr);
    TCRLoader::SetConnection(value);
}

bool TMySQLLoader::SetProp(int prop, const platform::Variant& value) {
    switch (prop) {
        case prLock:
            FLock = value.AsBoolean();
            return true;
        case prDelayed:
            FDelayed = value.AsBoolean();
            return true;
        case prRowsPerQuery:
            FRowsPerQuery = value.AsInteger();
            return true;
        case prDuplicateKeys: {
            const int32_t mode = value.AsInteger();
            if (mode < _dkNone || mode > _dkReplace)
                throw platform::EArgumentOutOfRangeException(u"Invalid duplicate keys mode");
            FDuplicateKeys = _TMyDuplicateKeys(mode);
            return true;
        }
        default:
            return TCRLoader::SetProp(prop, value);
    }
}

bool TMySQLLoader::GetProp(int prop, platform::Variant& value) {
    switch (prop) {
        case prLock:
            value = FLock;
            return true;
        case prDelayed:
            value = FDelayed;
            return true;
        case prRowsPerQuery:
            value = FRowsPerQuery;
            return true;
        case prDuplicateKeys:
            value = int32_t(FDuplicateKeys);
            return true;
        default:
            return TCRLoader::GetProp(prop, value);
    }
}

void TMySQLLoader::FillColumn(TCRLoaderColumn* column, TFieldDesc* fieldDesc) {
    TCRLoader::FillColumn(column, fieldDesc);
    if (column->GetDataType() == dtBool) column->SetDataType(dtInt32);
}

AnsiString TMySQLLoader::SessionBytes(const String& text) const {
    return GetMySQLConnection()->GetIsUtf8() ? platform::Utf16ToUtf8(text)
                                             : platform::UnicodeToAnsi(text);
}

void TMySQLLoader::DoPrepare() {
    platform::Assert(GetMySQLConnection() != nullptr);
    String columns;
    for (int i = 0; i < FColumns.Count(); ++i) {
        if (i > 0) columns += u", ";
        columns += ColumnListName(FColumns.GetColumn(i)->GetName(), FQuoteNames);
    }
    const String header =
        StatementStart(FDuplicateKeys, FDelayed) + FTableName + u" (" + columns + u") VALUES ";
    FBuffer.SetLength(0);
    FBuffer.Append(SessionBytes(header));
    FInsHeaderLen = FBuffer.GetLength();
    ClearValues();
    FValues.resize(size_t(FColumns.Count()));
    if (FLock) ExecuteText(u"LOCK TABLES " + FTableName + u" WRITE");
    // Set last: values are taken only once the head and the lock are in place.
    FInsHeader = header;
}

void TMySQLLoader::DoPutColumnData(int32_t col, int32_t /*row*/, const platform::Variant& value) {
    // The base moved FLastRow to this value's row: a row before it is finished.
    if (FLoadedRows < FLastRow) {
        // A row that cannot be written stays the one being filled, so that a refused value
        // can be put again.
        platform::ScopeExit stayOnRow([this] { FLastRow = FLoadedRows; });
        AppendRow();
        stayOnRow.Release();
    }
    SetValue(col, value);
}

void TMySQLLoader::SetValue(int32_t col, const platform::Variant& value) {
    platform::Variant& kept = FValues[size_t(col)];
    HoldObjectValue(value);
    ReleaseObjectValue(kept);
    kept = value;
}

void TMySQLLoader::ClearValues() {
    for (platform::Variant& value : FValues) {
        ReleaseObjectValue(value);
        value = platform::Variant();
    }
}

void TMySQLLoader::BuildRowText() {
    TMySQLConnection* connection = GetMySQLConnection();
    // Text goes in the session's charset: as UTF-8 on a UTF-8 session, like the head.
    const bool utf8 = connection->GetIsUtf8();
    FRowBuffer.SetLength(0);
    for (size_t i = 0; i < FValues.size(); ++i) {
        if (i > 0) FRowBuffer.Append(", ");
        const platform::Variant& value = FValues[i];
        connection->AppendValueToSQL(FRowBuffer, FColumns.GetColumn(int(i))->GetDataType(), value,
                                     value.IsEmpty() || value.IsNull(), utf8, false);
    }
}

void TMySQLLoader::AppendRow() {
    BuildRowText();
    const bool holdsRows = FBuffer.GetLength() > FInsHeaderLen;
    if (FRowsPerQuery <= 0 && holdsRows &&
        FBuffer.GetLength() + FRowBuffer.GetLength() + RowFraming > MaxQuerySize)
        SendBuffer();
    if (FBuffer.GetLength() > FInsHeaderLen) FBuffer.Append(", ");
    FBuffer.Append('(');
    FBuffer.Append(&FRowBuffer);
    FBuffer.Append(')');
    ++FLoadedRows;
    // Cleared once the row is in the buffer: a row kept back by a refused batch is written
    // again as it was put. Without blank values a column not put in the next row repeats
    // this row's value.
    if (FUseBlankValues) ClearValues();
    if (FRowsPerQuery > 0 && FLoadedRows % FRowsPerQuery == 0) SendBuffer();
}

void TMySQLLoader::SendBuffer() {
    TMySQLConnection* connection = GetMySQLConnection();
    platform::ScopeExit toHead([this] { FBuffer.SetLength(FInsHeaderLen); });
    TMySQLAPI& api = *connection->GetMySQLAPI();
    PMYSQL handle = connection->GetMySQL();
    connection->Check(handle, this);
    platform::Variant timeout;
    connection->GetProp(prConnectionTimeout, timeout);
    api.SetTimeout(handle, timeout.AsInteger());
    const std::string_view text = FBuffer.View();
    connection->Check(api.mysql_real_query(handle, text.data(), uint32_t(text.size())), this);
    if (api.mysql_field_count(handle) != 0) {
        PMYSQL_RES result = api.mysql_use_result(handle);
        connection->Check(result, this);
        api.mysql_free_result(result);
    }
}

void TMySQLLoader::ExecuteText(const String& sql) {
    TMySQLConnection* connection = GetMySQLConnection();
    TMySQLAPI& api = *connection->GetMySQLAPI();
    PMYSQL handle = connection->GetMySQL();
    connection->Check(handle, this);
    const AnsiString text = SessionBytes(sql);
    connection->Check(api.mysql_real_query(handle, text.data(), uint32_t(text.size())), this);
}

void TMySQLLoader::DoLoad() {
    if (FInsHeader.empty()) return;
    if (FLastRow >= FLoadedRows) AppendRow();
    if (FBuffer.GetLength() > FInsHeaderLen) SendBuffer();
}

void TMySQLLoader::Finish() {
    if (FLock && !FInsHeader.empty()) ExecuteText(u"UNLOCK TABLES");
    Reset();
}

void TMySQLLoader::Reset() {
    FInsHeader.clear();
    FInsHeaderLen = 0;
    FBuffer.SetLength(0);
    ClearValues();
    TCRLoader::Reset();
}

}  // namespace dal
