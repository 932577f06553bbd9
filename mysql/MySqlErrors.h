#pragma once

// The one exception of the MySQL wire-protocol layer and the client error texts.

#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

// Client error codes raised by the wire layer.
inline constexpr int CR_UNKNOWN_ERROR = 2000;
inline constexpr int CR_CONNECTION_ERROR = 2002;
inline constexpr int CR_CONN_HOST_ERROR = 2003;
inline constexpr int CR_SERVER_GONE_ERROR = 2006;
inline constexpr int CR_VERSION_ERROR = 2007;
inline constexpr int CR_OUT_OF_MEMORY = 2008;
inline constexpr int CR_SERVER_LOST = 2013;
inline constexpr int CR_COMMANDS_OUT_OF_SYNC = 2014;
inline constexpr int CR_NET_PACKET_TOO_LARGE = 2020;
inline constexpr int CR_MALFORMED_PACKET = 2027;
inline constexpr int CR_NULL_POINTER = 2028;
inline constexpr int CR_NO_PREPARE_STMT = 2029;
inline constexpr int CR_WRONG_PROTOCOL = 2046;
// Protocol codes of the packet layer.
inline constexpr int ER_NET_PACKETS_OUT_OF_ORDER = 1156;
inline constexpr int ER_NET_UNCOMPRESS_ERROR = 1157;

// The table text of a client error code (2000..2047); empty for any other code.
String ClientErrorText(int code);

// A server's message as text. The server writes it in the session's result charset, which
// on a UTF-8 session is UTF-8, with bytes that code page 1252 has no character for: bytes
// that are well-formed UTF-8 beyond ASCII are read as UTF-8, any others in the code page.
String ServerMessageText(std::string_view bytes);

class EMySqlException : public platform::Exception {
public:
    explicit EMySqlException(int errorCode);
    EMySqlException(int errorCode, const String& msg);
    // Exactly bool, so that a braced argument list never reads as text plus a flag.
    template <class Flag, std::enable_if_t<std::is_same_v<Flag, bool>, int> = 0>
    EMySqlException(int errorCode, const String& msg, Flag isServerError)
        : EMySqlException(errorCode, msg) {
        FIsServerError = isServerError;
    }
    // The table text formatted with args; a non-empty msg follows it on a new line (or
    // replaces it for 2003 and for codes outside the table).
    EMySqlException(int errorCode, std::initializer_list<platform::TVarRec> args,
                    const String& msg);

    const char* ClassName() const override { return "EMySqlException"; }
    int ErrorCode() const { return FErrorCode; }
    bool IsServerError() const { return FIsServerError; }

private:
    static String BuildMessage(int errorCode, std::initializer_list<platform::TVarRec> args,
                               const String& msg);

    int FErrorCode;
    bool FIsServerError = false;
};

}  // namespace dal
