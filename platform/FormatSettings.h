#pragma once

// Locale settings for number and date texts. A value type with fixed defaults: nothing is
// read from the environment, so texts are the same on every machine.

#include <array>

#include "platform/Text.h"

namespace platform {

struct TFormatSettings {
    char16_t DecimalSeparator = u'.';
    char16_t ThousandSeparator = u',';
    char16_t DateSeparator = u'-';
    char16_t TimeSeparator = u':';
    char16_t ListSeparator = u',';
    String CurrencyString = u"$";
    uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    uint8_t NegCurrFormat = 1;   // 1 "-$1"
    uint8_t CurrencyDecimals = 2;
    String ShortDateFormat = u"yyyy-mm-dd";
    String LongDateFormat = u"dddd, mmmm d, yyyy";
    String ShortTimeFormat = u"hh:nn";
    String LongTimeFormat = u"hh:nn:ss";
    String TimeAMString = u"AM";
    String TimePMString = u"PM";
    std::array<String, 12> ShortMonthNames{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                           u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    std::array<String, 12> LongMonthNames{u"January",   u"February", u"March",    u"April",
                                          u"May",       u"June",     u"July",     u"August",
                                          u"September", u"October",  u"November", u"December"};
    std::array<String, 7> ShortDayNames{u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
    std::array<String, 7> LongDayNames{u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                       u"Thursday", u"Friday", u"Saturday"};
    // A two-digit year is taken within this many years of the current year (50: the
    // century that puts it nearest to today).
    uint16_t TwoDigitYearCenturyWindow = 50;

    static TFormatSettings Create() { return TFormatSettings{}; }
};

// The process-wide settings that conversions without an explicit settings argument use.
// Tests may change it; ResetFormatSettings restores the defaults.
TFormatSettings& FormatSettings();
void ResetFormatSettings();

}  // namespace platform
