// The command component and the connection's statements on the fake driver: how values reach
// the driver command, the connection use an execution holds, and the waits on a running one.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "FakeDAConnection.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessSQL.h"
#include "components/access/DBAccessUtils.h"
#include "platform/DateUtils.h"
#include "platform/MessageLoop.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Variant;

// Declared ahead because the class object below names ReportingCommand as a template argument
// before its definition.
class ReportingCommand;

class ReportingCommandClass : public TCRCommandClassOf<ReportingCommand, FakeCommandClass> {};

// A fake command that reports each execution to its component as a driver does, keeps the
// values its descriptors held when it ran, and can be held inside Execute.
class ReportingCommand : public FakeCommand {
    PLATFORM_CLASS(ReportingCommand, FakeCommand)

    ReportingCommand() = default;

    // A function-local static is built on the first call and lives until the program ends, so the
    // pointer stored in a connection's commandClass stays valid for as long as a test needs it.
    static const ReportingCommandClass* Class() {
        static const ReportingCommandClass commandClass;
        return &commandClass;
    }
    const TCRCommandBaseClass* CommandClass() const override { return Class(); }

    void Execute() override {
        // Cleared at the start of each run, so sent describes the latest execution alone, in the
        // order of the descriptors in FParams.
        sent.clear();
        // The values are copied before FakeCommand::Execute runs, so they can still be read after
        // a run that throws and after the descriptors change.
        for (int i = 0; i < FParams.Count(); ++i) {
            TParamDesc* desc = FParams.GetItems(i);
            sent.push_back({desc->GetName(), desc->GetValue(), desc->GetIsBound()});
        }
        try {
            // FExecuting is what another thread polls through GetExecuting, so it is raised before
            // the wait and not after. The scope guard lowers it as soon as the wait ends, ahead of
            // FakeCommand::Execute and of the report to the component.
            if (hold) {
                FExecuting = true;
                platform::ScopeExit done([this] { FExecuting = false; });
                // A promise gives out its future once; a second get_future throws. One promise
                // therefore serves one execution, and hold must point to a fresh one, or be null,
                // before the command runs again.
                hold->get_future().wait();
            }
            FakeCommand::Execute();
        } catch (...) {
            // The component hears of the failure before the exception leaves, and the exception
            // then goes on unchanged, so the caller sees the driver's own error.
            if (FAfterExecute) FAfterExecute(false);
            throw;
        }
        if (FAfterExecute) FAfterExecute(true);
    }

    struct Sent {
        String name;
        Variant value;
        bool bound;
    };
    std::vector<Sent> sent;
    std::promise<void>* hold = nullptr;  // not owned: Execute waits for it when set
};

// The login prompt is off so that connecting waits for no user. Setting commandClass makes the
// driver commands of this connection ReportingCommand objects, which the cast in Driver depends
// on.
std::unique_ptr<FakeDAConnection> NewConnection() {
    std::unique_ptr<FakeDAConnection> c(platform::Create<FakeDAConnection>());
    c->SetLoginPrompt(false);
    c->commandClass = ReportingCommand::Class();
    return c;
}

// The command is created without an owner, so the returned pointer alone frees it. The connection
// is set before the text, and the driver command exists when this returns: tests call Driver on
// the result before any Execute.
std::unique_ptr<TCustomDASQL> NewCommand(TCustomDAConnection& connection, const String& sql) {
    std::unique_ptr<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    command->SetConnection(&connection);
    command->GetSQL().SetText(sql);
    return command;
}

// The cast is unchecked. It holds only for a command whose connection came from NewConnection, and
// only once the driver command has been created; before that GetICommand gives null.
ReportingCommand& Driver(TCustomDASQL& command) {
    return *static_cast<ReportingCommand*>(command.GetICommand());
}

// The internal command of a connection, reached through a parameter it owns.
TCustomDASQL& InternalCommand(TCustomDAConnection& connection) {
    // The path runs from the parameter to its collection and from there to the command that owns
    // the collection. It needs a parameter named a, so the last statement run on the connection
    // must have contained :a.
    return *static_cast<TCustomDASQL*>(connection.ParamByName(u"a")->GetCollection()->GetOwner());
}

