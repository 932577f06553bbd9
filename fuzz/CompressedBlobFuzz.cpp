// libFuzzer target: compressed BLOB data whose stored form comes from outside (a record
// read back from a file or a server). The first byte picks the options, the second the
// piece size; the rest is the stored form, behind the compression marker on request.
// A hostile header or stream must give an error and leave the stored form as it was.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/MemDataBlob.h"

namespace {

using dal::PPieceHeader;
using dal::TCompressedBlobData;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t AddMarker = 0x01;
constexpr uint8_t ReadPartFirst = 0x02;
constexpr uint8_t Recompress = 0x04;
constexpr uint8_t LineEnds = 0x08;
// Pieces smaller than the header make data that can never count as compressed.
constexpr int32_t MinPieceSize = 8;

// Holds the one reference to the data object.
struct Held {
    TCompressedBlobData* data = new TCompressedBlobData();
    ~Held() { dal::TSharedObject::Release(data); }
};

Bytes Stored(const TCompressedBlobData& data) {
    Bytes bytes;
    for (PPieceHeader piece = data.GetFirstPiece(); piece != nullptr; piece = piece->Next) {
        const auto* start = static_cast<const uint8_t*>(dal::PieceData(piece));
        bytes.insert(bytes.end(), start, start + piece->Used);
    }
    return bytes;
}

// Runs an operation that may fail; a failure must leave the stored form unchanged.
template <class Step>
bool Keeps(TCompressedBlobData& data, Step&& step) {
    const Bytes before = Stored(data);
    if (fuzz::LibraryErrorsOnly(step)) return true;
    if (Stored(data) != before) fuzz::Fail("a failed operation changed the stored form");
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    const uint8_t pieceByte = input.Byte();
    Bytes stored;
    if (mode & AddMarker)
        stored.assign(TCompressedBlobData::Marker,
                      TCompressedBlobData::Marker + sizeof TCompressedBlobData::Marker);
    stored.insert(stored.end(), input.RestData(), input.RestData() + input.RestSize());
    if (stored.empty()) return 0;

    Held held;
    TCompressedBlobData& blob = *held.data;
    if (pieceByte != 0) blob.SetPieceSize(MinPieceSize + pieceByte);
    blob.Write(0, uint32_t(stored.size()), stored.data());
    if (Stored(blob) != stored) fuzz::Fail("plain data are not stored as written");

    const bool compressed = blob.IsCompressed();
    uint32_t plainSize = 0;
    if (compressed) Keeps(blob, [&] { plainSize = blob.UnCompressedSize(); });

    // The value as a reader sees it: whole, or first a part of it.
    Bytes value;
    bool known = false;
    if (mode & ReadPartFirst) {
        uint8_t first = 0;
        Keeps(blob, [&] { blob.Read(0, 1, &first); });
    }
    Keeps(blob, [&] {
        const uint32_t valueSize = blob.GetSize();
        value.assign(valueSize, 0);
        if (blob.Read(0, 0, value.data()) != valueSize) fuzz::Fail("a whole read came up short");
        known = true;
    });
    if (known && compressed && !(mode & ReadPartFirst) && value.size() != plainSize)
        fuzz::Fail("the size field and the data read disagree");

    // Unpacked, the data must be what the reader saw.
    if (Keeps(blob, [&] { blob.SetCompressed(false); }) && known && Stored(blob) != value)
        fuzz::Fail("unpacking changed the value");

    // Plain data packed by the library must read back as they were. Plain data that begin
    // with the marker are left out: joined into one piece, as packing joins them, they are
    // the compressed form by definition.
    const Bytes plain = Stored(blob);
    const bool beginsWithMarker = plain.size() >= sizeof TCompressedBlobData::Marker &&
                                  std::equal(std::begin(TCompressedBlobData::Marker),
                                             std::end(TCompressedBlobData::Marker), plain.begin());
    if ((mode & Recompress) && !blob.IsCompressed() && !beginsWithMarker) {
        Bytes back;
        if (!fuzz::LibraryErrorsOnly([&] {
                blob.SetCompressed(true);
                back.assign(blob.GetSize(), 0);
                blob.Read(0, 0, back.data());
            }))
            fuzz::Fail("data packed by the library do not read back");
        if (back != plain) fuzz::Fail("packing and reading back changed the value");
    }
    if (mode & LineEnds) {
        Keeps(blob, [&] { blob.AddCRString(); });
        Keeps(blob, [&] { blob.RemoveCRString(); });
    }
    return 0;
}
