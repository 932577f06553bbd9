// Dataset and smart-fetch options, the dataset's map rules and its service, on datasets that
// need no server.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FakeDAConnection.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "driver/CRProps.h"
#include "platform/DataSetTypes.h"

namespace dal::test {
namespace {

// A dataset on a fake connection of its own, so that it has a record set; the dataset goes
// first.
struct DataSetOnFake {
    // Members are destroyed in reverse order of declaration. Swapping these two would destroy the
    // connection while the dataset still points to it.
    std::unique_ptr<RecordSetConnection> connection{platform::Create<RecordSetConnection>()};
    std::unique_ptr<TCustomDADataSet> dataSet{platform::Create<TCustomDADataSet>(nullptr)};

    // With the login prompt off, a test that opens the dataset is not held up by a dialog. The SQL
    // text gives Open and FinalSQL a statement to work on.
    DataSetOnFake() {
        connection->SetLoginPrompt(false);
        // Only a raw pointer is handed over; the unique_ptr above stays the owner.
        dataSet->SetConnection(connection.get());
        dataSet->GetSQL().SetText(u"SELECT Id FROM t");
    }
    TCustomDADataSet* operator->() const { return dataSet.get(); }
    TCustomDADataSet& operator*() const { return *dataSet; }
};

// The empty braces run the default constructor directly in the caller's variable, so nothing is
// copied or moved although the struct holds unique_ptr members.
DataSetOnFake NewDataSet() {
    return {};
}

// One option: its name, whether a new options object has it at its constructor value, and
// how to move it away from that value.
struct OptionCase {
    const char* name;
    // Takes a const object, so a row can only use const getters. The assign test also uses it the
    // other way round: false on the target means that the changed value has arrived.
    std::function<bool(const TDADataSetOptions&)> isDefault;
    // Must move the option to a value for which isDefault returns false, or the assign test fails
    // for that row. An option that starts on is therefore switched off here, and one that starts
    // off is switched on.
    std::function<void(TDADataSetOptions&)> change;
};

// Two tests walk this table, so a new option needs one row here and a higher count in the assign
// test. The values 50 and 250 and the mode cbClientServer are checked again by value there and
// have to be changed in both places.
const OptionCase Options[] = {
    {"SetFieldsReadOnly", [](auto& o) { return o.GetSetFieldsReadOnly(); },
     [](auto& o) { o.SetSetFieldsReadOnly(false); }},
    {"RequiredFields", [](auto& o) { return o.GetRequiredFields(); },
     [](auto& o) { o.SetRequiredFields(false); }},
    {"StrictUpdate", [](auto& o) { return o.GetStrictUpdate(); },
     [](auto& o) { o.SetStrictUpdate(false); }},
    {"NumberRange", [](auto& o) { return !o.GetNumberRange(); },
     [](auto& o) { o.SetNumberRange(true); }},
    {"QueryRecCount", [](auto& o) { return !o.GetQueryRecCount(); },
     [](auto& o) { o.SetQueryRecCount(true); }},
    {"AutoPrepare", [](auto& o) { return !o.GetAutoPrepare(); },
     [](auto& o) { o.SetAutoPrepare(true); }},
    {"ReturnParams", [](auto& o) { return !o.GetReturnParams(); },
     [](auto& o) { o.SetReturnParams(true); }},
    {"TrimFixedChar", [](auto& o) { return o.GetTrimFixedChar(); },
     [](auto& o) { o.SetTrimFixedChar(false); }},
    {"TrimVarChar", [](auto& o) { return !o.GetTrimVarChar(); },
     [](auto& o) { o.SetTrimVarChar(true); }},
    {"SetEmptyStrToNull", [](auto& o) { return !o.GetSetEmptyStrToNull(); },
     [](auto& o) { o.SetSetEmptyStrToNull(true); }},
    {"LongStrings", [](auto& o) { return o.GetLongStrings(); },
     [](auto& o) { o.SetLongStrings(false); }},
    {"RemoveOnRefresh", [](auto& o) { return o.GetRemoveOnRefresh(); },
     [](auto& o) { o.SetRemoveOnRefresh(false); }},
    {"FlatBuffers", [](auto& o) { return !o.GetFlatBuffers(); },
     [](auto& o) { o.SetFlatBuffers(true); }},
    {"QuoteNames", [](auto& o) { return !o.GetQuoteNames(); },
     [](auto& o) { o.SetQuoteNames(true); }},
    {"CompressBlobMode", [](auto& o) { return o.GetCompressBlobMode() == cbNone; },
     [](auto& o) { o.SetCompressBlobMode(cbClientServer); }},
    {"FullRefresh", [](auto& o) { return !o.GetFullRefresh(); },
     [](auto& o) { o.SetFullRefresh(true); }},
    {"LocalMasterDetail", [](auto& o) { return !o.GetLocalMasterDetail(); },
     [](auto& o) { o.SetLocalMasterDetail(true); }},
    {"FieldsOrigin", [](auto& o) { return !o.GetFieldsOrigin(); },
     [](auto& o) { o.SetFieldsOrigin(true); }},
    {"DefaultValues", [](auto& o) { return !o.GetDefaultValues(); },
     [](auto& o) { o.SetDefaultValues(true); }},
    {"ExtendedFieldsInfo", [](auto& o) { return !o.GetExtendedFieldsInfo(); },
     [](auto& o) { o.SetExtendedFieldsInfo(true); }},
    {"UpdateBatchSize", [](auto& o) { return o.GetUpdateBatchSize() == 1; },
     [](auto& o) { o.SetUpdateBatchSize(50); }},
    {"UpdateAllFields", [](auto& o) { return !o.GetUpdateAllFields(); },
     [](auto& o) { o.SetUpdateAllFields(true); }},
    {"PrepareUpdateSQL", [](auto& o) { return !o.GetPrepareUpdateSQL(); },
     [](auto& o) { o.SetPrepareUpdateSQL(true); }},
    {"EnableBCD", [](auto& o) { return !o.GetEnableBCD(); }, [](auto& o) { o.SetEnableBCD(true); }},
    {"EnableFMTBCD", [](auto& o) { return !o.GetEnableFMTBCD(); },
     [](auto& o) { o.SetEnableFMTBCD(true); }},
    {"MasterFieldsNullable", [](auto& o) { return !o.GetMasterFieldsNullable(); },
     [](auto& o) { o.SetMasterFieldsNullable(true); }},
    {"InsertAllSetFields", [](auto& o) { return !o.GetInsertAllSetFields(); },
     [](auto& o) { o.SetInsertAllSetFields(true); }},
    {"DetailDelay", [](auto& o) { return o.GetDetailDelay() == 0; },
     [](auto& o) { o.SetDetailDelay(250); }},
    {"CacheCalcFields", [](auto& o) { return !o.GetCacheCalcFields(); },
     [](auto& o) { o.SetCacheCalcFields(true); }},
};

TEST(DataSetOptions, NewOptionsHoldTheConstructorValues) {
    auto ds = NewDataSet();
    for (const OptionCase& c : Options) EXPECT_TRUE(c.isDefault(*ds->GetOptions())) << c.name;
    const TSmartFetchOptions& smart = *ds->GetSmartFetchOptions();
    EXPECT_FALSE(smart.GetEnabled());
    // Live blocks are on from the start while smart fetch itself is off. Enabling smart fetch on a
    // new dataset therefore brings both into force at once.
    EXPECT_TRUE(smart.GetLiveBlock());
    EXPECT_TRUE(smart.GetPrefetchedFields().empty());
    EXPECT_EQ(smart.GetSQLGetKeyValues()->Count(), 0);
    EXPECT_EQ(smart.GetSQLGetDataValues()->Count(), 0);
}

TEST(DataSetOptions, AssignCopiesEveryOptionIncludingTheDataSetsOwn) {
    // The loops cover just what the table lists, so a dropped row would go unnoticed without this
    // count.
    EXPECT_EQ(std::size(Options), 29u);
    auto source = NewDataSet();
    for (const OptionCase& c : Options) c.change(*source->GetOptions());
    auto dest = NewDataSet();
    dest->GetOptions()->Assign(source->GetOptions());
    for (const OptionCase& c : Options) EXPECT_FALSE(c.isDefault(*dest->GetOptions())) << c.name;
    // The loop above only proves that values left their defaults; these lines prove that the exact
    // values were carried over.
    EXPECT_EQ(dest->GetOptions()->GetCompressBlobMode(), cbClientServer);
    EXPECT_EQ(dest->GetOptions()->GetUpdateBatchSize(), 50);
    // This delay and the calculated-field switch are read from the dataset itself, not from its
    // options: assigning options has to reach the owner's own properties too.
    EXPECT_EQ(dest->GetDetailDelay(), 250);
    EXPECT_TRUE(dest->GetCacheCalcFields());
}

TEST(DataSetOptions, OptionsWithDataSetEffectsReachTheDataSet) {
    auto ds = NewDataSet();
    TDADataSetOptions& o = *ds->GetOptions();
    // Required fields start on, so switching them off is the change that must show up as local
    // constraints being off.
    o.SetRequiredFields(false);
    EXPECT_FALSE(ds->GetLocalConstraints());
    o.SetNumberRange(true);
    EXPECT_TRUE(ds->GetNumberRange());
    // The store is fetched before the trim options change, so the checks below prove that the
    // setters pass new values on to a store that already exists. The assertion stops the test
    // before a null store would be dereferenced.
    TData* store = ds->GetData();
    ASSERT_NE(store, nullptr);
    o.SetTrimFixedChar(false);
    o.SetTrimVarChar(true);
    o.SetSetEmptyStrToNull(true);
    EXPECT_FALSE(store->GetTrimFixedChar());
    EXPECT_TRUE(store->GetTrimVarChar());
    EXPECT_TRUE(store->GetSetEmptyStrToNull());
}

// A record-set property the options pass, and how to set it.
struct RecordSetPropCase {
    // Passed to the record set's GetProp, so it has to name the same property that the setter
    // beside it changes.
    int prop;
    std::function<void(TDADataSetOptions&, bool)> set;
};

const RecordSetPropCase RecordSetProps[] = {
    {prSetFieldsReadOnly, [](auto& o, bool v) { o.SetSetFieldsReadOnly(v); }},
    {prFullRefresh, [](auto& o, bool v) { o.SetFullRefresh(v); }},
    {prFieldsOrigin, [](auto& o, bool v) { o.SetFieldsOrigin(v); }},
    {prDefaultValues, [](auto& o, bool v) { o.SetDefaultValues(v); }},
    {prExtendedFieldsInfo, [](auto& o, bool v) { o.SetExtendedFieldsInfo(v); }},
    {prInsertAllSetFields, [](auto& o, bool v) { o.SetInsertAllSetFields(v); }},
};

// The record set is used without a null check, so the dataset must already be bound to a
// connection. The test below asserts this before it asks a dataset that was bound late.
bool RecordSetProp(TCustomDADataSet& ds, int prop) {
    platform::Variant value;
    ds.GetIRecordSet()->GetProp(prop, value);
    return value.AsBoolean();
}

TEST(DataSetOptions, RecordSetPropertiesFollowTheOptionsAndReachANewRecordSet) {
    for (const RecordSetPropCase& c : RecordSetProps) {
        SCOPED_TRACE(c.prop);
        auto ds = NewDataSet();
        // Ending on false shows that the record set follows in both directions and does not merely
        // latch once an option has been on.
        for (bool value : {true, false}) {
            c.set(*ds->GetOptions(), value);
            EXPECT_EQ(RecordSetProp(*ds, c.prop), value);
        }
        // A record set bound later, as with a connection set after the options, takes them.
        std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
        connection->CreateIConnection();
        // Built without DataSetOnFake, whose constructor would bind the connection at once; here
        // the option has to be set while there is no record set yet.
        std::unique_ptr<TCustomDADataSet> late(platform::Create<TCustomDADataSet>(nullptr));
        // With no record set at this point, the value can only be kept on the dataset's side until
        // SetConnection brings a record set to hand it to.
        ASSERT_EQ(late->GetIRecordSet(), nullptr);
        c.set(*late->GetOptions(), true);
        late->SetConnection(connection.get());
        ASSERT_NE(late->GetIRecordSet(), nullptr);
        EXPECT_TRUE(RecordSetProp(*late, c.prop));
        // Destroyed ahead of its connection, the same order that DataSetOnFake keeps.
        late.reset();
    }
}

TEST(DataSetOptions, LinkOptionsChangeTheMasterDetailCondition) {
    DataSetOnFake master;
    // Declared between master and detail, so it outlives the detail that points to it and is gone
    // before the master it points to.
    std::unique_ptr<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    source->SetDataSet(master.dataSet.get());
    auto detail = NewDataSet();
    detail->SetMasterSource(source.get());
    detail->SetMasterFields(u"ID");
    detail->SetDetailFields(u"ClubID");
    // The detail field becomes the column and the master field the parameter: ClubID and ID give
    // the condition ClubID = :ID in the final SQL.
    EXPECT_NE(detail->FinalSQL().find(u"ClubID = :ID"), String::npos);
    detail->GetOptions()->SetMasterFieldsNullable(true);
    EXPECT_NE(detail->FinalSQL().find(u"ClubID IS NULL"), String::npos);
    // The nullable option is still on here, so the local link takes precedence over it and no
    // condition on ClubID remains in the SQL.
    detail->GetOptions()->SetLocalMasterDetail(true);
    EXPECT_EQ(detail->FinalSQL().find(u"ClubID"), String::npos) << "the link filters locally";
}

TEST(DataSetOptions, AssignFromAnotherClassIsRefused) {
    auto ds = NewDataSet();
    // Tried both ways round: neither options object accepts the other as its source, even when
    // both belong to the same dataset.
    EXPECT_THROW(ds->GetOptions()->Assign(ds->GetSmartFetchOptions()), platform::Exception);
    EXPECT_THROW(ds->GetSmartFetchOptions()->Assign(ds->GetOptions()), platform::Exception);
}

// Switching smart fetch or its live blocks on while the dataset sorts locally.
struct SmartFetchCase {
    bool liveBlockBefore;
    bool enable;     // Enabled set true (else LiveBlock set true)
    bool withIndex;  // IndexFieldNames not empty
    bool refused;
};

// The first and fourth rows are the refusals. In the first, live blocks are already on and
// enabling smart fetch would bring them into force on a sorted dataset. In the fourth, live blocks
// are refused on a sorted dataset even though smart fetch is still off. The third passes because
// smart fetch without live blocks tolerates a local sort.
const SmartFetchCase SmartFetchCases[] = {
    {true, true, true, true},   {true, true, false, false},   {false, true, true, false},
    {false, false, true, true}, {false, false, false, false},
};

TEST(SmartFetchOptions, LiveBlockRefusesALocalIndex) {
    for (const SmartFetchCase& c : SmartFetchCases) {
        SCOPED_TRACE(testing::Message() << "liveBlock " << c.liveBlockBefore << " enable "
                                        << c.enable << " index " << c.withIndex);
        auto ds = NewDataSet();
        ds->SetName(u"Clubs");
        TSmartFetchOptions& smart = *ds->GetSmartFetchOptions();
        // Set before the index and outside the try block: with an index in place, switching live
        // blocks on can itself be refused, as the fourth row shows.
        smart.SetLiveBlock(c.liveBlockBefore);
        if (c.withIndex) ds->SetIndexFieldNames(u"Name");
        try {
            if (c.enable)
                smart.SetEnabled(true);
            else
                smart.SetLiveBlock(true);
            EXPECT_FALSE(c.refused);
        } catch (const platform::EDatabaseError& e) {
            EXPECT_TRUE(c.refused);
            // The error text starts with the dataset's name, which is why the test names it first.
            EXPECT_EQ(e.Message(), String(u"Clubs: ") + SNoIndexFieldNamesWithLiveBlock);
        }
        // A refused switch must keep its old value. In both refused rows that value was false, so
        // the switch is on exactly when the call was accepted.
        EXPECT_EQ(c.enable ? smart.GetEnabled() : smart.GetLiveBlock(), !c.refused);
    }
}

TEST(SmartFetchOptions, AssignCopiesSwitchesAndBothLists) {
    auto source = NewDataSet();
    TSmartFetchOptions& s = *source->GetSmartFetchOptions();
    // Live blocks start on and smart fetch starts off, so the source now differs from a new object
    // in both switches, and a target left untouched would fail the checks.
    s.SetLiveBlock(false);
    s.SetEnabled(true);
    s.SetPrefetchedFields(u"Name");
    s.GetSQLGetKeyValues()->Add(u"SELECT ID FROM Clubs");
    s.GetSQLGetDataValues()->Add(u"SELECT * FROM Clubs");
    auto dest = NewDataSet();
    TSmartFetchOptions& d = *dest->GetSmartFetchOptions();
    d.Assign(&s);
    EXPECT_TRUE(d.GetEnabled());
    EXPECT_FALSE(d.GetLiveBlock());
    EXPECT_EQ(d.GetPrefetchedFields(), u"Name");
    EXPECT_EQ(d.GetSQLGetKeyValues()->Text(), s.GetSQLGetKeyValues()->Text());
    EXPECT_EQ(d.GetSQLGetDataValues()->Text(), s.GetSQLGetDataValues()->Text());
    // The assigned switch also has to reach the target's record set, which reports the metadata
    // state although the target was never opened.
    EXPECT_EQ(dest->GetIRecordSet()->GetSmartFetchState(), sfMetaInfo);
}

// The operations a smart-fetch dataset refuses, by name.
struct SmartFetchRefusalCase {
    // Goes into the expected message as its argument, so it must match the name that the refused
    // method reports.
    const char16_t* operation;
    std::function<void(TCustomDADataSet&)> call;
};

TEST(SmartFetchOptions, PrepareAndExecuteAreRefusedInSmartFetchMode) {
    const SmartFetchRefusalCase cases[] = {
        {u"Prepare", [](TCustomDADataSet& ds) { ds.Prepare(); }},
        {u"Execute", [](TCustomDADataSet& ds) { ds.Execute(); }},
    };
    for (const SmartFetchRefusalCase& c : cases) {
        auto ds = NewDataSet();
        ds->GetSmartFetchOptions()->SetEnabled(true);
        try {
            c.call(*ds);
            // Records the failure without leaving the loop, so the remaining operation is still
            // tried.
            ADD_FAILURE() << "no error for " << platform::Utf16ToUtf8(c.operation);
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), platform::Format(SSmartFetchCall, {String(c.operation)}));
        }
    }
}