TEST(ConnectionStatements, ExecSqlAssignsValuesByPositionUpToTheParameterCount) {
    struct Case {
        std::vector<Variant> values;
        std::vector<bool> assigned;  // :a, :b, :c went to the driver with a value
    };
    // With one value for three parameters, 1 goes to :a while :b and :c stay unassigned. With four
    // values the 9 has no parameter to go to and the statement still runs.
    const Case cases[] = {
        {{}, {false, false, false}},
        {{Variant(int32_t(1))}, {true, false, false}},
        {{Variant(int32_t(1)), Variant(2.5), Variant(String(u"x"))}, {true, true, true}},
        // values beyond the parameters are ignored
        {{Variant(int32_t(1)), Variant(2.5), Variant(String(u"x")), Variant(int32_t(9))},
         {true, true, true}},
    };
    for (const Case& c : cases) {
        auto connection = NewConnection();
        connection->ExecSQL(u"INSERT INTO t VALUES (:a, :b, :c)", c.values);
        auto& driver = Driver(InternalCommand(*connection));
        // The driver gets a descriptor for each of the three parameters even when no value was
        // passed; an unassigned one is present but holds Null or an empty variant.
        ASSERT_EQ(driver.sent.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const Variant& sent = driver.sent[i].value;
            EXPECT_EQ(!sent.IsNull() && !sent.IsEmpty(), c.assigned[i])
                << c.values.size() << " values, " << i;
            // i stops at 2, so the fourth value of the last case is not looked up. The comparison
            // goes through text, which leaves the variant type free to change on its way through
            // the parameter.
            if (i < c.values.size()) {
                EXPECT_EQ(driver.sent[i].value.AsString(), c.values[i].AsString());
            }
        }
        EXPECT_EQ(connection->GetConnectCount(), 0) << "the use of the execution is given back";
    }
}

TEST(ConnectionStatements, ExecSqlTypesSmallIntegersAsIntegerAndMakesParametersInOut) {
    struct Case {
        Variant value;
        platform::TFieldType type;
    };
    // The 8-bit and 16-bit values and the unsigned 32-bit one end up as ftInteger. 1 << 40 is
    // 1099511627776, beyond 32 bits, and has to become ftLargeint to keep its value.
    const Case cases[] = {
        {Variant(int16_t(7)), platform::ftInteger},
        {Variant(uint8_t(7)), platform::ftInteger},
        {Variant(uint16_t(7)), platform::ftInteger},
        {Variant(int32_t(7)), platform::ftInteger},
        {Variant(uint32_t(7)), platform::ftInteger},
        {Variant(7.5), platform::ftFloat},
        {Variant(int64_t(1) << 40), platform::ftLargeint},
    };
    for (const Case& c : cases) {
        auto connection = NewConnection();
        connection->ExecSQL(u"SELECT :a", {c.value});
        TDAParam* a = connection->ParamByName(u"a");
        EXPECT_EQ(a->GetDataType(), c.type)
            << platform::Utf16ToUtf8(platform::VarTypeAsText(c.value.Type()));
        EXPECT_EQ(a->GetParamType(), platform::ptInputOutput);
        // Both sides convert with AsInt64, so the 7.5 of the float case is cut to a whole number
        // in the same way on each and the comparison still holds.
        EXPECT_EQ(a->GetValue().AsInt64(), c.value.AsInt64());
    }
}

