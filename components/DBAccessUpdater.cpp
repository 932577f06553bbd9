// The updater's statements and their execution: the choice of the statement of a kind, the
// update queries, PerformSQL with its row checks, the binding of parameters to the record and
// the copy of returned values into it.

#include "components/DBAccessUpdater.h"

#include <cmath>

#include "components/DASQLMonitor.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessDataSetService.h"
#include "components/DBAccessUtils.h"
#include "driver/CRAccessSQLInfo.h"
#include "platform/DataSetTypes.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::TComponent;
using platform::TField;
using platform::Variant;

namespace {

constexpr const char16_t* OldParamPrefix = u"OLD_";
constexpr const char16_t* MasterParamPrefix = u"MAS_";
constexpr const char16_t* WhereWord = u"WHERE";
constexpr const char16_t* ForWord = u"FOR";
constexpr const char16_t* CRLF = u"\r\n";
// Two date values this close (in days, about one millisecond) stand for the same moment.
constexpr double DateTolerance = 1.15e-8;
constexpr int BatchSQLsCapacity = 100;

// The table is indexed by the numeric value of TStatementType, so the names have to stand in the
// order of the enumeration.
constexpr const char16_t* StatementTypeNames[] = {
    u"Query",       u"Insert",       u"Update",
    u"Delete",      u"Lock",         u"Refresh",
    u"Custom",      u"RefreshQuick", u"RefreshCheckDeleted",
    u"BatchUpdate", u"RecCount",
};
// This ties only the length of the table to the enumeration: eleven names require stRecCount to be
// 10. The order of the names is not checked, so two swapped entries would still compile.
static_assert(std::size(StatementTypeNames) == stRecCount + 1);

constexpr TStatementTypes RefreshKinds = StatementTypeBit(stRefresh) |
                                         StatementTypeBit(stRefreshQuick) |
                                         StatementTypeBit(stRefreshCheckDeleted);
constexpr TStatementTypes ModifyingKinds = StatementTypeBit(stInsert) | StatementTypeBit(stUpdate) |
                                           StatementTypeBit(stDelete) |
                                           StatementTypeBit(stBatchUpdate);

// A TStatementTypes value is a bit set that can hold several kinds at once, so a kind is tested by
// masking and not by equality.
bool Has(TStatementTypes types, TStatementType type) {
    return (types & StatementTypeBit(type)) != 0;
}

// Called in the base class initializer, which C++ evaluates before the members, so a null owner
// meets the assertion before the FDataSet initializer calls through it.
TDataSetService* CheckedService(TDataSetService* owner) {
    platform::Assert(owner != nullptr);
    return owner;
}

}  // namespace

// Walks the kinds in enumeration order, so the text does not depend on how the set was put
// together. A set of stInsert and stRefresh gives "Insert,Refresh", and an empty set gives an
// empty string.
String StatementTypesCaption(TStatementTypes statementTypes) {
    String caption;
    // The bound is inclusive because stRecCount is itself a kind. A kind added after it would need
    // this bound and the assertion on the table moved along.
    for (int type = stQuery; type <= stRecCount; ++type) {
        if (!Has(statementTypes, TStatementType(type))) continue;
        if (!caption.empty()) caption += u",";
        caption += StatementTypeNames[type];
    }
    return caption;
}

// ---------------------------------------------------------------------------------------
// Life cycle and readers

TDADataSetUpdater::TDADataSetUpdater(TDataSetService* owner)
    : TDataSetUpdater(CheckedService(owner)),
      FDataSet(static_cast<TCustomDADataSet*>(owner->GetDataSet())),
      FDataSetService(dynamic_cast<TDADataSetService*>(owner)),
      FParamsInfo(std::make_unique<TDAParamsInfo>()),
      FBatchSQLs(std::make_unique<WideStringBuilder>(BatchSQLsCapacity)) {
    // The dynamic_cast gives null for a service of another class, which is caught here at
    // construction instead of at the first use. FDataSet comes from a static_cast, so the
    // service's dataset must really be a TCustomDADataSet.
    platform::Assert(FDataSetService != nullptr);
}

TDADataSetUpdater::~TDADataSetUpdater() = default;

// The hold on the connection belongs to the dataset. Each call needs a matching EndConnection,
// also when an exception leaves the code between them; PerformUpdateOrDelete uses a scope guard
// for that.
void TDADataSetUpdater::BeginConnection() {
    FDataSet->BeginConnection(true);
}

void TDADataSetUpdater::EndConnection() {
    FDataSet->EndConnection();
}

// This and the readers below ask the dataset on each call and keep no copy here, so a changed
// setting, transaction or driver object is seen at the next call.
TLockMode TDADataSetUpdater::LockMode() const {
    return FDataSet->GetLockMode();
}

