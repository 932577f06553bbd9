#pragma once

// The messages of the monitor viewer stream and their byte layout: big-endian 32-bit integers,
// strings as a 32-bit byte count and UTF-8 bytes, messages back to back without framing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

inline constexpr const char16_t* SMonitorStreamEnds = u"Monitor stream ends inside a message";
inline constexpr const char16_t* SUnknownMonitorMessage = u"Unknown monitor message type %d";

// Room a start or end message usually fits in, written in its wire form.
inline constexpr size_t UsualMonitorMessageBytes = 512;

// Message types on the wire.
inline constexpr int32_t mtEvent = 1;
inline constexpr int32_t mtStartup = 2;
inline constexpr int32_t mtEventStart = 4;
inline constexpr int32_t mtEventEnd = 5;
inline constexpr int32_t mtProbe = 6;

// Event types the startup and finish messages carry.
inline constexpr int32_t etStartup = 0;
inline constexpr int32_t etFinish = 1;

// An integer in its wire form: four bytes, most significant first.
inline void StoreWireInteger(uint8_t* out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(bits >> 24);
    out[1] = static_cast<uint8_t>(bits >> 16);
    out[2] = static_cast<uint8_t>(bits >> 8);
    out[3] = static_cast<uint8_t>(bits);
}

// The writer the messages put their fields to; the base writes nothing.
class TMessagePacker {
public:
    virtual ~TMessagePacker() = default;
    virtual void WriteByte(uint8_t value);
    virtual void WriteInteger(int32_t value);
    // A counted UTF-8 string, through WriteInteger and WriteBytes.
    virtual void WriteString(const String& value);
    // Bytes already in the wire format, written as they are.
    virtual void WriteBytes(const uint8_t* data, size_t count);
};

// Writes the wire format into memory. A string may also be written in pieces, between
// BeginString and EndString, so that a text made of several is never joined first.
class TBytesMessagePacker : public TMessagePacker {
public:
    explicit TBytesMessagePacker(std::string& bytes) : fBytes(bytes) {}

    void WriteByte(uint8_t value) override;
    void WriteInteger(int32_t value) override;
    void WriteString(const String& value) override;
    void WriteBytes(const uint8_t* data, size_t count) override;

    void BeginString();
    void AppendString(platform::StringView piece);
    // A piece known to be ASCII, as class names and digits are.
    void AppendAscii(std::string_view piece) { fBytes.append(piece); }
    // Drops the blanks and control characters that end the string's pieces written since
    // the mark, as TrimRight would on the joined text.
    size_t Mark() const { return fBytes.size(); }
    void TrimStringEnd(size_t mark);
    void EndString();

private:
    std::string& fBytes;      // not owned
    size_t fStringStart = 0;  // where the open string's count goes
};

// The reader the messages take their fields from; the base reads nothing.
class TMessageUnPacker {
public:
    virtual ~TMessageUnPacker() = default;
    virtual uint8_t ReadByte();
    virtual int32_t ReadInteger();
    virtual uint32_t ReadCardinal();
    virtual String ReadString();
};

// Reads the wire format from bytes in memory; a field that would pass the end raises
// EReadError and the position stays where the field began.
class TBufferMessageUnPacker : public TMessageUnPacker {
public:
    TBufferMessageUnPacker(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    uint8_t ReadByte() override;
    int32_t ReadInteger() override;
    uint32_t ReadCardinal() override;
    String ReadString() override;

    size_t Position() const { return fPosition; }
    size_t Remaining() const { return fSize - fPosition; }

private:
    void Need(size_t count) const;

    const uint8_t* fData;  // not owned
    size_t fSize;
    size_t fPosition = 0;
};

struct TMsgSQLParam {
    String Name;
    String DataType;
    String ParamType;
    String Value;
};
using TMsgSQLParams = std::vector<TMsgSQLParam>;

// The parameter records as the start and end messages carry them: a count, then four
// strings each.
void WriteMsgSQLParams(TMessagePacker& packer, const TMsgSQLParams& params);

class TCallStackItem;

class TMonitorMessage {
public:
    virtual ~TMonitorMessage() = default;
    virtual void Write(TMessagePacker& packer) const;
    virtual void Read(TMessageUnPacker& unpacker);

