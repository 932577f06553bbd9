/*
 * Builds the texts of the platform layer's exceptions and throws them. An exception holds its
 * message in UTF-16 plus a UTF-8 copy, so what() can hand out a pointer without converting. The
 * raising functions never return; SysErrorMessage only supplies text.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

#include "platform/TextConvert.h"

namespace platform {

// fWhat reads fMessage, not the moved-from parameter, which relies on fMessage being declared
// first.
Exception::Exception(String message) : fMessage(std::move(message)), fWhat(Utf16ToUtf8(fMessage)) {}

void Exception::SetMessage(String message) {
    fMessage = std::move(message);
    fWhat = Utf16ToUtf8(fMessage);
}

void Abort() {
    throw EAbort();
}

void AssertionFailed(SourceLocation where) {
    std::string_view file = where.file_name();
    // Keeps the part after the last slash: "src/MemDS.cpp" gives "MemDS.cpp"; a name without a
    // slash stays whole.
    if (size_t slash = file.find_last_of('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    throw EAssertionFailed(u"Assertion failure (" + Utf8ToUtf16(file) + u", line " +
                           Utf8ToUtf16(std::to_string(where.line())) + u")");
}

void AssertionFailed(const String& message) {
    throw EAssertionFailed(message.empty() ? String(u"Assertion failure") : message);
}

void AssertionFailed(const char* message) {
    throw EAssertionFailed(Utf8ToUtf16(message));
}

String SysErrorMessage(int errorCode) {
    char buffer[256];
    // The GNU strerror_r returns the message pointer, which may not be the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    // Converted before returning, since text may point into the local buffer.
    return Utf8ToUtf16(text);
}

void RaiseLastOSError() {
    // errno is read before any message is built, as later calls could overwrite it.
    RaiseLastOSError(errno);
}

void RaiseLastOSError(int errorCode) {
    String message = u"System Error.  Code: " + Utf8ToUtf16(std::to_string(errorCode)) + u".\r\n" +
                     SysErrorMessage(errorCode);
    throw EOSError(message, errorCode);
}

}  // namespace platform
