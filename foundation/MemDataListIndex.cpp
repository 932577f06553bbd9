// The in-memory record list: the local index (IndexFieldNames), comparison of records
// under it, and placing one changed record (the sort is in MemDataListSort.cpp).

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/MemDataFilter.h"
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

// Reads the index text with the filter-expression lexer, so that a name is read the same
// way in both: quoted strings kept whole with their quotes, a bracketed name taken
// literally with its blanks, and the lexer's keywords not taken for identifiers. An index
// text has no comments, and a number is read with a point whatever the locale.
class IndexTextReader {
public:
    explicit IndexTextReader(const String& text) : FParser(text) {
        FParser.SetQuotedString(true);
        FParser.SetUppered(false);
        FParser.SetDecSeparator(u'.');
        FParser.SetCommentBegin(String());
        FParser.SetOmitInlineComment(true);
    }

    IndexToken Next(String& lexem) {
        const int code = Scan(lexem);
        if (code == tokEnd) return IndexToken::End;
        if (code == tokSymbol && (lexem == u";" || lexem == u",")) return IndexToken::Separator;
        if (code == tokIdent) return IndexToken::Ident;
        if (code == tokNumber || code == tokString) return IndexToken::Name;
        if (code == fxLeftBracket) {
            lexem = ReadBracketedName();
            return IndexToken::Name;
        }
        return IndexToken::Other;
    }

private:
    int Scan(String& lexem) {
        try {
            return FParser.GetNext(lexem);
        } catch (const platform::Exception&) {
            // A character the lexer does not know.
            RaiseInvalidIndexFormat();
        }
    }

    // Blanks, quotes and keywords are all part of the name up to the closing bracket.
    String ReadBracketedName() {
        FParser.SetOmitBlank(false);
        FParser.SetOmitStringQuote(true);
        String name, part;
        for (;;) {
            const int code = Scan(part);
            if (code == tokEnd || code == fxRightBracket) break;
            name += part;
        }
        FParser.SetOmitBlank(true);
        FParser.SetOmitStringQuote(false);
        return name;
    }

    TBoolParser FParser;
};

}  // namespace

void TMemData::InitSortColumn(TSortColumn* column) {
    column->DescendingOrder = false;
    column->SortType = stCaseSensitive;
}

void TMemData::ClearIndexFields() {
    FreeCalcBufs();
    FIndexFields->Clear();
}

void TMemData::InitIndexFields() {
    ClearIndexFields();
    // The records are in index order only once sorted.
    fUnplaced = FirstItem != LastItem;
    IndexTextReader reader(FIndexFieldNames);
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
            FIndexFields->Add(column);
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
    if (value == FIndexFieldNames) return;
    FIndexFieldNames = value;
    if (FActive) {
        InitIndexFields();
        SortItems();
    } else if (FPrepared) {
        InitIndexFields();
    }
}

// ---------------------------------------------------------------------------------------
// Comparison

int TMemData::CompareRecords(void* recBuf1, void* recBuf2) {
    bool calcFilled = false;
    const int count = FIndexFields->Count();
    for (int i = 0; i < count; ++i) {
        auto* column = static_cast<TSortColumn*>(FIndexFields->Items(i));
        TFieldDesc* field = column->FieldDesc;
        void* buf1 = recBuf1;
        void* buf2 = recBuf2;
        if (field->GetFieldDescKind() == fdkCalculated) {
            AllocCalcBuf(FCalcRecBuf);
            AllocCalcBuf(FCalcRecBuf2);
            if (!calcFilled) {
                if (OnGetCachedBuffer) {
                    OnGetCachedBuffer(FCalcRecBuf, recBuf1);
                    OnGetCachedBuffer(FCalcRecBuf2, recBuf2);
                } else {
                    std::memcpy(FCalcRecBuf, recBuf1, size_t(FRecordSize));
                    std::memcpy(FCalcRecBuf2, recBuf2, size_t(FRecordSize));
                }
                calcFilled = true;
            }
            buf1 = FCalcRecBuf;
            buf2 = FCalcRecBuf2;
        }
        int result = CompareFields(buf1, buf2, field, GetSortOptions(column->SortType), false);
        if (result != 0) return column->DescendingOrder ? -result : result;
    }
    return 0;
}

