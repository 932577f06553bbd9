/*
 * Builds the text lines of three lists over one club year's subscriptions. Each builder hands a
 * lambda to one shared walk, which picks the rows of the year and rewinds the subscriptions at the
 * end. The lambda joins the row with its member through a lookup that moves the members' cursor.
 * The current rows of both datasets are thus shared state: a lambda reads the subscription the
 * walk stands on and must not move it.
 */
#include "club/uSubsLists.h"

#include "club/uSubs.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace club {

using platform::String;
using platform::TDataSet;

namespace {

constexpr int TotalPrecision = 10;

// The member columns of a subscription line. When the member row is missing (or deleted) the
// line keeps the subscription's own name and no address, never another member's.
struct MemberParts {
    String name;
    String address1;
    String address2;
    String address3;
    String postCode;
};

// Starts from the subscription's own MemName with blank address parts; only a successful lookup
// replaces them, and then all five at once.
MemberParts FindMember(TDataSet& subs, TDataSet& members, const char16_t* memberKey,
                       const char16_t* subsKey) {
    MemberParts parts{subs.FieldByName(u"MemName")->GetAsString(), {}, {}, {}, {}};
    platform::TField* key = subs.FieldByName(subsKey);
    // A null key is not looked up, so it cannot match a member row whose own key is null.
    if (key->GetIsNull()) return parts;
    // Locate leaves the members on the row it found, and the reads below depend on that position.
    if (!members.Locate(memberKey, key->GetAsVariant(), 0)) return parts;
    auto text = [&](const char16_t* name) { return members.FieldByName(name)->GetAsString(); };
    return {text(u"MemName"), text(u"Address1"), text(u"Address2"), text(u"Address3"),
            text(u"PostCode")};
}

String Text(TDataSet& subs, const char16_t* name) {
    return subs.FieldByName(name)->GetAsString();
}

// Runs `line` on each subscription of the year and leaves the list on its first row.
template <typename Line>
void ForEachOfYear(TDataSet& subs, const String& clubYear, Line line) {
    // Runs on every way out, so the list is rewound even when a line throws.
    platform::ScopeExit backToFirst([&] { subs.First(); });
    for (subs.First(); !subs.GetEof(); subs.Next())
        if (SameClubYear(Text(subs, u"Year"), clubYear)) line();
}

}  // namespace

bool SameClubYear(const String& a, const String& b) {
    // "2026 " and " 2026" match, "26" and "2026" do not, and two blank years match each other.
    return platform::Trim(a) == platform::Trim(b);
}

std::vector<String> CardsNotSentLines(TDataSet& subs, TDataSet& members, const String& clubYear) {
    // The heading goes in first, so a year with no open cards still gives one line.
    std::vector<String> lines = {u"Cards Not Sent " + platform::Trim(clubYear)};
    ForEachOfYear(subs, clubYear, [&] {
        // Returns from the lambda only: this row is skipped and the walk goes on.
        if (ReadsAsSent(Text(subs, u"CardSent"))) return;
        const MemberParts m = FindMember(subs, members, u"MemId", u"MemID");
        lines.push_back(Text(subs, u"Dat") + u" $" + Text(subs, u"Amount") + u"  " + m.name +
                        u"  " + m.address1 + u"  " + m.address2 + u"  " + m.address3 + u"  " +
                        m.postCode);
    });
    return lines;
}

std::vector<String> MemberFeesLines(TDataSet& subs, TDataSet& members, const String& clubYear) {
    std::vector<String> lines = {u"*******************    Year " + platform::Trim(clubYear)};
    int n = 1;
    int poli = 0, cash = 0, direct = 0, cheque = 0;
    double total = 0;
    ForEachOfYear(subs, clubYear, [&] {
        const MemberParts m = FindMember(subs, members, u"VZTId", u"VZTID");
        const String method = Text(subs, u"Method");
        lines.push_back(platform::IntToStr(n) + u",  " + Text(subs, u"Dat") + u", $" +
                        Text(subs, u"Amount") + u",  " + method + u",  " + m.name + u",  " +
                        m.address1 + u",  " + m.address2 + u",  " + m.address3 + u",  " +
                        m.postCode);
        total += subs.FieldByName(u"Amount")->GetAsFloat();
        // The comparison is exact. A row with another method is listed and added to the total but
        // raises none of the four counts, so these can sum to less than the rows.
        if (method == u"Poli") ++poli;
        if (method == u"Cash") ++cash;
        if (method == u"Direct Credit") ++direct;
        if (method == u"Cheque") ++cheque;
        ++n;
    });
    // Zero decimals: amounts of 25.20 and 30 show as $55.
    lines.push_back(
        u"   $" + platform::FloatToStrF(total, platform::TFloatFormat::ffFixed, TotalPrecision, 0));
    lines.push_back(u"   Poli    " + platform::IntToStr(poli));
    lines.push_back(u"   Cash    " + platform::IntToStr(cash));
    lines.push_back(u"   Direct  " + platform::IntToStr(direct));
    lines.push_back(u"   Cheque  " + platform::IntToStr(cheque));
    return lines;
}

std::vector<String> PrintedSubsLines(TDataSet& subs, TDataSet& members, const String& clubYear) {
    // There is no heading here, so a year without subscriptions gives an empty list.
    std::vector<String> lines;
    int n = 1;
    ForEachOfYear(subs, clubYear, [&] {
        const MemberParts m = FindMember(subs, members, u"VZTId", u"VZTID");
        // The printed line names the subscription's own MemName.
        lines.push_back(platform::IntToStr(n) + u", " + Text(subs, u"Dat") + u",  " +
                        Text(subs, u"MemName") + u", " + m.address1 + u", " + m.address2 + u", " +
                        m.address3 + u", " + m.postCode);
        ++n;
    });
    return lines;
}

}  // namespace club
