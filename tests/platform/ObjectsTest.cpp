/*
 * Exercises the object and component base classes: destruction order, ownership, free
 * notification, naming, loading, class queries and Assign. The component tests that care about
 * call order build small owner trees of a probe class whose overrides append lines to a journal,
 * then compare the whole journal, so a missing, extra or misplaced call fails alike. The journal
 * is a local of the test and the probes hold a plain pointer to it, so it has to be declared
 * before them. It is usually cleared after setup, which drops the insert messages written while
 * the tree was built.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Objects.h"

namespace platform {
namespace {

// Records what happens to it in a shared journal, by name.
class TProbe : public TComponent {
    // The tests construct probes from outside although no access label follows, so the macro has
    // to leave the access public.
    PLATFORM_CLASS(TProbe, TComponent)

    TProbe(TComponent* owner, std::string tag, std::vector<std::string>* journal)
        : TComponent(owner), fTagText(std::move(tag)), fJournal(journal) {}
    // Writes to the journal even here, so the journal must outlive the probe. A probe on the stack
    // is declared after its journal and is therefore destroyed before it.
    ~TProbe() override {
        // The suffix shows up when csDestroying is missing, so an expected plain "free a" also
        // proves that the state was set before this body ran.
        fJournal->push_back("free " + fTagText + (HasState(csDestroying) ? "" : " (not marked)"));
    }

    // Not owned. Setting it does not by itself ask for news: for a component of another owner
    // FreeNotification must be called too, or nothing resets this pointer when that component
    // goes.
    TComponent* Watched = nullptr;

protected:
    void Notification(TComponent* component, TOperation operation) override {
        // The base call comes before the journal line, which puts the lines of owned components
        // ahead of this one. Swapping the two would reverse the order the tests expect.
        TComponent::Notification(component, operation);
        // Once the TProbe destructor of a component has finished, dynamic_cast no longer sees a
        // TProbe and gives null. That keeps the next line from reading a tag that is already
        // destroyed.
        auto* probe = dynamic_cast<TProbe*>(component);
        std::string other = probe ? probe->fTagText : "?";
        fJournal->push_back(fTagText + (operation == opInsert ? " sees insert " : " sees remove ") +
                            other);
        // Compares addresses without touching the object, so it works for a component that is
        // already half destroyed.
        if (operation == opRemove && component == Watched) Watched = nullptr;
    }
    void Loaded() override {
        fJournal->push_back("loaded " + fTagText + (HasState(csReading) ? " (reading)" : ""));
        TComponent::Loaded();
    }

private:
    std::string fTagText;
    std::vector<std::string>* fJournal;
};

// Plain delete runs BeforeDestruction once, before any destructor; an object whose
// constructor throws is freed (the leak checker of the test build sees the rest).
class TLifeProbe : public TObject {
public:
    explicit TLifeProbe(std::vector<std::string>* journal, bool fail = false) : fJournal(journal) {
        // The object is not complete at this point, so ~TLifeProbe does not run for it and neither
        // line reaches the journal.
        if (fail) throw std::runtime_error("constructor failed");
    }
    ~TLifeProbe() override { fJournal->push_back("destructor"); }
    // Must be called while the TLifeProbe part is still whole. From a base destructor the virtual
    // call would no longer reach this override and the line would be missing.
    void BeforeDestruction() override { fJournal->push_back("before destruction"); }

private:
    std::vector<std::string>* fJournal;
};

TEST(ObjectTest, DeleteRunsBeforeDestructionFirstAndAFailedConstructionIsFreed) {
    std::vector<std::string> journal;
    // Held by its base type, so the delete below has to find the right destructor through the
    // virtual call.
    TObject* probe = new TLifeProbe(&journal);
    delete probe;
    EXPECT_EQ(journal, (std::vector<std::string>{"before destruction", "destructor"}));
    journal.clear();
    EXPECT_THROW(new TLifeProbe(&journal, true), std::runtime_error);
    EXPECT_TRUE(journal.empty());
}

TEST(ComponentTest, OwnerFreesChildrenLastFirstAndMarksThemDestroying) {
    std::vector<std::string> journal;
    // The tree: owner holds a, b and c in that order, and b holds b1.
    auto* owner = new TProbe(nullptr, "owner", &journal);
    new TProbe(owner, "a", &journal);
    auto* b = new TProbe(owner, "b", &journal);
    new TProbe(b, "b1", &journal);
    new TProbe(owner, "c", &journal);
    journal.clear();

    Free(owner);

    // A destructor writes its line before its own children go, so the order is owner, c, b, then
    // b1 under b, then a. No "sees remove" line appears: components that go down with their owner
    // do not notify one another.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"free owner", "free c", "free b", "free b1", "free a"}));
}

TEST(ComponentTest, FreeingAChildTellsOwnerAndSiblingsAndLeavesTheList) {
    std::vector<std::string> journal;
    TProbe owner(nullptr, "owner", &journal);
    auto* a = new TProbe(&owner, "a", &journal);
    auto* b = new TProbe(&owner, "b", &journal);
    journal.clear();

    Free(a);

    // A fatal assertion, because the next line indexes the list and needs an element there.
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
    // With a gone, b moves up from index 1 to 0.
    EXPECT_EQ(b->ComponentIndex(), 0);
    // By the time the owner hears of it only the component part is left ("?"); the owner
    // passes the news on to what it still owns before handling it.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"free a", "b sees remove ?", "owner sees remove ?"}));
}

TEST(ComponentTest, FreeNotificationReachesAComponentOfAnotherOwner) {
    std::vector<std::string> journal;
    // Neither probe has an owner, so the FreeNotification call is the one link between them.
    auto* watcher = new TProbe(nullptr, "watcher", &journal);
    auto* target = new TProbe(nullptr, "target", &journal);
    watcher->Watched = target;
    watcher->FreeNotification(target);

    Free(target);
    EXPECT_EQ(watcher->Watched, nullptr);
    // The relation was mutual; freeing the watcher now must not reach the freed target.
    journal.clear();
    Free(watcher);
    EXPECT_EQ(journal, (std::vector<std::string>{"free watcher"}));
}

TEST(ComponentTest, RemovedFreeNotificationIsNotSent) {
    std::vector<std::string> journal;
    TProbe watcher(nullptr, "watcher", &journal);
    auto* target = new TProbe(nullptr, "target", &journal);
    watcher.FreeNotification(target);
    watcher.RemoveFreeNotification(target);
    journal.clear();

    Free(target);

    // Had the link stayed, a "watcher sees remove ?" line would follow this one.
    EXPECT_EQ(journal, (std::vector<std::string>{"free target"}));
}

TEST(ComponentTest, WatcherFreedFirstIsForgottenByTarget) {
    std::vector<std::string> journal;
    auto* watcher = new TProbe(nullptr, "watcher", &journal);
    auto* target = new TProbe(nullptr, "target", &journal);
    watcher->FreeNotification(target);

    Free(watcher);
    // Drops "free watcher", so that the final journal holds just what freeing the target causes.
    journal.clear();
    Free(target);  // would reach the freed watcher if the relation were one-sided

    EXPECT_EQ(journal, (std::vector<std::string>{"free target"}));
}

TEST(ComponentTest, NamesAreUniqueIgnoringCaseAndFoundIgnoringCase) {
    TComponent owner(nullptr);
    auto* first = new TComponent(&owner);
    first->SetName(u"Connection1");
    auto* second = new TComponent(&owner);

    EXPECT_EQ(owner.FindComponent(u"CONNECTION1"), first);
    EXPECT_EQ(owner.FindComponent(u"Connection2"), nullptr);
    try {
        second->SetName(u"connection1");
        FAIL() << "duplicate name accepted";
    } catch (const EComponentError& e) {
        // The message repeats the spelling that was asked for, not the Connection1 already in the
        // list.
        EXPECT_EQ(e.Message(), u"A component named connection1 already exists");
    }
    // A refused name must not stick: second stays unnamed.
    EXPECT_TRUE(second->Name().empty());
    first->SetName(u"CONNECTION1");  // the same component may change the case of its name
    EXPECT_EQ(first->Name(), u"CONNECTION1");

    // A leading digit, a space and a hyphen each break the rule for names.
    for (const char16_t* bad : {u"1abc", u"a b", u"a-b"}) {
        EXPECT_THROW(second->SetName(bad), EComponentError);
    }
}

TEST(ComponentTest, InsertComponentMovesItFromItsPreviousOwner) {
    TComponent first(nullptr), second(nullptr);
    auto* child = new TComponent(&first);

    second.InsertComponent(child);

    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(second.ComponentCount(), 1);
    EXPECT_EQ(child->Owner(), &second);
    // second already owns child, so this insertion would make each of them the owner of the other.
    EXPECT_THROW(child->InsertComponent(&second), EComponentError);
    // One component means that 0 is the last valid index.
    EXPECT_THROW(second.Components(1), EListError);
}

TEST(ComponentTest, EndLoadingCallsLoadedOwnerFirstAfterReadingEnds) {
    std::vector<std::string> journal;
    TProbe owner(nullptr, "owner", &journal);
    auto* child = new TProbe(&owner, "child", &journal);
    journal.clear();

    owner.BeginLoading();
    // Only the owner was told to begin, yet the child it already holds takes on both states.
    EXPECT_TRUE(child->HasState(csLoading));
    EXPECT_TRUE(child->HasState(csReading));
    owner.EndLoading();

    // Neither line ends in "(reading)", so csReading was already cleared when Loaded ran.
    EXPECT_EQ(journal, (std::vector<std::string>{"loaded owner", "loaded child"}));
    EXPECT_FALSE(owner.HasState(csLoading));
    EXPECT_FALSE(child->HasState(csLoading));
}

TEST(ComponentTest, DesigningPassesToComponentsInsertedLater) {
    TComponent owner(nullptr);
    // Set before the child exists, so the child can get the state only by joining this owner.
    owner.SetDesigning(true);
    auto* child = new TComponent(&owner);
    EXPECT_TRUE(child->HasState(csDesigning));
}

// Its constructor succeeds and AfterConstruction then throws, so the failure hits an object that
// has already joined its owner.
class TFailingInit : public TComponent {
    PLATFORM_CLASS(TFailingInit, TComponent)
    using TComponent::TComponent;
    void AfterConstruction() override { throw EInvalidOperation(u"init failed"); }
};

TEST(ComponentTest, CreateFreesTheObjectWhenItsInitialisationFails) {
    TComponent owner(nullptr);
    EXPECT_THROW(Create<TFailingInit>(&owner), EInvalidOperation);
    // Construction had put the object in the owner's list. A count of 0 shows that the cleanup
    // took it out, so the owner will not free it a second time.
    EXPECT_EQ(owner.ComponentCount(), 0);
}

// A class whose initialisation must run, and a descendant that says nothing of it.
class TWholeOnlyByCreate : public TComponent {
    PLATFORM_CLASS(TWholeOnlyByCreate, TComponent)
    PLATFORM_CREATE_ONLY
    using TComponent::TComponent;
    // The flag tells an object that went through Create from one that was merely constructed.
    void AfterConstruction() override { Initialised = true; }
    bool Initialised = false;
};

// Repeats neither the create-only mark nor AfterConstruction, so the checks below show that both
// reach a descendant by inheritance.
class TWholeOnlyByCreateChild : public TWholeOnlyByCreate {
    PLATFORM_CLASS(TWholeOnlyByCreateChild, TWholeOnlyByCreate)
    using TWholeOnlyByCreate::TWholeOnlyByCreate;
};

// Neither std::make_unique, `new`, a member nor the stack can make them half-initialised.
static_assert(!std::is_constructible_v<TWholeOnlyByCreate, TComponent*>);
static_assert(!std::is_constructible_v<TWholeOnlyByCreateChild, TComponent*>);

TEST(ComponentTest, CreateOnlyClassIsMadeWholeByCreateUnderItsOwnName) {
    TComponent owner(nullptr);
    auto* child = Create<TWholeOnlyByCreateChild>(&owner);
    EXPECT_TRUE(child->Initialised);
    // The name must be that of the class asked for, with no trace of how Create builds the object.
    EXPECT_EQ(child->ClassName(), u"TWholeOnlyByCreateChild");
    EXPECT_EQ(ObjectAs<TWholeOnlyByCreate>(child), child);
    EXPECT_EQ(owner.ComponentCount(), 1);
    // Without an owner nobody else frees this object. A unique_ptr can hold it even though
    // make_unique cannot build it.
    std::unique_ptr<TWholeOnlyByCreate> alone(Create<TWholeOnlyByCreate>(nullptr));
    EXPECT_TRUE(alone->Initialised);
    Free(child);
    EXPECT_EQ(owner.ComponentCount(), 0);
}

// Has no copying code of its own, so an assignment to it depends on the source knowing how.
class TSettings : public TPersistent {
    PLATFORM_CLASS(TSettings, TPersistent)
    int Value = 0;
};

class TOtherSettings : public TPersistent {
    PLATFORM_CLASS(TOtherSettings, TPersistent)
    int Value = 0;

protected:
    // Knows how to copy itself into a TSettings, which does not know this class.
    void AssignTo(TPersistent* dest) const override {
        // Returning here skips the base version, which is where an assignment that neither side
        // can do ends in EConvertError.
        if (auto* settings = dynamic_cast<TSettings*>(dest)) {
            settings->Value = Value;
            return;
        }
        TPersistent::AssignTo(dest);
    }
};

TEST(PersistentTest, AssignWithoutAWayToCopyNamesBothClasses) {
    TSettings settings;
    TPersistent plain;
    struct Case {
        const TPersistent* source;
        const char16_t* message;
    } cases[] = {
        {&plain, u"Cannot assign a TPersistent to a TSettings"},
        {nullptr, u"Cannot assign a nil to a TSettings"},
    };
    for (const Case& c : cases) {
        try {
            // Neither source can copy itself into TSettings. A null source must give the same kind
            // of error, with nil in place of the class name.
            settings.Assign(c.source);
            FAIL() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(PersistentTest, AssignFallsBackToTheSourcesAssignTo) {
    TSettings settings;
    TOtherSettings other;
    other.Value = 42;
    // TSettings cannot copy from this class, so the request goes to other.AssignTo, which writes
    // the 42.
    settings.Assign(&other);
    EXPECT_EQ(settings.Value, 42);
    // The other way round fails, since TSettings has no AssignTo that knows TOtherSettings.
    EXPECT_THROW(other.Assign(&settings), EConvertError);
}

TEST(ObjectTest, IsClassByNameWalksAncestorsExactly) {
    std::vector<std::string> journal;
    TProbe probe(nullptr, "p", &journal);
    // The first four names are the whole chain from TProbe up. The rest must fail: wrong case, a
    // mere prefix, an unrelated class and the empty name.
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {
        {"TProbe", true},      {"TComponent", true}, {"TPersistent", true},  {"TObject", true},
        {"tcomponent", false}, {"TComp", false},     {"TStringList", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsClassByName(&probe, c.name), c.expected) << c.name;
    }
    EXPECT_TRUE(IsClassByName(&probe, StringView(u"TPersistent")));
    // A null object belongs to no class, so the answer is false and not a crash.
    EXPECT_FALSE(IsClassByName(nullptr, "TObject"));
    EXPECT_EQ(probe.ClassName(), u"TProbe");
    // The name is a plain char pointer. EXPECT_EQ would compare addresses, so the text comparison
    // is needed.
    EXPECT_STREQ(probe.ClassParent()->name, "TComponent");
    EXPECT_TRUE(probe.InheritsFrom(TPersistent::StaticClassInfo()));
    // The two classes share the ancestor TPersistent, but a common ancestor is not descent.
    EXPECT_FALSE(probe.InheritsFrom(TSettings::StaticClassInfo()));
}

// ObjectAs answers what a dynamic_cast answers, for the class, its ancestors and strangers.
TEST(ObjectTest, ObjectAsAgreesWithDynamicCast) {
    std::vector<std::string> journal;
    TProbe probe(nullptr, "p", &journal);
    TSettings settings;
    // The casts give both elements one type, without which the braced list could not be deduced.
    for (TObject* obj : {static_cast<TObject*>(&probe), static_cast<TObject*>(&settings)}) {
        EXPECT_EQ(ObjectAs<TProbe>(obj), dynamic_cast<TProbe*>(obj));
        EXPECT_EQ(ObjectAs<TComponent>(obj), dynamic_cast<TComponent*>(obj));
        EXPECT_EQ(ObjectAs<TPersistent>(obj), dynamic_cast<TPersistent*>(obj));
        EXPECT_EQ(ObjectAs<TSettings>(obj), dynamic_cast<TSettings*>(obj));
        // TOtherSettings is a sibling of TSettings and unrelated to TProbe, so neither object may
        // match.
        EXPECT_EQ(ObjectAs<TOtherSettings>(obj), nullptr);
        EXPECT_EQ(ObjectAs<TObject>(obj), obj);
    }
    EXPECT_EQ(ObjectAs<TComponent>(nullptr), nullptr);
}

}  // namespace
}  // namespace platform