TEST(ConnectionStatements, ExecSqlExTakesNameValuePairsOrOneNull) {
    struct Case {
        std::vector<Variant> params;
        bool valid;
    };
    const Variant a(String(u"a"));
    // A valid list is empty, a single Null, or an even count in which each name is a string. The
    // last case has an even count and fails on the type of its name alone.
    const Case cases[] = {
        {{}, true},
        {{Variant::Null()}, true},
        {{a, Variant(int32_t(5))}, true},
        {{Variant(int32_t(5))}, false},  // one value that is not Null
        {{a}, false},                    // a name without a value
        {{a, Variant(int32_t(5)), a}, false},
        {{Variant(int32_t(1)), Variant(int32_t(5))}, false},  // a name that is no string
    };
    for (const Case& c : cases) {
        auto connection = NewConnection();
        if (c.valid) {
            // The fake statement yields no result value, so an empty variant is the expected
            // outcome of success. The log then shows that something really reached the connection.
            EXPECT_TRUE(connection->ExecSQLEx(u"SELECT :a", c.params).IsEmpty());
            EXPECT_EQ(connection->log.size() > 0, true);
            continue;
        }
        EXPECT_EQ(MessageOf([&] { connection->ExecSQLEx(u"SELECT :a", c.params); }),
                  String(SInvalidParamsArray));
        // The connection is still closed, which shows that the list is checked before the
        // connection is opened and not when the values are assigned.
        EXPECT_FALSE(connection->GetConnected()) << "nothing ran";
    }
}

TEST(ConnectionStatements, ExecSqlExNamesAParameterTheTextLacks) {
    auto connection = NewConnection();
    // The list is well formed here, a string name with a value, so it passes the check for
    // SInvalidParamsArray and fails only when b is looked up among the parameters of the text.
    EXPECT_EQ(MessageOf<platform::EDatabaseError>([&] {
                  connection->ExecSQLEx(u"SELECT :a", {Variant(String(u"b")), Variant(1)});
              }),
              String(u"Parameter 'b' not found"));
}

TEST(CommandParameters, ChangedSqlRescansAndKeepsValuesByName) {
    auto connection = NewConnection();
    auto command = NewCommand(*connection, u"SELECT :a, :b");
    command->ParamByName(u"a")->SetAsInteger(1);
    command->ParamByName(u"b")->SetAsString(u"two");
    // The new text moves b from the second place to the first, drops a and adds c. Values are
    // matched by name, so b keeps "two" although its index changed, and c starts out Null.
    command->GetSQL().SetText(u"SELECT :b, :c");
    ASSERT_EQ(command->GetParamCount(), 2);
    EXPECT_EQ(command->GetParams()[0]->GetName(), String(u"b"));
    EXPECT_EQ(command->ParamByName(u"b")->GetAsString(), String(u"two"));
    EXPECT_TRUE(command->ParamByName(u"c")->GetIsNull());
    EXPECT_EQ(command->FindParam(u"a"), nullptr);
}

TEST(CommandParameters, ParamCheckOffKeepsTheParametersTheUserMade) {
    auto connection = NewConnection();
    // NewCommand is not used because it sets the text at once; ParamCheck has to be off before the
    // text arrives for the scan to be skipped.
    std::unique_ptr<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    command->SetConnection(connection.get());
    command->SetParamCheck(false);
    command->GetParams().CreateParam(platform::ftInteger, u"mine", platform::ptInput);
    command->GetSQL().SetText(u"SELECT :a, :b");
    // One parameter is left, the one made by hand. A scan would have given two, a and b.
    ASSERT_EQ(command->GetParamCount(), 1);
    EXPECT_EQ(command->GetParams()[0]->GetName(), String(u"mine"));
}

