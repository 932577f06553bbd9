// Data sources and data links: what a link is told, its window over the ring, disabled
// controls, and a detail that follows its master's scroll.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "VectorDataSet.h"

namespace qvtest {
namespace {

// Overrides the separate change and scroll notifications as well, so each is logged under its own
// name instead of arriving as a plain record change.
class RecordingLink : public TDataLink {
public:
    explicit RecordingLink(int bufferCount = 1) { SetBufferCount(bufferCount); }
    std::vector<std::string> events;

protected:
    // The link is asked for its state at the moment of the call, so the log shows that the new
    // state is already visible inside the notification.
    void ActiveChanged() override { events.push_back(GetActive() ? "active" : "inactive"); }
    void EditingChanged() override { events.push_back(GetEditing() ? "editing" : "not editing"); }
    void DataSetChanged() override { events.push_back("changed"); }
    void DataSetScrolled(int distance) override {
        events.push_back("scrolled " + std::to_string(distance));
    }
    void RecordChanged(TField* field) override {
        // A null field means the record as a whole rather than one column.
        events.push_back(field ? "field " + Utf16ToUtf8(field->GetFieldName()) : "record");
    }
    void CheckBrowseMode() override { events.push_back("check"); }
};

// The component owns the dataset and the source. Tests declare their link after this struct, so
// the link is destroyed before the source it is attached to.
struct LinkedData {
    LinkedData() : owner(std::make_unique<TComponent>(nullptr)) {
        data = new VectorDataSet(owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 10}});
        source = new TDataSource(owner.get());
        source->SetDataSet(data);
    }
    // Opening and appending also notify links and handlers that are already attached, so tests
    // clear their logs after this call. It ends on the first record.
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
    // Next gives "check" and "scrolled 1"; Edit gives "check", "editing" and "record"; the
    // assignment gives "field NAME"; Post gives "check", "not editing" and "changed"; Close gives
    // "inactive".
    std::vector<std::string> expected = {"check",   "scrolled 1", "check", "editing",
                                         "record",  "field NAME", "check", "not editing",
                                         "changed", "inactive"};
    EXPECT_EQ(link.events, expected);
    EXPECT_FALSE(link.GetActive());
}

// With a window of three rows, moving inside it changes the active slot, while moving past its
// edge shifts the rows and keeps the slot.
TEST(DataSetLinks, LinkWindow_FollowsTheActiveRecord) {
    LinkedData d;
    RecordingLink grid(3);
    grid.SetDataSource(d.source);
    d.Fill(10);
    EXPECT_EQ(grid.GetRecordCount(), 3);
    EXPECT_EQ(grid.GetActiveRecord(), 0);
    // From ID 1 this reaches ID 3 in slot 2, the last slot of the window. The next step has no
    // slot left, so the window must move on to show ID 4.
    d.data->MoveBy(2);
    EXPECT_EQ(grid.GetActiveRecord(), 2);
    d.data->Next();
    EXPECT_EQ(grid.GetActiveRecord(), 2) << "the window scrolled with the ring";
    EXPECT_EQ(d.data->FieldByName(u"ID")->GetAsInteger(), 4);
    d.data->Last();
    // Last puts the final record in the bottom slot, with the rows before it above; First does the
    // reverse and puts the first record in slot 0.
    EXPECT_EQ(grid.GetActiveRecord(), 2);
    d.data->First();
    EXPECT_EQ(grid.GetActiveRecord(), 0);
}

TEST(DataSetLinks, DisabledControls_HearOneChangeAtTheEnd) {
    LinkedData d;
    RecordingLink link;
    link.SetDataSource(d.source);
    int dataChanges = 0;
    // Counts the source's own event next to the link's log, since both have to be held back and
    // then sent once.
    d.source->OnDataChange = [&](TObject*, TField*) { ++dataChanges; };
    d.Fill(5);
    link.events.clear();
    // Fill has already raised data changes, so the counter starts again here.
    dataChanges = 0;
    d.data->DisableControls();
    d.data->Next();
    d.data->Next();
    d.data->Last();
    EXPECT_TRUE(link.events.empty());
    d.data->EnableControls();
    // Three moves collapse into one general "changed" with no scroll distance, as the link cannot
    // tell how far the rows went.
    EXPECT_EQ(link.events, (std::vector<std::string>{"changed"}));
    EXPECT_EQ(dataChanges, 1);
}

TEST(DataSetLinks, DisabledSource_PassesNothingOn) {
    LinkedData d;
    RecordingLink link;
    link.SetDataSource(d.source);
    d.Fill(2);
    d.source->SetEnabled(false);
    // The link reports inactive although the dataset is still open, because its state also depends
    // on the source being enabled.
    EXPECT_FALSE(link.GetActive());
    // Cleared after the switch, so that the check below concerns the dataset's move alone.
    link.events.clear();
    d.data->Next();
    EXPECT_TRUE(link.events.empty());
    d.source->SetEnabled(true);
    EXPECT_TRUE(link.GetActive());
}

