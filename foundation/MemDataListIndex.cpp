// The in-memory record list: the local index (IndexFieldNames), comparison of records
// under it, sorting and placing one changed record.

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/MemDataList.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

[[noreturn]] void RaiseInvalidIndexFormat() {
    throw platform::Exception(u"Invalid IndexFieldNames format!");
}

[[noreturn]] void RaiseFieldNotFound(const String& name) {
    throw platform::Exception(u"Field " + name + u" not found");
}

enum class IndexToken { End, Separator, Ident, Name, Other };

// Reads the index text the way the filter-expression lexer does: blanks skipped, quoted
// strings kept whole with their quotes, a bracketed name taken literally with its blanks,
// and the lexer's keywords not taken for identifiers.
class IndexTextReader {
public:
    explicit IndexTextReader(const String& text) : fText(text) {}

    IndexToken Next(String& lexem) {
        while (fPos < fText.size() && fText[fPos] <= u' ') ++fPos;
        if (fPos >= fText.size()) return IndexToken::End;
        const size_t start = fPos;
        const char16_t ch = fText[fPos];
        if (ch == u';' || ch == u',') {
            ++fPos;
            return IndexToken::Separator;
        }
        if (IsAlpha(ch)) {
            while (fPos < fText.size() &&
                   (IsAlpha(fText[fPos]) || IsDigit(fText[fPos]) || fText[fPos] == u'$'))
                ++fPos;
            lexem = fText.substr(start, fPos - start);
            return IsKeyword(lexem) ? IndexToken::Other : IndexToken::Ident;
        }
        if (IsDigit(ch)) {
            while (fPos < fText.size() && IsDigit(fText[fPos])) ++fPos;
            if (fPos + 1 < fText.size() && fText[fPos] == u'.' && IsDigit(fText[fPos + 1])) {
                ++fPos;
                while (fPos < fText.size() && IsDigit(fText[fPos])) ++fPos;
            }
            lexem = fText.substr(start, fPos - start);
            return IndexToken::Name;
        }
        if (ch == u'\'' || ch == u'"') {
            ++fPos;
            while (fPos < fText.size()) {
                if (fText[fPos] == ch) {
                    // A doubled quote stays inside the string.
                    if (fPos + 1 < fText.size() && fText[fPos + 1] == ch) {
                        fPos += 2;
                        continue;
                    }
                    ++fPos;
                    break;
                }
                ++fPos;
            }
            lexem = fText.substr(start, fPos - start);
            return IndexToken::Name;
        }
        if (ch == u'[') {
            size_t close = fText.find(u']', fPos + 1);
            size_t end = close == String::npos ? fText.size() : close;
            lexem = fText.substr(fPos + 1, end - fPos - 1);
            fPos = close == String::npos ? fText.size() : close + 1;
            return IndexToken::Name;
        }
        fPos = start + 1;
        if ((ch == u'<' || ch == u'>') && fPos < fText.size() &&
            (fText[fPos] == u'=' || (ch == u'<' && fText[fPos] == u'>')))
            ++fPos;
        lexem = fText.substr(start, fPos - start);
        return IndexToken::Other;
    }

private:
    static bool IsAlpha(char16_t ch) {
        return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || ch == u'_' || ch > 127;
    }
    static bool IsDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }
    static bool IsKeyword(const String& word) {
        static const char16_t* const keywords[] = {u"AND", u"FALSE", u"IS",    u"LIKE",
                                                   u"NOT", u"NULL",  u"OR",    u"TRUE",
                                                   u"IN",  u"LOWER", u"UPPER", u"BETWEEN"};
        for (const char16_t* keyword : keywords)
            if (platform::SameText(word, keyword)) return true;
        return false;
    }

    const String& fText;
    size_t fPos = 0;
};

}  // namespace

void TMemData::InitSortColumn(TSortColumn* column) {
    column->DescendingOrder = false;
    column->SortType = stCaseSensitive;
}

void TMemData::ClearIndexFields() {
    FreeCalcBufs();
    fIndexFields->Clear();
}

void TMemData::InitIndexFields() {
    ClearIndexFields();
    IndexTextReader reader(fIndexFieldNames);
    TSortColumn* column = nullptr;
    bool orderGiven = false, typeGiven = false;
    String lexem;
    for (;;) {
        IndexToken token = reader.Next(lexem);
        if (token == IndexToken::End) break;
        if (token == IndexToken::Separator) {
            column = nullptr;
            continue;
        }
        if (column == nullptr) {
            if (token != IndexToken::Ident && token != IndexToken::Name) RaiseInvalidIndexFormat();
            TFieldDesc* field = lexem.empty() ? nullptr : FindField(lexem);
            if (field == nullptr && lexem.size() >= 2) {
                const char16_t quote = lexem.front();
                const bool singleQuoted =
                    quote == u'\'' && lexem.back() == u'\'' && lexem.size() > 2;
                const bool doubleQuoted = quote == u'"' && lexem.back() == u'"';
                if (singleQuoted || doubleQuoted) {
                    String bare = lexem.substr(1, lexem.size() - 2);
                    if (!bare.empty()) field = FindField(bare);
                }
            }
            if (field == nullptr) RaiseFieldNotFound(lexem);
            column = new TSortColumn;
            column->FieldDesc = field;
            InitSortColumn(column);
            fIndexFields->Add(column);
            orderGiven = typeGiven = false;
            continue;
        }
        if (token != IndexToken::Ident) RaiseInvalidIndexFormat();
        bool& group = platform::SameText(lexem, u"DESC") || platform::SameText(lexem, u"ASC")
                          ? orderGiven
                          : typeGiven;
        if (group) RaiseInvalidIndexFormat();
        if (platform::SameText(lexem, u"DESC"))
            column->DescendingOrder = true;
        else if (platform::SameText(lexem, u"ASC"))
            column->DescendingOrder = false;
        else if (platform::SameText(lexem, u"CIS"))
            column->SortType = stCaseInsensitive;
        else if (platform::SameText(lexem, u"CS"))
            column->SortType = stCaseSensitive;
        else if (platform::SameText(lexem, u"BIN"))
            column->SortType = stBinary;
        else
            RaiseInvalidIndexFormat();
        group = true;
    }
}

