/*
 * Keeps BLOB bytes as a linked list of heap pieces, the first of which may sit in the data
 * object's own block. A data object reads, writes, repacks and converts that list; its compressed
 * variant stores one packed stream behind a marker and size field, and unpacks it when a call
 * needs plain bytes. TBlob wraps a reference-counted data object, makes it lazily from bytes held
 * behind itself, and saves a rollback copy before changes. Short values live in string heap
 * buffers under tagged pointers, and get a TBlob when one is asked for.
 */
#include "foundation/MemDataBlob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "foundation/MemUtils.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Assert;

namespace {

constexpr char16_t CR = 13;
constexpr char16_t LF = 10;

[[noreturn]] void RaiseBlobError(const char16_t* message) {
    throw platform::Exception(message);
}

uint8_t* Bytes(PPieceHeader piece) {
    return static_cast<uint8_t*>(PieceData(piece));
}

// The code points of a UTF-16 text with the byte length of each in the ANSI code page.
struct TextUnit {
    int32_t ansiBytes;
    int32_t uniBytes;
};

// A surrogate pair is one unit of 4 UTF-16 bytes, everything else, a lone surrogate included, one
// of 2. The pair must stay together because its halves cannot be converted to ANSI separately.
// Each unit costs a conversion of its own, so callers should limit this to the text they need.
std::vector<TextUnit> TextUnits(platform::StringView text) {
    std::vector<TextUnit> units;
    units.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            len = 2;
        const int32_t ansi =
            static_cast<int32_t>(platform::UnicodeToAnsi(text.substr(i, len)).size());
        units.push_back({ansi, static_cast<int32_t>(2 * len)});
        i += len;
    }
    return units;
}

// The view points into the piece and dies with it or when the piece is reallocated. Integer
// division leaves out an odd last byte, so 7 used bytes give 3 characters.
platform::StringView PieceText(PPieceHeader piece) {
    return {reinterpret_cast<const char16_t*>(PieceData(piece)), size_t(piece->Used) / 2};
}

std::string_view PieceBytes(PPieceHeader piece) {
    return {reinterpret_cast<const char*>(PieceData(piece)), size_t(piece->Used)};
}

}  // namespace

// ---- pieces -------------------------------------------------------------------------------

namespace {

// Where the inline piece starts behind its data object.
constexpr size_t InlineOffset() {
    // Rounds the object size up to the next multiple of the header's alignment: with a size of 52
    // and an alignment of 8 this is (52 + 7) / 8 * 8 = 56.
    return (sizeof(TCRBlobData) + alignof(TPieceHeader) - 1) / alignof(TPieceHeader) *
           alignof(TPieceHeader);
}

}  // namespace

PPieceHeader TCRBlobData::InlinePiece() {
    return reinterpret_cast<PPieceHeader>(reinterpret_cast<uint8_t*>(this) + InlineOffset());
}

// Compares addresses and does not tell whether the inline piece is in use; FInlineInUse does. The
// size test comes first because an object made without inline room has no memory at that address.
bool TCRBlobData::IsInline(PPieceHeader piece) {
    return FInlineSize > 0 && piece == InlinePiece();
}

// Object, piece header and inlineSize data bytes share one allocation. The inline header is left
// unset here: Write fills it in when it first takes the piece, so nothing may read it while
// FInlineInUse is false. A size of zero or less gives an ordinary object.
TCRBlobData* TCRBlobData::CreateWithInline(int32_t inlineSize) {
    if (inlineSize <= 0) return new TCRBlobData();
    void* memory = ::operator new(InlineOffset() + sizeof(TPieceHeader) + size_t(inlineSize));
    // The object is freed by TObject's own operator delete, which frees the whole block.
    auto* data = new (memory) TCRBlobData();
    data->FInlineSize = inlineSize;
    return data;
}

// The new heap piece takes the inline piece's place in the list, so both neighbours or the list
// head are redirected to it. Data beyond `size` are cut off. Afterwards the inline room is free
// again, and pointers to the old piece must no longer be used.
PPieceHeader TCRBlobData::MoveInlineToHeap(int32_t size) {
    PPieceHeader from = InlinePiece();
    Assert(FInlineInUse && from->Blob == this);
    PPieceHeader piece;
    AllocPiece(piece, size);
    piece->Used = std::min(from->Used, size);
    std::memcpy(PieceData(piece), PieceData(from), size_t(piece->Used));
    piece->Blob = this;
    piece->Test = from->Test;
    piece->Prev = from->Prev;
    piece->Next = from->Next;
    if (piece->Prev != nullptr)
        piece->Prev->Next = piece;
    else
        FFirstPiece = piece;
    if (piece->Next != nullptr) piece->Next->Prev = piece;
    FInlineInUse = false;
    return piece;
}

// The piece comes back unlinked: a null Blob marks it as owned by the caller, who must free it or
// append it to a data object. The data bytes are uninitialised. It uses malloc because
// ReallocPiece resizes pieces with realloc.
void TCRBlobData::AllocPiece(PPieceHeader& piece, int32_t size) {
    Assert(size > 0, "Piece size must be positive");
    void* memory = std::malloc(sizeof(TPieceHeader) + size_t(size));
    if (memory == nullptr) throw std::bad_alloc();
    piece = static_cast<PPieceHeader>(memory);
    piece->Blob = nullptr;
    piece->Size = size;
    piece->Used = 0;
    piece->Prev = nullptr;
    piece->Next = nullptr;
    piece->Test = 0;
}

// The piece may move, so the reference is updated and other copies of the pointer become stale.
// Size 0 frees the piece and sets the reference to null. Shrinking below Used cuts the data.
void TCRBlobData::ReallocPiece(PPieceHeader& piece, int32_t size) {
    if (size == 0) {
        FreePiece(piece);
        piece = nullptr;
        return;
    }
    Assert(size > 0, "Piece size must be positive");
    if (size == piece->Size) return;
    // The inline piece is part of the data object's block and cannot go to realloc. It changes
    // size in place up to FInlineSize and moves to the heap beyond that.
    if (TCRBlobData* owner = piece->Blob; owner != nullptr && owner->IsInline(piece)) {
        if (size <= owner->FInlineSize) {
            piece->Size = size;
            if (piece->Used > size) piece->Used = size;
        } else {
            piece = owner->MoveInlineToHeap(size);
        }
        return;
    }
    // The result goes into a separate variable because a failed realloc leaves the old block
    // valid; the piece then stays linked and unchanged when bad_alloc is thrown.
    void* memory = std::realloc(piece, sizeof(TPieceHeader) + size_t(size));
    if (memory == nullptr) throw std::bad_alloc();
    piece = static_cast<PPieceHeader>(memory);
    piece->Size = size;
    if (piece->Used > size) piece->Used = size;
    // Neighbours and list head still hold the old address after a move. A piece without a Blob is
    // in no data object's list, so there is nothing to redirect.
    if (piece->Blob != nullptr) {
        if (piece->Prev != nullptr)
            piece->Prev->Next = piece;
        else
            piece->Blob->FFirstPiece = piece;
        if (piece->Next != nullptr) piece->Next->Prev = piece;
    }
}

void TCRBlobData::UnlinkPiece(PPieceHeader piece) {
    if (piece->Prev != nullptr)
        piece->Prev->Next = piece->Next;
    else
        FFirstPiece = piece->Next;
    if (piece->Next != nullptr) piece->Next->Prev = piece->Prev;
    piece->Prev = nullptr;
    piece->Next = nullptr;
    piece->Blob = nullptr;
}

// Works for linked and unlinked pieces alike. The owner is fetched first because unlinking clears
// piece->Blob, and the inline check afterwards needs it. The inline piece is only marked as free,
// since its memory goes with the data object.
void TCRBlobData::FreePiece(PPieceHeader piece) {
    if (piece == nullptr) return;
    if (TCRBlobData* owner = piece->Blob; owner != nullptr) {
        owner->DeletePiece(piece);
        if (owner->IsInline(piece)) {
            owner->FInlineInUse = false;
            return;
        }
    }
    std::free(piece);
}

