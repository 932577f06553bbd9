/*
 * Turns calls for elements, attributes and text into XML characters, collects them in a buffer and
 * sends them, encoded, to a stream. A start tag is left without its closing bracket until the next
 * content or end call, which is what lets attributes follow it; the write state and the attribute
 * position record that it is open. Element names wait on a stack for their end calls. Text written
 * last may still sit in the buffer, so Close has to come before the stream is used or released. A
 * small table of markup symbols is served separately.
 */
#include "foundation/CRXml.h"

#include <array>

#include "platform/StringUtils.h"

namespace dal {

using platform::StringView;

// ---------------------------------------------------------------------------------------
// StreamWriter

StreamWriter::StreamWriter(const String& fileName, bool append)
    : FStream(nullptr), FReleaseStream(true), FEncoding(Encoding::Default()) {
    // The smart pointer frees the file if the seek below raises; the destructor does not run for
    // an object whose constructor failed.
    std::unique_ptr<platform::TFileStream> file;
    bool opened = false;
    if (append) {
        try {
            file = std::make_unique<platform::TFileStream>(fileName, platform::fmOpenWrite);
            opened = true;
        } catch (const platform::EFOpenError&) {
            // A missing file is created below, as without append.
        }
    }
    if (!opened) file = std::make_unique<platform::TFileStream>(fileName, platform::fmCreate);
    if (append) file->Seek(0, platform::soEnd);
    FStream = file.release();
}

StreamWriter::StreamWriter(platform::TStream* stream, Encoding* encoding)
    : FStream(stream), FReleaseStream(false), FEncoding(encoding) {}

StreamWriter::~StreamWriter() {
    if (FReleaseStream) delete FStream;
}

void StreamWriter::Write(StringView value) {
    if (value.empty()) return;
    const TBytes bytes = FEncoding->GetBytes(WideString(value));
    FStream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void StreamWriter::WriteLine(StringView value) {
    Write(value);
    Write(u"\r\n");
}

// ---------------------------------------------------------------------------------------
// XmlTextWriter

namespace {

const char16_t* StateName(XmlWriteState state) {
    switch (state) {
        case wsAttribute:
            return u"Attribute";
        case wsClosed:
            return u"Closed";
        case wsContent:
            return u"Content";
        case wsElement:
            return u"Element";
        case wsStart:
            break;
    }
    return u"Start";
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The reference of a character that must not appear literally; nullptr for the others.
const char16_t* ReferenceOf(char16_t c) {
    switch (c) {
        case u'&':
            return u"&#x26;";
        case u'\'':
            return u"&#x27;";
        case u'"':
            return u"&#x22;";
        case u'<':
            return u"&#x3c;";
        case u'>':
            return u"&#x3e;";
        case u'\t':
            return u"&#x9;";
        case u'\n':
            return u"&#xa;";
        case u'\r':
            return u"&#xd;";
        default:
            return nullptr;
    }
}

}  // namespace

XmlTextWriter::XmlTextWriter(StreamWriter* writer) : FText(8192), FWriter(writer) {}

XmlTextWriter::~XmlTextWriter() = default;

// Characters that need no change are copied in runs: plainStart marks where the current run began,
// and only a replaced character ends it. For the text a<b, the run "a" is appended when i is 1,
// then the reference, plainStart becomes 2, and the last line appends "b".
void XmlTextWriter::AppendEscaped(WideStringBuilder& out, StringView text) {
    const size_t n = text.size();
    size_t plainStart = 0;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        // The ASCII characters with a reference end at 0x3E and the surrogates begin at 0xD800, so
        // nothing between them needs a closer look.
        if (c >= 0x3F && c < 0xD800) continue;  // the bulk of any text: nothing to do
        const char16_t* reference = nullptr;
        bool valid = true;
        if (c < 0x20) {
            reference = ReferenceOf(c);
            valid = reference != nullptr;
        } else if (IsHighSurrogate(c)) {
            if (i + 1 < n && IsLowSurrogate(text[i + 1])) {
                // A valid pair is stepped over as a whole and stays in the run; met alone, its low
                // half would be taken for an unpaired one.
                ++i;
                continue;
            }
            valid = false;
        } else if (IsLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            valid = false;
        } else {
            reference = ReferenceOf(c);
        }
        if (valid && reference == nullptr) continue;
        out.Append(text.substr(plainStart, i - plainStart));
        if (valid)
            out.Append(reference);
        else
            out.Append(char16_t(0xFFFD));
        plainStart = i + 1;
    }
    out.Append(text.substr(plainStart));
}

String XmlTextWriter::XmlEscape(StringView text) {
    WideStringBuilder out(int(text.size()) + 16);
    AppendEscaped(out, text);
    return out.ToString();
}

void XmlTextWriter::AppendIndentation() {
    // At depth 2 with an indentation of 2 this adds four fill characters. The line break before
    // them is the caller's work.
    if (FFormatting == fmtIndented && FDepth > 0 && FIndentation > 0)
        FText.Append(FIndentChar, FDepth * FIndentation);
}

void XmlTextWriter::AppendNamespace(StringView prefix, StringView ns) {
    if (!prefix.empty()) {
        FText.Append(u" xmlns:");
        FText.Append(prefix);
        FText.Append(u'=');
    } else {
        FText.Append(u" xmlns=");
    }
    FText.Append(FQuoteChar);
    AppendEscaped(FText, ns);
    FText.Append(FQuoteChar);
}

void XmlTextWriter::FlushText() {
    FWriter->Write(FText.View());
    // Emptied only after the write, so a write that raises leaves the text in the buffer.
    FText.SetLength(0);
    // A start tag still open continues at the start of the emptied buffer.
    if (fAttributePos) fAttributePos = 0;
}

// Adds the bracket that the start tag still lacks, and does nothing when no tag is open. It leaves
// FWriteState alone, so each caller must set the state that follows, or the next call would add a
// second bracket.
void XmlTextWriter::CloseStartTag() {
    if (FWriteState != wsAttribute && FWriteState != wsElement) return;
    fAttributePos.reset();
    int end = FText.GetLength();
    // An empty buffer means that the tag's text was flushed while it was open; only the bracket is
    // missing then. Trailing white space is cut below so that the bracket follows the name or the
    // last quote directly.
    if (end == 0 || FText.GetChar(end - 1) > u' ') {
        FText.Append(u'>');
        return;
    }
    while (end > 0 && FText.GetChar(end - 1) <= u' ') --end;
    FText.SetLength(end);
    FText.Append(u'>');
}

void XmlTextWriter::PopTag(String& tag) {
    if (FTagStack.empty()) throw XmlException(u"There was no XML start tag open");
    tag = std::move(FTagStack.back());
    FTagStack.pop_back();
}

void XmlTextWriter::WriteStartElement(StringView localName) {
    InternalWriteStartElement({}, localName, {});
}

void XmlTextWriter::WriteStartElement(StringView localName, StringView ns) {
    InternalWriteStartElement({}, localName, ns);
}

void XmlTextWriter::WriteStartElement(StringView prefix, StringView localName, StringView ns) {
    if (!prefix.empty() && ns.empty())
        throw XmlException(u"Cannot use a prefix with an empty namespace");
    InternalWriteStartElement(prefix, localName, ns);
}

void XmlTextWriter::InternalWriteStartElement(StringView prefix, StringView localName,
                                              StringView ns) {
    CloseStartTag();
    if (FWriteState == wsContent) FlushText();
    // FDepth still counts only the ancestors here. The root, at depth 0, gets no line break; its
    // child, at depth 1, gets one and a single level of indentation.
    if (FDepth > 0) FText.Append(u"\r\n");
    AppendIndentation();
    FText.Append(u'<');
    String tag;
    if (!prefix.empty()) {
        tag.append(prefix);
        tag += u':';
    }
    tag.append(localName);
    FText.Append(tag);
    if (!ns.empty()) AppendNamespace(prefix, ns);
    // Taken after the namespace declaration, so the attributes come behind it.
    fAttributePos = FText.GetLength();
    ++FDepth;
    FTagStack.push_back(std::move(tag));
    FWriteState = wsElement;
    fAfterText = false;
}

void XmlTextWriter::WriteAttributeString(StringView localName, StringView value) {
    InternalWriteAttributeString({}, localName, value, {});
}

void XmlTextWriter::WriteAttributeString(StringView prefix, StringView localName, StringView value,
                                         StringView ns) {
    if (!prefix.empty() && ns.empty())
        throw XmlException(u"Cannot use a prefix with an empty namespace");
    InternalWriteAttributeString(prefix, localName, value, ns);
}

void XmlTextWriter::InternalWriteAttributeString(StringView prefix, StringView localName,
                                                 StringView value, StringView ns) {
    if ((FWriteState != wsAttribute && FWriteState != wsElement) || !fAttributePos) {
        throw XmlException(String(u"Token WriteAttributeString in state ") +
                           StateName(FWriteState) + u" would result in an invalid XML document");
    }
    // Nothing follows the insertion point while the tag is open, so the attribute is
    // appended; the scratch path keeps the insertion right should that ever change.
    const bool atEnd = *fAttributePos == FText.GetLength();
    WideStringBuilder& out = atEnd ? FText : fScratch;
    if (!atEnd) fScratch.SetLength(0);
    const int before = out.GetLength();
    out.Append(u' ');
    if (!prefix.empty()) {
        out.Append(prefix);
        out.Append(u':');
    }
    out.Append(localName);
    out.Append(u'=');
    out.Append(FQuoteChar);
    AppendEscaped(out, value);
    out.Append(FQuoteChar);
    if (!ns.empty()) {
        out.Append(u" xmlns:");
        out.Append(prefix);
        out.Append(u'=');
        out.Append(FQuoteChar);
        AppendEscaped(out, ns);
        out.Append(FQuoteChar);
    }
    if (atEnd) {
        // Moved past the new attribute, so the attributes appear in the order of the calls.
        fAttributePos = FText.GetLength();
    } else {
        FText.Insert(*fAttributePos, fScratch.View());
        *fAttributePos += fScratch.GetLength() - before;
    }
    FWriteState = wsAttribute;
}

void XmlTextWriter::WriteElementString(StringView localName, StringView value) {
    InternalWriteElementString(localName, {}, value);
}

void XmlTextWriter::WriteElementString(StringView localName, StringView ns, StringView value) {
    InternalWriteElementString(localName, ns, value);
}

// Opens and closes the element within one call, so its name never goes on the tag stack and no end
// call may follow for it. The parent's start tag, if still open, is closed first.
void XmlTextWriter::InternalWriteElementString(StringView localName, StringView ns,
                                               StringView value) {
    const bool inStartTag = FWriteState == wsElement;
    CloseStartTag();
    if (inStartTag) ++FDepth;
    FText.Append(u"\r\n");
    AppendIndentation();
    if (inStartTag) --FDepth;
    FText.Append(u'<');
    FText.Append(localName);
    if (!ns.empty()) AppendNamespace({}, ns);
    FText.Append(u'>');
    AppendEscaped(FText, value);
    FText.Append(u"</");
    FText.Append(localName);
    FText.Append(u'>');
    FlushText();
    FWriteState = wsContent;
    fAfterText = false;
}

void XmlTextWriter::WriteString(StringView text) {
    CloseStartTag();
    AppendEscaped(FText, text);
    FWriteState = wsContent;
    fAfterText = true;
}

void XmlTextWriter::WriteEndElement() {
    // Checked first, so that a refused call leaves the depth as it was.
    if (FTagStack.empty()) throw XmlException(u"There was no XML start tag open");
    // Lowered before the end tag is written, so that the tag is indented like its start tag.
    --FDepth;
    // An element without attributes is still in state wsElement and takes the other branch: for a
    // lone element a, that gives its start tag, a line break and its end tag.
    if (FWriteState == wsAttribute) {
        fAttributePos.reset();
        FText.Append(u" />");
        FTagStack.pop_back();
        FWriteState = wsContent;
        fAfterText = false;
    } else {
        InternalWriteEndTag();
    }
    FlushText();
}

void XmlTextWriter::WriteFullEndElement() {
    if (FTagStack.empty()) throw XmlException(u"There was no XML start tag open");
    // Unlike WriteEndElement, this writes a separate end tag even when the element has only
    // attributes.
    --FDepth;
    InternalWriteEndTag();
    FlushText();
}

void XmlTextWriter::InternalWriteEndTag() {
    CloseStartTag();
    String tag;
    PopTag(tag);
    // Measured after CloseStartTag, which may have added a bracket. An empty buffer means that all
    // earlier output was flushed, so the end tag needs a break of its own; a break already at the
    // end of the buffer is not doubled.
    const int length = FText.GetLength();
    const bool lineBreak =
        !fAfterText && (length == 0 || (length >= 2 && FText.GetChar(length - 1) != u'\n' &&
                                        FText.GetChar(length - 2) != u'\r'));
    if (lineBreak) {
        FText.Append(u"\r\n");
        AppendIndentation();
    }
    FText.Append(u"</");
    FText.Append(tag);
    FText.Append(u'>');
    FWriteState = wsContent;
    fAfterText = false;
}

// ---------------------------------------------------------------------------------------
// Symbol tables

namespace {

struct XmlTables {
    TIntValueStringList symbols;
    TIntValueStringList keywords;
    std::array<bool, 256> firstChars{};

    XmlTables() {
        // Sorting the list while it is empty makes each Add below place its key in order, and
        // makes later lookups use the halving search.
        symbols.Sort();
        for (auto [text, code] :
             {std::pair<const char16_t*, int>{u":", 16}, {u"<", 18}, {u"=", 19}, {u">", 20}}) {
            symbols.Add(text, code);
            firstChars[uint8_t(text[0])] = true;
        }
    }
};

const XmlTables& Tables() {
    // A local static is built once, on the first call, even when several threads arrive together.
    static const XmlTables tables;
    return tables;
}

}  // namespace

const TIntValueStringList& XmlSymbolTable() {
    return Tables().symbols;
}

const TIntValueStringList& XmlKeywordTable() {
    return Tables().keywords;
}

bool IsXmlSymbolFirstChar(char16_t c) {
    // The range test comes first because the array has only 256 entries.
    return c < 256 && Tables().firstChars[c];
}

}  // namespace dal
