#include "mysql/MySqlStmt.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver/CRAccessParams.h"
#include "foundation/MemDataBlob.h"
#include "mysql/MySqlApi.h"
#include "mysql/MySqlSession.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal {

namespace {

using platform::Variant;

// Byte counts of the temporal values in the binary parameter format.
constexpr uint8_t DateValueLength = 4;
constexpr uint8_t TimeValueLength = 12;
constexpr uint8_t DateTimeValueLength = 11;
constexpr int32_t MicrosecondsPerMillisecond = 1000;
constexpr uint8_t ExecuteFlags = 0;  // no cursor
constexpr int32_t IterationCount = 1;
constexpr uint8_t TypesFollow = 1;
constexpr uint8_t TypesAsBefore = 0;

bool IsBinaryType(uint16_t dataType) {
    return dataType == dtBytes || dataType == dtVarBytes || dataType == dtBlob;
}

bool IsTextType(uint16_t dataType) {
    return dataType == dtAStr || dataType == dtWStr || dataType == dtMemo || dataType == dtWideMemo;
}

// The text of a decimal parameter with "." as its separator, whatever the locale's.
AnsiString ParamValueAsText(uint16_t dataType, const Variant& value) {
    String text = dataType == dtBCD ? platform::CurrToStr(value.AsCurrency()) : value.AsString();
    const char16_t separator = platform::FormatSettings().DecimalSeparator;
    if (separator != u'.') {
        size_t at = text.find(separator);
        if (at != String::npos) text[at] = u'.';
    }
    return platform::UnicodeToAnsi(text);
}

uint16_t ParamTypeBytes(uint16_t dataType) {
    uint16_t type = MySqlTypeOfDataType(dataType);
    if (dataType == dtUInt64) type |= ParamUnsignedFlag;
    return type;
}

}  // namespace

TMySqlStmt::TMySqlStmt(TMySqlSession* session) : fsession(session) {
    platform::Assert(session != nullptr);
    session->AttachStatement(this);
}

TMySqlStmt::~TMySqlStmt() {
    fresult.reset();
    if (!fsession) return;
    try {
        Close();
    } catch (...) {
        // A lost link has nothing left to close; the session reports it at its next command.
    }
    fsession->DetachStatement(this);
    fsession = nullptr;
}

void TMySqlStmt::SessionGone() {
    if (fresult) fresult->SetSession(nullptr);
    fsession = nullptr;
    fstate = psUnknown;
    fstmtId = 0;
}

TMySqlSession& TMySqlStmt::Session() const {
    if (!fsession) throw EMySqlException(CR_SERVER_GONE_ERROR);
    return *fsession;
}

void TMySqlStmt::SetResult(std::unique_ptr<TMySqlResultSet> value) {
    if (fresult && fsession && fsession->GetResultSet() == fresult.get())
        fsession->SetResultSet(nullptr);
    fresult = std::move(value);
}

void TMySqlStmt::CheckLink() const {
    TMySqlSession& session = Session();
    TCRVio* vio = session.net.GetVio();
    if (!vio) throw EMySqlException(CR_SERVER_GONE_ERROR);
    vio->SetReceiveTimeout(session.commandTimeout);
}

void TMySqlStmt::Prepare(const char* query, int length) {
    TMySqlSession& session = Session();
    session.SimpleCommand(scPrepare, query, length, true);
    TMySqlNet& net = session.net;
    net.ReceiveRow();
    net.ReadByte();  // status
    const int32_t stmtId = net.ReadInt32();
    // Unsigned: a statement may hold up to 65535 placeholders.
    const int32_t fieldCount = net.ReadUInt16();
    const int32_t paramCount = net.ReadUInt16();
    fstmtId = stmtId;
    // A statement made anew on the server knows no types yet.
    FSendedTypes.clear();
    FColumns.clear();
    SetResult(nullptr);
    ffieldCount = fieldCount;
    fparamCount = paramCount;
    // The statement exists on the server from here on, so that Close releases it even when
    // the definitions below fail.
    fstate = psPrepare;
    if (fparamCount > 0) TMySqlResultSet(fsession, TMySqlFieldInfos(), 0).SkipRows(fparamCount);
    if (ffieldCount != 0) {
        FColumns = TMySqlResultSet::ReadColumns(session, ffieldCount);
        SetResult(std::make_unique<TMySqlResultSet>(fsession, FColumns, ffieldCount));
    }
}

