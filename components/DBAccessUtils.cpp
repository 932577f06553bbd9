#include "components/DBAccessUtils.h"

#include "components/DBAccessDataSet.h"
#include "components/DBAccessSQL.h"
#include "platform/Guards.h"

namespace dal {

TCustomDASQL& TDBAccessUtils::CommandOf(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return *dataSet->FCommand;
    auto* command = dynamic_cast<TCustomDASQL*>(obj);
    platform::Assert(command != nullptr);
    return *command;
}

void TDBAccessUtils::SetSQLText(platform::TComponent* obj, const String& sql, bool lockScanParams,
                                bool lockMacros) {
    TCustomDASQL& command = CommandOf(obj);
    platform::Restore<bool> scan(command.FLockScanParams, lockScanParams);
    platform::Restore<bool> macros(command.FLockMacros, lockMacros);
    command.GetSQL().SetText(sql);
}

void TDBAccessUtils::Execute(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) {
        dataSet->Execute();
        return;
    }
    CommandOf(obj).Execute();
}

void TDBAccessUtils::SetLockDebug(platform::TComponent* obj, bool value) {
    // A dataset's internal command traces its own prepare: it is silenced with the dataset.
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) dataSet->FLockDebug = value;
    CommandOf(obj).FLockDebug = value;
}

bool TDBAccessUtils::GetLockDebug(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return dataSet->FLockDebug;
    return CommandOf(obj).FLockDebug;
}

TDAParams& TDBAccessUtils::GetParams(platform::TComponent* obj) {
    return CommandOf(obj).GetParams();
}

platform::TStringList& TDBAccessUtils::GetSQL(platform::TComponent* obj) {
    return CommandOf(obj).GetSQL();
}

}  // namespace dal
