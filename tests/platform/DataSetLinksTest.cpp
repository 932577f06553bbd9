// Data sources and data links: what a link is told, its window over the ring, disabled
// controls, and a detail that follows its master's scroll.

#include <gtest/gtest.h>

#include <memory>

#include "VectorDataSet.h"

namespace qvtest {
namespace {

class RecordingLink : public TDataLink {
public:
    explicit RecordingLink(int bufferCount = 1) { SetBufferCount(bufferCount); }
    std::vector<std::string> events;

protected:
    void ActiveChanged() override { events.push_back(GetActive() ? "active" : "inactive"); }
    void EditingChanged() override { events.push_back(GetEditing() ? "editing" : "not editing"); }
    void DataSetChanged() override { events.push_back("changed"); }
    void DataSetScrolled(int distance) override {
        events.push_back("scrolled " + std::to_string(distance));
    }
    void RecordChanged(TField* field) override {
        events.push_back(field ? "field " + Utf16ToUtf8(field->GetFieldName()) : "record");
    }
    void CheckBrowseMode() override { events.push_back("check"); }
};

struct LinkedData {
    LinkedData() : owner(std::make_unique<TComponent>(nullptr)) {
        data = new VectorDataSet(owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 10}});
        source = new TDataSource(owner.get());
        source->SetDataSet(data);
    }
    void Fill(int count) {
        data->Open();
        for (int i = 1; i <= count; ++i) data->AppendRecord({Variant(i), Variant(u"n")});
        data->First();
    }
    std::unique_ptr<TComponent> owner;
    VectorDataSet* data;
    TDataSource* source;
};

TEST(DataSetLinks, Link_IsToldAboutStateScrollAndFieldChanges) {
    LinkedData d;
    RecordingLink link;
    link.SetDataSource(d.source);
    d.Fill(3);
    link.events.clear();

    d.data->Next();
    d.data->Edit();
    d.data->FieldByName(u"NAME")->SetAsString(u"x");
    d.data->Post();
    d.data->Close();
    std::vector<std::string> expected = {"check",   "scrolled 1", "check", "editing",
                                         "record",  "field NAME", "check", "not editing",
                                         "changed", "inactive"};
    EXPECT_EQ(link.events, expected);
    EXPECT_FALSE(link.GetActive());
}

TEST(DataSetLinks, LinkWindow_FollowsTheActiveRecord) {
    LinkedData d;
    RecordingLink grid(3);
    grid.SetDataSource(d.source);
    d.Fill(10);
    EXPECT_EQ(grid.GetRecordCount(), 3);
    EXPECT_EQ(grid.GetActiveRecord(), 0);
    d.data->MoveBy(2);
    EXPECT_EQ(grid.GetActiveRecord(), 2);
    d.data->Next();
    EXPECT_EQ(grid.GetActiveRecord(), 2) << "the window scrolled with the ring";
    EXPECT_EQ(d.data->FieldByName(u"ID")->GetAsInteger(), 4);
    d.data->Last();
    EXPECT_EQ(grid.GetActiveRecord(), 2);
    d.data->First();
    EXPECT_EQ(grid.GetActiveRecord(), 0);
}

TEST(DataSetLinks, DisabledControls_HearOneChangeAtTheEnd) {
    LinkedData d;
    RecordingLink link;
    link.SetDataSource(d.source);
    int dataChanges = 0;
    d.source->OnDataChange = [&](TObject*, TField*) { ++dataChanges; };
    d.Fill(5);
    link.events.clear();
    dataChanges = 0;
    d.data->DisableControls();
    d.data->Next();
    d.data->Next();
    d.data->Last();
    EXPECT_TRUE(link.events.empty());
    d.data->EnableControls();
    EXPECT_EQ(link.events, (std::vector<std::string>{"changed"}));
    EXPECT_EQ(dataChanges, 1);
}

TEST(DataSetLinks, DisabledSource_PassesNothingOn) {
    LinkedData d;
    RecordingLink link;
    link.SetDataSource(d.source);
    d.Fill(2);
    d.source->SetEnabled(false);
    EXPECT_FALSE(link.GetActive());
    link.events.clear();
    d.data->Next();
    EXPECT_TRUE(link.events.empty());
    d.source->SetEnabled(true);
    EXPECT_TRUE(link.GetActive());
}

TEST(DataSetLinks, DataSource_RefusesACircularLink) {
    LinkedData master;
    auto* detail = new VectorDataSet(master.owner.get(), {{u"ID", ftInteger}});
    detail->SetMaster(master.source, u"ID", u"ID");
    // The master's own source cannot show the dataset that follows it.
    try {
        master.source->SetDataSet(detail);
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Circular datalinks are not allowed");
    }
    EXPECT_EQ(master.source->GetDataSet(), master.data);
}

TEST(DataSetLinks, Detail_FollowsTheMasterScroll) {
    LinkedData master;
    master.Fill(3);
    auto* detail =
        new VectorDataSet(master.owner.get(), {{u"MASTERID", ftInteger}, {u"ITEM", ftString, 10}});
    detail->Open();
    for (auto [id, item] :
         {std::pair{1, u"a"}, {1, u"b"}, {2, u"c"}, {3, u"d"}, {3, u"e"}, {3, u"f"}})
        detail->AppendRecord({Variant(id), Variant(item)});
    detail->SetMaster(master.source, u"ID", u"MASTERID");

    auto items = [&] {
        String all;
        detail->First();
        while (!detail->GetEof()) {
            all += detail->FieldByName(u"ITEM")->GetAsString();
            detail->Next();
        }
        return all;
    };
    EXPECT_EQ(items(), u"ab");
    master.data->Next();
    EXPECT_EQ(detail->FieldByName(u"ITEM")->GetAsString(), u"c")
        << "refreshed on the master's scroll";
    EXPECT_EQ(items(), u"c");
    master.data->Last();
    EXPECT_EQ(items(), u"def");

    // A pending detail edit is settled before the master moves.
    detail->First();
    detail->Edit();
    detail->FieldByName(u"ITEM")->SetAsString(u"z");
    master.data->First();
    EXPECT_EQ(detail->GetState(), dsBrowse);
    master.data->Last();
    EXPECT_EQ(items(), u"zef");
}

}  // namespace
}  // namespace qvtest