// The command keeps a text set whole without cutting it into lines: its lines, its text and
// the changes reported read as a plain string list's, before and after the lines are edited.
TEST(CommandSQLLines, ReadAsAPlainListWhetherSetWholeOrEdited) {
    // The texts mix the three line endings and cover an empty text, blank lines, a missing last
    // line ending and a last line holding just a space, which are the places where joining lines
    // again can differ from the text as given.
    const String texts[] = {u"",         u"a",  u"a\r\n",     u"a\nb",
                            u"a\r\rb\n", u"\n", u"x\r\n\r\n", u"one\r\ntwo\n\nend\r",
                            u"\r\n "};
    using Edit = void (*)(platform::TStrings&);
    const Edit edits[] = {
        [](platform::TStrings&) {},
        [](platform::TStrings& lines) { lines.Add(u"added"); },
        [](platform::TStrings& lines) { lines.Insert(0, u"first"); },
        [](platform::TStrings& lines) {
            if (lines.Count() > 0) lines.Delete(0);
        },
        [](platform::TStrings& lines) {
            if (lines.Count() > 0) lines.SetStrings(0, u"changed");
        },
        [](platform::TStrings& lines) { lines.Clear(); },
    };
    for (const String& text : texts) {
        for (size_t e = 0; e < std::size(edits); ++e) {
            SCOPED_TRACE(platform::Utf16ToUtf8(text) + " edit " + std::to_string(e));
            platform::TStringList plain;
            TSQLTextLines kept;
            int plainChanges = 0, keptChanges = 0;
            plain.OnChange = [&](platform::TObject*) { ++plainChanges; };
            // The handler compares both lists at the moment kept reports a change, so it relies on
            // plain having been given the same change already.
            kept.OnChange = [&](platform::TObject*) {
                ++keptChanges;
                EXPECT_EQ(kept.JoinedText(), plain.Text());
            };
            // Here and at the edits below plain goes first. The other order would make the handler
            // of kept compare its new text with the old text of plain.
            plain.SetText(text);
            kept.SetText(text);
            EXPECT_EQ(kept.JoinedText(), plain.Text());
            edits[e](plain);
            edits[e](kept);
            // The joined text is compared before Count and Strings ask for separate lines, so it
            // is checked on the state that the edit itself left behind.
            EXPECT_EQ(kept.JoinedText(), plain.Text());
            EXPECT_EQ(kept.Text(), plain.Text());
            // A differing count ends the test here, because the loop below indexes kept with the
            // line count of plain.
            ASSERT_EQ(kept.Count(), plain.Count());
            for (int i = 0; i < plain.Count(); ++i) EXPECT_EQ(kept.Strings(i), plain.Strings(i));
            // Both lists must report the same number of changes, including the cases where an edit
            // is skipped because there is no line.
            EXPECT_EQ(keptChanges, plainChanges);
        }
    }
}

TEST(CommandSQLLines, TextSetWholeFindsItsMacrosAndParameters) {
    auto connection = NewConnection();
    // One line ends in a line feed and the next in a lone carriage return. Both count as endings,
    // which gives three lines with WHERE 1 at index 2 and keeps the name of the macro down to t.
    auto command = NewCommand(*connection, u"SELECT :a\nFROM &t\rWHERE 1");
    EXPECT_NE(command->FindMacro(u"t"), nullptr);
    EXPECT_NE(command->FindParam(u"a"), nullptr);
    ASSERT_EQ(command->GetSQL().Count(), 3);
    EXPECT_EQ(command->GetSQL().Strings(2), String(u"WHERE 1"));
}

// A stored command gives back its parameters (values and types), macros and procedure; a
// command equal to its ancestor stores none of them.
TEST(CommandStoredForm, ParametersMacrosAndProcedureRoundTrip) {
    auto connection = NewConnection();
    auto source = NewCommand(*connection, u"SELECT :a, :b FROM &t");
    source->ParamByName(u"a")->SetAsInteger(7);
    source->ParamByName(u"b")->SetAsString(u"it's");
    source->MacroByName(u"t")->SetValue(u"riders");
    source->SetStoredProcName(u"calc");
    platform::TStoredNode node;
    platform::WriteStoredProperties(*source, node);

    std::unique_ptr<TCustomDASQL> target(platform::Create<TCustomDASQL>(nullptr));
    // Scanning is switched off before the read, so the parameters checked below have to come from
    // the stored node and not from the SQL text.
    target->SetParamCheck(false);
    platform::ReadStoredProperties(*target, node);
    ASSERT_EQ(target->GetParamCount(), 2);
    EXPECT_EQ(target->ParamByName(u"a")->GetAsInteger(), 7);
    EXPECT_EQ(target->ParamByName(u"a")->GetDataType(), platform::ftInteger);
    EXPECT_EQ(target->ParamByName(u"b")->GetAsString(), String(u"it's"));
    EXPECT_EQ(target->MacroByName(u"t")->Value(), String(u"riders"));
    EXPECT_EQ(target->GetStoredProcName(), String(u"calc"));

    platform::TStoredNode inherited;
    // The source is passed as its own ancestor, so no property differs from the inherited value
    // and neither ParamData nor MacroData has a reason to be written.
    platform::WriteStoredProperties(*source, inherited, source.get());
    EXPECT_EQ(inherited.Find(u"ParamData"), nullptr);
    EXPECT_EQ(inherited.Find(u"MacroData"), nullptr);
}

