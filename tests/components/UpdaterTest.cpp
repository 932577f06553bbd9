// The dataset updater without a server: the fake driver stands in where the server cannot
// produce the answer under test.

#include <gtest/gtest.h>

#include "UpdaterTestService.h"
#include "components/DBAccessUpdater.h"

namespace dal::test {
namespace {

TEST(UpdaterCaption, NamesTheKindsWithoutPrefixInOrder) {
    struct Case {
        TStatementTypes types;
        const char16_t* caption;
    };
    const Case cases[] = {
        {StatementTypeBit(stUpdate), u"Update"},
        {StatementTypeBit(stRefresh) | StatementTypeBit(stLock), u"Lock,Refresh"},
        {StatementTypeBit(stRefreshCheckDeleted), u"RefreshCheckDeleted"},
        {0, u""},
    };
    for (const Case& c : cases) EXPECT_EQ(StatementTypesCaption(c.types), String(c.caption));
}

}  // namespace
}  // namespace dal::test
