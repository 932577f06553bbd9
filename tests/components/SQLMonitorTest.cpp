// The SQL monitor component without a server: parameter texts, the activation rules, which
// options start and finish the viewer client, and what the base class does without a monitor.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MonitorViewer.h"
#include "components/access/DBAccessParams.h"
#include "components/access/DBMonitorClient.h"
#include "components/mysql/VorloMonitor.h"
#include "components/mysql/ZoViridi.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;

// The monitor has no owner and therefore stays inactive, which lets a test set host, port and
// handlers before it calls SetActive(true). Options of 0 keep the viewer client out of it.
std::unique_ptr<TMyMonitor> NewMonitor(TMonitorOptions options) {
    std::unique_ptr<TMyMonitor> monitor(platform::Create<TMyMonitor>());
    monitor->SetOptions(options);
    return monitor;
}

// A parameter reads as :Name(Type[length],DIRECTION)=value, and this checks which of these parts
// appear for which kind of parameter.
TEST(SQLMonitor, ParameterTextsNameTypeDirectionAndValue) {
    struct Case {
        const char* what;
        // Runs on a fresh parameter of unknown type and direction, so whatever a case does not set
        // shows up as missing in its text.
        std::function<void(TDAParam&)> set;
        const char* expected;
    };
    // Two of the cases capture this by reference, so it has to stay alive as long as the table.
    const std::vector<uint8_t> bytes{1, 2, 3, 4};
    // Only the string types show a length, and an unknown direction is left out along with its
    // comma. The quote in o'n is not doubled, so the text is meant for reading and not for running
    // as SQL. Binary values show their size, 4 here, and arrays their element count instead of the
    // contents.
    const Case cases[] = {
        {"input string",
         [](TDAParam& p) {
             p.SetParamType(platform::ptInput);
             p.SetDataType(platform::ftString);
             p.SetAsString(u"abc");
         },
         ":P(String[3],IN)='abc'"},
        {"wide string, quote kept as it is",
         [](TDAParam& p) {
             p.SetParamType(platform::ptInputOutput);
             p.SetAsWideString(u"o'n");
         },
         ":P(WideString[3],IN/OUT)='o'n'"},
        {"null integer output",
         [](TDAParam& p) {
             p.SetParamType(platform::ptOutput);
             p.SetDataType(platform::ftInteger);
             p.Clear();
         },
         ":P(Integer,OUT)=<NULL>"},
        {"integer result",
         [](TDAParam& p) {
             p.SetParamType(platform::ptResult);
             p.SetAsInteger(-7);
         },
         ":P(Integer,RESULT)=-7"},
        {"bytes", [&](TDAParam& p) { p.SetAsBytes(bytes); }, ":P(VarBytes)=<BLOB:4>"},
        {"blob", [&](TDAParam& p) { p.SetAsBlob(bytes); }, ":P(Blob)=<BLOB:4>"},
        {"array",
         [](TDAParam& p) {
             p.SetDataType(platform::ftInteger);
             p.SetValueCount(3);
         },
         ":P(Integer)=<ARRAY[3]>"},
        {"untyped, no value", [](TDAParam&) {}, ":P(Unknown)=<NULL>"},
    };
    // The monitor is never activated: GetParams builds its text without that.
    auto monitor = NewMonitor(0);
    for (const Case& c : cases) {
        TDAParams params;
        auto* p = static_cast<TDAParam*>(
            params.CreateParam(platform::ftUnknown, u"P", platform::ptUnknown));
        c.set(*p);
        TMsgSQLParams records;
        EXPECT_EQ(Utf16ToUtf8(monitor->GetParams(&params, records)), c.expected) << c.what;
        // The size is asserted first because the next check indexes the first record, whose name
        // comes without the colon of the text.
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].Name, u"P");
    }
}

TEST(SQLMonitor, SeveralParametersAreLinesWithoutTrailingBlanks) {
    TDAParams params;
    params.CreateParam(platform::ftInteger, u"A", platform::ptInput)->SetAsInteger(1);
    params.CreateParam(platform::ftInteger, u"B", platform::ptInput)->SetAsInteger(2);
    auto monitor = NewMonitor(0);
    TMsgSQLParams records;
    // Each line ends in a blank and a line break, and only the end of the whole text is trimmed,
    // so the blank after =1 stays and the one after =2 goes.
    EXPECT_EQ(monitor->GetParams(&params, records), u":A(Integer,IN)=1 \r\n:B(Integer,IN)=2");
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].ParamType, u"IN");
    EXPECT_EQ(records[1].Value, u"2");
    // The records still hold the two entries from the call above; a null parameter list has to
    // clear them as well as return an empty text.
    EXPECT_EQ(monitor->GetParams(nullptr, records), u"");
    EXPECT_TRUE(records.empty());
}