void TMySqlStmt::Execute(TParamDescs* params, bool unicode) {
    TMySqlSession& session = Session();
    TMySqlNet& net = session.net;
    const int total = params ? params->Count() : 0;
    const int offset = total > 0 && params->GetItems(0)->GetParamType() == pdResult ? 1 : 0;
    const int count = total - offset;

    CheckLink();
    session.WriteCommand(scExecute);
    net.WriteInt32(fstmtId);
    net.WriteByte(ExecuteFlags);
    net.WriteInt32(IterationCount);
    bool sendTypes = false;
    if (fparamCount != 0 && fparamCount == count) {
        // The buffers of the last execution are reused: a statement run again sends the same
        // shape of packet.
        fNullBitmap.assign(size_t((count + 7) / 8), 0);
        fTypes.assign(size_t(count), 0);
        for (int i = 0; i < count; ++i) {
            TParamDesc* param = params->GetItems(i + offset);
            if (param->GetNull()) fNullBitmap[size_t(i / 8)] |= uint8_t(1 << (i % 8));
            fTypes[size_t(i)] = ParamTypeBytes(param->GetDataType());
            // A 64-bit value given unsigned travels unsigned: its top bit is a digit.
            if (param->GetDataType() == dtInt64 && !param->GetNull() &&
                param->GetValue().Type() == platform::varUInt64)
                fTypes[size_t(i)] |= ParamUnsignedFlag;
        }
        // Every value is converted before the first byte leaves: large values go out as they
        // are written, and a value that fails to convert must not leave half a packet.
        platform::ScopeExit dropValues([this] { fValues.clear(); });
        fValues.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            TParamDesc* param = params->GetItems(i + offset);
            if (!param->GetNull())
                fValues[size_t(i)] = ConvertParamValue(param, unicode, SessionIsUtf8());
        }
        net.WriteBytes(fNullBitmap.data(), 0, int(fNullBitmap.size()));
        sendTypes = fTypes != FSendedTypes;
        net.WriteByte(sendTypes ? TypesFollow : TypesAsBefore);
        if (sendTypes)
            for (uint16_t type : fTypes) net.WriteInt16(type);
        for (int i = 0; i < count; ++i) {
            TParamDesc* param = params->GetItems(i + offset);
            if (!param->GetNull())
                WriteParamValue(param->GetDataType(), fValues[size_t(i)], unicode);
        }
    }
    net.Send();
    // Kept once sent: the server knows these types from now on.
    if (sendTypes) FSendedTypes = fTypes;
    session.RunReplyWork();
    TakeResult(true);
}

void TMySqlStmt::TakeResult(bool firstResult) {
    TMySqlSession& session = Session();
    // Only the statement's own result set may come without its definitions.
    session.ReadQueryResult(firstResult ? &FColumns : nullptr);

    const bool rowsFollow = session.fieldCount > 0 && !session.fields.empty();
    if (rowsFollow) {
        ffieldCount = session.fieldCount;
        if (firstResult) FColumns = session.fields;
        if (fresult) {
            // The last result's object serves again, as a new one would: an execution run
            // over and over makes none.
            if (session.GetResultSet() == fresult.get()) session.SetResultSet(nullptr);
            fresult->Restart(fsession, std::move(session.fields), session.fieldCount);
        } else {
            SetResult(std::make_unique<TMySqlResultSet>(fsession, std::move(session.fields),
                                                        session.fieldCount));
        }
        session.fieldCount = 0;
        session.fields.clear();
    }
    // Rows are read through Fetch only when this answer announced them: after a plain OK the
    // session takes the next command, whatever the statement's column count.
    if (rowsFollow && ffieldCount > 0) session.status = msUseResult;
    faffectedRows = session.affectedRows;
}

