/*
 * Turns monitor messages into bytes and back. A derived Write puts its base class's fields first
 * and then its own, and the matching Read takes them in the same order; with no tags or framing in
 * the stream, that order is the format, so both sides have to change together. Write does not put
 * out MessageType, whereas ReadMonitorMessage expects it first, so the type has to be written
 * before Write is called. The TCallStackItem tree stays out of the stream.
 */
#include "components/access/DBMonitorMessages.h"

#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

[[noreturn]] void RaiseAbstract() {
    throw platform::EAbstractError(u"Abstract Error");
}

// A count from the stream sizes a vector only after it was checked against the bytes left:
// each element takes at least four bytes.
size_t ReadCount(TMessageUnPacker& unpacker, size_t bytesPerItem) {
    int32_t count = unpacker.ReadInteger();
    if (count < 0) throw platform::EReadError(SMonitorStreamEnds);
    // Only a buffer reader can tell how much is left; with other readers the sign is the sole
    // check. Dividing avoids an overflow in count times size: with 40 bytes left and 16 per item
    // the limit is 2, so a count of 3 is refused before anything is allocated.
    if (auto* buffer = dynamic_cast<TBufferMessageUnPacker*>(&unpacker);
        buffer && static_cast<size_t>(count) > buffer->Remaining() / bytesPerItem)
        throw platform::EReadError(SMonitorStreamEnds);
    return static_cast<size_t>(count);
}

void ReadParams(TMessageUnPacker& unpacker, TMsgSQLParams& params) {
    constexpr size_t MinParamBytes = 4 * sizeof(int32_t);  // four empty strings
    params.resize(ReadCount(unpacker, MinParamBytes));
    for (TMsgSQLParam& param : params) {
        param.Name = unpacker.ReadString();
        param.DataType = unpacker.ReadString();
        param.ParamType = unpacker.ReadString();
        param.Value = unpacker.ReadString();
    }
}

}  // namespace

void WriteMsgSQLParams(TMessagePacker& packer, const TMsgSQLParams& params) {
    packer.WriteInteger(static_cast<int32_t>(params.size()));
    for (const TMsgSQLParam& param : params) {
        packer.WriteString(param.Name);
        packer.WriteString(param.DataType);
        packer.WriteString(param.ParamType);
        packer.WriteString(param.Value);
    }
}