TEST(CommandParameters, RowsAffectedIsZeroBeforeAnyDriverCommand) {
    // Without a connection there is nothing to create a driver command from, so GetRowsAffected
    // has to answer 0 with a null ICommand behind it.
    std::unique_ptr<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    command->GetSQL().SetText(u"DELETE FROM t");
    EXPECT_EQ(command->GetICommand(), nullptr);
    EXPECT_EQ(command->GetRowsAffected(), 0);
}

TEST(CommandExecute, ValueArraysRunAsOneBatch) {
    auto connection = NewConnection();
    auto command = NewCommand(*connection, u"INSERT INTO t VALUES (:a)");
    // Each parameter gets three value slots, filled with 0, 1 and 2 below. Execute without
    // arguments then has to run them as one batch.
    command->GetParams().SetValueCount(3);
    for (int i = 0; i < 3; ++i) command->ParamByName(u"a")->GetParamValue(i)->SetAsInteger(i);
    // The driver command writes to the connection's log, so the search below finds the batch call
    // there. The log must be attached before Execute.
    Driver(*command).log = &connection->log;
    command->Execute();
    ASSERT_FALSE(connection->log.empty());
    EXPECT_NE(
        std::find_if(connection->log.begin(), connection->log.end(),
                     [](const std::string& line) { return line.rfind("batch.Execute", 0) == 0; }),
        connection->log.end());
    EXPECT_EQ(connection->GetConnectCount(), 0);
}

TEST(CommandParameters, DateParameterSendsTheDayOfItsMomentBeforeAndAfter1900) {
    using platform::EncodeDate;
    using platform::EncodeDateTime;
    struct Case {
        platform::TDateTime moment;
        platform::TDateTime day;
    };
    // In the usual TDateTime layout days count from 30 December 1899 and the fraction is the time
    // of day on either side of it. 1899-12-29 06:00 is then -1.25 and its day is -1. Rounding down
    // would give -2, the day before, so the fraction has to be cut toward zero.
    const Case cases[] = {
        {EncodeDateTime(2024, 3, 1, 18, 30, 0, 0), EncodeDate(2024, 3, 1)},
        {EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 1)},
        {EncodeDateTime(1850, 1, 1, 12, 0, 0, 0), EncodeDate(1850, 1, 1)},
        {EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), EncodeDate(1899, 12, 29)},
        {EncodeDate(1899, 12, 29), EncodeDate(1899, 12, 29)},
    };
    for (const Case& c : cases) {
        auto connection = NewConnection();
        auto command = NewCommand(*connection, u"INSERT INTO t VALUES (:d)");
        command->ParamByName(u"d")->SetAsDate(c.moment);
        command->Execute();
        ASSERT_EQ(Driver(*command).sent.size(), 1u);
        // Both moments are compared as text, so a failure prints dates that can be read instead of
        // day numbers.
        EXPECT_EQ(platform::Utf16ToUtf8(
                      platform::DateTimeToStr(Driver(*command).sent[0].value.AsDateTime())),
                  platform::Utf16ToUtf8(platform::DateTimeToStr(c.day)))
            << platform::Utf16ToUtf8(platform::DateTimeToStr(c.moment));
    }
}

TEST(CommandExecute, ConnectionFreedFirstLeavesTheCommandWithoutOne) {
    auto connection = NewConnection();
    auto command = NewCommand(*connection, u"INSERT INTO t VALUES (:a)");
    // Preparing first ties the command to the connection with driver state, so the release below
    // has something to undo on the command's side.
    command->Prepare();
    // Nothing of the connection may be called while it is being destroyed.
    connection.reset();
    EXPECT_EQ(command->GetConnection(), nullptr);
    EXPECT_FALSE(command->GetPrepared());
    EXPECT_THROW(command->Execute(), platform::EDatabaseError);
    // Declared after the command, this connection is also destroyed before it at the end of the
    // test, so the same release order is run once more.
    auto other = NewConnection();
    command->SetConnection(other.get());
    command->Execute();
    EXPECT_EQ(command->GetConnection(), other.get());
}