TEST(SQLMonitor, DefaultsAndTheActiveStateRules) {
    // Declared before the monitor so that it outlives it.
    platform::TComponent owner(nullptr);
    std::unique_ptr<TMyMonitor> owned(platform::Create<TMyMonitor>(&owner));
    EXPECT_TRUE(owned->GetActive()) << "an owned monitor activates on creation";
    EXPECT_EQ(owned->GetTraceFlags(), 1643);
    EXPECT_EQ(owned->GetOptions(), DefaultMonitorOptions);
    EXPECT_EQ(owned->GetDBMonitorOptions().GetPort(), 1000);
    EXPECT_EQ(owned->GetDBMonitorOptions().GetReconnectTimeout(), 5000u);
    EXPECT_EQ(owned->GetDBMonitorOptions().GetSendTimeout(), 1000u);
    owned->SetOptions(0);  // leave the viewer client alone
    owned->SetActive(false);

    auto monitor = NewMonitor(0);
    EXPECT_FALSE(monitor->GetActive()) << "without an owner it waits for Active";
    // While it is read, Active waits for Loaded.
    monitor->BeginLoading();
    // The request is only remembered between BeginLoading and EndLoading, so that a monitor does
    // not start before its other properties are read.
    monitor->SetActive(true);
    EXPECT_FALSE(monitor->GetActive());
    monitor->EndLoading();
    EXPECT_TRUE(monitor->GetActive());
    owned.reset();
}

TEST(SQLMonitor, DBMonitorOptionsCopyOnlyIntoOtherDBMonitorOptions) {
    // Port and timeouts differ from the defaults 1000, 5000 and 1000 checked above, so a value
    // that Assign forgets to copy shows up.
    TDBMonitorOptions source;
    source.SetHost(u"viewer");
    source.SetPort(1234);
    source.SetReconnectTimeout(7);
    source.SetSendTimeout(8);
    TDBMonitorOptions target;
    target.Assign(&source);
    EXPECT_EQ(target.GetHost(), u"viewer");
    EXPECT_EQ(target.GetPort(), 1234);
    EXPECT_EQ(target.GetReconnectTimeout(), 7u);
    EXPECT_EQ(target.GetSendTimeout(), 8u);
    platform::TPersistent other;
    // A target of another kind takes nothing over, and that must pass quietly instead of raising.
    EXPECT_NO_THROW(other.Assign(&source));
}

TEST(SQLMonitor, SwitchingTheViewerOptionStartsAndFinishesTheClient) {
    // The process-wide client first sends what earlier monitors left it.
    ASSERT_TRUE(WaitUntil([] { return GetDBMonitor().QueuedCount() == 0; }));
    // Declared before the monitor so that it is destroyed after it and still listens while the
    // monitor shuts down. It picks a free port, which the options below take over.
    MonitorViewer viewer;
    auto monitor = NewMonitor(0);
    monitor->GetDBMonitorOptions().SetHost(u"127.0.0.1");
    monitor->GetDBMonitorOptions().SetPort(viewer.Port());
    // Activating with options of 0 must not start the client; setting the option on the active
    // monitor does.
    monitor->SetActive(true);
    monitor->SetOptions(MonitorOption(moDBMonitor));
    // Messages arrive in the background, hence the wait. Until the client has connected,
    // Messages(0) is simply empty.
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == 1; }));
    monitor->MonitorClass().CustomMessage(monitor.get(), u"hello");
    // Clearing the option finishes the client although the monitor itself stays active.
    monitor->SetOptions(0);
    // Four messages are due: the startup, the start and the end of the one custom message, and the
    // finish.
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == 4; }));
    auto got = viewer.Messages(0);
    EXPECT_EQ(static_cast<TStartupMessage&>(*got[0]).Description, u"Vorlo monitoring is started");
    EXPECT_EQ(got[1]->MessageType, mtEventStart);
    EXPECT_EQ(static_cast<TEventStartMessage&>(*got[1]).EventType, etMisc);
    EXPECT_EQ(static_cast<TEventStartMessage&>(*got[1]).Description, u"hello");
    EXPECT_EQ(got[2]->MessageType, mtEventEnd);
    EXPECT_EQ(static_cast<TEventMessage&>(*got[3]).Description, u"Vorlo monitoring is finished");
}

