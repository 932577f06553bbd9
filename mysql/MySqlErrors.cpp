/*
 * Turns numeric error codes and raw server message bytes into the text that an EMySqlException
 * carries. A client code is looked up by its position in a fixed table, the entry is formatted
 * with the caller's arguments and joined with the caller's own message, all before the base
 * exception is built. Codes outside the table have no text here, so the exception shows just the
 * message passed in. The functions keep no state between calls.
 */
#include "mysql/MySqlErrors.h"

#include <iterator>

#include "platform/TextConvert.h"

namespace dal {

namespace {

// The table is indexed by code minus this base, so 2013 reads entry 13.
constexpr int FirstClientError = 2000;

// Several texts hold two blanks in a row: they are the texts as the server's clients know them.
constexpr const char16_t* ClientErrors[] = {
    u"Unknown MySQL error",
    u"Can't create UNIX socket (%d)",
    u"Can't connect to local MySQL server through socket '%-.64s' (%d)",
    u"Can't connect to MySQL server on '%s' (%d)",
    u"Can't create TCP/IP socket (%d)",
    u"Unknown MySQL Server Host '%-.64s' (%d)",
    u"MySQL server has gone away",
    u"Protocol mismatch. Server Version = %d Client Version = %d",
    u"MySQL client run out of memory",
    u"Wrong host info",
    u"Localhost via UNIX socket",
    u"%-.64s via TCP/IP",
    u"Error in server handshake",
    u"Lost connection to MySQL server during query",
    u"Commands out of sync;  You can't run this command now",
    u"%-.64s via named pipe",
    u"Can't wait for named pipe to host: %s  pipe: %s (%s)",
    u"Can't open named pipe to host: %s  pipe: %s (%s)",
    u"Can't set state of named pipe to host: %s  pipe: %s (%s)",
    u"Can't initialize character set %s (path: %s)",
    u"Got packet bigger than 'max_allowed_packet'",
    u"Embedded server",
    u"Error on SHOW SLAVE STATUS:",
    u"Error on SHOW SLAVE HOSTS:",
    u"Error connecting to slave:",
    u"Error connecting to master:",
    u"SSL connection error",
    u"Malformed packet",
    u"Invalid use of null pointer",
    u"Statement not prepared",
    u"Not all parameters data supplied",
    u"Data truncated",
    u"No parameters exists in the statement",
    u"Invalid parameter number",
    u"Can't send long data for non string or binary data types (parameter: %s)",
    u"Using unsupported buffer type: %s  (parameter: %s)",
    u"Shared memory (%s)",
    u"Can't open shared memory. Request event don't create  (%s)",
    u"Can't open shared memory. Answer event don't create  (%s)",
    u"Can't open shared memory. File mapping don't create  (%s)",
    u"Can't open shared memory. Map of memory don't create  (%s)",
    u"Can't open shared memory. File mapping don't create for client (%s)",
    u"Can't open shared memory. Map of memory don't create for client (%s)",
    u"Can't open shared memory. %s event don't create for client (%s)",
    u"Can't open shared memory. Server abandoded and don't sent the answer event (%s)",
    u"Can't open shared memory. Can't send the request event to server (%s)",
    u"Wrong or unknown protocol",
    u"Invalid connection handle",
};
// A text's place in the table is its code: inserting or dropping a line would shift the codes of
// the texts after it. The count pins the last entry to 2047.
static_assert(std::size(ClientErrors) == 48);

}  // namespace

String ServerMessageText(std::string_view bytes) {
    // Pure ASCII gives the same text in both encodings and simply takes the code page path.
    if (!platform::IsAscii(bytes) && platform::IsWellFormedUtf8(bytes))
        return platform::Utf8ToUtf16(bytes);
    return platform::AnsiToUnicode(bytes);
}

String ClientErrorText(int code) {
    int index = code - FirstClientError;
    // Both ends are checked because codes below the table come here too: 1156 gives index -844 and
    // so an empty text.
    if (index < 0 || index >= int(std::size(ClientErrors))) return String();
    return ClientErrors[index];
}

String EMySqlException::BuildMessage(int errorCode, std::initializer_list<platform::TVarRec> args,
                                     const String& msg) {
    String text = ClientErrorText(errorCode);
    // Without arguments the entry is not formatted and its placeholders stay visible: 2007 would
    // show "%d".
    if (args.size() > 0) text = platform::Format(text, args);
    if (!msg.empty()) {
        // A code without table text, such as 1045, yields msg alone with no leading line break,
        // while 2013 yields its table text, a line break and msg.
        if (errorCode == CR_CONN_HOST_ERROR || text.empty())
            text = msg;
        else
            text += u"\r\n" + msg;
    }
    return text;
}

EMySqlException::EMySqlException(int errorCode)
    : platform::Exception(ClientErrorText(errorCode)), FErrorCode(errorCode) {}

EMySqlException::EMySqlException(int errorCode, const String& msg)
    : platform::Exception(BuildMessage(errorCode, {}, msg)), FErrorCode(errorCode) {}

EMySqlException::EMySqlException(int errorCode, std::initializer_list<platform::TVarRec> args,
                                 const String& msg)
    : platform::Exception(BuildMessage(errorCode, args, msg)), FErrorCode(errorCode) {}

}  // namespace dal