TEST(DataSetMapRules, RulesUseTheDataSetsFieldTypeMapAndCarryIgnoreInvalidRules) {
    auto ds = NewDataSet();
    TDAMapRules& rules = ds->GetDataTypeMap();
    ASSERT_TRUE(rules.InheritsFrom(TDADataSetMapRules::StaticClassInfo()));
    // Switched on before the first rule is added, so the refused rule shows up as a null result
    // and the test can go on to the next one.
    rules.SetIgnoreInvalidRules(true);
    EXPECT_EQ(rules.AddRule(u"Name", 0, -1, -1, -1, -1, platform::ftInteger, 10, -1, false, u""),
              nullptr);
    ASSERT_NE(rules.AddRule(u"Name", 0, -1, -1, -1, -1, platform::ftWideString, 30, -1, false, u""),
              nullptr);
    TCRMapRules target;
    rules.CopyToDriverRules(target);
    EXPECT_TRUE(target.GetIgnoreInvalidRules());
    // Two rules were offered, but only the accepted one reaches the driver's list.
    ASSERT_EQ(target.Count(), 1);
    // The driver rule holds the driver's own type number, not ftWideString. The expected value is
    // therefore translated through the dataset's field type map class.
    EXPECT_EQ(target.GetItems(0)->GetDataType(),
              ds->GetFieldTypeMapClass()->GetDataType(platform::ftWideString, 0));
}

