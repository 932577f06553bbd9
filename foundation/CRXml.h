#pragma once

// A small forward-only XML text writer over a text writer. It writes elements, attributes
// and text with escaped values, keeps the text since the last flush in a buffer (attributes
// are inserted into the open start tag) and hands it to the text writer in pieces.

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/CLRClasses.h"
#include "foundation/CRTypes.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace dal {

class XmlException : public platform::Exception {
public:
    explicit XmlException(String message) : Exception(std::move(message)) {}
    const char* ClassName() const override { return "XmlException"; }
};

// Text into a stream in one encoding, without a byte-order mark.
class StreamWriter : public platform::TObject {
    PLATFORM_CLASS(StreamWriter, platform::TObject)

    // Creates the file (losing what it held), or with append opens an existing one at its
    // end. The writer owns the file stream; the encoding is Encoding::Default.
    StreamWriter(const String& fileName, bool append);
    // Writes into a stream it does not own.
    StreamWriter(platform::TStream* stream, Encoding* encoding);
    ~StreamWriter() override;

    void Write(platform::StringView value);
    void WriteLine(platform::StringView value);
    void Close() {}
    void Flush() {}

    platform::TStream* GetBaseStream() const { return FStream; }
    Encoding* GetEncoding() const { return FEncoding; }

private:
    platform::TStream* FStream;
    bool FReleaseStream;
    Encoding* FEncoding;
};

enum XmlFormatting : uint8_t { fmtNone, fmtIndented };
enum XmlWriteState : uint8_t { wsAttribute, wsClosed, wsContent, wsElement, wsStart };

class XmlTextWriter : public platform::TObject {
    PLATFORM_CLASS(XmlTextWriter, platform::TObject)

    // The writer is not owned.
    explicit XmlTextWriter(StreamWriter* writer);
    ~XmlTextWriter() override;

    XmlFormatting GetFormatting() const { return FFormatting; }
    void SetFormatting(XmlFormatting value) { FFormatting = value; }
    int GetIndentation() const { return FIndentation; }
    void SetIndentation(int value) { FIndentation = value; }
    char16_t GetIndentChar() const { return FIndentChar; }
    void SetIndentChar(char16_t value) { FIndentChar = value; }
    char16_t GetQuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(char16_t value) { FQuoteChar = value; }
    XmlWriteState GetWriteState() const { return FWriteState; }

    void WriteStartElement(platform::StringView localName);
    void WriteStartElement(platform::StringView localName, platform::StringView ns);
    // A prefix needs a namespace.
    void WriteStartElement(platform::StringView prefix, platform::StringView localName,
                           platform::StringView ns);
    // Only while a start tag is open.
    void WriteAttributeString(platform::StringView localName, platform::StringView value);
    void WriteAttributeString(platform::StringView prefix, platform::StringView localName,
                              platform::StringView value, platform::StringView ns);
    // A whole element with escaped text content.
    void WriteElementString(platform::StringView localName, platform::StringView value);
    void WriteElementString(platform::StringView localName, platform::StringView ns,
                            platform::StringView value);
    // Escaped text content.
    void WriteString(platform::StringView text);
    // As " />" when the element got attributes and nothing else.
    void WriteEndElement();
    void WriteFullEndElement();
    void Close() { FlushText(); }

    // Character references for & ' " < > and for tab, line feed and carriage return (which
    // a reader would otherwise normalise away); characters XML 1.0 cannot hold, unpaired
    // surrogates among them, become U+FFFD.
    static String XmlEscape(platform::StringView text);
    static void AppendEscaped(WideStringBuilder& out, platform::StringView text);

private:
    void InternalWriteStartElement(platform::StringView prefix, platform::StringView localName,
                                   platform::StringView ns);
    void InternalWriteAttributeString(platform::StringView prefix, platform::StringView localName,
                                      platform::StringView value, platform::StringView ns);
    void InternalWriteElementString(platform::StringView localName, platform::StringView ns,
                                    platform::StringView value);
    void InternalWriteEndTag();
    void CloseStartTag();
    void PopTag(String& tag);
    void AppendIndentation();
    void AppendNamespace(platform::StringView prefix, platform::StringView ns);
    void FlushText();

    WideStringBuilder FText;
    XmlFormatting FFormatting = fmtNone;
    int FIndentation = 2;
    char16_t FIndentChar = u' ';
    char16_t FQuoteChar = u'"';
    XmlWriteState FWriteState = wsStart;
    int FDepth = 0;
    // Where the next attribute of the open start tag goes; at most one tag is open.
    std::optional<int> fAttributePos;
    std::vector<String> FTagStack;
    StreamWriter* FWriter;
    // Set by WriteString: an end tag right after text must not add a line break to it.
    bool fAfterText = false;
    // Scratch text of attribute insertion.
    WideStringBuilder fScratch;
};

// The unit's symbol tables (":" 16, "<" 18, "=" 19, ">" 20, and an empty keyword table)
// with the set of the symbols' first characters, built on first use.
const TIntValueStringList& XmlSymbolTable();
const TIntValueStringList& XmlKeywordTable();
bool IsXmlSymbolFirstChar(char16_t c);

}  // namespace dal
