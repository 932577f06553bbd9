// The driver record set's fields: Null and the changed and encrypted bits of a record, which
// fields are encrypted, and the decryption of fetched records.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "driver/CRAccess.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataSlots.h"
#include "platform/Fields.h"
#include "platform/Guards.h"
#include "platform/Lists.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

// The name of a server type for messages: the registry's, else the data type id.
String TypeNameForMessage(const TCRFieldDesc* field) {
    // The lookup goes by the server type, but the fallback number is the field's own data type, so
    // an id in such a message is not the key that was missing from the registry.
    if (TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(field->GetDBType())) return info->GetName();
    return platform::IntToStr(field->GetDataType());
}

// Being noreturn, this can end the default branch of the switch in DecryptRecord, where no data or
// length has been set for the code below the switch.
[[noreturn]] void RaiseCannotEncrypt(const TCRFieldDesc* field) {
    throw platform::Exception(
        platform::Format(SDataTypeCannotBeEncrypted, {TypeNameForMessage(field)}));
}

// Characters of a zero-terminated text, at most maxLen: a stored value ends at its
// terminator, not at the end of its slot.
template <class C>
uint32_t StoredLength(const C* text, int32_t maxLen) {
    // The bound is tested before the character is read, so text[maxLen] is never touched and a
    // maxLen of zero or less gives 0. The result counts characters, not bytes: for "ab", a
    // terminator and a leftover "x" with maxLen 4 it is 2, and a UTF-16 caller must multiply it by
    // the character size.
    uint32_t n = 0;
    while (int32_t(n) < maxLen && text[n] != 0) ++n;
    return n;
}

