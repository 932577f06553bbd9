/*
 * Fits the generic dataset layer to MySQL: column defaults, field ranges and origins, update
 * queries, record counts and stepping through the results of one statement. The stateless text
 * checks at the top serve MyDefaultExpression, which FillFieldsDefaultValues calls for each column
 * default it reads from the metadata. TCustomMyDataSetUpdater adjusts the queries that lock,
 * refresh and write rows, so that their values compare with those the dataset already holds.
 * TCustomMyDataSetService keeps a typed pointer to that updater and borrows its query to count
 * records. The origin cache in the service lives across opens, while its checked-table pointer is
 * valid only within one InitCursor.
 */
#include "components/mysql/MyServices.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessMetaData.h"
#include "components/access/DBAccessUtils.h"
#include "components/mysql/MySQLGenerator.h"
#include "driver/CRProps.h"
#include "foundation/CRXml.h"
#include "foundation/MemData.h"
#include "mysql/MyCall.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"
#include "platform/Currency.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::TField;
using platform::Variant;

namespace {

// What the SQL monitor shows for the record-count statement.
constexpr const char16_t* GetRecCountCaption = u"Get RecCount";

// ----- Column defaults

constexpr char16_t Quote = u'\'';

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Digits at text[pos .. pos + count), read as a number.
bool ReadDigits(const String& text, size_t pos, size_t count, int& value) {
    // On a short text the output is left unset, and on a non-digit it holds a partial number, so
    // callers may use it only after a true result. Callers here ask for two or four digits, which
    // cannot overflow an int.
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - u'0');
    }
    return true;
}

bool ValidTime(int hour, int minute, int second) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

// "." and up to six digits, or nothing, from pos to the end.
bool ValidFraction(const String& text, size_t pos) {
    // Callers have already read digits that end at pos, so pos is at most the text's size and
    // text[pos] below exists once this test has passed.
    if (pos == text.size()) return true;
    constexpr size_t MaxFractionDigits = 6;
    // The count of characters after the point must be 1 to 6: "." alone is refused, ".5" and
    // ".123456" pass, ".1234567" is refused.
    if (text[pos] != u'.' || text.size() - pos - 1 == 0 ||
        text.size() - pos - 1 > MaxFractionDigits)
        return false;
    for (size_t i = pos + 1; i < text.size(); ++i)
        if (!IsDigit(text[i])) return false;
    return true;
}

// YYYY-MM-DD
bool ValidDateText(const String& text, size_t pos = 0) {
    int year, month, day;
    // The order of the chain matters: each ReadDigits must succeed before the separator after it
    // is looked at, and ValidDate runs only once all three numbers are set. Text after the tenth
    // character is not examined, so callers fix the length themselves.
    return ReadDigits(text, pos, 4, year) && text.size() > pos + 4 && text[pos + 4] == u'-' &&
           ReadDigits(text, pos + 5, 2, month) && text.size() > pos + 7 && text[pos + 7] == u'-' &&
           ReadDigits(text, pos + 8, 2, day) && platform::ValidDate(year, month, day);
}

// YYYY-MM-DD hh:mm:ss with an optional fraction.
bool ValidDateTimeText(const String& text) {
    constexpr size_t DateLength = 10;
    constexpr size_t TimeStart = DateLength + 1;
    int hour, minute, second;
    // For "2024-01-31 10:20:30.5" the hour is at 11, the minute at 14, the second at 17, and the
    // fraction starts at 19. The first size test is what allows reading the separator at index 10.
    return text.size() >= TimeStart && ValidDateText(text.substr(0, DateLength)) &&
           text[DateLength] == u' ' && ReadDigits(text, TimeStart, 2, hour) &&
           text.size() > TimeStart + 2 && text[TimeStart + 2] == u':' &&
           ReadDigits(text, TimeStart + 3, 2, minute) && text.size() > TimeStart + 5 &&
           text[TimeStart + 5] == u':' && ReadDigits(text, TimeStart + 6, 2, second) &&
           ValidTime(hour, minute, second) && ValidFraction(text, TimeStart + 8);
}

// [-]h:mm:ss with up to three hour digits and an optional fraction.
bool ValidTimeText(const String& text, const String& fieldName) {
    constexpr size_t MaxHourDigits = 3;
    // A leading minus is skipped, since a MySQL TIME may be negative; the hour digits are counted
    // from after it.
    size_t pos = !text.empty() && text[0] == u'-' ? 1 : 0;
    const size_t hourStart = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    const size_t hourDigits = pos - hourStart;
    // Too many hour digits raise an error instead of returning false: "1234:00:00" throws, while
    // "12:5:00" is merely not valid. Callers of this check must therefore expect an exception.
    if (hourDigits > MaxHourDigits)
        platform::DatabaseError(platform::Format(SWrongTimeFormat, {fieldName}));
    int minute, second;
    // Hours are limited by their digit count alone, as a TIME is a duration and may exceed 24
    // hours. In "-12:34:56.5" pos stops at 3, so minutes are read at 4, seconds at 7 and the
    // fraction at 9.
    return hourDigits > 0 && pos < text.size() && text[pos] == u':' &&
           ReadDigits(text, pos + 1, 2, minute) && text.size() > pos + 3 && text[pos + 3] == u':' &&
           ReadDigits(text, pos + 4, 2, second) && minute < 60 && second < 60 &&
           ValidFraction(text, pos + 6);
}