TEST(DataSetLinks, DataSource_RefusesACircularLink) {
    LinkedData master;
    auto* detail = new VectorDataSet(master.owner.get(), {{u"ID", ftInteger}});
    // The detail now depends on master.source. Giving that source the detail as its dataset would
    // make the detail its own master.
    detail->SetMaster(master.source, u"ID", u"ID");
    // The master's own source cannot show the dataset that follows it.
    try {
        master.source->SetDataSet(detail);
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Circular datalinks are not allowed");
    }
    // The refused call must leave the source's earlier dataset in place.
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
    // Set after the rows are appended, so the detail is filled while no master restricts it. From
    // here it shows the rows whose MASTERID equals the master's current ID.
    detail->SetMaster(master.source, u"ID", u"MASTERID");

    // Moves the detail to its end, so a test that needs a certain detail record has to position it
    // again.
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
    // Read without any call on the detail since the master moved, so the refresh must have placed
    // it on the first matching row.
    EXPECT_EQ(detail->FieldByName(u"ITEM")->GetAsString(), u"c")
        << "refreshed on the master's scroll";
    EXPECT_EQ(items(), u"c");
    master.data->Last();
    EXPECT_EQ(items(), u"def");

    // A pending detail edit is settled before the master moves.
    detail->First();
    detail->Edit();
    // Changes the first item of master 3, "d", and leaves the edit unposted.
    detail->FieldByName(u"ITEM")->SetAsString(u"z");
    master.data->First();
    // Back in browse state means the edit was ended by the master's move, not carried over to
    // another master's rows.
    EXPECT_EQ(detail->GetState(), dsBrowse);
    master.data->Last();
    // The "z" is still there on return, so the pending edit was posted and not cancelled.
    EXPECT_EQ(items(), u"zef");
}

// Overrides only the end points, so the base link's dispatch decides what arrives.
class EndPointLink : public TDataLink {
public:
    // The log belongs to the caller and has to outlive the link. The test shares it with the
    // dataset's event handlers, which puts both kinds of call in one sequence.
    explicit EndPointLink(std::vector<std::string>* log) : log(log) {}
    std::vector<std::string>* log;

protected:
    void ActiveChanged() override { log->push_back(GetActive() ? "link active" : "link inactive"); }
    void EditingChanged() override { log->push_back("link editing"); }
    void RecordChanged(TField* field) override {
        log->push_back(field ? "link field " + Utf16ToUtf8(field->GetFieldName()) : "link record");
    }
    void LayoutChanged() override { log->push_back("link layout"); }
    void CheckBrowseMode() override { log->push_back("link check"); }
    void UpdateData() override { log->push_back("link update"); }
};

