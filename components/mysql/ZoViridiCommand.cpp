/*
 * Ties the MySQL command, transaction and utility components to the driver classes beneath them.
 * Settings such as the command timeout live on the component and are copied to the driver command,
 * at once if it exists and otherwise when it is bound. The utilities go the other way, from a
 * component to its driver object.
 */
#include "components/access/DBAccessDataSet.h"
#include "components/mysql/MyServices.h"
#include "components/mysql/VorloMonitor.h"
#include "components/mysql/ZoViridi.h"
#include "mysql/MyParser.h"

namespace dal {

// ---------------------------------------------------------------------------------------
// TMyCommand

TMyCommand::TMyCommand(platform::TComponent* owner) : TCustomDASQL(owner) {
    FAutoCommit = true;
    FMacros->SetParserClass(TMyParser::Class());
}

// The command's own connection wins; without one, that of the linked dataset is used. The result
// is null when neither has one.
TCustomMyConnection* TMyCommand::GetConnection() const {
    TCustomDAConnection* connection = FConnection;
    if (!connection && FDataSet && FDataSet->InheritsFrom(TCustomDADataSet::StaticClassInfo()))
        connection = static_cast<TCustomDADataSet*>(FDataSet)->GetConnection();
    return static_cast<TCustomMyConnection*>(connection);
}

void TMyCommand::SetCommandTimeout(int32_t value) {
    if (value == FCommandTimeout) return;
    FCommandTimeout = value;
    if (FICommand) FICommand->SetProp(prCommandTimeout, value);
}

TCRCommand* TMyCommand::CreateICommand() {
    TCRCommand* command = TCustomDASQL::CreateICommand();
    return command ? command : TMySQLCommand::Class()->Create();
}

// Hands over a timeout that was set before the driver command existed, when SetCommandTimeout
// could only store it.
void TMyCommand::BindICommand() {
    if (FICommand) FICommand->SetProp(prCommandTimeout, FCommandTimeout);
    TCustomDASQL::BindICommand();
}

const TFieldTypeMap* TMyCommand::GetFieldTypeMapClass() {
    return TCustomMyFieldTypeMap::Instance();
}

void TMyCommand::AssignTo(platform::TPersistent* dest) const {
    TCustomDASQL::AssignTo(dest);
    if (!dest->InheritsFrom(TMyCommand::StaticClassInfo())) return;
    auto* d = static_cast<TMyCommand*>(dest);
    d->SetBeforeExecute(FBeforeExecute);
    d->SetAfterExecute(FAfterExecute);
}

// ---------------------------------------------------------------------------------------
// TMyTransaction

const TCustomDASQLMonitorClass& TMyTransaction::SQLMonitorClass() const {
    return MySQLMonitorClass();
}

// ttMTS keeps the base class's transaction class; the other types run on the MySQL one.
TCRTransactionClass TMyTransaction::GetTransactionClass() {
    if (FTransactionType == ttMTS) return TDATransaction::GetTransactionClass();
    return TCRTransactionClass::Of<TMySQLTransaction>();
}

// ---------------------------------------------------------------------------------------
// TZoViridiUtils

TMySQLCommand* TZoViridiUtils::FICommand(platform::TComponent* obj) {
    // Datasets are tried first; anything else must be a TMyCommand, since the cast below is
    // unchecked.
    if (auto* dataSet = dynamic_cast<TCustomMyDataSet*>(obj))
        return static_cast<TMySQLCommand*>(dataSet->GetICommand());
    platform::Assert(obj && obj->InheritsFrom(TMyCommand::StaticClassInfo()));
    return static_cast<TMySQLCommand*>(static_cast<TMyCommand*>(obj)->GetICommand());
}

TMySQLRecordSet* TZoViridiUtils::FIRecordSet(TCustomMyDataSet* obj) {
    return static_cast<TMySQLRecordSet*>(obj->GetIRecordSet());
}

}  // namespace dal