// A two-digit year below 70 is of this century.
int FullYear(int twoDigits) {
    constexpr int CenturyPivot = 70;
    // 69 gives 2069 and 70 gives 1970.
    return twoDigits < CenturyPivot ? 2000 + twoDigits : 1900 + twoDigits;
}

// The compact forms of a TIMESTAMP by display length: YY, YYMM, YYMMDD, YYYYMMDD, YYMMDDhhmm,
// YYMMDDhhmmss, YYYYMMDDhhmmss; 19 and 21 to 26 are the dashed form with a fraction.
bool ValidTimestampText(const String& text, int length) {
    constexpr int DashedLength = 19;
    constexpr int MaxFractionLength = 26;
    // The length selects the form only; the text itself may have a fraction or not. Length 20 is
    // left out because it would be the 19 characters plus a point with no digit after it, so it
    // ends in the error below.
    if (length == DashedLength || (length > DashedLength + 1 && length <= MaxFractionLength))
        return ValidDateTimeText(text);
    constexpr int CompactLengths[] = {2, 4, 6, 8, 10, 12, 14};
    // A length that fits no form is an error in the column description rather than a bad default,
    // so it raises instead of returning false.
    if (std::find(std::begin(CompactLengths), std::end(CompactLengths), length) ==
        std::end(CompactLengths))
        platform::DatabaseError(platform::Format(SInvalidTimestampLength, {length}));
    // Once the text is known to be exactly this many digits, the ReadDigits calls below cannot
    // fail, which is why their results are ignored.
    if (text.size() != size_t(length) ||
        !std::all_of(text.begin(), text.end(), [](char16_t c) { return IsDigit(c); }))
        return false;
    const bool fourDigitYear = length == 8 || length == 14;
    int year = 0;
    size_t pos = fourDigitYear ? 4 : 2;
    ReadDigits(text, 0, pos, year);
    if (!fourDigitYear) year = FullYear(year);
    // Parts that a short form lacks keep these values, so that the final check sees a full date:
    // "24" is checked as 2024-01-01 00:00:00.
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    // Takes two digits per part until the text runs out. "2402291030" gives year 2024, month 2,
    // day 29, hour 10 and minute 30, and the second stays 0.
    for (int* part : {&month, &day, &hour, &minute, &second}) {
        if (pos >= text.size()) break;
        ReadDigits(text, pos, 2, *part);
        pos += 2;
    }
    return platform::ValidDate(year, month, day) && ValidTime(hour, minute, second);
}

// Decides by the server's column type, not the field's type. Types without a date or time format
// are accepted as they are; the TIME and TIMESTAMP checks may raise.
bool ValidDefaultOfType(const String& value, const TMySQLFieldDesc& desc, const String& fieldName) {
    switch (desc.FMySQLType) {
        case FIELD_TYPE_DATE:
        case FIELD_TYPE_NEWDATE:
            // The size test is needed because ValidDateText ignores whatever follows the day.
            return value.size() == 10 && ValidDateText(value);
        case FIELD_TYPE_DATETIME:
            return ValidDateTimeText(value);
        case FIELD_TYPE_TIME:
            return ValidTimeText(value, fieldName);
        case FIELD_TYPE_TIMESTAMP:
            return ValidTimestampText(value, desc.GetLength());
        default:
            return true;
    }
}

// Expects a text that starts and ends with a quote, which the loop bounds leave out. A doubled
// quote inside becomes one: 'it''s' gives it's.
String Unquoted(const String& text) {
    String result;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        result += text[i];
        if (text[i] == Quote && text[i + 1] == Quote) ++i;
    }
    return result;
}

// The reverse of Unquoted: it's becomes 'it''s', and an empty text becomes a pair of quotes.
String Quoted(const String& text) {
    String result(1, Quote);
    for (char16_t c : text) {
        result += c;
        if (c == Quote) result += Quote;
    }
    return result + Quote;
}

// A number literal as the server writes one (no locale).
bool IsNumberText(const String& text) {
    double unused;
    return platform::TryStrToFloat(text, unused, platform::TFormatSettings{});
}

// ----- Number ranges

// 10^(precision - scale) - 10^(-scale) written out: DECIMAL(5,2) gives "999.99".
String DecimalMaxText(int precision, int scale) {
    // With no digits before the point the integer part is a single zero: DECIMAL(2,2) gives
    // "0.99". With scale 0 there is no point at all: DECIMAL(5,0) gives "99999".
    String text(size_t(precision - scale > 0 ? precision - scale : 1),
                precision - scale > 0 ? u'9' : u'0');
    if (scale > 0) text += u"." + String(size_t(scale), u'9');
    return text;
}

}  // namespace

// A lower part of the version counts only when the higher ones are equal: MariaDB 10.1.30 is
// false, 10.2.7, 10.3.0 and 11.0.0 are true. A server that is not MariaDB gives false whatever its
// version.
bool MyServerReportsDefaultsAsSQL(bool isMariaDB, int major, int minor, int release) {
    constexpr int Major = 10, Minor = 2, Release = 7;
    if (!isMariaDB) return false;
    if (major != Major) return major > Major;
    if (minor != Minor) return minor > Minor;
    return release >= Release;
}

