// The converter registry: converter objects, their hash dictionaries and the manager with
// the on-demand matrix between internal data types.

#include <initializer_list>
#include <string>
#include <unordered_map>

#include "driver/CRDataTypeMap.h"

namespace dal {

// ---------------------------------------------------------------------------------------
// Converters

TFetchConverter::TFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                 int32_t dbScaleMin, int32_t dbScaleMax, uint16_t destDataType,
                                 uint16_t internalDataType, TCalcSizeFunc calcLength,
                                 TCalcSizeFunc calcScale)
    : FDBType(dbType),
      fDBLengthMin(dbLengthMin),
      fDBLengthMax(dbLengthMax),
      fDBScaleMin(dbScaleMin),
      fDBScaleMax(dbScaleMax),
      fDestDataType(destDataType),
      fInternalDataType(internalDataType),
      fCalcLength(calcLength),
      fCalcScale(calcScale) {}

// Either procedure may be null here: RegisterMatrix passes on whatever
// TDataConverters::FindProcedure returns, and that is null for a name no family has registered.
// The pointers are stored unchecked and tested only when GetData or PutData runs.
TOnDemandConverter::TOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType,
                                       TConvertProcedure getDataConverter,
                                       TConvertProcedure putDataConverter, TCalcSizeFunc calcLength,
                                       TCalcSizeFunc calcScale)
    : fSourceDataType(sourceDataType),
      fDestDataType(destDataType),
      fGetDataConverter(getDataConverter),
      fPutDataConverter(putDataConverter),
      fCalcLength(calcLength),
      fCalcScale(calcScale) {}

// Copies all six fields into a new object that belongs to the caller.
// TOnDemandConverterDictionary::Clone relies on this to change the source type of the copy while
// the stored original, whose hash is already fixed in its slot, stays as it is.
TOnDemandConverter* TOnDemandConverter::Clone() const {
    return new TOnDemandConverter(fSourceDataType, fDestDataType, fGetDataConverter,
                                  fPutDataConverter, fCalcLength, fCalcScale);
}

TConvertStatus TOnDemandConverter::GetData(TConvertInfo& convertInfo) const {
    platform::Assert(fGetDataConverter != nullptr);
    return fGetDataConverter(convertInfo);
}

// Runs the same pair backwards, from the destination type to the source type. One registered
// converter therefore serves both directions, and its put procedure is looked up under the
// reversed name built by PutProcedureName.
TConvertStatus TOnDemandConverter::PutData(TConvertInfo& convertInfo) const {
    platform::Assert(fPutDataConverter != nullptr);
    return fPutDataConverter(convertInfo);
}

// ---------------------------------------------------------------------------------------
// Dictionaries

namespace {

// Shared by the two ways a capacity can be refused: a negative one in the constructor, and one
// below the number of stored items in SetCapacity.
[[noreturn]] void CapacityError() {
    throw EDataTypeMappingError(u"List capacity out of bounds");
}

// In all three arguments -1 means "not given". An unknown value fits every range, and a bound of
// -1 leaves that side open: with min 5 and max -1, the value 10 fits and 4 does not, while -1 fits
// even 5 to 10.
bool WithinRange(int32_t value, int32_t min, int32_t max) {
    if (value == -1) return true;
    return (min == -1 || value >= min) && (max == -1 || value <= max);
}

}  // namespace

TConverterDictionary::TConverterDictionary(int32_t capacity) {
    if (capacity < 0) CapacityError();
    SetCapacity(capacity);
}

TConverterDictionary::~TConverterDictionary() {
    Clear();
}