TEST(CommandExecute, FailureBeforeTheDriverRunsGivesTheUseBack) {
    struct Case {
        const char* what;
        std::function<void(TCustomDASQL&)> arrange;
        int iters;
    };
    // The first case fails in the user's handler. The second has two values per parameter but asks
    // for five iterations from offset 0, so the range check has to reject it.
    const Case cases[] = {
        {"BeforeExecute raises",
         [](TCustomDASQL& c) {
             c.SetBeforeExecute([](platform::TObject*) { throw platform::Exception(u"no"); });
         },
         1},
        {"the batch range is past the values",
         [](TCustomDASQL& c) {
             c.GetParams().SetValueCount(2);
             c.ParamByName(u"a")->GetParamValue(0)->SetAsInteger(1);
             c.ParamByName(u"a")->GetParamValue(1)->SetAsInteger(2);
         },
         5},
    };
    for (const Case& c : cases) {
        // On a closed connection the execution takes the first use itself; on an open one it adds
        // to the use that Connect holds. In both states the count after the failure must equal the
        // count before.
        for (bool connected : {false, true}) {
            auto connection = NewConnection();
            if (connected) connection->Connect();
            const int before = connection->GetConnectCount();
            auto command = NewCommand(*connection, u"INSERT INTO t VALUES (:a)");
            c.arrange(*command);
            EXPECT_THROW(command->Execute(c.iters, 0), platform::Exception) << c.what;
            EXPECT_EQ(connection->GetConnectCount(), before) << c.what;
        }
    }
}

// Runs an execution held by a promise on another thread; the destructor lets it end.
class HeldExecution {
public:
    explicit HeldExecution(TCustomDASQL& command) : fCommand(command) {
        // The promise is handed to the driver before the thread starts, so Execute is sure to see
        // it. The constructor returns only once GetExecuting is true, which means the command has
        // to be able to reach its driver.
        Driver(command).hold = &release;
        fThread = std::thread([this] { fCommand.Execute(); });
        while (!fCommand.GetExecuting()) std::this_thread::yield();
    }
    // The release has to come before the join; the other way round the join would wait for an
    // execution that nothing lets go. A HeldExecution must also be destroyed before its command,
    // so declare it after the command.
    ~HeldExecution() {
        Release();
        fThread.join();
    }
    void Release() {
        // set_value throws when called twice, and the release can come from the message loop, from
        // another thread and again from the destructor. The atomic exchange lets just the first
        // caller through.
        if (!fReleased.exchange(true)) release.set_value();
    }
    std::promise<void> release;

private:
    TCustomDASQL& fCommand;
    std::thread fThread;
    std::atomic<bool> fReleased{false};
};

// A message loop whose ProcessMessages lets the held execution go on its third call.
class ReleasingLoop : public platform::IMessageLoop {
public:
    explicit ReleasingLoop(HeldExecution& held) : fHeld(held) {}
    // The loop offers no timers, so a wait that uses it can make progress only through
    // ProcessMessages.
    uintptr_t SetTimer(uint32_t, TTimerProc) override { return 0; }
    void KillTimer(uintptr_t) override {}
    void ProcessMessages() override {
        // Only the loop lets the execution go during the test body, so a wait that did not pump
        // messages would not return.
        if (++calls == 3) fHeld.Release();
    }
    int calls = 0;

private:
    HeldExecution& fHeld;
};

