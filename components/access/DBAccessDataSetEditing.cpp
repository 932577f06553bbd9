// The SQL dataset's editing side: full, record and detail refreshes, locks, the edit and post
// hooks with the connection use they need, cached-update apply, default values of new
// records, key lookups and the parameter services the updater calls back.

#include <memory>
#include <vector>

#include "components/access/DASQLMonitor.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessTransaction.h"
#include "components/access/DBAccessUpdater.h"
#include "foundation/CRParser.h"
#include "foundation/MemDataBlob.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::QuietOnUnwind;
using platform::ScopeExit;
using platform::TField;
using platform::Variant;

namespace {

constexpr const char16_t* RefreshCaption = u"Refresh";
constexpr const char16_t* DefaultValuesCaption = u"Select default values";

// One value for a single field, else an array with one element per field.
Variant KeyValuesOf(const std::vector<Variant>& values) {
    // A list of three values gives an array with bounds 0 to 2. An empty list must not get here:
    // GetCurrentKey returns false first, and FindKey raises its error when there are no key
    // fields.
    if (values.size() == 1) return values.front();
    Variant array = platform::VarArrayCreate({0, int32_t(values.size()) - 1}, platform::varVariant);
    for (size_t i = 0; i < values.size(); ++i)
        platform::VarArrayPut(array, values[i], {int32_t(i)});
    return array;
}

// The result is null when the dataset has no service, or when the service's updater is of another
// class, so callers test it before each use.
TDADataSetUpdater* UpdaterOf(const TMemDataSet& dataSet) {
    TDataSetService* service = dataSet.GetDataSetService();
    return service ? platform::ObjectAs<TDADataSetUpdater>(service->GetUpdater()) : nullptr;
}

// Both values are texts and the record set ignores letter case: compared as text.
bool LinkValuesEqual(const Variant& master, const Variant& detail, bool caseSensitive) {
    if (!caseSensitive && platform::VarIsStr(master) && platform::VarIsStr(detail))
        return platform::AnsiCompareText(master.AsString(), detail.AsString()) == 0;
    // Two Nulls match, and a Null never matches a value. VarSameValue therefore compares only
    // pairs where both sides hold something.
    if (master.IsNull() || detail.IsNull()) return master.IsNull() == detail.IsNull();
    return platform::VarSameValue(master, detail);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Default values of new records

bool ParseLiteralExpression(const TSQLParserClass* parserClass, const String& expression,
                            String& literal, bool& isNumber) {
    // A true result means the expression can be set on a field without asking the server. The
    // outputs count only then: for 5 + 1 the literal already holds 5 and isNumber is true when the
    // check for the end of the text fails.
    literal.clear();
    isNumber = false;
    std::unique_ptr<TParser> parser(parserClass->Create(expression));
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    // Quotes kept, so that an unclosed string is told apart; they are taken off below.
    parser->SetQuotedString(true);
    // Numbers in an expression are read with a dot whatever the local settings are.
    // SetDefaultExpressionValues swaps the dot for the local separator afterwards.
    parser->SetDecSeparator(u'.');
    int brackets = 0;
    int code = parser->GetNextToken();
    // Opening brackets are only counted here. For ((5)) the count reaches 2, and the loop at the
    // end then wants exactly two closing brackets, followed by the end of the text.
    while (code == lxLeftBracket) {
        ++brackets;
        code = parser->GetNextToken();
    }
    // An empty expression passes as a literal with empty text, while an opening bracket with
    // nothing after it does not.
    if (code == tokEnd) return brackets == 0;
    if (code == tokNumber) {
        literal = parser->GetLexem();
        isNumber = true;
    } else if (code == tokString) {
        const String& quoted = parser->GetLexem();
        // The closing quote must equal the opening one, and a lone quote is too short to be a
        // pair. For 'abc', five characters long, substr(1, 3) then leaves abc.
        if (quoted.size() < 2 || quoted.back() != quoted.front()) return false;
        literal = quoted.substr(1, quoted.size() - 2);
        // A backslash may escape what follows it (the server reports the text a\b as 'a\\b' and
        // a line break as \n): only the server reads such a literal right.
        if (literal.find(u'\\') != String::npos) return false;
    } else if (platform::SameText(parser->GetLexem(), u"true") ||
               platform::SameText(parser->GetLexem(), u"false")) {
        literal = parser->GetLexem();
    } else {
        return false;
    }
    for (; brackets > 0; --brackets)
        if (parser->GetNextToken() != lxRightBracket) return false;
    // Anything after the literal, such as an operator or a cast, makes this an expression that has
    // to be evaluated elsewhere.
    return parser->GetNextToken() == tokEnd;
}

// ---------------------------------------------------------------------------------------
// Full refresh

bool TCustomDADataSet::GetCurrentKey(CurrentKey& key) {
    // The key is emptied first, so a false result never leaves values of an earlier record in it.
    // FieldNames and the elements of Values are filled in step: name i belongs to value i.
    key = {};
    if (!FIRecordSet || IsEmpty()) return false;
    TFieldDescList descs;
    FIRecordSet->GetKeyFieldDescs(descs);
    // Without key fields, all data fields that are neither blobs nor objects serve as the key.
    // Rows that agree in all of these cannot be told apart by it.
    if (descs.empty()) {
        FIRecordSet->GetDataFieldDescs(descs);
        std::erase_if(descs,
                      [](TFieldDesc* desc) { return desc->GetIsBlob() || desc->GetIsObject(); });
    }
    std::vector<Variant> values;
    // Descriptions are matched to fields by identity, not by name, and a description without a
    // data field is skipped. The key may therefore hold fewer columns than the record set reports.
    for (TFieldDesc* desc : descs)
        for (TField* field : *GetFields())
            if (field->GetFieldKind() == platform::fkData && GetFieldDesc(field) == desc) {
                key.FieldNames.push_back(field->GetFieldName());
                values.push_back(field->GetValue());
                break;
            }
    if (values.empty()) return false;
    key.Values = KeyValuesOf(values);
    return true;
}

// Moves to the record with the noted key and tells whether it was found. A field name that no
// longer exists ends the search before the position is touched, which can happen when the columns
// differ after a reopen.
bool TCustomDADataSet::LocateKeys(const CurrentKey& key) {
    std::vector<TField*> fields;
    for (const String& name : key.FieldNames) {
        TField* field = FindField(name);
        if (!field) return false;
        fields.push_back(field);
    }
    if (!InternalLocate(fields, key.Values, false, 0)) return false;
    // On a real record the resync must land exactly there and centres it in the visible rows. At
    // either end of the data no exact record can be demanded, so the mode is 0.
    Resync(Data->GetEof() || Data->GetBof() ? 0 : platform::rmExact | platform::rmCenter);
    NotifyAfterScroll();
    return true;
}

// Runs the whole refresh again after each connection loss that is reported as EFailOver, then
// returns to the record that was current at the start. The operation pushed here spans all
// attempts and is popped on every way out.
void TCustomDADataSet::RefreshData() {
    TCustomDAConnection* connection = UsedConnection();
    if (connection) connection->PushOperation(clRefresh, connection->IsFailOverAllowed());
    ScopeExit pop(QuietOnUnwind([connection] {
        if (connection) connection->PopOperation();
    }));
    CurrentKey key;
    bool keyNoted = false;
    bool firstAttempt = true;
    for (;;) {
        try {
            BeginConnection(true);
            // The attempt's use goes back on every path unless the reopened cursor keeps it
            // for the rows still to fetch.
            bool ownUse = true;
            // Scope exits run in reverse order, so the prefetch flag set below is reset before
            // this use of the connection is given back. Both are done before a failover handler
            // runs, and the next attempt starts with a use of its own.
            ScopeExit release(QuietOnUnwind([&] {
                if (ownUse) EndConnection();
            }));
            if (FIRecordSet) FIRecordSet->SetNotFetchPrefetchedFields(true);
            ScopeExit prefetched([this] {
                if (FIRecordSet) FIRecordSet->SetNotFetchPrefetchedFields(false);
            });
            // The key is taken once, before the first reload replaces the rows. A repeated attempt
            // keeps it instead of reading from whatever the failed one left.
            if (firstAttempt) {
                firstAttempt = false;
                keyNoted = GetCurrentKey(key);
            }
            UpdateRecordCount();
            // Read once, so that the closing monitor call is made only if the opening one was.
            // Both calls get the same messageID.
            const bool traced = SQLMonitorActive();
            int messageID = 0;
            if (traced)
                SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams, RefreshCaption, messageID,
                                             true);
            // This comes before the parameters are written, so parameter values changed in it
            // still reach the command.
            DoBeforeExecute();
            WriteCommandParams(true);
            TMemDataSet::RefreshData();
            // A cursor that cannot be disconnected takes over this attempt's use of the
            // connection, and fCursorUse records that. If the flag is set already, the cursor has
            // its use and the one taken here goes back, so the cursor never holds two through this
            // path.
            if (!fCursorUse && FIRecordSet && !FIRecordSet->CanDisconnect()) {
                fCursorUse = true;
                ownUse = false;
            }
            if (traced)
                SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams, RefreshCaption, messageID,
                                             false);
            // A refresh has no affected-row count. The value -1 is kept apart from 0 and from
            // positive counts, which RefreshRecord reads as record gone and record found.
            FRowsAffected = -1;
            break;
        } catch (const EFailOver&) {
            connection->RestoreAfterFailOver();
        }
    }
    // The first record is the fallback when there was no current key, or when its record is not
    // among the reloaded rows.
    if (GetActive() && !(keyNoted && LocateKeys(key))) First();
}