// Walks to the end of the list, so the cost grows with the number of pieces. The piece's own links
// are overwritten: a caller that hands over a chain must save Next before the call.
void TCRBlobData::AppendPiece(PPieceHeader piece) {
    piece->Blob = this;
    piece->Next = nullptr;
    if (FFirstPiece == nullptr) {
        piece->Prev = nullptr;
        FFirstPiece = piece;
        return;
    }
    PPieceHeader last = FFirstPiece;
    while (last->Next != nullptr) last = last->Next;
    last->Next = piece;
    piece->Prev = last;
}

void TCRBlobData::DeletePiece(PPieceHeader piece) {
    Assert(piece->Blob == this, "Piece belongs to another BLOB");
    UnlinkPiece(piece);
}

// Trims the spare capacity. A piece with no used bytes is freed by this, and the reference becomes
// null.
void TCRBlobData::CompressPiece(PPieceHeader& piece) {
    if (piece->Used < piece->Size) ReallocPiece(piece, piece->Used);
}

// Ends because FreePiece unlinks the head, which moves FFirstPiece on to the next piece.
void TCRBlobData::FreeAllPieces() {
    while (FFirstPiece != nullptr) FreePiece(FFirstPiece);
}

TCRBlobData::~TCRBlobData() {
    FreeAllPieces();
}

// ---- plain data ---------------------------------------------------------------------------

uint32_t TCRBlobData::GetDataSize() const {
    // Counts the bytes as stored. For compressed data that is header plus packed stream, while the
    // compressed variant's GetSize answers the unpacked size.
    uint32_t size = 0;
    for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next)
        size += uint32_t(piece->Used);
    return size;
}

uint32_t TCRBlobData::GetSize() {
    return GetDataSize();
}

// Growing appends one zero-filled piece for the whole difference: going from 10 to 25 bytes adds a
// piece of 15 zeros and leaves the existing pieces alone.
void TCRBlobData::SetSize(uint32_t value) {
    const uint32_t size = GetDataSize();
    if (value < size) {
        Truncate(value);
    } else if (value > size) {
        const uint32_t missing = value - size;
        // Piece sizes are signed 32-bit, so a larger difference has to be refused before the cast
        // below.
        if (missing > uint32_t(std::numeric_limits<int32_t>::max()))
            throw platform::EArgumentOutOfRangeException(u"Invalid BLOB size");
        PPieceHeader piece;
        AllocPiece(piece, int32_t(missing));
        std::memset(PieceData(piece), 0, missing);
        piece->Used = int32_t(missing);
        AppendPiece(piece);
    }
}

// Sets the null flag on top of removing the data. Truncate(0) alone leaves the flag as it was,
// which is how an empty value differs from a null one.
void TCRBlobData::Clear() {
    Truncate(0);
    FIsNull = true;
}

void TCRBlobData::Truncate(uint32_t newSize) {
    if (newSize == 0) {
        FreeAllPieces();
        return;
    }
    uint32_t total = 0;
    for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next) {
        // Pieces behind the cut are emptied, not freed. With pieces of 10, 10 and 10 bytes and a
        // new size of 15, the second keeps 5 and the third gets 0. Compress and Defrag free such
        // empty pieces.
        if (total + uint32_t(piece->Used) > newSize) piece->Used = int32_t(newSize - total);
        total += uint32_t(piece->Used);
    }
}

// A count of 0 means everything from `position` on, so `dest` must then have room for the rest.
// Returns the bytes copied, which is 0 for a position at or beyond the end. With pieces of 4 and 6
// bytes, Read(3, 4) takes 1 byte from the first and 3 from the second.
uint32_t TCRBlobData::Read(uint32_t position, uint32_t count, void* dest) {
    // One walk: the range is cut where the pieces end, so the size is never summed first.
    const uint64_t end = count == 0 ? UINT64_MAX : uint64_t(position) + count;
    auto* out = static_cast<uint8_t*>(dest);
    uint64_t start = 0;
    uint32_t copied = 0;
    for (PPieceHeader piece = FFirstPiece; piece != nullptr && start < end; piece = piece->Next) {
        const uint64_t pieceEnd = start + uint32_t(piece->Used);
        if (pieceEnd > position) {
            const uint64_t from = std::max<uint64_t>(position, start);
            const uint64_t to = std::min(end, pieceEnd);
            std::memcpy(out + copied, Bytes(piece) + (from - start), size_t(to - from));
            copied += uint32_t(to - from);
        }
        start = pieceEnd;
    }
    return copied;
}

// Overwrites existing bytes and appends what goes beyond them. A position behind the end is pulled
// back to the end, so no gap arises. The null flag is cleared even when count is 0.
void TCRBlobData::Write(uint32_t position, uint32_t count, const void* source) {
    FIsNull = false;
    uint32_t total = GetDataSize();
    if (position > total) position = total;
    // The first test keeps position + count from wrapping around in 32 bits, which the second test
    // relies on.
    if (count > std::numeric_limits<uint32_t>::max() - position ||
        position + count > uint32_t(std::numeric_limits<int32_t>::max()))
        throw platform::EArgumentOutOfRangeException(u"Invalid BLOB size");
    const uint32_t end = position + count;
    const auto* in = static_cast<const uint8_t*>(source);

    uint32_t start = 0;  // data offset where the piece starts
    PPieceHeader piece = FFirstPiece;
    PPieceHeader last = nullptr;
    while (start < end) {
        if (piece == nullptr) {
            // No piece and no predecessor means the list is empty. The inline piece is taken only
            // then, and its header is set up anew because an earlier use may have shrunk Size.
            if (last == nullptr && FInlineSize > 0 && !FInlineInUse) {
                piece = InlinePiece();
                piece->Size = FInlineSize;
                piece->Used = 0;
                piece->Test = 0;
                FInlineInUse = true;
            } else {
                AllocPiece(piece, std::min(FPieceSize, int32_t(count)));
            }
            if (last == nullptr)
                AppendPiece(piece);
            else {
                // Linked by hand because `last` is already known; AppendPiece would walk the whole
                // list again for each new piece. Next is already null from AllocPiece.
                piece->Blob = this;
                piece->Prev = last;
                last->Next = piece;
            }
        }
        // A piece followed by more data can only be overwritten within its used bytes: its
        // spare capacity is not where the next data offset lives.
        const uint32_t used = uint32_t(piece->Used);
        // A piece with Size 100 and Used 40 offers 40 bytes while data follow it, but all 100 when
        // it is the last one with data. Empty pieces behind it do not count as following data.
        const bool dataFollows = total > start + used;
        const uint32_t room = dataFollows ? used : uint32_t(piece->Size);
        if (start + room > position) {
            const uint32_t from = std::max(position, start);
            const uint32_t to = std::min(end, start + room);
            Assert(from - start <= used, "BLOB write offset beyond the used bytes");
            std::memcpy(Bytes(piece) + (from - start), in + (from - position), to - from);
            if (to - start > used) {
                // The total grows together with Used, so that the test for following data stays
                // right for the pieces still to come.
                total += to - start - used;
                piece->Used = int32_t(to - start);
            }
        }
        // Uses the Used value as it is after the copy, because the next data offset begins where
        // this piece's data now end.
        start += uint32_t(piece->Used);
        last = piece;
        piece = piece->Next;
    }
}

void TCRBlobData::Compress() {
    PPieceHeader piece = FFirstPiece;
    while (piece != nullptr) {
        // Fetched beforehand, because the piece may be freed or moved below.
        PPieceHeader next = piece->Next;
        if (piece->Used == 0)
            FreePiece(piece);
        else
            CompressPiece(piece);
        piece = next;
    }
}

