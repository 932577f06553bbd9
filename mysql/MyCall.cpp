/*
 * Turns the version text a MySQL or MariaDB server reports into three numbers and a MariaDB flag.
 */
#include "mysql/MyCall.h"

#include "platform/StringUtils.h"

namespace dal {

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

void ParseServerVersion(const String& text, int& major, int& minor, int& release, bool& isMariaDB) {
    String s = text;
    // MariaDB 10 announces itself behind a "5.5.5-" prefix that old clients expect.
    if (s.find(u"5.5.5-") != String::npos && s.size() > 6 && IsDigit(s[6])) s.erase(0, 6);
    size_t dot = s.find(u'.');
    major = platform::StrToInt(s.substr(0, dot == String::npos ? s.size() : dot));
    size_t pos = dot == String::npos ? s.size() : dot + 1;
    // For "10.4.12-MariaDB-log" dot is 2, the minor digits are found at 3 up to 4 and the release
    // digits at 5 up to 7, so the suffix stays out of the conversion.
    size_t end = pos;
    while (end < s.size() && IsDigit(s[end])) ++end;
    minor = platform::StrToInt(s.substr(pos, end - pos));
    pos = end < s.size() ? end + 1 : end;
    end = pos;
    while (end < s.size() && IsDigit(s[end])) ++end;
    release = platform::StrToInt(s.substr(pos, end - pos));
    isMariaDB = s.find(u"MariaDB") != String::npos;
}

}  // namespace dal
