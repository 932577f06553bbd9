/*
 * Gives compile-time integer ids to settings and state values that are passed by number, so that a
 * caller can ask an object for one through GetProp without knowing its concrete class. The
 * statement generator, for example, asks the command for prQuoteNames and the record set for
 * prFullRefresh and prReadOnly, and takes a GetProp that returns false as the setting being off.
 * The values are matched as plain integers and the numbering has gaps, so an id can't be derived
 * from its place in the list, and a new one must not repeat a number in use.
 */
#pragma once

// Ids of the numbered properties that the base driver classes read and write through
// SetProp and GetProp. Drivers number their own properties above these.

namespace dal {

constexpr int prUsername = 1;
constexpr int prPassword = 2;
constexpr int prServer = 3;
constexpr int prConnectionTimeout = 4;
constexpr int prAutoCommit = 5;
constexpr int prScanParams = 7;
// Command: rows affected by the last statement (read only; a driver that counts them answers).
constexpr int prRowsAffected = 9;
constexpr int prUniDirectional = 10;
constexpr int prFetchRows = 11;
constexpr int prFetchAll = 12;
constexpr int prLongStrings = 14;
constexpr int prFlatBuffers = 15;
constexpr int prConvertEOL = 16;
constexpr int prIndexFieldNames = 17;
constexpr int prCompressBlob = 18;
constexpr int prDisconnectedMode = 19;
constexpr int prDisableParamScan = 20;
constexpr int prQuoteNames = 21;
constexpr int prIsolationLevel = 22;
constexpr int prTransactionReadOnly = 23;
constexpr int prDatabase = 24;
constexpr int prPort = 25;
constexpr int prMaxStringSize = 26;
constexpr int prEnableBCD = 27;
constexpr int prEnableFMTBCD = 28;
constexpr int prCanReadParams = 29;
constexpr int prReadOnly = 30;
constexpr int prIsStoredProc = 31;
constexpr int prIsSelectParams = 32;
constexpr int prLockFetchAll = 33;
constexpr int prDefaultSortType = 34;
constexpr int prLastInsertId = 35;
constexpr int prExtendedFieldsInfo = 37;
constexpr int prDefaultValues = 38;
constexpr int prFieldsOrigin = 39;
constexpr int prPrepareDescribesParams = 40;
constexpr int prRefreshAfterUpdate = 41;
constexpr int prEncryptedFields = 42;
// The HTTP and proxy ids run from 50 to 58 and the SSL ids from 60 to 67, which leaves 43 to 49
// and 59 unassigned in this list.
constexpr int prUseHttp = 50;
constexpr int prHttpUrl = 51;
constexpr int prHttpUsername = 52;
constexpr int prHttpPassword = 53;
constexpr int prHttpTrustServerCertificate = 54;
constexpr int prProxyHostname = 55;
constexpr int prProxyPort = 56;
constexpr int prProxyUsername = 57;
constexpr int prProxyPassword = 58;
constexpr int prUseSSL = 60;
constexpr int prSSLCA = 61;
constexpr int prSSLCert = 62;
constexpr int prSSLKey = 63;
constexpr int prSSLCipher = 64;
constexpr int prSSLIgnoreServerCertificateValidity = 65;
constexpr int prSSLIgnoreServerCertificateConstraints = 66;
constexpr int prSSLTrustServerCertificate = 67;
constexpr int prFullRefresh = 81;
constexpr int prSetFieldsReadOnly = 82;
constexpr int prKeyFields = 83;
constexpr int prUpdatingTable = 84;
constexpr int prPrefetchedFields = 86;
constexpr int prLiveBlockOnSmartFetch = 87;
constexpr int prParamsProcessed = 88;
constexpr int prCommandTimeout = 89;
constexpr int prInsertAllSetFields = 91;
constexpr int prNonBlocking = 92;
constexpr int prBatchIters = 93;
constexpr int prBatchOffset = 94;
constexpr int prUseBlankValues = 95;

}  // namespace dal