// A negative size only removes empty pieces. Zero, or more than the data size, joins everything
// into one piece. Any other value packs the data into pieces of at least that size, except for the
// last one. Pieces may be moved or freed, so pointers to them must be fetched again.
void TCRBlobData::Defrag(int32_t minPieceSize) {
    if (FFirstPiece == nullptr) return;
    const uint32_t total = GetDataSize();
    if (minPieceSize < 0) {
        PPieceHeader piece = FFirstPiece;
        while (piece != nullptr) {
            PPieceHeader next = piece->Next;
            if (piece->Used == 0) FreePiece(piece);
            piece = next;
        }
        return;
    }
    if (minPieceSize == 0 || uint32_t(minPieceSize) > total) minPieceSize = int32_t(total);

    uint32_t toCome = total;
    PPieceHeader piece = FFirstPiece;
    while (piece != nullptr) {
        PPieceHeader next = piece->Next;
        if (piece->Used == 0) {
            FreePiece(piece);
        } else if (piece->Used >= minPieceSize || uint32_t(piece->Used) == toCome) {
            toCome -= uint32_t(piece->Used);
        } else {
            break;
        }
        piece = next;
    }
    if (piece == nullptr) return;

    // Pack everything from `piece` on: destinations trail the sources, so a source piece
    // becomes a destination only after its data have moved forward.
    PPieceHeader dest = piece;
    int32_t destUsed = dest->Used;
    // Loses nothing: the loop stopped here because Used is below minPieceSize. `piece` may be
    // stale afterwards, so only `dest` is used from here on.
    ReallocPiece(dest, minPieceSize);
    PPieceHeader src = dest->Next;
    int32_t srcOffset = 0;
    while (src != nullptr) {
        if (srcOffset >= src->Used) {
            src = src->Next;
            srcOffset = 0;
            continue;
        }
        if (destUsed == dest->Size) {
            dest->Used = destUsed;
            // A successor exists here: `src` still has unread bytes and lies behind the full
            // `dest`.
            PPieceHeader successor = dest->Next;
            const bool successorIsSource = successor == src;
            // Growing keeps the bytes already in the piece, which matters when it is also the
            // current source. As it may move, `src` has to follow it.
            if (successor->Size < minPieceSize) ReallocPiece(successor, minPieceSize);
            if (successorIsSource) src = successor;
            dest = successor;
            destUsed = 0;
            continue;
        }
        const int32_t n = std::min(dest->Size - destUsed, src->Used - srcOffset);
        // Source and destination can be the same piece, with the write offset at or before the
        // read offset. The ranges may then overlap, so memcpy would not do.
        std::memmove(Bytes(dest) + destUsed, Bytes(src) + srcOffset, size_t(n));
        destUsed += n;
        srcOffset += n;
    }
    // Used is set only once a destination is finished, because until then the same piece may still
    // be read as a source. The pieces behind the last destination are used up and go.
    dest->Used = destUsed;
    while (dest->Next != nullptr) FreePiece(dest->Next);
}

// Hands the existing pieces to `dest` and leaves this object with a fresh copy in a single piece:
// after copying pieces of 10 and 20 bytes, `dest` has those two and this object has one of 30.
// Previous data of `dest` are dropped.
void TCRBlobData::CopyTo(TCRBlobData* dest) {
    dest->Truncate(0);
    dest->FIsNull = FIsNull;
    if (FFirstPiece == nullptr) return;
    // The inline piece lives in this object's block: dest gets it as a piece of its own.
    if (FInlineInUse) MoveInlineToHeap(InlinePiece()->Size);
    const uint32_t size = GetSize();
    PPieceHeader copy = nullptr;
    if (size > 0) {
        // The copy is complete before a piece changes owner, so when allocating or reading fails,
        // this object still owns its pieces.
        AllocPiece(copy, int32_t(size));
        try {
            copy->Used = int32_t(Read(0, size, PieceData(copy)));
        } catch (...) {
            std::free(copy);
            throw;
        }
    }
    dest->FFirstPiece = FFirstPiece;
    // Freeing and reallocating find the list head through piece->Blob. Without this loop they
    // would change this object's list instead of the one in `dest`.
    for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next)
        piece->Blob = dest;
    FFirstPiece = nullptr;
    if (copy != nullptr) AppendPiece(copy);
}

// ---- line ends ----------------------------------------------------------------------------

namespace {

// Reads the characters of a piece list in order; a piece's trailing odd byte (UTF-16 data
// split oddly) passes through as it is.
template <class TChar>
struct PieceReader {
    // The index counts characters, not bytes. Copying the character out avoids any demand on the
    // alignment of the piece data.
    static TChar At(PPieceHeader piece, int32_t index) {
        TChar c;
        std::memcpy(&c, Bytes(piece) + size_t(index) * sizeof(TChar), sizeof(TChar));
        return c;
    }
    static int32_t Count(PPieceHeader piece) { return piece->Used / int32_t(sizeof(TChar)); }
    // The first character of the data after `piece`, or -1 when none follows.
    static int32_t NextChar(PPieceHeader piece) {
        // Pieces without a whole character are skipped. Both character types in use are unsigned,
        // so -1 cannot be mistaken for a character.
        for (PPieceHeader next = piece->Next; next != nullptr; next = next->Next)
            if (Count(next) > 0) return int32_t(At(next, 0));
        return -1;
    }
};

// Output pieces of a conversion, collected in their own list.
class PieceWriter {
public:
    explicit PieceWriter(TCRBlobData* owner) : FOwner(owner) {}
    // Frees output that was never committed, as when a conversion throws halfway. The pieces
    // belong to no data object yet, so plain free is right; after Commit the list is empty.
    ~PieceWriter() {
        while (fFirst != nullptr) {
            PPieceHeader next = fFirst->Next;
            std::free(fFirst);
            fFirst = next;
        }
    }

    int32_t Room() const { return fCurrent == nullptr ? 0 : fCurrent->Size - fCurrent->Used; }
    // Whatever room the previous piece still has stays unused, since Put writes to the newest
    // piece only.
    void Open(int32_t capacity) {
        PPieceHeader piece;
        TCRBlobData::AllocPiece(piece, capacity);
        if (fCurrent == nullptr)
            fFirst = piece;
        else {
            fCurrent->Next = piece;
            piece->Prev = fCurrent;
        }
        fCurrent = piece;
    }
    // Does not check the room: the caller must have made sure through Room and Open that `size`
    // bytes fit.
    void Put(const void* data, int32_t size) {
        std::memcpy(Bytes(fCurrent) + fCurrent->Used, data, size_t(size));
        fCurrent->Used += size;
    }
    // Hands the pieces to the owner, which has no pieces left at this point.
    void Commit() {
        // Next is saved first because AppendPiece sets it to null.
        for (PPieceHeader piece = fFirst; piece != nullptr;) {
            PPieceHeader next = piece->Next;
            FOwner->AppendPiece(piece);
            piece = next;
        }
        fFirst = fCurrent = nullptr;
    }

private:
    TCRBlobData* FOwner;
    PPieceHeader fFirst = nullptr;
    PPieceHeader fCurrent = nullptr;
};

// Walks the characters of a piece list for the line-end conversions. A CR LF pair, also one
// split over two pieces, reaches `onPair`; any other character reaches `onChar` with whether it
// is the last of the data; the bytes after a piece's last whole character reach `onTail`.
// `remaining` counts the input bytes not yet handed on, so that the callbacks can size their
// output pieces by it.
template <class TChar, class OnPair, class OnChar, class OnTail>
void WalkLineEnds(PPieceHeader first, uint32_t& remaining, OnPair onPair, OnChar onChar,
                  OnTail onTail) {
    using R = PieceReader<TChar>;
    constexpr int32_t charSize = int32_t(sizeof(TChar));
    constexpr TChar cr = TChar(CR);
    constexpr TChar lf = TChar(LF);

    // Set when a CR ended one piece and its LF opens the next one with characters. The pair was
    // reported at the CR, so the LF must be passed over; the flag lasts across empty pieces in
    // between.
    bool skipLF = false;
    for (PPieceHeader piece = first; piece != nullptr; piece = piece->Next) {
        const int32_t n = R::Count(piece);
        for (int32_t i = 0; i < n; i++) {
            const TChar c = R::At(piece, i);
            if (i == 0 && skipLF) {
                skipLF = false;
                if (c == lf) {
                    remaining -= charSize;
                    continue;
                }
            }
            if (c == cr && i + 1 < n && R::At(piece, i + 1) == lf) {
                onPair();
                i++;
                remaining -= 2 * charSize;
                continue;
            }
            if (c == cr && i + 1 == n) {
                // The last character of a piece needs a look at the pieces behind it to tell a
                // split pair from a lone CR. Only such a CR can be reported as last; other
                // characters get false even at the very end.
                const int32_t next = R::NextChar(piece);
                if (next == int32_t(lf)) {
                    onPair();
                    skipLF = true;
                } else {
                    onChar(c, next < 0);
                }
            } else {
                onChar(c, false);
            }
            // Reduced after the callback, so a callback still sees its own character counted in
            // `remaining`. Of a split pair, the CR is counted off here and the LF when it is
            // skipped.
            remaining -= charSize;
        }
        const int32_t odd = piece->Used - n * charSize;
        if (odd > 0) {
            onTail(Bytes(piece) + n * charSize, odd);
            remaining -= uint32_t(odd);
        }
    }
}

}  // namespace