// Returns either an expression for the server to evaluate, passed on unchanged, or a quoted
// literal. An empty result means the field gets no default, which differs from a default of empty
// text, returned as two quotes. Errors raised by the time and timestamp checks pass through to the
// caller.
String MyDefaultExpression(const String& reported, TMyDefaultForm form,
                           platform::TFieldType fieldType, const TMySQLFieldDesc& desc,
                           const String& fieldName) {
    String value = reported;
    if (form == TMyDefaultForm::SQL) {
        // The size test keeps a text of one single quote from counting as both the opening and the
        // closing one.
        const bool quoted = value.size() >= 2 && value.front() == Quote && value.back() == Quote;
        if (quoted) {
            value = Unquoted(value);
        } else {
            // Only the bare word means that there is no default; a quoted 'NULL' was unquoted
            // above and stays a four-letter text.
            if (platform::SameText(value, u"NULL")) return String();
            // current_timestamp(), current_timestamp(3) and other expressions run on the server.
            if (!IsNumberText(value)) return value;
        }
    } else if (value == u"CURRENT_TIMESTAMP") {
        // In the value form quotes are not reported, so this exact text is the only one taken as
        // an expression; all others go on as literals.
        return value;
    }
    const bool dateOrTime = fieldType == platform::ftDate || fieldType == platform::ftTime ||
                            fieldType == platform::ftDateTime;
    // A date or time default that is empty or malformed is dropped rather than passed on as a
    // literal the field could not take.
    if (dateOrTime && (value.empty() || !ValidDefaultOfType(value, desc, fieldName)))
        return String();
    // Numbers are quoted as well: a reported 0 becomes '0'.
    return Quoted(value);
}

// ---------------------------------------------------------------------------------------
// Field types

const TCustomMyFieldTypeMap* TCustomMyFieldTypeMap::Instance() {
    // Built on the first call and shared by all callers from then on; the language makes this
    // initialisation safe across threads. Callers must not delete the pointer.
    static const TCustomMyFieldTypeMap instance;
    return &instance;
}

uint16_t TCustomMyFieldTypeMap::GetDataType(platform::TFieldType fieldType,
                                            uint16_t subDataType) const {
    const uint16_t dataType = TDAFieldTypeMap::GetDataType(fieldType, subDataType);
    // A time field may reach the base as a date-time with a time subtype; without this step it
    // would be mapped to dtDateTime.
    return dataType == dtDateTime && subDataType == dtTime ? dtTime : dataType;
}

// ---------------------------------------------------------------------------------------
// Updater

TCustomMyDataSetUpdater::TCustomMyDataSetUpdater(TDataSetService* owner)
    : TDADataSetUpdater(owner), FDataSetService(static_cast<TCustomMyDataSetService*>(owner)) {
    // The constructor's static_cast is unchecked, so this assertion guards FDataSetService against
    // an owner of another class.
    platform::Assert(owner->InheritsFrom(TCustomMyDataSetService::StaticClassInfo()));
}

// Leaves value untouched whenever it returns false, so the caller must look at the result first.
bool TCustomMyDataSetUpdater::GetIdentityFieldValue(Variant& value) {
    BeginConnection();
    // Pairs with BeginConnection on every way out, including the early returns and an exception
    // from GetProp.
    platform::ScopeExit end([this] { EndConnection(); });
    TCustomDAConnection* connection = UsedConnection();
    Variant id;
    if (connection == nullptr || connection->GetIConnection() == nullptr ||
        !connection->GetIConnection()->GetProp(prLastInsertId, id))
        return false;
    const int64_t insertId = id.AsInt64();
    // MySQL reports 0 when the last statement generated no AUTO_INCREMENT value, so 0 is not a
    // key.
    if (insertId == 0) return false;
    // The server's insert id is unsigned: one above 2^63 - 1 (an unsigned BIGINT key) is
    // given as the unsigned number, not as the negative one its bits make.
    if (insertId < 0)
        value = Variant(static_cast<unsigned long long>(insertId));
    else
        value = Variant(insertId);
    return true;
}

void TCustomMyDataSetUpdater::CheckUpdateQuery(TStatementType statementType) {
    TDADataSetUpdater::CheckUpdateQuery(statementType);
    // Set after the base call, so that the flag lands on the query the base leaves in place for
    // this statement type.
    if (auto* query = GetUpdateDataSet()) query->SetFetchAll(true);
}

void TCustomMyDataSetUpdater::SetUpdateQueryOptions(TStatementType /*statementType*/) {
    auto* query = GetUpdateDataSet();
    TCRRecordSet* own = IRecordSet();
    // Copying needs both record sets; when either is missing the query keeps its own settings.
    if (query == nullptr || own == nullptr || query->GetIRecordSet() == nullptr) return;
    // The statement's row must build the same fields as the dataset's own.
    for (const int prop : {prEnableBoolean, prBinaryAsString}) {
        Variant value;
        own->GetProp(prop, value);
        query->GetIRecordSet()->SetProp(prop, value);
    }
}