TEST(DataSetMapRules, AddingOrAssigningRulesClosesTheOpenDataSet) {
    const std::function<void(TDAMapRules&)> changes[] = {
        [](TDAMapRules& rules) {
            rules.AddRule(u"Id", 0, -1, -1, -1, -1, platform::ftString, 10, -1, false, u"");
        },
        [](TDAMapRules& rules) {
            // These rules belong to no connection, so adding to them cannot affect the dataset;
            // only the Assign that follows can close it.
            TDAConnectionMapRules other(nullptr);
            other.AddRule(u"Id", 0, -1, -1, -1, -1, platform::ftString, 10, -1, false, u"");
            rules.Assign(&other);
            EXPECT_EQ(rules.Count(), 1);
        },
    };
    for (const auto& change : changes) {
        // Each change gets a newly opened dataset, since the first change leaves its own closed.
        auto ds = NewDataSet();
        ds->Open();
        change(ds->GetDataTypeMap());
        EXPECT_FALSE(ds->GetActive());
    }
}

// The service is requested first so that there is one to fetch. A service of another class ends in
// an exception, because the ASSERT macros of GoogleTest can only be used in functions that return
// void.
TDADataSetService& ServiceOf(TCustomDADataSet& ds) {
    ds.CheckDataSetService();
    auto* service = dynamic_cast<TDADataSetService*>(ds.GetDataSetService());
    if (service == nullptr) throw std::runtime_error("no dataset service");
    return *service;
}

