#pragma once

// BLOB values of the record store. A record slot holds a TBlob; the TBlob holds its bytes in
// a TCRBlobData made of a linked list of pieces. Two objects so that a BLOB can keep a
// rollback copy of its data while a record is edited, and two BLOBs can share one data
// object. TCompressedBlob can keep its data zlib-compressed behind a fixed header.

#include <cstdint>
#include <vector>

#include "foundation/MemDataHeap.h"
#include "platform/Guards.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace dal {

using platform::AnsiString;
using platform::String;
using platform::WideString;

class TCRBlobData;

// One allocation per piece: the header, then Size bytes of data.
struct TPieceHeader {
    TCRBlobData* Blob;  // the data object whose list holds the piece; nil while free-standing
    int32_t Size;       // capacity of the data area
    int32_t Used;       // bytes in use from the start of the data area
    TPieceHeader* Prev;
    TPieceHeader* Next;
    uint16_t Test;
};
using PPieceHeader = TPieceHeader*;

inline void* PieceData(PPieceHeader piece) {
    return piece == nullptr ? nullptr : reinterpret_cast<uint8_t*>(piece) + sizeof(TPieceHeader);
}

// Header and data of a default piece make 64 KB.
constexpr int32_t DefaultPieceSize = 65514;

// Guard mark of a live TBlob.
constexpr uint8_t BlobTestMark = 0xDD;

class TCRBlobData : public TSharedObject {
    PLATFORM_CLASS(TCRBlobData, TSharedObject)

    TCRBlobData() = default;
    // A data object followed, in the same allocation, by room for a first piece of
    // inlineSize bytes: a short value then costs one allocation instead of two. The inline
    // piece never leaves the object; it moves to the heap when it must grow or be handed on.
    static TCRBlobData* CreateWithInline(int32_t inlineSize);

    // Sum of the pieces' used bytes.
    uint32_t GetDataSize() const;
    virtual uint32_t GetSize();
    // Shorter: truncates; longer: appends one zero-filled piece of the missing bytes.
    virtual void SetSize(uint32_t value);
    virtual void Clear();
    // 0 frees every piece; otherwise cuts the used bytes at newSize (later pieces stay empty).
    virtual void Truncate(uint32_t newSize);
    // Count 0 reads to the end; answers the bytes copied.
    virtual uint32_t Read(uint32_t position, uint32_t count, void* dest);
    // A position beyond the size appends.
    virtual void Write(uint32_t position, uint32_t count, const void* source);

    bool IsEmpty() const { return FFirstPiece == nullptr || FFirstPiece->Used == 0; }
    bool IsNull() const { return FIsNull && IsEmpty(); }

    // Cuts every piece's capacity to its used bytes and frees empty pieces.
    void Compress();
    // Joins the data into pieces of at least minPieceSize bytes (0: one piece; negative:
    // only frees empty pieces).
    void Defrag(int32_t minPieceSize = 0);
    // Dest takes over this object's pieces; this object keeps a one-piece copy of its data.
    void CopyTo(TCRBlobData* dest);

    void AddCRString();
    void RemoveCRString();
    void AddCRUnicode();
    void RemoveCRUnicode();

    // Byte offsets between the 8-bit (ANSI code page) and the UTF-16 view of text data;
    // "Invalid BLOB position" for an offset inside a character or beyond the data.
    int32_t TranslatePositionToAnsi(int32_t position);
    int32_t TranslatePositionToUni(int32_t position);
    // Byte size of UTF-16 data seen as 8-bit text, and of 8-bit data seen as UTF-16.
    int32_t GetSizeAnsi();
    int32_t GetSizeUni();

    // A free-standing piece: Blob nil, Used 0, no links.
    static void AllocPiece(PPieceHeader& piece, int32_t size);
    // Size 0 frees the piece; otherwise the contents are kept (Used cut to the new size) and
    // the owner's list follows the new address.
    void ReallocPiece(PPieceHeader& piece, int32_t size);
    void FreePiece(PPieceHeader piece);
    void AppendPiece(PPieceHeader piece);
    void DeletePiece(PPieceHeader piece);
    void CompressPiece(PPieceHeader& piece);

