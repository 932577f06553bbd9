#pragma once

// The MySQL monitor: the first one made in the process serves every MySQL component, and it
// also hands the statement text exactly as sent to the server (parameter values written in)
// to OnSQL.

#include <atomic>

#include "components/access/DASQLMonitor.h"

namespace dal {

class TCustomMySQLMonitor;

// The class side the MySQL connection names.
class TCustomMySQLMonitorClass : public TCustomDASQLMonitorClass {
public:
    TCustomDASQLMonitor* GetActiveMonitor() const override;
    String GetCaption() const override { return u"Vorlo"; }
};

const TCustomDASQLMonitorClass& MySQLMonitorClass();

class TCustomMySQLMonitor : public TCustomDASQLMonitor {
    PLATFORM_CLASS(TCustomMySQLMonitor, TCustomDASQLMonitor)

    explicit TCustomMySQLMonitor(platform::TComponent* owner = nullptr)
        : TCustomDASQLMonitor(owner) {}
    ~TCustomMySQLMonitor() override;
    void BeforeDestruction() override;

    const TCustomDASQLMonitorClass& MonitorClass() const override { return MySQLMonitorClass(); }
    // The process-wide MySQL monitor, or null.
    static TCustomMySQLMonitor* ActiveMonitor() { return fActiveMonitor.load(); }

    void InternalSQLExecute(platform::TObject* obj, const String& sql, TDAParams* params,
                            const String& caption, int& messageID, bool before) override;

protected:
    void SetActiveMonitor() override;
    // The driver command's statement as sent.
    void CommandExecuted(const String& sql);

    platform::TObject* FObject = nullptr;  // not owned: the component whose command is hooked

private:
    void HookCommands(platform::TObject* obj, bool hook);
    void ReleaseActiveMonitor();

    static std::atomic<TCustomMySQLMonitor*> fActiveMonitor;
    // Set at the first hooking in the process, by any monitor, and never cleared.
    static std::atomic<bool> fCommandsHooked;
};

class TMyMonitor : public TCustomMySQLMonitor {
    PLATFORM_CLASS(TMyMonitor, TCustomMySQLMonitor)

    explicit TMyMonitor(platform::TComponent* owner = nullptr) : TCustomMySQLMonitor(owner) {}
};

}  // namespace dal
