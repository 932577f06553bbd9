#include "mysql/MySqlResultSet.h"

#include "foundation/CLRClasses.h"
#include "mysql/MySqlSession.h"

namespace dal {

namespace {

[[noreturn]] void RaiseMalformed() {
    throw EMySqlException(CR_MALFORMED_PACKET);
}

uint64_t GetLE(const uint8_t* p, int size) {
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool IsEofPacket(const uint8_t* row, int length) {
    return length > 0 && length <= 8 && row[0] == 0xFE;
}

// Reads the length-encoded length at pos; returns false for NULL. Offset and length of the
// value are checked against the packet.
bool ReadLengthPrefixed(const uint8_t* row, int length, int& pos, TMySqlBind& bind) {
    if (pos >= length) RaiseMalformed();
    uint8_t b = row[pos];
    int64_t valueLength;
    int prefix;
    switch (b) {
        case 0xFB:
            ++pos;
            return false;
        case 0xFC:
            prefix = 3;
            break;
        case 0xFD:
            prefix = 4;
            break;
        case 0xFE:
            prefix = 9;
            break;
        case 0xFF:
            throw ArgumentException();
        default:
            prefix = 1;
            break;
    }
    if (prefix > length - pos) RaiseMalformed();
    if (prefix == 1) {
        valueLength = b;
    } else {
        uint64_t v = GetLE(row + pos + 1, prefix - 1);
        if (v > uint64_t(length)) RaiseMalformed();
        valueLength = int64_t(v);
    }
    int start = pos + prefix;
    if (valueLength > length - start) RaiseMalformed();
    bind.Offset = start;
    bind.Length = int32_t(valueLength);
    pos = start + int(valueLength);
    return true;
}

int BinaryValueSize(TMySqlFieldType type) {
    switch (type) {
        case FIELD_TYPE_TINY:
            return 1;
        case FIELD_TYPE_SHORT:
        case FIELD_TYPE_YEAR:
            return 2;
        case FIELD_TYPE_LONG:
        case FIELD_TYPE_FLOAT:
        case FIELD_TYPE_INT24:
            return 4;
        case FIELD_TYPE_DOUBLE:
        case FIELD_TYPE_LONGLONG:
            return 8;
        default:
            return 0;  // length-encoded
    }
}

AnsiString ValueString(const uint8_t* row, const TMySqlBind& bind) {
    if (bind.IsNull || bind.Length == 0) return AnsiString();
    return AnsiString(reinterpret_cast<const char*>(row + bind.Offset), size_t(bind.Length));
}

// A fixed-size number inside a value; a value too short for it is malformed.
uint32_t ValueNumber(const uint8_t* row, const TMySqlBind& bind, int at, int size) {
    if (bind.IsNull || at + size > bind.Length) RaiseMalformed();
    return uint32_t(GetLE(row + bind.Offset + at, size));
}

}  // namespace

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session)
    : TMySqlResultSet(session, session ? session->fields : TMySqlFieldInfos(),
                      session ? session->fieldCount : 0) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, TMySqlFieldInfos fields, int fieldCount)
    : ffieldCount(fieldCount), ffields(std::move(fields)), fsession(session) {
    platform::Assert(session != nullptr);
    FBinds = std::make_unique<TMySqlBinds>(fieldCount);
}

TMySqlResultSet::~TMySqlResultSet() = default;

void TMySqlResultSet::ClearBuffer() {
    frowBuffer = nullptr;
    frowLength = 0;
    ReleaseRowHandle();
    ffields.clear();
    if (fsession) {
        TMySqlSession* session = fsession;
        fsession = nullptr;
        if (session->GetResultSet() == this) session->SetResultSet(nullptr);
        session->FreeQuery();
    }
}

void TMySqlResultSet::ReadEofStatus() {
    TMySqlNet& net = fsession->net;
    int length = net.GetLength();
    const uint8_t* row = net.GetRow();
    if (length >= 3) fsession->warningCount = row[1] | (row[2] << 8);
    if (length >= 5) fsession->serverStatus = row[3] | (row[4] << 8);
}

void TMySqlResultSet::ReadPackets(int count) {
    TMySqlNet& net = fsession->net;
    net.SetRowCount(count + 1);
    int received = 0;
    for (;;) {
        net.ReceiveRow();
        if (IsEofPacket(net.GetRow(), net.GetLength())) break;
        ++received;
    }
    ReadEofStatus();
    net.SetEof();
    if (received != count) throw EMySqlException(CR_UNKNOWN_ERROR);
}

