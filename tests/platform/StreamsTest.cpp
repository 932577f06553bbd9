/*
 * Exercises the memory, byte, string and file streams through reading, writing, seeking and
 * resizing. The behaviour shared by growable streams is written once as parameterized tests, which
 * obtain a fresh stream from a factory and run for each registered kind. Separate tests then cover
 * what is particular to one class, such as file modes, share locks and error messages. Tests that
 * touch the disk build their paths with TempPath and remove what they created at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

// Named per process: test binaries of several builds may run side by side.
std::string TempPath(const char* name) {
    return testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

// The length is passed explicitly because the content may hold zero bytes, which would end a C
// string early.
std::string Bytes(TMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.Size()));
}

// The same checks run over every kind of stream that can grow.
struct StreamKind {
    const char* name;
    // Called inside the test body, so each test starts with a stream of its own and a file is not
    // created while the tests are being registered.
    std::function<std::unique_ptr<TStream>()> make;
};

class GrowableStreamTest : public testing::TestWithParam<StreamKind> {
protected:
    // The file kind writes into the temporary folder; nothing of it outlives the test.
    void TearDown() override { std::remove(TempPath("growable_stream.bin").c_str()); }
};

TEST_P(GrowableStreamTest, SeekPastEndReadsNothingAndWritingFillsTheGapWithZeros) {
    std::unique_ptr<TStream> stream = GetParam().make();
    stream->WriteBuffer("abc", 3);
    // Three bytes plus an offset of 5 puts the position at 8 while the size stays 3. Only the
    // later write of Z at index 8 extends the stream to 9 bytes, with zeros at indexes 3 to 7.
    EXPECT_EQ(stream->Seek(5, soEnd), 8);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(stream->Read(buffer, 4), 0);
    EXPECT_EQ(stream->Size(), 3);

    stream->WriteBuffer("Z", 1);
    EXPECT_EQ(stream->Size(), 9);
    stream->SetPosition(0);
    char all[9];
    stream->ReadBuffer(all, 9);
    EXPECT_EQ(std::string(all, 9), std::string("abc\0\0\0\0\0Z", 9));
}

TEST_P(GrowableStreamTest, ReadStopsAtTheEndAndReadBufferRaises) {
    std::unique_ptr<TStream> stream = GetParam().make();
    stream->WriteBuffer("0123456789", 10);
    stream->SetPosition(6);
    char buffer[16] = {};
    EXPECT_EQ(stream->Read(buffer, 16), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(stream->Position(), 10);

    stream->SetPosition(8);
    try {
        stream->ReadBuffer(buffer, 3);
        FAIL() << "short read accepted";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), u"Stream read error");
    }
    // The target would be 10 - 11 = -1. The short ReadBuffer before it had already consumed the
    // two bytes left after position 8, which is why the next seek starts from 10 and arrives at 7.
    EXPECT_THROW(stream->Seek(-11, soEnd), EStreamError);
    EXPECT_EQ(stream->Seek(-3, soCurrent), 7);  // a failed seek left the position alone
}

TEST_P(GrowableStreamTest, SetSizeKeepsDataAndPullsThePositionBack) {
    std::unique_ptr<TStream> stream = GetParam().make();
    stream->WriteBuffer("0123456789", 10);
    stream->SetSize(4);
    // Shrinking to 4 cuts the position from 10 to 4, and growing to 6 does not move it again. The
    // two new bytes read as zero, not as the old 4 and 5.
    EXPECT_EQ(stream->Position(), 4);
    stream->SetSize(6);
    EXPECT_EQ(stream->Position(), 4);
    stream->SetPosition(0);
    char buffer[6];
    stream->ReadBuffer(buffer, 6);
    EXPECT_EQ(std::string(buffer, 6), std::string("0123\0\0", 6));
}

TEST_P(GrowableStreamTest, CopyFromWithZeroCountCopiesTheWholeSource) {
    std::unique_ptr<TStream> stream = GetParam().make();
    TMemoryStream source;
    std::string big(200000, '\0');
    // As 7 is odd, the byte pattern repeats only after 256 positions, so a block copied a few
    // bytes out of place fails the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    source.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));  // position at the end

    // The source stands at its end here, so a count of 0 must rewind it first; copying from the
    // current position would give nothing.
    EXPECT_EQ(stream->CopyFrom(&source, 0), static_cast<int64_t>(big.size()));
    source.SetPosition(10);
    EXPECT_EQ(stream->CopyFrom(&source, 5), 5);
    // Only 199985 bytes remain after position 15, so the copy runs short. It may have written some
    // of them before raising, hence the check below for at least, not exactly, 200005 bytes.
    EXPECT_THROW(stream->CopyFrom(&source, static_cast<int64_t>(big.size())), EReadError);

    stream->SetPosition(0);
    std::vector<uint8_t> back = stream->ReadRemaining();
    ASSERT_GE(back.size(), big.size() + 5);
    EXPECT_EQ(0, std::memcmp(back.data(), big.data(), big.size()));
    EXPECT_EQ(0, std::memcmp(back.data() + big.size(), big.data() + 10, 5));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GrowableStreamTest,
    testing::Values(StreamKind{"Memory", [] { return std::make_unique<TMemoryStream>(); }},
                    StreamKind{"Bytes", [] { return std::make_unique<TBytesStream>(); }},
                    StreamKind{"File",
                               [] {
                                   // Creating with fmCreate truncates the file, so content left by
                                   // the previous test of this kind cannot leak into the next.
                                   return std::make_unique<TFileStream>(
                                       TempPath("growable_stream.bin"), fmCreate);
                               }}),
    [](const testing::TestParamInfo<StreamKind>& info) { return info.param.name; });

TEST(MemoryStreamTest, FileRoundTripAndClear) {
    std::string path = TempPath("memory_stream.bin");
    TMemoryStream stream;
    std::string data("binary\0data\xff", 12);
    stream.WriteBuffer(data.data(), 12);
    stream.SaveToFile(path);

    TMemoryStream back;
    // The old content must be replaced, not extended, by the load. Saving likewise writes the
    // whole stream although its position is at the end.
    back.WriteBuffer("stale", 5);
    back.LoadFromFile(Utf8ToUtf16(path));
    EXPECT_EQ(Bytes(back), data);
    EXPECT_EQ(back.Position(), 0);

    back.Clear();
    EXPECT_EQ(back.Size(), 0);
    EXPECT_EQ(back.Position(), 0);
    std::remove(path.c_str());
}

TEST(BytesStreamTest, StartsFromGivenBytesAndHandsThemBack) {
    TBytesStream stream({1, 2, 3});
    EXPECT_EQ(stream.Size(), 3);
    EXPECT_EQ(stream.Position(), 0);
    stream.Seek(0, soEnd);
    stream.WriteBuffer("\x04", 1);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(stream.TakeBytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(stream.Size(), 0);
}

TEST(StringStreamTest, TextGoesInAndOutAsUtf8) {
    TStringStream stream(u"Gr\u00fc\u00dfe");
    EXPECT_EQ(stream.Size(), 7);
    stream.Seek(0, soEnd);
    stream.WriteString(u" \u20ac");
    EXPECT_EQ(stream.DataString(), u"Gr\u00fc\u00dfe \u20ac");
    // The literal is split because a hex escape takes in all hex digits that follow, so \x9Fe
    // would be read as one escape.
    EXPECT_EQ(stream.DataBytes(),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC");
}

TEST(FileStreamTest, OpenModesControlWhatTheFileAllows) {
    std::string path = TempPath("file_stream_modes.bin");
    {
        TFileStream created(path, fmCreate);
        created.WriteBuffer("hello", 5);
    }
    {
        TFileStream reader(path, fmOpenRead);
        EXPECT_EQ(reader.Size(), 5);
        EXPECT_THROW(reader.WriteBuffer("x", 1), EWriteError);
    }
    {
        TFileStream writer(Utf8ToUtf16(path), fmOpenWrite);
        writer.Seek(0, soEnd);
        writer.WriteBuffer("!", 1);
        char c;
        writer.SetPosition(0);
        EXPECT_EQ(writer.Read(&c, 1), 0);  // write-only
    }
    {
        TFileStream both(path, fmOpenReadWrite);
        // Writing J over the h moves the position to 1, so the remaining bytes of the file are
        // ello!.
        both.WriteBuffer("J", 1);
        std::vector<uint8_t> rest = both.ReadRemaining();
        EXPECT_EQ(std::string(rest.begin(), rest.end()), "ello!");
    }
    {
        TFileStream recreated(path, fmCreate);  // truncates
        EXPECT_EQ(recreated.Size(), 0);
    }
    std::remove(path.c_str());
}

TEST(FileStreamTest, FailuresNameTheFileAndTheSystemReason) {
    std::string dir = TempPath("file_stream_dir");
    ::mkdir(dir.c_str(), 0700);
    std::string missing = TempPath("no_such_dir/x.bin");
    // The create flag says which exception type must arrive. The system allows a directory to be
    // opened for reading, so the refusal in the last row needs a check beyond the plain open call.
    struct Case {
        std::string path;
        uint32_t mode;
        bool create;
        const char* message;
    } cases[] = {
        {missing, fmOpenRead, false, "Cannot open file \"%s\". No such file or directory"},
        {missing, fmCreate, true, "Cannot create file \"%s\". No such file or directory"},
        {dir, fmOpenRead, false, "Cannot open file \"%s\". Is a directory"},
    };
    for (const Case& c : cases) {
        char expected[512];
        std::snprintf(expected, sizeof expected, c.message, c.path.c_str());
        try {
            TFileStream stream(c.path, c.mode);
            ADD_FAILURE() << c.path << " opened";
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(c.create);
            EXPECT_STREQ(e.what(), expected);
        } catch (const EFOpenError& e) {
            EXPECT_FALSE(c.create);
            EXPECT_STREQ(e.what(), expected);
        }
    }
    ::rmdir(dir.c_str());
}

TEST(FileStreamTest, ExclusiveShareModeShutsOutOtherLockers) {
    std::string path = TempPath("file_stream_share.bin");
    { TFileStream created(path, fmCreate); }
    {
        // Both streams live in the same process, so the conflict shows only if a lock belongs to
        // the open file and not to the process. fmShareDenyNone gets in beside the exclusive
        // stream, and two fmShareDenyWrite readers tolerate each other but keep an exclusive one
        // out.
        TFileStream first(path, fmOpenReadWrite | fmShareExclusive);
        EXPECT_THROW(TFileStream(path, fmOpenRead | fmShareDenyWrite), EFOpenError);
        TFileStream unlocked(path, fmOpenRead | fmShareDenyNone);
    }
    TFileStream again(path, fmOpenRead | fmShareDenyWrite);
    TFileStream shared(path, fmOpenRead | fmShareDenyWrite);
    EXPECT_THROW(TFileStream(path, fmOpenReadWrite | fmShareExclusive), EFOpenError);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace platform