    int32_t MessageType = 0;
    int32_t ProcessId = 0;
};

class TEventMessage : public TMonitorMessage {
public:
    TEventMessage() { MessageType = mtEvent; }
    void Write(TMessagePacker& packer) const override;
    void Read(TMessageUnPacker& unpacker) override;

    int32_t EventType = 0;
    String Description;
    double TimeStamp = 0;  // the viewer's bookkeeping: never on the wire
    int32_t Index = 0;     // the viewer's bookkeeping: never on the wire
};

class TStartupMessage : public TEventMessage {
public:
    TStartupMessage() { MessageType = mtStartup; }
    void Write(TMessagePacker& packer) const override;
    void Read(TMessageUnPacker& unpacker) override;

    String ExeName;
    String Host;  // the viewer's bookkeeping: never on the wire
};

class TEventStartMessage : public TEventMessage {
public:
    TEventStartMessage() { MessageType = mtEventStart; }
    void Write(TMessagePacker& packer) const override;
    void Read(TMessageUnPacker& unpacker) override;

    int32_t EventID = 0;
    uint32_t StartTime = 0;
    int32_t ObjectID = 0;
    String ObjectName;
    int32_t ObjectType = 0;
    String ObjectTypeName;
    int32_t ParentID = 0;
    String ParentName;
    int32_t ParentType = 0;
    String ParentTypeName;
    String SQL;
    TMsgSQLParams Params;
    std::vector<String> CallStack;
    // The viewer's bookkeeping: never on the wire.
    platform::TObject* SenderObject = nullptr;  // not owned
    TMonitorMessage* EndEvent = nullptr;        // not owned
    TCallStackItem* CallStackItem = nullptr;    // not owned
};

class TEventEndMessage : public TEventMessage {
public:
    TEventEndMessage() { MessageType = mtEventEnd; }
    void Write(TMessagePacker& packer) const override;
    void Read(TMessageUnPacker& unpacker) override;

    int32_t EventID = 0;
    uint32_t EndTime = 0;
    int32_t Failed = 0;
    String ErrorText;
    TMsgSQLParams Params;
    int32_t RowsAffected = 0;
};

// Reads the message type and the message after it; a probe gives a bare TMonitorMessage of
// type 6. An unknown type raises EReadError.
std::unique_ptr<TMonitorMessage> ReadMonitorMessage(TMessageUnPacker& unpacker);

// A node of the viewer's call-stack tree; it owns its children.
class TCallStackItem {
public:
    TCallStackItem() = default;
    TCallStackItem(const TCallStackItem&) = delete;
    TCallStackItem& operator=(const TCallStackItem&) = delete;
    ~TCallStackItem();

    TCallStackItem* GetParent() const { return FParent; }
    // Appends this node to the parent's children; a node has one parent for life.
    void SetParent(TCallStackItem* value);
    bool ExcludedFromTree() const { return Excluded || Shortened; }
    TCallStackItem* ParentNotExcluded() const;
    TCallStackItem* ParentNotExcludedFromTree() const;

    String Name;
    std::vector<TCallStackItem*> Childs;  // owned
    bool Excluded = false;
    bool Shortened = false;
    bool Highlighted = false;

private:
    TCallStackItem* FParent = nullptr;  // not owned: the parent owns this node
};

// What the monitor component hands to the client for one event.
struct TMonitorEvent {
    int32_t EventID = 0;
    int32_t EventType = 0;
    int32_t ObjectID = 0;
    String ObjectName;
    int32_t ObjectType = 0;
    String ObjectTypeName;
    int32_t ParentID = 0;
    String ParentName;
    int32_t ParentType = 0;
    String ParentTypeName;
    String Description;
    String SQL;
    TMsgSQLParams Params;
    int32_t Failed = 0;
    String ErrorText;
    int32_t RowsAffected = 0;
    std::vector<String> CallStack;
};

}  // namespace dal
