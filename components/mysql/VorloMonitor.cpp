#include "components/mysql/VorloMonitor.h"

#include "components/access/DBAccessUpdater.h"
#include "components/access/DBAccessUtils.h"
#include "components/mysql/ZoViridi.h"

namespace dal {

std::atomic<TCustomMySQLMonitor*> TCustomMySQLMonitor::fActiveMonitor{nullptr};
std::atomic<bool> TCustomMySQLMonitor::fCommandsHooked{false};

TCustomDASQLMonitor* TCustomMySQLMonitorClass::GetActiveMonitor() const {
    return TCustomMySQLMonitor::ActiveMonitor();
}

const TCustomDASQLMonitorClass& MySQLMonitorClass() {
    // Never destroyed, for the connections in globals that are destroyed after it.
    static const TCustomMySQLMonitorClass* instance = new TCustomMySQLMonitorClass();
    return *instance;
}

TCustomMySQLMonitor::~TCustomMySQLMonitor() {
    ReleaseActiveMonitor();
}

void TCustomMySQLMonitor::BeforeDestruction() {
    TCustomDASQLMonitor::BeforeDestruction();
    ReleaseActiveMonitor();
}

void TCustomMySQLMonitor::ReleaseActiveMonitor() {
    TCustomMySQLMonitor* self = this;
    fActiveMonitor.compare_exchange_strong(self, nullptr);
}

void TCustomMySQLMonitor::SetActiveMonitor() {
    TCustomMySQLMonitor* none = nullptr;
    fActiveMonitor.compare_exchange_strong(none, this);
}

void TCustomMySQLMonitor::CommandExecuted(const String& sql) {
    CallOnSQL(FObject, sql, tfMisc);
}

void TCustomMySQLMonitor::HookCommands(platform::TObject* obj, bool hook) {
    std::vector<TCRCommand*> commands;
    if (auto* command = platform::ObjectAs<TMyCommand>(obj)) {
        commands.push_back(TDBAccessUtils::GetICommand(command));
    } else if (auto* dataSet = platform::ObjectAs<TCustomMyDataSet>(obj)) {
        commands.push_back(TDBAccessUtils::GetICommand(dataSet));
        auto* service = dataSet->GetDataSetService();
        auto* updater =
            service ? platform::ObjectAs<TDADataSetUpdater>(service->GetUpdater()) : nullptr;
        if (updater && updater->GetUpdateQuery())
            commands.push_back(TDBAccessUtils::GetICommand(updater->GetUpdateQuery()));
    } else {
        return;
    }
    if (hook) fCommandsHooked.store(true);
    FObject = hook ? obj : nullptr;
    for (TCRCommand* command : commands) {
        auto* myCommand = platform::ObjectAs<TMySQLCommand>(command);
        if (!myCommand) continue;
        // The hook lives in the component's own commands, so it may name the component; the
        // monitor is looked up at each call, as an error can skip the unhooking.
        if (hook)
            myCommand->SetOnExecute([obj](const String& sql) {
                if (TCustomMySQLMonitor* monitor = ActiveMonitor()) {
                    monitor->FObject = obj;
                    monitor->CommandExecuted(sql);
                }
            });
        else
            myCommand->SetOnExecute({});
    }
}

void TCustomMySQLMonitor::InternalSQLExecute(platform::TObject* obj, const String& sql,
                                             TDAParams* params, const String& caption,
                                             int& messageID, bool before) {
    // The statement as sent reaches only OnSQL: without a handler nothing is hooked.
    // Until a command has been hooked there is nothing to unhook after the execution.
    if (FActive && (FTraceFlags & TraceFlag(tfMisc)) &&
        (before ? bool(FOnSQLEvent) : fCommandsHooked.load()))
        HookCommands(obj, before);
    TCustomDASQLMonitor::InternalSQLExecute(obj, sql, params, caption, messageID, before);
}

}  // namespace dal