void TMemData::SetIndexFieldNames(const String& value) {
    if (value == fIndexFieldNames) return;
    fIndexFieldNames = value;
    if (fActive) {
        InitIndexFields();
        SortItems();
    } else if (fPrepared) {
        InitIndexFields();
    }
}

// ---------------------------------------------------------------------------------------
// Comparison

int TMemData::CompareRecords(void* recBuf1, void* recBuf2) {
    bool calcFilled = false;
    const int count = fIndexFields->Count();
    for (int i = 0; i < count; ++i) {
        auto* column = static_cast<TSortColumn*>(fIndexFields->Items(i));
        TFieldDesc* field = column->FieldDesc;
        void* buf1 = recBuf1;
        void* buf2 = recBuf2;
        if (field->GetFieldDescKind() == fdkCalculated) {
            AllocCalcBuf(fCalcRecBuf);
            AllocCalcBuf(fCalcRecBuf2);
            if (!calcFilled) {
                if (OnGetCachedBuffer) {
                    OnGetCachedBuffer(fCalcRecBuf, recBuf1);
                    OnGetCachedBuffer(fCalcRecBuf2, recBuf2);
                } else {
                    std::memcpy(fCalcRecBuf, recBuf1, size_t(fRecordSize));
                    std::memcpy(fCalcRecBuf2, recBuf2, size_t(fRecordSize));
                }
                calcFilled = true;
            }
            buf1 = fCalcRecBuf;
            buf2 = fCalcRecBuf2;
        }
        int result = CompareFields(buf1, buf2, field, GetSortOptions(column->SortType), false);
        if (result != 0) return column->DescendingOrder ? -result : result;
    }
    return 0;
}

int TMemData::CompareItems(PItemHeader item1, PItemHeader item2) {
    return CompareRecords(RecordOf(item1), RecordOf(item2));
}

// ---------------------------------------------------------------------------------------
// Sorting

void TMemData::SortItems() {
    if ((IndexFieldCount() == 0 && !fOrderSaved) || FirstItem == nullptr) return;
    std::vector<PItemHeader> items;
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next) items.push_back(item);
    if (IndexFieldCount() > 0) {
        if (!fOrderSaved) {
            // The place of every record, hidden ones included, so that removing the index
            // gives back the order from before the first sort.
            int32_t place = 0;
            for (PItemHeader item : items) item->SavedOrder = ++place;
            fOrderSaved = true;
        }
        // A merge sort: records stay put when a comparison fails, and an inconsistent
        // comparison (values within a tolerance) cannot make it run off the array.
        std::stable_sort(items.begin(), items.end(),
                         [this](PItemHeader a, PItemHeader b) { return CompareItems(a, b) < 0; });
        RelinkAll(items);
        ReorderItems(nullptr, 2);
    } else {
        std::stable_sort(items.begin(), items.end(), [](PItemHeader a, PItemHeader b) {
            // Records added after the first sort come last, in their present order.
            if (a->SavedOrder <= 0) return false;
            if (b->SavedOrder <= 0) return true;
            return a->SavedOrder < b->SavedOrder;
        });
        RelinkAll(items);
        ReorderItems(nullptr, 2);
        fOrderSaved = false;
    }
}

void TMemData::MoveToSortedPlace(int hint) {
    PItemHeader item = CurrentItem;
    if (hint == 0 || item == nullptr) return;
    void* record = RecordOf(item);
    if (hint < 0) {
        PItemHeader before = item->Prev;
        while (before != nullptr && CompareRecords(record, RecordOf(before)) < 0)
            before = before->Prev;
        if (before == item->Prev) return;
        Unlink(item);
        LinkBefore(item, before != nullptr ? before->Next : FirstItem);
    } else {
        PItemHeader after = item->Next;
        while (after != nullptr && CompareRecords(record, RecordOf(after)) > 0) after = after->Next;
        if (after == item->Next) return;
        Unlink(item);
        LinkBefore(item, after);
    }
    fItemMoved = true;
    fRecordNoCache.clear();
}

}  // namespace dal