// Each case runs one statement through a before and an after call and compares what the viewer
// decodes with what the monitor was given.
TEST(SQLMonitor, TheViewerGetsAStatementsObjectsTextAndParametersAsTraced) {
    ASSERT_TRUE(WaitUntil([] { return GetDBMonitor().QueuedCount() == 0; }));
    std::unique_ptr<TMyConnection> connection(platform::Create<TMyConnection>());
    connection->SetName(u"C1");
    std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
    query->SetConnection(connection.get());
    TDAParams params;
    params.CreateParam(platform::ftInteger, u"a", platform::ptInput)->SetAsInteger(5);
    // The value counts as six in its type text because the length is in UTF-16 units: three
    // letters and a blank make four, and the last character takes a surrogate pair.
    params.CreateParam(platform::ftWideString, u"b\u00e9", platform::ptInput)
        ->SetAsWideString(u"\u00dcn\u00ef \U0001F3CD");
    // Characters outside ASCII stand in a parameter name, in the comment and in a value, so a
    // wrong encoding on the way to the viewer would show.
    const String sql = u"SELECT :a, :b\u00e9 -- Gr\u00fc\u00dfe \u20ac";
    struct Case {
        const char* what;
        TMonitorOptions handled;
        TDAParams* params;
        String lines;  // the description's end, after the statement
    };
    const Case cases[] = {
        {"parameters, their last line's end trimmed", 0, &params,
         u":a(Integer,IN)=5 \r\n:b\u00e9(WideString[6],IN)='\u00dcn\u00ef \U0001F3CD'"},
        {"no parameters: the line break stays", 0, nullptr, u""},
        {"handled: the object and its connection named", MonitorOption(moHandled), nullptr, u""},
    };
    // A new viewer and monitor per case mean that connection 0 and the count of four start afresh
    // each time.
    for (const Case& c : cases) {
        MonitorViewer viewer;
        // The viewer option is set while the monitor is still inactive, so the client starts only
        // at SetActive(true), when host and port are in place.
        auto monitor = NewMonitor(MonitorOption(moDBMonitor) | c.handled);
        monitor->GetDBMonitorOptions().SetHost(u"127.0.0.1");
        monitor->GetDBMonitorOptions().SetPort(viewer.Port());
        monitor->SetActive(true);
        // Both calls get the same variable, which ties the end of the statement to its start; the
        // two messages are checked against it below.
        int id = 0;
        monitor->MonitorClass().SQLExecute(query.get(), sql, c.params, String(), id, true);
        monitor->MonitorClass().SQLExecute(query.get(), sql, c.params, String(), id, false);
        // Deactivating finishes the client, and its closing message is the fourth one awaited
        // next.
        monitor->SetActive(false);
        ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == 4; })) << c.what;
        auto got = viewer.Messages(0);
        ASSERT_EQ(got[1]->MessageType, mtEventStart) << c.what;
        ASSERT_EQ(got[2]->MessageType, mtEventEnd) << c.what;
        const auto& start = static_cast<TEventStartMessage&>(*got[1]);
        const auto& end = static_cast<TEventEndMessage&>(*got[2]);
        // The handle text comes from the monitor itself, so this checks its place in the
        // description and not its wording. Without parameters the description ends in the line
        // break.
        const String description = u"SQL Execute" + monitor->GetObjectHandleText(query.get()) +
                                   u": " + sql + u"\r\n" + c.lines;
        EXPECT_EQ(Utf16ToUtf8(start.Description), Utf16ToUtf8(description)) << c.what;
        EXPECT_EQ(Utf16ToUtf8(end.Description), Utf16ToUtf8(description)) << c.what;
        EXPECT_EQ(start.EventType, etExecute);
        EXPECT_EQ(start.EventID, id);
        EXPECT_EQ(end.EventID, id);
        // The expected ID is narrowed to 32 bits to match the one in the message.
        EXPECT_EQ(start.ObjectID,
                  static_cast<int32_t>(TCustomDASQLMonitor::GetObjectID(query.get())));
        EXPECT_EQ(start.ObjectName, TCustomDASQLMonitor::GetObjectName(query.get()));
        // The query has no name, so its class name and a handle in brackets replace it. Only the
        // first 11 characters are fixed; the named connection below appears as plain C1.
        EXPECT_EQ(start.ObjectName.substr(0, 11), u"TMyQuery ($");
        EXPECT_EQ(start.ObjectType, otDataSet);
        EXPECT_EQ(start.ObjectTypeName, u"TMyQuery");
        EXPECT_EQ(start.ParentID,
                  static_cast<int32_t>(TCustomDASQLMonitor::GetObjectID(connection.get())));
        EXPECT_EQ(start.ParentName, u"C1");
        EXPECT_EQ(start.ParentType, otConnection);
        EXPECT_EQ(start.ParentTypeName, u"TMyConnection");
        EXPECT_EQ(start.SQL, sql);
        EXPECT_TRUE(start.CallStack.empty());
        // The sizes are asserted before the parameters are indexed, and the case without
        // parameters has to send an empty list.
        ASSERT_EQ(start.Params.size(), c.params ? 2u : 0u) << c.what;
        ASSERT_EQ(end.Params.size(), start.Params.size());
        if (c.params) {
            EXPECT_EQ(start.Params[1].Name, u"b\u00e9");
            // The value in the record keeps its quotes, as in the description.
            EXPECT_EQ(end.Params[1].Value, u"'\u00dcn\u00ef \U0001F3CD'");
            EXPECT_EQ(end.Params[0].DataType, u"Integer");
            EXPECT_EQ(end.Params[0].ParamType, u"IN");
        }
        EXPECT_EQ(end.Failed, 0);
        EXPECT_TRUE(end.ErrorText.empty());
        // The count is taken from the query object, which never ran the statement; the test only
        // reports it to the monitor.
        EXPECT_EQ(end.RowsAffected, query->GetRowsAffected());
    }
}