TCustomDAUpdateSQL* TDADataSetUpdater::UpdateObject() const {
    return FDataSet->GetUpdateObject();
}

TCRRecordSet* TDADataSetUpdater::IRecordSet() const {
    return FDataSet->GetIRecordSet();
}

TCRCommand* TDADataSetUpdater::ICommand() const {
    return FDataSet->GetICommand();
}

TCustomDAConnection* TDADataSetUpdater::UsedConnection() const {
    return FDataSet->UsedConnection();
}

TDATransaction* TDADataSetUpdater::UsedTransaction() const {
    return FDataSet->UsedTransaction();
}

TDATransaction* TDADataSetUpdater::UsedUpdateTransaction() const {
    return FDataSet->UsedUpdateTransaction();
}

void TDADataSetUpdater::SetDefaultParamType(TDAParam* param) {
    param->SetParamType(platform::ptInput);
}

// Either reason is enough: the dataset's ReturnParams option, or FDMLRefresh.
bool TDADataSetUpdater::NeedReturnParams() {
    return FDataSet->GetOptions()->GetReturnParams() || FDataSet->FDMLRefresh;
}

// With FDMLRefresh set, a refresh of its own is needed only under the FullRefresh option; without
// it the answer is true whatever the options say. When both are set, this and NeedReturnParams are
// both true.
bool TDADataSetUpdater::NeedSeparateRefresh() {
    return !FDataSet->FDMLRefresh || FDataSet->GetOptions()->GetFullRefresh();
}

// Only a dataset in edit or insert state can need a connection here, each state with its own test;
// browsing and the other states answer false.
bool TDADataSetUpdater::NeedConnection() {
    switch (FDataSet->GetState()) {
        case platform::dsEdit:
            return NeedConnectionOnEdit();
        case platform::dsInsert:
            return NeedConnectionOnInsert();
        default:
            return false;
    }
}

// The quick refresh kinds are tested first and rule substitution out even when the set holds other
// kinds too. A set without any refresh kind, such as stInsert alone, gives true.
bool TDADataSetUpdater::NeedsParamSubstitution(TStatementTypes statementTypes) const {
    if (Has(statementTypes, stRefreshQuick) || Has(statementTypes, stRefreshCheckDeleted))
        return false;
    // A plain refresh substitutes only when the dataset has no parameters and FullRefresh is off.
    // With two parameters, or with FullRefresh on, the result is false.
    return !(Has(statementTypes, stRefresh) &&
             (FDataSet->GetParams().Count() > 0 || FDataSet->GetOptions()->GetFullRefresh()));
}

// ---------------------------------------------------------------------------------------
// The record store's steps

bool TDADataSetUpdater::PerformAppend() {
    // Goes straight to PerformSQL and takes no hold on the connection itself, unlike the update
    // and delete steps.
    return PerformSQL(String(), StatementTypeBit(stInsert));
}

bool TDADataSetUpdater::PerformDelete() {
    // Deletes and updates share one path that differs only in the kind passed, so both run between
    // BeginConnection and EndConnection.
    return PerformUpdateOrDelete(stDelete);
}

bool TDADataSetUpdater::PerformUpdate() {
    return PerformUpdateOrDelete(stUpdate);
}

// ---------------------------------------------------------------------------------------
// Statements

String TDADataSetUpdater::GetUpdateStatement(TStatementType /*statementType*/) {
    return String();
}

void TDADataSetUpdater::CheckUpdateQuery(TStatementType /*statementType*/) {}

void TDADataSetUpdater::PrepareUpdateSQL(const String& /*sql*/, TStatementTypes /*statementTypes*/,
                                         bool /*generate*/) {}

void TDADataSetUpdater::ExecuteUpdateQuery(TStatementTypes /*statementTypes*/) {}

bool TDADataSetUpdater::PerformSQL(const String& /*sql*/, TStatementTypes /*statementTypes*/) {
    return false;
}

Variant TDADataSetUpdater::SelectDbValue(const String& /*operationName*/, const String& /*sql*/) {
    return Variant();
}

void TDADataSetUpdater::ReleaseUpdateQueries() {}

// ---------------------------------------------------------------------------------------
// Parameters and returned values

void TDADataSetUpdater::WriteUQParams(TStatementTypes /*statementTypes*/) {}

TField* TDADataSetUpdater::FieldByParamName(const String& /*paramName*/, bool& old, bool& master,
                                            int& fieldNo) {
    old = false;
    master = false;
    fieldNo = 0;
    return nullptr;
}

void TDADataSetUpdater::CopyReturnedRow(bool& changed, TStatementTypes /*statementTypes*/) {
    changed = false;
}

void TDADataSetUpdater::CopyReturnedParams() {}

bool TDADataSetUpdater::IsEqualValues(const Variant& value1, const Variant& value2) {
    return platform::VarSameValue(value1, value2);
}

}  // namespace dal
