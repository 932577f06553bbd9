// Nested datasets in the framework: a parent tells each active nested dataset of its moves,
// and either side may go first.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VectorDataSet.h"

using namespace platform;
using qvtest::VectorDataSet;

namespace {

// Counts the parent scrolls it is told of.
class NestedVectorDataSet : public VectorDataSet {
public:
    explicit NestedVectorDataSet(TComponent* owner) : VectorDataSet(owner, {{u"ID", ftInteger}}) {}
    int parentScrolls = 0;

protected:
    void HandleDataEvent(TDataEvent event, intptr_t info) override {
        if (event == deParentScroll) ++parentScrolls;
        VectorDataSet::HandleDataEvent(event, info);
    }
};

class DataSetNesting : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<TComponent>(nullptr);
        parent = new VectorDataSet(owner.get(), {{u"ID", ftInteger}});
        parent->Open();
        parent->AddRows({{Variant(1)}, {Variant(2)}, {Variant(3)}});
        parent->First();
        open = new NestedVectorDataSet(owner.get());
        open->SetNestingParent(parent);
        open->Open();
        closed = new NestedVectorDataSet(owner.get());
        closed->SetNestingParent(parent);
    }

    std::unique_ptr<TComponent> owner;
    VectorDataSet* parent = nullptr;
    NestedVectorDataSet* open = nullptr;
    NestedVectorDataSet* closed = nullptr;
};

TEST_F(DataSetNesting, ParentScrollAndChangeReachOnlyActiveNestedDataSets) {
    EXPECT_EQ(parent->GetNestedDataSets(), (std::vector<TDataSet*>{open, closed}));
    parent->Next();
    EXPECT_EQ(open->parentScrolls, 1);
    parent->First();
    EXPECT_EQ(open->parentScrolls, 2);
    parent->Edit();
    parent->FieldByName(u"ID")->SetAsInteger(7);
    EXPECT_EQ(open->parentScrolls, 2) << "a field change is no move";
    parent->Cancel();
    EXPECT_EQ(closed->parentScrolls, 0);
}

TEST_F(DataSetNesting, EitherSideMayGoFirst) {
    delete closed;
    EXPECT_EQ(parent->GetNestedDataSets(), std::vector<TDataSet*>{open});
    parent->Next();
    EXPECT_EQ(open->parentScrolls, 1);
    delete parent;
    EXPECT_EQ(open->GetNestingParent(), nullptr);
    open->SetNestingParent(nullptr);
}

TEST_F(DataSetNesting, ReparentingMovesTheNestedDataSet) {
    auto* other = new VectorDataSet(owner.get(), {{u"ID", ftInteger}});
    open->SetNestingParent(other);
    EXPECT_EQ(parent->GetNestedDataSets(), std::vector<TDataSet*>{closed});
    EXPECT_EQ(other->GetNestedDataSets(), std::vector<TDataSet*>{open});
    EXPECT_THROW(other->SetNestingParent(open), EDatabaseError);
    EXPECT_EQ(other->GetNestingParent(), nullptr);
}

}  // namespace