    PPieceHeader GetFirstPiece() const { return FFirstPiece; }
    int32_t GetPieceSize() const { return FPieceSize; }
    void SetPieceSize(int32_t value) { FPieceSize = value; }
    bool GetIsNull() const { return FIsNull; }

protected:
    ~TCRBlobData() override;

    // Operations that look at the bytes as text need them in plain form.
    virtual void MakePlain() {}
    void SetIsNullFlag(bool value) { FIsNull = value; }
    // Frees every piece.
    void FreeAllPieces();

private:
    template <class TChar>
    void AddCRText(bool crAtEndBecomesCRLF);
    template <class TChar>
    void RemoveCRText();
    void UnlinkPiece(PPieceHeader piece);
    void AlignUnicodePieces();
    PPieceHeader InlinePiece();
    bool IsInline(PPieceHeader piece);
    // Moves a linked inline piece into its own allocation of size bytes.
    PPieceHeader MoveInlineToHeap(int32_t size);

    bool FIsNull = true;
    bool FInlineInUse = false;
    int32_t FInlineSize = 0;  // capacity of the inline piece; 0 without one
    PPieceHeader FFirstPiece = nullptr;
    int32_t FPieceSize = DefaultPieceSize;
};

// Data that may be held in the compressed stored form: one piece holding the 16 marker
// bytes, the uncompressed size (32-bit little-endian) and the zlib stream.
class TCompressedBlobData : public TCRBlobData {
    PLATFORM_CLASS(TCompressedBlobData, TCRBlobData)

    static constexpr int32_t HeaderSize = 20;
    // Only data of more than this many bytes are compressed.
    static constexpr uint32_t MinCompressSize = 50;
    static const uint8_t Marker[16];

    TCompressedBlobData() = default;

    uint32_t GetSize() override;
    void SetSize(uint32_t value) override;
    void Truncate(uint32_t newSize) override;
    uint32_t Read(uint32_t position, uint32_t count, void* dest) override;
    void Write(uint32_t position, uint32_t count, const void* source) override;

    bool IsCompressed() const;
    // Answers whether a change was attempted; compressing leaves data that do not shrink as
    // they are.
    bool SetCompressed(bool value);
    uint32_t UnCompressedSize();
    // The stored length (header and zlib stream); "Blob is not compressed" on plain data.
    uint32_t GetCompressedSize();

protected:
    ~TCompressedBlobData() override = default;
    void MakePlain() override;

    bool CompressData(const void* source, uint32_t size);
    void UncompressData(void* dest, int& destLen);

private:
    // The size field, checked against what the stored stream can hold.
    uint32_t CheckedUncompressedSize();
};

class TBlob : public TSharedObject {
    PLATFORM_CLASS(TBlob, TSharedObject)

    explicit TBlob(bool isUnicode = false);
    // A plain BLOB whose first inlineSize bytes of data need no allocation of their own.
    TBlob(bool isUnicode, int32_t inlineSize);
    // A plain BLOB holding a copy of the bytes in its own allocation. A fetch makes one per
    // value and most are only read, so the data object is made when something first needs
    // it (a change, the pieces, sharing the data); until then reads answer from the copy.
    static TBlob* CreateHolding(bool isUnicode, const void* bytes, uint32_t size);

    virtual TBlob* CreateBlob();
    virtual TCRBlobData* CreateBlobData();

    // A new plain BLOB: sharing the rollback data (or, without any, the current data), or
    // the current data, or empty.
    TBlob* Clone(bool fromRollback = false, bool cloneData = true);

    TCRBlobData* GetData() const { return Data(); }
    void SetData(TCRBlobData* value);

    virtual uint32_t Read(uint32_t position, uint32_t count, void* dest);
    virtual void Write(uint32_t position, uint32_t count, const void* source);
    virtual void Clear();
    virtual void Truncate(uint32_t newSize);
    bool IsEmpty();
    bool IsNull();

