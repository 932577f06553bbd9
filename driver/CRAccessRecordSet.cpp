// The driver record set: life cycle, numbered properties, opening and execution, fetching
// rows into the record list in blocks, and navigation over what is loaded.

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/CRAccess.h"
#include "driver/DASQLGenerator.h"
#include "foundation/MemDataSlots.h"
#include "platform/Guards.h"

namespace dal {

using platform::Variant;

namespace {

// The two states in which a cursor has nothing left to read: not running, and read to its end.
// Fetch skips reading in both, FetchBlock drops its buffer in them, and CanDisconnect allows the
// connection to go.
bool CursorDone(TCursorState state) {
    return state == csInactive || state == csFetched;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The class side

const TCRRecordSetDataClass* TCRRecordSetDataClass::Instance() {
    // A function-local static is built on the first call, once even when several threads call
    // together, and lives until the program ends, so the pointer can be kept.
    static const TCRRecordSetDataClass instance;
    return &instance;
}

TFieldDesc* TCRRecordSetDataClass::CreateFieldDesc() const {
    return new TCRFieldDesc(this);
}

// ---------------------------------------------------------------------------------------
// Life cycle

TCRRecordSet::TCRRecordSet() : FTmpFields(std::make_unique<TFieldDescs>()) {
    FieldDescsChanged();
}

// The command comes first because the two objects after it are made from classes the command
// names. CreateCommand must therefore leave FCommand set, which the assertion checks before it is
// used.
void TCRRecordSet::AfterConstruction() {
    TMemData::AfterConstruction();
    CreateCommand();
    platform::Assert(FCommand != nullptr);
    FTablesInfo = std::make_unique<TCRTablesInfo>(FCommand->GetTableInfoClass());
    FDataTypeMap.reset(FCommand->GetMapRulesClass().Create());
}

void TCRRecordSet::BeforeDestruction() {
    TMemData::BeforeDestruction();
    FreeFetchBuffer();
}

// The explicit resets fix the order, command first and tables information second, whatever order
// the members are declared in.
TCRRecordSet::~TCRRecordSet() {
    FCommand.reset();
    FTablesInfo.reset();
}

// Takes ownership of the command; one attached earlier is destroyed here.
void TCRRecordSet::AttachCommand(TCRCommand* value) {
    FCommand.reset(value);
}

void TCRRecordSet::InitData() {
    TMemData::InitData();
    // Every block went back with the records.
    fFetchBlock = nullptr;
}

// fFetchBlock does not own its block. It is forgotten once the base has freed the data, so that
// FetchBlock allocates a new block instead of refilling one that is gone.
void TCRRecordSet::FreeData() {
    TMemData::FreeData();
    fFetchBlock = nullptr;
    ClearSmartFetchData();
}

// clear() alone would keep the capacity, so the shrink asks for the memory back. An empty buffer
// is also the sign by which FetchBlock knows to call AllocFetchBuffer again.
void TCRRecordSet::FreeFetchBuffer() {
    FFetchBuffer.clear();
    FFetchBuffer.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------
// Command and connection

TCRConnection* TCRRecordSet::GetConnection() const {
    return FCommand->GetConnection();
}

void TCRRecordSet::SetConnection(TCRConnection* value) {
    FCommand->SetConnection(value);
}

void TCRRecordSet::SetTransaction(TCRTransaction* value) {
    FCommand->SetTransaction(value);
}

void TCRRecordSet::SetSQL(const String& value) {
    FCommand->SetSQL(value);
}

void TCRRecordSet::SetTrimFixedChar(bool value) {
    TMemData::SetTrimFixedChar(value);
    FCommand->SetTrimFixedChar(value);
}

// State and type are reset along with the command, so Fetch finds nothing to read and RowsReturn
// answers false until the command gets a type again.
void TCRRecordSet::CloseCommand() {
    FCommand->Close();
    FCommand->SetCursorState(csInactive);
    FCommand->SetCommandType(ctUnknown);
}

bool TCRRecordSet::NeedConvertEOL() const {
    TCRConnection* connection = GetConnection();
    return connection != nullptr && connection->GetConvertEOL();
}

// A cursor that is merely prepared also answers False, since only the inactive and the fully read
// state count as done.
bool TCRRecordSet::CanDisconnect() {
    platform::Assert(FCommand != nullptr);
    return CursorDone(FCommand->GetCursorState());
}

bool TCRRecordSet::RowsReturn() {
    return FCommand->GetCommandType() == ctCursor;
}

bool TCRRecordSet::NeedInitFieldsOnPrepare() {
    return FCommand->GetCommandType() == ctCursor;
}

// Lets ExecFetch describe the fields even for a prepared record set: when it was asked for
// explicitly, or when there are no fields yet to read rows into.
bool TCRRecordSet::NeedInitFieldsOnFetch() {
    return FForceInitFieldsOnFetch || FFields->Count() == 0;
}

// Does not go through UnPrepare, so the clearing of FTablesInfo done there does not happen here.
void TCRRecordSet::Disconnect() {
    InternalUnPrepare();
    FPrepared = false;
}

// ---------------------------------------------------------------------------------------
// Numbered properties

bool TCRRecordSet::SetProp(int prop, const Variant& value) {
    switch (prop) {
        case prUniDirectional:
            FUniDirectional = value.AsBoolean();
            // Rows already passed are not kept in this mode, so reading everything at once is
            // switched off. Setting prUniDirectional back to False does not switch it on again.
            if (FUniDirectional) FFetchAll = false;
            break;
        case prFetchRows: {
            const int32_t rows = value.AsInteger();
            // A block holds at most MaxFetchRows items; a refused value changes nothing.
            if (rows < 1 || rows > MaxFetchRows) throw platform::EDatabaseError(SInvalidFetchRows);
            // Only a real change drops the buffer, which was allocated under the old row count;
            // repeating the current value keeps it.
            if (rows != FFetchRows) {
                FreeFetchBuffer();
                FFetchRows = rows;
            }
            break;
        }
        case prFetchAll:
            // While prLockFetchAll is set the request is ignored without an error, and in
            // unidirectional mode True is stored as False.
            if (!FLockFetchAll) FFetchAll = value.AsBoolean() && !FUniDirectional;
            break;
        case prLongStrings:
            FLongStrings = value.AsBoolean();
            break;
        case prFlatBuffers:
            FFlatBuffers = value.AsBoolean();
            break;
        case prIndexFieldNames:
            SetIndexFieldNames(value.AsString());
            break;
        case prCompressBlob:
            FCommand->SetProp(prop, value);
            break;
        case prReadOnly:
            FReadOnly = value.AsBoolean();
            break;
        case prLockFetchAll:
            FLockFetchAll = value.AsBoolean();
            break;
        case prExtendedFieldsInfo:
            FExtendedFieldsInfo = value.AsBoolean();
            break;
        case prDefaultValues:
            FDefaultValues = value.AsBoolean();
            break;
        case prFieldsOrigin:
            FFieldsOrigin = value.AsBoolean();
            break;
        // Accepted without effect, so that setting it does not end in UnknownPropError.
        case prRefreshAfterUpdate:
            break;
        case prEncryptedFields:
            FEncryptedFields = value.AsString();
            break;
        case prFullRefresh:
            FFullRefresh = value.AsBoolean();
            break;
        case prSetFieldsReadOnly:
            FSetFieldsReadOnly = value.AsBoolean();
            break;
        case prKeyFields:
            FKeyFields = value.AsString();
            // Both cached lists of key descriptors were built from the old names and have to be
            // looked up again.
            FKeyFieldDescsIsCached[0] = FKeyFieldDescsIsCached[1] = false;
            FieldDescsChanged();
            break;
        case prUpdatingTable:
            FUpdatingTable = value.AsString();
            ClearCachedFieldDescs();
            // The table index and the identity field depend on the updating table. An open record
            // set works them out again at once, after the cached lists are cleared; a closed one
            // has nothing to work them out from yet.
            if (FActive) {
                InitUpdatingTableIdx();
                DetectIdentityField();
            }
            break;
        case prPrefetchedFields:
            FPrefetchedFields = value.AsString();
            break;
        case prLiveBlockOnSmartFetch:
            FLiveBlockOnSmartFetch = value.AsBoolean();
            break;
        case prInsertAllSetFields:
            FInsertAllSetFields = value.AsBoolean();
            break;
        default:
            UnknownPropError(prop);
    }
    return true;
}

bool TCRRecordSet::GetProp(int prop, Variant& value) {
    // The result is cleared first, so a property that is not handled leaves no old value behind.
    // Fewer properties can be read here than SetProp accepts: prFetchRows, for one, goes to
    // UnknownPropError.
    value.Clear();
    switch (prop) {
        case prFetchAll:
            value = FFetchAll;
            break;
        case prReadOnly:
            value = FReadOnly;
            break;
        case prExtendedFieldsInfo:
            value = FExtendedFieldsInfo;
            break;
        case prDefaultValues:
            value = FDefaultValues;
            break;
        case prFieldsOrigin:
            value = FFieldsOrigin;
            break;
        case prFullRefresh:
            value = FFullRefresh;
            break;
        case prSetFieldsReadOnly:
            value = FSetFieldsReadOnly;
            break;
        case prKeyFields:
            value = FKeyFields;
            break;
        case prInsertAllSetFields:
            value = FInsertAllSetFields;
            break;
        default:
            UnknownPropError(prop);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Layout and record areas

void TCRRecordSet::InitRecordSize() {
    // Lays out what follows the data and the indicators of a record: change bits, encryption bits,
    // then the smart-fetch fields. Optional areas take no bytes when unused, so their offsets mean
    // something only under the same conditions. Records already allocated do not follow a change,
    // so the size must be settled before blocks are.
    TMemData::InitRecordSize();
    int32_t size = FDataSize + GetIndicatorSize();
    const int fieldCount = FFields->Count();

    FChangedIndicatorOffset = size;
    // One bit per field, rounded up to whole bytes: 10 fields take (10 + 7) / 8 = 2 bytes.
    if (FInsertAllSetFields && fieldCount > 0) size += (fieldCount + 7) / 8;

    FEncryptStateOffset = size;
    int encrypted = 0;
    for (int i = 0; i < fieldCount; ++i) {
        auto* field = CRFieldAt(i);
        if (field == nullptr) continue;
        if (!field->GetDecryptor()) {
            // -1 marks a field that has no bit in the encryption area; real states are never
            // negative.
            field->SetEncryptState(-1);
            continue;
        }
        // Packs the byte number above the low eight bits and the bit mask into them. The tenth
        // encrypted field has encrypted = 9: byte 1, mask 2, state 256 + 2 = 258.
        field->SetEncryptState(((encrypted / 8) << 8) | (1 << (encrypted % 8)));
        ++encrypted;
    }
    size += (encrypted + 7) / 8;
    fHasEncryptedFields = encrypted > 0;

    // The three fields are packed without padding, so the integer and the pointer may sit at
    // unaligned offsets. With size 20 the state byte is at 20, the integer at 21 and the pointer
    // at 25; with 8-byte pointers the area ends at 33.
    if (FSmartFetchState != sfNone) {
        FFetchStateOffset = size;
        size += int32_t(sizeof(uint8_t));
        FRefCountOffset = size;
        size += int32_t(sizeof(int32_t));
        FItemPtrOffset = size;
        size += int32_t(sizeof(void*));
    }
    // Rounds up to an even size: 33 becomes 34, and 34 stays.
    FRecordSize = size + (size & 1);
}

bool TCRRecordSet::GetChanged(TFieldDesc* field, void* recBuf) {
    if (!FInsertAllSetFields || FFields->Count() == 0) return false;
    // Field numbers count from 1 and bits from 0: field 10 has bit 9, which is mask 2 in byte 1 of
    // the area. SetChanged uses the same mapping.
    const int bit = field->GetFieldNo() - 1;
    const auto* bits = static_cast<const uint8_t*>(recBuf) + FChangedIndicatorOffset;
    return (bits[bit / 8] & (1 << (bit % 8))) != 0;
}

void TCRRecordSet::SetChanged(TFieldDesc* field, void* recBuf, bool value) {
    // Without the option InitRecordSize reserved no bytes for these bits, and a write would land
    // in whatever area follows.
    if (!FInsertAllSetFields || FFields->Count() == 0) return;
    const int bit = field->GetFieldNo() - 1;
    auto* bits = static_cast<uint8_t*>(recBuf) + FChangedIndicatorOffset;
    if (value)
        bits[bit / 8] |= uint8_t(1 << (bit % 8));
    else
        bits[bit / 8] &= uint8_t(~(1 << (bit % 8)));
}

void TCRRecordSet::InitRecord(void* recBuf, bool withCalculatedArea) {
    TMemData::InitRecord(recBuf, withCalculatedArea);
    if (FInsertAllSetFields && FFields->Count() > 0)
        std::memset(static_cast<uint8_t*>(recBuf) + FChangedIndicatorOffset, 0,
                    size_t(FFields->Count() + 7) / 8);
    if (FSmartFetchState != sfNone) {
        // A record made here is complete; a fetched one is marked when it is linked.
        SetFetchState(recBuf, FetchStateComplete);
        SetItemRefIndex(recBuf, -1);
        SetItemPtr(recBuf, nullptr);
    }
}

void TCRRecordSet::ClearFields() {
    // The request to describe the fields again ends with the fields themselves; an empty field
    // list makes NeedInitFieldsOnFetch answer True on its own.
    FForceInitFieldsOnFetch = false;
    // The cached lists point at the descriptors that go.
    ClearCachedFieldDescs();
    FKeyGeneratorField = nullptr;
    TMemData::ClearFields();
}

void TCRRecordSet::CheckFieldDescs() {
    // Called by ExecFetch once the command has run, and what it does depends on the smart-fetch
    // stage. An ordinary opening and the sfMetaInfo stage describe the fields anew, the latter
    // with the extended information as well; the sfDataByKey stage keeps the fields it has.
    FieldDescsChanged();
    switch (FSmartFetchState) {
        case sfMetaInfo:
            FDataFieldsWasSynchronized = false;
            InitFields();
            if (FillExtFieldsInfo)
                FillExtFieldsInfo();
            else
                InitExtFieldsInfo();
            break;
        case sfKeyOnly:
            // The key query returns other columns than the record set has, so its description goes
            // into a separate list, and SyncKeyFields matches that list with the existing fields.
            DescribeResultInto([this](TFieldDescs& keys) { SyncKeyFields(keys); });
            break;
        case sfDataByKey:
            break;
        default:
            InitFields();
    }
}

void TCRRecordSet::InitSortColumn(TSortColumn* column) {
    TMemData::InitSortColumn(column);
    // With a connection, its default sort type replaces the one the base chose; without one, the
    // base's stays.
    if (TCRConnection* connection = GetConnection())
        column->SortType = connection->GetDefaultSortType();
}

// ---------------------------------------------------------------------------------------
// Preparing, opening and executing

void TCRRecordSet::InternalPrepare() {
    FCommand->Prepare();
}

void TCRRecordSet::InternalUnPrepare() {
    FCommand->Unprepare();
}

void TCRRecordSet::Prepare() {
    // A second call does nothing. FPrepared is set below only for a command that returns a cursor,
    // as only then can the fields be described before execution.
    if (FPrepared) return;
    // If preparing the command or describing the fields throws, the command is unprepared again;
    // Release on the last line cancels this.
    platform::ScopeExit undo(platform::QuietOnUnwind([this] {
        FPrepared = false;
        FCommand->Unprepare();
    }));
    TMemData::Prepare();
    if (NeedInitFieldsOnPrepare()) {
        InitFields();
        FPrepared = true;
    }
    undo.Release();
}

void TCRRecordSet::UnPrepare() {
    FieldDescsChanged();
    // This guard is not released, so the tables are cleared after the base has finished, whether
    // it returns or throws.
    platform::ScopeExit clearTables(platform::QuietOnUnwind([this] { FTablesInfo->Clear(); }));
    TMemData::UnPrepare();
}

void TCRRecordSet::InternalOpen(bool disableInitFields) {
    FieldDescsChanged();
    // A break left over from the previous run would make DoBeforeFetch throw, and a leftover
    // FNoCountData would keep new rows out of FRowsFetched.
    FWaitForFetchBreak = false;
    FNoCountData = false;
    TMemData::InternalOpen(disableInitFields);
    FEOF = false;
    if (FSmartFetchState != sfNone) {
        InternalOpenSmart(disableInitFields);
        return;
    }
    platform::ScopeExit undo(platform::QuietOnUnwind([this] {
        // Takes back only what this opening did: a record set prepared beforehand stays prepared,
        // and its cursor returns to csPrepared instead of csInactive. The state is read after the
        // unprepare, which may already have changed it.
        if (!FPrepared) InternalUnPrepare();
        if (FCommand->GetCursorState() > csExecuting)
            FCommand->SetCursorState(FPrepared ? csPrepared : csInactive);
    }));
    ExecFetch(disableInitFields);
    undo.Release();
}

void TCRRecordSet::InternalClose() {
    FieldDescsChanged();
    // A saved text means that smart fetch has put its own SQL into the command. Its added
    // parameters are removed before the saved text goes back, since that step keeps the parameters
    // it finds. Clearing the saved text stops a second close from repeating this.
    if (!FOriginalSQL.empty()) {
        FSmartFetchState = sfMetaInfo;
        RemoveSmartFetchParams();
        SetCommandSQLKeepingParams(FOriginalSQL);
        FOriginalSQL.clear();
    }
    FNoCountData = false;
    FExtFieldsInfoInited = false;
    FreeFetchBuffer();
}

// Chooses between a plain and a batch execution. The plain one needs a single iteration from
// offset 0 and a first parameter that is not an array. One iteration over an array of 100 rows is
// still a batch, as is any offset other than 0.
void TCRRecordSet::ExecCommand(int32_t iters, int32_t offset) {
    TParamDescs& params = FCommand->GetParams();
    if (iters == 1 && offset == 0 &&
        (params.Count() == 0 || params.GetItems(0)->GetArraySize() <= 1)) {
        // Set only when a batch left other values: each setting goes through a Variant.
        if (FCommand->GetBatchIters() != 1) FCommand->SetProp(prBatchIters, int32_t(1));
        if (FCommand->GetBatchOffset() != 0) FCommand->SetProp(prBatchOffset, int32_t(0));
        FCommand->Execute();
    } else {
        FCommand->ExecuteBatch(iters, offset);
    }
    // Reached only when the execution succeeded; from here on DoBeforeFetch lets rows be read.
    FWaitForFetchBreak = false;
}

void TCRRecordSet::ExecFetch(bool disableInitFields) {
    // AfterExecFetch hears False when anything below throws and True otherwise. The guard is
    // released before the True call, so a handler that throws is not called a second time with
    // False.
    platform::ScopeExit failed(platform::QuietOnUnwind([this] {
        if (AfterExecFetch) AfterExecFetch(false);
    }));
    TParamDescs& params = FCommand->GetParams();
    {
        // Whatever became of the command, the old rows are gone before new ones come.
        platform::ScopeExit stale(platform::QuietOnUnwind([this] { ReleaseStaleRows(); }));
        // The first parameter's array size gives the number of iterations: no parameters or a
        // scalar make 1 and run plainly, an array of 50 rows makes a batch of 50.
        ExecCommand(params.Count() > 0 ? params.GetItems(0)->GetArraySize() : 1, 0);
    }
    // An unprepared record set describes its fields at each ordinary opening, a prepared one only
    // when NeedInitFieldsOnFetch asks. Reopen passes disableInitFields as True and so keeps the
    // fields, unless ForceCheckFieldDescs insists.
    if ((!disableInitFields || ForceCheckFieldDescs()) && (!FPrepared || NeedInitFieldsOnFetch()))
        CheckFieldDescs();
    // Otherwise just the first block is read, and navigation asks for the others as it reaches
    // them.
    if (FFetchAll || FSmartFetchState != sfNone)
        FetchAll();
    else
        Fetch(false);
    failed.Release();
    if (AfterExecFetch) AfterExecFetch(true);
}

void TCRRecordSet::Reopen() {
    if (IsFullReopen()) {
        TMemData::Reopen();
        return;
    }
    // A cursor left in csFetched would count as finished, and Fetch would read nothing from it.
    if (FCommand->GetCursorState() > csPrepared) FCommand->SetCursorState(csPrepared);
    // With a handler the rows are freed before it runs. Without one they stay until the command is
    // waiting for its reply, and ReleaseStaleRows frees them.
    if (OnReopen) {
        FreeData();
        InitData();
        OnReopen();
    } else {
        // Freeing the rows takes time of its own: the command does it while the server works
        // on the new execution.
        fStaleRows = true;
        FCommand->FWhileAwaitingReply = [this] { ReleaseStaleRows(); };
    }
    // Covers an opening that fails before the command ever calls the hook: the old rows still go
    // and the hook is removed. If they went earlier, this call finds fStaleRows False and does
    // nothing more.
    platform::ScopeExit stale(platform::QuietOnUnwind([this] { ReleaseStaleRows(); }));
    InternalOpen(true);
    if (HasRecordFilter()) FilterUpdated();
}

void TCRRecordSet::ReleaseStaleRows() {
    // The hook goes first, even when no rows are stale, so it cannot fire for a later execution.
    // It can be called from the hook, from ExecFetch and from Reopen; the flag lets the first of
    // them do the work.
    FCommand->FWhileAwaitingReply = nullptr;
    if (!fStaleRows) return;
    FreeData();
    InitData();
    fStaleRows = false;
    // The opening under way has already set out to read rows.
    FEOF = false;
}

// ---------------------------------------------------------------------------------------
// Fetching

void TCRRecordSet::DoBeforeFetch(bool& cancel) {
    // Stays in force until InternalOpen or a successful ExecCommand clears the flag.
    if (FWaitForFetchBreak) throw platform::EDatabaseError(SFetchingCanceled);
    cancel = false;
    if (!OnBeforeFetch) return;
    OnBeforeFetch(cancel);
    const TCursorState state = FCommand->GetCursorState();
    // Cancelling in the middle of reading ends the cursor for good, and later Fetch calls read
    // nothing. In an earlier state the cursor is left alone, so a later Fetch may try again.
    if (cancel && (state == csFetching || state == csFetchingAll))
        FCommand->SetCursorState(csFetched);
}

void TCRRecordSet::DoAfterFetch() {
    if (OnAfterFetch) OnAfterFetch();
}

// True means that a block of rows was added to the list. False covers a finished cursor, a
// cancelled fetch, an empty block and an error that HandleFetchError took care of.
bool TCRRecordSet::Fetch(bool fetchBack) {
    bool result = false;
    if (!CursorDone(FCommand->GetCursorState())) {
        bool cancel = false;
        DoBeforeFetch(cancel);
        // A cancelled fetch leaves at once: DoAfterFetch is not called and the command is not
        // unprepared.
        if (cancel) return false;
        {
            // A failed block marks the end in its direction; the owner still hears of it.
            platform::ScopeExit failed(platform::QuietOnUnwind([this, fetchBack] {
                (fetchBack ? FBOF : FEOF) = true;
                DoAfterFetch();
            }));
            result = FetchBlock(fetchBack);
            failed.Release();
        }
        DoAfterFetch();
    }
    // The command type is carried across the unprepare, because RowsReturn must still say that
    // this is a cursor while its rows are loaded.
    if (FCommand->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
        const TCommandType commandType = FCommand->GetCommandType();
        InternalUnPrepare();
        FCommand->SetCommandType(commandType);
        FPrepared = false;
    }
    return result;
}

void TCRRecordSet::FetchAll() {
    // Ends at the first Fetch that brings no rows, so a cancel stops it too; exceptions pass
    // through.
    while (Fetch(false)) {
    }
}

void TCRRecordSet::FillFetchBlock(PBlockHeader, bool, int32_t& rowsObtained) {
    // Zero rows is what FetchBlock takes as the end of the data, so a record set that keeps this
    // fill comes out empty.
    rowsObtained = 0;
}

// A new block holds whatever its memory held before, and ReleaseFetchBlock takes a non-null slot
// for a value to free. Clearing the slots before rows are written keeps leftover bytes from being
// freed as pointers.
void TCRRecordSet::ClearComplexFieldsInBlock(PBlockHeader block) {
    if (!FHasComplexFields) return;
    // The slots are found once per block: this runs for every item fetched.
    std::vector<TComplexSlot>& complexSlots = fComplexSlots;
    complexSlots.clear();
    bool pointersOnly = true;
    for (TFieldDesc* field : FFields->All()) {
        if (!field->GetIsComplex() || !IsFieldWithSlot(field)) continue;
        complexSlots.push_back({field->GetOffset(), field->GetSize()});
        pointersOnly = pointersOnly && field->GetSize() == int32_t(sizeof(void*));
    }
    // Items lie one after another at a fixed stride, so stepping by the item size goes from one
    // record to the same place in the next. With 64-byte items, a slot at offset 8 is cleared at
    // 8, 72, 136 and so on from the first record.
    const size_t itemSize = BlockMan->ItemSize();
    auto* record = static_cast<uint8_t*>(TBlockManager::GetRecordPtr(BlockMan->GetItem(block, 0)));
    auto* const end = record + size_t(block->ItemCount) * itemSize;
    if (pointersOnly) {
        // The usual layout: every slot one pointer, cleared slot by slot down the block.
        const int items = block->ItemCount;
        for (const TComplexSlot& slot : complexSlots) {
            uint8_t* at = record + slot.offset;
            for (int i = 0; i < items; ++i, at += itemSize) slots::StorePtr(at, nullptr);
        }
        return;
    }
    for (; record != end; record += itemSize) {
        for (const TComplexSlot& slot : complexSlots) {
            if (slot.size == int32_t(sizeof(void*)))
                slots::StorePtr(record + slot.offset, nullptr);
            else
                std::memset(record + slot.offset, 0, size_t(slot.size));
        }
    }
}

// Visibility is tested before each deletion, while the item still exists. FRecordCount goes down
// by the visible items only, since omitted ones are not in it.
void TCRRecordSet::DropLoadedItems() {
    int32_t visible = 0;
    while (FirstItem != nullptr) {
        if (!OmitRecord(FirstItem)) ++visible;
        DeleteItem(FirstItem);
    }
    FRecordCount -= visible;
}

void TCRRecordSet::ReleaseFetchBlock(PBlockHeader block, int32_t filled) {
    if (FHasComplexFields && filled > 0) {
        const size_t itemSize = BlockMan->ItemSize();
        auto* first =
            static_cast<uint8_t*>(TBlockManager::GetRecordPtr(BlockMan->GetItem(block, 0)));
        // Rows past the filled count hold leftover bytes and must not be read. The limit also
        // covers a fill that reported more rows than the block has, which fails the assertion in
        // FetchBlock and arrives here with that count.
        const int32_t items = std::min<int32_t>(filled, block->ItemCount);
        for (TFieldDesc* field : FFields->All()) {
            if (!field->GetIsComplex() || !IsFieldWithSlot(field)) continue;
            uint8_t* record = first;
            for (int i = 0; i < items; ++i, record += itemSize)
                if (slots::LoadPtr(record + field->GetOffset()) != nullptr)
                    FreeComplexField(record, field);
        }
    }
    // Comes after the values are freed, because the slots that point at them lie inside the block.
    BlockMan->FreeBlock(block);
    if (block == fFetchBlock) fFetchBlock = nullptr;
}

bool TCRRecordSet::FetchBlock(bool fetchBack) {
    // An earlier state moves up to fetching, while csFetchingAll or a finished state is not moved
    // back.
    if (FCommand->GetCursorState() < csFetching) FCommand->SetCursorState(csFetching);
    if (!CanFetchBlock(fetchBack)) return false;

    PBlockHeader block;
    if (fFetchBlock != nullptr && ReusesFetchBlock()) {
        // The one block is refilled: the records it holds leave the list first.
        DropLoadedItems();
        block = fFetchBlock;
    } else {
        // The cast to 16 bits relies on the range check that SetProp makes for prFetchRows.
        BlockMan->AllocBlock(block, uint16_t(FFetchRows));
        if (ReusesFetchBlock()) fFetchBlock = block;
        if (FFetchBuffer.empty()) AllocFetchBuffer();
    }

    // The items keep whatever an earlier use of their memory left: the fill initializes each
    // record it writes, and a failure frees only the rows it counted.
    FLastRowsObtained = 0;
    try {
        platform::Restore inFetching(FInFetching, true);
        // The count is passed by reference so that, when the fill throws halfway, the handler
        // below knows how many rows hold values to free.
        FillFetchBlock(block, fetchBack, FLastRowsObtained);
        platform::Assert(FLastRowsObtained <= block->ItemCount);
        // A record that cannot be decrypted fails its block like a failed read.
        if (FEncryptor != nullptr)
            for (int i = 0; i < FLastRowsObtained; ++i)
                DecryptRecord(TBlockManager::GetRecordPtr(BlockMan->GetItem(block, i)));
    } catch (...) {
        // The list is as it was before the block.
        ReleaseFetchBlock(block, FLastRowsObtained);
        // An error that was handled looks like a fetch without rows; any other goes on to Fetch,
        // which marks the end in that direction and calls DoAfterFetch.
        if (HandleFetchError(std::current_exception())) return false;
        throw;
    }

    // No rows means the end in this direction. The empty block goes back first, so the test below
    // sees whether anything else is loaded; with no block and no item left, the data is
    // initialized afresh.
    if (FLastRowsObtained <= 0) {
        ReleaseFetchBlock(block, 0);
        FreeFetchBuffer();
        AfterLastFetch(fetchBack);
        if (BlockMan->FirstBlock == nullptr && FirstItem == nullptr) {
            // The count of rows read survives the end of a one-block fetch.
            platform::Restore rowsFetched(FRowsFetched);
            InitData();
        }
        return false;
    }

    LinkFetchedItems(block, FLastRowsObtained, fetchBack);
    AfterFetchBlock(block, fetchBack);
    if (CursorDone(FCommand->GetCursorState())) FreeFetchBuffer();
    return true;
}

void TCRRecordSet::LinkFetchedItems(PBlockHeader block, int32_t count, bool fetchBack) {
    // An empty block must not get here: the code below takes the item at count - 1 and expects the
    // list to have both ends.
    platform::Assert(count > 0 && count <= block->ItemCount);
    const size_t itemSize = BlockMan->ItemSize();
    auto* const firstItem = reinterpret_cast<char*>(BlockMan->GetItem(block, 0));
    auto itemAt = [&](int i) {
        return reinterpret_cast<PItemHeader>(firstItem + size_t(i) * itemSize);
    };
    for (int i = 0; i < count; ++i) {
        PItemHeader item = itemAt(i);
        item->SetBlock(block);
        item->Flag = ItemFlagUsed;
        InitItem(item);
    }
    // A spare item's record is not read: whoever takes it from the free list writes the whole
    // record. In the one block of the reusing modes the spares serve no other record.
    const bool single = block == fFetchBlock;
    const int capacity = block->ItemCount;
    // The newest block holds its spares back until an item is asked for
    // (TBlockManager::AllocItem): most results are read and closed without one.
    const bool holdBack = !single && count < capacity && block == BlockMan->FirstBlock;
    // With 10 rows in a block of 25, ItemCount becomes 10 and the loop below adds nothing to the
    // free list. The true size stays in capacity, which the test for a short block at the end
    // needs.
    if (holdBack) block->ItemCount = uint16_t(count);
    // As TBlockManager::FreeItem does with an item of a block that keeps others, one after
    // another; the head is kept aside, as the items' links cannot change it.
    PItemHeader freeHead = BlockMan->FirstFree;
    for (int i = count; i < block->ItemCount; ++i) {
        PItemHeader item = itemAt(i);
        item->SetBlock(block);
        item->Flag = ItemFlagFree;
        item->Prev = nullptr;
        item->Next = nullptr;
        if (!single) {
            // Each spare is put in front of the previous one, so the last item of the block ends
            // up first in the free list.
            item->Next = freeHead;
            if (freeHead != nullptr) freeHead->Prev = item;
            freeHead = item;
        }
    }
    BlockMan->FirstFree = freeHead;
    block->UsedItems = uint16_t(count);

    PItemHeader first = itemAt(0);
    PItemHeader last = itemAt(count - 1);
    // New rows go after LastItem when reading forward and before FirstItem when reading back. With
    // rows 11 to 15 loaded and 6 to 10 fetched back, 10 is linked to 11 first and 6 becomes
    // FirstItem.
    if (!fetchBack) {
        PItemHeader prev = LastItem;
        for (int i = 0; i < count; ++i) {
            PItemHeader item = itemAt(i);
            item->Prev = prev;
            if (prev != nullptr)
                prev->Next = item;
            else
                FirstItem = item;
            prev = item;
        }
        LastItem = prev;
    } else {
        // The block's last row is the one nearest the loaded rows.
        PItemHeader next = FirstItem;
        for (int i = count - 1; i >= 0; --i) {
            PItemHeader item = itemAt(i);
            item->Next = next;
            if (next != nullptr)
                next->Prev = item;
            else
                LastItem = item;
            next = item;
        }
        FirstItem = next;
    }
    // The loops set only the links between neighbours; the outer links of the two ends are closed
    // here.
    FirstItem->Prev = nullptr;
    LastItem->Next = nullptr;
    MarkUnplaced();

    UpdateCachedBuffer(first, last);
    ProcessFetchedItems(first, last, count, fetchBack);
    if (!fetchBack) {
        // A short block is counted itself and then stops the counting. Blocks of 25, 25 and 10
        // rows with a capacity of 25 give 60, and rows linked later do not add to it.
        if (!FNoCountData) FRowsFetched += count;
        if (count < capacity) FNoCountData = true;
    }
}

void TCRRecordSet::ProcessFetchedItems(PItemHeader first, PItemHeader /*last*/, int32_t count,
                                       bool fetchBack) {
    // The record list numbers and counts its visible records itself.
    if (FSmartFetchState == sfKeyOnly) ProcessSmartFetchedItems(first, count);
    // Rows added at the end can be numbered from the first new one on. Rows put in front shift the
    // position of those already loaded, so the whole list is numbered again.
    if (!fetchBack)
        AssignItemOrders(first, FNoCountData, false);
    else
        ReorderItems(nullptr, ReorderAll);
}

// ---------------------------------------------------------------------------------------
// Navigation

PItemHeader TCRRecordSet::SeekVisible(PItemHeader item, bool backward) {
    // Walks past omitted records and fetches whenever it runs off the loaded rows. A block with no
    // visible record just leads to the next fetch, and null comes back only when Fetch brings
    // nothing.
    for (;;) {
        if (item == nullptr) {
            // The old end is remembered before the fetch moves it; the first new row is then its
            // neighbour on the far side.
            PItemHeader edge = backward ? FirstItem : LastItem;
            if (!Fetch(backward)) return nullptr;
            // A refilled block replaced the records before it.
            if (ReusesFetchBlock() || edge == nullptr)
                item = backward ? LastItem : FirstItem;
            else
                item = backward ? edge->Prev : edge->Next;
            continue;
        }
        if (!OmitRecord(item)) return item;
        item = backward ? item->Prev : item->Next;
    }
}

void TCRRecordSet::GetNextRecord(void* recBuf) {
    if (GetEof()) return;
    // Without a current record the walk starts at the first loaded one, fetching a block if
    // nothing is loaded.
    PItemHeader item = SeekVisible(CurrentItem != nullptr ? CurrentItem->Next : FirstItem, false);
    if (item == nullptr) {
        CurrentItem = nullptr;
        FEOF = true;
        return;
    }
    CurrentItem = item;
    FBOF = FEOF = false;
    // A null buffer moves the position without copying the record.
    if (recBuf != nullptr) GetRecord(recBuf);
}

void TCRRecordSet::GetPriorRecord(void* recBuf) {
    if (FUniDirectional) {
        // Rows already passed are gone.
        CurrentItem = nullptr;
        FBOF = true;
        return;
    }
    // When one block is refilled, the earlier rows are no longer in the list and SeekVisible has
    // to fetch them backwards; otherwise the base's walk is enough.
    if (!UsesSingleFetchBlock()) {
        TMemData::GetPriorRecord(recBuf);
        return;
    }
    if (GetBof()) return;
    PItemHeader item = SeekVisible(CurrentItem != nullptr ? CurrentItem->Prev : LastItem, true);
    if (item == nullptr) {
        CurrentItem = nullptr;
        FBOF = true;
        return;
    }
    CurrentItem = item;
    FBOF = FEOF = false;
    if (recBuf != nullptr) GetRecord(recBuf);
}

void TCRRecordSet::DeleteRecord() {
    if (!FUniDirectional) {
        TMemData::DeleteRecord();
        return;
    }
    platform::Assert(CurrentItem != nullptr);
    DoOnDelete();
    // The position must move on to the row after the deleted one. If that row lies in the next
    // block, it is fetched before anything is removed; if there is none, or it is already loaded,
    // RemoveRecord does the rest.
    if (CurrentItem->Next == nullptr && Fetch(false)) {
        // The refill dropped the deleted record with the rest of the block.
        CurrentItem = FirstItem;
        FBOF = FEOF = false;
        return;
    }
    RemoveRecord();
}

void TCRRecordSet::SortItems() {
    // A sorted view needs every row.
    if (FOrderSaved || IndexFieldCount() > 0) {
        // Blocks are linked at the end of the list, so a row fetched after the sort would stand
        // outside the order.
        FetchAll();
        // The sort reads values straight from the records: they must be there.
        if (IndexFieldCount() > 0) FetchPendingItems();
    }
    TMemData::SortItems();
}

void TCRRecordSet::FilterUpdated() {
    TMemData::FilterUpdated();
    // More rows may still come and pass the filter.
    if (FEOF && !CursorDone(FCommand->GetCursorState())) FEOF = false;
}

}  // namespace dal
