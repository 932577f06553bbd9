#pragma once

// Types shared by the dataset framework: field types, dataset states, data events, the
// record-buffer protocol's enumerations and the message texts of the framework.

#include <cstdint>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

class TComponent;

// The underlying type is wide enough for the ids that libraries add beyond the platform's.
enum TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftConnection,
    ftParams,
    ftStream,
    ftTimeStampOffset,
    ftObject,
    ftSingle,
    // Kept free for a library's own timestamp-with-offset field class.
    ftLibTimeStampOffset = 99,
};

// "Integer", "WideString", ...; "Unknown" for an id the platform does not name.
String FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);

// dsCurValue and dsOpening are not used by any dataset of this system.
enum TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsBlockRead,
    dsInternalCalc,
};

enum TDataEvent : uint8_t {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
    deParentScroll,
    deConnectChange,
    deReconcileError,
    deDisabledStateChange,
};

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// FillRecordBuffer's modes and answers; the answers' ordinals are the dataset's result codes.
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// Stored in the record buffer's information block, so the ordinals are fixed.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

using TResyncMode = unsigned;
constexpr TResyncMode rmExact = 0x1;
constexpr TResyncMode rmCenter = 0x2;

using TLocateOptions = unsigned;
constexpr TLocateOptions loCaseInsensitive = 0x1;
constexpr TLocateOptions loPartialKey = 0x2;

using TFilterOptions = unsigned;
constexpr TFilterOptions foCaseInsensitive = 0x1;
constexpr TFilterOptions foNoPartialCompare = 0x2;

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// Where a BLOB value read in one piece lands: Room gives space for `bytes` bytes, Keep then
// trims it to the bytes actually read.
class TBlobValueTarget {
public:
    virtual void* Room(size_t bytes) = 0;
    virtual void Keep(size_t bytes) = 0;

protected:
    ~TBlobValueTarget() = default;
};
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

using TUpdateRecordTypes = unsigned;
constexpr TUpdateRecordTypes rtModified = 0x1;
constexpr TUpdateRecordTypes rtInserted = 0x2;
constexpr TUpdateRecordTypes rtDeleted = 0x4;
constexpr TUpdateRecordTypes rtUnmodified = 0x8;

using TProviderFlags = unsigned;
constexpr TProviderFlags pfInUpdate = 0x1;
constexpr TProviderFlags pfInWhere = 0x2;
constexpr TProviderFlags pfInKey = 0x4;
constexpr TProviderFlags pfHidden = 0x8;

using TFieldAttributes = unsigned;
constexpr TFieldAttributes faHiddenCol = 0x1;
constexpr TFieldAttributes faReadonly = 0x2;
constexpr TFieldAttributes faRequired = 0x4;
constexpr TFieldAttributes faLink = 0x8;
constexpr TFieldAttributes faUnNamed = 0x10;
constexpr TFieldAttributes faFixed = 0x20;

using TIndexOptions = unsigned;
constexpr TIndexOptions ixPrimary = 0x1;
constexpr TIndexOptions ixUnique = 0x2;
constexpr TIndexOptions ixDescending = 0x4;
constexpr TIndexOptions ixCaseInsensitive = 0x8;
constexpr TIndexOptions ixExpression = 0x10;
constexpr TIndexOptions ixNonMaintained = 0x20;

using TRecordBuffer = uint8_t*;
using TValueBuffer = std::vector<uint8_t>;
// A bookmark is the dataset's bookmark bytes; an empty vector is no bookmark.
using TBookmark = std::vector<uint8_t>;

// Message texts of the framework.
namespace dbmsg {
inline constexpr const char16_t* FieldNotFound = u"Field '%s' not found";
inline constexpr const char16_t* FieldRequired = u"Field '%s' must have a value";
inline constexpr const char16_t* DataSetReadOnly = u"Cannot modify a read-only dataset";
inline constexpr const char16_t* RecordNotFound = u"Record not found";
inline constexpr const char16_t* NotEditing = u"Dataset not in edit or insert mode";
inline constexpr const char16_t* DataSetClosed =
    u"Cannot perform this operation on a closed dataset";
inline constexpr const char16_t* DataSetOpen = u"Cannot perform this operation on an open dataset";
inline constexpr const char16_t* DataSetEmpty =
    u"Cannot perform this operation on an empty dataset";
inline constexpr const char16_t* FieldReadOnly = u"Field '%s' cannot be modified";
inline constexpr const char16_t* FieldTypeMismatch =
    u"Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char16_t* FieldSizeMismatch =
    u"Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char16_t* FieldAccessError = u"Cannot access field '%s' as type %s";
inline constexpr const char16_t* FieldRangeError =
    u"%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char16_t* InvalidIntegerValue =
    u"'%s' is not a valid integer value for field '%s'";
inline constexpr const char16_t* InvalidFloatValue =
    u"'%s' is not a valid floating point value for field '%s'";
inline constexpr const char16_t* InvalidBoolValue =
    u"'%s' is not a valid boolean value for field '%s'";
inline constexpr const char16_t* InvalidDateValue =
    u"'%s' is not a valid date and time for field '%s'";
inline constexpr const char16_t* InvalidBcdValue = u"'%s' is not a valid BCD value for field '%s'";
inline constexpr const char16_t* DuplicateFieldName = u"Duplicate field name '%s'";
inline constexpr const char16_t* FieldIndexError = u"Field index out of range";
inline constexpr const char16_t* DataSetMissing = u"Field '%s' has no dataset";
inline constexpr const char16_t* CircularDataLink = u"Circular datalinks are not allowed";
inline constexpr const char16_t* UnknownFieldType = u"Field '%s' is of an unknown type";
inline constexpr const char16_t* LookupInfoError =
    u"Lookup information for field '%s' is incomplete";
inline constexpr const char16_t* NotBrowsing = u"Dataset not in browse mode";
inline constexpr const char16_t* NotBlobField = u"Field '%s' is not a BLOB field";
inline constexpr const char16_t* InvalidBookmark = u"Invalid bookmark";
inline constexpr const char16_t* ParameterNotFound = u"Parameter '%s' not found";
inline constexpr const char16_t* FieldIsCalculated = u"Cannot assign to a calculated field";
inline constexpr const char16_t* NoFieldDefs = u"No fields defined for dataset '%s'";
}  // namespace dbmsg

// EDatabaseError with the message; with a component of a name, "<name>: <message>".
[[noreturn]] void DatabaseError(const String& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(const char16_t* format, const String& arg,
                                   const TComponent* component = nullptr);

}  // namespace platform