    virtual uint32_t GetSize();
    // Takes no rollback copy.
    virtual void SetSize(uint32_t value);
    bool GetIsUnicode() const { return FIsUnicode; }
    virtual void SetIsUnicode(bool value);
    virtual int32_t GetSizeAnsi();
    virtual int32_t GetSizeUni();
    int32_t TranslatePositionToAnsi(int32_t position);
    int32_t TranslatePositionToUni(int32_t position);

    void Compress() { Data()->Compress(); }
    virtual void Defrag(int32_t minPieceSize = 0);

    void AllocPiece(PPieceHeader& piece, int32_t size) { TCRBlobData::AllocPiece(piece, size); }
    void ReallocPiece(PPieceHeader& piece, int32_t size) { Data()->ReallocPiece(piece, size); }
    void FreePiece(PPieceHeader piece) { Data()->FreePiece(piece); }
    void AppendPiece(PPieceHeader piece) { Data()->AppendPiece(piece); }
    void DeletePiece(PPieceHeader piece) { Data()->DeletePiece(piece); }
    void CompressPiece(PPieceHeader& piece) { Data()->CompressPiece(piece); }
    PPieceHeader FirstPiece() const { return Data()->GetFirstPiece(); }
    int32_t GetPieceSize() const { return Data()->GetPieceSize(); }
    void SetPieceSize(int32_t value) { Data()->SetPieceSize(value); }

    virtual void LoadFromStream(platform::TStream* stream);
    virtual void SaveToStream(platform::TStream* stream);
    void LoadFromFile(const String& fileName);
    void SaveToFile(const String& fileName);
    void Assign(TBlob* source);

    void AddCR();
    void RemoveCR();

    // Rollback: the first change after EnableRollback keeps the old data until Commit drops
    // them or Cancel brings them back.
    void EnableRollback() { FNeedRollback = true; }
    bool GetRollbackEnabled() const { return FNeedRollback; }
    void SetRollbackEnabled(bool value) { FNeedRollback = value; }
    virtual void Commit();
    virtual void Cancel();
    bool CanRollback() const { return FRollback != nullptr; }
    bool GetUseRollback() const { return FStoredData != nullptr; }
    // While on, reads see the data from before the first change.
    void SetUseRollback(bool value);

    std::vector<uint8_t> GetAsBytes();
    void SetAsBytes(const std::vector<uint8_t>& value);
    AnsiString GetAsAnsiString();
    void SetAsAnsiString(const AnsiString& value);
    WideString GetAsWideString();
    void SetAsWideString(const WideString& value);
    String GetAsString() { return GetAsWideString(); }
    void SetAsString(const String& value) { SetAsWideString(value); }

    uint8_t GetTest() const { return fTest; }

protected:
    TBlob(bool isUnicode, TCRBlobData* data);
    ~TBlob() override;

    // "Invalid BLOB" when the guard mark is broken.
    void CheckBlob() const;
    // "Blob must be in cached mode" without rollback enabled.
    void CheckCached() const;
    virtual void BeforeAccess() {}
    virtual void SaveRollback();
    virtual void FreeBlob() {}

    void SaveRollbackIfNeeded() {
        if (FNeedRollback && FRollback == nullptr) SaveRollback();
    }
    // The data object, made from the held bytes on first use.
    TCRBlobData* Data() const {
        if (FData == nullptr) MakeDataFromHeld();
        return FData;
    }

    // The flags first: they fill the end of the base object, one BLOB per fetched value.
    bool FIsUnicode;
    bool FNeedRollback = false;
    uint8_t fTest = BlobTestMark;

private:
    struct THoldingTag {};
    TBlob(bool isUnicode, THoldingTag);
    void MakeDataFromHeld() const;
    const uint8_t* HeldBytes() const;

    uint32_t fHeldSize = 0;  // bytes held behind the object while FData is nil

protected:
    // Nil while the BLOB holds its bytes behind itself (CreateHolding).
    mutable TCRBlobData* FData;
    TCRBlobData* FRollback = nullptr;
    TCRBlobData* FStoredData = nullptr;
};