void TCustomMyDataSetUpdater::PrepareUpdateSQL(const String& sql, TStatementTypes statementTypes,
                                               bool generate) {
    TDADataSetUpdater::PrepareUpdateSQL(sql, statementTypes, generate);
    const TStatementType kind = KindOf(statementTypes);
    // Only the lock and refresh statements read a row back for comparing or copying. The second
    // test makes sure the current query is the one kept for this kind, so that another query's
    // options are not altered.
    if ((kind != stLock && kind != stRefresh) || FUpdateQuery != FUpdateComponents[kind].get())
        return;
    // A prepared dataset reads its rows in the binary protocol, which holds a FLOAT whole,
    // where the text protocol gives six digits: the row a lock compares or a refresh copies
    // is read the same way, whether or not update statements are to be prepared, or an
    // untouched FLOAT would seem changed, or be written back rounded.
    auto* command = dynamic_cast<TMySQLCommand*>(FDataSet->GetICommand());
    // The option is written in both directions: a query left auto-preparing by an earlier call is
    // switched back when the dataset now reads text rows.
    GetUpdateDataSet()->GetOptions()->SetAutoPrepare(command != nullptr &&
                                                     command->GetReadsBinaryRows());
}

bool TCustomMyDataSetUpdater::IsRefreshQuickField(TFieldDesc* fieldDesc) {
    auto* desc = dynamic_cast<TMySQLFieldDesc*>(fieldDesc);
    return desc != nullptr && desc->FMySQLType == FIELD_TYPE_TIMESTAMP;
}

// Keeps the highest timestamp seen for a table in its table info. The value only grows, so rows
// may arrive in any order.
void TCustomMyDataSetUpdater::SaveMaxRefreshQuickValue(TFieldDesc* fieldDesc,
                                                       const Variant& value) {
    // A null or empty value counts as 0 and so cannot raise a maximum that is already 0 or more.
    const double moment = value.IsNull() || value.IsEmpty() ? 0 : value.AsDateTime();
    TCRRecordSet* recordSet = IRecordSet();
    if (recordSet == nullptr) return;
    // The descriptor passed in may belong to another record set, so the dataset's own one is
    // looked up by name; the identity test below depends on that.
    auto* desc = dynamic_cast<TMySQLFieldDesc*>(recordSet->FindField(fieldDesc->GetName()));
    if (desc == nullptr) return;
    auto* table = dynamic_cast<TMyTableInfo*>(desc->GetTableInfo());
    // Only the column chosen as the table's FTimestampField counts; other TIMESTAMP columns of the
    // same table leave the maximum alone.
    if (table != nullptr && table->FTimestampField == desc && table->FMaxTimestamp < moment)
        table->FMaxTimestamp = moment;
}

// Widens the base comparison for dates, so that a lost fraction of a second does not make a row
// look changed. Within the same minute, a difference below 1000 ms is equal: 10:20:30.900 and
// 10:20:31.100 differ by 200 ms and match, while 10:20:30 and 10:20:31 differ by exactly 1000 and
// do not.
bool TCustomMyDataSetUpdater::IsEqualValues(const Variant& value1, const Variant& value2) {
    if (TDADataSetUpdater::IsEqualValues(value1, value2)) return true;
    const auto isDate = [](const Variant& v) {
        return v.Type() == platform::varDate || v.Type() == platform::varSQLTimeStamp;
    };
    if (!isDate(value1) || !isDate(value2)) return false;
    const platform::TDateTimeFields a = platform::DecodeDateTimeFields(value1.AsDateTime());
    const platform::TDateTimeFields b = platform::DecodeDateTimeFields(value2.AsDateTime());
    constexpr int MsPerSecond = 1000;
    const bool sameMinute = a.Year == b.Year && a.Month == b.Month && a.Day == b.Day &&
                            a.Hour == b.Hour && a.Minute == b.Minute;
    const int difference =
        (a.Second * MsPerSecond + a.MilliSecond) - (b.Second * MsPerSecond + b.MilliSecond);
    return sameMinute && std::abs(difference) < MsPerSecond;
}

// ---------------------------------------------------------------------------------------
// Service

TCustomMyDataSetService::TCustomMyDataSetService(TMemDataSet* dataSet)
    : TDADataSetService(dataSet) {
    // The base constructor cannot reach this class's generator factory.
    SetSQLGenerator(CreateSQLGenerator());
}

// SetProp and GetProp cast the generator to TCustomMySQLGenerator without a check, so an override
// must return that class or one derived from it.
std::unique_ptr<TDASQLGenerator> TCustomMyDataSetService::CreateSQLGenerator() {
    return std::make_unique<TCustomMySQLGenerator>(std::make_unique<TDASQLGeneratorService>());
}

void TCustomMyDataSetService::SetUpdater(TDataSetUpdater* value) {
    TDADataSetService::SetUpdater(value);
    // Null when the updater is of another class or is being cleared; GetRecCount and BreakExec
    // then do nothing.
    FUpdater = dynamic_cast<TCustomMyDataSetUpdater*>(value);
    if (FUpdater != nullptr) FUpdater->SetCheckMode(FDataSet->GetCheckMode());
}

// The row-version and lock settings live in the SQL generator, the other two in this object, and
// the rest go to the base. GetProp must know the same set, or a property could be written but not
// read back.
bool TCustomMyDataSetService::SetProp(int prop, const Variant& value) {
    auto* generator = static_cast<TCustomMySQLGenerator*>(GetSQLGenerator());
    switch (prop) {
        case prCheckRowVersion:
            generator->SetCheckRowVersion(value.AsBoolean());
            return true;
        case prLockType:
            generator->SetLockRecordType(TLockRecordTypeI(value.AsInteger()));
            return true;
        case prAutoIncReadOnly:
            FAutoIncrementReadOnly = value.AsBoolean();
            return true;
        case prSaveBlobsAsHex:
            FSaveBlobsAsHex = value.AsBoolean();
            return true;
        default:
            return TDADataSetService::SetProp(prop, value);
    }
}