// Turns each LF without a CR before it into CR LF and keeps existing pairs, so converting twice
// adds nothing for them: a, LF, b becomes a, CR, LF, b. A lone CR stays, unless it ends the data
// and the flag asks for a pair.
template <class TChar>
void TCRBlobData::AddCRText(bool crAtEndBecomesCRLF) {
    constexpr int32_t charSize = int32_t(sizeof(TChar));
    constexpr TChar cr = TChar(CR);
    constexpr TChar lf = TChar(LF);
    const TChar crlf[2] = {cr, lf};

    uint32_t toConvert = GetDataSize();
    PieceWriter out(this);
    auto ensureRoom = [&](int32_t bytes) {
        if (out.Room() >= bytes) return;
        int32_t capacity = FPieceSize;
        // Near the end the piece is sized for the worst case, in which each remaining character
        // doubles: 10 bytes left open a piece of 20. The walk counts `toConvert` down, so this
        // shrinks as the conversion goes on.
        if (toConvert < uint32_t(FPieceSize / 2))
            capacity = std::max(int32_t(2 * toConvert), 2 * charSize);
        out.Open(std::max(capacity, 2 * charSize));
    };
    auto putPair = [&]() {
        ensureRoom(2 * charSize);
        out.Put(crlf, 2 * charSize);
    };

    WalkLineEnds<TChar>(
        FFirstPiece, toConvert, putPair,
        [&](TChar c, bool last) {
            if (c == lf || (c == cr && last && crAtEndBecomesCRLF)) {
                putPair();
            } else {
                // Even a single character asks for the room of a pair, the minimum that ensureRoom
                // gives to a new piece.
                ensureRoom(2 * charSize);
                out.Put(&c, charSize);
            }
        },
        [&](const void* data, int32_t bytes) {
            ensureRoom(2 * charSize);
            out.Put(data, bytes);
        });
    // The walk reads the old pieces, so they can go only now. If something throws earlier, the old
    // data are still complete. Commit comes second because it appends to the list and would
    // otherwise put the output behind the input.
    FreeAllPieces();
    out.Commit();
}

// Reduces each CR LF to LF and keeps lone CRs, so a, CR, LF, b goes from 4 characters to 3. The
// result is built in new pieces and replaces the old ones at the end, as in AddCRText.
template <class TChar>
void TCRBlobData::RemoveCRText() {
    constexpr int32_t charSize = int32_t(sizeof(TChar));
    constexpr TChar lf = TChar(LF);

    uint32_t toConvert = GetDataSize();
    PieceWriter out(this);
    auto put = [&](const void* data, int32_t bytes) {
        // Output never outgrows the input, so a piece of the bytes still to convert holds it.
        if (out.Room() < bytes)
            out.Open(std::max(int32_t(std::min(toConvert, uint32_t(FPieceSize))), bytes));
        out.Put(data, bytes);
    };

    WalkLineEnds<TChar>(
        FFirstPiece, toConvert, [&]() { put(&lf, charSize); },
        [&](TChar c, bool) { put(&c, charSize); }, put);
    FreeAllPieces();
    out.Commit();
}

// The conversions read the pieces directly, so packed data must be unpacked first. In 8-bit text a
// CR at the very end becomes CR LF; the UTF-16 variant leaves it alone.
void TCRBlobData::AddCRString() {
    MakePlain();
    AddCRText<uint8_t>(true);
}

void TCRBlobData::RemoveCRString() {
    MakePlain();
    RemoveCRText<uint8_t>();
}

// UTF-16 data whose pieces split a character are joined first, so that every piece holds
// whole characters.
void TCRBlobData::AlignUnicodePieces() {
    // One piece with an odd byte count shifts the characters of those behind it, so the first one
    // found is reason enough to join everything. If the total is odd too, the last byte remains
    // and is passed through unchanged.
    for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next) {
        if (piece->Used % 2 != 0) {
            Defrag(0);
            return;
        }
    }
}

void TCRBlobData::AddCRUnicode() {
    MakePlain();
    AlignUnicodePieces();
    AddCRText<char16_t>(false);
}

void TCRBlobData::RemoveCRUnicode() {
    MakePlain();
    AlignUnicodePieces();
    RemoveCRText<char16_t>();
}

// ---- the two text views -------------------------------------------------------------------

int32_t TCRBlobData::GetSizeAnsi() {
    // Converts the whole text just to measure it and stores nothing, so each call costs a full
    // pass. Compressed data are unpacked by this and stay so.
    MakePlain();
    int32_t size = 0;
    for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next)
        size += int32_t(platform::UnicodeToAnsi(PieceText(piece)).size());
    return size;
}

int32_t TCRBlobData::GetSizeUni() {
    MakePlain();
    int32_t size = 0;
    for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next)
        size += 2 * int32_t(platform::AnsiToUnicode(PieceBytes(piece)).size());
    return size;
}

namespace {

// Maps a byte position in one form of the text onto the other: piece by piece, then back
// through the characters of the piece the position falls in. `from` and `to` pick the forms;
// `measure` answers a piece's text in UTF-16 and the piece's size in both forms.
template <class Measure>
int32_t MapTextPosition(PPieceHeader first, int32_t position, int32_t TextUnit::*from,
                        int32_t TextUnit::*to, Measure measure) {
    TextUnit total{0, 0};
    for (PPieceHeader piece = first; piece != nullptr; piece = piece->Next) {
        const auto [text, size] = measure(piece);
        total.ansiBytes += size.ansiBytes;
        total.uniBytes += size.uniBytes;
        // For three characters of one ANSI byte each, the totals after the piece are 3 and 6. ANSI
        // position 2 lies before that, so one unit of 1 and 2 is taken off, leaving 2 and 4: the
        // answer is 4.
        if (total.*from == position) return total.*to;
        if (total.*from > position) {
            // Only the piece that contains the position is split into characters, because that
            // takes a conversion per character.
            const std::vector<TextUnit> units = TextUnits(text);
            for (auto unit = units.rbegin(); unit != units.rend(); ++unit) {
                total.*from -= (*unit).*from;
                total.*to -= (*unit).*to;
                if (total.*from == position) return total.*to;
                // Dropping below the position without meeting it means it lies inside a character.
                // That ends in the same error as a position beyond the text.
                if (total.*from < position) break;
            }
            break;
        }
    }
    RaiseBlobError(u"Invalid BLOB position");
}

}  // namespace

// `position` counts bytes of the ANSI form and the result counts bytes of the stored UTF-16 text,
// as the two member pointers show. Position 0 is the same in both forms and needs no unpacking.
int32_t TCRBlobData::TranslatePositionToAnsi(int32_t position) {
    if (position == 0) return 0;
    MakePlain();
    return MapTextPosition(FFirstPiece, position, &TextUnit::ansiBytes, &TextUnit::uniBytes,
                           [](PPieceHeader piece) {
                               const platform::StringView text = PieceText(piece);
                               const TextUnit size{int32_t(platform::UnicodeToAnsi(text).size()),
                                                   int32_t(text.size() * 2)};
                               return std::pair(text, size);
                           });
}

// The reverse mapping: `position` counts bytes of the UTF-16 form and the result counts bytes of
// the stored 8-bit text.
int32_t TCRBlobData::TranslatePositionToUni(int32_t position) {
    if (position == 0) return 0;
    MakePlain();
    return MapTextPosition(FFirstPiece, position, &TextUnit::uniBytes, &TextUnit::ansiBytes,
                           [](PPieceHeader piece) {
                               String text = platform::AnsiToUnicode(PieceBytes(piece));
                               // The size is taken before the text is moved away. The text itself
                               // is returned by value because a view would outlive this local
                               // string.
                               const TextUnit size{piece->Used, int32_t(text.size() * 2)};
                               return std::pair(std::move(text), size);
                           });
}

