// Converters from the date and time types (dtDate, dtTime, dtDateTime, dtSQLTimeStamp).
// Values travel as time stamps (a day number and milliseconds); an invalid source is
// replaced by the zero date-time, 30 December 1899 00:00, when errors are ignored.

#include <cmath>

#include "driver/CRDataTypeMapFamilies.h"
#include "foundation/CRTimeStamp.h"
#include "foundation/MemUtils.h"
#include "platform/DateUtils.h"
#include "platform/SqlTimeStamp.h"

namespace dal {
namespace {

using namespace family;
using TDC = TDataConverters;
using platform::TDateTime;
using platform::TSQLTimeStamp;
using platform::TTimeStamp;

// Each converter is an instantiation of FromDate for one source and one destination type, which
// picks a path at compile time. Conversions to other date types go through ReadStamp, which turns
// the source into a day and milliseconds and sets a status; so do text and Variant, except for a
// few sources read directly. Binary destinations receive the source bytes as they are. With errors
// ignored, an invalid source still returns its status after the replacement is written.
// AddDateConverters builds the names and fills the table.
constexpr int32_t ZeroDay = 693594;
constexpr int64_t MSecsPerDay = 86400000;

constexpr bool IsText(uint16_t type) {
    return type == dtAStr || type == dtExtAStr || type == dtWStr || type == dtExtWStr;
}
constexpr bool IsBinary(uint16_t type) {
    return type == dtBytes || type == dtVarBytes || type == dtExtVarBytes || type == dtBlob;
}

// Takes the parts as they are, without any range check.
TTimeStamp Stamp(int32_t date, int32_t time) {
    TTimeStamp stamp;
    stamp.Date = date;
    stamp.Time = time;
    return stamp;
}

// The source as a time stamp; `status` is csSuccess or the invalid-source status, and an
// invalid part is already replaced.
template <uint16_t Src>
TTimeStamp ReadStamp(const TConvertInfo& info, TConvertStatus& status) {
    status = csSuccess;
    if constexpr (Src == dtDate) {
        int32_t day = ReadAs<int32_t>(info.Source);
        // Days count from 1, so day 0 is as invalid as a negative one.
        if (day <= 0) {
            status = csInvalidDateTimeValue;
            day = ZeroDay;
        }
        return Stamp(day, 0);
    } else if constexpr (Src == dtTime) {
        int32_t time = ReadAs<int32_t>(info.Source);
        // Only the lower bound is checked: a time of 86400000 or more passes through and is left
        // to later steps.
        if (time < 0) {
            status = csInvalidDateTimeValue;
            time = 0;
        }
        return Stamp(ZeroDay, time);
    } else if constexpr (Src == dtDateTime) {
        // Rounds to whole milliseconds first, so that the split into day and time below works on
        // integers.
        double value = std::nearbyint(ReadAs<double>(info.Source));
        // A count no day number can hold is as invalid as a negative one.
        if (!(std::fabs(value) < double(MSecsPerDay) * 2147483647.0)) {
            status = csInvalidDateTimeValue;
            return Stamp(ZeroDay, 0);
        }
        int64_t msecs = int64_t(value);
        // This happens before any status is set, so even ignoring errors does not suppress it;
        // -0.4, rounded to zero, ends here as well.
        if (msecs == 0) platform::MSecsToTimeStamp(0);  // raises: no moment has 0 ms
        // Quotient and remainder both carry the sign of the count, so each part is checked by
        // itself. -129600000 gives day -1 and time -43200000, and both are replaced; -1 gives day
        // 0 and time -1, and only the time is.
        int64_t day = msecs / MSecsPerDay, time = msecs % MSecsPerDay;
        if (day < 0) {
            status = csInvalidDateTimeValue;
            day = ZeroDay;
        }
        if (time < 0) {
            status = csInvalidDateTimeValue;
            time = 0;
        }
        return Stamp(int32_t(day), int32_t(time));
    } else {
        TSQLTimeStamp checked;
        if (TDC::CheckSQLTimeStamp(ReadAs<TSQLTimeStamp>(info.Source), checked) != csSuccess) {
            status = csInvalidSQLTimeStampValue;
            return Stamp(ZeroDay, 0);
        }
        // The check fills `checked`, and that copy, not the raw source, is converted.
        return platform::DateTimeToTimeStamp(platform::SQLTimeStampToDateTime(checked));
    }
}

// Bytes of the source form; they must agree with the types ReadStamp reads, int32_t, double and
// TSQLTimeStamp.
template <uint16_t Src>
constexpr int32_t FormSize() {
    return Src == dtSQLTimeStamp ? 16 : Src == dtDateTime ? 8 : 4;
}

// Without ignore nothing is written on failure. With ignore the replaced or shortened value is
// written and the status is still returned.
template <uint16_t Src, uint16_t Dst>
TConvertStatus ToDateType(TConvertInfo& info) {
    TConvertStatus status;
    TTimeStamp stamp = ReadStamp<Src>(info, status);
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    if constexpr (Dst == dtDate) {
        // A date cannot hold a time of day, so day 2 plus 1 ms reports truncation and, under
        // ignore, stores day 2. The status test keeps an invalid-source status from being
        // overwritten.
        if (status == csSuccess && stamp.Time != 0) {
            status = csDataTruncated;
            if (!info.IgnoreConvertErrors) return status;
        }
        WriteAs<int32_t>(info.Dest, stamp.Date);
    } else if constexpr (Dst == dtTime) {
        // Day 0 and ZeroDay both count as having no date part: 3600000 ms splits into day 0 and
        // one hour, and the hour is stored without a status.
        if (status == csSuccess && stamp.Date != 0 && stamp.Date != ZeroDay) {
            status = csDataTruncated;
            if (!info.IgnoreConvertErrors) return status;
        }
        WriteAs<int32_t>(info.Dest, stamp.Time);
    } else if constexpr (Dst == dtDateTime) {
        if constexpr (Src == dtTime) {
            // A time of a whole day or more is no time stamp.
            platform::TimeStampToMSecs(stamp);
        }
        // The day is widened before multiplying, since even ZeroDay gives 59926521600000 ms, far
        // beyond 32 bits.
        WriteAs<double>(info.Dest, double(int64_t(stamp.Date) * MSecsPerDay + stamp.Time));
    } else {
        static_assert(Dst == dtSQLTimeStamp);
        WriteAs<TSQLTimeStamp>(info.Dest,
                               platform::DateTimeToSQLTimeStamp(TimeStampToDateTimeChecked(stamp)));
    }
    return status;
}

// Unlike the date destinations, an invalid source writes its empty text even when errors are not
// ignored, and its status takes precedence over that of the write.
template <uint16_t Src, uint16_t Dst>
TConvertStatus ToText(TConvertInfo& info) {
    String format = TDC::FitFormatToLength(info.Format, info.DestLen);
    String text;
    TConvertStatus status = csSuccess;
    // An SQL time stamp is formatted straight from the source, without ReadStamp, so its status
    // can only come from the write. An empty format becomes "C".
    if constexpr (Src == dtSQLTimeStamp) {
        text = FormatDateTimeText(format.empty() ? String(u"C") : format,
                                  ReadAs<TSQLTimeStamp>(info.Source), platform::FormatSettings());
    } else {
        TTimeStamp stamp = ReadStamp<Src>(info, status);
        // An invalid source always writes the empty text.
        if (status == csSuccess) {
            TDateTime value = TimeStampToDateTimeChecked(stamp);
            // One branch stays per instantiation: the others are discarded, not clones.
            if (!format.empty())  // NOLINT(bugprone-branch-clone)
                text = platform::FormatDateTime(format, value);
            else if constexpr (Src == dtDate)
                text = platform::DateToStr(value);
            else if constexpr (Src == dtTime)
                text = platform::TimeToStr(value);
            else
                text = platform::DateTimeToStr(value);
        }
    }
    TConvertStatus written = WriteTextValue(info, Dst, text);
    if (status != csSuccess) return status;
    // A cut date text is reported as an overflow, not as a truncated string.
    return written == csStringTruncated ? csValueOverflow : written;
}

// Copies FormSize bytes of the source without checking whether they form a valid date.
template <uint16_t Src, uint16_t Dst>
TConvertStatus ToBinary(TConvertInfo& info) {
    // The caller's DestLen stays as it was.
    int32_t destLen = info.DestLen;
    TConvertStatus status = WriteBinaryValue(info, Dst, info.Source, FormSize<Src>());
    info.DestLen = destLen;
    return status;
}

// A date or time goes to the Variant without the substitution in ReadStamp, so IgnoreConvertErrors
// has no effect on it.
template <uint16_t Src>
TConvertStatus ToVariant(TConvertInfo& info) {
    if constexpr (Src == dtDate || Src == dtTime) {
        TTimeStamp stamp = Src == dtDate ? Stamp(ReadAs<int32_t>(info.Source), 0)
                                         : Stamp(ZeroDay, ReadAs<int32_t>(info.Source));
        SetDestVariant(info, platform::Variant::FromDateTime(TimeStampToDateTimeChecked(stamp)));
        return csSuccess;
    } else {
        TConvertStatus status;
        TTimeStamp stamp = ReadStamp<Src>(info, status);
        if (status != csSuccess) {
            // Date-time 0 is the zero date-time. Without ignore the Variant keeps its old value.
            if (info.IgnoreConvertErrors) SetDestVariant(info, platform::Variant::FromDateTime(0));
            return status;
        }
        SetDestVariant(info, platform::Variant::FromDateTime(TimeStampToDateTimeChecked(stamp)));
        return csSuccess;
    }
}

// Whatever is not a date, text or binary type falls through to the Variant path, so a new
// destination type needs its own branch before the last one.
template <uint16_t Src, uint16_t Dst>
TConvertStatus FromDate(TConvertInfo& info) {
    if constexpr (Dst == dtDate || Dst == dtTime || Dst == dtDateTime || Dst == dtSQLTimeStamp)
        return ToDateType<Src, Dst>(info);
    else if constexpr (IsText(Dst))
        return ToText<Src, Dst>(info);
    else if constexpr (IsBinary(Dst))
        return ToBinary<Src, Dst>(info);
    else
        return ToVariant<Src>(info);
}

// Joins the names into keys such as "DateTimeToSQLTimeStamp". The compile-time conditions leave
// out conversions of a type to itself, and also those between plain dates and plain times.
template <uint16_t Src>
void AddSource(TConvertProcedureTable& table, const char* source) {
    auto add = [&](const char* dest, TConvertProcedure procedure) {
        table.emplace(std::string(source) + "To" + dest, procedure);
    };
    if constexpr (Src != dtDate && Src != dtTime) {
        add("Date", FromDate<Src, dtDate>);
        add("Time", FromDate<Src, dtTime>);
    }
    if constexpr (Src != dtDateTime) add("DateTime", FromDate<Src, dtDateTime>);
    if constexpr (Src != dtSQLTimeStamp) add("SQLTimeStamp", FromDate<Src, dtSQLTimeStamp>);
    add("AStr", FromDate<Src, dtAStr>);
    add("WStr", FromDate<Src, dtWStr>);
    add("ExtAStr", FromDate<Src, dtExtAStr>);
    add("ExtWStr", FromDate<Src, dtExtWStr>);
    add("Bytes", FromDate<Src, dtBytes>);
    add("VarBytes", FromDate<Src, dtVarBytes>);
    add("ExtVarBytes", FromDate<Src, dtExtVarBytes>);
    add("Variant", FromDate<Src, dtVariant>);
    add("Blob", FromDate<Src, dtBlob>);
}

}  // namespace

// The type argument and the name must be changed together, since nothing checks that they match.
void AddDateConverters(TConvertProcedureTable& table) {
    AddSource<dtDate>(table, "Date");
    AddSource<dtTime>(table, "Time");
    AddSource<dtDateTime>(table, "DateTime");
    AddSource<dtSQLTimeStamp>(table, "SQLTimeStamp");
}

}  // namespace dal