void TMySqlStmt::WriteLengthPrefixed(const void* data, size_t length) {
    TMySqlNet& net = fsession->net;
    net.WriteFieldLength(int64_t(length));
    if (length > 0) net.WriteOrSendBytes(data, 0, int(length));
}

bool TMySqlStmt::SessionIsUtf8() const {
    return fsession->charset == u"utf8";
}

TMySqlStmt::TParamValue TMySqlStmt::ConvertParamValue(TParamDesc* param, bool unicode,
                                                      bool sessionUtf8) {
    const uint16_t dataType = param->GetDataType();
    const Variant value = param->GetValue();
    TParamValue out;
    switch (dataType) {
        case dtInt8:
        case dtInt16:
        case dtInt32:
            out.integer = value.AsInteger();
            return out;
        case dtUInt8:
            out.integer = value.AsInteger() & 0xFF;
            return out;
        case dtUInt16:
            out.integer = value.AsInteger() & 0xFFFF;
            return out;
        case dtUInt32:
            out.integer = int64_t(uint32_t(value.AsInt64()));
            return out;
        case dtInt64:
            out.integer =
                value.Type() == platform::varUInt64 ? int64_t(value.AsUInt64()) : value.AsInt64();
            return out;
        case dtUInt64:
            out.integer = int64_t(value.AsUInt64());
            return out;
        case dtSingle:
        case dtFloat:
        case dtCurrency:
            out.real = value.AsDouble();
            return out;
        case dtBool:
            out.integer = value.AsBoolean() ? 1 : 0;
            return out;
        case dtBCD:
        case dtFMTBCD:
            out.text = ParamValueAsText(dataType, value);
            return out;
        case dtDate:
        case dtTime:
        case dtDateTime:
            out.when = platform::VarToDateTime(value);
            return out;
        case dtAStr:
        case dtWStr:
        case dtBytes:
        case dtVarBytes:
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            break;
        default:
            platform::AssertionFailed(platform::Format(u"Invalid internal field type $%X (%d)",
                                                       {int(dataType), int(dataType)}));
    }

    if (value.IsArray() && (value.Type() & platform::varTypeMask) == platform::varByte) {
        out.bytes = value;
        return out;
    }
    if (value.IsByRef()) {
        if (auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value))) {
            if (auto* compressed = dynamic_cast<TCompressedBlob*>(blob))
                compressed->SetCompressed(false);
            out.blob = blob;
            return out;
        }
    }
    const bool noValue = value.IsEmpty() || value.IsNull();
    if (unicode && IsTextType(dataType)) {
        out.text = dataType == dtWStr
                       ? platform::Utf16ToUtf8(value.AsString())
                       : platform::Utf16ToUtf8(platform::AnsiToUnicode(value.AsAnsiString()));
    } else if (IsTextType(dataType)) {
        // AsAnsiString converts a UTF-16 value to the ANSI code page and leaves 8-bit text
        // as it is; the length is that of the bytes sent, not of the characters. On a UTF-8
        // session UTF-16 text goes as UTF-8: the code page would lose letters it lacks.
        if (noValue)
            out.text = AnsiString();
        else if (sessionUtf8 && platform::VarIsStr(value) && value.Type() != platform::varString)
            out.text = platform::Utf16ToUtf8(value.AsString());
        else
            out.text = value.AsAnsiString();
    } else {
        // A binary value given as text: its bytes, cut to the parameter's size when that is
        // smaller, never more than the value holds.
        out.text = noValue ? AnsiString() : value.AsAnsiString();
        if (param->GetSize() > 0 && out.text.size() > size_t(param->GetSize()))
            out.text.resize(size_t(param->GetSize()));
    }
    return out;
}

