/*
 * Checks reference-counted BLOB objects that keep their bytes in a chain of pieces: reading,
 * writing, resizing, rollback, text conversion and compressed storage. Held owns one reference for
 * a scope. WriteText fills a blob through its ordinary write, while SetPieces lays out the chain
 * by hand; Bytes reads the value back whole and Pieces shows how it is stored. Tests that undo a
 * change write content first, call EnableRollback, make the change and then call Cancel. Expected
 * results are literals, a std::string changed in step with the blob, or a second blob put through
 * the same calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/MemDataBlob.h"
#include "foundation/MemUtils.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"

using namespace dal;

namespace {

// Holds one reference to a shared object and lets it go at the end of the scope.
template <class T>
struct Held {
    // Takes over the reference the caller already has and adds none, so the caller must not
    // release the object as well. Copying a Held would release the same reference twice.
    explicit Held(T* object) : ptr(object) {}
    ~Held() { TSharedObject::Release(ptr); }
    T* operator->() const { return ptr; }
    T* get() const { return ptr; }
    // Open to assignment, so a Held may start as nullptr and get its object later. Assigning
    // releases nothing, so it must hold null at that moment.
    T* ptr;
};

// A compressed blob gives its unpacked value here, whereas Pieces and StoredBytes show the bytes
// as stored.
std::string Bytes(TBlob* blob) {
    const std::vector<uint8_t> bytes = blob->GetAsBytes();
    return {bytes.begin(), bytes.end()};
}

// The length comes from the string, so zero bytes inside the text are written too. An empty text
// is a write of 0 bytes, which still turns a null blob into one that is not null.
void WriteText(TBlob* blob, uint32_t position, const std::string& text) {
    blob->Write(position, uint32_t(text.size()), text.data());
}

// The used bytes of each piece.
std::vector<std::string> Pieces(TBlob* blob) {
    std::vector<std::string> pieces;
    // Used counts the filled bytes, which may be fewer than the piece has room for. A piece with
    // nothing in it gives an empty string, so the result also shows empty links in the chain.
    for (PPieceHeader piece = blob->FirstPiece(); piece != nullptr; piece = piece->Next)
        pieces.emplace_back(static_cast<const char*>(PieceData(piece)), size_t(piece->Used));
    return pieces;
}

// Lays the given pieces out exactly as given, the way a reader filling a BLOB piecewise does.
void SetPieces(TBlob* blob, const std::vector<std::string>& pieces) {
    // Clearing first lets a test lay out the same blob again after a conversion has changed it.
    blob->Clear();
    for (const std::string& text : pieces) {
        PPieceHeader piece;
        // An empty text still asks for room for 1 byte, and Used is then set to 0. That is how an
        // empty piece gets into the chain.
        blob->AllocPiece(piece, int32_t(std::max<size_t>(text.size(), 1)));
        std::memcpy(PieceData(piece), text.data(), text.size());
        piece->Used = int32_t(text.size());
        blob->AppendPiece(piece);
    }
}

// Gives the characters as they lie in memory, two bytes each, which is the form a Unicode blob
// stores. Two characters make a string of 4 bytes.
std::string Wide(const std::u16string& text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * 2};
}

// Returns a fixed text when nothing is raised, so a missing error shows up as a readable mismatch.
// Exceptions from outside the platform's Exception family are not caught and fail the test
// themselves.
std::string ExpectMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return platform::Utf16ToUtf8(e.Message());
    }
    return "<no exception>";
}

// ---- plain data -----------------------------------------------------------------------------

TEST(Blob_Null, NewIsNullAndEmptyWriteOfNothingMakesItNotNull) {
    Held<TBlob> blob(new TBlob());
    EXPECT_TRUE(blob->IsNull());
    EXPECT_TRUE(blob->IsEmpty());
    // Null is a state apart from size 0: a write of no bytes leaves the blob empty but not null,
    // and only Clear brings null back. The null pointer goes with a count of 0.
    blob->Write(0, 0, nullptr);
    EXPECT_FALSE(blob->IsNull());
    EXPECT_TRUE(blob->IsEmpty());
    blob->Clear();
    EXPECT_TRUE(blob->IsNull());
}

TEST(Blob_ReadWrite, RangesAcrossSmallPieces) {
    Held<TBlob> blob(new TBlob());
    // With pieces of 4 bytes the ten letters lie as 4, 4 and 2, so the ranges below start, end and
    // cross at known borders.
    blob->SetPieceSize(4);
    WriteText(blob.get(), 0, "abcdefghij");
    EXPECT_EQ(Pieces(blob.get()), (std::vector<std::string>{"abcd", "efgh", "ij"}));
    EXPECT_EQ(blob->GetSize(), 10u);

    char out[16] = {};
    // Takes "d" from the first piece, "efgh" from the second and "i" from the third.
    EXPECT_EQ(blob->Read(3, 6, out), 6u);
    EXPECT_EQ(std::string(out, 6), "defghi");
    EXPECT_EQ(blob->Read(7, 0, out), 3u);  // count 0 reads to the end
    EXPECT_EQ(std::string(out, 3), "hij");
    EXPECT_EQ(blob->Read(8, 100, out), 2u);
    // Position 11 lies past the 10 bytes, and the answer is a count of 0 rather than an error.
    EXPECT_EQ(blob->Read(11, 1, out), 0u);

    // Positions 2 to 5 are the last two bytes of the first piece and the first two of the second.
    // The write at 99 then lands at 10, the end, and leaves no gap.
    WriteText(blob.get(), 2, "XYZW");  // overwrites across a piece boundary
    WriteText(blob.get(), 99, "++");   // beyond the end appends
    EXPECT_EQ(Bytes(blob.get()), "abXYZWghij++");
    // Growing from 12 to 14 fills the new bytes with zeros, so the expected string needs its
    // length spelled out. Shrinking to 3 cuts inside the first piece.
    blob->SetSize(14);
    EXPECT_EQ(Bytes(blob.get()), std::string("abXYZWghij++\0\0", 14));
    blob->SetSize(3);
    EXPECT_EQ(Bytes(blob.get()), "abX");
}

// Random writes, truncations, resizes, defrags and rolled back or kept edits against a plain
// string; also with the first bytes inline in the data object's block.
TEST(Blob_ReadWrite, MatchesAStringModel) {
    // Piece sizes of 1, 3 and 7 put many borders inside short values, while an inline size above 0
    // adds a first piece that lies in the data object's own block.
    struct Layout {
        int32_t pieceSize;
        int32_t inlineSize;
    };
    const Layout layouts[] = {{1, 0}, {3, 0}, {7, 0}, {64, 0}, {3, 5}, {7, 16}, {64, 40}};
    // The fixed seed repeats the same steps on every run, so the piece size and step in a failure
    // message are enough to find it again.
    std::mt19937 rng(20240611);
    for (const Layout& layout : layouts) {
        const int32_t pieceSize = layout.pieceSize;
        Held<TBlob> blob(new TBlob(false, layout.inlineSize));
        blob->SetPieceSize(pieceSize);
        std::string model;
        for (int step = 0; step < 400; step++) {
            // Of the 12 values, 0 to 4 write, 5 truncates, 6 resizes, 7 defrags, 8 compresses, 9
            // reads, 10 edits and cancels, and 11 edits and commits.
            const int op = int(rng() % 12);
            if (op >= 10) {
                // An edit that is rolled back leaves the model as it was; one kept joins it.
                blob->EnableRollback();
                std::string text(rng() % 50, 'R');
                WriteText(blob.get(), uint32_t(rng() % (model.size() + 1)), text);
                // The bound is the old size plus the text, though an overwrite makes the value no
                // longer than before. With 10 bytes and 5 written at 3, the size stays 10 while
                // the cut may be asked for at up to 15.
                blob->Truncate(uint32_t(rng() % (model.size() + text.size() + 1)));
                if (op == 10) {
                    blob->Cancel();
                } else {
                    // The model takes the edited bytes before Commit, so the comparison below
                    // checks that Commit itself leaves the value alone.
                    model = Bytes(blob.get());
                    blob->Commit();
                }
                // Rollback is switched off again, so the plain operations of later steps run
                // without a saved copy.
                blob->SetRollbackEnabled(false);
                ASSERT_EQ(Bytes(blob.get()), model)
                    << "piece size " << pieceSize << " step " << step;
                continue;
            }
            if (op < 5) {
                std::string text(rng() % 20, '\0');
                for (char& c : text) c = char('a' + rng() % 26);
                uint32_t position = uint32_t(rng() % (model.size() + 5));
                WriteText(blob.get(), position, text);
                // The position may be up to 4 past the end, where the blob appends. The model has
                // to do the same: with 10 bytes, a write at 13 goes to 10.
                position = std::min<uint32_t>(position, uint32_t(model.size()));
                if (position + text.size() > model.size()) model.resize(position + text.size());
                model.replace(position, text.size(), text);
            } else if (op == 5) {
                const uint32_t size = uint32_t(rng() % (model.size() + 1));
                blob->Truncate(size);
                model.resize(size);
            } else if (op == 6) {
                const uint32_t size = uint32_t(rng() % (model.size() + 8));
                blob->SetSize(size);
                model.resize(size, '\0');
            } else if (op == 7) {
                // The argument runs from -1 to 10, so a negative limit and 0 come up as well. The
                // value must not change whatever the limit is.
                blob->Defrag(int32_t(rng() % 12) - 1);
            } else if (op == 8) {
                blob->Compress();
            } else {
                const uint32_t position = uint32_t(rng() % (model.size() + 2));
                const uint32_t count = uint32_t(rng() % 15);
                // A count of 0 reads to the end, so the buffer must then hold the whole value. The
                // extra byte keeps it from being empty when the model is.
                std::string out(count == 0 ? model.size() + 1 : count, '\0');
                const uint32_t read = blob->Read(position, count, out.data());
                // The position may be one past the end, where substr would throw, so that case is
                // answered apart. A position exactly at the end is valid for substr and gives an
                // empty string.
                const std::string expected =
                    position > model.size()
                        ? ""
                        : model.substr(position, count == 0 ? std::string::npos : count);
                ASSERT_EQ(out.substr(0, read), expected)
                    << "piece size " << pieceSize << " step " << step;
            }
            ASSERT_EQ(blob->GetSize(), model.size())
                << "piece size " << pieceSize << " step " << step;
            ASSERT_EQ(Bytes(blob.get()), model) << "piece size " << pieceSize << " step " << step;
        }
    }
}

TEST(Blob_Defrag, JoinsPiecesAndDropsEmptyOnes) {
    Held<TBlob> blob(new TBlob());
    SetPieces(blob.get(), {"ab", "", "cde", "f", "", "ghij", "k"});
    blob->Defrag(4);
    for (const std::string& piece : Pieces(blob.get())) EXPECT_FALSE(piece.empty());
    const std::vector<std::string> pieces = Pieces(blob.get());
    // The limit of 4 is a least size for the pieces, and only the last one may be shorter, since
    // nothing follows to fill it.
    for (size_t i = 0; i + 1 < pieces.size(); i++) EXPECT_GE(pieces[i].size(), 4u);
    EXPECT_EQ(Bytes(blob.get()), "abcdefghijk");
    // A limit of 0 means one piece for the whole value.
    blob->Defrag(0);
    EXPECT_EQ(Pieces(blob.get()), (std::vector<std::string>{"abcdefghijk"}));
}

TEST(Blob_Write, FillsAShortMiddlePieceWithoutLosingData) {
    // A reader that filled pieces by hand may leave a middle piece short of its capacity.
    Held<TBlob> blob(new TBlob());
    blob->Clear();
    for (const char* text : {"abc", "defgh"}) {
        PPieceHeader piece;
        blob->AllocPiece(piece, 8);
        std::memcpy(PieceData(piece), text, std::strlen(text));
        piece->Used = int32_t(std::strlen(text));
        blob->AppendPiece(piece);
    }
    // The first piece has room for 8 bytes but uses 3. The write must replace "c" there and go on
    // with "de" in the next piece; filling the 5 spare bytes instead would push the later data
    // along.
    WriteText(blob.get(), 2, "XYZ");
    EXPECT_EQ(Bytes(blob.get()), "abXYZfgh");
}

TEST(Blob_Streams, RoundTripInPieceSizedChunks) {
    Held<TBlob> blob(new TBlob());
    blob->SetPieceSize(5);
    std::string data(23, '\0');
    // The values run from 0 to 154, so the data hold a zero byte and bytes above 127 that a text
    // conversion would spoil.
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
    platform::TMemoryStream in;
    in.WriteBuffer(data.data(), int64_t(data.size()));
    // The stream position stands at the end after the write above, yet the whole content must be
    // loaded. With pieces of 5, the 23 bytes need five steps, the last of 3.
    blob->LoadFromStream(&in);
    EXPECT_EQ(Bytes(blob.get()), data);

    platform::TMemoryStream out;
    // These 28 bytes are longer than the 23 saved over them, so the stream must also be cut to the
    // new size.
    out.WriteBuffer("old contents that are longer", 28);
    blob->SaveToStream(&out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size())), data);

    Held<TBlob> copy(new TBlob(true));
    // Assign takes over the text form along with the bytes: the copy was made as Unicode and is
    // not any more.
    copy->Assign(blob.get());
    EXPECT_FALSE(copy->GetIsUnicode());
    EXPECT_EQ(Bytes(copy.get()), data);
}

// ---- rollback -------------------------------------------------------------------------------

TEST(Blob_Rollback, CancelRestoresCommitKeepsAndNextChangeCopiesAgain) {
    Held<TBlob> blob(new TBlob());
    blob->SetAsAnsiString("old");
    blob->EnableRollback();
    // Enabling rollback saves nothing by itself; the old data are kept from the first change on.
    EXPECT_FALSE(blob->CanRollback());

    WriteText(blob.get(), 0, "new");
    EXPECT_TRUE(blob->CanRollback());
    // This switches which data are read and drops neither, so the new value is back once the flag
    // is off.
    blob->SetUseRollback(true);
    EXPECT_EQ(blob->GetAsAnsiString(), "old");
    blob->SetUseRollback(false);
    EXPECT_EQ(blob->GetAsAnsiString(), "new");
    blob->Cancel();
    EXPECT_EQ(blob->GetAsAnsiString(), "old");
    EXPECT_FALSE(blob->CanRollback());

    WriteText(blob.get(), 3, "er");
    blob->Commit();
    EXPECT_EQ(blob->GetAsAnsiString(), "older");
    EXPECT_FALSE(blob->CanRollback());
    // Commit ends the saved copy but not the rollback mode, so the next change has to save the
    // committed value "older" and not the first one.
    blob->Truncate(1);
    EXPECT_TRUE(blob->CanRollback());
    blob->Cancel();
    EXPECT_EQ(blob->GetAsAnsiString(), "older");

    blob->Clear();  // a value that was there comes back
    blob->Cancel();
    EXPECT_EQ(blob->GetAsAnsiString(), "older");
}

TEST(Blob_Rollback, CloneSharesRollbackOrCurrentData) {
    Held<TBlob> blob(new TCompressedBlob(true));
    blob->SetAsWideString(u"before");
    blob->EnableRollback();
    blob->SetAsWideString(u"after");

    // Clone(true) gives the data from before the change, Clone(false, true) the current data and
    // Clone(false, false) no data. The last is a plain TBlob even from a compressed one, and keeps
    // only the Unicode flag.
    Held<TBlob> old(blob->Clone(true));
    Held<TBlob> current(blob->Clone(false, true));
    Held<TBlob> empty(blob->Clone(false, false));
    EXPECT_EQ(old->GetAsWideString(), u"before");
    EXPECT_EQ(current->GetAsWideString(), u"after");
    EXPECT_STREQ(empty->ClassNameA(), "TBlob");
    EXPECT_TRUE(empty->GetIsUnicode());
    EXPECT_TRUE(empty->IsNull());
}

// Data held inline in a data object's block must stay valid for every holder of the data and
// for a rollback copy, whoever lets go first.
TEST(Blob_Inline, SharedAndRolledBackDataOutliveTheBlobThatMadeThem) {
    // Declared outside the block so that it outlives the first blob. It is null until the clone is
    // stored in it.
    Held<TBlob> copy(nullptr);
    {
        Held<TBlob> blob(new TBlob(false, 8));
        WriteText(blob.get(), 0, "short");
        EXPECT_EQ(Pieces(blob.get()), (std::vector<std::string>{"short"}));
        copy.ptr = blob->Clone(false, true);
        // Rollback is enabled after the clone was made, so both still share one data object. The
        // longer text shows in both, and Cancel takes only the first blob back to "short".
        blob->EnableRollback();
        WriteText(blob.get(), 5, " and then much longer");
        EXPECT_EQ(Bytes(blob.get()), "short and then much longer");
        EXPECT_EQ(Bytes(copy.get()), "short and then much longer");
        blob->Cancel();
        EXPECT_EQ(Bytes(blob.get()), "short");
    }
    // The clone shares the data the first blob wrote; the first blob is gone.
    EXPECT_EQ(Bytes(copy.get()), "short and then much longer");
    // The data object must still take new content after the blob that made it is gone.
    copy->Clear();
    WriteText(copy.get(), 0, "again");
    EXPECT_EQ(Bytes(copy.get()), "again");
}

TEST(Blob_Inline, PieceOperationsMoveTheInlinePieceOutWhenItMustGrow) {
    Held<TBlob> blob(new TBlob(false, 4));
    WriteText(blob.get(), 0, "abcdefghij");
    // The 4 inline bytes are filled first and the other 6 go to a piece of their own.
    EXPECT_EQ(Pieces(blob.get()), (std::vector<std::string>{"abcd", "efghij"}));
    blob->Defrag(0);  // the first piece grows to hold everything
    EXPECT_EQ(Pieces(blob.get()), (std::vector<std::string>{"abcdefghij"}));
    // The joined piece now holds 2 bytes in room made for at least 10. Compress may shrink the
    // piece but must keep its content.
    blob->Truncate(2);
    blob->Compress();
    EXPECT_EQ(Pieces(blob.get()), (std::vector<std::string>{"ab"}));
    blob->Clear();
    // These 4 bytes fill the inline room exactly, so the CR added below makes the text outgrow it,
    // while the rollback copy must keep the short form.
    WriteText(blob.get(), 0, "xy\nz");
    blob->EnableRollback();
    blob->AddCR();
    EXPECT_EQ(Bytes(blob.get()), "xy\r\nz");
    blob->Cancel();
    EXPECT_EQ(Bytes(blob.get()), "xy\nz");
}

// A BLOB that holds its bytes behind itself (as a fetch makes them) must answer and change
// exactly as one whose bytes were written into its data object, whatever is done to it first.
TEST(Blob_Holding, BehavesAsAWrittenBlobUnderEveryOperation) {
    struct Case {
        const char* name;
        std::function<std::string(TBlob*)> act;  // what it answers, as text
    };
    // The 64 bytes are more than the text used below, so a count of 100 or of 0 cannot run past
    // the buffer. The result is cut to the count the blob reports.
    auto read = [](TBlob* b, uint32_t position, uint32_t count) {
        std::string out(64, '\0');
        out.resize(b->Read(position, count, out.data()));
        return out;
    };
    // Puts size, flags and bytes into one text, so a difference in a single flag is enough to make
    // two blobs compare unequal.
    auto state = [](TBlob* b) {
        return std::to_string(b->GetSize()) + (b->IsNull() ? " null" : "") +
               (b->IsEmpty() ? " empty" : "") + (b->CanRollback() ? " rollback" : "") + " [" +
               Bytes(b) + "]";
    };
    const Case cases[] = {
        {"reads",
         [&](TBlob* b) {
             // The text has 10 bytes, so the reads are the whole value, a middle range, the last
             // byte with too large a count, the exact end, and a place far past it.
             return state(b) + read(b, 0, 0) + "|" + read(b, 3, 4) + "|" + read(b, 9, 100) + "|" +
                    read(b, 10, 1) + "|" + read(b, 50, 0) + "|" + b->GetAsAnsiString();
         }},
        {"write then cancel",
         [&](TBlob* b) {
             WriteText(b, 2, "XY");
             const std::string changed = state(b);
             b->SetUseRollback(true);
             const std::string old = Bytes(b);
             b->SetUseRollback(false);
             b->Cancel();
             return changed + old + state(b);
         }},
        {"append and commit",
         [&](TBlob* b) {
             WriteText(b, 10, "++");
             b->Commit();
             return state(b);
         }},
        {"clear, truncate, size",
         [&](TBlob* b) {
             // Two changes come before the Cancel, which must go back to the 10 bytes from before
             // the first and not to the cut value. SetSize(12) then adds two zero bytes.
             b->Truncate(4);
             const std::string cut = state(b);
             b->Clear();
             const std::string cleared = state(b);
             b->Cancel();
             b->SetSize(12);
             return cut + cleared + state(b);
         }},
        {"clones share the data",
         [&](TBlob* b) {
             // Both clones are taken before the write, so what they show afterwards depends on how
             // the data object is shared. A holding blob must share in the same way as a written
             // one.
             Held<TBlob> current(b->Clone(false, true));
             Held<TBlob> old(b->Clone(true));
             WriteText(b, 0, "#");
             return state(current.get()) + state(old.get()) + state(b);
         }},
        {"pieces and line ends",
         [&](TBlob* b) {
             std::string pieces;
             // The piece layout is part of the answer, so held bytes must appear as the same
             // single piece as the 10 bytes written inline.
             for (const std::string& piece : Pieces(b)) pieces += "<" + piece + ">";
             b->AddCR();
             const std::string withCR = state(b);
             b->Cancel();
             b->Defrag(0);
             b->Compress();
             return pieces + withCR + state(b) + std::to_string(b->GetSizeUni());
         }},
        {"data replaced",
         [&](TBlob* b) {
             Held<TBlob> other(new TBlob());
             other->SetAsAnsiString("other");
             // The blob's own data, held or written, give way to those of another blob. The state
             // is read before `other` releases its reference.
             b->SetData(other->GetData());
             return state(b);
         }},
        {"streams",
         [&](TBlob* b) {
             platform::TMemoryStream stream;
             b->SaveToStream(&stream);
             Held<TBlob> loaded(new TBlob());
             loaded->LoadFromStream(&stream);
             Held<TBlob> assigned(new TBlob(true));
             assigned->Assign(b);
             return state(loaded.get()) + state(assigned.get());
         }},
    };
    const std::string text = "line\none\n!";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held<TBlob> written(new TBlob(false, 16));
        WriteText(written.get(), 0, text);
        written->EnableRollback();
        Held<TBlob> holding(TBlob::CreateHolding(false, text.data(), uint32_t(text.size())));
        holding->EnableRollback();
        // Each action runs on a fresh pair with rollback enabled after the content is in, and
        // gives one text for each blob. No expected text is written down: the written blob is the
        // measure for the holding one.
        EXPECT_EQ(c.act(holding.get()), c.act(written.get()));
    }
    // Nothing to hold is the ordinary empty BLOB.
    Held<TBlob> none(TBlob::CreateHolding(true, "", 0));
    EXPECT_TRUE(none->IsNull());
    EXPECT_TRUE(none->GetIsUnicode());
}

TEST(Blob_Rollback, SaveRollbackNeedsCachedMode) {
    // The using declaration makes SaveRollback callable from the test. No EnableRollback comes
    // before the call, and that is what raises the error.
    struct ExposedBlob : TBlob {
        using TBlob::SaveRollback;
    };
    Held<ExposedBlob> blob(new ExposedBlob());
    EXPECT_EQ(ExpectMessage([&] { blob->SaveRollback(); }), "Blob must be in cached mode");
}

// ---- text ----------------------------------------------------------------------------------

TEST(Blob_Text, UnicodeFlagAndOddByteSizes) {
    Held<TBlob> blob(new TBlob(true));
    blob->Write(0, 3, "A\0B");
    // The odd last byte becomes a whole character with a zero high byte.
    EXPECT_EQ(blob->GetAsWideString(), u"AB");
    // The bytes already stored would change their meaning with the flag, so it can be set only
    // while the blob is empty.
    EXPECT_EQ(ExpectMessage([&] { blob->SetIsUnicode(false); }),
              "Cannot change IsUnicode if Size > 0");

    blob->SetAsAnsiString("x\xe9");  // through the ANSI code page
    EXPECT_EQ(blob->GetAsWideString(), u"x\u00e9");
    // The two characters took one byte each in the ANSI text and take two each here.
    EXPECT_EQ(blob->GetSize(), 4u);

    Held<TBlob> ansi(new TBlob(false));
    // The other direction: an 8-bit blob stores wide text through the ANSI code page and widens it
    // again when it is read.
    ansi->SetAsWideString(u"x\u00e9");
    EXPECT_EQ(Bytes(ansi.get()), "x\xe9");
    EXPECT_EQ(ansi->GetAsString(), u"x\u00e9");
}

// The two forms need separate results for AddCR because they differ on a lone CR at the end of the
// text: "a\r" gains an LF in the 8-bit form and stays as it is in the Unicode form. RemoveCR gives
// the same text in both.
struct LineEndCase {
    std::vector<std::string> pieces;  // 8-bit text, laid out piece by piece
    std::string addCR;
    std::string addCRUnicode;
    std::string removeCR;
};

// Each byte becomes one character with the same number, which is right for the ASCII texts of
// these cases but would not convert a code page.
std::u16string Widen(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(Blob_LineEnds, ConvertInBothTextForms) {
    const LineEndCase cases[] = {
        {{"a\nb\r\nc"}, "a\r\nb\r\nc", "a\r\nb\r\nc", "a\nb\nc"},
        {{"a\r"}, "a\r\n", "a\r", "a\r"},
        {{"x\ry"}, "x\ry", "x\ry", "x\ry"},
        // A CR LF pair split across pieces stays one line end; the LF is not doubled.
        {{"ab\r", "\ncd"}, "ab\r\ncd", "ab\r\ncd", "ab\ncd"},
        {{"ab\r", "", "\ncd"}, "ab\r\ncd", "ab\r\ncd", "ab\ncd"},
        {{"ab\r", "\n\n"}, "ab\r\n\r\n", "ab\r\n\r\n", "ab\n\n"},
        {{"\n", "\n"}, "\r\n\r\n", "\r\n\r\n", "\n\n"},
        {{"a\r", "b"}, "a\rb", "a\rb", "a\rb"},
    };
    for (const LineEndCase& c : cases) {
        std::string joined;
        for (const std::string& piece : c.pieces) joined += piece;
        SCOPED_TRACE(joined);

        Held<TBlob> ansi(new TBlob(false));
        SetPieces(ansi.get(), c.pieces);
        // A limit of 3 bytes splits the output as well, so a CR and its LF may land in different
        // pieces while being written.
        ansi->SetPieceSize(3);  // small output pieces too
        ansi->AddCR();
        EXPECT_EQ(Bytes(ansi.get()), c.addCR);
        // AddCR has changed the blob, so the pieces are laid out anew and RemoveCR starts from the
        // same input.
        SetPieces(ansi.get(), c.pieces);
        ansi->RemoveCR();
        EXPECT_EQ(Bytes(ansi.get()), c.removeCR);

        std::vector<std::string> widePieces;
        for (const std::string& piece : c.pieces) widePieces.push_back(Wide(Widen(piece)));
        Held<TBlob> wide(new TBlob(true));
        SetPieces(wide.get(), widePieces);
        wide->AddCR();
        EXPECT_EQ(wide->GetAsWideString(), Widen(c.addCRUnicode));
        SetPieces(wide.get(), widePieces);
        // Four bytes are two characters, so output pieces still end between characters.
        wide->SetPieceSize(4);
        wide->RemoveCR();
        EXPECT_EQ(wide->GetAsWideString(), Widen(c.removeCR));
    }
}

TEST(Blob_LineEnds, ConversionTakesARollbackCopy) {
    Held<TBlob> blob(new TBlob());
    blob->SetAsAnsiString("a\nb");
    blob->EnableRollback();
    blob->AddCR();
    // The conversion counts as a change: the old text is saved before it runs, and Cancel brings
    // it back.
    EXPECT_EQ(blob->GetAsAnsiString(), "a\r\nb");
    blob->Cancel();
    EXPECT_EQ(blob->GetAsAnsiString(), "a\nb");
}

class Utf8CodePage : public ::testing::Test {
protected:
    // Code page 65001 is UTF-8, where a character takes a varying number of bytes. The member
    // lives as long as the fixture, so the switch covers the whole test body.
    qvtest::ScopedSwitch codePage = qvtest::ScopedCodePage(65001);
};

TEST_F(Utf8CodePage, PositionsTranslateBetweenTheTwoViews) {
    // UTF-8 lengths 1, 2 and 3 in pieces of their own and together.
    const std::u16string text = u"a\u00e9\u20ac";
    Held<TBlob> wide(new TBlob(true));
    // Positions are byte offsets. In UTF-16 the three characters start at 0, 2 and 4, in UTF-8 at
    // 0, 1 and 3, and both forms end at 6.
    SetPieces(wide.get(), {Wide(u"a\u00e9"), Wide(u"\u20ac")});
    EXPECT_EQ(wide->GetSizeAnsi(), 6);
    EXPECT_EQ(wide->TranslatePositionToAnsi(0), 0);
    // UTF-8 offset 1 is the start of the second character, which is byte 2 in UTF-16; offset 3 is
    // the start of the third, byte 4.
    EXPECT_EQ(wide->TranslatePositionToAnsi(1), 2);
    EXPECT_EQ(wide->TranslatePositionToAnsi(3), 4);
    EXPECT_EQ(wide->TranslatePositionToAnsi(6), 6);
    // Offset 2 falls inside the two-byte character, 4 inside the three-byte one, and 7 lies past
    // the end.
    for (int32_t inside : {2, 4, 7})
        EXPECT_EQ(ExpectMessage([&] { wide->TranslatePositionToAnsi(inside); }),
                  "Invalid BLOB position")
            << inside;
    // The blob is already Unicode, so asking for its size in that form is a caller's mistake and
    // raises an assertion.
    EXPECT_THROW(wide->GetSizeUni(), platform::EAssertionFailed);

    Held<TBlob> ansi(new TBlob(false));
    ansi->SetAsWideString(text);
    EXPECT_EQ(ansi->GetSize(), 6u);
    EXPECT_EQ(ansi->GetSizeUni(), 6);
    // The same map the other way: UTF-16 byte 4 comes after two characters, which take 1 + 2 = 3
    // bytes in UTF-8. Position 8 lies past the end.
    EXPECT_EQ(ansi->TranslatePositionToUni(4), 3);
    EXPECT_EQ(ansi->TranslatePositionToUni(6), 6);
    EXPECT_EQ(ExpectMessage([&] { ansi->TranslatePositionToUni(8); }), "Invalid BLOB position");
}

// ---- compression ----------------------------------------------------------------------------

std::string StoredBytes(TBlob* blob) {
    // Joins the pieces without unpacking them, so a compressed blob gives its marker, size field
    // and stream.
    std::string bytes;
    for (const std::string& piece : Pieces(blob)) bytes += piece;
    return bytes;
}

// The length is given because the marker is an array of bytes and not a text that ends in a zero.
std::string Marker() {
    return {reinterpret_cast<const char*>(TCompressedBlobData::Marker), 16};
}

TEST(CompressedBlob_Threshold, OnlyValuesAbove50BytesThatShrinkAreStoredCompressed) {
    struct Case {
        std::string value;
        bool compressed;
    };
    // 51 random bytes are over the limit, but a zlib stream with its header and checksum does not
    // make them shorter, so they must stay plain.
    std::string noisy(51, '\0');
    std::mt19937 rng(7);
    for (char& c : noisy) c = char(rng());
    const Case cases[] = {
        {std::string(50, 'z'), false},
        {std::string(51, 'z'), true},
        {noisy, false},
    };
    for (const Case& c : cases) {
        Held<TCompressedBlob> blob(new TCompressedBlob());
        WriteText(blob.get(), 0, c.value);
        // SetCompressed(true) is a request that may leave the value as it is; GetCompressed tells
        // what came of it. Size and bytes are those of the plain value either way.
        blob->SetCompressed(true);
        EXPECT_EQ(blob->GetCompressed(), c.compressed) << c.value.size();
        EXPECT_EQ(blob->GetSize(), c.value.size());
        EXPECT_EQ(Bytes(blob.get()), c.value);
    }
}

TEST(CompressedBlob_StoredForm, MarkerSizeAndZlibStream) {
    const std::string value(51, 'z');
    Held<TCompressedBlob> blob(new TCompressedBlob());
    WriteText(blob.get(), 0, value);
    blob->SetCompressed(true);

    std::string stream(200, '\0');
    // The length goes in as the room in the buffer and comes back as the bytes written, which the
    // resize below relies on.
    int streamLen = int(stream.size());
    ZlibCompress(stream.data(), streamLen, value.data(), int(value.size()));
    stream.resize(size_t(streamLen));
    // The stored form is the 16-byte marker, the plain size in 4 bytes with the lowest first (0x33
    // is 51), then the stream. GetCompressedSize counts all three parts.
    const std::string expected = Marker() + std::string("\x33\0\0\0", 4) + stream;
    EXPECT_EQ(StoredBytes(blob.get()), expected);
    EXPECT_EQ(Pieces(blob.get()).size(), 1u);
    EXPECT_EQ(blob->GetCompressedSize(), expected.size());
}

TEST(CompressedBlob_Access, WholeReadsKeepItCompressedPartialAccessUnpacks) {
    std::string value;
    // A repeated "abc" shrinks well, so the blobs made below do end up compressed.
    for (int i = 0; i < 300; i++) value += char('a' + i % 3);
    auto make = [&] {
        auto* blob = new TCompressedBlob();
        blob->SetPieceSize(64);
        WriteText(blob, 0, value);
        blob->SetCompressed(true);
        EXPECT_TRUE(blob->GetCompressed());
        return blob;
    };

    Held<TCompressedBlob> whole(make());
    EXPECT_EQ(Bytes(whole.get()), value);
    EXPECT_TRUE(whole->GetCompressed());

    Held<TCompressedBlob> partial(make());
    char out[10];
    EXPECT_EQ(partial->Read(5, 10, out), 10u);
    EXPECT_EQ(std::string(out, 10), value.substr(5, 10));
    // A range cannot be taken out of the stream directly, so the read unpacks the blob and leaves
    // it plain.
    EXPECT_FALSE(partial->GetCompressed());

    Held<TCompressedBlob> replaced(make());
    const std::string other(400, 'q');
    WriteText(replaced.get(), 0, std::string(300, 'q'));  // whole value: stays compressed
    EXPECT_TRUE(replaced->GetCompressed());
    // Position 300 is the end of the value, so this write adds to it instead of replacing it and
    // needs the plain bytes.
    WriteText(replaced.get(), 300, std::string(100, 'q'));
    EXPECT_FALSE(replaced->GetCompressed());
    EXPECT_EQ(Bytes(replaced.get()), other);

    Held<TCompressedBlob> truncated(make());
    // The cut is at 4 bytes of the plain text, not of the stored form.
    truncated->Truncate(4);
    EXPECT_EQ(Bytes(truncated.get()), value.substr(0, 4));

    // The rollback copy keeps the compressed pieces, the current data a plain copy.
    Held<TCompressedBlob> rolled(make());
    rolled->EnableRollback();
    WriteText(rolled.get(), 1, "X");
    EXPECT_EQ(Bytes(rolled.get()), value.substr(0, 1) + "X" + value.substr(2));
    rolled->Cancel();
    EXPECT_TRUE(rolled->GetCompressed());
    EXPECT_EQ(Bytes(rolled.get()), value);

    Held<TCompressedBlob> plain(new TCompressedBlob());
    WriteText(plain.get(), 0, value);
    EXPECT_EQ(ExpectMessage([&] { plain->GetCompressedSize(); }), "Blob is not compressed");
}

TEST(CompressedBlob_Access, LineEndsOfCompressedTextWorkOnTheText) {
    std::string value;
    // Forty lines of 3 bytes make 120, enough to be compressed. AddCR must find the line ends in
    // the text and not in the stream.
    for (int i = 0; i < 40; i++) value += "ab\n";
    Held<TCompressedBlob> blob(new TCompressedBlob());
    WriteText(blob.get(), 0, value);
    blob->SetCompressed(true);
    ASSERT_TRUE(blob->GetCompressed());
    blob->AddCR();
    std::string expected;
    for (int i = 0; i < 40; i++) expected += "ab\r\n";
    EXPECT_EQ(Bytes(blob.get()), expected);
}

// Stored values that begin with the marker are taken as compressed; a bad header must not
// drive an allocation or pass an assertion.
TEST(CompressedBlob_BadData, RaisesInvalidCompressedBlobData) {
    // A valid stream for 100 bytes, so the header alone is at fault in the cases that use it.
    const std::string stream = [] {
        const std::string value(100, 'k');
        std::string out(200, '\0');
        int len = int(out.size());
        ZlibCompress(out.data(), len, value.data(), int(value.size()));
        out.resize(size_t(len));
        return out;
    }();
    // Copies the number's bytes as they lie in memory, which gives the stored order, lowest byte
    // first, on a little-endian machine.
    auto sizeField = [](int32_t size) { return std::string(reinterpret_cast<char*>(&size), 4); };
    struct Case {
        const char* what;
        std::string stored;
    };
    const Case cases[] = {
        {"size 0", Marker() + sizeField(0) + stream},
        {"negative size", Marker() + sizeField(-5) + stream},
        {"size beyond what the stream can hold", Marker() + sizeField(0x7FFFFFF0) + stream},
        {"garbage stream", Marker() + sizeField(100) + std::string(30, '\x5A')},
        {"stream shorter than the size", Marker() + sizeField(120) + stream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Held<TCompressedBlob> blob(new TCompressedBlob());
        WriteText(blob.get(), 0, c.stored);
        // The blob was filled by an ordinary write and SetCompressed was never called; the marker
        // at the front is enough.
        EXPECT_TRUE(blob->GetCompressed());
        // Bytes 16 to 19 are the size field. Sizes 100 and 120 are plausible, so those two cases
        // fail only when the stream is unpacked, while the other three are refused as soon as the
        // size is asked for.
        const bool sizeIsBad = c.stored.compare(16, 4, sizeField(100)) != 0 &&
                               c.stored.compare(16, 4, sizeField(120)) != 0;
        if (sizeIsBad) {
            EXPECT_EQ(ExpectMessage([&] { blob->GetSize(); }), "Invalid compressed blob data");
        }
        EXPECT_EQ(ExpectMessage([&] { blob->GetAsBytes(); }), "Invalid compressed blob data");
        // Either message may come, depending on whether the stream itself fails or it unpacks to
        // another length, as when 120 is declared and 100 bytes come out.
        const std::string unpack = ExpectMessage([&] { blob->SetCompressed(false); });
        EXPECT_TRUE(unpack == "Invalid compressed blob data" ||
                    unpack == "Invalid uncompressed blob size")
            << unpack;
        EXPECT_EQ(StoredBytes(blob.get()), c.stored);  // the data are left as they were
    }

    // A value that happens to begin with the marker is read as compressed data.
    Held<TCompressedBlob> good(new TCompressedBlob());
    WriteText(good.get(), 0, Marker() + sizeField(100) + stream);
    EXPECT_EQ(good->GetSize(), 100u);
    EXPECT_EQ(Bytes(good.get()), std::string(100, 'k'));
}

TEST(CompressedBlob_Hooks, MissingCompressorLeavesDataPlainOrRaises) {
    Held<TCompressedBlob> blob(new TCompressedBlob());
    WriteText(blob.get(), 0, std::string(80, 'r'));
    // CompressProc() gives access to a hook shared by the whole process, so it must be put back
    // for the other tests. ExpectMessage catches the platform exception, and so the line that
    // restores it is reached.
    TCompressProc saved = CompressProc();
    CompressProc() = nullptr;
    EXPECT_EQ(ExpectMessage([&] { blob->SetCompressed(true); }),
              "Compressor function is not linked");
    CompressProc() = saved;
    // The failed request must leave the value plain and whole. Its 80 bytes are above the limit of
    // 50, so the compressor was needed.
    EXPECT_FALSE(blob->GetCompressed());
    EXPECT_EQ(Bytes(blob.get()), std::string(80, 'r'));
}

}  // namespace