bool TCustomMyDataSetService::GetProp(int prop, Variant& value) {
    auto* generator = static_cast<TCustomMySQLGenerator*>(GetSQLGenerator());
    switch (prop) {
        case prCheckRowVersion:
            value = generator->GetCheckRowVersion();
            return true;
        case prLockType:
            value = int32_t(generator->GetLockRecordType());
            return true;
        case prAutoIncReadOnly:
            value = FAutoIncrementReadOnly;
            return true;
        case prSaveBlobsAsHex:
            value = FSaveBlobsAsHex;
            return true;
        default:
            return TDADataSetService::GetProp(prop, value);
    }
}

void TCustomMyDataSetService::InitCursor() {
    {
        // Nothing renames a table during the pass: each table's name is checked once in it.
        fOriginTableChecked = nullptr;
        // Clears the pointer on an exception too. Left set, it could match a table info that was
        // renamed, or a new one at the same address, and the next open would use a stale name.
        platform::ScopeExit endPass([this] { fOriginTableChecked = nullptr; });
        TDADataSetService::InitCursor();
    }
    // Fields are made read-only only when both the dataset option and this service's own flag ask
    // for it.
    const TDADataSetOptions* options = FDataSet->GetOptions();
    const bool readOnly =
        options != nullptr && options->GetSetFieldsReadOnly() && FAutoIncrementReadOnly;
    // The base marked every automatic increment already; only the read-only flag is left.
    if (!readOnly) return;
    TCRRecordSet* recordSet = IRecordSet();
    for (TField* field : *FDataSet->GetFields()) {
        // Calculated and lookup fields have no column behind them.
        if (field->GetFieldKind() != platform::fkData) continue;
        TCRFieldDesc* desc = CRFieldDescOf(field, recordSet);
        if (desc == nullptr || !desc->GetIsAutoIncrement()) continue;
        field->SetReadOnly(true);
        field->SetAutoGenerateValue(platform::arAutoInc);
    }
}

// Builds the origin as table and column, with two levels of reuse: the normalised table name,
// shared by consecutive fields, and the complete text per column, kept from the last open.
void TCustomMyDataSetService::SetFieldOrigin(TField* field, TCRFieldDesc* fieldDesc) {
    TCRTableInfo* table = fieldDesc->GetTableInfo();
    // A column without a table, such as a computed expression, gets its bare name as the origin.
    if (table == nullptr) {
        field->SetOrigin(fieldDesc->GetActualName());
        return;
    }
    // Every field of an open mostly shares one table, and every open of a query the same
    // ones: the last name normalised is kept rather than parsed again per field, and the
    // origin is written in the field's own room, so that a re-open allocates nothing here.
    // The names are compared as bytes: a character-wise loop costs a re-open more than the
    // rest of the origin. Within one pass of InitCursor the table of the last field needs no
    // comparing again.
    if (table != fOriginTableChecked) {
        const String& name =
            table->GetTableAlias().empty() ? table->GetTableName() : table->GetTableAlias();
        const TSQLInfo* info = MySQLInfo();
        // The SQL info is compared too, because another one may normalise the same name
        // differently. Raising the version marks all kept origins built with the old table name as
        // outdated, without visiting them.
        if (fOriginInfo != info || !platform::SameChars(fOriginTable, name)) {
            fOriginTableNormalized = info->NormalizeName(name, false);
            fOriginInfo = info;
            fOriginTable = name;
            ++fOriginTableVersion;
        }
        fOriginTableChecked = table;
    }
    const String& column = fieldDesc->GetActualName();
    const int fieldNo = fieldDesc->GetFieldNo();
    // Without a positive number the column has no slot in the cache, so its origin is put together
    // each time.
    if (fieldNo < 1) {
        field->SetOrigin(fOriginTableNormalized, column);
        return;
    }
    // The origin of the last open is kept by the column's number: where its table part is the
    // same normalised name and its column the same, it is copied whole, for less than putting
    // it together again.
    if (size_t(fieldNo) > fKeptOrigins.size()) fKeptOrigins.resize(size_t(fieldNo));
    KeptOrigin& kept = fKeptOrigins[size_t(fieldNo - 1)];
    // Where the column name starts in a kept origin: for table "orders" it is 7, so "orders.id" is
    // compared from "id" on.
    const size_t columnAt = fOriginTableNormalized.size() + 1;
    // A new slot holds an empty origin, shorter than columnAt, and is always filled here. The size
    // test must also come before substr, which needs a start inside the text.
    if (kept.TableVersion != fOriginTableVersion || kept.Origin.size() < columnAt ||
        !platform::SameChars(platform::StringView(kept.Origin).substr(columnAt), column)) {
        // Assigning into the existing string reuses its room, and the version is stored last, once
        // the text is complete.
        kept.Origin.assign(fOriginTableNormalized);
        kept.Origin += u'.';
        kept.Origin.append(column);
        kept.TableVersion = fOriginTableVersion;
    }
    field->SetOrigin(kept.Origin);
}

