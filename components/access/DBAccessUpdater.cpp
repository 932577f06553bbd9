// The updater's statements and their execution: the choice of the statement of a kind, the
// update queries, PerformSQL with its row checks, the binding of parameters to the record and
// the copy of returned values into it.

#include "components/access/DBAccessUpdater.h"

#include <algorithm>
#include <cmath>

#include "components/access/DASQLMonitor.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessEncryption.h"
#include "components/access/DBAccessUpdateSQL.h"
#include "components/access/DBAccessUtils.h"
#include "driver/CRAccessSQLInfo.h"
#include "platform/DataSetTypes.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::TComponent;
using platform::TField;
using platform::Variant;

namespace {

// Both prefixes are matched in any case. OLD_ID asks for the old value of ID, and MAS_ID for the
// master dataset's ID while a master is active. FieldByParamName takes OLD_ off first, so
// OLD_MAS_ID carries both meanings, while MAS_OLD_ID looks in the master for a field called
// OLD_ID.
constexpr const char16_t* OldParamPrefix = u"OLD_";
constexpr const char16_t* MasterParamPrefix = u"MAS_";
constexpr const char16_t* WhereWord = u"WHERE";
constexpr const char16_t* ForWord = u"FOR";
constexpr const char16_t* CRLF = u"\r\n";
// Two date values this close (in days, about one millisecond) stand for the same moment.
constexpr double SameMomentDays = 1.15e-8;
constexpr int BatchSQLsCapacity = 100;

// Indexed by the numeric value of TStatementType, so the entries must stand in the order of the
// enumeration. The assertion below checks the number of entries, not their order: two names
// swapped would still compile and mislabel the trace.
constexpr const char16_t* StatementTypeNames[] = {
    u"Query",       u"Insert",       u"Update",
    u"Delete",      u"Lock",         u"Refresh",
    u"Custom",      u"RefreshQuick", u"RefreshCheckDeleted",
    u"BatchUpdate", u"RecCount",
};
static_assert(std::size(StatementTypeNames) == stRecCount + 1);

// For these kinds the update query takes LongStrings from the dataset, a parameter may be filled
// from the dataset's own parameter of the same name, and CopyReturnedRow may end by refreshing the
// record in the record set.
constexpr TStatementTypes RefreshKinds = StatementTypeBit(stRefresh) |
                                         StatementTypeBit(stRefreshQuick) |
                                         StatementTypeBit(stRefreshCheckDeleted);
// The update query may commit by itself for these kinds alone. A lock or a refresh runs with
// auto-commit off whatever the dataset's setting is, because a commit right after a lock would end
// the transaction that holds it.
constexpr TStatementTypes ModifyingKinds = StatementTypeBit(stInsert) | StatementTypeBit(stUpdate) |
                                           StatementTypeBit(stDelete) |
                                           StatementTypeBit(stBatchUpdate);

// Tests one kind within a set that may hold others, such as a lock together with a refresh. Where
// a kind has to stand alone, CheckRows compares the whole set with == instead.
bool Has(TStatementTypes types, TStatementType type) {
    return (types & StatementTypeBit(type)) != 0;
}

// Whether text begins with the word, in any case.
bool StartsWithWord(const String& text, const char16_t* word) {
    // A plain prefix comparison, with no look at the character after the word. That lets it serve
    // parameter prefixes such as OLD_ in OLD_ID as well as SQL keywords.
    const size_t length = std::char_traits<char16_t>::length(word);
    return text.size() >= length && platform::SameText(text.substr(0, length), word);
}

// Whether the list holds the text, line breaks at the ends aside.
bool SameStatementText(const platform::TStringList& list, const String& text) {
    return platform::SameChars(platform::TrimmedView(list.Text()), platform::TrimmedView(text));
}

// Whether the list holds nothing but blanks and line breaks.
bool IsBlank(const platform::TStrings& list) {
    for (int i = 0; i < list.Count(); ++i) {
        const String line = list.Strings(i);
        // Characters up to the space count as blank, so tabs and control characters do not make a
        // statement. An empty list is blank too, which is how PerformSQL learns that no statement
        // was found.
        if (std::any_of(line.begin(), line.end(), [](char16_t c) { return c > u' '; }))
            return false;
    }
    return true;
}

// Whether the query's driver command holds the text as its statement: the command takes the
// component's text trimmed, so the two agree exactly when the lists do.
bool RunsStatement(const TCustomDADataSet& query, const String& text) {
    const TCRCommand* command = query.GetICommand();
    // Without a driver command nothing is known to be held, so the answer is no and the caller
    // gives the text again.
    return command != nullptr &&
           platform::SameChars(command->GetUserSQL(), platform::TrimmedView(text));
}

// Whether the query's parameters are those of the generated statement, in its order, each as
// a new one would be apart from what writing the values sets anyway (type, subtype, size,
// value). Then they serve the next post of the same statement as they are: making them anew
// for every post only costs.
bool ParamsFitInfo(const TDAParams& params, const TDAParamsInfo& info) {
    // The comparison goes by position. The same names in another order do not fit, because
    // WriteUQParams pairs parameter i with entry i of the generated list and would write values
    // into the wrong places.
    if (params.Count() != info.Count()) return false;
    for (int i = 0; i < params.Count(); ++i) {
        const TDAParam* param = params.Items(i);
        const TDAParamInfo* item = info.Items(i);
        if (!platform::SameChars(param->GetName(), item->ParamName) ||
            param->GetParamType() != platform::TParamType(item->ParamType) || !param->GetBound() ||
            param->GetPrecision() != 0 || param->GetNumericScale() != 0 || param->GetNational() ||
            param->GetValueCount() != 1 || param->ParamObject() != nullptr || param->GetEncryptor())
            return false;
    }
    return true;
}

// A batch parameter's own name: P_<n>_ taken off.
String WithoutIndexedPrefix(const String& name) {
    if (!StartsWithWord(name, TDASQLGenerator::IndexedPrefix)) return name;
    // The search starts at index 2 to pass over the underscore that belongs to the prefix itself.
    // In P_12_ID the next underscore is at index 4, so the name from index 5 on, ID, is returned.
    // A name without a second underscore comes back whole.
    const size_t end = name.find(u'_', 2);
    return end == String::npos ? name : name.substr(end + 1);
}

// Called in the initializer of the base class, so that a null owner is caught before the next
// initializer calls owner->GetDataSet().
TDataSetService* CheckedService(TDataSetService* owner) {
    platform::Assert(owner != nullptr);
    return owner;
}

}  // namespace

// The names follow the order of the enumeration, not the order in which the set was built: a lock
// combined with a refresh reads Lock,Refresh. An empty set gives an empty caption.
String StatementTypesCaption(TStatementTypes statementTypes) {
    String caption;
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
    // The cast yields null for a service of another class. It is checked once here because later
    // methods use FDataSetService without testing it.
    platform::Assert(FDataSetService != nullptr);
}

