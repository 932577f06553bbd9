#pragma once

// The exception classes of the platform layer. Messages are UTF-16; what() gives UTF-8.

#include <exception>
#include <source_location>
#include <string>

#include "platform/Text.h"

namespace platform {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// Clang 14 over libstdc++ 12 (the fuzz build) lacks std::source_location; file and line
// are all the assertions need.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) {
        SourceLocation where;
        where.fFile = file;
        where.fLine = line;
        return where;
    }
    constexpr const char* file_name() const { return fFile; }
    constexpr unsigned line() const { return fLine; }

private:
    const char* fFile = "";
    unsigned fLine = 0;
};
#endif

class Exception : public std::exception {
public:
    explicit Exception(String message);
    virtual ~Exception() = default;

    const String& Message() const { return fMessage; }
    void SetMessage(String message);
    const char* what() const noexcept override { return fWhat.c_str(); }
    // Class name for messages and IsClassByName-style checks of exception objects.
    virtual const char* ClassName() const { return "Exception"; }

private:
    String fMessage;
    std::string fWhat;
};

#define PLATFORM_DECLARE_EXCEPTION(Name, Base)                   \
    class Name : public Base {                                   \
    public:                                                      \
        using Base::Base;                                        \
        const char* ClassName() const override { return #Name; } \
    }

PLATFORM_DECLARE_EXCEPTION(EConvertError, Exception);
PLATFORM_DECLARE_EXCEPTION(EListError, Exception);
PLATFORM_DECLARE_EXCEPTION(EAbstractError, Exception);
PLATFORM_DECLARE_EXCEPTION(EAssertionFailed, Exception);
PLATFORM_DECLARE_EXCEPTION(EDatabaseError, Exception);
PLATFORM_DECLARE_EXCEPTION(EStreamError, Exception);
PLATFORM_DECLARE_EXCEPTION(EReadError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EWriteError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EFOpenError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EFCreateError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EOutOfMemory, Exception);
PLATFORM_DECLARE_EXCEPTION(EInvalidOperation, Exception);
PLATFORM_DECLARE_EXCEPTION(EInvalidPointer, Exception);
PLATFORM_DECLARE_EXCEPTION(EVariantError, Exception);
PLATFORM_DECLARE_EXCEPTION(ENotSupportedException, Exception);
PLATFORM_DECLARE_EXCEPTION(EArgumentException, Exception);
PLATFORM_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
PLATFORM_DECLARE_EXCEPTION(EIntOverflow, Exception);
PLATFORM_DECLARE_EXCEPTION(EZeroDivide, Exception);
PLATFORM_DECLARE_EXCEPTION(EOverflow, Exception);
PLATFORM_DECLARE_EXCEPTION(ERangeError, Exception);

// An operating-system error with its error number.
class EOSError : public Exception {
public:
    EOSError(String message, int errorCode)
        : Exception(std::move(message)), FErrorCode(errorCode) {}
    const char* ClassName() const override { return "EOSError"; }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// The silent exception: it unwinds like any other but callers that show errors skip it.
class EAbort : public Exception {
public:
    EAbort() : Exception(u"Operation aborted") {}
    using Exception::Exception;
    const char* ClassName() const override { return "EAbort"; }
};

// Raises the silent exception.
[[noreturn]] void Abort();

// Raises EAssertionFailed, in every build type. Without a text the message names the file
// and line of the check: "Assertion failure (MemDS.cpp, line 123)".
[[noreturn]] void AssertionFailed(SourceLocation where = SourceLocation::current());
[[noreturn]] void AssertionFailed(const String& message);
[[noreturn]] void AssertionFailed(const char* message);
// Inline so that a check that holds costs one branch on hot paths.
inline void Assert(bool condition, SourceLocation where = SourceLocation::current()) {
    if (!condition) [[unlikely]]
        AssertionFailed(where);
}
// For the checks whose failure has a text of its own.
inline void Assert(bool condition, const String& message) {
    if (!condition) [[unlikely]]
        AssertionFailed(message);
}
inline void Assert(bool condition, const char* message) {
    if (!condition) [[unlikely]]
        AssertionFailed(message);
}

// EOSError for errno (or the given code), with the system's message text.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
String SysErrorMessage(int errorCode);

}  // namespace platform