TEST(SQLMonitor, TheBaseClassHasNoMonitorAndSendsStatementsOnlyToTheDebugHookBefore) {
    std::vector<std::string> calls;
    // The guard puts the lambda in place of the hook and restores the former one at the end of the
    // scope. The list of calls is declared earlier, so it outlives the lambda that refers to it.
    platform::Restore<TDAShowDebugProc> hook(
        ShowDebugHook(),
        [&](platform::TObject*, const String& sql, TDAParams*, const String& caption) {
            calls.push_back(Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(sql));
        });
    const TCustomDASQLMonitorClass& base = CustomDASQLMonitorClass();
    EXPECT_FALSE(base.HasMonitor());
    EXPECT_EQ(base.GetCaption(), u"DataAccess");
    int id = 0;
    // The second round must add nothing: the hook hears of a statement before it runs, not after.
    for (bool before : {true, false}) {
        // Trailing blanks and line breaks are cut before the hook sees the text, which is why the
        // expected list has none.
        base.SQLPrepare(nullptr, u"SELECT 1  ", nullptr, id, before);
        base.SQLUnprepare(nullptr, u"SELECT 2\r\n", nullptr, id, before);
        base.SQLExecute(nullptr, u"SELECT 3", nullptr, String(), id, before);
        // A caption that is given replaces the default one, so this call is heard as Refresh and
        // not as Execute.
        base.SQLExecute(nullptr, u"SELECT 4", nullptr, u"Refresh", id, before);
        base.DBConnect(nullptr, id, before);
        base.TRCommit(nullptr, id, before);
    }
    base.CustomMessage(nullptr, u"nothing");
    // Of the calls made in both rounds only the four statements of the first remain; connecting,
    // committing and the custom message never reach the hook.
    EXPECT_EQ(calls, (std::vector<std::string>{"Prepare: SELECT 1", "Unprepare: SELECT 2",
                                               "Execute: SELECT 3", "Refresh: SELECT 4"}));
}

TEST(SQLMonitor, DataSetsCommandsAndConnectionsReportTheirDestruction) {
    auto monitor = NewMonitor(0);
    // Destruction is the only event traced, so creating and connecting the components below stays
    // silent.
    monitor->SetTraceFlags(TraceFlag(tfObjDestroy));
    std::vector<std::string> heard;
    // The handler works with options of 0: it needs an active monitor and the trace flag, but no
    // viewer.
    monitor->SetOnSQL([&](platform::TObject*, const String& text, TDATraceFlag flag) {
        if (flag == tfObjDestroy) heard.push_back(Utf16ToUtf8(text));
    });
    monitor->SetActive(true);
    std::unique_ptr<TMyConnection> connection(platform::Create<TMyConnection>());
    // Names are set so that the messages carry them instead of a class name with a handle that
    // changes from run to run.
    connection->SetName(u"C1");
    std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
    query->SetName(u"Q1");
    query->SetConnection(connection.get());
    std::unique_ptr<TMyCommand> command(platform::Create<TMyCommand>());
    command->SetName(u"Cmd1");
    command->SetConnection(connection.get());
    // Destroying them by hand fixes the order of the messages and has them all in before the
    // check. The connection goes last because the query and the command refer to it.
    query.reset();
    command.reset();
    connection.reset();
    EXPECT_EQ(heard, (std::vector<std::string>{"Object destroyed: Q1", "Object destroyed: Cmd1",
                                               "Object destroyed: C1"}));
}

}  // namespace
}  // namespace dal::test