TDADataSetUpdater::~TDADataSetUpdater() = default;

// PerformSQL and SelectDbValue pair this call with EndConnection through a scope guard, so the
// pair stays balanced on early returns and when a statement raises.
void TDADataSetUpdater::BeginConnection() {
    FDataSet->BeginConnection(true);
}

void TDADataSetUpdater::EndConnection() {
    FDataSet->EndConnection();
}

TLockMode TDADataSetUpdater::LockMode() const {
    return FDataSet->GetLockMode();
}

TCustomDAUpdateSQL* TDADataSetUpdater::UpdateObject() const {
    return FDataSet->GetUpdateObject();
}

TCRRecordSet* TDADataSetUpdater::IRecordSet() const {
    return FDataSet->GetIRecordSet();
}

// Null has two causes: no statement is prepared, or an update object's command is to run, which is
// no dataset. Callers must test the result before they read rows from it.
TCustomDADataSet* TDADataSetUpdater::GetUpdateDataSet() const {
    // Asked several times per statement: the class walk is cheaper than a dynamic_cast.
    return FUpdateQuery != nullptr &&
                   FUpdateQuery->InheritsFrom(TCustomDADataSet::StaticClassInfo())
               ? static_cast<TCustomDADataSet*>(FUpdateQuery)
               : nullptr;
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

bool TDADataSetUpdater::NeedReturnParams() {
    return FDataSet->GetOptions()->GetReturnParams() || FDataSet->FDMLRefresh;
}

// With FDMLRefresh on, NeedReturnParams is true and CheckRows copies back what the modifying
// statement itself returned. A second statement is then needed only if FullRefresh is on.
bool TDADataSetUpdater::NeedSeparateRefresh() {
    return !FDataSet->FDMLRefresh || FDataSet->GetOptions()->GetFullRefresh();
}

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

// The answer serves twice in PrepareUpdateSQL: it tells the generator whether to substitute
// parameter names, and it decides whether the query's parameter list is rebuilt from FParamsInfo.
bool TDADataSetUpdater::NeedsParamSubstitution(TStatementTypes statementTypes) const {
    if (Has(statementTypes, stRefreshQuick) || Has(statementTypes, stRefreshCheckDeleted))
        return false;
    // A refresh loses substitution when the dataset has parameters of its own or FullRefresh is
    // on. Neither matters to the other kinds: a generated INSERT is substituted even with
    // FullRefresh on.
    return !(Has(statementTypes, stRefresh) &&
             (FDataSet->GetParams().Count() > 0 || FDataSet->GetOptions()->GetFullRefresh()));
}

// ---------------------------------------------------------------------------------------
// The record store's steps

bool TDADataSetUpdater::PerformAppend() {
    // The empty text leaves the choice of statement to PerformSQL. False means that no statement
    // was found, not that the server refused one, since a refusal raises. Under StrictUpdate the
    // missing statement is an error too, reported as zero rows affected.
    if (!PerformSQL(String(), StatementTypeBit(stInsert))) {
        if (FDataSet->GetOptions()->GetStrictUpdate())
            platform::DatabaseError(platform::Format(SUpdateFailedFound, {0}));
        return false;
    }
    // The identity value goes into the record before the separate refresh below, so that a refresh
    // statement bound to that field searches with the value returned for the insert and not with
    // what the field held before.
    SetIdentityFieldValue();
    // The id was stored on the query that ran the INSERT. When an update object's command ran it
    // there is no such query, and the dataset keeps its former FLastInsertId.
    if (auto* query = GetUpdateDataSet()) FDataSet->FLastInsertId = query->FLastInsertId;
    if ((FDataSet->GetRefreshOptions() & RefreshOptionBit(roAfterInsert)) != 0 &&
        NeedSeparateRefresh())
        PerformRefreshRecordInUpdate();
    return true;
}

bool TDADataSetUpdater::PerformDelete() {
    const bool result = PerformUpdateOrDelete(stDelete);
    if (!result) CheckNothingLost(stDelete);
    return result;
}

bool TDADataSetUpdater::PerformUpdate() {
    const bool result = PerformUpdateOrDelete(stUpdate);
    if (!result) CheckNothingLost(stUpdate);
    return result;
}

// Called after PerformUpdateOrDelete has returned false. Under StrictUpdate a delete then raises
// in every case, while an update raises only if RecordModified finds a changed field, so posting
// an unchanged record passes quietly.
void TDADataSetUpdater::CheckNothingLost(TStatementType statementType) {
    // Without a statement (no updating table) a changed or deleted record would only change
    // locally: the server never hears of it.
    if (!FDataSet->GetOptions()->GetStrictUpdate()) return;
    if (statementType == stDelete || RecordModified()) {
        // Set before the error is raised, so that the dataset's count agrees with the zero in the
        // message and does not keep the count of an earlier statement.
        FDataSet->FRowsAffected = 0;
        platform::DatabaseError(platform::Format(SUpdateFailedFound, {0}));
    }
}

// Compares the old and the new record buffer field by field and stops at the first difference.
// When the record set, the generator or either buffer is missing there is nothing to compare, and
// the record counts as unmodified.
bool TDADataSetUpdater::RecordModified() {
    TCRRecordSet* recordSet = IRecordSet();
    TDASQLGenerator* generator = FDataSetService->GetSQLGenerator();
    if (recordSet == nullptr || generator == nullptr) return false;
    void* oldRecBuf = FDataSet->GetOldValueBuffer();
    void* newRecBuf = FDataSet->GetNewValueBuffer();
    if (oldRecBuf == nullptr || newRecBuf == nullptr) return false;
    TFieldDescs* fields = recordSet->GetFields();
    for (int i = 0; i < fields->Count(); ++i) {
        TFieldDesc* desc = fields->GetItems(i);
        // Top-level data fields decide. Fields nested in a parent, and calculated values that are
        // merely kept in the record, are passed over.
        if (desc->GetParentField() != nullptr || desc->GetFieldDescKind() != fdkData) continue;
        if (generator->FieldModified(desc, oldRecBuf, newRecBuf)) return true;
    }
    return false;
}

void TDADataSetUpdater::SetIdentityFieldValue() {
    TCRRecordSet* recordSet = IRecordSet();
    TFieldDesc* identity = recordSet != nullptr ? recordSet->GetIdentityField() : nullptr;
    Variant value;
    // The test order matters: the value is asked for only once an identity column is known. If
    // none is returned, the record stays as it was.
    if (identity == nullptr || !GetIdentityFieldValue(value)) return;
    if (TField* field = FDataSet->FindField(identity->GetName())) {
        // A read-only field takes a returned value: ReadOnly is lifted for the assignment.
        platform::ScopeExit writable(
            [field, readOnly = field->GetReadOnly()] { field->SetReadOnly(readOnly); });
        field->SetReadOnly(false);
        field->SetNewValue(value);
        return;
    }
    // The record set has the identity column but the dataset has no field object for it, so the
    // value goes straight into the record's buffer. The record set cannot be null here, since the
    // identity description came from it.
    recordSet->PutFieldAsVariant(identity, FDataSet->GetNewValueBuffer(), value);
}

// ---------------------------------------------------------------------------------------
// Statements

String TDADataSetUpdater::GetUpdateStatement(TStatementType statementType) {
    platform::TStringList* list = FDataSet->GetUpdateSQL(statementType);
    if (list == nullptr) return String();
    String text = list->Text();
    if (statementType == stRefresh) {
        text = platform::Trim(text);
        // A refresh text may be just a condition. WHERE ID = :ID is cut to ID = :ID and added to
        // the dataset's final SELECT. A text that starts otherwise, such as a whole SELECT, is
        // used as written, apart from the trimming.
        if (StartsWithWord(text, WhereWord)) {
            const String condition =
                platform::Trim(text.substr(std::char_traits<char16_t>::length(WhereWord)));
            return FDataSet->SQLAddWhere(FDataSet->FinalSQL(), condition);
        }
    } else if (statementType == stLock) {
        text = platform::Trim(text);
        // A lock text such as FOR UPDATE is a tail, not a statement. It goes on a new line after
        // the refresh statement, which the recursive call may itself build from a bare WHERE
        // condition.
        if (StartsWithWord(text, ForWord)) return GetUpdateStatement(stRefresh) + CRLF + text;
    }
    return text;
}

void TDADataSetUpdater::CheckUpdateQuery(TStatementType statementType) {
    // Each kind has one slot. Its query is created on first use, owned by the slot and reused by
    // later statements of the kind, so everything below must set the query up again for the
    // present state of the dataset.
    std::unique_ptr<TComponent>& slot = FUpdateComponents[statementType];
    TCustomDAConnection* connection = UsedConnection();
    if (slot == nullptr) {
        platform::Assert(connection != nullptr);
        slot.reset(connection->CreateDataSet());
    }
    FUpdateQuery = slot.get();
    // The updates are the only update queries made here; they are datasets.
    auto* query = GetUpdateDataSet();
    platform::Assert(query != nullptr);
    if (query->GetConnection() != connection) query->SetConnection(connection);
    // The updater traces the statement itself, under the kinds' caption.
    TDBAccessUtils::SetLockDebug(query, true);

    // The rows of the last run are closed before the transaction, the encryption and the options
    // are set for the next one.
    query->Close();
    TDATransaction* transaction = FFixedTransaction;
    // A fixed transaction goes before any other. A refresh or a custom statement reads through the
    // update transaction if the dataset has one set and it is active, so that it sees changes not
    // yet committed there. Otherwise it reads through the dataset's ordinary transaction.
    if (transaction == nullptr) {
        if (statementType == stRefresh || statementType == stCustom) {
            transaction =
                FDataSet->FUpdateTransaction != nullptr && FDataSet->FUpdateTransaction->GetActive()
                    ? UsedUpdateTransaction()
                    : UsedTransaction();
        } else {
            transaction = UsedUpdateTransaction();
        }
    }
    query->SetTransaction(transaction);
    // The rows it returns hold the stored, encrypted values: it decrypts them as the dataset
    // does, so that a refreshed or locked record holds the plain values.
    query->SetEncryption(*FDataSet->GetEncryption());
    query->CheckIRecordSet();
    if (TCRRecordSet* recordSet = query->GetIRecordSet()) recordSet->SetComponent(query);
    // The text of a batch is many statements joined. PerformSQL hands this query the parameters
    // collected in FBatchParams, so the query must not derive a list of its own from the text, and
    // what an earlier flush left is cleared.
    if (statementType == stBatchUpdate) {
        query->FCommand->SetParamCheck(false);
        query->GetParams().Clear();
    }
    query->SetReadOnly(true);
    TDADataSetOptions* own = FDataSet->GetOptions();
    TDADataSetOptions* options = query->GetOptions();
    options->SetNumberRange(false);
    options->SetFlatBuffers(true);
    // Values must come back in the shape in which the dataset holds them. If a CHAR(10) value were
    // trimmed here but padded there, AB would differ from AB with eight blanks, and the lock check
    // in CopyReturnedRow would report a changed record.
    options->SetTrimFixedChar(own->GetTrimFixedChar());
    options->SetTrimVarChar(own->GetTrimVarChar());
    options->SetSetEmptyStrToNull(own->GetSetEmptyStrToNull());
    options->SetFullRefresh(own->GetFullRefresh());
    options->SetInsertAllSetFields(own->GetInsertAllSetFields());
    options->SetCompressBlobMode(own->GetCompressBlobMode());
    if (Has(RefreshKinds, statementType)) options->SetLongStrings(own->GetLongStrings());
    SetUpdateQueryOptions(statementType);
}

// Chooses the statement and makes FUpdateQuery ready, without running it. A component of the
// update object goes before everything, even the caller's sql. After it the first text that is not
// empty wins: the caller's, the collected batch, the update object's list, the dataset's list, and
// last the generator's if generate is set.
void TDADataSetUpdater::PrepareUpdateSQL(const String& sql, TStatementTypes statementTypes,
                                         bool generate) {
    // Only a generated statement fills this list again. Left empty, it tells WriteUQParams and
    // CopyReturnedParams to find fields by parameter name, so entries of an earlier statement must
    // not survive into this one.
    FParamsInfo->Clear();
    FIsUsedIndexNameForFields = false;
    const TStatementType kind = KindOf(statementTypes);

    FUpdateQuery = nullptr;
    // ----- Update object: its component of the kind runs with its own text and settings.
    if (TCustomDAUpdateSQL* updateObject = UpdateObject()) {
        // Returning here means that the component runs as its owner set it up: neither the
        // transaction and options of CheckUpdateQuery nor the auto-commit setting below are
        // applied to it.
        if (TComponent* component = updateObject->GetObjectIndex(kind)) {
            UseUpdateObjectComponent(component);
            return;
        }
    }
    // -----
    CheckUpdateQuery(kind);
    auto* query = static_cast<TCustomDADataSet*>(FUpdateQuery);
    query->SetAutoCommit((statementTypes & ModifyingKinds) != 0 && FDataSet->GetAutoCommit());

    String text = sql;
    if (text.empty() && kind == stBatchUpdate) text = PrepareBatchSQL(FBatchSQLs->ToString());
    // ----- Update object: its statement of the kind comes before the dataset's own.
    if (text.empty() && UpdateObject() != nullptr) {
        if (platform::TStringList* list = UpdateObject()->GetSQLText(kind)) text = list->Text();
    }
    // -----
    if (text.empty()) {
        text = GetUpdateStatement(kind);
        if (!text.empty() && FDataSet->GetMacros().Count() > 0) FDataSet->GetMacros().Expand(text);
    }
    // The same rule as in CollectsIntoBatch, which PerformSQL and WriteUQParams ask. The two must
    // stay alike: if they differed, a statement's text could be collected while its parameters
    // were not, or the reverse.
    const bool batching =
        IsBatchUpdate() && kind != stBatchUpdate && kind != stLock && kind != stRefresh;
    bool generated = false;
    if (text.empty() && generate) {
        generated = true;
        const bool substitute = NeedsParamSubstitution(statementTypes);
        TDASQLGenerator* generator = FDataSetService->GetSQLGenerator();
        generator->SetSubstituteParamName(substitute);
        const bool modifiedFieldsOnly = !(FDataSet->HasState(platform::csDesigning) ||
                                          FDataSet->GetOptions()->GetUpdateAllFields());
        // Within a batch the generator gets the statement's number, so that its parameter names
        // differ from those of the other statements. Outside a batch it gets -1.
        text = generator->GenerateSQL(*FParamsInfo, kind, modifiedFieldsOnly,
                                      batching ? FBatchStatements : -1);
        FIsUsedIndexNameForFields = generator->GetIsUsedIndexNameForFields();
        // A statement that names its columns by field index decrypts the columns the
        // generator listed; one that names them as the table does (a lock's SELECT *, a full
        // refresh) keeps the dataset's list.
        if (FIsUsedIndexNameForFields)
            query->GetEncryption()->SetFields(generator->GetRefreshSQLFields());
        TDAParams& params = query->GetParams();
        // The text goes in again when its prepared statement may be gone or is not to be
        // kept. An INSERT, UPDATE or DELETE query that is not prepared and runs this very text
        // keeps it, as giving it again would only make the driver take it anew; a query of
        // rows takes it again, as that resets what its last rows left.
        const bool modifying = kind >= stInsert && kind <= stDelete;
        const bool renew = !FDataSet->GetOptions()->GetPrepareUpdateSQL() || DisconnectedMode();
        // With PrepareUpdateSQL on and the connection not in disconnected mode, renew is false. A
        // second post that generates the same UPDATE then finds its text in the driver command,
        // keep holds, and the text is not set again.
        const bool keep = modifying
                              ? RunsStatement(*query, text) && !(renew && query->GetPrepared())
                              : SameStatementText(query->GetSQL(), text) && !renew;
        // A user's handler may leave a parameter that no field fills to the handler: only
        // without one does a parameter carry nothing over from the last post.
        const bool keepParams = substitute && keep && !batching &&
                                !FDataSet->HasBeforeUpdateExecute() &&
                                ParamsFitInfo(params, *FParamsInfo);
        if (substitute && !keepParams) {
            params.BeginUpdate();
            platform::ScopeExit endUpdate([&params] { params.EndUpdate(); });
            params.Clear();
            // The parameters are added in the order of FParamsInfo, because WriteUQParams later
            // pairs the two by position. Types and values are left to that step, apart from the
            // parameter's direction, which is set here.
            for (int i = 0; i < FParamsInfo->Count(); ++i) {
                TDAParamInfo* info = FParamsInfo->Items(i);
                TDAParam* param = static_cast<TDAParam*>(params.Add());
                param->SetName(info->ParamName);
                param->SetParamType(platform::TParamType(info->ParamType));
            }
        }
        if (!keep) TDBAccessUtils::SetSQLText(query, text, substitute, modifying);
    }
    if (batching && !text.empty()) {
        // A generated text already carries the statement's number in its parameter names. A text
        // written by the user gets it from IndexedUserText.
        String batchText = generated ? text : IndexedUserText(text);
        if (FBatchSQLs->GetLength() > 0) FBatchSQLs->Append(CRLF);
        FBatchSQLs->Append(batchText);
        FBatchSQLs->Append(GetBatchSeparator());
        // Raised last, since both the generator and IndexedUserText have just used the present
        // number. Raising it earlier would give the text a number that belongs to the next
        // statement.
        ++FBatchStatements;
    }
    // A text from the caller, the lists or the batch is set only if it differs from what the query
    // holds. For a repeated statement the query thus keeps its text and its parameter list.
    if (!generated && !SameStatementText(query->GetSQL(), text)) {
        query->GetParams().Clear();
        query->GetSQL().SetText(text);
    }
    if (FDataSet->GetOptions()->GetPrepareUpdateSQL() && !DisconnectedMode() && !batching)
        query->GetOptions()->SetAutoPrepare(true);
}

void TDADataSetUpdater::UseUpdateObjectComponent(TComponent* component) {
    // A dataset or a command runs the statement; a dataset built from a table name has no
    // text of its own to check.
    auto* query = dynamic_cast<TCustomDADataSet*>(component);
    // Other classes are refused here because later code relies on it: CheckRows casts whatever is
    // not a dataset to TCustomDASQL without a further test.
    if (query == nullptr && dynamic_cast<TCustomDASQL*>(component) == nullptr)
        platform::DatabaseError(u"FUpdateQuery is " + component->ClassName());
    const bool ownText = query != nullptr && query->BuildsOwnSQL();
    if (!ownText && platform::Trim(TDBAccessUtils::GetSQL(component).Text()).empty())
        platform::DatabaseError(SUpdateObjectEmptySQL);
    // Assigned after the checks. PrepareUpdateSQL has set FUpdateQuery to null, so when a check
    // raises, the cleanup in PerformSQL finds no query and leaves the component alone.
    FUpdateQuery = component;
}

// Reduces a set to the one kind whose slot and lists are used. Lock with refresh gives stLock and
// insert alone gives stInsert, but insert with refresh matches no single kind and gives stCustom,
// as does an empty set.
TStatementType TDADataSetUpdater::KindOf(TStatementTypes statementTypes) {
    // A lock statement also delivers the refreshed row.
    if (Has(statementTypes, stLock) && Has(statementTypes, stRefresh))
        statementTypes &= ~StatementTypeBit(stRefresh);
    for (int type = stQuery; type <= stRecCount; ++type)
        if (statementTypes == StatementTypeBit(TStatementType(type))) return TStatementType(type);
    return stCustom;
}

// True means that the statement is stored for a later flush instead of being run now. Locks and
// refreshes are excluded even during a batch update, since their rows are read right after they
// run.
bool TDADataSetUpdater::CollectsIntoBatch(TStatementTypes statementTypes) {
    const TStatementType kind = KindOf(statementTypes);
    return kind != stBatchUpdate && kind != stLock && kind != stRefresh && IsBatchUpdate();
}

bool TDADataSetUpdater::DisconnectedMode() const {
    TCustomDAConnection* connection = UsedConnection();
    return connection != nullptr && connection->GetOptions().GetDisconnectedMode();
}

String TDADataSetUpdater::IndexedUserText(const String& text) {
    // Each statement of a batch names its parameters apart: P_<number>_<name>. The update
    // query's driver command parses with the dataset's dialect and holds no state of the
    // dataset's own statement.
    const String prefix =
        String(u":") + TDASQLGenerator::IndexedPrefix + platform::IntToStr(FBatchStatements) + u"_";
    TCRCommand* command = static_cast<TCustomDADataSet*>(FUpdateQuery)->GetICommand();
    platform::Assert(command != nullptr);
    // For the statement numbered 2 the prefix is :P_2_, so :ID in the user's text becomes :P_2_ID.
    return command->ParseSQL(text, nullptr, prefix);
}

void TDADataSetUpdater::ExecuteUpdateQuery(TStatementTypes statementTypes) {
    TDAParams& params = TDBAccessUtils::GetParams(FUpdateQuery);
    // PerformSQL marks the parameters ctUserChecked before the user's handler and the run. The
    // guard puts the mark back to ctGenerated even when the execution raises.
    platform::ScopeExit generatedAgain([&params] { params.SetParamsChangeType(ctGenerated); });
    if (!FDataSet->SQLMonitorActive()) {
        TDBAccessUtils::Execute(FUpdateQuery);
        return;
    }
    const String text = TDBAccessUtils::GetSQL(FUpdateQuery).Text();
    const String caption = StatementTypesCaption(statementTypes);
    int messageID = 0;
    // One messageID goes through the call before the run and the call after it, so the monitor can
    // match the two. If the execution raises, the second call is not made.
    FDataSet->SQLMonitorClass().SQLExecute(FDataSet, text, &params, caption, messageID, true);
    TDBAccessUtils::Execute(FUpdateQuery);
    FDataSet->SQLMonitorClass().SQLExecute(FDataSet, text, &params, caption, messageID, false);
}

// Prepares a statement, binds its parameters, lets the user's handler change them, runs it and
// checks the rows. False means that no statement was found; failures raise. True does not prove
// that anything ran, since a statement collected into a batch also returns true.
bool TDADataSetUpdater::PerformSQL(const String& sql, TStatementTypes statementTypes) {
    BeginConnection();
    // Created after BeginConnection has succeeded, so a connection that could not be opened is not
    // ended. The guard also covers the return for a blank statement. It tests FUpdateQuery because
    // the preparation may raise before a query is chosen.
    platform::ScopeExit finish(platform::QuietOnUnwind([this, statementTypes] {
        if (FUpdateQuery != nullptr) {
            if (auto* query = GetUpdateDataSet()) query->Close();
            if (!Has(statementTypes, stBatchUpdate))
                ReleaseParamObjects(TDBAccessUtils::GetParams(FUpdateQuery));
        }
        EndConnection();
    }));
    PrepareUpdateSQL(sql, statementTypes, true);
    if (IsBlank(TDBAccessUtils::GetSQL(FUpdateQuery))) return false;

    const bool flush = Has(statementTypes, stBatchUpdate);
    const bool collecting = CollectsIntoBatch(statementTypes);
    TDAParams& params = TDBAccessUtils::GetParams(FUpdateQuery);
    if (flush) {
        if (FBatchParams != nullptr) params.Assign(FBatchParams.get());
    } else {
        WriteUQParams(statementTypes);
    }
    if (!collecting) {
        params.SetParamsChangeType(ctUserChecked);
        if (FDataSet->HasBeforeUpdateExecute()) {
            FDataSet->DoBeforeUpdateExecute(statementTypes, &params);
            for (int i = 0; i < params.Count(); ++i) {
                TDAParam* param = params.Items(i);
                // Checked after the handler has run, because the handler may be what gives a
                // parameter its type. A result parameter may stay untyped.
                if (param->GetDataType() == platform::ftUnknown &&
                    param->GetParamType() != platform::ptResult)
                    platform::DatabaseError(
                        platform::Format(SUnknownParamDataType, {param->GetName()}));
            }
        }
    }
    const bool lockInFixedTransaction = Has(statementTypes, stLock) &&
                                        FFixedTransaction != nullptr &&
                                        UsedConnection()->IsMultipleTransactionsSupported();
    const int32_t uncommittedBefore =
        lockInFixedTransaction ? FFixedTransaction->FUnCommitedStatementCount : 0;
    // A collected statement skips the run, the row checks and both of the user's handlers. Its
    // text and parameters are already stored for the flush.
    if (!collecting) {
        ExecuteUpdateQuery(statementTypes);
        CheckRows(statementTypes);
    }
    if (TCRRecordSet* recordSet = IRecordSet()) {
        if (void* recBuf = FDataSet->GetNewValueBuffer()) recordSet->ClearChangedIndicators(recBuf);
    }
    // A lock that found its row holds it until the transaction ends: it counts as one
    // uncommitted statement, whether or not its execution counted it (a SELECT that returns
    // rows is not counted there). One that found no row holds nothing and counts not at all.
    if (lockInFixedTransaction && FFixedTransaction != nullptr) {
        auto* query = GetUpdateDataSet();
        platform::Assert(query != nullptr);
        const bool found = query->GetActive() && query->GetRecordCount() > 0;
        // Suppose the count was 3 before the lock. If a row was found and the count is still 3, it
        // becomes 4; if the execution already made it 4, it stays. If no row was found and the
        // count is 4, it goes back to 3.
        int32_t& count = FFixedTransaction->FUnCommitedStatementCount;
        if (found && count == uncommittedBefore)
            ++count;
        else if (!found && count > uncommittedBefore)
            --count;
    }
    if (!collecting) FDataSet->DoAfterUpdateExecute(statementTypes, &params);
    return true;
}

// Judges the result by kind. The two quick refresh kinds have their own methods, a lock or refresh
// with open rows is judged by the number of rows returned, and the rest by the number of rows
// affected.
void TDADataSetUpdater::CheckRows(TStatementTypes statementTypes) {
    // Null for an update object's command: it returns no rows, only a count and parameters.
    auto* query = GetUpdateDataSet();
    const bool strict = FDataSet->GetOptions()->GetStrictUpdate();
    if (statementTypes == StatementTypeBit(stRefreshCheckDeleted)) {
        CheckDeletedRecords();
        return;
    }
    if (statementTypes == StatementTypeBit(stRefreshQuick)) {
        RefreshQuickRecords();
        return;
    }
    const bool lockOrRefresh = Has(statementTypes, stLock) || Has(statementTypes, stRefresh);
    if (lockOrRefresh && query != nullptr && query->GetActive()) {
        // One record was asked for, so under StrictUpdate both 0 and 2 rows raise with that
        // number. Without StrictUpdate no rows leaves the record as it is, and with more than one
        // the current row is copied.
        const int count = query->GetRecordCount();
        FDataSet->FRowsAffected = count;
        if (strict && count != 1)
            platform::DatabaseError(platform::Format(SRefreshFailed, {count}));
        // A lock issued without a refresh passes its row on only if the check mode asks for it and
        // roBeforeEdit is off. CopyReturnedRow then compares the row under cmException and copies
        // it under cmRefresh.
        const bool copyLockRow =
            Has(statementTypes, stLock) && (FCheckMode == cmException || FCheckMode == cmRefresh) &&
            (FDataSet->GetRefreshOptions() & RefreshOptionBit(roBeforeEdit)) == 0;
        if (count > 0 && (Has(statementTypes, stRefresh) || copyLockRow)) {
            bool changed = false;
            CopyReturnedRow(changed, statementTypes);
        }
        return;
    }
    // A flush ends here: the number of rows that joined statements affected is not judged against
    // a single record, and no values are copied back.
    if (Has(statementTypes, stBatchUpdate)) return;
    const int count = query != nullptr
                          ? query->GetRowsAffected()
                          : static_cast<TCustomDASQL*>(FUpdateQuery)->GetRowsAffected();
    FDataSet->FRowsAffected = count;
    // A negative count stands for a count the driver does not know.
    if (strict && (count == 0 || count >= 2)) {
        if (Has(statementTypes, stLock)) platform::DatabaseError(SRecordChanged);
        platform::DatabaseError(platform::Format(SUpdateFailedFound, {count}));
    }
    if (NeedReturnParams() || Has(statementTypes, stRefresh)) {
        // Depending on the updater, returned values arrive as a row or in parameters. A row is
        // read only from an open query that is not at its end, so a statement that returned
        // nothing leaves the record as posted.
        if (ReturnedValuesAsRow()) {
            if (query != nullptr && query->GetActive() && !query->GetEof()) {
                bool changed = false;
                CopyReturnedRow(changed, statementTypes);
            }
        } else {
            CopyReturnedParams();
        }
    }
}

void TDADataSetUpdater::ReleaseParamObjects(TDAParams& params) {
    for (int i = 0; i < params.Count(); ++i) {
        TDAParam* param = params.Items(i);
        if (param->ParamObject() == nullptr) continue;
        if (dynamic_cast<TBlob*>(param->ParamObject()) == nullptr) {
            param->Clear();
            continue;
        }
        // The BLOB is the posted record's own: emptying it would empty the record's value. A
        // change of type lets go of it, and the type set again gives the parameter a new one.
        const platform::TFieldType type = param->GetDataType();
        param->SetDataType(platform::ftUnknown);
        param->SetDataType(type);
    }
}

Variant TDADataSetUpdater::SelectDbValue(const String& operationName, const String& sql) {
    // Uses the query kept for stCustom, whose text is replaced below, so nothing may rely on what
    // an earlier custom statement left there.
    CheckUpdateQuery(stCustom);
    auto* query = static_cast<TCustomDADataSet*>(FUpdateQuery);
    query->GetSQL().SetText(sql);
    BeginConnection();
    platform::ScopeExit end([this] { EndConnection(); });
    const bool traced = FDataSet->SQLMonitorActive();
    int messageID = 0;
    if (traced)
        FDataSet->SQLMonitorClass().SQLExecute(FDataSet, sql, &query->GetParams(), operationName,
                                               messageID, true);
    query->Execute();
    // Takes the first column of the first row, before Close drops that row. A statement without
    // columns or without rows gives an empty Variant, which the caller has to allow for.
    Variant value = query->GetFields()->Count() > 0 && !query->GetEof()
                        ? query->GetFields()->Fields(0)->GetValue()
                        : Variant();
    query->Close();
    if (traced)
        FDataSet->SQLMonitorClass().SQLExecute(FDataSet, sql, &query->GetParams(), operationName,
                                               messageID, false);
    return value;
}

// Closes and unprepares the updater's queries but keeps the objects in their slots, so the next
// statement of a kind reuses its query.
void TDADataSetUpdater::ReleaseUpdateQueries() {
    for (std::unique_ptr<TComponent>& component : FUpdateComponents) {
        if (component == nullptr) continue;
        if (auto* query = dynamic_cast<TCustomDADataSet*>(component.get())) {
            query->Close();
            query->UnPrepare();
        } else if (auto* command = dynamic_cast<TCustomDASQL*>(component.get())) {
            command->UnPrepare();
        }
    }
    // The last statement may have run on an update object's component, which its owner
    // may have freed since: only the updater's own queries are touched.
    const bool own = std::any_of(FUpdateComponents.begin(), FUpdateComponents.end(),
                                 [this](const auto& c) { return c.get() == FUpdateQuery; });
    if (!own) FUpdateQuery = nullptr;
    if (auto* query = GetUpdateDataSet()) ReleaseParamObjects(query->GetParams());
}

// ---------------------------------------------------------------------------------------
// Parameters

void TDADataSetUpdater::WriteUQParams(TStatementTypes statementTypes) {
    // Each parameter gets its value from a field found by position in FParamsInfo if the statement
    // was generated, else by its name. A parameter with no field goes to WriteUnboundParam.
    TDAParams& queryParams = TDBAccessUtils::GetParams(FUpdateQuery);
    const bool batching = CollectsIntoBatch(statementTypes);
    TDAParams* target = &queryParams;
    int first = 0;
    if (batching) {
        if (FBatchParams == nullptr) FBatchParams = std::make_unique<TDAParams>(nullptr);
        // The parameters of a batch stand one after another. If 3 are already collected and this
        // statement has 2, first is 3 and the loop below writes to positions 3 and 4, while the
        // names and count still come from the query.
        first = FBatchParams->Count();
        FBatchParams->BeginUpdate();
        platform::ScopeExit endUpdate([this] { FBatchParams->EndUpdate(); });
        for (int i = 0; i < queryParams.Count(); ++i) {
            TDAParam* source = queryParams.Items(i);
            FBatchParams->CreateParam(source->GetDataType(), source->GetName(),
                                      source->GetParamType());
        }
        target = FBatchParams.get();
    }
    const bool refreshQuick =
        Has(statementTypes, stRefreshQuick) || Has(statementTypes, stRefreshCheckDeleted);
    // For a refresh the two lists are aligned at their ends. With 5 entries and 3 parameters the
    // shift is 2, so parameter 0 takes entry 2. With 1 entry and 3 parameters it is -2: only
    // parameter 2 finds an entry, and the others are looked up by name.
    const int shift =
        Has(statementTypes, stRefresh) ? FParamsInfo->Count() - queryParams.Count() : 0;
    for (int i = 0; i < queryParams.Count(); ++i) {
        auto* param = static_cast<TDAParam*>(target->Items(first + i));
        bool old = false;
        bool master = false;
        int fieldNo = 0;
        TField* field = nullptr;
        if (FParamsInfo->Count() > 0 && !refreshQuick) {
            const int index = batching ? i : i + shift;
            if (index >= 0 && index < FParamsInfo->Count()) {
                TDAParamInfo* info = FParamsInfo->Items(index);
                old = info->Old;
                if (info->FieldDesc != nullptr)
                    field = FDataSet->FindField(info->FieldDesc->GetName());
            }
        }
        String name = param->GetName();
        if (field == nullptr) {
            // Quotes come off before the batch prefix, because the prefix is recognised only at
            // the very start of the name.
            name = FDataSet->SQLInfo()->UnQuote(name);
            if (batching) name = WithoutIndexedPrefix(name);
            // A detail linked through parameters takes them from its master's fields.
            const bool linkedByParams = FDataSet->GetMasterSource() != nullptr &&
                                        FDataSet->GetMasterFields().empty() &&
                                        FDataSet->GetDetailFields().empty();
            // In a refresh, a name may belong both to a field and to one of the dataset's own
            // parameters. The parameter wins: field stays null, so that WriteUnboundParam gets to
            // look for the dataset's parameter. A detail linked through its parameters is exempt
            // and looks for a field first.
            const bool ownParam = !linkedByParams && FDataSet->GetParams().Count() > 0 &&
                                  Has(statementTypes, stRefresh) &&
                                  FDataSet->FindParam(name) != nullptr;
            if (!ownParam) field = FieldByParamName(name, old, master, fieldNo);
        }
        if (field != nullptr) {
            WriteFieldParam(*param, field, old, master, fieldNo, name);
        } else {
            WriteUnboundParam(*param, name, old, statementTypes);
        }
        if (refreshQuick && FDataSet->IsMasterActive()) FDataSet->SetMasterParams(queryParams);
    }
}

// While inserting, a parameter that asks for the old value gets the current one, as a new record
// has no earlier state. A deferred post is the exception and still reads the old value.
bool TDADataSetUpdater::UseOldValue(bool old) const {
    return old && (FDataSet->GetState() != platform::dsInsert || FDataSet->GetInDeferredPost());
}

void TDADataSetUpdater::WriteFieldParam(TDAParam& param, TField* field, bool old, bool master,
                                        int fieldNo, const String& paramName) {
    const bool useOld = UseOldValue(old);
    // A master field belongs to another dataset, so this dataset's field descriptions do not apply
    // to it and the value is taken from the field itself.
    if (master) {
        param.AssignFieldValue(field, useOld ? field->GetOldValue() : field->GetValue());
        return;
    }
    // The number found in a parameter name such as :3 goes first, and the field's own description
    // is used if the number gives none.
    TFieldDesc* desc = fieldNo > 0 ? FDataSet->GetFieldDesc(fieldNo) : nullptr;
    if (desc == nullptr) desc = FDataSet->GetFieldDesc(field);
    if (desc == nullptr) platform::DatabaseError(platform::Format(SNoCorrespondParam, {paramName}));
    WriteDescParam(param, desc, useOld);
}

void TDADataSetUpdater::WriteUnboundParam(TDAParam& param, const String& name, bool old,
                                          TStatementTypes statementTypes) {
    platform::Assert(!name.empty());
    TFieldDesc* desc = nullptr;
    // A name that starts with a digit may be a column number: 3 means field 3. Something like 1ST
    // does not convert, gives 0 and is looked up as a column name below.
    if (!name.empty() && name[0] >= u'0' && name[0] <= u'9') {
        const int fieldNo = platform::StrToIntDef(name, 0);
        if (fieldNo > 0) desc = FDataSet->GetFieldDesc(fieldNo);
    }
    if (desc == nullptr && IRecordSet() != nullptr) desc = IRecordSet()->FindField(name);
    if (desc != nullptr && desc->GetIsObject()) {
        WriteDescParam(param, desc, false);
        return;
    }
    // The dataset's own parameter of the same name comes before the column, but only for refresh
    // kinds or if it is a result parameter. An INSERT or UPDATE would thus take the column's value
    // for a name that both share.
    TDAParam* own = FDataSet->FindParam(name);
    if (own != nullptr &&
        ((statementTypes & RefreshKinds) != 0 || own->GetParamType() == platform::ptResult)) {
        param.Assign(own);
        return;
    }
    if (desc != nullptr) {
        WriteDescParam(param, desc, UseOldValue(old));
        return;
    }
    // Nothing supplies a value. That is an error unless the statement itself fills the parameter,
    // or the user has a BeforeUpdateExecute handler, which runs after this step and may set it.
    if (!FDataSet->HasBeforeUpdateExecute() && param.GetParamType() != platform::ptOutput &&
        param.GetParamType() != platform::ptResult)
        platform::DatabaseError(platform::Format(SNoCorrespondParam, {param.GetName()}));
}

void TDADataSetUpdater::WriteDescParam(TDAParam& param, TFieldDesc* desc, bool old) {
    FDataSet->AssignFieldDescToParam(&param, desc, old);
}

// Turns a parameter name into a field and reports through old, master and fieldNo how its value is
// to be read. The three are reset first, so what the caller passed in does not count. Null means
// that no field matches.
TField* TDADataSetUpdater::FieldByParamName(const String& paramName, bool& old, bool& master,
                                            int& fieldNo) {
    old = false;
    master = false;
    fieldNo = 0;
    String name = paramName;
    platform::TDataSet* masterDataSet = nullptr;
    if (StartsWithWord(name, OldParamPrefix)) {
        old = true;
        name = name.substr(std::char_traits<char16_t>::length(OldParamPrefix));
    }
    if (FDataSet->IsMasterActive() && StartsWithWord(name, MasterParamPrefix)) {
        master = true;
        name = name.substr(std::char_traits<char16_t>::length(MasterParamPrefix));
        masterDataSet = FDataSet->GetMasterSource()->GetDataSet();
    }
    if (old || master) {
        // A field that carries the whole name is meant, prefix and all.
        if (TField* whole = FDataSet->FindField(paramName)) {
            old = false;
            master = false;
            return whole;
        }
        // The search ends in the master. If the master lacks the field the result is null, even if
        // this dataset has a field of that name.
        if (master) return masterDataSet->FindField(name);
    }
    if (!name.empty() && name[0] >= u'0' && name[0] <= u'9') {
        // For :3 the field whose number is 3 is returned, with fieldNo set so that WriteFieldParam
        // can go by the number. If no field has that number, the digits are tried as a field name.
        const int number = platform::StrToIntDef(name, 0);
        for (TField* field : *FDataSet->GetFields()) {
            if (field->GetFieldNo() == number) {
                fieldNo = number;
                return field;
            }
        }
    }
    return FDataSet->FindField(name);
}

// ---------------------------------------------------------------------------------------
// Returned values

void TDADataSetUpdater::CopyReturnedRow(bool& changed, TStatementTypes statementTypes) {
    changed = false;
    auto* query = static_cast<TCustomDADataSet*>(FUpdateQuery);
    TCRRecordSet* recordSet = IRecordSet();
    if (recordSet == nullptr) return;
    void* recBuf = FDataSet->GetNewValueBuffer();
    if (recBuf == nullptr) return;
    // In this mode the returned row is only compared with the record: the first difference raises
    // and nothing is written. In the other modes the row is copied into the record.
    const bool compareLock = Has(statementTypes, stLock) && FCheckMode == cmException &&
                             (FDataSet->GetRefreshOptions() & RefreshOptionBit(roBeforeEdit)) == 0;
    const platform::TDataSetState state = FDataSet->GetState();
    const bool editing = state == platform::dsEdit || state == platform::dsInsert ||
                         state == platform::dsSetKey || FDataSet->GetCachedUpdates();
    TDASQLGenerator* generator = FDataSetService->GetSQLGenerator();
    // A lock taken as the edit is posted (optimistic) brings the row in around the edit: a
    // field the user changed keeps the value the post is to write.
    void* oldRecBuf = Has(statementTypes, stLock) && !compareLock && generator != nullptr &&
                              state == platform::dsEdit
                          ? FDataSet->GetOldValueBuffer()
                          : nullptr;
    for (TField* column : *query->GetFields()) {
        TFieldDesc* desc = nullptr;
        if (FIsUsedIndexNameForFields) {
            const int index = generator->DecodeFieldIndex(column->GetFieldName());
            if (index >= 0 && index < recordSet->GetFields()->Count())
                desc = recordSet->GetFields()->GetItems(index);
        } else {
            desc = recordSet->FindField(column->GetFieldName());
        }
        if (desc == nullptr) continue;
        TField* field = FDataSet->GetFields()->FieldByNumber(desc->GetFieldNo());
        const Variant value = column->GetValue();
        if (compareLock && field != nullptr) {
            // During an edit the current value may hold the user's change, so the old value is
            // compared. If 5 was read and the user typed 7, a stored 5 passes and a stored 6
            // raises.
            const Variant current = editing ? field->GetOldValue() : field->GetValue();
            if (!IsEqualValues(value, current)) platform::DatabaseError(SRecordChanged);
            continue;
        }
        if (oldRecBuf != nullptr && oldRecBuf != recBuf &&
            generator->FieldModified(desc, oldRecBuf, recBuf))
            continue;
        // Compared before the value is overwritten below. Only a difference in a quick refresh
        // field sets changed; differences in other fields are copied without being reported.
        if (IsRefreshQuickField(desc)) {
            Variant current;
            recordSet->GetFieldAsVariant(desc, recBuf, current);
            if (!IsEqualValues(value, current)) changed = true;
        }
        if (value.IsNull() || value.IsEmpty())
            recordSet->SetNull(desc, recBuf, true);
        else
            recordSet->PutFieldAsVariant(desc, recBuf, value, true);
    }
    if (compareLock) return;
    // Calculated values kept in the record follow the values just copied.
    if (recordSet->OnGetCachedBuffer) {
        // The handler is given the whole record, so one cached field is enough reason to call it
        // and the loop then stops. A record set without cached fields skips the call.
        for (TFieldDesc* desc : recordSet->GetFields()->All()) {
            if (desc->GetFieldDescKind() != fdkCached) continue;
            recordSet->OnGetCachedBuffer(recBuf, nullptr);
            break;
        }
    }
    if ((statementTypes & RefreshKinds) != 0 && !recordSet->GetInCacheProcessing() &&
        !FRefreshInUpdate && FDataSet->GetState() != platform::dsInsert)
        recordSet->RefreshRecord(recBuf);
}

void TDADataSetUpdater::CopyReturnedParams() {
    TDAParams& params = TDBAccessUtils::GetParams(FUpdateQuery);
    for (int i = 0; i < params.Count(); ++i) {
        TDAParam* param = params.Items(i);
        // An input parameter brings nothing back, but it is skipped only where UseParamType says
        // that the parameter's direction may be relied on.
        if (UseParamType(param) && param->GetParamType() == platform::ptInput) continue;
        TField* field = nullptr;
        bool old = false;
        // Fields are found as they were when the parameters were written: by position for a
        // generated statement, by name for another. A master's field is dropped, as returned
        // values belong to this dataset's record.
        if (FParamsInfo->Count() > 0) {
            if (i < FParamsInfo->Count()) {
                TDAParamInfo* info = FParamsInfo->Items(i);
                old = info->Old;
                if (info->FieldDesc != nullptr)
                    field = FDataSet->FindField(info->FieldDesc->GetName());
            }
        } else {
            bool master = false;
            int fieldNo = 0;
            field = FieldByParamName(param->GetName(), old, master, fieldNo);
            if (master) field = nullptr;
        }
        // A parameter that stood for an old value is not copied back, since that would overwrite
        // the record's new value with the one used to find the row.
        if (field == nullptr || old) continue;
        // A read-only field takes a returned value: ReadOnly is lifted for the assignment.
        platform::ScopeExit writable(
            [field, readOnly = field->GetReadOnly()] { field->SetReadOnly(readOnly); });
        field->SetReadOnly(false);
        if (param->GetIsNull()) {
            field->SetNewValue(Variant::Null());
        } else {
            const Variant value = param->GetValue();
            if (!IsEqualValues(value, field->GetValue())) field->SetNewValue(value);
        }
    }
}

// Dates and timestamps get a tolerance, because storing and reading may round them. Two moments
// 0.4 ms apart differ by about 4.6e-9 days and are equal; 2 ms apart, about 2.3e-8, are not. The
// tolerance needs both values to be of the same type, so a date against a timestamp has only the
// first comparison.
bool TDADataSetUpdater::IsEqualValues(const Variant& value1, const Variant& value2) {
    if (platform::VarSameValue(value1, value2)) return true;
    const platform::TVarType type = value1.Type();
    if (type != value2.Type() || (type != platform::varDate && type != platform::varSQLTimeStamp))
        return false;
    return std::fabs(value1.AsDateTime() - value2.AsDateTime()) <= SameMomentDays;
}

}  // namespace dal