// ---- compressed data ----------------------------------------------------------------------

// {F19D8C39-5558-3849-A652-87CEE0C6DA7E} in its binary layout.
const uint8_t TCompressedBlobData::Marker[16] = {0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38,
                                                 0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};

namespace {

// Deflate cannot expand data by more than this factor, so a size field beyond it is not
// what the stream holds.
constexpr uint64_t MaxInflateRatio = 1032;

// The size field follows directly on the 16 marker bytes. It is read as signed, which lets the
// caller reject negative values.
int32_t ReadSizeField(PPieceHeader piece) {
    int32_t size;
    std::memcpy(&size, Bytes(piece) + 16, 4);  // little-endian on every supported target
    return size;
}

}  // namespace

// The state is read from the bytes themselves; there is no flag to keep in step. The whole header
// has to lie in the first piece, and the length is tested before the compare so that it cannot
// read past the used bytes.
bool TCompressedBlobData::IsCompressed() const {
    PPieceHeader first = GetFirstPiece();
    return first != nullptr && first->Used > HeaderSize &&
           std::memcmp(PieceData(first), Marker, sizeof(Marker)) == 0;
}

// Call only when IsCompressed holds. Buffers are allocated from this number, so it is checked
// against the stream first: 100 stream bytes allow at most 100 * 1032 + 64 = 103264. The product
// is formed in 64 bits and cannot overflow.
uint32_t TCompressedBlobData::CheckedUncompressedSize() {
    const int32_t size = ReadSizeField(GetFirstPiece());
    const uint64_t streamBytes = GetDataSize() - uint32_t(HeaderSize);
    if (size <= 0 || uint64_t(size) > streamBytes * MaxInflateRatio + 64)
        RaiseBlobError(u"Invalid compressed blob data");
    return uint32_t(size);
}

uint32_t TCompressedBlobData::UnCompressedSize() {
    Assert(IsCompressed(), "Blob is not compressed");
    return CheckedUncompressedSize();
}

uint32_t TCompressedBlobData::GetCompressedSize() {
    if (!IsCompressed()) RaiseBlobError(u"Blob is not compressed");
    return GetDataSize();
}

uint32_t TCompressedBlobData::GetSize() {
    if (IsCompressed()) return CheckedUncompressedSize();
    return TCRBlobData::GetSize();
}

// Packed data accept only their present size, which changes nothing, or 0, which goes on to the
// plain code and drops them.
void TCompressedBlobData::SetSize(uint32_t value) {
    if (IsCompressed()) {
        const uint32_t size = CheckedUncompressedSize();
        Assert(value == 0 || value == size, "Cannot resize compressed BLOB data");
        if (value == size) return;
    }
    TCRBlobData::SetSize(value);
}

void TCompressedBlobData::Truncate(uint32_t newSize) {
    // A cut to zero discards all the pieces, so unpacking them first would be wasted work.
    if (newSize != 0 && IsCompressed()) SetCompressed(false);
    TCRBlobData::Truncate(newSize);
}

uint32_t TCompressedBlobData::Read(uint32_t position, uint32_t count, void* dest) {
    if (IsCompressed()) {
        const uint32_t size = CheckedUncompressedSize();
        // Reading the whole value unpacks straight into `dest` and leaves the data packed. Any
        // other range unpacks the stored data for good, so later partial reads find plain pieces.
        if (position == 0 && (count == 0 || count == size)) {
            int destLen = int(size);
            UncompressData(dest, destLen);
            // The size was promised by the header; a stream that yields a different number of
            // bytes is treated as damaged.
            if (uint32_t(destLen) != size) RaiseBlobError(u"Invalid compressed blob data");
            return size;
        }
        SetCompressed(false);
    }
    return TCRBlobData::Read(position, count, dest);
}

void TCompressedBlobData::Write(uint32_t position, uint32_t count, const void* source) {
    if (IsCompressed()) {
        const uint32_t size = CheckedUncompressedSize();
        // Replacing the complete value does not need the old bytes, so they are dropped unread and
        // the new ones packed. Any other write has to unpack first.
        if (position == 0 && count == size) {
            // Comes before Clear, so that if the check raises, the old data are still there.
            if (count > MinCompressSize) CheckCompressorLinked();
            TCRBlobData::Clear();
            if (count > MinCompressSize && CompressData(source, count)) {
                // Clear has set the null flag and CompressData does not touch it. If packing fails
                // instead, the plain Write below stores the bytes and resets the flag itself.
                SetIsNullFlag(false);
                return;
            }
        } else {
            SetCompressed(false);
        }
    }
    TCRBlobData::Write(position, count, source);
}

void TCompressedBlobData::MakePlain() {
    if (IsCompressed()) SetCompressed(false);
}

// Expects at most one piece in the list, because only the first is replaced. Returns false, with
// the stored data unchanged, when the packed form including its header is not smaller than the
// source or the compressor throws.
bool TCompressedBlobData::CompressData(const void* source, uint32_t size) {
    CheckCompressorLinked();
    // Leaves room for output larger than the input: 1000 source bytes give 1000 + 200 + 32 = 1232,
    // of which 1212 are offered to the compressor. The sum is formed in 64 bits and refused above
    // the signed 32-bit limit.
    const uint64_t capacity = uint64_t(size) + size / 5 + 32;
    if (capacity > uint64_t(std::numeric_limits<int32_t>::max())) return false;
    PPieceHeader piece;
    AllocPiece(piece, int32_t(capacity));
    int destLen = int(capacity - 20);  // Size + Size div 5 + 12
    bool packed = false;
    try {
        CompressBuffer(Bytes(piece) + HeaderSize, destLen, source, int(size));
        packed = uint64_t(HeaderSize) + uint64_t(destLen) < size;
    } catch (...) {
        packed = false;
    }
    if (!packed) {
        std::free(piece);
        return false;
    }
    std::memcpy(PieceData(piece), Marker, sizeof(Marker));
    const int32_t sizeField = int32_t(size);
    std::memcpy(Bytes(piece) + 16, &sizeField, 4);
    piece->Used = HeaderSize + destLen;
    try {
        // Gives back the spare room. The piece is not linked yet, so reallocating it touches no
        // list, and a failure has to free it here.
        CompressPiece(piece);
    } catch (...) {
        std::free(piece);
        throw;
    }
    // `source` may point into this very piece, as it does when SetCompressed calls, so it must not
    // be freed before the compressor has run.
    if (GetFirstPiece() != nullptr) FreePiece(GetFirstPiece());
    AppendPiece(piece);
    return true;
}

// On entry destLen is the room in `dest`, on return the number of bytes produced. The stored data
// stay packed.
void TCompressedBlobData::UncompressData(void* dest, int& destLen) {
    Assert(GetFirstPiece() != nullptr, "Compressed BLOB has no data");
    if (UncompressProc() == nullptr) RaiseBlobError(u"Uncompressor function is not linked");
    // The decompressor takes one continuous buffer. Joining may move the piece, so its pointer is
    // fetched afterwards.
    Defrag(0);
    PPieceHeader piece = GetFirstPiece();
    Assert(piece != nullptr && piece->Next == nullptr, "Compressed BLOB is not one piece");
    if (piece->Used <= HeaderSize) RaiseBlobError(u"Invalid compressed blob size");
    if (std::memcmp(PieceData(piece), Marker, sizeof(Marker)) != 0)
        RaiseBlobError(u"Invalid compressed blob header");
    try {
        UncompressBuffer(dest, destLen, Bytes(piece) + HeaderSize, piece->Used - HeaderSize);
    } catch (...) {
        RaiseBlobError(u"Invalid compressed blob data");
    }
}

