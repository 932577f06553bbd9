// The local master/detail link over link fields of every key type: the link holds its own
// copy of the master's value, which must survive the master's scroll and close.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "MemDSTestFixtures.h"
#include "MemDataTestStore.h"
#include "foundation/MemDS.h"
#include "platform/Currency.h"
#include "platform/DataSet.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Variants.h"

using namespace dal;
using namespace platform;
using memdata_test::Column;

namespace {

using memds_test::IdOf;
using memds_test::Ids;
using memds_test::ListStore;
using memds_test::MakeDataSet;

// Each case supplies a pair of link columns and three keys. The fixture fills a master with one
// record per key and a detail with ids 11 and 12 on the first key, 21 on the second and 91 on a
// null key, then joins them through a data source. The one test moves the master and reads which
// detail ids stay visible, with no refresh call on the detail in between. It then closes the
// master and makes the detail filter itself again, which can succeed only from values the link
// kept.
struct KeyTypeCase {
    const char* name;
    Column masterKey;
    Column detailKey;
    // Three master keys; the detail has records for the first two only.
    Variant keys[3];
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure shows the case name
// instead of a dump of the struct's bytes.
void PrintTo(const KeyTypeCase& c, std::ostream* os) {
    *os << c.name;
}

// The result becomes part of the test name, so each case name must be unique and use only letters,
// digits and underscores.
std::string CaseName(const testing::TestParamInfo<KeyTypeCase>& info) {
    return info.param.name;
}

class MasterDetailKeyType : public testing::TestWithParam<KeyTypeCase> {
protected:
    void SetUp() override {
        const KeyTypeCase& c = GetParam();
        owner = std::make_unique<TComponent>(nullptr);
        master = MakeDataSet(owner.get(), {{u"Id", dtInt32}, c.masterKey});
        detail = MakeDataSet(owner.get(), {{u"Id", dtInt32}, c.detailKey});
        source = new TDataSource(owner.get());
        source->SetDataSet(master);
        master->Open();
        for (int i = 0; i < 3; ++i) master->AppendRecord({Variant(i + 1), c.keys[i]});
        master->First();
        detail->Open();
        detail->AppendRecord({Variant(11), c.keys[0]});
        detail->AppendRecord({Variant(21), c.keys[1]});
        // The second record of the first key is stored after the one for the second key, so
        // matching records are not neighbours and the detail must test each key.
        detail->AppendRecord({Variant(12), c.keys[0]});
        // Id 91 appears in no expected list: a null link field must match none of the three keys.
        detail->AppendRecord({Variant(91), Null()});
        detail->SetMasterSource(source);
        detail->SetMasterFields(c.masterKey.Name);
        detail->SetDetailFields(c.detailKey.Name);
    }

    std::unique_ptr<TComponent> owner;
    TMemDataSet* master = nullptr;
    TMemDataSet* detail = nullptr;
    TDataSource* source = nullptr;
};

TEST_P(MasterDetailKeyType, DetailFollowsScrollAndKeepsTheLastValueAfterTheMasterCloses) {
    EXPECT_EQ(Ids(detail), (std::vector<int>{11, 12}));
    master->Next();
    EXPECT_EQ(Ids(detail), (std::vector<int>{21}));
    master->Next();
    EXPECT_TRUE(detail->IsEmpty()) << "the third key has no details";
    master->First();
    EXPECT_EQ(Ids(detail), (std::vector<int>{11, 12}));

    // The master's buffers are freed at close; the link's value must not have lived there.
    master->Close();
    // No filter text or event is set, so the link alone limits the view. The master closed on its
    // first record, hence 11 and 12 again.
    detail->SetFiltered(true);  // refilters against the values the link holds
    EXPECT_EQ(Ids(detail), (std::vector<int>{11, 12}));
}

// The keys are chosen to expose partial comparisons. The Int64 keys have 32 zero low bits, the
// DateTime keys share day 46000 and differ only in the fraction, and the first two offset stamps
// differ only in their last two numbers. In the last case the integer 1 must match a text field.
const KeyTypeCase KeyTypeCases[] = {
    {"Int32", {u"Key", dtInt32}, {u"Key", dtInt32}, {Variant(1), Variant(2), Variant(3)}},
    {"Int64",
     {u"Key", dtInt64},
     {u"Key", dtInt64},
     {Variant(int64_t(1) << 40), Variant(int64_t(2) << 40), Variant(int64_t(3) << 40)}},
    {"WideText",
     {u"Key", dtWStr, 10},
     {u"Key", dtWStr, 20},
     {Variant(u"alpha"), Variant(u"beta"), Variant(u"gamma")}},
    {"AnsiText",
     {u"Key", dtAStr, 10},
     {u"Key", dtAStr, 10},
     {Variant(u"alpha"), Variant(u"beta"), Variant(u"gamma")}},
    {"ExternalWideText",
     {u"Key", dtExtWStr, 10},
     {u"Key", dtExtWStr, 10},
     {Variant(u"alpha"), Variant(u"beta"), Variant(u"gamma")}},
    {"Float", {u"Key", dtFloat}, {u"Key", dtFloat}, {Variant(1.5), Variant(2.5), Variant(3.5)}},
    {"Extended",
     {u"Key", dtExtended},
     {u"Key", dtExtended},
     {Variant(1.25), Variant(2.5), Variant(3.75)}},
    {"Currency",
     {u"Key", dtCurrency},
     {u"Key", dtCurrency},
     {Variant(1.01), Variant(2.02), Variant(3.03)}},
    {"Bcd",
     {u"Key", dtBCD, 0, 2},
     {u"Key", dtBCD, 0, 2},
     {Variant(Currency::FromScaled(10100)), Variant(Currency::FromScaled(20200)),
      Variant(Currency::FromScaled(30300))}},
    {"Date",
     {u"Key", dtDate},
     {u"Key", dtDate},
     {Variant::FromDateTime(46000), Variant::FromDateTime(46001), Variant::FromDateTime(46002)}},
    {"DateTime",
     {u"Key", dtDateTime},
     {u"Key", dtDateTime},
     {Variant::FromDateTime(46000.25), Variant::FromDateTime(46000.5),
      Variant::FromDateTime(46000.75)}},
    {"TimeStamp",
     {u"Key", dtSQLTimeStamp},
     {u"Key", dtSQLTimeStamp},
     {VarSQLTimeStampCreate(TDateTime(46000.25)), VarSQLTimeStampCreate(TDateTime(46000.5)),
      VarSQLTimeStampCreate(TDateTime(46000.75))}},
    {"TimeStampOffset",
     {u"Key", dtSQLTimeStampOffset},
     {u"Key", dtSQLTimeStampOffset},
     {VarSQLTimeStampOffsetCreate({2026, 5, 1, 10, 0, 0, 0, 2, 0}),
      VarSQLTimeStampOffsetCreate({2026, 5, 1, 10, 0, 0, 0, -5, 30}),
      VarSQLTimeStampOffsetCreate({2026, 5, 2, 8, 15, 0, 250, 0, 0})}},
    {"IntegerMasterTextDetail",
     {u"Key", dtInt32},
     {u"Key", dtWStr, 10},
     {Variant(1), Variant(2), Variant(3)}},
};

INSTANTIATE_TEST_SUITE_P(KeyTypes, MasterDetailKeyType, testing::ValuesIn(KeyTypeCases), CaseName);

}  // namespace
