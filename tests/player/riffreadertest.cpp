// The RIFF reader's own rules, where the loader's cases do not already show them. Each runs
// over memory and over a file, since the program reads files and the fuzzer memory.

#include "riffreader.h"
#include "tempdir.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using testwav::Bytes;
using testwav::Format;
using testwav::pcm;
using testwav::WavBuilder;

namespace {

uint32_t code(const char (&id)[5])
{
    // Copies the four characters in memory order, so the value matches a FOURCC as it lies in the
    // file on this host; the terminating fifth char is not copied.
    uint32_t v;
    std::memcpy(&v, id, 4);
    return v;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Format Stereo16 = pcm(2, 44100, 16);

// A chunk record filled with values no search would produce, to see that a failed one leaves it alone.
ChunkInfo sentinel(uint32_t id, uint32_t formType = 0)
{
    // Fixed bit patterns in the fields besides id and formType, so any field a failed search
    // writes shows up.
    return {id, 0xA5A5A5A5u, formType, 0x5A5A5A5Au};
}

bool same(const ChunkInfo &a, const ChunkInfo &b)
{
    // Compares the records byte by byte, catching a change to any field.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(RiffReaderFourcc, PadsWithBlanksAndKeepsCase)
{
    // Shorter ids are padded with blanks on the right and case is kept; the empty string gives
    // four blanks.
    EXPECT_EQ(RiffReader::fourcc("fmt"), code("fmt "));
    EXPECT_EQ(RiffReader::fourcc("WAVE"), code("WAVE"));
    EXPECT_EQ(RiffReader::fourcc("data"), code("data"));
    EXPECT_EQ(RiffReader::fourcc("Fm"), code("Fm  "));
    EXPECT_EQ(RiffReader::fourcc(""), code("    "));
}

TEST(RiffReaderClosed, EveryOperationFailsHarmlessly)
{
    // Three ways to a closed reader: default-constructed, opened on a path in a missing directory,
    // and opened on an empty path.
    RiffReader readers[] = {RiffReader(), RiffReader::open("/nonexistent-dir/clip.wav"), RiffReader::open("")};
    for (RiffReader &r : readers) {
        EXPECT_FALSE(r.isOpen());
        ChunkInfo riff = sentinel(0, code("WAVE"));
        EXPECT_FALSE(r.descend(riff, nullptr, RiffReader::FindRiff));
        // A failed descend must leave the record exactly as passed in.
        EXPECT_TRUE(same(riff, sentinel(0, code("WAVE"))));
        ChunkInfo sub = sentinel(code("fmt "));
        EXPECT_FALSE(r.descend(sub, &riff, RiffReader::FindChunk));
        EXPECT_TRUE(same(sub, sentinel(code("fmt "))));

        uint8_t buf[4] = {1, 2, 3, 4};
        EXPECT_EQ(r.read(buf, sizeof buf), -1);
        // A failed read returns -1 and writes nothing into the buffer.
        EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
        // Ascend and a repeated close on a closed reader must simply do nothing.
        r.ascend(sub);
        r.close();
        r.close();
    }
}

enum class Over { Memory, File };

class RiffReaderOver : public ::testing::TestWithParam<Over>
{
protected:
    RiffReader over(const Bytes &bytes)
    {
        if (GetParam() == Over::Memory)
            return RiffReader(std::make_unique<MemorySource>(bytes));
        // Each call writes a fresh numbered file, so readers within one test never share a file.
        const std::string path = m_dir.path("f" + std::to_string(m_files++));
        testwav::writeFile(path, bytes);
        RiffReader r = RiffReader::open(path);
        EXPECT_TRUE(r.isOpen());
        return r;
    }

    // Opens the form of type WAVE, as the loader does first.
    ChunkInfo form(RiffReader &r)
    {
        ChunkInfo riff{};
        // The record starts zeroed and only the form type is set, since FindRiff looks for a RIFF
        // form of that type.
        riff.formType = code("WAVE");
        EXPECT_TRUE(r.descend(riff, nullptr, RiffReader::FindRiff));
        return riff;
    }

    std::string nextId(RiffReader &r)
    {
        char id[4] = {};
        // Reads the four bytes at the current position, which after a descend or ascend should be
        // the next chunk's id.
        EXPECT_EQ(r.read(id, 4), 4);
        return std::string(id, 4);
    }

private:
    TempDir m_dir;
    int m_files = 0;
};

TEST_P(RiffReaderOver, FindRiffSkipsOtherChunksAndFormsAndStopsAfterFormType)
{
    // Three bytes of data plus a pad byte: the skip has to honour the padding to land on the next
    // form.
    const Bytes junk = {'J', 'U', 'N', 'K', 3, 0, 0, 0, 1, 2, 3, 0}; // odd size, pad byte
    const Bytes avi = WavBuilder().chunk("abcd", {9, 9}).build("AVI ");
    const Bytes wave = testwav::canonical(Stereo16, testwav::ramp(8));
    RiffReader r = over(join({junk, avi, wave}));

    const ChunkInfo riff = form(r);
    EXPECT_EQ(riff.id, code("RIFF"));
    EXPECT_EQ(riff.formType, code("WAVE"));
    // The size excludes the 8 bytes of the 'RIFF' id and size field.
    EXPECT_EQ(riff.size, wave.size() - 8);
    // dataOffset is where the form type sits, just after the RIFF header, while the read position
    // has already moved past the form type, as the 'fmt ' read next shows.
    EXPECT_EQ(riff.dataOffset, junk.size() + avi.size() + 8);
    EXPECT_EQ(nextId(r), "fmt ");
}

TEST_P(RiffReaderOver, FindRiffWithoutWaveFormFailsAndLeavesRecord)
{
    const Bytes cases[] = {
        {},
        {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'},                 // cut inside the form type
        WavBuilder().chunk("data", {1, 2}).build("AVI "),           // another form type
        {'J', 'U', 'N', 'K', 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, // a skip far past the end
    };
    for (const Bytes &bytes : cases) {
        RiffReader r = over(bytes);
        ChunkInfo riff = sentinel(0, code("WAVE"));
        EXPECT_FALSE(r.descend(riff, nullptr, RiffReader::FindRiff)) << ::testing::PrintToString(bytes);
        EXPECT_TRUE(same(riff, sentinel(0, code("WAVE"))));
    }
}

TEST_P(RiffReaderOver, FindChunkSkipsOthersByPaddedSizeAndStopsAtData)
{
    const Bytes format = testwav::formatBytes(Stereo16);
    RiffReader r = over(WavBuilder().chunk("LIST", {1, 2, 3}).chunk("fmt ", format).build());
    const ChunkInfo riff = form(r);

    ChunkInfo fmt{};
    fmt.id = code("fmt ");
    ASSERT_TRUE(r.descend(fmt, &riff, RiffReader::FindChunk));
    EXPECT_EQ(fmt.size, 16u);
    // 12 bytes of RIFF header and form type, 8 of the LIST header, 3 data bytes padded to 4, then
    // 8 of the 'fmt ' header.
    EXPECT_EQ(fmt.dataOffset, 12u + 8 + 4 + 8); // past 'LIST', its 3 bytes and the pad byte
    Bytes got(16);
    EXPECT_EQ(r.read(got.data(), 16), 16);
    EXPECT_EQ(got, format);
}

TEST_P(RiffReaderOver, FindChunkStaysWithinParent)
{
    const Bytes samples = testwav::ramp(8);
    // The form's size covers 'fmt ' only, then also half of the 'data' header.
    for (const uint32_t formSize : {4u + 24, 4u + 24 + 4}) {
        RiffReader r = over(WavBuilder().fmt(Stereo16).data(samples).build("WAVE", formSize));
        const ChunkInfo riff = form(r);
        ChunkInfo sub{};
        sub.id = code("fmt ");
        ASSERT_TRUE(r.descend(sub, &riff, RiffReader::FindChunk));
        r.ascend(sub);
        sub = sentinel(code("data"));
        EXPECT_FALSE(r.descend(sub, &riff, RiffReader::FindChunk)) << "form size " << formSize;
        EXPECT_TRUE(same(sub, sentinel(code("data"))));
    }
}

TEST_P(RiffReaderOver, FindChunkPassesOverABoundedNumberOfChunks)
{
    // Exactly the bound of chunks before 'fmt ' is passed over; one more and the search gives up.
    for (const int others : {RiffReader::MaxChunksPerSearch, RiffReader::MaxChunksPerSearch + 1}) {
        WavBuilder b;
        for (int i = 0; i < others; ++i)
            b.chunk("JUNK", {});
        RiffReader r = over(b.fmt(Stereo16).build());
        const ChunkInfo riff = form(r);
        ChunkInfo fmt{};
        fmt.id = code("fmt ");
        EXPECT_EQ(r.descend(fmt, &riff, RiffReader::FindChunk), others == RiffReader::MaxChunksPerSearch)
            << others << " chunks before it";
    }
}

TEST_P(RiffReaderOver, FindChunkSearchesOnlyFromCurrentPosition)
{
    RiffReader r = over(testwav::canonical(Stereo16, testwav::ramp(8)));
    const ChunkInfo riff = form(r);
    ChunkInfo sub{};
    sub.id = code("data");
    ASSERT_TRUE(r.descend(sub, &riff, RiffReader::FindChunk));
    // After ascending out of 'data' the position lies past it; the search does not rewind, so the
    // 'fmt ' chunk before it is not found.
    r.ascend(sub);
    sub.id = code("fmt ");
    EXPECT_FALSE(r.descend(sub, &riff, RiffReader::FindChunk));
}

TEST_P(RiffReaderOver, AscendMovesPastPadByte)
{
    // LIST has an odd size, 3, so one pad byte follows it before 'data'.
    RiffReader r = over(WavBuilder().chunk("LIST", {1, 2, 3}).chunk("data", {7, 8}).build());
    const ChunkInfo riff = form(r);
    ChunkInfo list{};
    list.id = code("LIST");
    ASSERT_TRUE(r.descend(list, &riff, RiffReader::FindChunk));
    uint8_t first = 0;
    ASSERT_EQ(r.read(&first, 1), 1); // ascend works from anywhere in the chunk
    r.ascend(list);
    EXPECT_EQ(nextId(r), "data");
}

TEST_P(RiffReaderOver, ReadGivesCountThenFewerAtEndThenZeroAndLeavesRestUntouched)
{
    // Plain bytes with no RIFF structure: read works on the raw source.
    RiffReader r = over(testwav::ramp(10));
    Bytes buf(10, 0xCC);
    EXPECT_EQ(r.read(buf.data(), 4), 4);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), testwav::ramp(4));

    std::fill(buf.begin(), buf.end(), 0xCC);
    EXPECT_EQ(r.read(buf.data(), 10), 6);
    const Bytes all = testwav::ramp(10);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 6), Bytes(all.begin() + 4, all.end()));
    EXPECT_EQ(Bytes(buf.begin() + 6, buf.end()), Bytes(4, 0xCC));

    std::fill(buf.begin(), buf.end(), 0xCC);
    // At the end a read returns 0, not -1, and leaves the buffer untouched.
    EXPECT_EQ(r.read(buf.data(), 10), 0);
    EXPECT_EQ(buf, Bytes(10, 0xCC));
}

// The name of each instance is the kind of source it reads from.
INSTANTIATE_TEST_SUITE_P(Sources, RiffReaderOver, ::testing::Values(Over::Memory, Over::File),
                         [](const auto &info) { return info.param == Over::Memory ? "Memory" : "File"; });

} // namespace
