#pragma once

// Ids of the numbered properties that the MySQL driver objects add to the base ones
// (driver/CRProps.h). The connection also reads prConnectionTimeout, prDatabase, prPort and
// prLastInsertId of the base table; the command prCanReadParams, prIsStoredProc,
// prIsSelectParams, prCommandTimeout and prRowsAffected.

#include "driver/CRProps.h"

namespace dal {

// Connection.
constexpr int prIPVersion = 80;
constexpr int prUseUnicode = 90;
constexpr int prCompress = 1002;
constexpr int prCharset = 1003;
constexpr int prProtocol = 1005;
constexpr int prEmbParams = 1013;
constexpr int prEmbedded = 1017;
constexpr int prDirect = 1018;
constexpr int prCheckPrecision = 1019;
constexpr int prOptimizedBigInt = 1020;
constexpr int prCheckBackslashes = 1022;
constexpr int prNeedBackslashes = 1023;
constexpr int prNullForZeroTesvanDate = 1028;
constexpr int prInteractive = 1029;

// Record set.
constexpr int prFieldsAsString = 36;
constexpr int prOpenNext = 43;
constexpr int prNullForZeroDate = 1001;
constexpr int prNumberFieldsAsString = 1006;
constexpr int prEnableBoolean = 1007;
constexpr int prCreateConnection = 1008;
constexpr int prUseHandler = 1016;
constexpr int prBinaryAsString = 1021;
// CHAR and VARCHAR values as the bytes the server sends, zero bytes included (the dump's).
constexpr int prStringsAsBytes = 1030;

// Loader.
constexpr int prLock = 1024;
constexpr int prDelayed = 1025;
constexpr int prRowsPerQuery = 1026;
constexpr int prDuplicateKeys = 1027;

}  // namespace dal