void TMySqlResultSet::FillFieldInfo(const uint8_t* row, const TMySqlBinds& values, bool protocol41,
                                    bool longFlag, TMySqlFieldInfo& info) {
    const auto& v = values.Items;
    info = TMySqlFieldInfo();
    if (protocol41) {
        info.Database = ValueString(row, v[1]);
        info.Table = ValueString(row, v[2]);
        info.OrgTable = ValueString(row, v[3]);
        info.Name = ValueString(row, v[4]);
        info.OrgName = ValueString(row, v[5]);
        info.CharsetNr = int16_t(ValueNumber(row, v[6], 0, 2));
        info.Length = ValueNumber(row, v[6], 2, 4);
        info.MyType = TMySqlFieldType(ValueNumber(row, v[6], 6, 1));
        info.Flags = int16_t(ValueNumber(row, v[6], 7, 2));
        info.Scale = int32_t(ValueNumber(row, v[6], 9, 1));
    } else {
        info.Table = ValueString(row, v[0]);
        info.OrgTable = info.Table;
        info.Name = ValueString(row, v[1]);
        info.Length = ValueNumber(row, v[2], 0, 3);
        info.MyType = TMySqlFieldType(ValueNumber(row, v[3], 0, 1));
        if (longFlag) {
            info.Flags = int16_t(ValueNumber(row, v[4], 0, 2));
            info.Scale = int32_t(ValueNumber(row, v[4], 2, 1));
        } else {
            info.Flags = int32_t(ValueNumber(row, v[4], 0, 1));
            info.Scale = int32_t(ValueNumber(row, v[4], 1, 1));
        }
    }
    TMySqlFieldType t = info.MyType;
    if ((t <= FIELD_TYPE_INT24 && t != FIELD_TYPE_TIMESTAMP) ||
        (t == FIELD_TYPE_TIMESTAMP && (info.Length == 14 || info.Length == 8)) ||
        t == FIELD_TYPE_YEAR)
        info.Flags |= NUM_FLAG;
}

TMySqlFieldInfos TMySqlResultSet::ReadFieldsInfo(int fieldCount) {
    TMySqlNet& net = fsession->net;
    bool protocol41 = fsession->GetProtocol41();
    bool longFlag = (fsession->serverCapabilities & CLIENT_LONG_FLAG) != 0;
    TMySqlFieldInfos result(size_t(fieldCount > 0 ? fieldCount : 0));
    try {
        ReadPackets(fieldCount);
        TMySqlBinds values(protocol41 ? 7 : 5);
        for (int i = 0; i < fieldCount; ++i) {
            const uint8_t* row = net.GetRows(i);
            DecodeTextRow(row, net.GetRowLength(i), &values);
            FillFieldInfo(row, values, protocol41, longFlag, result[size_t(i)]);
        }
    } catch (...) {
        net.SetRowCount(1);
        throw;
    }
    net.SetRowCount(1);
    return result;
}

void TMySqlResultSet::DecodeTextRow(const uint8_t* row, int length, TMySqlBinds* binds) {
    if (!binds) throw EMySqlException(CR_NULL_POINTER);
    int pos = 0;
    for (TMySqlBind& bind : binds->Items) {
        if (ReadLengthPrefixed(row, length, pos, bind)) {
            bind.IsNull = false;
        } else {
            bind.IsNull = true;
            bind.Offset = 0;
            bind.Length = 0;
        }
    }
}

void TMySqlResultSet::DecodeBinaryRow(const uint8_t* row, int length,
                                      const TMySqlFieldInfos& fields, TMySqlBinds* binds) {
    int count = int(binds->Items.size());
    int pos = 1 + (count + 9) / 8;
    if (pos > length) RaiseMalformed();
    for (int i = 0; i < count; ++i) {
        TMySqlBind& bind = binds->Items[size_t(i)];
        int bit = i + 2;
        if (row[1 + bit / 8] & (1 << (bit % 8))) {
            bind.IsNull = true;
            continue;
        }
        TMySqlFieldType type = i < int(fields.size()) ? fields[size_t(i)].MyType : 0;
        int size = BinaryValueSize(type);
        if (size > 0) {
            if (size > length - pos) RaiseMalformed();
            bind.IsNull = false;
            bind.Offset = pos;
            bind.Length = size;
            pos += size;
        } else if (ReadLengthPrefixed(row, length, pos, bind)) {
            bind.IsNull = false;
        } else {
            bind.IsNull = true;
            bind.Length = 0;
        }
    }
}

bool TMySqlResultSet::ReadNextRow() {
    ReleaseRowHandle();
    TMySqlNet& net = fsession->net;
    net.ReceiveRow();
    if (!IsEofPacket(net.GetRow(), net.GetLength())) {
        frowBuffer = net.GetRow();
        frowLength = net.GetLength();
        return true;
    }
    ReadEofStatus();
    net.SetEof();
    fsession->status = msReady;
    frowBuffer = nullptr;
    frowLength = 0;
    feof = true;
    return false;
}

void TMySqlResultSet::Decode(TMySqlBinds*& resultBinds, int rowLength) {
    if (FIsPrepared) {
        resultBinds = FBinds.get();
        DecodeBinaryRow(frowBuffer, rowLength, ffields, resultBinds);
    } else {
        DecodeTextRow(frowBuffer, rowLength, resultBinds);
    }
    resultBinds->Buffer = frowBuffer;
}

bool TMySqlResultSet::Fetch(TMySqlBinds*& resultBinds) {
    platform::Assert(fsession != nullptr);
    if (feof || !ReadNextRow()) return false;
    Decode(resultBinds, frowLength);
    return true;
}

bool TMySqlResultSet::ReadRow(TMySqlBinds*& resultBinds, int index) {
    platform::Assert(fsession != nullptr);
    ReleaseRowHandle();
    frowBuffer = fsession->net.GetRows(index);
    frowLength = fsession->net.GetRowLength(index);
    Decode(resultBinds, frowLength);
    return true;
}

const uint8_t* TMySqlResultSet::GCHandleData() {
    platform::Assert(frowBuffer != nullptr);
    if (!FGCHandleData) FGCHandleData = frowBuffer;
    return FGCHandleData;
}

}  // namespace dal
