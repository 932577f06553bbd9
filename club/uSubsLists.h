#pragma once

// The subscription lists of a club year: the cards not yet sent, the list with totals by
// payment method for the screen, and the lines printed. Each walks the subscriptions from the
// first row, looks the member up for name and address, and leaves the subscriptions on their
// first row.

#include <vector>

#include "platform/DataSet.h"

namespace club {

// Years compare with the blanks around them trimmed ("2026 " is 2026).
bool SameClubYear(const platform::String& a, const platform::String& b);

std::vector<platform::String> CardsNotSentLines(platform::TDataSet& subs,
                                                platform::TDataSet& members,
                                                const platform::String& clubYear);
std::vector<platform::String> MemberFeesLines(platform::TDataSet& subs, platform::TDataSet& members,
                                              const platform::String& clubYear);
std::vector<platform::String> PrintedSubsLines(platform::TDataSet& subs,
                                               platform::TDataSet& members,
                                               const platform::String& clubYear);

}  // namespace club