// Reopens the data underneath an open dataset, for callers that want to keep the dataset itself
// open. It can still end up closed, after an error, or closed and opened again, when the record
// layout changed.
void TCustomDADataSet::ReopenRecordStore() {
    CheckStore();
    // Both values are read before the reopen because the reopen can change what they report.
    const bool fullReopen = Data->IsFullReopen();
    const int recordSize = Data->GetRecordSize();
    try {
        TMemDataSet::ReopenRecordStore();
    } catch (const EFailOver&) {
        // A failover leaves the dataset open so that the caller's retry loop can repeat the
        // reopen. Other exceptions of the platform close it before they are passed on.
        throw;
    } catch (const platform::Exception&) {
        Close();
        throw;
    }
    // Record buffers made for the old size no longer fit, so the dataset is closed and opened as a
    // whole. With an unchanged size, a full reopen only needs the service to drop its field
    // description references and set up its cursor again.
    if (Data->GetRecordSize() != recordSize) {
        Close();
        Open();
    } else if (fullReopen) {
        if (TDADataSetService* service = DAService()) {
            service->ClearFieldDescRefs();
            service->InitCursor();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Master/detail on the server

bool TCustomDADataSet::CheckMasterChanged(TField* field) {
    // With a local link the base class compares the records. Otherwise the check itself writes the
    // master's values into FParams, which is why RefreshDetail can send the parameters without
    // collecting them first.
    if (OptionLocalMasterDetail()) return TMemDataSet::CheckMasterChanged(field);
    return SetMasterParams(*FParams, field);
}

// Reloads the detail rows for a changed master by running the statement again with new parameters.
// With a local master/detail link, or while the dataset is closed, the base class's part is all
// that happens.
void TCustomDADataSet::RefreshDetail() {
    TMemDataSet::RefreshDetail();
    if (OptionLocalMasterDetail() || !GetActive()) return;
    // This runs before the scope exit below exists, so an exception raised here skips
    // AfterRefresh. Once past this point AfterRefresh is called on failure too, after the
    // operation has been popped.
    if (BeforeRefresh) BeforeRefresh(this);
    TCustomDAConnection* connection = UsedConnection();
    if (connection) connection->PushOperation(clRefresh, connection->IsFailOverAllowed());
    ScopeExit after(QuietOnUnwind([this, connection] {
        if (connection) connection->PopOperation();
        if (AfterRefresh) AfterRefresh(this);
    }));
    {
        // Controls stay disabled over all attempts and are enabled at the end of this block,
        // before the record count is updated and AfterRefresh is called.
        DisableControls();
        ScopeExit enable(QuietOnUnwind([this] { EnableControls(); }));
        for (;;) {
            try {
                BeginConnection(true);
                bool ownUse = true;
                ScopeExit release(QuietOnUnwind([&] {
                    if (ownUse) EndConnection();
                }));
                const bool traced = SQLMonitorActive();
                int messageID = 0;
                if (traced)
                    SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams, RefreshCaption,
                                                 messageID, true);
                DoBeforeExecute();
                // The parameters hold the new master values already.
                WriteCommandParams(true);
                // A pending edit has to be settled while its record still exists, because the
                // reopen below replaces the rows.
                CheckBrowseMode();
                UpdateCursorPos();
                try {
                    ReopenRecordStore();
                } catch (...) {
                    // ReopenRecordStore leaves the dataset open on a failover. Its buffers are
                    // then brought in line with the store before the retry, while a dataset closed
                    // by another error has nothing left to resync.
                    if (GetActive()) {
                        Resync(0);
                        First();
                    }
                    throw;
                }
                // Same rule as in RefreshData: the open cursor keeps one use of the connection,
                // and any further one goes back.
                if (!fCursorUse && FIRecordSet && !FIRecordSet->CanDisconnect()) {
                    fCursorUse = true;
                    ownUse = false;
                }
                // The reloaded rows are put in the order of the index fields before Resync fills
                // the buffers, so that First lands on the first row of that order.
                if (auto* memData = MemDataOfStore(); memData && memData->IndexFieldCount() > 0)
                    memData->SortItems();
                Resync(0);
                First();
                if (traced)
                    SQLMonitorClass().SQLExecute(this, FinalSQL(), FParams, RefreshCaption,
                                                 messageID, false);
                break;
            } catch (const EFailOver&) {
                connection->RestoreAfterFailOver();
            }
        }
    }
    UpdateRecordCount();
    FRowsAffected = -1;
}

// The link itself has changed, not just the master's record. The prepared statement is therefore
// dropped and the SQL marked as modified before the dataset opens again; one that was closed stays
// closed.
void TCustomDADataSet::MasterDetailChanged() {
    const bool wasActive = GetActive();
    Close();
    UnPrepare();
    MarkSQLModified();
    if (wasActive) Open();
}

String TCustomDADataSet::ExtractLinkFieldName(const String& fields, size_t& pos) const {
    String name = TMemDataSet::ExtractLinkFieldName(fields, pos);
    if (name.empty()) return name;
    // The default naming rules serve as long as there is no command to supply its own.
    const TSQLInfo* info = FICommand ? FICommand->GetSQLInfo() : DefaultSQLInfo();
    TSQLObjectInfo parts;
    info->SplitObjectName(name, parts);
    return parts.Name.empty() ? name : info->UnQuote(parts.Name);
}

// On the server the link runs through parameters, so each parameter name is tried as a field name
// in the master and in this dataset. Without a master dataset or parameters, the base class works
// out the pairs.
void TCustomDADataSet::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                           std::vector<TField*>& detailFields) {
    platform::TDataSource* source = GetMasterSource();
    platform::TDataSet* master = source ? source->GetDataSet() : nullptr;
    if (!master || FParams->Count() == 0) {
        TMemDataSet::GetDetailLinkFields(masterFields, detailFields);
        return;
    }
    masterFields.clear();
    detailFields.clear();
    for (int i = 0; i < FParams->Count(); ++i) {
        const String& name = FParams->Items(i)->GetName();
        // The detail side is tried only after the master side has succeeded, so a parameter
        // without a master field adds nothing to the detail list.
        if (AddLinkField(name, master, masterFields)) AddLinkField(name, this, detailFields);
    }
}

// Tells whether the record just posted still belongs to the master's current record. The answer is
// true whenever there is nothing to compare: no open master, a link kept locally, or no link at
// all.
bool TCustomDADataSet::PostedRecordFitsMaster() {
    platform::TDataSource* source = GetMasterSource();
    platform::TDataSet* master = source ? source->GetDataSet() : nullptr;
    if (!master || !master->GetActive() || OptionLocalMasterDetail() || !HasMasterLink())
        return true;
    const bool caseSensitive = !FIRecordSet || FIRecordSet->IsCaseSensitive();
    size_t masterPos = 0, detailPos = 0;
    for (;;) {
        const String masterName = ExtractLinkFieldName(GetMasterFields(), masterPos);
        const String detailName = ExtractLinkFieldName(GetDetailFields(), detailPos);
        // Both lists are walked in pairs and the shorter one ends the comparison. With id;code
        // against dept_id, only id and dept_id are compared.
        if (masterName.empty() || detailName.empty()) return true;
        TField* masterField = master->FindField(masterName);
        TField* detailField = FindField(detailName);
        // A pair with a missing field on either side does not count as a mismatch, and the walk
        // goes on with the next pair.
        if (!masterField || !detailField) continue;
        if (!LinkValuesEqual(masterField->GetValue(), detailField->GetValue(), caseSensitive))
            return false;
    }
}

// ---------------------------------------------------------------------------------------
// Key lookups

void TCustomDADataSet::WaitForRecords() {
    if (GetNonBlocking() && FIRecordSet) FIRecordSet->WaitForFetch();
}

// Values are matched to the key fields by position. Missing ones are filled with default Variants
// and surplus ones are ignored: for a key of two fields, {5} searches for 5 and an unset second
// value, and {5, 6, 7} uses just 5 and 6.
bool TCustomDADataSet::FindKey(const std::vector<Variant>& keyValues) {
    CheckBrowseMode();
    TFieldDescList descs;
    if (FIRecordSet) FIRecordSet->GetKeyFieldDescs(descs);
    if (descs.empty()) platform::DatabaseError(SKeyFieldsReq);
    std::vector<TField*> fields;
    std::vector<Variant> values;
    for (size_t i = 0; i < descs.size(); ++i) {
        TField* field = nullptr;
        for (TField* candidate : *GetFields())
            if (candidate->GetFieldKind() == platform::fkData &&
                GetFieldDesc(candidate) == descs[i]) {
                field = candidate;
                break;
            }
        // The lookup by name covers a key column whose description matched no data field;
        // FieldByName raises an error if that fails as well.
        if (!field) field = FieldByName(descs[i]->GetName());
        fields.push_back(field);
        if (i >= keyValues.size()) {
            values.emplace_back();
            continue;
        }
        const Variant& value = keyValues[i];
        // Each key field takes one plain value. An array is refused because KeyValuesOf builds its
        // own array, with one element per field.
        if (platform::VarIsArray(value))
            platform::DatabaseError(platform::Format(SInvalidKeyValue, {int(i)}));
        values.push_back(value);
    }
    return LocateEx(fields, KeyValuesOf(values), FFindKeyOptions);
}

// The same search as FindKey with lxNearest as the options. The former options come back when this
// returns or raises.
bool TCustomDADataSet::FindNearest(const std::vector<Variant>& keyValues) {
    platform::Restore<TLocateExOptions> options(FFindKeyOptions, lxNearest);
    return FindKey(keyValues);
}

// Takes the key values from the other dataset's current record and looks them up here by field
// name. It goes to the first record if the other dataset is null or has no current key, if a field
// is missing here, or if no record matches.
void TCustomDADataSet::GotoCurrent(TCustomDADataSet* dataSet) {
    CurrentKey key;
    if (!dataSet || !dataSet->GetCurrentKey(key)) {
        First();
        return;
    }
    std::vector<TField*> fields;
    for (const String& name : key.FieldNames) {
        TField* field = FindField(name);
        if (!field) {
            First();
            return;
        }
        fields.push_back(field);
    }
    if (!Locate(fields, key.Values, 0)) First();
}

void TCustomDADataSet::GetKeyFieldNames(platform::TStrings* list) {
    // A closed dataset leaves the caller's list as it was, whereas an open one without key fields
    // empties it.
    if (!GetActive()) return;
    auto update = platform::UpdateSection(*list);
    list->Clear();
    TFieldDescList descs;
    if (FIRecordSet) FIRecordSet->GetKeyFieldDescs(descs);
    for (TFieldDesc* desc : descs) list->Add(desc->GetName());
}

// ---------------------------------------------------------------------------------------
// Settings that keep or check the position

void TCustomDADataSet::SetFiltered(bool value) {
    // The key is noted before the filter changes, because the change may move the position. If the
    // record does not pass the new filter, LocateKeys fails and the position stays where the base
    // class put it.
    CurrentKey key;
    bool keyNoted = false;
    if (GetActive() && value != GetFiltered()) {
        CheckBrowseMode();
        UpdateCursorPos();
        keyNoted = GetCurrentKey(key);
    }
    TMemDataSet::SetFiltered(value);
    if (GetActive() && keyNoted && !IsEmpty()) LocateKeys(key);
}

void TCustomDADataSet::SetIndexFieldNames(const String& value) {
    // Refused before the base class stores anything. An empty value is always let through, so a
    // sort order can still be taken away.
    if (!value.empty() && SmartFetchEnabled() && SmartFetchLiveBlock())
        platform::DatabaseError(SNoIndexFieldNamesWithLiveBlock);
    TMemDataSet::SetIndexFieldNames(value);
}

void TCustomDADataSet::StoreStateFieldValue(platform::TDataSetState state, TField* field,
                                            const Variant& value) {
    if (field->GetDataType() != platform::ftLargeint) {
        TMemDataSet::StoreStateFieldValue(state, field, value);
        return;
    }
    if (field->GetFieldKind() != platform::fkData) return;
    // The field is written while the dataset is temporarily in the given state; the former state
    // returns at the end of the scope, after an exception as well.
    platform::TempState temporary(*this, state);
    if (value.IsNull())
        field->Clear();
    else if (value.Type() == platform::varUInt64)
        // The field of an unsigned column takes the whole value; above 2^63 - 1 no signed
        // integer holds it.
        field->SetAsVariant(value);
    else
        field->SetAsLargeInt(value.AsInt64());
}

void TCustomDADataSet::EmptyTable(const String& tableName) {
    // All requirements are checked before the statement is run. The name is normalized first, with
    // quotes if the option asks for them, and is then placed into the generated SQL.
    if (tableName.empty()) platform::DatabaseError(STableNameNotDefined);
    CheckIRecordSet();
    TDADataSetService* service = DAService();
    TCustomDAConnection* connection = UsedConnection();
    if (!service || !service->GetSQLGenerator() || !connection)
        platform::DatabaseError(SConnectionNotDefined);
    const String name = SQLInfo()->NormalizeName(tableName, OptionQuoteNames());
    connection->ExecSQL(service->GetSQLGenerator()->GenerateEmptyTableSQL(name));
    // The rows held by an open dataset were read before the table was emptied, so they are loaded
    // again.
    if (GetActive()) Refresh();
}

// ---------------------------------------------------------------------------------------
// Parameter services for the updater

void TCustomDADataSet::SetParamTypeFromFieldDesc(TDAParam* param, TFieldDesc* fieldDesc) {
    // Narrows the general field type to what the column declares. A memo description of length
    // 1000 gives a string parameter of size 1000, while one of length 255 or less stays a memo.
    platform::TFieldType type = GetFieldTypeOfDataType(fieldDesc->GetDataType());
    if (type == platform::ftString && fieldDesc->GetFixed())
        type = platform::ftFixedChar;
    else if (type == platform::ftWideString && fieldDesc->GetFixed())
        type = platform::ftFixedWideChar;
    else if (type == platform::ftMemo && fieldDesc->GetLength() > 255)
        type = platform::ftString;
    else if (type == platform::ftWideMemo && fieldDesc->GetLength() > 255)
        type = platform::ftWideString;
    param->SetDataType(type);
    // A column without a subtype of its own passes its data type instead, so the more exact
    // server-side type is not lost in the mapping.
    param->SetSubDataType(fieldDesc->GetSubDataType() != 0 ? fieldDesc->GetSubDataType()
                                                           : fieldDesc->GetDataType());
    if (auto* crDesc = platform::ObjectAs<TCRFieldDesc>(fieldDesc))
        param->SetEncryptor(crDesc->GetEncryptor());
    param->SetSize(fieldDesc->GetLength());
}

void TCustomDADataSet::AssignFieldToParam(TDAParam* param, TField* field, bool old) {
    // Calculated and lookup fields have no column description. They take the plain value path
    // below and skip the type adjustment at the end.
    TFieldDesc* desc = field->GetFieldKind() == platform::fkData ? GetFieldDesc(field) : nullptr;
    if (param->IsSharedObjectDataType(field->GetDataType()) && desc && Data) {
        param->SetDataType(field->GetDataType());
        platform::TRecordBuffer buffer = old ? GetOldValueBuffer() : GetNewValueBuffer();
        TBlob* blob = buffer ? Data->GetBlob(desc, buffer) : nullptr;
        // A new value is shared with the record by reference, while an old value is passed as a
        // clone.
        if (blob && old) {
            // The value from before the edit, released once the parameter holds it.
            TBlob* clone = blob->Clone(true);
            param->SetAsBlobRef(clone);
            clone->Release();
        } else if (blob) {
            param->SetAsBlobRef(blob);
        }
    } else {
        param->AssignFieldValue(field, old ? field->GetOldValue() : field->GetNewValue());
    }
    // This comes last so that the column's description decides type, size and encryptor over
    // whatever the assignment has set.
    if (desc) SetParamTypeFromFieldDesc(param, desc);
}

void TCustomDADataSet::AssignFieldDescToParam(TDAParam* param, TFieldDesc* fieldDesc, bool old) {
    // This must come first, because the branches below choose their path by the encryptor and data
    // type that it sets. Unlike AssignFieldToParam, this method needs no field object, only the
    // column's description.
    SetParamTypeFromFieldDesc(param, fieldDesc);
    platform::TRecordBuffer buffer = old ? GetOldValueBuffer() : GetNewValueBuffer();
    AnsiString fetched;
    if (buffer && FIRecordSet && !param->GetEncryptor() &&
        FIRecordSet->GetFetchedValue(fieldDesc, buffer, fetched)) {
        // An unedited value its field cannot hold exactly goes back as the server sent it:
        // text a string column stores byte for byte, any other column's text the server reads.
        const uint16_t type = fieldDesc->GetDataType();
        const bool bytes =
            type == dtAStr || type == dtExtAStr || type == dtWStr || type == dtExtWStr;
        // Replaces the type set at the top. Subtype and size go to 0 because they described the
        // column's own type, not the text now being sent.
        param->SetDataType(bytes ? platform::ftVarBytes : platform::ftString);
        param->SetSubDataType(0);
        param->SetSize(0);
        if (bytes)
            param->SetValue(platform::VarArrayOfBytes(fetched.data(), fetched.size()));
        else
            param->SetAsString(platform::AnsiToUnicode(fetched));
        return;
    }
    if (param->IsSharedObjectDataType(param->GetDataType())) {
        TBlob* blob = buffer ? Data->GetBlob(fieldDesc, buffer) : nullptr;
        if (blob && !Data->GetNull(fieldDesc, buffer) && blob->IsNull()) {
            // An empty value that is no Null: the parameter's own empty value, never NULL.
            auto* empty = new TBlob(blob->GetIsUnicode());
            const uint8_t none = 0;
            empty->Write(0, 0, &none);
            param->SetAsBlobRef(empty);
            TSharedObject::Release(empty);
            return;
        }
        if (blob && old) {
            TBlob* clone = blob->Clone(true);
            param->SetAsBlobRef(clone);
            clone->Release();
        } else if (blob) {
            param->SetAsBlobRef(blob);
        }
        return;
    }
    Variant value;
    if (buffer) Data->GetMappedFieldAsVariant(fieldDesc, buffer, value, old);
    if (value.IsNull())
        param->Clear();
    else
        param->SetValue(value);
}

bool TCustomDADataSet::SetParamObject(TDAParam* param, TSharedObject* object) {
    // The result tells whether the parameter now holds a different object. Passing the blob it
    // already holds changes nothing and gives false, and so does an object that is not a blob.
    TSharedObject* before = param->ParamObject();
    if (auto* blob = dynamic_cast<TBlob*>(object)) {
        if (blob != before) param->SetAsBlobRef(blob);
    } else if (!object) {
        // A fresh object of the parameter's own; the parameter holds the one reference.
        auto* fresh = new TBlob(param->IsUnicode());
        param->SetAsBlobRef(fresh);
        TSharedObject::Release(fresh);
    }
    return param->ParamObject() != before;
}

// ---------------------------------------------------------------------------------------
// Edit, insert, delete, cancel and post

bool TCustomDADataSet::CanModify() const {
    TDADataSetService* service = DAService();
    return GetActive() && service && service->CanModify();
}

void TCustomDADataSet::InsertData() {
    // The use of the connection taken here outlives the method: it lasts until PostData or
    // CancelData gives it back. The scope exit is only for a failure before the insert has begun.
    TDADataSetUpdater* updater = UpdaterOf(*this);
    const bool keepsUse = updater && updater->NeedConnectionOnInsert();
    if (keepsUse) BeginConnection(true);
    ScopeExit release(QuietOnUnwind([this, keepsUse] {
        if (keepsUse) EndConnection();
    }));
    if (updater) updater->InsertRecordStart();
    TMemDataSet::InsertData();
    // Disarms the scope exit: the insert has started, and from here on the connection use belongs
    // to it.
    release.Release();
}

void TCustomDADataSet::EditData() {
    auto request = OwnRequest();
    TDADataSetUpdater* updater = UpdaterOf(*this);
    // The same arrangement as in InsertData, but with the updater's own condition for edits.
    const bool keepsUse = updater && updater->NeedConnectionOnEdit();
    if (keepsUse) BeginConnection(true);
    ScopeExit release(QuietOnUnwind([this, keepsUse] {
        if (keepsUse) EndConnection();
    }));
    // Called before the base class begins the edit, so an error raised here keeps the edit from
    // starting and the connection use goes back at once.
    if (updater) updater->EditRecordStart();
    TMemDataSet::EditData();
    release.Release();
}

void TCustomDADataSet::DeleteData() {
    auto request = OwnRequest();
    // Runs before the record is removed, while its values are still there for the updater.
    if (TDADataSetUpdater* updater = UpdaterOf(*this)) updater->DeleteRecordStart();
    TMemDataSet::DeleteData();
}

void TCustomDADataSet::CancelData() {
    TDADataSetUpdater* updater = UpdaterOf(*this);
    // The use an edit or insert kept goes back however the cancel ends.
    ScopeExit release(QuietOnUnwind([this, updater] {
        if (updater && updater->NeedConnection()) EndConnection();
    }));
    // The base class's cancel runs on both paths. If the updater fails, the local changes are
    // still undone, and its error is passed on afterwards.
    try {
        if (updater) updater->CancelRecord();
    } catch (...) {
        TMemDataSet::CancelData();
        throw;
    }
    TMemDataSet::CancelData();
}

void TCustomDADataSet::PostData() {
    // Nothing is pending in browse state, so there is no connection use from an edit or insert to
    // give back either.
    if (GetState() == platform::dsBrowse) return;
    auto request = OwnRequest();
    TDADataSetUpdater* updater = UpdaterOf(*this);
    // Gives back the use that InsertData or EditData kept, whether the post succeeds or raises.
    ScopeExit release(QuietOnUnwind([this, updater] {
        if (updater && updater->NeedConnection()) EndConnection();
    }));
    TMemDataSet::PostData();
    if (PostedRecordFitsMaster()) return;
    // With cached updates the change so far exists only in memory, so dropping the record from the
    // set would lose it. An error is raised instead.
    if (GetCachedUpdates()) platform::DatabaseError(SMasterDetailWithCachedUpdates);
    // The record stays in the database; it only no longer belongs to this master.
    if (TMemData* memData = MemDataOfStore()) memData->RemoveRecord();
}

// ---------------------------------------------------------------------------------------
// Default values of new records

void TCustomDADataSet::SetDefaultExpressionValues() {
    // Each field with a default expression is filled in the cheapest way that works: a literal is
    // set directly, then the updater is asked, and what remains goes to the server in a single
    // query. The flag is set for the whole run and restored at the end.
    platform::Restore<bool> setting(FInSettingDefaultExpressionValues, true);
    const TSQLParserClass* parserClass = FICommand ? FICommand->GetParserClass() : GetParserClass();
    const char16_t decimal = platform::FormatSettings().DecimalSeparator;
    TDADataSetUpdater* updater = UpdaterOf(*this);
    String expressions;
    std::vector<TField*> fields;
    for (TField* field : *GetFields()) {
        const String& expression = field->GetDefaultExpression();
        if (expression.empty()) continue;
        String literal;
        bool isNumber = false;
        if (ParseLiteralExpression(parserClass, expression, literal, isNumber)) {
            const bool numeric = dynamic_cast<platform::TNumericField*>(field) != nullptr;
            // Text is converted by the local settings, so with a decimal comma 1.5 becomes 1,5. A
            // quoted '1.5' meant for a text field keeps its dot, since it is neither a number
            // token nor bound for a numeric field.
            if ((isNumber || numeric) && decimal != u'.')
                if (size_t dot = literal.find(u'.'); dot != String::npos) literal[dot] = decimal;
            if (numeric)
                field->SetAsString(literal);
            else
                field->SetAsVariant(Variant(literal));
            continue;
        }
        Variant value;
        if (updater && updater->GetDefaultExpressionValue(expression, value)) {
            field->SetAsVariant(value);
            continue;
        }
        // The order matters: expression i becomes column i of the query, and fields[i] receives
        // it. Two remaining expressions a() and b() give the list a(), b().
        if (!expressions.empty()) expressions += u", ";
        expressions += expression;
        fields.push_back(field);
    }
    if (fields.empty()) return;
    TDADataSetService* service = DAService();
    // Without a SQL generator the remaining fields simply keep their present values.
    if (!service || !service->GetSQLGenerator()) return;
    RunValuesQuery(service->GetSQLGenerator()->GenerateSelectValues(expressions), fields);
}

void TCustomDADataSet::RunValuesQuery(const String& sql, const std::vector<TField*>& fields) {
    TDADataSetUpdater* updater = UpdaterOf(*this);
    if (!updater) return;
    // The updater's query is borrowed, so it has to be made ready for custom use before it is
    // fetched and given its SQL.
    updater->CheckUpdateQuery(stCustom);
    auto* query = dynamic_cast<TCustomDADataSet*>(updater->GetUpdateQuery());
    platform::Assert(query != nullptr);
    query->GetSQL().SetText(sql);
    BeginConnection(true);
    // Declared before the scope exit that closes the query, and so run after it: the query is
    // closed while the connection is still in use.
    ScopeExit end(QuietOnUnwind([this] { EndConnection(); }));
    const bool traced = SQLMonitorActive();
    int messageID = 0;
    if (traced)
        SQLMonitorClass().SQLExecute(this, sql, &query->GetParams(), DefaultValuesCaption,
                                     messageID, true);
    query->Open();
    ScopeExit close(QuietOnUnwind([query] { query->Close(); }));
    if (traced)
        SQLMonitorClass().SQLExecute(this, sql, &query->GetParams(), DefaultValuesCaption,
                                     messageID, false);
    // Only the record the query stands on after opening is read. The loop ends at the shorter of
    // the two lists, so a result with fewer columns leaves the last fields untouched.
    for (size_t i = 0; i < fields.size() && int(i) < query->GetFields()->Count(); ++i)
        fields[i]->SetAsVariant(query->GetFields()->Fields(int(i))->GetValue());
}

// ---------------------------------------------------------------------------------------
// Record refresh and locks

void TCustomDADataSet::RefreshRecord() {
    CheckActive();
    // Pending edits are discarded, not posted, before the record is read again. A cancelled insert
    // ends the method, because the new record had nothing in the database to refresh from.
    switch (GetState()) {
        case platform::dsEdit:
            Cancel();
            break;
        case platform::dsInsert:
            Cancel();
            return;
        case platform::dsSetKey:
            Post();
            break;
        default:
            break;
    }
    if (IsEmpty()) return;
    UpdateCursorPos();
    TDADataSetUpdater* updater = UpdaterOf(*this);
    if (!updater) return;
    auto request = OwnRequest();
    updater->PerformRefreshRecord();
    // Zero rows means the record was not found; it is then removed from the set if the option is
    // on, and the buffers are resynced either way. A negative count leaves the buffers as they
    // are.
    if (FRowsAffected == 0) {
        if (FOptions && FOptions->GetRemoveOnRefresh())
            if (TMemData* memData = MemDataOfStore()) memData->RemoveRecord();
        Resync(0);
    } else if (FRowsAffected > 0) {
        Resync(0);
    }
}

void TCustomDADataSet::RefreshQuick(bool checkDeleted) {
    CheckActive();
    auto request = OwnRequest();
    if (TDADataSetUpdater* updater = UpdaterOf(*this)) updater->RefreshQuick(checkDeleted);
}

void TCustomDADataSet::Lock() {
    CheckActive();
    auto request = OwnRequest();
    if (TDADataSetUpdater* updater = UpdaterOf(*this)) updater->PerformLock();
}

void TCustomDADataSet::UnLock() {
    CheckActive();
    auto request = OwnRequest();
    if (TDADataSetUpdater* updater = UpdaterOf(*this)) updater->PerformUnLock();
}

// ---------------------------------------------------------------------------------------
// Cached-update apply

void TCustomDADataSet::ApplyUpdates(TItemTypes updateRecKinds) {
    // Applies the cached changes as one unit where the connection allows it: auto-commit is turned
    // off for the duration, and the commit follows once all records have gone through.
    CheckActive();
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) platform::DatabaseError(SConnectionNotDefined);
    TDATransaction* transaction = UsedUpdateTransaction();
    // Without several transactions an auto-committed apply cannot be repeated as a whole.
    const bool allowFailOver = connection->IsFailOverAllowed() &&
                               (!FAutoCommit || connection->IsMultipleTransactionsSupported());
    auto request = OwnRequest();
    connection->PushOperation(clApply, allowFailOver);
    ScopeExit pop(QuietOnUnwind([connection] { connection->PopOperation(); }));
    for (;;) {
        try {
            // Read again for each attempt. By then the scope exit below has put the caller's
            // setting back, so a retry does not mistake the temporary false for it.
            const bool autoCommit = FAutoCommit;
            bool startedHere = false;
            if (transaction && (connection->IsRetainingSupported() ||
                                (connection->GetOptions().GetDisconnectedMode() && !autoCommit))) {
                // Only a transaction that was not active before counts as started here. That
                // decides below whether it may be ended or has to stay open for whoever began it.
                startedHere = !transaction->GetActive();
                if (startedHere) transaction->StartTransaction();
                SetAutoCommit(false);
            }
            TDADataSetUpdater* updater = UpdaterOf(*this);
            // A transaction opened by locking records for cached updates exists for this apply, so
            // it is treated as started here and can be committed in full.
            if (!startedHere && updater && updater->GetLockTrStarted() == ltsOnLockCachedUpdates)
                startedHere = true;
            {
                // The setting must be back before the commit decision below, which tests
                // FAutoCommit. With the temporary false still in place, nothing would be
                // committed.
                ScopeExit restore(QuietOnUnwind([this, autoCommit] { SetAutoCommit(autoCommit); }));
                TMemDataSet::ApplyUpdates(updateRecKinds);
            }
            if (transaction && connection->IsRetainingSupported() && FAutoCommit) {
                // A transaction started here is ended. One that was already running is committed
                // but kept open, and only where several transactions are supported; otherwise it
                // is left as it is.
                if (startedHere)
                    transaction->Commit();
                else if (connection->IsMultipleTransactionsSupported())
                    transaction->CommitRetaining();
            }
            return;
        } catch (const EFailOver& e) {
            // Only a loss during the apply itself is repeated, and then from the start. Losses
            // with another cause go to the caller.
            if (e.GetConnLostCause() != clApply) throw;
            connection->RestoreAfterFailOver();
        }
    }
}

}  // namespace dal