// The result must not be 0, because a zero HashCode marks an empty slot. With 16-bit inputs the
// mix stays below 2^28, so adding 1 cannot wrap round to 0. For a = 1 and b = 2 the terms are 3,
// 16, 64, 1024 and 4096, which gives 5203 and a hash of 5204. The shifts differ for a and b, so
// (2, 1) hashes differently, to 8844.
int32_t TConverterDictionary::GetHashCode(uint16_t a, uint16_t b) {
    uint32_t h;
    if (a == 0 && b == 0) {
        h = 42;
    } else {
        uint32_t ua = a, ub = b;
        h = (ua ^ ub) ^ (ub << 3) ^ (ua << 6) ^ (ub << 9) ^ (ua << 12);
    }
    return int32_t(((h & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu);
}

// Deletes the converters as well as the slots, so pointers handed out earlier by FindItem dangle
// afterwards.
void TConverterDictionary::Clear() {
    for (auto& item : FItems)
        if (item.HashCode != 0) delete item.Value;
    FItems.clear();
    FCount = 0;
    // A threshold of 0 makes the next AddItem allocate a fresh table of 4 slots before it probes;
    // the dictionary stays usable after a Clear.
    FGrowThreshold = 0;
}

// Rebuilds the slot array at the given size, which must be 0 or a power of two because slots are
// picked with a bit mask. Only the pointers move, so converters keep their addresses and callers
// may go on holding them.
void TConverterDictionary::Rehash(int32_t newCapacity) {
    std::vector<TConverterDictionaryItem> old = std::move(FItems);
    FItems.assign(size_t(newCapacity), TConverterDictionaryItem{});
    // Growing at half load keeps the probe runs short and leaves empty slots for the searches to
    // stop at.
    FGrowThreshold = newCapacity / 2;
    if (newCapacity == 0) return;
    const uint32_t mask = uint32_t(newCapacity) - 1;
    for (const auto& item : old) {
        if (item.HashCode == 0) continue;
        // The full hash is kept in each slot, so only the mask has to be applied again and the
        // converters themselves are not read. No duplicate test is needed, as the items were
        // already distinct in the old array.
        uint32_t slot = uint32_t(item.HashCode) & mask;
        while (FItems[slot].HashCode != 0) slot = (slot + 1) & mask;
        FItems[slot] = item;
    }
}

// Turns a requested capacity into a power of two, with room to spare when the request comes close
// to it. Shrinking is allowed down to the number of stored items; below that it throws and leaves
// the table unchanged.
void TConverterDictionary::SetCapacity(int32_t value) {
    if (value == Capacity()) return;
    if (value < FCount) CapacityError();
    // Reached only when nothing is stored, since the check above has refused 0 for a filled table.
    // Dropping the array therefore loses no converter.
    if (value == 0) {
        Rehash(0);
        return;
    }
    int32_t length = 4;
    while (length < value) length *= 2;
    // Doubles once more when the request takes up over three quarters of the length. A request of
    // 6 stays at 8 slots, while 7 goes to 16, and 256 ends at 512 slots with a growth threshold of
    // 256.
    if (value > length / 2 + length / 4) length *= 2;
    Rehash(length);
}

// Open addressing with linear probing: start at the masked hash and step forward, wrapping at the
// end, until a free slot turns up. The derived dictionaries supply the hash and the test for
// equality. Ownership of value passes in at the call, so a caller must not delete it after an
// exception.
template <class Same>
void TConverterDictionary::AddItem(int32_t hashCode, platform::TObject* value, Same same) {
    // Growth comes before the duplicate test, so an Add that ends up refused may still have
    // enlarged the table. With 4 slots the threshold is 2, and the third item moves everything to
    // 8.
    if (FCount >= FGrowThreshold) {
        try {
            Rehash(FItems.empty() ? 4 : Capacity() * 2);
        } catch (...) {
            // The item is not in any slot yet, so Clear would not reach it; it has to be freed
            // here when the new array cannot be allocated.
            delete value;
            throw;
        }
    }
    const uint32_t mask = uint32_t(Capacity()) - 1;
    uint32_t slot = uint32_t(hashCode) & mask;
    while (FItems[slot].HashCode != 0) {
        // An equal hash alone is no duplicate. Different keys may collide, and fetch converters
        // for one type pair share a hash on purpose, so the callback decides.
        if (FItems[slot].HashCode == hashCode && same(FItems[slot].Value)) {
            // The dictionary owns what it is given, refused or not.
            delete value;
            throw EDataTypeMappingError(u"List does not allow duplicates");
        }
        slot = (slot + 1) & mask;
    }
    FItems[slot] = TConverterDictionaryItem{hashCode, value};
    ++FCount;
}

// Follows the same probe path as AddItem and returns the first item the callback accepts, or null.
// The dictionary still owns the result.
template <class Match>
platform::TObject* TConverterDictionary::FindItem(int32_t hashCode, Match match) const {
    // Without slots the mask would become 0xFFFFFFFF and the first access would fall outside the
    // array.
    if (FItems.empty()) return nullptr;
    const uint32_t mask = uint32_t(Capacity()) - 1;
    uint32_t slot = uint32_t(hashCode) & mask;
    // Never more than half full, so an empty slot ends every walk.
    while (FItems[slot].HashCode != 0) {
        if (FItems[slot].HashCode == hashCode && match(FItems[slot].Value))
            return FItems[slot].Value;
        slot = (slot + 1) & mask;
    }
    return nullptr;
}

// Only the database type and the destination type go into the hash, because a lookup brings one
// length and one scale and cannot know the bounds they fall into. Converters that differ in any
// bound are therefore stored side by side in one probe run, and only a match in all six values is
// refused.
void TFetchConverterDictionary::Add(TFetchConverter* converter) {
    AddItem(GetHashCode(converter->GetDBType(), converter->GetDestDataType()), converter,
            [converter](platform::TObject* item) {
                auto* other = static_cast<TFetchConverter*>(item);
                return other->GetDBType() == converter->GetDBType() &&
                       other->GetDestDataType() == converter->GetDestDataType() &&
                       other->GetDBLengthMin() == converter->GetDBLengthMin() &&
                       other->GetDBLengthMax() == converter->GetDBLengthMax() &&
                       other->GetDBScaleMin() == converter->GetDBScaleMin() &&
                       other->GetDBScaleMax() == converter->GetDBScaleMax();
            });
}

// Picks among the converters of one type pair by range: with lengths 0 to 50 and 51 to -1
// registered, a length of 100 gets the second. Where ranges overlap, the first hit on the probe
// path wins, and that order depends on the slots. Two items in slots 7 and 0 of an 8-slot table
// can swap places on growth, since Rehash walks from slot 0.
TFetchConverter* TFetchConverterDictionary::FindItem(uint16_t dbType, int32_t dbLength,
                                                     int32_t dbScale, uint16_t destDataType) const {
    return static_cast<TFetchConverter*>(TConverterDictionary::FindItem(
        GetHashCode(dbType, destDataType), [=](platform::TObject* item) {
            auto* c = static_cast<TFetchConverter*>(item);
            return c->GetDBType() == dbType && c->GetDestDataType() == destDataType &&
                   WithinRange(dbLength, c->GetDBLengthMin(), c->GetDBLengthMax()) &&
                   WithinRange(dbScale, c->GetDBScaleMin(), c->GetDBScaleMax());
        }));
}

// There is one converter for each ordered pair, so (source, dest) and (dest, source) are separate
// entries. The pairs of the built-in matrix are taken once the manager exists, and adding one of
// them again deletes the new converter and throws.
void TOnDemandConverterDictionary::Add(TOnDemandConverter* converter) {
    uint16_t source = converter->GetSourceDataType(), dest = converter->GetDestDataType();
    AddItem(GetHashCode(source, dest), converter, [=](platform::TObject* item) {
        auto* other = static_cast<TOnDemandConverter*>(item);
        return other->GetSourceDataType() == source && other->GetDestDataType() == dest;
    });
}

TOnDemandConverter* TOnDemandConverterDictionary::FindItem(uint16_t sourceDataType,
                                                           uint16_t destDataType) const {
    return static_cast<TOnDemandConverter*>(TConverterDictionary::FindItem(
        GetHashCode(sourceDataType, destDataType), [=](platform::TObject* item) {
            auto* c = static_cast<TOnDemandConverter*>(item);
            return c->GetSourceDataType() == sourceDataType && c->GetDestDataType() == destDataType;
        }));
}

// Gives toDataType the conversions that fromDataType has as a source: an entry (fromDataType,
// dtInt32) yields (toDataType, dtInt32) with the same procedures and calculators. Entries with
// fromDataType as destination are left out. If toDataType already has one of the destinations, Add
// throws, and clones added before that stay in the dictionary.
void TOnDemandConverterDictionary::Clone(uint16_t fromDataType, uint16_t toDataType) {
    std::vector<const TOnDemandConverter*> sources;
    for (const auto& item : FItems) {
        if (item.HashCode == 0) continue;
        auto* c = static_cast<const TOnDemandConverter*>(item.Value);
        if (c->GetSourceDataType() == fromDataType) sources.push_back(c);
    }
    // The clones go in only after the walk: adding may rehash the array being walked.
    for (const TOnDemandConverter* source : sources) {
        TOnDemandConverter* clone = source->Clone();
        // Has to happen before Add, which computes the hash from the source type and would
        // otherwise find the original as a duplicate.
        clone->SetSourceDataType(toDataType);
        Add(clone);
    }
}

// ---------------------------------------------------------------------------------------
// Procedure names and the matrix

namespace {

struct TypeName {
    uint16_t DataType;
    const char* Name;
};

// These names are halves of procedure names, joined with "To" by the two functions of the manager.
// They must match the names under which the converter families register, because a mismatch only
// shows up as a null procedure.
constexpr TypeName TypeNames[] = {
    {dtBool, "Bool"},
    {dtInt8, "Int8"},
    {dtUInt8, "UInt8"},
    {dtInt16, "Int16"},
    {dtUInt16, "UInt16"},
    {dtInt32, "Int32"},
    {dtUInt32, "UInt32"},
    {dtInt64, "Int64"},
    {dtUInt64, "UInt64"},
    {dtSingle, "Single"},
    {dtFloat, "Float"},
    {dtCurrency, "Float"},  // currency has no procedures of its own
    {dtExtended, "Extended"},
    {dtBCD, "BCD"},
    {dtFMTBCD, "FMTBCD"},
    {dtAStr, "AStr"},
    {dtExtAStr, "ExtAStr"},
    {dtWStr, "WStr"},
    {dtExtWStr, "ExtWStr"},
    {dtDate, "Date"},
    {dtTime, "Time"},
    {dtDateTime, "DateTime"},
    {dtSQLTimeStamp, "SQLTimeStamp"},
    {dtBytes, "Bytes"},
    {dtVarBytes, "VarBytes"},
    {dtExtVarBytes, "ExtVarBytes"},
    {dtBlob, "Blob"},
    {dtMemo, "Memo"},
    {dtWideMemo, "WideMemo"},
    {dtVariant, "Variant"},
    {dtGuid, "Guid"},
};

// A type outside the table gives an empty string. The name builders ask HasConverter first, and
// every type it accepts is listed above.
std::string ProcName(uint16_t dataType) {
    for (const auto& entry : TypeNames)
        if (entry.DataType == dataType) return entry.Name;
    return std::string();
}

constexpr uint16_t GroupN[] = {dtBool,  dtInt8,     dtUInt8,    dtInt16,  dtUInt16,
                               dtInt32, dtUInt32,   dtInt64,    dtUInt64, dtSingle,
                               dtFloat, dtCurrency, dtExtended, dtBCD,    dtFMTBCD};
constexpr uint16_t GroupS[] = {dtAStr, dtExtAStr, dtWStr, dtExtWStr};
constexpr uint16_t GroupY[] = {dtBytes, dtVarBytes, dtExtVarBytes};
constexpr uint16_t GroupD[] = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp};

template <size_t N>
bool InGroup(const uint16_t (&group)[N], uint16_t dataType) {
    for (uint16_t t : group)
        if (t == dataType) return true;
    return false;
}

bool IsN(uint16_t t) {
    return InGroup(GroupN, t);
}
bool IsS(uint16_t t) {
    return InGroup(GroupS, t);
}
bool IsY(uint16_t t) {
    return InGroup(GroupY, t);
}
bool IsD(uint16_t t) {
    return InGroup(GroupD, t);
}
bool IsBcdType(uint16_t t) {
    return t == dtBCD || t == dtFMTBCD;
}

// The pairs that have a converter.
bool HasConverter(uint16_t source, uint16_t dest) {
    // Numbers are handled before the switch. A numeric type has no converter to itself, so
    // (dtInt32, dtInt32) finds nothing, except for the two BCD types, whose length and scale are
    // carried over through CopySize.
    if (IsN(source)) {
        if (source == dest) return IsBcdType(source);
        return IsN(dest) || IsS(dest) || IsY(dest) || dest == dtVariant;
    }
    switch (source) {
        // A date and a time do not convert into each other, only into the combined types, text,
        // bytes and variant. The combined types below do convert to either one.
        case dtDate:
        case dtTime:
            return dest == dtDateTime || dest == dtSQLTimeStamp || IsS(dest) || IsY(dest) ||
                   dest == dtVariant;
        case dtDateTime:
        case dtSQLTimeStamp:
            return (IsD(dest) && dest != source) || IsS(dest) || IsY(dest) || dest == dtVariant;
        case dtBlob:
            return IsN(dest) || IsD(dest) || IsS(dest) || dest == dtMemo || dest == dtWideMemo ||
                   IsY(dest) || dest == dtVariant;
        // The memo types reach dtBytes but not the other two byte types, and neither dtBlob nor
        // dtVariant.
        case dtMemo:
            return IsS(dest) || dest == dtWideMemo || dest == dtBytes;
        case dtWideMemo:
            return IsS(dest) || dest == dtMemo || dest == dtBytes;
        case dtVariant:
            return IsN(dest) || IsD(dest) || IsS(dest) || IsY(dest);
        case dtGuid:
            return IsS(dest) || IsY(dest);
        default:
            break;
    }
    // Text and byte types come here through the default branch. Unlike numbers and dates they do
    // have a converter to their own type, for example dtAStr to dtAStr.
    if (IsS(source))
        return IsN(dest) || IsD(dest) || IsS(dest) || IsY(dest) || dest == dtVariant ||
               dest == dtGuid;
    if (IsY(source))
        return IsN(dest) || IsD(dest) || IsS(dest) || IsY(dest) || dest == dtVariant ||
               dest == dtBlob || dest == dtGuid;
    return false;
}

bool IsCopyPtrPair(uint16_t source, uint16_t dest) {
    return (source == dtBlob && (dest == dtMemo || dest == dtWideMemo)) ||
           (source == dtMemo && dest == dtWideMemo) || (source == dtWideMemo && dest == dtMemo);
}

// Needs its own case because dtCurrency goes by the name "Float" in the table, so both directions
// would otherwise ask for "FloatToFloat".
bool IsCurrencyCopyPair(uint16_t source, uint16_t dest) {
    return (source == dtFloat && dest == dtCurrency) || (source == dtCurrency && dest == dtFloat);
}

// Chooses the functions that work out length and scale for a pair; null means the pair has none.
// Scale is set only when the destination is a BCD type. The order of the tests matters, as the BCD
// types also belong to the numeric group.
void CalculatorsOf(uint16_t source, uint16_t dest, TCalcSizeFunc& calcLength,
                   TCalcSizeFunc& calcScale) {
    // Both results are set before any test because RegisterMatrix passes in uninitialized
    // variables, and many pairs, such as dtBlob to dtBytes, match no branch.
    calcLength = nullptr;
    calcScale = nullptr;
    bool wideText = source == dtWStr || source == dtExtWStr;
    bool toWideText = dest == dtWStr || dest == dtExtWStr;
    bool ansiText = source == dtAStr || source == dtExtAStr;
    bool toAnsiText = dest == dtAStr || dest == dtExtAStr;
    // Must come before the next branch, which would also accept a BCD source and give it Size0 in
    // place of CopySize.
    if (IsBcdType(dest) && IsBcdType(source)) {
        calcLength = calcScale = TSizeConverters::CopySize;
    } else if (IsBcdType(dest) && (IsN(source) || IsS(source) || IsY(source))) {
        calcLength = calcScale = TSizeConverters::Size0;
    } else if ((IsS(source) && IsS(dest)) || (IsY(source) && IsY(dest)) ||
               (IsY(source) && toAnsiText) || (ansiText && IsY(dest))) {
        calcLength = TSizeConverters::CopySize;
    } else if (wideText && IsY(dest)) {
        calcLength = TSizeConverters::SizeX2;
    } else if (IsY(source) && toWideText) {
        calcLength = TSizeConverters::SizeDiv2;
    } else if ((source == dtGuid && (IsS(dest) || IsY(dest))) ||
               (dest == dtGuid && (IsS(source) || IsY(source)))) {
        calcLength = TSizeConverters::GuidSize;
    }
}

// Each converter family lists its procedures here as it is linked in.
using ProcedureTable = std::unordered_map<std::string, TConvertProcedure>;

}  // namespace

// Defined by the family files, each adding its procedures under their names.
void AddBlobConverters(ProcedureTable& table);
void AddBinaryConverters(ProcedureTable& table);
void AddIntegerConverters(ProcedureTable& table);
void AddFloatConverters(ProcedureTable& table);
void AddStringConverters(ProcedureTable& table);
void AddDateConverters(ProcedureTable& table);
void AddVariantConverters(ProcedureTable& table);

namespace {

// Built on the first call and constant from then on; the language guards the initialization of a
// local static against concurrent first calls. The families are called by name here, so nothing
// depends on the order in which static objects of other files are set up.
const ProcedureTable& Procedures() {
    static const ProcedureTable table = [] {
        ProcedureTable built;
        AddBlobConverters(built);
        AddBinaryConverters(built);
        AddIntegerConverters(built);
        AddFloatConverters(built);
        AddStringConverters(built);
        AddDateConverters(built);
        AddVariantConverters(built);
        return built;
    }();
    return table;
}

}  // namespace

// An unknown name gives null and no error, so a missing procedure stays unnoticed at registration
// and is caught by the assertion in GetData or PutData. A new converter should be tried out in
// both directions.
TConvertProcedure TDataConverters::FindProcedure(std::string_view name) {
    const auto& table = Procedures();
    auto it = table.find(std::string(name));
    return it == table.end() ? nullptr : it->second;
}

// Special cases come first, then the plain pattern: dtInt32 to dtWStr gives "Int32ToWStr", and
// dtCurrency to dtInt32 gives "FloatToInt32". The tests must precede the final line, which would
// build a name for these pairs too.
std::string TConverterManager::GetProcedureName(uint16_t sourceType, uint16_t destType) {
    if (!HasConverter(sourceType, destType)) return std::string();
    // The shared name would turn this into "FloatToBCD". It applies to dtBCD alone; dtCurrency to
    // dtFMTBCD still uses "FloatToFMTBCD".
    if (sourceType == dtCurrency && destType == dtBCD) return "CurrencyToBCD";
    if (IsCurrencyCopyPair(sourceType, destType)) return "CopyInt64";
    if (IsCopyPtrPair(sourceType, destType)) return "CopyPtr";
    if ((sourceType == dtMemo || sourceType == dtWideMemo) && destType == dtBytes)
        return "BlobToBytes";
    // Text from a blob uses the memo procedures, so dtBlob to dtWStr gives "MemoToWStr", while
    // dtBlob to dtInt32 keeps "BlobToInt32".
    if (sourceType == dtBlob && IsS(destType)) return "MemoTo" + ProcName(destType);
    return ProcName(sourceType) + "To" + ProcName(destType);
}

// Takes the pair in the converter's own order and names the way back: for dtInt32 and dtWStr it
// gives "WStrToInt32". There is no counterpart to "CurrencyToBCD", so dtCurrency and dtBCD give
// "BCDToFloat".
std::string TConverterManager::PutProcedureName(uint16_t sourceType, uint16_t destType) {
    if (!HasConverter(sourceType, destType)) return std::string();
    if (IsCurrencyCopyPair(sourceType, destType)) return "CopyInt64";
    if (IsCopyPtrPair(sourceType, destType)) return "CopyPtr";
    if ((sourceType == dtMemo || sourceType == dtWideMemo) && destType == dtBytes)
        return "BytesToBlob";
    if (sourceType == dtBlob && IsS(destType)) return ProcName(destType) + "ToMemo";
    return ProcName(destType) + "To" + ProcName(sourceType);
}

// ---------------------------------------------------------------------------------------
// Manager

TConverterManager::TConverterManager()
    : FFetchConverters(new TFetchConverterDictionary(256)),
      FOnDemandConverters(new TOnDemandConverterDictionary(1024)) {
    // The destructor does not run for an object whose constructor throws, so the dictionaries,
    // along with the converters registered so far, have to be freed here.
    try {
        RegisterMatrix();
    } catch (...) {
        delete FFetchConverters;
        delete FOnDemandConverters;
        throw;
    }
}

// Deleting the dictionaries deletes their converters, so a pointer from either Detect method must
// not outlive the manager.
TConverterManager::~TConverterManager() {
    delete FFetchConverters;
    delete FOnDemandConverters;
}

// Tries all 31 by 31 ordered pairs and registers the 647 that HasConverter accepts. That stays
// below the growth threshold of 1024 which the requested capacity gives, so the table is not
// rehashed meanwhile. A type listed twice would make Add throw on its first repeated pair.
void TConverterManager::RegisterMatrix() {
    static constexpr uint16_t AllTypes[] = {
        dtBool,     dtInt8,         dtUInt8,   dtInt16,    dtUInt16,      dtInt32,    dtUInt32,
        dtInt64,    dtUInt64,       dtSingle,  dtFloat,    dtCurrency,    dtExtended, dtBCD,
        dtFMTBCD,   dtAStr,         dtExtAStr, dtWStr,     dtExtWStr,     dtDate,     dtTime,
        dtDateTime, dtSQLTimeStamp, dtBytes,   dtVarBytes, dtExtVarBytes, dtBlob,     dtMemo,
        dtWideMemo, dtVariant,      dtGuid};
    for (uint16_t source : AllTypes) {
        for (uint16_t dest : AllTypes) {
            if (!HasConverter(source, dest)) continue;
            TCalcSizeFunc calcLength, calcScale;
            CalculatorsOf(source, dest, calcLength, calcScale);
            AddOnDemandConverter(source, dest,
                                 TDataConverters::FindProcedure(GetProcedureName(source, dest)),
                                 TDataConverters::FindProcedure(PutProcedureName(source, dest)),
                                 calcLength, calcScale);
        }
    }
}

// The manager takes over the object, even when Add refuses it as a duplicate and throws.
void TConverterManager::AddFetchConverter(TFetchConverter* fetchConverter) {
    FFetchConverters->Add(fetchConverter);
}

// Registers a converter for any length and scale, with the same type as lookup key and as internal
// type.
void TConverterManager::AddFetchConverter(uint16_t dbType, uint16_t requiredDataType) {
    AddFetchConverter(dbType, -1, -1, -1, -1, requiredDataType, requiredDataType);
}

void TConverterManager::AddFetchConverter(uint16_t dbType, uint16_t requiredDataType,
                                          uint16_t destDataType, TCalcSizeFunc calcLength,
                                          TCalcSizeFunc calcScale) {
    AddFetchConverter(dbType, -1, -1, -1, -1, requiredDataType, destDataType, calcLength,
                      calcScale);
}

void TConverterManager::AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                          int32_t dbScaleMin, int32_t dbScaleMax,
                                          uint16_t requiredDataType) {
    AddFetchConverter(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, requiredDataType,
                      requiredDataType);
}