TEST(CommandExecute, WaitExecutingRunsTheInstalledLoopUntilTheExecutionEnds) {
    auto connection = NewConnection();
    auto command = NewCommand(*connection, u"SELECT 1");
    connection->Connect();
    HeldExecution held(*command);
    ReleasingLoop loop(held);
    platform::IMessageLoop* previous = platform::SetMessageLoop(&loop);
    // Declared after loop, the guard runs before loop is destroyed, so the installed pointer does
    // not outlive its object.
    platform::ScopeExit restore([previous] { platform::SetMessageLoop(previous); });
    EXPECT_TRUE(command->WaitExecuting(0));
    // At least three, because the wait may pump again between the release and the moment the
    // execution thread lowers its flag.
    EXPECT_GE(loop.calls, 3);
    EXPECT_FALSE(command->GetExecuting());
}

TEST(CommandExecute, WaitExecutingWithoutLoopWaitsWithoutLimitOrUntilTheTimeOut) {
    auto connection = NewConnection();
    auto command = NewCommand(*connection, u"SELECT 1");
    connection->Connect();
    HeldExecution held(*command);
    // The time-out passes while the execution is still held; the wait reports false and leaves the
    // execution running.
    EXPECT_FALSE(command->WaitExecuting(1));
    EXPECT_TRUE(command->GetExecuting());
    std::thread releaser([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        held.Release();
    });
    // A limit of 0 means no limit: the call returns true only after the releaser has slept its
    // 1200 ms and let the execution go.
    EXPECT_TRUE(command->WaitExecuting(0));
    EXPECT_FALSE(command->GetExecuting());
    // The join keeps held alive while the releaser uses it. The checks before it are EXPECT ones,
    // since leaving the test early would destroy a thread that is still joinable and end the
    // program.
    releaser.join();
}

TEST(UnitServices, UpdateKindsMapToStatementTypes) {
    EXPECT_EQ(UpdateKindToStatementType(platform::ukModify), stUpdate);
    EXPECT_EQ(UpdateKindToStatementType(platform::ukInsert), stInsert);
    EXPECT_EQ(UpdateKindToStatementType(platform::ukDelete), stDelete);
    EXPECT_FALSE(ChangeCursorHook());
}

// The component utilities reach the command's parse and the SQL text of a command or of a
// dataset through the one member of its class.
TEST(ComponentUtils, ParseSQLAndSetSQLReachTheCommandOfEitherKind) {
    auto connection = NewConnection();
    auto command = NewCommand(*connection, u"SELECT 1");
    TDAParams params;
    // Each parameter outside quotes becomes a question mark and is listed in the order of the
    // text. The ':c' is a string literal, so it stays as written and adds no parameter.
    const String parsed = TDBAccessUtils::ParseSQL(
        command.get(), u"SELECT * FROM t WHERE a = :a AND b = ':c' AND d = :d", &params, String());
    EXPECT_EQ(parsed, u"SELECT * FROM t WHERE a = ? AND b = ':c' AND d = ?");
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.Items(0)->GetName(), u"a");
    EXPECT_EQ(params.Items(1)->GetName(), u"d");
    EXPECT_EQ(command->GetSQL().Text(), u"SELECT 1\r\n");  // its own text is not touched

    platform::TStringList text;
    text.SetText(u"SELECT :x");
    TDBAccessUtils::SetSQL(command.get(), text);
    EXPECT_EQ(command->GetSQL().Text(), u"SELECT :x\r\n");
    EXPECT_EQ(command->GetParams().Count(), 1);
    // A dataset scans its parameters with the driver command of its connection's record set.
    std::unique_ptr<RecordSetConnection> dataSetConnection(platform::Create<RecordSetConnection>());
    std::unique_ptr<TCustomDADataSet> dataSet(platform::Create<TCustomDADataSet>(nullptr));
    dataSet->SetConnection(dataSetConnection.get());
    TDBAccessUtils::SetSQL(dataSet.get(), text);
    EXPECT_EQ(dataSet->GetSQL().Text(), u"SELECT :x\r\n");
    EXPECT_EQ(dataSet->GetParams().Count(), 1);
    // A connection is neither a command nor a dataset, so SetSQL has to refuse it with an
    // exception instead of leaving the text unset in silence.
    EXPECT_THROW(TDBAccessUtils::SetSQL(connection.get(), text), platform::Exception);
}

}  // namespace
}  // namespace dal::test