TEST(DataSetService, GenericServiceHasNoCountNoNextResultAndAPlainUpdater) {
    auto ds = NewDataSet();
    TDADataSetService& service = ServiceOf(*ds);
    EXPECT_EQ(service.GetRecCount(), 0);
    EXPECT_FALSE(service.InGetRecCount());
    EXPECT_FALSE(service.NeedParamValuesOnPrepare());
    try {
        service.OpenNext();
        ADD_FAILURE() << "OpenNext did not raise";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), SOperationNotSupported);
    }
    ASSERT_NE(service.GetUpdater(), nullptr);
    // Compares the exact class, so a derived updater would fail here, whereas InheritsFrom would
    // let it through.
    EXPECT_EQ(service.GetUpdater()->ClassInfo(), TDataSetUpdater::StaticClassInfo());
    ASSERT_NE(service.GetSQLGenerator(), nullptr);
    // The same generator object is expected on both sides, not an equal one: the record set and
    // the service share it.
    EXPECT_EQ(ds->GetIRecordSet()->GetSQLGenerator(), service.GetSQLGenerator());
}

TEST(DataSetService, KeySequenceIsTheGeneratorsText) {
    auto ds = NewDataSet();
    TDADataSetService& service = ServiceOf(*ds);
    EXPECT_TRUE(service.SetProp(prKeySequence, String(u"club_seq")));
    // The property is set through the service but read from the generator, which shows where the
    // text ends up; reading it back through the service must give the same text.
    EXPECT_EQ(service.GetSQLGenerator()->GetKeySequence(), u"club_seq");
    platform::Variant value;
    EXPECT_TRUE(service.GetProp(prKeySequence, value));
    EXPECT_EQ(value.AsString(), u"club_seq");
}