bool TCompressedBlobData::SetCompressed(bool value) {
    // Nothing to do without data or when the state already fits; the result is then false.
    if (GetFirstPiece() == nullptr || IsCompressed() == value) return false;
    if (value) {
        const uint32_t size = GetDataSize();
        if (size <= MinCompressSize) return false;
        // CompressData reads one continuous block and replaces one piece, so the data are joined
        // first.
        Defrag(0);
        PPieceHeader piece = GetFirstPiece();
        CompressData(PieceData(piece), uint32_t(piece->Used));
        return true;
    }
    const uint32_t size = CheckedUncompressedSize();
    PPieceHeader piece;
    // Unpacks into a separate piece and frees the packed one only after success, so a damaged
    // stream leaves the stored data in place.
    AllocPiece(piece, int32_t(size));
    try {
        int destLen = int(size);
        UncompressData(PieceData(piece), destLen);
        if (uint32_t(destLen) != size) RaiseBlobError(u"Invalid uncompressed blob size");
        piece->Used = destLen;
    } catch (...) {
        std::free(piece);
        throw;
    }
    FreeAllPieces();
    AppendPiece(piece);
    return true;
}

// ---- TBlob --------------------------------------------------------------------------------

TBlob::TBlob(bool isUnicode) : TBlob(isUnicode, new TCRBlobData()) {}

TBlob::TBlob(bool isUnicode, int32_t inlineSize)
    : TBlob(isUnicode, TCRBlobData::CreateWithInline(inlineSize)) {}

// Takes over the caller's reference to `data` without adding one; the destructor releases it.
// SetData, in contrast, adds its own.
TBlob::TBlob(bool isUnicode, TCRBlobData* data) : FIsUnicode(isUnicode), FData(data) {}

// A null FData means that the bytes lie behind the object, so only CreateHolding, which allocates
// room for them, may use this.
TBlob::TBlob(bool isUnicode, THoldingTag) : FIsUnicode(isUnicode), FData(nullptr) {}