TEST(DataSetLinks, EditingOperations_SendEventsAndLinkNotificationsInOrder) {
    // prepare brings the dataset into the needed state and may be empty; act is the operation
    // whose calls are compared with expected, in exact order.
    struct Case {
        const char* name;
        std::function<void(VectorDataSet*)> prepare;
        std::function<void(VectorDataSet*)> act;
        std::vector<std::string> expected;
    };
    auto setName = [](VectorDataSet* ds) { ds->FieldByName(u"NAME")->SetAsString(u"x"); };
    // The lists fix how calls nest. Insert raises BeforeInsert, then BeforeScroll, and finishes
    // with AfterInsert before AfterScroll. Post asks the link for its data before the check, so
    // pending input is in the record when BeforePost runs. Delete has no "link editing", unlike
    // Edit, Post, Cancel and Insert.
    const Case cases[] = {
        {"scroll",
         nullptr,
         [](VectorDataSet* ds) { ds->Next(); },
         {"link check", "BeforeScroll", "link record", "AfterScroll"}},
        {"edit",
         nullptr,
         [](VectorDataSet* ds) { ds->Edit(); },
         {"link check", "BeforeEdit", "link editing", "link record", "AfterEdit"}},
        {"field change", [](VectorDataSet* ds) { ds->Edit(); }, setName, {"link field NAME"}},
        {"post",
         [&](VectorDataSet* ds) {
             // The edit and the field change raise calls of their own, which are cleared before
             // Post is run.
             ds->Edit();
             setName(ds);
         },
         [](VectorDataSet* ds) { ds->Post(); },
         {"link update", "link check", "BeforePost", "link editing", "link record", "AfterPost"}},
        {"cancel",
         [](VectorDataSet* ds) { ds->Edit(); },
         [](VectorDataSet* ds) { ds->Cancel(); },
         {"link check", "BeforeCancel", "link editing", "link record", "AfterCancel"}},
        {"insert",
         nullptr,
         [](VectorDataSet* ds) { ds->Insert(); },
         {"link check", "BeforeInsert", "BeforeScroll", "link editing", "link record",
          "AfterInsert", "AfterScroll"}},
        {"delete",
         nullptr,
         [](VectorDataSet* ds) { ds->Delete(); },
         {"link check", "BeforeDelete", "BeforeScroll", "link record", "AfterDelete",
          "AfterScroll"}},
        {"update record",
         [](VectorDataSet* ds) { ds->Edit(); },
         [](VectorDataSet* ds) { ds->UpdateRecord(); },
         {"link update"}},
        {"layout change",
         nullptr,
         [](VectorDataSet* ds) { ds->DataEvent(deLayoutChange, 0); },
         {"link layout"}},
        {"nested disable: the last enable tells once",
         nullptr,
         [](VectorDataSet* ds) {
             // Disabling is counted: after two disables the first enable still leaves the link
             // silent, so Last is not reported to it. The dataset's own scroll events are not held
             // back, which gives two pairs before the single "link record".
             ds->DisableControls();
             ds->DisableControls();
             ds->Next();
             ds->EnableControls();
             ds->Last();
             ds->EnableControls();
         },
         {"BeforeScroll", "AfterScroll", "BeforeScroll", "AfterScroll", "link record"}},
        {"layout change while disabled is sent as one at the end",
         nullptr,
         [](VectorDataSet* ds) {
             ds->DisableControls();
             // The layout change outranks the scroll that follows it: the last enable sends "link
             // layout" and no separate "link record".
             ds->DataEvent(deLayoutChange, 0);
             ds->Next();
             ds->EnableControls();
         },
         {"BeforeScroll", "AfterScroll", "link layout"}},
        {"close", nullptr, [](VectorDataSet* ds) { ds->Close(); }, {"link inactive"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dataset for each case, so no state or log entry carries over from one operation to
        // the next.
        LinkedData d;
        std::vector<std::string> log;
        EndPointLink link(&log);
        link.SetDataSource(d.source);
        d.Fill(3);
        using Slot = TDataSetNotifyEvent TDataSet::*;
        // Pointers to the event members, paired with the names they log. They are hooked up after
        // Fill, so loading the rows does not run them.
        const std::pair<Slot, const char*> events[] = {
            {&TDataSet::BeforeScroll, "BeforeScroll"}, {&TDataSet::AfterScroll, "AfterScroll"},
            {&TDataSet::BeforeEdit, "BeforeEdit"},     {&TDataSet::AfterEdit, "AfterEdit"},
            {&TDataSet::BeforePost, "BeforePost"},     {&TDataSet::AfterPost, "AfterPost"},
            {&TDataSet::BeforeCancel, "BeforeCancel"}, {&TDataSet::AfterCancel, "AfterCancel"},
            {&TDataSet::BeforeInsert, "BeforeInsert"}, {&TDataSet::AfterInsert, "AfterInsert"},
            {&TDataSet::BeforeDelete, "BeforeDelete"}, {&TDataSet::AfterDelete, "AfterDelete"},
        };
        // The init capture copies the name into the handler, since C++17 does not let a lambda
        // capture a structured binding directly.
        for (auto [slot, name] : events)
            d.data->*slot = [&log, name = name](TDataSet*) { log.push_back(name); };
        // Calling an empty std::function throws, so cases without preparation are skipped here.
        if (c.prepare) c.prepare(d.data);
        log.clear();
        c.act(d.data);
        EXPECT_EQ(log, c.expected);
    }
}

// The chain runs from bottom through middleSource to middle, then through top.source to top.data.
// IsLinkedTo has to follow it step by step, from detail towards master.
TEST(DataSetLinks, IsLinkedTo_FollowsTheMasterChain) {
    LinkedData top;
    auto* middle = new VectorDataSet(top.owner.get(), {{u"ID", ftInteger}});
    middle->SetMaster(top.source, u"ID", u"ID");
    auto* middleSource = new TDataSource(top.owner.get());
    middleSource->SetDataSet(middle);
    auto* bottom = new VectorDataSet(top.owner.get(), {{u"ID", ftInteger}});
    bottom->SetMaster(middleSource, u"ID", u"ID");

    EXPECT_TRUE(bottom->IsLinkedTo(middleSource));
    EXPECT_TRUE(bottom->IsLinkedTo(top.source));
    // The relation has one direction: top.data has no master, so the walk from it ends at once.
    EXPECT_FALSE(top.data->IsLinkedTo(middleSource));
    // Asked of a source, the question is about a dataset: middleSource shows middle, whose master
    // source shows top.data.
    EXPECT_TRUE(middleSource->IsLinkedTo(top.data));
    // Two levels down is as circular as one.
    EXPECT_THROW(top.source->SetDataSet(bottom), EDatabaseError);
    // As with the direct circle, the refused assignment leaves the source on its earlier dataset.
    EXPECT_EQ(top.source->GetDataSet(), top.data);
}

}  // namespace
}  // namespace qvtest