// Lets reads see the BLOB's rollback data until the scope ends, when asked and present:
// `auto view = ViewRollback(blob, fromRollback);`.
inline auto ViewRollback(TBlob* blob, bool fromRollback) {
    const bool switched = fromRollback && !blob->GetUseRollback() && blob->CanRollback();
    if (switched) blob->SetUseRollback(true);
    return platform::ScopeExit([blob, switched] {
        if (switched) blob->SetUseRollback(false);
    });
}

class TCompressedBlob : public TBlob {
    PLATFORM_CLASS(TCompressedBlob, TBlob)

    explicit TCompressedBlob(bool isUnicode = false);

    TCRBlobData* CreateBlobData() override;

    bool GetCompressed();
    void SetCompressed(bool value);
    uint32_t GetCompressedSize();

protected:
    ~TCompressedBlob() override = default;
};

// ---------------------------------------------------------------------------------------
// Short BLOB values held in the string heap
//
// A fetch stores a short value in a buffer of the record store's string heap instead of a
// TBlob of its own: most values are only read, and a TBlob per value doubles what a short
// text costs. The record slot then holds the buffer's address with the low bit set (heap
// buffers are 4-aligned and objects 8-aligned, so no object address has it). The buffer starts
// with a size word, which also says whether a TBlob was made for it once a caller asked for one;
// the bytes follow. Copies of the slot share the buffer through its reference word, and every
// copy answers with the same TBlob. Code that reads a BLOB slot goes through BlobOfSlotValue
// or ReadHeldBlob; AddRefBlobSlotValue and ReleaseBlobSlotValue count its holders.

// The largest value a held buffer takes; longer values get a TBlob at once.
constexpr uint32_t MaxHeldBlobSize = uint32_t(TStringHeap::SmallBufMax) - 4;

inline bool IsHeldBlobValue(const void* value) {
    return (reinterpret_cast<uintptr_t>(value) & 1) != 0;
}

// What the held bytes are. A UTF-16 value may wait as the text the server sent and be decoded
// when read: half the bytes for most texts, and no decoding for values nobody reads.
enum class THeldForm : uint8_t {
    Bytes,  // the value's own bytes (UTF-16 for a Unicode BLOB)
    Utf8,   // UTF-8 text of a Unicode BLOB
    Ansi,   // text in the ANSI code page of a Unicode BLOB
};

// A slot value holding a copy of the bytes (size 1..MaxHeldBlobSize) in a buffer of heap.
void* NewHeldBlobValue(TStringHeap& heap, bool isUnicode, const void* bytes, uint32_t size,
                       THeldForm form = THeldForm::Bytes);

// The bytes of a held value as they stand: the TBlob's when one was made for it (nil data and
// false then: read through the TBlob), else the held copy.
struct THeldBlobBytes {
    const uint8_t* Data = nullptr;
    uint32_t Size = 0;
    bool IsUnicode = false;
    THeldForm Form = THeldForm::Bytes;
};
bool ReadHeldBlob(const void* value, THeldBlobBytes& bytes);
// How many TBlobs made for held values are alive: for tests, which the leak checker cannot
// serve here, since the table that finds them keeps them reachable.
size_t HeldBlobObjectCount();
// The held value as text, as TBlob::GetAsWideString reads the value.
WideString HeldBlobText(const THeldBlobBytes& bytes);

// The TBlob of a slot value: the object itself, or the one made (once) for a held value.
// Nil for a nil value.
TBlob* BlobOfSlotValue(void* value);

// One holder more or less of a slot value; the last release of a held value frees its buffer
// and drops its TBlob. A held value needs the heap it came from. Release answers whether that
// was the last holder.
void AddRefBlobSlotValue(TStringHeap& heap, void* value);
bool ReleaseBlobSlotValue(TStringHeap& heap, void* value);
// Drops the TBlob made for a held value, if any, leaving the buffer to the heap: for freeing
// every buffer at once with the heap.
void DropHeldBlobObject(void* value);

}  // namespace dal
