// The pieces of the CSV lists: quoting of fields and the split of a rider's name.

#include <gtest/gtest.h>

#include "club/uMain.h"
#include "platform/TextConvert.h"

namespace club {
namespace {

using platform::Utf16ToUtf8;

// Checks CsvField, FirstName and LastName against tables of UTF-16 inputs and UTF-8 results. A
// quote inside a field is doubled as well as enclosed, and a lone CR or LF is enough to need
// quotes, while a semicolon is not.
TEST(CsvFieldTest, QuotesOnlyFieldsWithACommaQuoteOrLineBreak) {
    struct Case {
        const char16_t* value;
        const char* expected;
    };
    const Case cases[] = {
        {u"Dave Hughes", "Dave Hughes"},
        {u"", ""},
        {u"Dave Hughes, Jr.", "\"Dave Hughes, Jr.\""},
        {u"The \"Flash\"", "\"The \"\"Flash\"\"\""},
        {u"two\nlines", "\"two\nlines\""},
        {u"cr\rhere", "\"cr\rhere\""},
        {u"a;b", "a;b"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(CsvField(c.value)), c.expected) << c.expected;
}

// A name without a blank counts wholly as the last name. A leading blank is itself the first
// blank, so it leaves the first name empty and drops out of the last.
TEST(NameSplitTest, FirstNameBeforeTheFirstBlankLastNameTheRest) {
    struct Case {
        const char16_t* name;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {u"Dave Hughes", "Dave", "Hughes"},
        {u"Mary Ann Smith", "Mary", "Ann Smith"},
        {u"Cher", "", "Cher"},
        {u"", "", ""},
        {u" Lead", "", "Lead"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(FirstName(c.name)), c.first) << Utf16ToUtf8(c.name);
        EXPECT_EQ(Utf16ToUtf8(LastName(c.name)), c.last) << Utf16ToUtf8(c.name);
    }
}

}  // namespace
}  // namespace club