void TMySqlStmt::WriteParamValue(uint16_t dataType, const TParamValue& value, bool unicode) {
    TMySqlNet& net = fsession->net;
    switch (dataType) {
        case dtInt8:
        case dtBool:
            net.WriteByte(uint8_t(value.integer));
            return;
        case dtUInt8:
        case dtInt16:
            net.WriteInt16(int32_t(value.integer));
            return;
        case dtUInt16:
        case dtInt32:
            net.WriteInt32(int32_t(value.integer));
            return;
        case dtUInt32:
        case dtInt64:
        case dtUInt64:
            net.WriteInt64(value.integer);
            return;
        case dtSingle:
        case dtFloat:
        case dtCurrency:
            net.WriteDouble(value.real);
            return;
        case dtDate: {
            int year, month, day;
            platform::DecodeDate(value.when, year, month, day);
            net.WriteByte(DateValueLength);
            net.WriteInt16(year);
            net.WriteByte(uint8_t(month));
            net.WriteByte(uint8_t(day));
            return;
        }
        case dtTime: {
            // A TIME is a duration: its sign and whole days travel with the time of day.
            constexpr int64_t MSecsPerSecond = 1000, SecondsPerDay = 86400;
            const double msecsValue = value.when * platform::MSecsPerDay;
            if (!std::isfinite(msecsValue) || std::fabs(msecsValue) > 1e15)
                throw platform::EConvertError(u"Invalid time value");
            int64_t total = int64_t(std::nearbyint(msecsValue));
            const bool negative = total < 0;
            if (negative) total = -total;
            const int64_t seconds = total / MSecsPerSecond;
            const int64_t inDay = seconds % SecondsPerDay;
            net.WriteByte(TimeValueLength);
            net.WriteByte(negative ? 1 : 0);
            net.WriteInt32(int32_t(seconds / SecondsPerDay));
            net.WriteByte(uint8_t(inDay / 3600));
            net.WriteByte(uint8_t(inDay / 60 % 60));
            net.WriteByte(uint8_t(inDay % 60));
            net.WriteInt32(int32_t(total % MSecsPerSecond) * MicrosecondsPerMillisecond);
            return;
        }
        case dtDateTime: {
            int year, month, day, hour, minute, second, msec;
            platform::DecodeDate(value.when, year, month, day);
            platform::DecodeTime(value.when, hour, minute, second, msec);
            net.WriteByte(DateTimeValueLength);
            net.WriteInt16(year);
            net.WriteByte(uint8_t(month));
            net.WriteByte(uint8_t(day));
            net.WriteByte(uint8_t(hour));
            net.WriteByte(uint8_t(minute));
            net.WriteByte(uint8_t(second));
            net.WriteInt32(msec * MicrosecondsPerMillisecond);
            return;
        }
        default:
            break;
    }
    if (value.blob) {
        WriteBlobParam(value.blob, dataType, unicode);
    } else if (!value.bytes.IsEmpty()) {
        WriteLengthPrefixed(platform::VarArrayLock(value.bytes),
                            platform::VarArrayDataSize(value.bytes));
    } else {
        WriteLengthPrefixed(value.text.data(), value.text.size());
    }
}

bool TMySqlStmt::ConvertBlobParam(TBlob* blob, uint16_t dataType, bool unicode, bool sessionUtf8,
                                  std::string& bytes) {
    const bool binary = IsBinaryType(dataType);
    const bool textOnUnicode = unicode && !binary;
    if (!textOnUnicode && !blob->GetIsUnicode()) return false;
    // A Unicode BLOB keeps its UTF-16 text as text on a Unicode connection and as bytes in a
    // binary parameter; otherwise its 8-bit form is what is meant. In 8-bit mode UTF-16 text
    // goes in the session's character set.
    const bool fromWide = blob->GetIsUnicode() && (textOnUnicode || binary || sessionUtf8);
    bytes = fromWide ? platform::Utf16ToUtf8(blob->GetAsWideString())
            : blob->GetIsUnicode()
                ? blob->GetAsAnsiString()
                : platform::Utf16ToUtf8(platform::AnsiToUnicode(blob->GetAsAnsiString()));
    return true;
}