// Reads the defaults of the updating table's columns from the metadata and sets them on the
// matching fields. Each missing precondition ends the method quietly, with the fields left as they
// were.
void TCustomMyDataSetService::FillFieldsDefaultValues() {
    TCRRecordSet* recordSet = IRecordSet();
    if (FDataSet->GetFields()->Count() == 0 || recordSet == nullptr) return;
    TCRTableInfo* table = recordSet->GetUpdatingTableInfo();
    if (table == nullptr) return;
    TCustomDAConnection* connection = FDataSet->UsedConnection();
    auto* link = connection != nullptr
                     ? dynamic_cast<TMySQLConnection*>(connection->GetIConnection())
                     : nullptr;
    if (link == nullptr) return;

    String schema, name;
    MySQLInfo()->SplitObjectName(table->GetTableNameFull(), schema, name);
    // A table name without a schema refers to the connection's current database, which must be
    // named for the metadata query.
    if (schema.empty()) {
        Variant database;
        link->GetProp(prDatabase, database);
        schema = database.AsString();
    }
    std::unique_ptr<TDAMetaData> metaData(connection->CreateMetaData());
    metaData->SetMetaDataKind(u"Columns");
    // One name=value restriction per line. The names are unquoted because the catalogue holds them
    // without identifier quotes.
    metaData->GetRestrictions()->SetText(u"table_schema=" + MySQLInfo()->UnQuote(schema) + u"\r\n" +
                                         u"table_name=" + MySQLInfo()->UnQuote(name));
    metaData->Open();
    // The form depends on the server alone, so it is determined once for all columns.
    const TMyDefaultForm form =
        MyServerReportsDefaultsAsSQL(link->GetIsMariaDB(), link->GetServerPrimaryVer(),
                                     link->GetServerMinorVer(), link->GetServerReleaseVer())
            ? TMyDefaultForm::SQL
            : TMyDefaultForm::Value;
    TField* columnField = metaData->FieldByName(u"COLUMN_NAME");
    TField* defaultField = metaData->FieldByName(u"DEFAULT_VALUE");
    for (; !metaData->GetEof(); metaData->Next()) {
        // A null means that the column has no default; a field's existing expression is not
        // cleared.
        if (defaultField->GetIsNull()) continue;
        const String column = columnField->GetAsString();
        for (TField* field : *FDataSet->GetFields()) {
            if (field->GetFieldKind() != platform::fkData) continue;
            auto* desc = dynamic_cast<TMySQLFieldDesc*>(FDataSet->GetFieldDesc(field));
            // Comparing the table keeps a joined table's column of the same name from taking this
            // default. The actual column name is used, so aliased fields match, and a column
            // selected twice sets both fields.
            if (desc == nullptr || desc->GetTableInfo() != table ||
                !platform::SameText(desc->GetActualName(), column))
                continue;
            field->SetDefaultExpression(MyDefaultExpression(defaultField->GetAsString(), form,
                                                            field->GetDataType(), *desc,
                                                            field->GetFieldName()));
        }
    }
}

// Gives a numeric field the limits of its column type, so that a value is checked before it is
// sent. Fields that are not numeric, or have no MySQL descriptor, keep their own limits.
void TCustomMyDataSetService::SetFieldRange(platform::TFieldDef* fieldDef) {
    TField* field = FDataSet->FindField(fieldDef->GetName());
    if (field == nullptr || FDataSet->GetData() == nullptr ||
        dynamic_cast<platform::TNumericField*>(field) == nullptr)
        return;
    auto* desc =
        dynamic_cast<TMySQLFieldDesc*>(FDataSet->GetData()->FindField(fieldDef->GetName()));
    if (desc == nullptr) return;
    auto* intField = dynamic_cast<platform::TIntegerField*>(field);
    auto* floatField = dynamic_cast<platform::TFloatField*>(field);
    const bool isUnsigned = desc->FIsUnsigned;
    // These two helpers do nothing when the field is of another class, so the switch can name a
    // column's range without checking which field was created for it.
    const auto setIntegers = [intField](int64_t min, int64_t max) {
        if (intField == nullptr) return;
        intField->SetMinValue(min);
        intField->SetMaxValue(max);
    };
    const auto setFloats = [floatField, desc](double max) {
        if (floatField == nullptr) return;
        floatField->SetPrecision(desc->GetLength());
        floatField->SetMinValue(-max);
        floatField->SetMaxValue(max);
    };
    switch (desc->FMySQLType) {
        case FIELD_TYPE_TINY:
            isUnsigned ? setIntegers(0, UINT8_MAX) : setIntegers(INT8_MIN, INT8_MAX);
            break;
        case FIELD_TYPE_SHORT:
            isUnsigned ? setIntegers(0, UINT16_MAX) : setIntegers(INT16_MIN, INT16_MAX);
            break;
        case FIELD_TYPE_INT24: {
            // MEDIUMINT has 24 bits: signed -8388608 to 8388607, unsigned 0 to 16777215.
            constexpr int64_t MediumMax = (int64_t(1) << 23) - 1;
            constexpr int64_t MediumUnsignedMax = (int64_t(1) << 24) - 1;
            isUnsigned ? setIntegers(0, MediumUnsignedMax) : setIntegers(-MediumMax - 1, MediumMax);
            break;
        }
        case FIELD_TYPE_LONG:
            // Unsigned: a range of 0..0 checks only the field's own width.
            if (!isUnsigned) setIntegers(INT32_MIN, INT32_MAX);
            break;
        case FIELD_TYPE_LONGLONG:
            // An unsigned BIGINT reaches 2^64 - 1, which the int64_t limits cannot express, so no
            // range is set for it.
            if (!isUnsigned) setIntegers(INT64_MIN, INT64_MAX);
            break;
        case FIELD_TYPE_FLOAT: {
            constexpr double FloatColumnMax = 3.402823466E38;
            setFloats(FloatColumnMax);
            break;
        }
        case FIELD_TYPE_DOUBLE:
            setFloats(DBL_MAX);
            break;
        case FIELD_TYPE_DECIMAL:
        case FIELD_TYPE_NEWDECIMAL: {
            // The descriptor's length serves as the precision: length 10 and scale 2 give
            // "99999999.99". Going through text gives each field class its own nearest form of the
            // limit.
            const String maxText = DecimalMaxText(desc->GetLength(), desc->GetScale());
            const platform::TFormatSettings pointSettings;
            double floatMax = 0;
            if (floatField != nullptr &&
                platform::TryStrToFloat(maxText, floatMax, pointSettings)) {
                floatField->SetMinValue(-floatMax);
                floatField->SetMaxValue(floatMax);
            } else if (auto* bcdField = dynamic_cast<platform::TBCDField*>(field)) {
                platform::Currency max;
                // A column wider than Currency keeps the field's own limits.
                if (platform::TryStrToCurr(maxText, max, pointSettings)) {
                    // The minimum is the negated scaled integer, so it mirrors the maximum exactly
                    // without a second parse.
                    bcdField->SetMinValue(platform::Currency::FromScaled(-max.Scaled));
                    bcdField->SetMaxValue(max);
                }
            }
            // An exact-decimal field holds every value of its column.
            break;
        }
        case FIELD_TYPE_YEAR: {
            constexpr int TwoDigitYear = 2;
            constexpr int FourDigitYear = 4;
            constexpr int64_t LastYear = 2155;
            // A four-digit YEAR holds 0 (the zero year) and 1901 .. 2155 as the number itself.
            platform::Assert(desc->GetLength() == TwoDigitYear ||
                             desc->GetLength() == FourDigitYear);
            setIntegers(0, desc->GetLength() == TwoDigitYear ? 99 : LastYear);
            break;
        }
        default:
            break;
    }
}