void TMessagePacker::WriteByte(uint8_t) {
    RaiseAbstract();
}
void TMessagePacker::WriteInteger(int32_t) {
    RaiseAbstract();
}
void TMessagePacker::WriteString(const String& value) {
    const std::string bytes = platform::Utf16ToUtf8(value);
    WriteInteger(static_cast<int32_t>(bytes.size()));
    WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
void TMessagePacker::WriteBytes(const uint8_t*, size_t) {
    RaiseAbstract();
}
uint8_t TMessageUnPacker::ReadByte() {
    RaiseAbstract();
}
int32_t TMessageUnPacker::ReadInteger() {
    RaiseAbstract();
}
uint32_t TMessageUnPacker::ReadCardinal() {
    RaiseAbstract();
}
String TMessageUnPacker::ReadString() {
    RaiseAbstract();
}

void TBytesMessagePacker::WriteByte(uint8_t value) {
    fBytes.push_back(static_cast<char>(value));
}

void TBytesMessagePacker::WriteInteger(int32_t value) {
    uint8_t bytes[4];
    StoreWireInteger(bytes, value);
    WriteBytes(bytes, sizeof bytes);
}

void TBytesMessagePacker::WriteString(const String& value) {
    BeginString();
    AppendString(value);
    EndString();
}

void TBytesMessagePacker::WriteBytes(const uint8_t* data, size_t count) {
    fBytes.append(reinterpret_cast<const char*>(data), count);
}

void TBytesMessagePacker::BeginString() {
    // An offset is kept, not a pointer, because later appends may move the buffer. There is one
    // such field, so strings cannot nest: WriteString, which opens its own, must not be called
    // before EndString.
    fStringStart = fBytes.size();
    fBytes.append(4, '\0');
}

void TBytesMessagePacker::AppendString(platform::StringView piece) {
    // Most pieces are a few ASCII characters: narrowed and checked in one pass, on the stack.
    constexpr size_t ShortPiece = 32;
    if (piece.size() <= ShortPiece) {
        char narrow[ShortPiece];
        char16_t seen = 0;
        for (size_t i = 0; i < piece.size(); ++i) {
            // OR-ing the units keeps any bit above the ASCII range: 0x41 and 0xE9 give 0xE9, which
            // fails the test below. Nothing has been appended by then, so the piece can still take
            // the UTF-8 path.
            seen |= piece[i];
            narrow[i] = static_cast<char>(piece[i]);
        }
        if (seen < 0x80) {
            fBytes.append(narrow, piece.size());
            return;
        }
    } else if (platform::IsAscii(piece)) {
        const size_t at = fBytes.size();
        fBytes.resize(at + piece.size());
        platform::NarrowAscii(piece, fBytes.data() + at);
        return;
    }
    // Each piece is converted by itself, so a surrogate pair has to arrive whole within one piece.
    fBytes.append(platform::Utf16ToUtf8(piece));
}

void TBytesMessagePacker::TrimStringEnd(size_t mark) {
    // A UTF-8 byte up to a blank is that character itself: bytes of longer sequences are
    // all 0x80 and above.
    size_t end = fBytes.size();
    while (end > mark && static_cast<uint8_t>(fBytes[end - 1]) <= ' ') --end;
    // Nothing before the mark is dropped, even when all after it is blank. The mark has to be
    // taken after BeginString, or the loop could run into the zero bytes reserved for the count.
    fBytes.resize(end);
}

void TBytesMessagePacker::EndString() {
    const size_t text = fStringStart + 4;
    size_t count = fBytes.size() - text;
    if (count > INT32_MAX) {
        // The count has 31 bits: a longer text is cut, at the start of a character.
        count = INT32_MAX;
        while (count > 0 && (static_cast<uint8_t>(fBytes[text + count]) & 0xC0) == 0x80) --count;
        // fBytes[text + count] is the first byte dropped. If the limit falls inside E2 82 AC, just
        // before AC, the loop steps back to E2, so the whole character goes.
        fBytes.resize(text + count);
    }
    StoreWireInteger(reinterpret_cast<uint8_t*>(fBytes.data() + fStringStart),
                     static_cast<int32_t>(count));
}

void TBufferMessageUnPacker::Need(size_t count) const {
    // fPosition never passes fSize, so the subtraction cannot wrap, while fPosition + count could.
    // Callers check before they move, which keeps the position unchanged on failure.
    if (count > fSize - fPosition) throw platform::EReadError(SMonitorStreamEnds);
}

uint8_t TBufferMessageUnPacker::ReadByte() {
    Need(1);
    return fData[fPosition++];
}

uint32_t TBufferMessageUnPacker::ReadCardinal() {
    Need(4);
    const uint8_t* p = fData + fPosition;
    fPosition += 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int32_t TBufferMessageUnPacker::ReadInteger() {
    return static_cast<int32_t>(ReadCardinal());
}

String TBufferMessageUnPacker::ReadString() {
    size_t start = fPosition;
    int32_t count = ReadInteger();
    if (count < 0 || static_cast<size_t>(count) > fSize - fPosition) {
        // The count was already consumed; stepping back makes count and text one field. With a
        // count of 10 and 6 bytes left, the position returns to before the count.
        fPosition = start;
        throw platform::EReadError(SMonitorStreamEnds);
    }
    const char* bytes = reinterpret_cast<const char*>(fData + fPosition);
    fPosition += static_cast<size_t>(count);
    return platform::Utf8ToUtf16(std::string_view(bytes, static_cast<size_t>(count)));
}

void TMonitorMessage::Write(TMessagePacker& packer) const {
    packer.WriteInteger(ProcessId);
}

void TMonitorMessage::Read(TMessageUnPacker& unpacker) {
    ProcessId = unpacker.ReadInteger();
}

void TEventMessage::Write(TMessagePacker& packer) const {
    TMonitorMessage::Write(packer);
    packer.WriteInteger(EventType);
    packer.WriteString(Description);
}

void TEventMessage::Read(TMessageUnPacker& unpacker) {
    TMonitorMessage::Read(unpacker);
    EventType = unpacker.ReadInteger();
    Description = unpacker.ReadString();
}

void TStartupMessage::Write(TMessagePacker& packer) const {
    TEventMessage::Write(packer);
    packer.WriteString(ExeName);
}

void TStartupMessage::Read(TMessageUnPacker& unpacker) {
    TEventMessage::Read(unpacker);
    ExeName = unpacker.ReadString();
}

void TEventStartMessage::Write(TMessagePacker& packer) const {
    TEventMessage::Write(packer);
    packer.WriteInteger(EventID);
    // There is no unsigned writer, so the bits travel as a signed integer: 3000000000 goes out as
    // -1294967296 and ReadCardinal gives 3000000000 back.
    packer.WriteInteger(static_cast<int32_t>(StartTime));
    packer.WriteInteger(ObjectID);
    packer.WriteString(ObjectName);
    packer.WriteInteger(ObjectType);
    packer.WriteString(ObjectTypeName);
    packer.WriteInteger(ParentID);
    packer.WriteString(ParentName);
    packer.WriteInteger(ParentType);
    packer.WriteString(ParentTypeName);
    packer.WriteString(SQL);
    WriteMsgSQLParams(packer, Params);
    packer.WriteInteger(static_cast<int32_t>(CallStack.size()));
    for (const String& line : CallStack) packer.WriteString(line);
}

void TEventStartMessage::Read(TMessageUnPacker& unpacker) {
    TEventMessage::Read(unpacker);
    EventID = unpacker.ReadInteger();
    StartTime = unpacker.ReadCardinal();
    ObjectID = unpacker.ReadInteger();
    ObjectName = unpacker.ReadString();
    ObjectType = unpacker.ReadInteger();
    ObjectTypeName = unpacker.ReadString();
    ParentID = unpacker.ReadInteger();
    ParentName = unpacker.ReadString();
    ParentType = unpacker.ReadInteger();
    ParentTypeName = unpacker.ReadString();
    SQL = unpacker.ReadString();
    ReadParams(unpacker, Params);
    // An empty string still takes its four count bytes, hence the 4. Resizing also drops lines
    // left from an earlier Read into the same object.
    CallStack.resize(ReadCount(unpacker, 4));
    for (String& line : CallStack) line = unpacker.ReadString();
}

void TEventEndMessage::Write(TMessagePacker& packer) const {
    TEventMessage::Write(packer);
    packer.WriteInteger(EventID);
    packer.WriteInteger(static_cast<int32_t>(EndTime));
    packer.WriteInteger(Failed);
    packer.WriteString(ErrorText);
    WriteMsgSQLParams(packer, Params);
    packer.WriteInteger(RowsAffected);
}

void TEventEndMessage::Read(TMessageUnPacker& unpacker) {
    TEventMessage::Read(unpacker);
    EventID = unpacker.ReadInteger();
    EndTime = unpacker.ReadCardinal();
    Failed = unpacker.ReadInteger();
    ErrorText = unpacker.ReadString();
    ReadParams(unpacker, Params);
    RowsAffected = unpacker.ReadInteger();
}

std::unique_ptr<TMonitorMessage> ReadMonitorMessage(TMessageUnPacker& unpacker) {
    int32_t type = unpacker.ReadInteger();
    std::unique_ptr<TMonitorMessage> message;
    switch (type) {
        case mtEvent:
            message = std::make_unique<TEventMessage>();
            break;
        case mtStartup:
            message = std::make_unique<TStartupMessage>();
            break;
        case mtEventStart:
            message = std::make_unique<TEventStartMessage>();
            break;
        case mtEventEnd:
            message = std::make_unique<TEventEndMessage>();
            break;
        // A probe is its type alone: Read would take the next message's first four bytes as a
        // process id, so this case returns before it. The base class leaves MessageType at 0, so
        // it is set here.
        case mtProbe:
            message = std::make_unique<TMonitorMessage>();
            message->MessageType = mtProbe;
            return message;
        default:
            throw platform::EReadError(platform::Format(SUnknownMonitorMessage, {type}));
    }
    // If a field is cut short, the exception frees the half-filled message, but the reader stays
    // partway through it, so a retry has to start again from the type.
    message->Read(unpacker);
    return message;
}

// Deletes the whole subtree but does not take the node out of its parent's Childs, so a node with
// a parent has to be freed through that parent.
TCallStackItem::~TCallStackItem() {
    for (TCallStackItem* child : Childs) delete child;
}

void TCallStackItem::SetParent(TCallStackItem* value) {
    if (value == FParent) return;
    // A second parent would list the node in two Childs vectors, and both would delete it.
    platform::Assert(FParent == nullptr);
    FParent = value;
    if (value) value->Childs.push_back(this);
}

// Starts at the parent, so this node's own flags do not count, and gives null when no ancestor
// qualifies. With A above B (Shortened) above C (Excluded) above D, D gets B here and A from
// ParentNotExcludedFromTree.
TCallStackItem* TCallStackItem::ParentNotExcluded() const {
    TCallStackItem* item = FParent;
    while (item && item->Excluded) item = item->FParent;
    return item;
}

TCallStackItem* TCallStackItem::ParentNotExcludedFromTree() const {
    TCallStackItem* item = FParent;
    while (item && item->ExcludedFromTree()) item = item->FParent;
    return item;
}

}  // namespace dal