void TMySqlStmt::WriteBlobParam(TBlob* blob, uint16_t dataType, bool unicode) {
    if (std::string bytes; ConvertBlobParam(blob, dataType, unicode, SessionIsUtf8(), bytes)) {
        WriteLengthPrefixed(bytes.data(), bytes.size());
        return;
    }
    // The pieces go out in order as they lie, without being copied together.
    TMySqlNet& net = fsession->net;
    net.WriteFieldLength(int64_t(blob->GetSize()));
    for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next)
        if (piece->Used > 0) net.WriteOrSendBytes(PieceData(piece), 0, piece->Used);
}

void TMySqlStmt::BindResult() {
    if (fstate != psPrepare) throw EMySqlException(CR_NO_PREPARE_STMT);
    if (ffieldCount == 0 || !fresult || ffieldCount != fresult->GetFieldCount())
        throw EMySqlException(CR_UNKNOWN_ERROR);
    fresult->SetIsPrepared(true);
}

int32_t TMySqlStmt::Fetch(TMySqlBinds*& binds) {
    binds = nullptr;
    TMySqlSession& session = Session();
    if (!fresult) return MYSQL_NO_DATA;
    if (fresult->Fetch(binds)) return StmtFetchRow;
    if (session.GetSkipPacket() && (session.serverStatus & SERVER_MORE_RESULTS_EXISTS)) {
        uint8_t first = 0;
        session.net.SkipRow(first);
        session.SetSkipPacket(false);
    }
    return MYSQL_NO_DATA;
}

void TMySqlStmt::SendLongData(uint32_t paramNumber, const void* data, uint32_t count) {
    // More than the handshake announced would make the server drop the connection after the
    // whole transfer; refused here before a byte is read, and the link stays as it is.
    if (count > uint32_t(MAX_ALLOWED_PACKET))
        throw EMySqlException(CR_UNKNOWN_ERROR, ClientErrorText(CR_NET_PACKET_TOO_LARGE));
    CheckLink();
    TMySqlNet& net = fsession->net;
    fsession->WriteCommand(scLongData);
    net.WriteInt32(fstmtId);
    net.WriteInt16(int32_t(paramNumber));
    if (count > 0) net.WriteOrSendBytes(data, 0, int(count));
    net.Send();
}

bool TMySqlStmt::NextResult() {
    TMySqlSession& session = Session();
    if (session.status != msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
    if (!(session.serverStatus & SERVER_MORE_RESULTS_EXISTS)) return false;
    CheckLink();
    SetResult(nullptr);
    ffieldCount = 0;
    TakeResult(false);
    if (fresult) fresult->SetIsPrepared(true);
    return true;
}

void TMySqlStmt::FreeResult() {
    Session().FreeQuery();
    if (fresult) fresult->ClearBuffer();
    SetResult(nullptr);
}

void TMySqlStmt::Close() {
    Session().FreeQuery();
    if (fstate == psPrepare) {
        // Forgotten first: a failed send leaves nothing to close on a link that is gone.
        const int32_t stmtId = fstmtId;
        fstate = psUnknown;
        fstmtId = 0;
        CheckLink();
        fsession->WriteCommand(scCloseStmt);
        fsession->net.WriteInt32(stmtId);
        fsession->net.Send();
    }
    ffieldCount = 0;
    fparamCount = 0;
    FColumns.clear();
    if (fresult) fresult->ClearBuffer();
    SetResult(nullptr);
}

}  // namespace dal