// The base may refuse a result that is still editable through statements supplied by the user. A
// read-only or unidirectional dataset stays refused; otherwise one modifiable field, or one
// non-blank insert, update or delete text, is enough.
bool TCustomMyDataSetService::CanModify() {
    platform::Assert(IRecordSet() != nullptr);
    if (TDADataSetService::CanModify()) return true;
    if (FDataSet->GetReadOnly() || FDataSet->GetUniDirectional()) return false;
    const auto hasStatement = [this](TStatementType type) {
        platform::TStringList* list = FDataSet->GetUpdateSQL(type);
        return list != nullptr && !platform::Trim(list->Text()).empty();
    };
    return FIsAnyFieldCanBeModified || hasStatement(stInsert) || hasStatement(stUpdate) ||
           hasStatement(stDelete);
}

// Runs a separate count query through the updater. A return of 0 stands both for an empty result
// and for a count that was not taken.
int TCustomMyDataSetService::GetRecCount() {
    const TDADataSetOptions* options = FDataSet->GetOptions();
    // With FetchAll the rows are all read anyway, so a count query would be a wasted trip to the
    // server.
    if (FDataSet->GetFetchAll() || options == nullptr || !options->GetQueryRecCount() ||
        FUpdater == nullptr)
        return 0;
    TDAParams& params = FDataSet->GetParams();
    // A leading result parameter marks a function call, which has no rows to count.
    if (params.Count() > 0 && params.Items(0)->GetParamType() == platform::ptResult) return 0;
    String sql;
    if (platform::TStringList* list = FDataSet->GetUpdateSQL(stRecCount))
        sql = platform::Trim(list->Text());
    // A count text set on the dataset takes precedence; one is generated only when that is blank.
    if (sql.empty()) sql = GetSQLGenerator()->GenerateRecCountSQL(false);
    if (sql.empty()) return 0;

    // Must come before the SQL is set, since it readies the query that GetUpdateQuery returns.
    FUpdater->CheckUpdateQuery(stCustom);
    auto* query = static_cast<TCustomDADataSet*>(FUpdater->GetUpdateQuery());
    query->GetSQL().SetText(sql);
    TMacros& macros = FDataSet->GetMacros();
    // Macros are matched by name, and those that the count text does not use are skipped.
    for (int i = 0; i < macros.Count(); ++i)
        if (TMacro* macro = query->GetMacros().FindMacro(macros.Items(i)->Name()))
            macro->Assign(macros.Items(i));
    TDAParams& queryParams = query->GetParams();
    for (int i = 0; i < queryParams.Count(); ++i) {
        // The generated count drops the select list with any parameter in it, so that the
        // positions no longer pair up: a parameter takes the value of its namesake, and only
        // a name the dataset lacks (a count text of its own) the value at its position. It
        // keeps its own name, by which the statement's placeholder finds it.
        TDAParam* target = queryParams.Items(i);
        TDAParam* source = params.FindParam(target->GetName());
        if (source == nullptr && i < params.Count()) source = params.Items(i);
        if (source == nullptr) continue;
        const String name = target->GetName();
        target->Assign(source);
        target->SetName(name);
    }
    // Read once, so that the start and end calls to the monitor stay paired even if monitoring is
    // switched meanwhile.
    const bool traced = FDataSet->SQLMonitorActive();
    int messageID = 0;
    if (traced)
        FDataSet->SQLMonitorClass().SQLExecute(FDataSet, sql, &queryParams, GetRecCountCaption,
                                               messageID, true);
    {
        // The flag is up only while the query opens, which is when BreakExec may cancel it.
        // Restore puts the old value back on an exception too.
        platform::Restore<bool> counting(FInGetRecCount, true);
        query->Open();
    }
    platform::ScopeExit close([query] { query->Close(); });
    if (traced)
        FDataSet->SQLMonitorClass().SQLExecute(FDataSet, sql, &queryParams, GetRecCountCaption,
                                               messageID, false);
    return query->GetEof() ? 0 : query->GetFields()->Fields(0)->GetAsInteger();
}

