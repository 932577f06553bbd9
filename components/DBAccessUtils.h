#pragma once

// Reaches into datasets and commands on behalf of the other components of the unit: the
// statement text set without a rescan, the execution of either kind of statement component,
// and the switch that keeps a component's own statements off the SQL monitor.

#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

class TCustomDASQL;
class TDAParams;

class TDBAccessUtils {
public:
    // The component's SQL text; lockScanParams keeps its parameter objects, lockMacros its
    // macros. The component must be a TCustomDADataSet or a TCustomDASQL.
    static void SetSQLText(platform::TComponent* obj, const String& sql, bool lockScanParams,
                           bool lockMacros);
    // Runs the dataset's or the command's statement once.
    static void Execute(platform::TComponent* obj);
    // While set, the component's statements do not reach the SQL monitor.
    static void SetLockDebug(platform::TComponent* obj, bool value);
    static bool GetLockDebug(platform::TComponent* obj);
    static TDAParams& GetParams(platform::TComponent* obj);
    static platform::TStringList& GetSQL(platform::TComponent* obj);

private:
    // The command that holds the component's statement: a dataset's internal one.
    static TCustomDASQL& CommandOf(platform::TComponent* obj);
};

}  // namespace dal