namespace {

// Where the held bytes start behind a holding BLOB.
constexpr size_t HeldOffset() {
    // Rounds up to the strictest standard alignment: an object of 100 bytes with an alignment of
    // 16 puts the held bytes at 112.
    return (sizeof(TBlob) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
}

}  // namespace

TBlob* TBlob::CreateHolding(bool isUnicode, const void* bytes, uint32_t size) {
    // A holding BLOB therefore has at least one byte, which is why IsNull can answer false for it
    // without a data object.
    if (size == 0) return new TBlob(isUnicode);
    if (size > uint32_t(std::numeric_limits<int32_t>::max()))
        throw platform::EArgumentOutOfRangeException(u"Invalid BLOB size");
    void* memory = ::operator new(HeldOffset() + size);
    // The object is freed by TObject's own operator delete, which frees the whole block.
    auto* blob = new (memory) TBlob(isUnicode, THoldingTag{});
    std::memcpy(static_cast<uint8_t*>(memory) + HeldOffset(), bytes, size);
    blob->fHeldSize = size;
    return blob;
}

const uint8_t* TBlob::HeldBytes() const {
    return reinterpret_cast<const uint8_t*>(this) + HeldOffset();
}

// Called when something needs a real data object. The bytes are copied, with the first part going
// into the inline piece to save an allocation. FData is set only after the copy succeeded; from
// then on the held bytes no longer count.
void TBlob::MakeDataFromHeld() const {
    TCRBlobData* data =
        TCRBlobData::CreateWithInline(int32_t(std::min<uint32_t>(fHeldSize, DefaultPieceSize)));
    try {
        data->Write(0, fHeldSize, HeldBytes());
    } catch (...) {
        TSharedObject::Release(data);
        throw;
    }
    FData = data;
}

TBlob::~TBlob() {
    fTest = 0;
    FreeBlob();
    // A non-null FStoredData means that FData and FRollback are the same object with one
    // reference, so just two references are released here.
    if (FStoredData != nullptr) {
        // FData is the rollback data while parked.
        TSharedObject::Release(FStoredData);
        TSharedObject::Release(FRollback);
    } else {
        TSharedObject::Release(FData);
        TSharedObject::Release(FRollback);
    }
}

TBlob* TBlob::CreateBlob() {
    return new TBlob(FIsUnicode);
}

TCRBlobData* TBlob::CreateBlobData() {
    return new TCRBlobData();
}

// The clone shares the data object instead of copying it, so a write through one BLOB shows in the
// other. Without a rollback copy, fromRollback falls back to the current data; with both flags
// false the clone is empty.
TBlob* TBlob::Clone(bool fromRollback, bool cloneData) {
    TBlob* blob = CreateBlob();
    if (fromRollback)
        blob->SetData(FRollback != nullptr ? FRollback : Data());
    else if (cloneData)
        blob->SetData(Data());
    return blob;
}

void TBlob::SetData(TCRBlobData* value) {
    if (value == FData) return;
    Assert(value != nullptr && FStoredData == nullptr, "Cannot replace BLOB data");
    value->AddRef();
    TSharedObject::Release(FData);
    FData = value;
}

void TBlob::CheckBlob() const {
    if (fTest != BlobTestMark) RaiseBlobError(u"Invalid BLOB");
}

void TBlob::CheckCached() const {
    if (!FNeedRollback) RaiseBlobError(u"Blob must be in cached mode");
}

void TBlob::SaveRollback() {
    CheckCached();
    TCRBlobData* rollback = CreateBlobData();
    try {
        // CopyTo moves the original pieces into the rollback object and leaves a copy in the
        // current one. The current object stays the same, so BLOBs sharing it are not cut off.
        Data()->CopyTo(rollback);
    } catch (...) {
        TSharedObject::Release(rollback);
        throw;
    }
    // The earlier rollback is dropped only once the new one is complete.
    TSharedObject::Release(FRollback);
    FRollback = rollback;
}

uint32_t TBlob::Read(uint32_t position, uint32_t count, void* dest) {
    CheckBlob();
    BeforeAccess();
    if (FData == nullptr) {
        // Held bytes are served directly, so plain reading does not create a data object. The
        // rules match the data object's Read: count 0 means the rest, and a position beyond the
        // end gives 0.
        if (position >= fHeldSize) return 0;
        const uint32_t n =
            count == 0 ? fHeldSize - position : std::min(count, fHeldSize - position);
        std::memcpy(dest, HeldBytes() + position, n);
        return n;
    }
    return FData->Read(position, count, dest);
}

void TBlob::Write(uint32_t position, uint32_t count, const void* source) {
    CheckBlob();
    // Has to precede the change, because a rollback taken later would already contain the new
    // bytes.
    SaveRollbackIfNeeded();
    Data()->Write(position, count, source);
}

void TBlob::Truncate(uint32_t newSize) {
    SaveRollbackIfNeeded();
    Data()->Truncate(newSize);
}

void TBlob::Clear() {
    // A BLOB that is already null has no old content worth saving, so this path skips the
    // rollback.
    if (IsNull()) {
        Data()->Clear();
        return;
    }
    SaveRollbackIfNeeded();
    Data()->Clear();
}

bool TBlob::IsEmpty() {
    BeforeAccess();
    if (FData == nullptr) return fHeldSize == 0;
    return FData->IsEmpty();
}

bool TBlob::IsNull() {
    BeforeAccess();
    if (FData == nullptr) return false;  // it holds bytes
    return FData->IsNull();
}

uint32_t TBlob::GetSize() {
    if (FData == nullptr) return fHeldSize;
    return FData->GetSize();
}

void TBlob::SetSize(uint32_t value) {
    // Cutting or padding is a change like a write: Cancel must find the old bytes.
    SaveRollbackIfNeeded();
    Data()->SetSize(value);
}

void TBlob::SetIsUnicode(bool value) {
    if (value == FIsUnicode) return;
    // Changing the flag converts nothing; existing bytes would simply be read as the other kind of
    // text.
    if (GetSize() > 0) RaiseBlobError(u"Cannot change IsUnicode if Size > 0");
    FIsUnicode = value;
}

int32_t TBlob::GetSizeAnsi() {
    Assert(FIsUnicode, "GetSizeAnsi of an 8-bit BLOB");
    return Data()->GetSizeAnsi();
}

int32_t TBlob::GetSizeUni() {
    Assert(!FIsUnicode, "GetSizeUni of a UTF-16 BLOB");
    return Data()->GetSizeUni();
}

int32_t TBlob::TranslatePositionToAnsi(int32_t position) {
    Assert(FIsUnicode, "TranslatePositionToAnsi of an 8-bit BLOB");
    return Data()->TranslatePositionToAnsi(position);
}

int32_t TBlob::TranslatePositionToUni(int32_t position) {
    Assert(!FIsUnicode, "TranslatePositionToUni of a UTF-16 BLOB");
    return Data()->TranslatePositionToUni(position);
}

void TBlob::Defrag(int32_t minPieceSize) {
    Data()->Defrag(minPieceSize);
}

void TBlob::LoadFromStream(platform::TStream* stream) {
    // Happens before the size is looked at, so an empty stream leaves the BLOB null.
    Clear();
    const int64_t size = stream->Size();
    if (size <= 0) return;
    if (size > std::numeric_limits<int32_t>::max())
        throw platform::EArgumentOutOfRangeException(u"Invalid BLOB size");
    stream->SetPosition(0);
    // At least one byte, since with an empty chunk the first read would return 0 and end the loop
    // with nothing loaded.
    std::vector<uint8_t> chunk(size_t(std::max(GetPieceSize(), 1)));
    uint32_t position = 0;
    for (;;) {
        const int64_t n = stream->Read(chunk.data(), int64_t(chunk.size()));
        if (n <= 0) break;
        Write(position, uint32_t(n), chunk.data());
        position += uint32_t(n);
    }
}

void TBlob::SaveToStream(platform::TStream* stream) {
    stream->SetSize(0);
    std::vector<uint8_t> chunk(size_t(std::max(GetPieceSize(), 1)));
    const uint32_t size = GetSize();
    uint32_t position = 0;
    while (position < size) {
        const uint32_t n =
            Read(position, std::min(uint32_t(chunk.size()), size - position), chunk.data());
        // A read that returns nothing before the expected end would otherwise loop forever.
        if (n == 0) break;
        stream->WriteBuffer(chunk.data(), n);
        position += n;
    }
}

void TBlob::LoadFromFile(const String& fileName) {
    // Opened before the BLOB is touched, so a file that cannot be opened leaves the old content in
    // place.
    platform::TFileStream stream(fileName, platform::fmOpenRead | platform::fmShareDenyWrite);
    LoadFromStream(&stream);
}

void TBlob::SaveToFile(const String& fileName) {
    platform::TFileStream stream(fileName, platform::fmCreate);
    SaveToStream(&stream);
}

void TBlob::Assign(TBlob* source) {
    Clear();
    // Only possible after Clear, because SetIsUnicode refuses a change while there are data.
    SetIsUnicode(source->GetIsUnicode());
    std::vector<uint8_t> chunk(65536);
    uint32_t position = 0;
    for (;;) {
        const uint32_t n = source->Read(position, uint32_t(chunk.size()), chunk.data());
        if (n == 0) break;
        Write(position, n, chunk.data());
        position += n;
    }
}

void TBlob::AddCR() {
    CheckBlob();
    BeforeAccess();
    SaveRollbackIfNeeded();
    if (FIsUnicode)
        Data()->AddCRUnicode();
    else
        Data()->AddCRString();
}

void TBlob::RemoveCR() {
    CheckBlob();
    BeforeAccess();
    SaveRollbackIfNeeded();
    if (FIsUnicode)
        Data()->RemoveCRUnicode();
    else
        Data()->RemoveCRString();
}

void TBlob::Commit() {
    // Puts the current data back into FData first. If the rollback were still shown, the release
    // below would drop the object FData points to.
    SetUseRollback(false);
    TSharedObject::Release(FRollback);
    FRollback = nullptr;
}

// Ends any rollback view, then makes the rollback copy the current data. Its reference passes from
// FRollback to FData, so no count changes. Without a rollback the present data stay.
void TBlob::Cancel() {
    SetUseRollback(false);
    if (FRollback == nullptr) return;
    TSharedObject::Release(FData);
    FData = FRollback;
    FRollback = nullptr;
}

// Switches what readers see by exchanging pointers; no bytes are copied and no references change.
// FStoredData holds the current data meanwhile and doubles as the mark that the view is on, so
// repeated calls do nothing.
void TBlob::SetUseRollback(bool value) {
    if (value) {
        // A rollback copy exists only once the data object does.
        if (FStoredData == nullptr && FRollback != nullptr) {
            FStoredData = FData;
            FData = FRollback;
        }
    } else if (FStoredData != nullptr) {
        FData = FStoredData;
        FStoredData = nullptr;
    }
}

std::vector<uint8_t> TBlob::GetAsBytes() {
    std::vector<uint8_t> bytes(GetSize());
    if (!bytes.empty()) bytes.resize(Read(0, uint32_t(bytes.size()), bytes.data()));
    return bytes;
}

void TBlob::SetAsBytes(const std::vector<uint8_t>& value) {
    Clear();
    // Also runs for an empty vector: writing 0 bytes clears the null flag that Clear has set, so
    // the result is empty but not null.
    Write(0, uint32_t(value.size()), value.data());
}

AnsiString TBlob::GetAsAnsiString() {
    if (FIsUnicode) return platform::UnicodeToAnsi(GetAsWideString());
    AnsiString text(GetSize(), '\0');
    if (!text.empty()) text.resize(Read(0, uint32_t(text.size()), text.data()));
    return text;
}

void TBlob::SetAsAnsiString(const AnsiString& value) {
    // Converts and passes on to the wide setter, which stores directly in this case. Each of the
    // two forwards only when the form differs, so they cannot call each other endlessly.
    if (FIsUnicode) {
        SetAsWideString(platform::AnsiToUnicode(value));
        return;
    }
    Clear();
    Write(0, uint32_t(value.size()), value.data());
}

WideString TBlob::GetAsWideString() {
    if (!FIsUnicode) {
        const std::vector<uint8_t> bytes = GetAsBytes();
        return platform::AnsiToUnicode(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    const uint32_t size = GetSize();
    // Zero-filled, so an odd last byte leaves the high half of the last character zero.
    WideString text((size + 1) / 2, u'\0');
    if (size > 0) {
        const uint32_t read = Read(0, size, text.data());
        text.resize((read + 1) / 2);
    }
    return text;
}

void TBlob::SetAsWideString(const WideString& value) {
    if (!FIsUnicode) {
        SetAsAnsiString(platform::UnicodeToAnsi(value));
        return;
    }
    Clear();
    Write(0, uint32_t(value.size() * 2), value.data());
}

// ---- TCompressedBlob ----------------------------------------------------------------------

TCompressedBlob::TCompressedBlob(bool isUnicode) : TBlob(isUnicode, new TCompressedBlobData()) {}

// CopyTo can hand packed pieces over as they are, so the rollback object has to be of the kind
// that recognises and unpacks them.
TCRBlobData* TCompressedBlob::CreateBlobData() {
    return new TCompressedBlobData();
}

bool TCompressedBlob::GetCompressed() {
    // The cast gives null both for a BLOB that still holds its bytes without a data object and for
    // one sharing plain data; either counts as not compressed.
    auto* data = dynamic_cast<TCompressedBlobData*>(FData);
    return data != nullptr && data->IsCompressed();
}

void TCompressedBlob::SetCompressed(bool value) {
    CheckBlob();
    BeforeAccess();
    // No rollback is saved, because packing changes the storage and not the bytes that Read
    // returns.
    if (auto* data = dynamic_cast<TCompressedBlobData*>(FData)) data->SetCompressed(value);
}

uint32_t TCompressedBlob::GetCompressedSize() {
    auto* data = dynamic_cast<TCompressedBlobData*>(FData);
    if (data == nullptr) RaiseBlobError(u"Blob is not compressed");
    return data->GetCompressedSize();
}

// ---------------------------------------------------------------------------------------
// Short BLOB values held in the string heap

namespace {

constexpr size_t HeldSizeOffset = 0;  // size word: the size, the form, UTF-16, a TBlob made
constexpr size_t HeldBytesOffset = HeldSizeOffset + sizeof(uint32_t);
// The low 16 bits are the size, bits 16 and 17 the form, bit 30 the mark for a recorded TBlob and
// bit 31 UTF-16. Ten bytes of UTF-16 with form value 1 give 0x8001000A.
constexpr uint32_t HeldSizeMask = 0xFFFF;
constexpr int HeldFormShift = 16;
constexpr uint32_t HeldFormMask = 0x3;
constexpr uint32_t HeldObjectBit = 0x40000000u;
constexpr uint32_t HeldUnicodeBit = 0x80000000u;
static_assert(MaxHeldBlobSize <= HeldSizeMask);
// The size word and the largest held value together fill the heap's small buffer exactly; changing
// one of these limits requires changing the other.
static_assert(HeldBytesOffset + MaxHeldBlobSize == size_t(TStringHeap::SmallBufMax));

char* HeldBuffer(const void* value) {
    // Clears the tag that NewHeldBlobValue puts into the lowest bit. Heap buffers must therefore
    // start at even addresses.
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(value) & ~uintptr_t(1));
}

uint32_t HeldSizeWord(const char* buffer) {
    uint32_t word;
    std::memcpy(&word, buffer + HeldSizeOffset, sizeof(word));
    return word;
}

void SetHeldSizeWord(char* buffer, uint32_t word) {
    std::memcpy(buffer + HeldSizeOffset, &word, sizeof(word));
}

// The TBlobs made for held buffers, by buffer. Few values are ever asked for one, so they live
// here rather than in a pointer every held buffer would carry; a buffer's size word says whether
// it has one.
struct HeldObjectTable {
    std::mutex Lock;
    std::unordered_map<const char*, TBlob*> Objects;
};

// Built on first use and never destroyed: a store that goes during the program's exit may still
// drop its values.
HeldObjectTable& HeldObjects() {
    static HeldObjectTable& table = *new HeldObjectTable;
    return table;
}

TBlob* HeldObject(const char* buffer) {
    // The bit answers the common case without taking the lock. A set bit promises a table entry,
    // which the lookup below depends on.
    if ((HeldSizeWord(buffer) & HeldObjectBit) == 0) return nullptr;
    HeldObjectTable& table = HeldObjects();
    std::lock_guard lock(table.Lock);
    return table.Objects.at(buffer);
}

void SetHeldObject(char* buffer, TBlob* blob) {
    HeldObjectTable& table = HeldObjects();
    {
        std::lock_guard lock(table.Lock);
        table.Objects[buffer] = blob;
    }
    // Set only after the entry exists: if the insertion throws, the buffer carries no bit that
    // leads to a missing entry.
    SetHeldSizeWord(buffer, HeldSizeWord(buffer) | HeldObjectBit);
}

// The TBlob made for `buffer`, no longer recorded, or nil when none was made.
TBlob* TakeHeldObject(char* buffer) {
    const uint32_t word = HeldSizeWord(buffer);
    if ((word & HeldObjectBit) == 0) return nullptr;
    // Clears the bit along with removing the entry, keeping the two in step. The buffer's
    // reference to the TBlob passes to the caller, who has to release it.
    SetHeldSizeWord(buffer, word & ~HeldObjectBit);
    HeldObjectTable& table = HeldObjects();
    std::lock_guard lock(table.Lock);
    auto found = table.Objects.find(buffer);
    TBlob* blob = found->second;
    table.Objects.erase(found);
    return blob;
}

}  // namespace

// Returns the buffer address with its lowest bit set, which tells a held value from an object
// pointer in the same slot. The size must be between 1 and MaxHeldBlobSize, and a form other than
// Bytes is accepted only for UTF-16 values.
void* NewHeldBlobValue(TStringHeap& heap, bool isUnicode, const void* bytes, uint32_t size,
                       THeldForm form) {
    platform::Assert(size > 0 && size <= MaxHeldBlobSize);
    platform::Assert(form == THeldForm::Bytes || isUnicode);
    auto* buffer = static_cast<char*>(heap.NewBuf(int(HeldBytesOffset + size)));
    SetHeldSizeWord(buffer,
                    size | (uint32_t(form) << HeldFormShift) | (isUnicode ? HeldUnicodeBit : 0));
    std::memcpy(buffer + HeldBytesOffset, bytes, size);
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(buffer) | 1);
}

bool ReadHeldBlob(const void* value, THeldBlobBytes& bytes) {
    const char* buffer = HeldBuffer(value);
    const uint32_t word = HeldSizeWord(buffer);
    // Once a TBlob has been made, it may have been changed, so the buffer's bytes no longer speak
    // for the value and the caller must ask the TBlob.
    if ((word & HeldObjectBit) != 0) return false;
    // Points into the buffer without copying, so the result is valid only as long as the caller's
    // hold on the buffer.
    bytes.Data = reinterpret_cast<const uint8_t*>(buffer + HeldBytesOffset);
    bytes.Size = word & HeldSizeMask;
    bytes.Form = THeldForm((word >> HeldFormShift) & HeldFormMask);
    bytes.IsUnicode = (word & HeldUnicodeBit) != 0;
    return true;
}

WideString HeldBlobText(const THeldBlobBytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.Data), bytes.Size);
    if (bytes.Form == THeldForm::Utf8) return platform::Utf8ToUtf16(text);
    // Covers 8-bit values and UTF-16 values stored in ANSI form. What remains below is UTF-16
    // stored byte for byte.
    if (!bytes.IsUnicode || bytes.Form == THeldForm::Ansi) return platform::AnsiToUnicode(text);
    // Zero-filled, so an odd last byte leaves the high half of the last character zero.
    WideString wide((bytes.Size + 1) / 2, u'\0');
    std::memcpy(wide.data(), bytes.Data, bytes.Size);
    return wide;
}