void TConverterManager::AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                          int32_t dbScaleMin, int32_t dbScaleMax,
                                          uint16_t requiredDataType, uint16_t destDataType,
                                          TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
    // Mind the shift in names: requiredDataType becomes the converter's destination type, which is
    // the one DetectFetchConverter searches by, and destDataType becomes its internal type.
    FFetchConverters->Add(new TFetchConverter(dbType, dbLengthMin, dbLengthMax, dbScaleMin,
                                              dbScaleMax, requiredDataType, destDataType,
                                              calcLength, calcScale));
}

void TConverterManager::AddOnDemandConverter(TOnDemandConverter* onDemandConverter) {
    FOnDemandConverters->Add(onDemandConverter);
}

void TConverterManager::AddOnDemandConverter(uint16_t sourceType, uint16_t destType,
                                             TConvertProcedure getDataConverter,
                                             TConvertProcedure putDataConverter,
                                             TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
    FOnDemandConverters->Add(new TOnDemandConverter(sourceType, destType, getDataConverter,
                                                    putDataConverter, calcLength, calcScale));
}

void TConverterManager::CloneOnDemandConverters(uint16_t fromDataType, uint16_t toDataType) {
    FOnDemandConverters->Clone(fromDataType, toDataType);
}

// A length or scale of -1 means unknown and matches any range. The result is null when nothing
// fits, and it remains the property of the manager.
TFetchConverter* TConverterManager::DetectFetchConverter(uint16_t dbType, int32_t dbLength,
                                                         int32_t dbScale,
                                                         uint16_t destDataType) const {
    return FFetchConverters->FindItem(dbType, dbLength, dbScale, destDataType);
}

// Null means the pair has no converter, as with two equal integer types, so callers have to test
// the result before using it.
TOnDemandConverter* TConverterManager::DetectOnDemandConverter(uint16_t sourceDataType,
                                                               uint16_t destDataType) const {
    return FOnDemandConverters->FindItem(sourceDataType, destDataType);
}

}  // namespace dal