// The first row has no way to write and is refused. Local update alone, or cached updates together
// with a handler, makes the dataset modifiable. The last two rows keep local update on, so their
// refusal can only come from the read-only or the unidirectional flag.
TEST(DataSetService, CanModifyNeedsAWayToWriteAndNeitherReadOnlyNorUniDirectional) {
    const struct {
        bool readOnly, uniDirectional, localUpdate, cachedWithHandler;
        bool canModify;
    } cases[] = {
        {false, false, false, false, false}, {false, false, true, false, true},
        {false, false, false, true, true},   {true, false, true, false, false},
        {false, true, true, false, false},
    };
    for (const auto& c : cases) {
        auto ds = NewDataSet();
        ds->SetReadOnly(c.readOnly);
        ds->SetUniDirectional(c.uniDirectional);
        ds->SetLocalUpdate(c.localUpdate);
        if (c.cachedWithHandler) {
            ds->SetCachedUpdates(true);
            // An empty body will do, because the check depends on a handler being set and not on
            // what it does.
            ds->OnUpdateRecord = [](platform::TDataSet*, platform::TUpdateKind,
                                    platform::TUpdateAction&) {};
        }
        EXPECT_EQ(ServiceOf(*ds).CanModify(), c.canModify)
            << c.readOnly << c.uniDirectional << c.localUpdate << c.cachedWithHandler;
    }
}

}  // namespace
}  // namespace dal::test