// Reaches the count query only, which the dataset's own break would not know about; outside a
// count it does nothing.
void TCustomMyDataSetService::BreakExec() {
    if (!FInGetRecCount || FUpdater == nullptr) return;
    if (auto* query = FUpdater->GetUpdateDataSet()) query->BreakExec();
}

// Moves to the next result of a multi-statement query by closing the dataset and opening it again
// on the same record set. Returns true with a result open, or false with the dataset closed when
// no result is left.
bool TCustomMyDataSetService::OpenNext() {
    TCustomDADataSet& dataSet = *FDataSet;
    if (dataSet.GetPrepared()) throw platform::Exception(SOpenNextPrepared);
    // The first call on a closed dataset opens the first result, so a caller can step through all
    // results with this method alone.
    if (!dataSet.GetActive()) {
        dataSet.Open();
        return true;
    }
    // Holds the connection across Close and Open; the further results belong to it and would be
    // lost if it were released in between.
    dataSet.BeginConnection(true);
    platform::ScopeExit endConnection(
        platform::QuietOnUnwind([&dataSet] { dataSet.EndConnection(); }));
    auto* recordSet = static_cast<TMySQLRecordSet*>(dataSet.GetIRecordSet());
    platform::Assert(recordSet != nullptr);
    // The statement that failed after the open result is the next one: its error, whatever
    // FetchAll says. The open result stays.
    recordSet->RaiseNextResultError();
    if (dataSet.GetFetchAll()) throw platform::Exception(SOpenNextFetchAll);
    // Closing keeps the further results instead of skipping them, and the reopening sends
    // nothing to the SQL monitor: the statement is not run again.
    recordSet->SetProp(prOpenNext, true);
    TDBAccessUtils::SetLockDebug(&dataSet, true);
    // Resets both flags however the method ends, or a later ordinary Close would still keep
    // results. Declared after endConnection, it runs first, while the connection is still held.
    platform::ScopeExit back(platform::QuietOnUnwind([&dataSet, recordSet] {
        TDBAccessUtils::SetLockDebug(&dataSet, false);
        recordSet->SetProp(prOpenNext, false);
    }));
    dataSet.Close();
    dataSet.UnPrepare();
    const bool next = recordSet->CheckNextResult();
    if (next) {
        // The next result may have other columns, so the field definitions must be built anew
        // instead of reused from the previous one.
        dataSet.GetFieldDefs()->SetUpdated(false);
        dataSet.Open();
    }
    return next;
}

void TCustomMyDataSetService::WriteFieldDataType(TField* field, TFieldDesc* fieldDesc,
                                                 XmlTextWriter& writer, const String& alias) {
    TDADataSetService::WriteFieldDataType(field, fieldDesc, writer, alias);
    // The generic writer marks required writable fields only.
    const bool required = field != nullptr ? field->GetRequired() : fieldDesc->GetRequired();
    // A field's own settings take precedence over the descriptor's. The test below is the exact
    // opposite of the case the base covers, so the attribute is not written twice, which would
    // make the XML malformed.
    const bool readOnly = field != nullptr ? field->GetReadOnly() : fieldDesc->GetReadOnly();
    if (fieldDesc->GetIsAutoIncrement() && !(required && !readOnly))
        writer.WriteAttributeString(u"rs:maybenull", u"false");
}

void TCustomMyDataSetService::WriteFieldAttributes(TField* field, TFieldDesc* fieldDesc,
                                                   XmlTextWriter& writer, const String& alias) {
    TDADataSetService::WriteFieldAttributes(field, fieldDesc, writer, alias);
    auto* desc = dynamic_cast<TMySQLFieldDesc*>(fieldDesc);
    // A TIMESTAMP column is marked as a row version, the same type that IsRefreshQuickField picks
    // for quick refresh.
    if (desc != nullptr && desc->FMySQLType == FIELD_TYPE_TIMESTAMP)
        writer.WriteAttributeString(u"rs:rowver", u"true");
}

void TCustomMyDataSetService::GetFieldXMLValue(TField* field, TFieldDesc* fieldDesc,
                                               String& value) {
    // The base writes everything except a blob that has a field while hex output is off; that one
    // is stored as the field's text. Without a field there is no text to ask for, so the base
    // handles it whatever the setting.
    if (FSaveBlobsAsHex || fieldDesc->GetDataType() != dtBlob || field == nullptr) {
        TDADataSetService::GetFieldXMLValue(field, fieldDesc, value);
        return;
    }
    value = field->GetAsString();
}

}  // namespace dal
