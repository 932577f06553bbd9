#pragma once

// Records and enumerations shared by the MySQL protocol objects and the API seam above them.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace dal {

using platform::AnsiString;
using platform::String;

// A MySQL wire type number (1 TINY ... 254 STRING).
using TMySqlFieldType = uint8_t;

inline constexpr TMySqlFieldType FIELD_TYPE_DECIMAL = 0;
inline constexpr TMySqlFieldType FIELD_TYPE_TINY = 1;
inline constexpr TMySqlFieldType FIELD_TYPE_SHORT = 2;
inline constexpr TMySqlFieldType FIELD_TYPE_LONG = 3;
inline constexpr TMySqlFieldType FIELD_TYPE_FLOAT = 4;
inline constexpr TMySqlFieldType FIELD_TYPE_DOUBLE = 5;
inline constexpr TMySqlFieldType FIELD_TYPE_NULL = 6;
inline constexpr TMySqlFieldType FIELD_TYPE_TIMESTAMP = 7;
inline constexpr TMySqlFieldType FIELD_TYPE_LONGLONG = 8;
inline constexpr TMySqlFieldType FIELD_TYPE_INT24 = 9;
inline constexpr TMySqlFieldType FIELD_TYPE_DATE = 10;
inline constexpr TMySqlFieldType FIELD_TYPE_TIME = 11;
inline constexpr TMySqlFieldType FIELD_TYPE_DATETIME = 12;
inline constexpr TMySqlFieldType FIELD_TYPE_YEAR = 13;
inline constexpr TMySqlFieldType FIELD_TYPE_NEWDATE = 14;
inline constexpr TMySqlFieldType FIELD_TYPE_VARCHAR = 15;
inline constexpr TMySqlFieldType FIELD_TYPE_BIT = 16;
inline constexpr TMySqlFieldType FIELD_TYPE_JSON = 245;
inline constexpr TMySqlFieldType FIELD_TYPE_NEWDECIMAL = 246;
inline constexpr TMySqlFieldType FIELD_TYPE_ENUM = 247;
inline constexpr TMySqlFieldType FIELD_TYPE_SET = 248;
inline constexpr TMySqlFieldType FIELD_TYPE_TINY_BLOB = 249;
inline constexpr TMySqlFieldType FIELD_TYPE_MEDIUM_BLOB = 250;
inline constexpr TMySqlFieldType FIELD_TYPE_LONG_BLOB = 251;
inline constexpr TMySqlFieldType FIELD_TYPE_BLOB = 252;
inline constexpr TMySqlFieldType FIELD_TYPE_VAR_STRING = 253;
inline constexpr TMySqlFieldType FIELD_TYPE_STRING = 254;
inline constexpr TMySqlFieldType FIELD_TYPE_GEOMETRY = 255;

// Column definition flags: the column's keys and constraints,
inline constexpr uint32_t NOT_NULL_FLAG = 0x1;
inline constexpr uint32_t PRI_KEY_FLAG = 0x2;
inline constexpr uint32_t UNIQUE_KEY_FLAG = 0x4;
inline constexpr uint32_t MULTIPLE_KEY_FLAG = 0x8;
inline constexpr uint32_t AUTO_INCREMENT_FLAG = 0x200;
inline constexpr uint32_t TIMESTAMP_FLAG = 0x400;
inline constexpr uint32_t PART_KEY_FLAG = 0x4000;
// those that tell types of one wire type apart,
inline constexpr uint32_t UNSIGNED_FLAG = 0x20;
inline constexpr uint32_t BINARY_FLAG = 0x80;
inline constexpr uint32_t ENUM_FLAG = 0x100;
inline constexpr uint32_t SET_FLAG = 0x800;
// and the one set on a type that holds a number.
inline constexpr int32_t NUM_FLAG = 0x8000;
// The character set number of byte strings.
inline constexpr int32_t BinaryCharsetNr = 63;

enum TClientStructVer { cvDirect, cv3, cv4, cv410, cv411 };

enum TMySqlOption {
    MYSQL_OPT_CONNECT_TIMEOUT,
    MYSQL_OPT_COMPRESS,
    MYSQL_OPT_NAMED_PIPE,
    MYSQL_INIT_COMMAND,
    MYSQL_READ_DEFAULT_FILE,
    MYSQL_READ_DEFAULT_GROUP,
    MYSQL_SET_CHARSET_DIR,
    MYSQL_SET_CHARSET_NAME,
    MYSQL_OPT_LOCAL_INFILE,
    MYSQL_OPT_PROTOCOL,
    MYSQL_SHARED_MEMORY_BASE_NAME,
    MYSQL_OPT_READ_TIMEOUT,
    MYSQL_OPT_WRITE_TIMEOUT,
    MYSQL_OPT_USE_RESULT,
    MYSQL_OPT_USE_REMOTE_CONNECTION,
    MYSQL_OPT_USE_EMBEDDED_CONNECTION,
    MYSQL_OPT_GUESS_CONNECTION,
    MYSQL_SET_CLIENT_IP,
    MYSQL_SECURE_AUTH
};

enum MYSQL_PROTOCOL_TYPE {
    MYSQL_PROTOCOL_DEFAULT,
    MYSQL_PROTOCOL_TCP,
    MYSQL_PROTOCOL_SOCKET,
    MYSQL_PROTOCOL_PIPE,
    MYSQL_PROTOCOL_MEMORY,
    MYSQL_PROTOCOL_SSL
};

// First byte of every command packet.
enum TServerCommand : uint8_t {
    scSleep,
    scQuit,
    scInitDb,
    scQuery,
    scFieldList,
    scCreateDb,
    scDropDb,
    scRefresh,
    scShutdown,
    scStatistics,
    scProcessInfo,
    scConnect,
    scProcessKill,
    scDebug,
    scPing,
    scTime,
    scDelayedInsert,
    scChangeUser,
    scBunLogDump,
    scTableDump,
    scConnectOut,
    scRegisterSlave,
    scPrepare,
    scExecute,
    scLongData,
    scCloseStmt
};

enum TMySqlStatus { msReady, msGetResult, msUseResult };

enum TPrepStmtState { psUnknown, psPrepare, psExecute };

// A column definition as the protocol objects hold it; names are the bytes as received.
struct TMySqlFieldInfo {
    AnsiString Name;
    AnsiString OrgName;
    AnsiString Table;
    AnsiString OrgTable;
    AnsiString Database;
    AnsiString DefaultValue;
    uint32_t Length = 0;
    int32_t Scale = 0;
    int32_t MaxLength = 0;
    int32_t Flags = 0;
    int32_t CharsetNr = 0;
    TMySqlFieldType MyType = 0;
};
using TMySqlFieldInfos = std::vector<TMySqlFieldInfo>;

// The column description handed to the driver.
struct TMYSQL_FIELD {
    AnsiString Name;
    AnsiString OrgName;
    AnsiString Table;
    AnsiString OrgTable;
    uint32_t Flags = 0;
    TMySqlFieldType MyType = 0;
    uint32_t LengthInBytes = 0;
    int32_t CharsetNr = 0;
    uint32_t Decimals = 0;

    bool operator==(const TMYSQL_FIELD&) const = default;
};

using TLenArr = std::vector<int32_t>;

// Splits "8.0.21" or "5.5.5-10.4.12-MariaDB-log" into its numbers; raises on a text
// without them.
void ParseServerVersion(const String& text, int& major, int& minor, int& release, bool& isMariaDB);

}  // namespace dal