int TMemData::CompareItems(PItemHeader item1, PItemHeader item2) {
    return CompareRecords(RecordOf(item1), RecordOf(item2));
}

void TMemData::MoveToSortedPlace(int hint) {
    PItemHeader item = CurrentItem;
    if (hint == 0 || item == nullptr) return;
    void* record = RecordOf(item);
    // With the other records in index order, the search halves over the numbered ones (the
    // array keeps them in list order); only unnumbered (hidden) records in the last gap are
    // stepped over one by one. Otherwise the walk goes record by record, as insertion steps.
    const bool wasUnplaced = fUnplaced;
    const bool search = fLazyNumbers && !wasUnplaced;
    // Until it has its place, the item is out of order; a failing comparison leaves it so.
    fUnplaced = true;
    const bool numbered = fLazyNumbers && item->Order != 0;
    const size_t place = !search ? 0 : numbered ? NumberedPlaceOf(item) : InsertionPlaceOf(item);
    // The item's place in the array once it has moved, when numbered.
    size_t newPlace = place;
    PItemHeader next;
    if (hint < 0) {
        PItemHeader before = item->Prev;
        if (search) {
            // The first numbered record before the item that sorts after it.
            const auto first = FRecordNoCache.begin();
            const auto found = std::upper_bound(first, first + ptrdiff_t(place), record,
                                                [this](void* key, PItemHeader other) {
                                                    return CompareRecords(key, RecordOf(other)) < 0;
                                                });
            newPlace = size_t(found - first);
            if (newPlace < place) before = (*found)->Prev;
        }
        while (before != nullptr && CompareRecords(record, RecordOf(before)) < 0)
            before = before->Prev;
        if (before == item->Prev) {
            fUnplaced = wasUnplaced;
            return;
        }
        next = before != nullptr ? before->Next : FirstItem;
    } else {
        PItemHeader after = item->Next;
        if (search) {
            // The first numbered record after the item that does not sort before it.
            const auto from = FRecordNoCache.begin() + ptrdiff_t(numbered ? place + 1 : place);
            const auto found = std::lower_bound(from, FRecordNoCache.end(), record,
                                                [this](PItemHeader other, void* key) {
                                                    return CompareRecords(key, RecordOf(other)) > 0;
                                                });
            newPlace = size_t(found - FRecordNoCache.begin());
            if (found != from) after = (*(found - 1))->Next;
            // Taking the item out first shifts its new place down by one.
            if (numbered) --newPlace;
        }
        while (after != nullptr && CompareRecords(record, RecordOf(after)) > 0) after = after->Next;
        if (after == item->Next) {
            fUnplaced = wasUnplaced;
            return;
        }
        next = after;
    }
    if (!search) {
        MoveBefore(item, next);
    } else {
        if (numbered) {
            FRecordNoCache.erase(FRecordNoCache.begin() + ptrdiff_t(place));
            FRecordNoCache.insert(FRecordNoCache.begin() + ptrdiff_t(newPlace), item);
            item->Order = int32_t(newPlace + 1);
        }
        Unlink(item);
        LinkBefore(item, next);
        // The new neighbours learn their exact places, so numbering the item next finds them
        // without a search.
        if (newPlace > 0) FRecordNoCache[newPlace - 1]->Order = int32_t(newPlace);
        const size_t follower = numbered ? newPlace + 1 : newPlace;
        if (follower < FRecordNoCache.size())
            FRecordNoCache[follower]->Order = int32_t(follower + 1);
    }
    fUnplaced = wasUnplaced;
    fItemMoved = true;
    ClearRecNoCacheIfStored();
}

}  // namespace dal