// Copied bytewise because a length prefix may sit at an odd address, where reading through a
// uint16_t pointer is not allowed. The byte order is the machine's own, as in StoreWord.
uint16_t LoadWord(const void* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void StoreWord(void* at, uint16_t value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Null, changed and encrypted bits

bool TCRRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
    // While records are being fetched the check is skipped; at other times the record goes through
    // CheckFetched before its Null bit is read. DecryptRecord calls the base method directly and
    // so passes this check by.
    if (!FInFetching) CheckFetched(recBuf, field);
    return TMemData::GetNull(field, recBuf);
}

void TCRRecordSet::SetNull(TFieldDesc* field, void* recBuf, bool value) {
    // Every fetched value passes here: without encrypted fields this is a jump to the plain
    // write, with no frame for the mark's work.
    if (fHasEncryptedFields)
        SetNullAndEncrypted(field, recBuf, value);
    else
        TMemData::SetNull(field, recBuf, value);
}

[[gnu::noinline]] void TCRRecordSet::SetNullAndEncrypted(TFieldDesc* field, void* recBuf,
                                                         bool value) {
    // Every non-Null write marks the value as encrypted and every Null write removes the mark, so
    // a Null never carries one. For a field without an encrypted bit SetEncrypted returns at once,
    // and only the Null bit is written.
    TMemData::SetNull(field, recBuf, value);
    SetEncrypted(field, recBuf, !value);
}

// The encrypt state packs a position into one number: the bits above the low eight are the byte's
// index from FEncryptStateOffset, the low eight are the mask in that byte. A state of 0x0204 means
// byte 2, mask 4. A negative state means that the field has no bit, and it reads as not encrypted.
bool TCRRecordSet::GetEncrypted(TFieldDesc* field, void* recBuf) {
    auto* crField = dynamic_cast<TCRFieldDesc*>(field);
    if (crField == nullptr || crField->GetEncryptState() < 0) return false;
    const int32_t state = crField->GetEncryptState();
    const auto* bits = static_cast<const uint8_t*>(recBuf) + FEncryptStateOffset;
    return (bits[state >> 8] & uint8_t(state & 0xFF)) != 0;
}

// Uses the same packing as GetEncrypted. A field without a bit is passed over silently, so callers
// need not test for one first.
void TCRRecordSet::SetEncrypted(TFieldDesc* field, void* recBuf, bool value) {
    auto* crField = dynamic_cast<TCRFieldDesc*>(field);
    if (crField == nullptr || crField->GetEncryptState() < 0) return;
    const int32_t state = crField->GetEncryptState();
    uint8_t& bits = static_cast<uint8_t*>(recBuf)[FEncryptStateOffset + (state >> 8)];
    const auto mask = uint8_t(state & 0xFF);
    // Only the masked bit changes; the other bits of the byte can belong to other fields and must
    // survive.
    bits = value ? uint8_t(bits | mask) : uint8_t(bits & ~mask);
}

// The changed bits end where the encrypted bits begin, so the difference of the two offsets is
// their size: with offsets 40 and 43, bytes 40 to 42 are zeroed and the encrypted bits stay. A
// layout that put the encrypted bits first would make the difference negative and the size
// enormous.
void TCRRecordSet::ClearChangedIndicators(void* recBuf) {
    std::memset(static_cast<uint8_t*>(recBuf) + FChangedIndicatorOffset, 0,
                size_t(FEncryptStateOffset - FChangedIndicatorOffset));
}

// Decides which fields InternalInitFieldDescs accepts for encryption. It looks at the field's own
// type, while DecryptRecord switches on the type that GetDecryptDataType returns for it, so a type
// added here needs a matching branch there.
bool TCRRecordSet::IsEncryptableDataType(uint16_t dataType) {
    switch (dataType) {
        case dtAStr:
        case dtExtAStr:
        case dtWStr:
        case dtExtWStr:
        case dtVarBytes:
        case dtExtVarBytes:
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------
// The field descriptor

void TCRFieldDesc::Assign(const TFieldDesc* fieldDesc) {
    TFieldDesc::Assign(fieldDesc);
    const auto* source = dynamic_cast<const TCRFieldDesc*>(fieldDesc);
    // The source must be a descriptor of this class or one derived from it, as the members below
    // have no counterpart in the base class.
    platform::Assert(source != nullptr);
    FDBType = source->FDBType;
    FDBLength = source->FDBLength;
    FDBScale = source->FDBScale;
    // The rule and the converter are taken over as pointers: both descriptors then refer to the
    // same objects, which must outlive them both. The cached quoted names need no copying, since
    // ActualNameQuoted checks them against the actual name.
    FMapRule = source->FMapRule;
    FMapLength = source->FMapLength;
    FMapScale = source->FMapScale;
    FOnDemandConverter = source->FOnDemandConverter;
}

// Keeps one text for quoteNames and one for the other case, each with the name it was made from.
// When ApplyColumnsInfo gives the field another actual name, the comparison fails and the text is
// made again. The dialect is not compared, so the cache counts on a descriptor being used with a
// single one.
String TCRFieldDesc::ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames) {
    TQuotedName& cached = FActualNameQuoted[quoteNames ? 1 : 0];
    const String& name = GetActualName();
    if (!cached.Valid || cached.From != name) {
        cached.From = name;
        // The actual name is the server's own: a name such as `note` (its backquotes part of
        // it) must not pass for the quoted form of note, another column.
        cached.Text = quoteNames || sqlInfo.QuotesNeeded(name) ? sqlInfo.QuoteRawName(name) : name;
        cached.Valid = true;
    }
    return cached.Text;
}

// ---------------------------------------------------------------------------------------
// Data type mapping

namespace {

// A range test, here and in IsBytesType: it holds only while the type constants in between are
// numbered together, so a new constant must not be placed inside a range it does not belong to.
bool IsStringType(uint16_t dataType) {
    return dataType >= dtAStr && dataType <= dtExtWStr;
}

bool IsBytesType(uint16_t dataType) {
    return dataType >= dtBytes && dataType <= dtExtVarBytes;
}

// How a date or time value is staged for a converter: the form it takes outside the record.
bool StagedDateFormat(uint16_t dataType, TDateFormat& format) {
    // On false the format is left unset, so callers may read it only after a true result. A SQL
    // timestamp is not staged; its converter works on the field's buffer directly.
    switch (dataType) {
        case dtDate:
            format = dfDate;
            return true;
        case dtTime:
            format = dfTime;
            return true;
        case dtDateTime:
            format = dfMSecs;
            return true;
        default:
            return false;
    }
}

// The value a failed conversion names: a SQL timestamp in the rule's format, anything else as
// its plain text.
String MappedValueText(const platform::Variant& value, uint16_t dataType, const TCRMapRule* rule) {
    // An empty or Null value holds no timestamp to extract and goes to the plain text below.
    // Without a rule the format is empty.
    if (dataType == dtSQLTimeStamp && !value.IsEmpty() && !value.IsNull())
        return platform::SQLTimeStampToStr(rule != nullptr ? rule->GetFormat() : String(),
                                           platform::VarToSQLTimeStamp(value));
    return value.AsString();
}

}  // namespace

// Offers both the record set's own rules and those of the connection to FindFieldMapRule. A record
// set without a connection passes null for the second set.
TCRMapRule* TCRRecordSet::GetMapRule(const String& fieldName, uint16_t dbType, int32_t dbLength,
                                     int32_t dbScale) const {
    TCRConnection* connection = GetConnection();
    return FindFieldMapRule(FDataTypeMap.get(),
                            connection != nullptr ? connection->GetDataTypeMap() : nullptr,
                            fieldName, dbType, dbLength, dbScale);
}

// Picks a converter from the server type to the rule's type, whereas GetMapOnDemandConverter
// starts from the field's data type in the record. Null means that no such converter applies.
TFetchConverter* TCRRecordSet::GetMapFetchConverter(const String& fieldName, uint16_t dbType,
                                                    int32_t dbLength, int32_t dbScale) const {
    if (FEncryptor != nullptr && !FEncryptedFields.empty()) {
        // Encrypted values are fetched as they are stored.
        platform::TStringList names;
        TSQLInfo* info = FCommand->GetSQLInfo();
        info->NamesToList(FEncryptedFields, &names, true);
        // The list was filled with unquoted names, so the field name is normalized the same way
        // before the lookup. This test comes before the rules are searched: an encrypted field
        // gets no fetch converter even if a rule fits it.
        if (names.IndexOf(info->NormalizeName(fieldName, false, true)) >= 0) return nullptr;
    }
    TCRMapRule* rule = GetMapRule(fieldName, dbType, dbLength, dbScale);
    if (rule == nullptr) return nullptr;
    return FDataTypeMap->GetConverterManager()->DetectFetchConverter(dbType, dbLength, dbScale,
                                                                     rule->GetDataType());
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(TCRFieldDesc* field,
                                                          TCRMapRule*& mapRule) {
    return GetMapOnDemandConverter(field->GetName(), field->GetDataType(), field->GetDBType(),
                                   field->GetDBLength(), field->GetDBScale(), mapRule);
}

// Has three outcomes. With no rule, or one that changes nothing, both the result and mapRule are
// null; with a rule and a converter both are set; when the manager detects no converter for a
// rule, mapRule is set and the result is null. InternalInitFieldDescs tells these apart, so
// mapRule must be assigned on every path.
TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(const String& fieldName,
                                                          uint16_t dataType, uint16_t dbType,
                                                          int32_t dbLength, int32_t dbScale,
                                                          TCRMapRule*& mapRule) {
    mapRule = GetMapRule(fieldName, dbType, dbLength, dbScale);
    if (mapRule == nullptr) return nullptr;
    // A rule that leaves type, length and scale as they are is reported as no rule, so the field
    // keeps the plain read and write path.
    if (MapRuleChangesNothing(mapRule, dataType, dbLength, dbScale)) {
        mapRule = nullptr;
        return nullptr;
    }
    return FDataTypeMap->GetConverterManager()->DetectOnDemandConverter(dataType,
                                                                        mapRule->GetDataType());
}

void TCRRecordSet::GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert) {
    // fHasConverters is worked out once by InternalInitFieldDescs, which spares record sets
    // without converters the cast for each value.
    if (!fHasConverters) {
        TMemData::GetFieldData(field, fieldBuf, dest, needConvert);
        return;
    }
    auto* crField = dynamic_cast<TCRFieldDesc*>(field);
    TOnDemandConverter* converter = crField != nullptr ? crField->GetOnDemandConverter() : nullptr;
    if (!needConvert || converter == nullptr) {
        TMemData::GetFieldData(field, fieldBuf, dest, needConvert);
        return;
    }
    // Room for one date or time value outside the record, aligned for an eight-byte type. For the
    // other types it stays unused and the converter reads the record's buffer itself.
    alignas(8) uint8_t staged[8] = {};
    void* source = fieldBuf;
    TDateFormat format;
    if (StagedDateFormat(field->GetDataType(), format)) {
        GetDateFromBuf(fieldBuf, staged, field->GetHasParent(), format);
        source = staged;
    }
    TCRMapRule* rule = crField->GetMapRule();
    // FConvertInfo is a member that GetFieldData and PutMappedFieldData share, so each sets all
    // the entries it uses before calling the converter; an entry left out would carry over from
    // the previous field. A converter must not read or write another mapped field of this record
    // set while it works.
    FConvertInfo.StringHeap = FStringHeap;
    FConvertInfo.Source = source;
    FConvertInfo.SourceOffset = 0;
    // On reading, the source has the stored length and scale and the destination the mapped ones.
    // PutMappedFieldData sets them the other way round.
    FConvertInfo.SourceLen = field->GetLength();
    FConvertInfo.SourceScale = field->GetScale();
    FConvertInfo.Dest = dest;
    FConvertInfo.DestOffset = 0;
    FConvertInfo.DestLen = crField->GetMapLength();
    FConvertInfo.DestScale = crField->GetMapScale();
    FConvertInfo.IgnoreConvertErrors = rule != nullptr && rule->GetIgnoreErrors();
    FConvertInfo.Format = rule != nullptr ? rule->GetFormat() : String();
    const TConvertStatus status = converter->GetData(FConvertInfo);
    // When the rule ignores errors, a failed status is dropped and dest keeps whatever the
    // converter left in it. Otherwise the stored value is read again as a variant, only to name it
    // in the message.
    if (status != csSuccess && !FConvertInfo.IgnoreConvertErrors) {
        platform::Variant value;
        GetDataAsVariant(fieldBuf, field->GetDataType(), field->GetSubDataType(),
                         field->GetLength(), field->GetHasParent(), field->GetFixed(), value,
                         false);
        throw EDataMappingError(DataMappingErrorText(
            field->GetName(), status, MappedValueText(value, field->GetDataType(), rule)));
    }
}

void TCRRecordSet::PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source,
                                bool needConvert, bool isDatabaseValue) {
    // Every fetched value passes here: without converters this is a jump to the plain write,
    // with no frame for the conversion's locals.
    if (fHasConverters)
        PutMappedFieldData(field, fieldBuf, source, needConvert, isDatabaseValue);
    else
        TMemData::PutFieldData(field, fieldBuf, source, needConvert, isDatabaseValue);
}

[[gnu::noinline]] void TCRRecordSet::PutMappedFieldData(TFieldDesc* field, void* fieldBuf,
                                                        const void* source, bool needConvert,
                                                        bool isDatabaseValue) {
    auto* crField = dynamic_cast<TCRFieldDesc*>(field);
    TOnDemandConverter* converter = crField != nullptr ? crField->GetOnDemandConverter() : nullptr;
    // Without a source there is nothing to convert, so the base class handles that case along with
    // the unmapped fields and the raw writes.
    if (!needConvert || converter == nullptr || source == nullptr) {
        TMemData::PutFieldData(field, fieldBuf, source, needConvert, isDatabaseValue);
        return;
    }
    alignas(8) uint8_t staged[8] = {};
    TDateFormat format;
    const bool stagedDate = StagedDateFormat(field->GetDataType(), format);
    TCRMapRule* rule = crField->GetMapRule();
    FConvertInfo.StringHeap = FStringHeap;
    // The shared structure has a non-const source pointer, because GetFieldData puts the record's
    // own buffer there. PutData is to treat it as input only.
    FConvertInfo.Source = const_cast<void*>(source);
    FConvertInfo.SourceOffset = 0;
    FConvertInfo.SourceLen = crField->GetMapLength();
    FConvertInfo.SourceScale = crField->GetMapScale();
    // A date or time is converted into the staging area and reaches the record only in the last
    // step, so a conversion that raises leaves the stored date as it was. Other types are written
    // straight into the field's buffer, which a failing converter may already have changed.
    FConvertInfo.Dest = stagedDate ? static_cast<void*>(staged) : fieldBuf;
    FConvertInfo.DestOffset = 0;
    FConvertInfo.DestLen = field->GetLength();
    FConvertInfo.DestScale = field->GetScale();
    FConvertInfo.IgnoreConvertErrors = rule != nullptr && rule->GetIgnoreErrors();
    FConvertInfo.Format = rule != nullptr ? rule->GetFormat() : String();
    const TConvertStatus status = converter->PutData(FConvertInfo);
    if (status != csSuccess && !FConvertInfo.IgnoreConvertErrors) {
        platform::Variant value;
        // The value for the message comes from the caller's source in the mapped type and length,
        // since the conversion to the stored form is what failed.
        GetDataAsVariant(source, crField->GetMappedDataType(), field->GetSubDataType(),
                         crField->GetMapLength(), false, false, value, false);
        throw EDataMappingError(DataMappingErrorText(
            field->GetName(), status, MappedValueText(value, crField->GetMappedDataType(), rule)));
    }
    // Also reached when a failure is ignored: the record then receives what the converter left in
    // the staging area, which starts as zeros.
    if (stagedDate) PutDateToBuf(fieldBuf, staged, field->GetHasParent(), format);
}

// The result is either a pointer into the record or a new buffer, and nativeBuffer says which.
// When it is true the memory belongs to the record and must not be freed; when it is false the
// caller owns the buffer and releases it with FreeFieldBuf. Fields with a parent, and descriptors
// of another class, are left to the base class.
void* TCRRecordSet::GetMappedFieldBuf(void* recBuf, TFieldDesc* field, uint16_t& dataType,
                                      int32_t& fieldLength, bool& hasParent, bool& isFixed,
                                      bool& isBlank, bool& nativeBuffer) {
    auto* crField = dynamic_cast<TCRFieldDesc*>(field);
    if (crField == nullptr || field->GetHasParent())
        return TMemData::GetMappedFieldBuf(recBuf, field, dataType, fieldLength, hasParent, isFixed,
                                           isBlank, nativeBuffer);
    dataType = crField->GetMappedDataType();
    fieldLength = field->GetLength();
    hasParent = false;
    isFixed = field->GetFixed();
    nativeBuffer = true;
    isBlank = GetNull(field, recBuf);
    const uint16_t stored = field->GetDataType();
    // A complex field's slot is still handed out when the value is Null, so the caller gets the
    // slot along with isBlank. The three Ext types are left out of this: when Null they return
    // null, as simple fields do.
    const bool keepsSlot = field->GetIsComplex() && stored != dtExtAStr && stored != dtExtWStr &&
                           stored != dtExtVarBytes;
    if (isBlank && !keepsSlot) return nullptr;
    void* slot = slots::At(recBuf, field->GetOffset());
    // A blank value is not converted, even if the field has a converter, so only real values reach
    // GetFieldData below.
    if (crField->GetOnDemandConverter() == nullptr || isBlank) return slot;

    fieldLength = crField->GetMapLength();
    // Sized for the converted value, not the stored one: a number shown as text needs the room of
    // the mapped length.
    void* buf = AllocFieldBuf(size_t(GetBufferSize(dataType, fieldLength)));
    // GetFieldData raises when a conversion fails. The guard frees the buffer in that case, and
    // Release hands it over to the caller once the conversion has succeeded.
    platform::ScopeExit freeOnFailure([buf] { FreeFieldBuf(buf); });
    GetFieldData(field, slot, buf, true);
    freeOnFailure.Release();
    hasParent = isFixed = nativeBuffer = false;
    return buf;
}

// ---------------------------------------------------------------------------------------
// Field preparation: map rules and encrypted fields

TCRFieldDesc* TCRRecordSet::CastCRFieldAnew(int i, TFieldDesc* field) {
    // Kept for the position, so that the next open finds it inline (CRFieldAt).
    if (size_t(i) >= fCRFieldCasts.size()) fCRFieldCasts.resize(size_t(i) + 1);
    // Keeps the descriptor and its dynamic type next to the result of the cast, so a later look
    // can tell whether the entry still describes the same object. A failed cast is kept too, as
    // null. The reference is valid only until the vector grows again.
    TCRFieldCast& known = fCRFieldCasts[size_t(i)];
    known = {field, &typeid(*field), dynamic_cast<TCRFieldDesc*>(field)};
    return known.cast;
}

// Runs after the base class has set up the descriptors and works in two passes: first it gives
// each field its map rule, converter and mapped size, then it attaches the encryptor and decryptor
// to the listed fields. fHasConverters is settled in between, as GetFieldData and PutFieldData
// choose their path by it.
void TCRRecordSet::InternalInitFieldDescs() {
    TMemData::InternalInitFieldDescs();

    TCRConnection* connection = GetConnection();
    const TCRMapRules* connectionRules =
        connection != nullptr ? connection->GetDataTypeMap() : nullptr;
    // The record set's own switch governs the connection's rules too: when it is off, neither set
    // is applied.
    const bool mapped =
        FDataTypeMap->GetEnabled() &&
        (FDataTypeMap->Count() > 0 || (connectionRules != nullptr && connectionRules->Count() > 0));
    if (mapped) {
        for (int i = 0; i < FFields->Count(); ++i) {
            auto* field = CRFieldAt(i);
            if (field == nullptr) continue;
            // A descriptor kept from an earlier open may still hold its old rule and converter.
            // They are cleared before the search, because each continue below would otherwise
            // leave them in force.
            field->SetMapRule(nullptr);
            field->SetOnDemandConverter(nullptr);
            TCRMapRule* rule = nullptr;
            TOnDemandConverter* converter = GetMapOnDemandConverter(field, rule);
            // A rule that the field already satisfies is not recorded, so such a field ends this
            // step with neither rule nor converter.
            if (rule == nullptr || MapRuleMatchesField(rule, field->GetDataType(),
                                                       field->GetLength(), field->GetScale()))
                continue;
            // Stored before the converter is tested, so a field can hold a rule without a
            // converter; its values are then read and written unconverted.
            field->SetMapRule(rule);
            if (converter == nullptr) continue;
            field->SetOnDemandConverter(converter);
            const uint16_t shown = converter->GetDestDataType();
            // The mapped length comes from the first source that has one: the rule, the
            // converter's own calculation, DefaultMapLength for text and bytes, then the field's
            // length. A rule length of 30 on a field of 10 gives 30; with a negative rule length
            // and no calculation, an integer shown as text gets DefaultMapLength. Zero counts as a
            // given length.
            if (rule->GetFieldLength() >= 0)
                field->SetMapLength(rule->GetFieldLength());
            else if (converter->GetCalcLength() != nullptr)
                field->SetMapLength(converter->GetCalcLength()(field->GetLength()));
            else if (IsStringType(shown) || IsBytesType(shown))
                field->SetMapLength(DefaultMapLength);
            else
                field->SetMapLength(field->GetLength());
            // The scale follows the same order, but has no default for text and bytes.
            if (rule->GetFieldScale() >= 0)
                field->SetMapScale(rule->GetFieldScale());
            else if (converter->GetCalcScale() != nullptr)
                field->SetMapScale(converter->GetCalcScale()(field->GetScale()));
            else
                field->SetMapScale(field->GetScale());
        }
    }

    // Only the mapping above sets converters: a new descriptor has none, and one kept from
    // before has none unless the last look found one.
    const bool mayHaveConverters = mapped || fHasConverters;
    // Cleared first because the loop below stops as soon as it is true: one field with a converter
    // is enough to send the whole record set through the converting path.
    fHasConverters = false;
    for (int i = 0; mayHaveConverters && i < FFields->Count() && !fHasConverters; ++i) {
        auto* field = CRFieldAt(i);
        fHasConverters = field != nullptr && field->GetOnDemandConverter() != nullptr;
    }

    if (FEncryptor == nullptr || FEncryptedFields.empty()) return;
    platform::TStringList names;
    FCommand->GetSQLInfo()->NamesToList(FEncryptedFields, &names, true);
    TSQLInfo* info = FCommand->GetSQLInfo();
    for (int i = 0; i < FFields->Count(); ++i) {
        auto* field = CRFieldAt(i);
        if (field == nullptr) continue;
        // The list holds the names unquoted: an alias such as _1, which the dialect quotes,
        // must be looked up unquoted too.
        if (names.IndexOf(info->NormalizeName(field->GetName(), false, true)) < 0 &&
            names.IndexOf(info->NormalizeName(field->GetActualName(), false, true)) < 0)
            continue;
        // A listed field that cannot be encrypted stops the preparation with an error. Skipping it
        // would let its values be stored in plain form although the caller asked for encryption.
        if (field->GetFieldDescKind() != fdkData || field->GetHasParent() ||
            !IsEncryptableDataType(field->GetDataType()))
            RaiseCannotEncrypt(field);
        // The decryptor set here is also the mark by which DecryptRecord finds the fields to work
        // on.
        field->SetEncryptor(TCREncryptorUtils::Encryptor(FEncryptor));
        field->SetDecryptor(TCREncryptorUtils::Decryptor(FEncryptor));
    }
    // The encrypted bits are numbered with the record layout (InitRecordSize).
}

// ---------------------------------------------------------------------------------------
// Decryption of fetched records

void TCRRecordSet::DecryptRecord(void* recBuf) {
    // Each encrypted field goes through the same steps: find the bytes and their length, decrypt
    // them in place, store the new length or terminator, then set the encrypted bit from the
    // answer. Text and bytes are decrypted inside the record or its heap, a blob in a copy that is
    // written back.
    for (int i = 0; i < FFields->Count(); ++i) {
        auto* field = platform::ObjectAs<TCRFieldDesc>(FFields->GetItems(i));
        if (field == nullptr || !field->GetDecryptor()) continue;
        // Cleared before anything else, so that every early continue below, for a Null, a missing
        // pointer or an empty value, leaves the field marked as not encrypted.
        SetEncrypted(field, recBuf, false);
        // Reads the Null bit through the base class, without the CheckFetched call that this
        // class's own GetNull can make.
        if (TMemData::GetNull(field, recBuf)) continue;
        void* slot = slots::At(recBuf, field->GetOffset());
        const int32_t fieldLength = field->GetLength();
        void* data = nullptr;
        uint32_t length = 0;
        uint16_t kind = 0;
        uint8_t* lengthPrefix = nullptr;
        TBlob* blob = nullptr;
        // Holds the copy of a blob's bytes. data points into it from the blob branch on, so it
        // must live until the write-back and must not be resized before the decryptor has run.
        std::vector<uint8_t> blobBytes;

        const uint16_t decryptType = GetDecryptDataType(field->GetDataType());
        switch (decryptType) {
            case dtAStr:
            case dtExtAStr: {
                auto* text =
                    static_cast<char*>(decryptType == dtAStr ? slot : slots::LoadPtr(slot));
                // Inside the switch, continue goes on to the next field of the outer loop. The Ext
                // types keep a pointer in the slot, and without one there is no value to decrypt.
                if (text == nullptr) continue;
                data = text;
                length = StoredLength(text, fieldLength);
                kind = dtAStr;
                break;
            }
            case dtWStr:
            case dtExtWStr: {
                auto* text =
                    static_cast<char16_t*>(decryptType == dtWStr ? slot : slots::LoadPtr(slot));
                if (text == nullptr) continue;
                data = text;
                // For both text types the length goes to the decryptor in bytes: three UTF-16
                // characters are passed as 6.
                length = StoredLength(text, fieldLength) * uint32_t(sizeof(char16_t));
                kind = dtWStr;
                break;
            }
            case dtBytes:
                data = slot;
                length = uint32_t(fieldLength);
                kind = dtBytes;
                break;
            case dtVarBytes:
            case dtExtVarBytes: {
                auto* value =
                    static_cast<uint8_t*>(decryptType == dtVarBytes ? slot : slots::LoadPtr(slot));
                if (value == nullptr) continue;
                // Remembered so that the new length can be written back after decryption. For
                // plain dtBytes it stays null, as those have no prefix to update.
                lengthPrefix = value;
                data = value + sizeof(uint16_t);
                // The stored prefix is capped by the field's length, so the decryptor is never
                // given more than the slot can hold: a prefix of 500 in a field of 200 gives 200.
                length = std::min<uint32_t>(LoadWord(value), uint32_t(fieldLength));
                kind = dtBytes;
                break;
            }
            case dtBlob:
            case dtMemo:
            case dtWideMemo: {
                blob = GetBlob(field, recBuf);
                if (blob == nullptr) continue;
                blobBytes = blob->GetAsBytes();
                data = blobBytes.data();
                if (decryptType == dtBlob) {
                    kind = dtBlob;
                    length = uint32_t(blobBytes.size());
                } else if (blob->GetIsUnicode()) {
                    // Here the length counts characters, unlike dtWStr, where it counts bytes: a
                    // blob of 10 bytes is passed as 5. The write-back below multiplies by the
                    // character size again. The choice rests on the blob's own Unicode flag, not
                    // on the field's type.
                    kind = dtWideMemo;
                    length = uint32_t(blobBytes.size() / sizeof(char16_t));
                } else {
                    kind = dtMemo;
                    length = uint32_t(blobBytes.size());
                }
                break;
            }
            default:
                RaiseCannotEncrypt(field);
        }
        // An empty value has nothing to decrypt; it stays as it is, with its mark already cleared.
        if (length == 0) continue;

        TCRDecryptedDataType answer = ddtNonEncrypted;
        // The decryptor works on data in place. length goes in as the stored size and is read
        // afterwards as the size of the result, in the same unit.
        field->GetDecryptor()(data, kind, length, answer);
        // A value reported as not encrypted is left exactly as fetched. Any other answer, an error
        // included, has its length written back.
        if (answer != ddtNonEncrypted) {
            switch (kind) {
                case dtAStr:
                    // Ends the text at its new length. Without this, the rest of the longer stored
                    // form would be read as part of the value.
                    static_cast<char*>(data)[length] = 0;
                    break;
                case dtWStr:
                    // The length is in bytes and the index in characters: a result of 6 bytes puts
                    // the terminator at index 3.
                    static_cast<char16_t*>(data)[length / sizeof(char16_t)] = 0;
                    break;
                case dtBytes:
                    if (lengthPrefix != nullptr) StoreWord(lengthPrefix, uint16_t(length));
                    break;
                default: {
                    const size_t bytes = kind == dtWideMemo ? length * sizeof(char16_t) : length;
                    // The buffer is only ever cut, never extended, so a reported length beyond the
                    // original size adds no bytes to the blob.
                    blobBytes.resize(std::min(bytes, blobBytes.size()));
                    // The decrypted value is the fetched one, not an edit to roll back.
                    const bool rollback = blob->GetRollbackEnabled();
                    blob->SetRollbackEnabled(false);
                    // Puts the blob's rollback setting back on leaving the block, also when Clear
                    // or SetAsBytes raises; otherwise later edits of this blob could not be rolled
                    // back.
                    platform::ScopeExit restore([&] { blob->SetRollbackEnabled(rollback); });
                    blob->Clear();
                    if (!blobBytes.empty()) blob->SetAsBytes(blobBytes);
                    break;
                }
            }
        }
        // A failure that left nothing of the value becomes Null. A failure with some length left
        // keeps the value but does not mark it as encrypted; only a successful decryption sets the
        // mark. The base SetNull is enough here, as the mark was cleared at the start of the loop.
        if (answer == ddtError && length == 0)
            TMemData::SetNull(field, recBuf, true);
        else
            SetEncrypted(field, recBuf, answer == ddtDecrypted);
    }
}

// ---------------------------------------------------------------------------------------
// Updating table, key and data fields

std::vector<String> SplitFieldList(const String& list) {
    // ExtractFieldNameView moves pos past the name it returns, which is what ends the loop. Empty
    // names are dropped, so an empty list gives an empty vector and callers can test for that
    // alone.
    std::vector<String> names;
    for (size_t pos = 0; pos < list.size();) {
        const platform::StringView name = platform::ExtractFieldNameView(list, pos);
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

namespace {

// Looks up the listed fields in list order; a missing one raises "Field %s not found" when
// raiseIfMissing, else it is skipped.
void FieldListToDescs(TCRRecordSet& recordSet, TFieldDescList& fields, const String& fieldList,
                      bool raiseIfMissing) {
    // Names are normalized to the unquoted form before the lookup. Found fields are appended to
    // the caller's list without clearing it.
    TSQLInfo* info = recordSet.GetCommand()->GetSQLInfo();
    for (const String& listed : SplitFieldList(fieldList)) {
        const String name = info->NormalizeName(listed, false, true);
        TFieldDesc* field =
            raiseIfMissing ? recordSet.FieldByName(name) : recordSet.FindField(name);
        if (field != nullptr) fields.push_back(field);
    }
}

}  // namespace

// Null stands for having no updating table, either because none was determined (index -1) or
// because the index no longer fits the table list. Callers must be ready for it.
TCRTableInfo* TCRRecordSet::GetUpdatingTableInfo() const {
    if (FUpdatingTableInfoIdx < 0 || FUpdatingTableInfoIdx >= FTablesInfo->GetCount())
        return nullptr;
    return FTablesInfo->GetItem(FUpdatingTableInfoIdx);
}

void TCRRecordSet::FieldDescsChanged() {
    // One sequence for every record set: a version never returns, not even to a record set
    // made where a destroyed one lived.
    static std::atomic<uint64_t> last{0};
    // Adding 1 makes the first version 1, so 0 is never handed out. Relaxed order is enough,
    // because only the uniqueness of the number matters and no other data is published through it.
    FFieldDescsVersion = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The cached lists and FIdentityField are plain pointers to descriptors, so this must run before
// descriptors are replaced or destroyed. The new version tells holders of an older one that their
// view is out of date, and clearing FExtFieldsInfoInited lets InitExtFieldsInfo do its work again.
void TCRRecordSet::ClearCachedFieldDescs() {
    FieldDescsChanged();
    for (int i = 0; i < 2; ++i) {
        FCachedKeyFieldDescs[i].clear();
        FKeyFieldDescsIsCached[i] = false;
        FCachedDataFieldDescs[i].clear();
        FDataFieldDescsIsCached[i] = false;
    }
    FExtFieldsInfoInited = false;
    FUpdatingTableInfoIdx = -1;
    FIdentityField = nullptr;
}

// Finds the table that updates go to. Without a name it is the first table of the query; with one,
// the table is sought by name, then by alias, then by FindUpdatingTableIdx, and a name that none
// of them finds raises an error.
void TCRRecordSet::InitUpdatingTableIdx() {
    const String name = FCommand->GetSQLInfo()->NormalizeName(FUpdatingTable);
    FUpdTableIsArtificial = false;
    if (FTablesInfo->GetCount() > 0) {
        if (name.empty()) {
            FUpdatingTableInfoIdx = 0;
            return;
        }
        int32_t index = FTablesInfo->IndexByName(name);
        if (index < 0) index = FTablesInfo->IndexByAlias(name);
        if (index < 0) index = FindUpdatingTableIdx(name);
        if (index < 0)
            throw platform::EDatabaseError(platform::Format(SWrongUpdatingTable, {name}));
        FUpdatingTableInfoIdx = index;
    } else if (!name.empty()) {
        // No tables are known from the query, but the user named one, so an entry is made for it.
        // The flag makes GetExtFieldsInfo stop matching column qualifiers, since this entry did
        // not come from the query's text.
        TCRTableInfo* table = FTablesInfo->Add();
        table->SetTableName(name);
        FUpdatingTableInfoIdx = FTablesInfo->IndexOf(table);
        FUpdTableIsArtificial = true;
    } else {
        FUpdatingTableInfoIdx = -1;
    }
}

// Relates each column of the query to a table as far as the text allows, and asks the server only
// for what the text leaves open. needInfo records such an open point; ApplyColumnsInfo then
// carries the result over to the fields.
void TCRRecordSet::GetExtFieldsInfo() {
    const int tableCount = FTablesInfo->GetCount();
    if (SkipExtTablesInfo() || tableCount == 0) return;
    TSQLInfo* info = FCommand->GetSQLInfo();
    auto normalized = [info](const String& name) { return info->NormalizeName(name, false, true); };

    // Each table as a qualifier may name it: its alias (or its name), or its bare name.
    std::vector<String> qualifiers, bareNames;
    for (int t = 0; t < tableCount; ++t) {
        TCRTableInfo* table = FTablesInfo->GetItem(t);
        TSQLObjectInfo parts;
        info->SplitObjectName(table->GetTableName(), parts);
        // A table with an alias can be qualified only by the alias: for "orders o", o matches and
        // orders does not. For "shop.orders" without an alias, both the full name and orders
        // match. The empty string keeps the two vectors in step with the table indexes.
        bareNames.push_back(table->GetTableAlias().empty() ? normalized(parts.Name) : String());
        qualifiers.push_back(normalized(table->GetTableAlias().empty() ? table->GetTableName()
                                                                       : table->GetTableAlias()));
    }

    TCRColumnsInfo columns;
    info->ParseColumnsInfo(FCommand->GetSQL(), &columns);
    const TSQLParserClass* parserClass = FCommand->GetParserClass();
    bool needInfo = FUpdTableIsArtificial;
    bool starSeen = false;
    int32_t starTable = -1;
    int32_t defaultTable = -1;
    for (int i = 0; i < columns.Count(); ++i) {
        TCRColumnInfo* column = columns.GetItem(i);
        if (!column->Table.empty() && !FUpdTableIsArtificial) {
            const String qualifier = normalized(column->Table);
            // The first table that matches wins, and a column whose table index is already set is
            // left alone.
            for (int t = 0; t < tableCount && column->TableIndex < 0; ++t)
                if (qualifiers[size_t(t)] == qualifier || bareNames[size_t(t)] == qualifier)
                    column->TableIndex = t;
        }
        column->Expr = platform::UpperCase(column->Expr);
        const bool star = column->Name == u"*";
        // The alias is what ApplyColumnsInfo compares with the field's name, so every column
        // except a star needs one: its name, or for a nameless expression its upper-cased text.
        if (!star && column->Alias.empty())
            column->Alias = column->Name.empty() ? column->Expr : column->Name;

        if (star) {
            // A star without a qualifier can bring in columns of every table, so the text alone
            // cannot tell where they come from.
            if (column->Table.empty()) needInfo = true;
            if (!starSeen) {
                starSeen = true;
                // The first star sets the table for fields that match no named column. A later
                // star over another table makes that choice ambiguous: in "a.*, b.*" the first
                // gives table 0, the second has table 1, and needInfo is set.
                starTable = column->TableIndex;
                defaultTable =
                    column->Table.empty() || FUpdTableIsArtificial ? 0 : column->TableIndex;
            } else if (column->TableIndex != starTable) {
                needInfo = true;
            }
        } else if (column->Table.empty() && !column->Name.empty()) {
            // A quasi column counts as known and goes to the first table. Any other unqualified
            // name could belong to any table, so it needs the server's answer.
            if (parserClass->IsQuasiColumn(platform::UpperCase(column->Name)))
                column->TableIndex = 0;
            else
                needInfo = true;
        }
    }
    // Default values are always requested when wanted; open origins only if one of the two options
    // asks for them. needInfo stays true without a request, and ApplyColumnsInfo then skips the
    // columns whose table is unknown.
    if ((needInfo && (FExtendedFieldsInfo || FFieldsOrigin)) || FDefaultValues)
        RequestFieldsInfo(FTablesInfo.get(), &columns);
    ApplyColumnsInfo(columns, needInfo, defaultTable);
}

// Pairs fields with columns by alias and gives each field its table, real column name and default
// expression. Only data fields without a parent take part.
void TCRRecordSet::ApplyColumnsInfo(TCRColumnsInfo& columns, bool needInfo, int32_t defaultTable) {
    const bool ignoreCase = FCommand->GetSQLInfo()->IdentCase() == icMixed;
    auto tableAt = [this](int32_t index) {
        return index >= 0 && index < FTablesInfo->GetCount() ? FTablesInfo->GetItem(index)
                                                             : nullptr;
    };
    for (int i = 0; i < FFields->Count(); ++i) {
        auto* field = platform::ObjectAs<TCRFieldDesc>(FFields->GetItems(i));
        if (field == nullptr || field->GetFieldDescKind() != fdkData || field->GetHasParent())
            continue;
        TCRColumnInfo* match = nullptr;
        for (int c = 0; c < columns.Count() && match == nullptr; ++c) {
            TCRColumnInfo* column = columns.GetItem(c);
            // A matched column is used once, so equal names pair up in order: for "a.id, b.id" the
            // first field id takes a's column and the second takes b's. When needInfo is set, a
            // column without a table has no reliable origin and is passed over.
            if (column->Used || (needInfo && column->TableIndex < 0)) continue;
            const bool same = ignoreCase
                                  ? platform::AnsiSameText(column->Alias, field->GetActualName())
                                  : column->Alias == field->GetActualName();
            if (same) match = column;
        }
        if (match == nullptr) {
            // A field that no column names is taken to come from the star, and so from the default
            // table. That is done only when the text settled everything, and it never replaces a
            // table the field already has.
            if (!needInfo && field->GetTableInfo() == nullptr)
                field->SetTableInfo(tableAt(defaultTable));
            continue;
        }
        // An expression or a star names no single column, so the field keeps its name and table.
        // Such a column is not marked as used.
        if (match->Name.empty() || match->Name == u"*") continue;
        match->Used = true;
        if (TCRTableInfo* table = tableAt(match->TableIndex))
            field->SetTableInfo(table);
        else if (!needInfo && field->GetTableInfo() == nullptr)
            field->SetTableInfo(tableAt(0));
        // Replaces the alias by the column's own name, which is why this comes after the
        // comparison: for "id as k" the field was found by k and has the actual name id from here
        // on.
        field->SetActualName(match->Name);
        field->SetDefaultExpr(match->Expr);
    }
}

// The order matters: the artificial-table flag must be known before columns are matched, and
// fields need their tables before the identity field can be recognized. The flag is set last, so
// if a step raises, the next call starts again.
void TCRRecordSet::InitExtFieldsInfo() {
    if (FExtFieldsInfoInited) return;
    InitUpdatingTableIdx();
    GetExtFieldsInfo();
    DetectIdentityField();
    FExtFieldsInfoInited = true;
}

// Takes the first auto-increment field that belongs to the updating table. It compares table
// pointers, so it finds nothing before ApplyColumnsInfo or the driver has given the fields their
// tables.
void TCRRecordSet::DetectIdentityField() {
    FIdentityField = nullptr;
    TCRTableInfo* table = GetUpdatingTableInfo();
    if (table == nullptr) return;
    const int count = FFields->Count();
    for (int i = 0; i < count; ++i) {
        auto* field = CRFieldAt(i);
        if (field != nullptr && field->GetFieldDescKind() == fdkData &&
            field->GetIsAutoIncrement() && field->GetTableInfo() == table) {
            FIdentityField = field;
            return;
        }
    }
}

// Only the first of the listed key fields can receive a generated value. An unknown name leaves
// the field null instead of raising.
void TCRRecordSet::DetectKeyGeneratorField() {
    FKeyGeneratorField = nullptr;
    std::vector<String> names = SplitFieldList(FKeyFields);
    if (names.empty()) return;
    FKeyGeneratorField = FindField(FCommand->GetSQLInfo()->NormalizeName(names[0], false, true));
}

void TCRRecordSet::FillKeyFieldDescs(TFieldDescList& keyFieldDescs, bool) {
    TCRTableInfo* table = GetUpdatingTableInfo();
    if (table == nullptr) return;
    // GetDBKeyList is a callable that must be assigned before keys are looked up for an updating
    // table.
    platform::Assert(bool(GetDBKeyList));
    // Key columns that the query did not select are left out without an error, since the names
    // come from the database and not from the user.
    FieldListToDescs(*this, keyFieldDescs, GetDBKeyList(table->GetTableName(), String()), false);
}

// The key comes from the user's KeyFields if given, else from the identity field, else from the
// database's key list. The two cache slots separate the forced variant, which counts only where
// CanUseAllKeyFields allows it; otherwise both requests share slot 0.
void TCRRecordSet::GetKeyFieldDescs(TFieldDescList& keyFieldDescs, bool forceUseAllFields) {
    const int slot = forceUseAllFields && CanUseAllKeyFields() ? 1 : 0;
    if (!FKeyFieldDescsIsCached[slot]) {
        // Built in a local list: if a listed key field is missing, FieldByName raises and the
        // cache stays unfilled, so the next call tries again.
        TFieldDescList list;
        if (!FKeyFields.empty())
            FieldListToDescs(*this, list, FKeyFields, true);
        else if (FIdentityField != nullptr)
            list.push_back(FIdentityField);
        else
            FillKeyFieldDescs(list, forceUseAllFields);
        FCachedKeyFieldDescs[slot] = std::move(list);
        FKeyFieldDescsIsCached[slot] = true;
    }
    // Replaces the caller's list with a copy, so changing it does not affect the cache.
    keyFieldDescs = FCachedKeyFieldDescs[slot];
}

// Collects the fields that updates write. Forcing all fields lifts only the condition on the
// table; read-only fields and, unless IdentityFieldIsData allows it, the identity field stay out.
// With no updating table, table is null and matches the fields that have no table either.
void TCRRecordSet::FillDataFieldDescs(TFieldDescList& dataFieldDescs, bool forceUseAllFields) {
    TCRTableInfo* table = GetUpdatingTableInfo();
    auto qualifies = [&](TFieldDesc* field) {
        auto* crField = platform::ObjectAs<TCRFieldDesc>(field);
        return field->GetFieldDescKind() == fdkData && !field->GetHasParent() &&
               (field != FIdentityField || IdentityFieldIsData()) &&
               (forceUseAllFields || (crField != nullptr && crField->GetTableInfo() == table)) &&
               !field->GetReadOnly();
    };
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (field->GetHasParent()) {
            // An attribute is written through its top-most object field, once.
            TFieldDesc* parent = field;
            while (parent->GetParentField() != nullptr) parent = parent->GetParentField();
            // Only the last entry is compared, so the attributes of one object must follow each
            // other among the fields; then the parent is added for the first updateable attribute
            // and skipped for the rest.
            if (field->GetUpdateable() && qualifies(parent) &&
                (dataFieldDescs.empty() || dataFieldDescs.back() != parent))
                dataFieldDescs.push_back(parent);
            continue;
        }
        // A nested table is included even when it is not updateable itself, but it must still pass
        // the other conditions.
        if ((field->GetUpdateable() || field->GetDataType() == dtNestedTable) && qualifies(field))
            dataFieldDescs.push_back(field);
    }
}

// Cached for each value of the flag like the key fields, until ClearCachedFieldDescs. A field made
// read-only after the list was built stays in it until then.
void TCRRecordSet::GetDataFieldDescs(TFieldDescList& dataFieldDescs, bool forceUseAllFields) {
    const int slot = forceUseAllFields ? 1 : 0;
    if (!FDataFieldDescsIsCached[slot]) {
        TFieldDescList list;
        FillDataFieldDescs(list, forceUseAllFields);
        FCachedDataFieldDescs[slot] = std::move(list);
        FDataFieldDescsIsCached[slot] = true;
    }
    dataFieldDescs = FCachedDataFieldDescs[slot];
}

void TCRRecordSet::GetKeyAndDataFields(TKeyAndDataFields& fields, bool forceUseAllFields) {
    GetKeyFieldDescs(fields.KeyFieldDescs, forceUseAllFields);
    GetDataFieldDescs(fields.DataFieldDescs, forceUseAllFields);
}

// Needs the table of each field, so it belongs after InitExtFieldsInfo. A field without a table
// counts as foreign, even when there is no updating table.
void TCRRecordSet::SetFieldsReadOnly() {
    TCRTableInfo* table = GetUpdatingTableInfo();
    const int count = FFields->Count();
    for (int i = 0; i < count; ++i) {
        auto* field = CRFieldAt(i);
        if (field == nullptr || field->GetFieldDescKind() != fdkData) continue;
        const bool ofUpdatingTable =
            field->GetTableInfo() != nullptr && field->GetTableInfo() == table;
        // With the option on, foreign fields become read-only and those of the updating table keep
        // their setting. With it off, every data field becomes writable, and foreign ones also
        // stop being required, since a value for them need not reach the updating table.
        if (FSetFieldsReadOnly) {
            if (!ofUpdatingTable) field->SetReadOnly(true);
        } else {
            field->SetReadOnly(false);
            if (!ofUpdatingTable) field->SetRequired(false);
        }
    }
}

}  // namespace dal
