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
    // Counts first, then passes the event on, so the dataset still does its own handling and the
    // count is a pure side effect.
    void HandleDataEvent(TDataEvent event, intptr_t info) override {
        if (event == deParentScroll) ++parentScrolls;
        VectorDataSet::HandleDataEvent(event, info);
    }
};

// The owner frees whatever a test has not deleted itself, so a component destroyed early must also
// leave its owner's list. Once a test deletes one, the raw pointer here dangles and must not be
// used again.
class DataSetNesting : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<TComponent>(nullptr);
        parent = new VectorDataSet(owner.get(), {{u"ID", ftInteger}});
        parent->Open();
        parent->AddRows({{Variant(1)}, {Variant(2)}, {Variant(3)}});
        // The move to the first row comes before any nested dataset is linked, so both counters
        // start a test at 0.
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
    // Next went from row 1 to row 2, so First is a real move back and the count goes from 1 to 2.
    parent->First();
    EXPECT_EQ(open->parentScrolls, 2);
    parent->Edit();
    parent->FieldByName(u"ID")->SetAsInteger(7);
    EXPECT_EQ(open->parentScrolls, 2) << "a field change is no move";
    parent->Cancel();
    // This dataset is linked and listed like the other one but was never opened, so the two moves
    // above passed it by.
    EXPECT_EQ(closed->parentScrolls, 0);
}

TEST_F(DataSetNesting, EitherSideMayGoFirst) {
    // The destructor has to take the dataset off the parent's list, or the Next below would notify
    // freed memory.
    delete closed;
    EXPECT_EQ(parent->GetNestedDataSets(), std::vector<TDataSet*>{open});
    parent->Next();
    EXPECT_EQ(open->parentScrolls, 1);
    delete parent;
    EXPECT_EQ(open->GetNestingParent(), nullptr);
    // The parent's destructor already cleared this link, so clearing it again must be harmless and
    // must not touch the freed parent.
    open->SetNestingParent(nullptr);
}

TEST_F(DataSetNesting, ReparentingMovesTheNestedDataSet) {
    auto* other = new VectorDataSet(owner.get(), {{u"ID", ftInteger}});
    open->SetNestingParent(other);
    EXPECT_EQ(parent->GetNestedDataSets(), std::vector<TDataSet*>{closed});
    EXPECT_EQ(other->GetNestedDataSets(), std::vector<TDataSet*>{open});
    // The dataset being offered as parent is itself nested in the one called, so accepting it
    // would close a circle. The refused call leaves the old null parent in place.
    EXPECT_THROW(other->SetNestingParent(open), EDatabaseError);
    EXPECT_EQ(other->GetNestingParent(), nullptr);
}

}  // namespace

namespace {

// A dataset field links its nested dataset to the field's dataset; the field, the nested
// dataset or the parent may go first without leaving either side pointing at it.
TEST(DataSetFieldNesting, TheFieldMakesItsDataSetTheParentAndEitherSideMayGoFirst) {
    TComponent owner(nullptr);
    auto* parent = new VectorDataSet(&owner, {{u"ID", ftInteger}});
    // The parent owns the field, which is why deleting the parent further down also takes its
    // field away.
    auto* field = new TDataSetField(parent);
    field->SetFieldName(u"DETAILS");
    field->SetDataSet(parent);
    auto* nested = new VectorDataSet(&owner, {{u"ID", ftInteger}});
    nested->SetDataSetField(field);
    EXPECT_EQ(nested->GetNestingParent(), parent);
    EXPECT_EQ(field->GetNestedDataSet(), nested);

    auto* other = new VectorDataSet(&owner, {{u"ID", ftInteger}});
    other->SetDataSetField(field);  // a field shows one dataset at a time
    EXPECT_EQ(nested->GetDataSetField(), nullptr);
    EXPECT_EQ(nested->GetNestingParent(), nullptr);
    EXPECT_EQ(field->GetNestedDataSet(), other);

    delete other;
    EXPECT_EQ(field->GetNestedDataSet(), nullptr);
    nested->SetDataSetField(field);
    // Losing the field also drops the nesting parent, although that parent is still alive: the
    // link existed through the field alone.
    delete field;
    EXPECT_EQ(nested->GetDataSetField(), nullptr);
    EXPECT_EQ(nested->GetNestingParent(), nullptr);

    auto* second = new TDataSetField(parent);
    second->SetFieldName(u"MORE");
    second->SetDataSet(parent);
    nested->SetDataSetField(second);
    delete parent;  // frees its fields
    EXPECT_EQ(nested->GetDataSetField(), nullptr);
    EXPECT_EQ(nested->GetNestingParent(), nullptr);
}

// The field belongs to a dataset already nested in the parent, so using it would make the parent a
// descendant of itself. The refusal must leave neither the dataset nor the field holding half of
// the link.
TEST(DataSetFieldNesting, AFieldOfItsOwnNestedDataSetIsRefused) {
    TComponent owner(nullptr);
    auto* parent = new VectorDataSet(&owner, {{u"ID", ftInteger}});
    auto* nested = new VectorDataSet(&owner, {{u"ID", ftInteger}});
    nested->SetNestingParent(parent);
    auto* field = new TDataSetField(nested);
    field->SetFieldName(u"LOOP");
    field->SetDataSet(nested);
    EXPECT_THROW(parent->SetDataSetField(field), EDatabaseError);
    EXPECT_EQ(parent->GetDataSetField(), nullptr);
    EXPECT_EQ(field->GetNestedDataSet(), nullptr);
}

}  // namespace