// The first call for a held value makes its TBlob and later calls return the same one. For held
// values the caller gets no reference of its own, so the result lasts only as long as the buffer
// or until DropHeldBlobObject.
TBlob* BlobOfSlotValue(void* value) {
    if (!IsHeldBlobValue(value)) return static_cast<TBlob*>(static_cast<TSharedObject*>(value));
    char* buffer = HeldBuffer(value);
    if (TBlob* blob = HeldObject(buffer)) return blob;
    THeldBlobBytes bytes;
    // The result needs no check: the object bit is clear, as HeldObject has just returned null.
    ReadHeldBlob(value, bytes);
    // The buffer holds this reference until its last holder lets go.
    TBlob* blob;
    if (bytes.Form == THeldForm::Bytes) {
        blob = TBlob::CreateHolding(bytes.IsUnicode, bytes.Data, bytes.Size);
    } else {
        // Values stored in a compact text form are turned back into UTF-16, since the TBlob must
        // show the bytes of the full text.
        const WideString text = HeldBlobText(bytes);
        blob = TBlob::CreateHolding(true, text.data(), uint32_t(text.size() * sizeof(char16_t)));
    }
    blob->EnableRollback();
    SetHeldObject(buffer, blob);
    return blob;
}

size_t HeldBlobObjectCount() {
    HeldObjectTable& table = HeldObjects();
    std::lock_guard lock(table.Lock);
    return table.Objects.size();
}

void AddRefBlobSlotValue(TStringHeap& heap, void* value) {
    if (value == nullptr) return;
    if (IsHeldBlobValue(value))
        heap.AddRef(HeldBuffer(value));
    else
        static_cast<TSharedObject*>(value)->AddRef();
}

// Returns true when this was the last reference and the value is gone. A null value has nothing to
// release and gives false.
bool ReleaseBlobSlotValue(TStringHeap& heap, void* value) {
    if (value == nullptr) return false;
    if (!IsHeldBlobValue(value)) {
        auto* object = static_cast<TSharedObject*>(value);
        // Read before Release, as the object may no longer exist afterwards.
        const bool last = object->GetRefCount() == 1;
        object->Release();
        return last;
    }
    char* buffer = HeldBuffer(value);
    const bool last = TStringHeap::BufRefCount(buffer) == TStringHeap::RefOwned;
    // Must come before DisposeBuf: the size word goes with the buffer, and a table entry left
    // behind would belong to whatever is stored at that address next.
    if (last) DropHeldBlobObject(value);
    heap.DisposeBuf(buffer);
    return last;
}

// Changes made through the TBlob go with it if nobody else holds a reference. The object bit is
// clear again, so ReadHeldBlob answers the buffer's original bytes as long as the buffer exists.
void DropHeldBlobObject(void* value) {
    if (TBlob* blob = TakeHeldObject(HeldBuffer(value))) blob->Release();
}

}  // namespace dal
