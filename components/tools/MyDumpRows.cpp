// The rows of one table as INSERT statements, and the literal of each value.

#include <cmath>
#include <cstring>

#include "components/tools/MyDump.h"
#include "foundation/CLRClasses.h"
#include "foundation/MemDataSlots.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::String;

namespace {

// One INSERT statement of the extended form holds rows while its text stays within this.
constexpr int64_t ExtendedStatementLength = 16384;
// The row loops report at most this percentage, so a table never shows 100 while its rows are
// still being written, even when more rows arrive than the count passed in.
constexpr int MaxRowPercent = 99;

// MySQL column types (wire codes) whose text is written as it stands or quoted as it stands.
constexpr uint16_t MyTypeTimestamp = 7, MyTypeDate = 10, MyTypeTime = 11, MyTypeDatetime = 12,
                   MyTypeNewDate = 14;
constexpr uint16_t MyTypeYear = 13, MyTypeNewDecimal = 246, MyTypeVarString = 253,
                   MyTypeString = 254, MyTypeVarchar = 15, MyTypeBit = 16;
constexpr int32_t BitsPerByte = 8;

// The text of these types holds digits and separators with nothing to escape, so AppendFieldValue
// puts it between quotes unchanged.
bool IsQuotedAsItStands(uint16_t myType) {
    return myType == MyTypeTimestamp || myType == MyTypeDate || myType == MyTypeTime ||
           myType == MyTypeDatetime || myType == MyTypeNewDate;
}

// Codes 0 to 5, 8 and 9 are MySQL's numeric types; 7 is left out because it is the timestamp,
// which needs quotes.
bool IsBareNumber(uint16_t myType) {
    return myType <= 5 || myType == 8 || myType == 9 || myType == MyTypeYear ||
           myType == MyTypeNewDecimal;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsWellFormedUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = uint8_t(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        // A lead byte of C0 or C1 could only begin an overlong form, so starting at C2 spares
        // two-byte sequences the range check made below for longer ones.
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off at the end of the value is rejected here, before the loop below reads
        // its continuation bytes.
        if (i + size_t(extra) >= bytes.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto c = uint8_t(bytes[i + size_t(k)]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The lead byte alone does not rule out these cases: E0 80 80 decodes to 0 and is
        // overlong, ED A0 80 gives the surrogate D800, and F4 90 80 80 gives 110000, beyond the
        // last code point.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// Bytes 0A FF become 0x0AFF. Empty input would leave a bare 0x, which is no literal, so the
// byte-string branch of AppendFieldValue writes '' for an empty value instead. The casts keep
// bytes from 80 up from indexing Digits with a negative number where char is signed.
void AppendHex(std::string& out, std::string_view bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    out += "0x";
    for (char c : bytes) {
        out += Digits[uint8_t(c) >> 4];
        out += Digits[uint8_t(c) & 0x0F];
    }
}

}  // namespace

// Rows are read until the query reaches its end; count serves only the progress percentage. An
// empty query means SELECT * on the table, while a given one also forces the column list into the
// INSERT. A table without rows still gets its lock and key statements, but no INSERT.
void TCustomMyDumpProcessor::BackupRows(const String& query, const String& name, int objectNum,
                                        int objectCount, int64_t count) {
    // MySQL refuses INSERT DELAYED on a table the session has locked, because another thread does
    // the insert, so the delayed form turns the lock off.
    const bool lock = FAddLock && !FUseDelayedIns;
    if (lock) Add(u"LOCK TABLES " + name + u" WRITE;");
    if (FDisableKeys) Add(u"/*!40000 ALTER TABLE " + name + u" DISABLE KEYS */;");

    auto& options = static_cast<TMyDataSetOptions&>(*FQuery->GetOptions());
    FQuery->Close();
    FQuery->GetSQL().SetText(query.empty() ? u"SELECT * FROM " + name : query);
    options.SetFieldsAsString(FFieldsAsString);
    // CHAR and VARCHAR values come as the bytes the server sends: a text field would end
    // at a zero byte, and the restore would lose the rest of the value.
    if (TCRRecordSet* recordSet = FQuery->GetIRecordSet()) {
        recordSet->SetProp(prNumberFieldsAsString, true);
        recordSet->SetProp(prStringsAsBytes, true);
    }
    // The guard is set before Open, so a failed open or an error in the middle of the rows also
    // puts the shared FQuery back to its normal field settings. Exceptions are swallowed because
    // one escaping during unwinding would end the program.
    auto restoreFlags = platform::ScopeExit([this, &options] {
        try {
            FQuery->Close();
            options.SetFieldsAsString(false);
            if (TCRRecordSet* recordSet = FQuery->GetIRecordSet()) {
                recordSet->SetProp(prNumberFieldsAsString, false);
                recordSet->SetProp(prStringsAsBytes, false);
            }
        } catch (...) {
        }
    });
    FQuery->Open();

    String head;
    switch (FInsertType) {
        case itInsert:
            head = FUseDelayedIns ? u"INSERT DELAYED INTO " : u"INSERT INTO ";
            break;
        case itInsertIgnore:
            head = FUseDelayedIns ? u"INSERT DELAYED IGNORE INTO " : u"INSERT IGNORE INTO ";
            break;
        case itReplaceInto:
            head = FUseDelayedIns ? u"REPLACE DELAYED INTO " : u"REPLACE INTO ";
            break;
        default:
            platform::AssertionFailed();
    }
    TData* data = FQuery->GetData();
    std::vector<TFieldDesc*> fields;
    for (int i = 0; i < data->GetFields()->Count(); ++i) {
        TFieldDesc* field = data->GetFields()->GetItems(i);
        // Child fields and fields that are not plain data are skipped. The same list drives both
        // the column names and the values, which keeps the two in step.
        if (field->GetFieldDescKind() == fdkData && field->GetParentField() == nullptr)
            fields.push_back(field);
    }
    head += name;
    // Without a column list the values rely on the table's own column order, which SELECT *
    // follows. A custom query may return other columns or another order, so it must name them.
    if (!query.empty() || FOwner->GetOptions().GetCompleteInsert()) {
        head += u"(";
        for (size_t i = 0; i < fields.size(); ++i)
            head += (i ? u", " : u"") + QuoteName(fields[i]->GetName());
        head += u") VALUES";
    } else {
        head += u" VALUES";
    }
    // The head is encoded like the rows because the one-statement-per-row loop joins the two into
    // a single byte line. The extended form passes the UTF-16 head to Add instead.
    const std::string headBytes =
        fRowsUtf8 ? platform::Utf16ToUtf8(head) : platform::UnicodeToAnsi(head);

    // The buffer is a member, so its capacity is reused from row to row and from table to table.
    std::string& row = FTmpBuf;
    auto buildRow = [&] {
        platform::TRecordBuffer recBuf = nullptr;
        FQuery->GetActiveRecBuf(recBuf);
        row.assign(" (");
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) row += ',';
            AppendFieldValue(row, fields[i], recBuf);
        }
        row += ')';
    };
    // The extended form only tests whether this is positive and wraps each statement in its own
    // transaction; the other form counts this many rows per transaction.
    const int batch = FCommitBatchSize;
    int64_t r = 0;
    // Row 50 of 200 reports 25; row 200 would give 100 and is held at 99.
    auto progress = [&] {
        const int percent = int(std::trunc(double(r) / double(count) * 100));
        DoBackupProgress(name, objectNum, objectCount, std::min(percent, MaxRowPercent));
    };
    if (FUseExtSyntax) {
        bool statementStart = true;
        int64_t length = 0;
        while (!FQuery->GetEof()) {
            if (statementStart) {
                if (batch > 0) Add(u"BEGIN;");
                Add(head);
                length = int64_t(head.size()) + 2;
                statementStart = false;
            }
            buildRow();
            // The cursor moves on before the end test, so the last row is closed with a semicolon
            // rather than a comma. The row's text is already in the buffer by then.
            FQuery->Next();
            ++r;
            const auto rowLength = int64_t(row.size());
            length += rowLength + 2;
            // The statement closes while there is still room for about two more rows of this size.
            // With a 30-character head and rows of 100, length starts at 32 and grows by 102; the
            // 159th row brings it to 16250, above 16384 - 200, and ends the statement. A row of
            // 8192 or more always ends its statement.
            if (FQuery->GetEof() || length > ExtendedStatementLength - 2 * rowLength) {
                row += ';';
                if (batch > 0) row += "\r\nCOMMIT;";
                statementStart = true;
            } else {
                row += ',';
            }
            WriteDataLine(row);
            progress();
        }
    } else {
        std::string line;
        while (!FQuery->GetEof()) {
            ++r;
            // With a batch of 3 and 7 rows, BEGIN comes before rows 1, 4 and 7, and COMMIT after
            // rows 3, 6 and 7. The last COMMIT comes from the end test, which is why Next runs
            // before it.
            if (batch > 0 && (r - 1) % batch == 0) Add(u"BEGIN;");
            buildRow();
            line.assign(headBytes).append(row).push_back(';');
            WriteDataLine(line);
            FQuery->Next();
            if (batch > 0 && (r % batch == 0 || FQuery->GetEof())) Add(u"COMMIT;");
            progress();
        }
    }
    if (FDisableKeys) Add(u"/*!40000 ALTER TABLE " + name + u" ENABLE KEYS */;");
    if (lock) Add(u"UNLOCK TABLES;");
    Add(String());
}

// The cases run from special to general: NULL, byte strings and BLOBs, wide memos, wide strings,
// other non-text types through a variant, and last the narrow text the server sent, where the
// MySQL type decides the quoting.
void TCustomMyDumpProcessor::AppendFieldValue(std::string& row, TFieldDesc* field, void* recBuf) {
    TData* data = FQuery->GetData();
    if (data->GetNull(field, recBuf)) {
        row += "NULL";
        return;
    }
    const auto* my = static_cast<const TMySQLFieldDesc*>(field);
    const uint16_t dataType = field->GetDataType();
    const uint16_t myType = my->FMySQLType;
    uint16_t slotType = 0;
    bool isBlank = false, nativeBuffer = true;
    void* slot = data->GetFieldBuf(recBuf, field, slotType, isBlank, nativeBuffer);
    auto hold = TData::HoldFieldBuf(slot, nativeBuffer);

    // Byte strings and BLOBs: raw bytes, or hexadecimal.
    std::string_view bytes;
    // Declared outside the switch because bytes may point into it until the literal is written.
    std::string blobBytes;
    bool isBytes = true;
    switch (dataType) {
        case dtBytes:
            bytes = std::string_view(static_cast<const char*>(slot), field->GetLength());
            break;
        // The slot starts with a two-byte length and the data follows. The dtExtVarBytes slot
        // holds a pointer to a block of the same layout, and a null pointer counts as an empty
        // value.
        case dtVarBytes:
            bytes = std::string_view(static_cast<const char*>(slots::At(slot, 2)),
                                     slots::Load<uint16_t>(slot));
            break;
        case dtExtVarBytes: {
            const void* block = slots::LoadPtr(slot);
            if (block != nullptr)
                bytes = std::string_view(static_cast<const char*>(slots::At(block, 2)),
                                         slots::Load<uint16_t>(block));
            break;
        }
        case dtBlob:
        case dtMemo: {
            // An empty value may have no BLOB object at all.
            TBlob* blob = data->GetBlob(field, recBuf);
            if (blob == nullptr) break;
            // A Unicode BLOB is text, not raw bytes, so it is left to the branches below.
            if (blob->GetIsUnicode()) {
                isBytes = false;
                break;
            }
            blobBytes.resize(blob->GetSize());
            // The second resize trims the buffer to what was really read, so a short read leaves
            // no trailing zero bytes in the literal.
            blobBytes.resize(blob->Read(0, uint32_t(blobBytes.size()), blobBytes.data()));
            bytes = blobBytes;
            break;
        }
        default:
            isBytes = false;
    }
    if (isBytes) {
        // The bytes of a CHAR or VARCHAR value are text in the session's bytes, as the
        // file's rows are: quoted, never hexadecimal, which would restore them as binary.
        const uint16_t dbType = my->GetDBType();
        const bool binary = dataType != dtMemo && dbType != myChar && dbType != myVarchar;
        // The option covers BLOB fields and those string columns that are flagged binary.
        const bool hexByOption =
            binary && FHexBlob &&
            ((my->FIsBinary &&
              (myType == MyTypeVarchar || myType == MyTypeVarString || myType == MyTypeString)) ||
             dataType == dtBlob);
        // Bytes that are no text in the file's encoding would not survive being read back.
        bool hexByContent = false;
        // In a UTF-8 file the bytes FF 00 fail the check and become 0xFF00, while abc stays a
        // quoted string. In a code page file the test is whether the bytes survive a round trip
        // through UTF-16.
        if (binary && !hexByOption) {
            if (fRowsUtf8)
                hexByContent = !IsWellFormedUtf8(bytes);
            else
                hexByContent = platform::UnicodeToAnsi(platform::AnsiToUnicode(bytes)) != bytes;
        }
        if (hexByOption || hexByContent) {
            if (bytes.empty())
                row += "''";
            else
                AppendHex(row, bytes);
        } else {
            row += EscapeAndQuoteStr(fRowLiterals, bytes.data(), int(bytes.size()));
        }
        return;
    }

    // The BLOB holds UTF-16 units, so its byte count is halved. A missing BLOB object gives an
    // empty quoted string.
    if (dataType == dtWideMemo) {
        String text;
        if (TBlob* blob = data->GetBlob(field, recBuf)) {
            std::string units(blob->GetSize(), '\0');
            units.resize(blob->Read(0, uint32_t(units.size()), units.data()));
            text.resize(units.size() / sizeof(char16_t));
            std::memcpy(text.data(), units.data(), text.size() * sizeof(char16_t));
        }
        const WideString quoted = EscapeAndQuoteWideStr(fRowLiterals, text, int(text.size()));
        row += fRowsUtf8 ? platform::Utf16ToUtf8(quoted) : platform::UnicodeToAnsi(quoted);
        return;
    }
    // No test of fRowsUtf8 is needed, since row lines are UTF-8 on a Unicode connection.
    if (FUseUnicode && (dataType == dtWStr || dataType == dtExtWStr)) {
        platform::Variant value;
        data->GetFieldAsVariant(field, recBuf, value);
        const String text = platform::VarToStr(value);
        row += platform::Utf16ToUtf8(EscapeAndQuoteWideStr(fRowLiterals, text, int(text.size())));
        return;
    }
    if (dataType != dtAStr && dataType != dtExtAStr) {
        platform::Variant value;
        data->GetFieldAsVariant(field, recBuf, value);
        AnsiStringBuilder builder(64);
        AppendValueToSQL(fRowLiterals, builder, dataType, value, false, FUseUnicode, false);
        row += builder.View();
        return;
    }
    const char* text = dataType == dtAStr ? static_cast<const char*>(slot)
                                          : static_cast<const char*>(slots::LoadPtr(slot));
    // Text inside the record is bounded by the field size, in case no terminator is found; text
    // outside it is read up to its zero byte.
    const size_t length = text == nullptr      ? 0
                          : dataType == dtAStr ? strnlen(text, size_t(field->GetSize()))
                                               : std::strlen(text);
    const std::string_view raw(text == nullptr ? "" : text, length);
    if (myType == MyTypeBit && text != nullptr) {
        // The server sends a BIT value as its bytes, zero bytes included, which a text
        // literal would turn into another number: hexadecimal keeps them. A wide BIT is
        // held outside the record, with all its bytes.
        size_t width = size_t(my->GetDBLength() + BitsPerByte - 1) / BitsPerByte;
        // Text in the record gives up one byte of the field size to its terminator, hence the cap.
        // A BIT(12) column takes (12 + 7) / 8 = 2 bytes, so the literal has four hexadecimal
        // digits.
        if (dataType == dtAStr) width = std::min(width, size_t(field->GetSize() - 1));
        AppendHex(row, std::string_view(text, width));
    } else if (IsQuotedAsItStands(myType)) {
        row += '\'';
        row += raw;
        row += '\'';
    } else if (IsBareNumber(myType)) {
        row += raw;
    } else {
        row += EscapeAndQuoteStr(fRowLiterals, raw.data(), int(raw.size()));
    }
}

}  // namespace dal
