// loadClip over real files: what a load leaves in the player for every kind of file the
// program may meet, and what it carries over from the clip before.

#include "fakesink.h"
#include "sinkplayer.h"
#include "procstats.h"
#include "tempdir.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

using testwav::Bytes;
using testwav::Format;
using testwav::pcm;
using testwav::WavBuilder;
using testwav::ramp;

namespace {

Bytes raw(const Format &f, uint16_t cbSize)
{
    return testwav::formatBytes(f, cbSize);
}

Bytes text(const char *s)
{
    return Bytes(s, s + std::strlen(s));
}

const Format Mono16 = pcm(1, 8000, 16);    // 2 bytes a frame
const Format Stereo16 = pcm(2, 44100, 16); // 4 bytes a frame

// The clip the player holds before the cases that need one: 5000 frames, and a cbSize of its
// own so that format bytes carried over from it stand out.
const Format Previous = pcm(1, 11025, 16);
const uint16_t PreviousCbSize = 0x1234;
Bytes previousClip()
{
    return WavBuilder().fmt(Previous, PreviousCbSize).data(ramp(10000)).build();
}

Format withAlign(Format f, uint16_t align)
{
    f.blockAlign = align;
    return f;
}

struct Expect {
    Bytes format;                      // the 18 bytes of clip().format
    uint32_t dataSize = 0;             // clip().dataSize
    int32_t frames = 0;                // clip().frames
    std::optional<uint64_t> blockSize; // none: no block at all
    Bytes head;                        // the block's first bytes; all after them is zero
};

// A load that went wrong leaves the previous clip's format and length over a silent block.
Expect previousAsSilence()
{
    return {raw(Previous, PreviousCbSize), 10000, 5000, 10000, {}};
}

enum class At { File, NoFile, Directory };

struct LoadCase {
    const char *name;
    bool afterClip; // the previous clip is loaded first
    At at;
    Bytes file;
    LoadResult result;
    Expect expect;
};

void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<LoadCase> loadCases()
{
    using enum LoadResult;
    const Bytes fmtStereo = raw(Stereo16, 0x6164); // cbSize from the 'da' of the following 'data'
    std::vector<LoadCase> cases = {
        {"CanonicalFileKeepsFormatAndTakesCbSizeFromNextChunkId", false, At::File,
         testwav::canonical(Stereo16, ramp(400)), Loaded, {fmtStereo, 400, 100, 400, ramp(400)}},
        {"EighteenByteFormatChunkGivesItsOwnCbSize", false, At::File,
         WavBuilder().fmt(Stereo16, 0).data(ramp(400)).build(), Loaded, {raw(Stereo16, 0), 400, 100, 400, ramp(400)}},
        {"LongerFormatChunkKeepsEighteenBytesAndIsSkippedWhole", false, At::File, [] {
             Bytes f = raw(Stereo16, 6);
             f.insert(f.end(), {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
             return WavBuilder().chunk("fmt ", f).data(ramp(400)).build();
         }(), Loaded, {raw(Stereo16, 6), 400, 100, 400, ramp(400)}},
        {"OddSizedChunkBeforeFmtIsSkippedWithItsPadByte", false, At::File,
         WavBuilder().chunk("LIST", {1, 2, 3}).fmt(Stereo16).data(ramp(400)).build(), Loaded,
         {fmtStereo, 400, 100, 400, ramp(400)}},
        {"OddSizedChunkBetweenFmtAndDataIsSkippedWithItsPadByte", false, At::File,
         WavBuilder().fmt(Stereo16).chunk("LIST", {1, 2, 3, 4, 5}).chunk("JUNK", {0, 0}).data(ramp(400)).build(),
         Loaded, {raw(Stereo16, 0x494C /* 'LI' */), 400, 100, 400, ramp(400)}},

        // 'data' is searched for only after 'fmt '. Found without 'data', the format chunk's
        // own size is what the buffer phase gets; the 16-byte chunk ends the file, so the
        // read stops short and cbSize stays the previous clip's.
        {"DataBeforeFmtIsNotFound", true, At::File, WavBuilder().data(ramp(400)).fmt(Stereo16).build(), NotAClip,
         {raw(Stereo16, PreviousCbSize), 16, 4, 16, {}}},
        {"UpperCaseFmtIdIsNotFound", true, At::File,
         WavBuilder().chunk("FMT ", raw(Stereo16, 0)).data(ramp(400)).build(), NotAClip, previousAsSilence()},
        {"UpperCaseDataIdIsNotFound", true, At::File,
         WavBuilder().fmt(Stereo16).chunk("DATA", ramp(400)).build(), NotAClip,
         {raw(Stereo16, 0x4144 /* 'DA' */), 16, 4, 16, {}}},
        {"LowerCaseFormTypeIsNotFound", true, At::File, WavBuilder().fmt(Stereo16).data(ramp(400)).build("wave"),
         NotAClip, previousAsSilence()},

        // Frames round half to even; the block is whole blocks, zero past the data.
        {"HalfFrameRoundsUpToEven10003By2", false, At::File, testwav::canonical(Mono16, ramp(10003)), Loaded,
         {raw(Mono16, 0x6164), 10003, 5002, 10004, ramp(10003)}},
        {"HalfFrameRoundsDownToEven10001By2", false, At::File, testwav::canonical(Mono16, ramp(10001)), Loaded,
         {raw(Mono16, 0x6164), 10001, 5000, 10002, ramp(10001)}},
        {"RaggedDataRoundsToNearest14By4", false, At::File, testwav::canonical(Stereo16, ramp(14)), Loaded,
         {fmtStereo, 14, 4, 16, ramp(14)}},
        {"RaggedDataRoundsToNearest10By4", false, At::File, testwav::canonical(Stereo16, ramp(10)), Loaded,
         {fmtStereo, 10, 2, 12, ramp(10)}},

        {"EmptyDataChunkGivesEmptyBlockAndNoFrames", true, At::File, testwav::canonical(Stereo16, {}), Loaded,
         {fmtStereo, 0, 0, 0, {}}},
        // Read as they are, but no use: no sink plays them and no export takes them.
        {"AlignmentZeroGivesNoFrames", false, At::File, testwav::canonical(withAlign(Mono16, 0), ramp(100)), BadFormat,
         {raw(withAlign(Mono16, 0), 0x6164), 100, 0, 100, ramp(100)}},
        {"AlignmentIsSigned16Bit", false, At::File, testwav::canonical(withAlign(Mono16, 0xFFFC), ramp(12)), BadFormat,
         {raw(withAlign(Mono16, 0xFFFC), 0x6164), 12, -3, 12, ramp(12)}},

        // A size past the end of the file is cut to the bytes there; the frames follow the
        // cut size, and only the rounding to whole blocks is left as a zero tail.
        {"DataChunkLongerThanFileIsCutToWhatIsThere", false, At::File,
         WavBuilder().fmt(Mono16).data(ramp(600), 1000).build(), Loaded, {raw(Mono16, 0x6164), 600, 300, 600, ramp(600)}},
        {"CutDataSizeRoundsToWholeBlocksWithZeroTail", false, At::File,
         WavBuilder().fmt(Stereo16).data(ramp(602), 4000).build(), Loaded, {fmtStereo, 602, 150, 604, ramp(602)}},
        {"HeaderDeclaring2GiBInA4KiBFileIsCutToTheFile", true, At::File,
         WavBuilder().fmt(Mono16).data(ramp(4096 - 44), 0x7FFF0000u).build(), Loaded,
         {raw(Mono16, 0x6164), 4052, 2026, 4052, ramp(4052)}},
        {"DataSizeOf2GiBInSmallFileIsCutToTheFile", true, At::File,
         WavBuilder().fmt(Mono16).data(ramp(16), 0x80000000u).build(), Loaded,
         {raw(Mono16, 0x6164), 16, 8, 16, ramp(16)}},
        {"DataSizeOf4GiBLess1InSmallFileIsCutToTheFile", true, At::File,
         WavBuilder().fmt(Mono16).data(ramp(16), 0xFFFFFFFFu).build(), Loaded,
         {raw(Mono16, 0x6164), 16, 8, 16, ramp(16)}},
        // Without a data chunk the format chunk's size is taken: cut to the file as well.
        {"FormatChunkDeclaring2GiBIsCutToTheFile", true, At::File,
         WavBuilder().chunk("fmt ", raw(Stereo16, 0), 0x7FFFFFF0u).build(), NotAClip,
         {raw(Stereo16, 0), 18, 4, 20, {}}},

        {"MissingFileBeforeAnyClipGivesNoFrames", false, At::NoFile, {}, Missing, {Bytes(18, 0), 0, 0, 0, {}}},
        {"MissingFileAfterClipPlaysItsLengthInSilence", true, At::NoFile, {}, Missing, previousAsSilence()},

        // A failed step on a file that was opened goes on exactly as for a missing file.
        {"FileThatIsNotRiffActsAsMissing", true, At::File, text("just some text, not a clip\n"), NotAClip,
         previousAsSilence()},
        {"EmptyFileActsAsMissing", true, At::File, {}, NotAClip, previousAsSilence()},
        {"FileCutInsideRiffHeaderActsAsMissing", true, At::File,
         [] {
             Bytes b = testwav::canonical(Stereo16, ramp(8));
             b.resize(10);
             return b;
         }(),
         NotAClip, previousAsSilence()},
        {"OtherFormTypeActsAsMissing", true, At::File, WavBuilder().fmt(Stereo16).data(ramp(400)).build("AVI "),
         NotAClip, previousAsSilence()},
        {"FormWithoutFmtActsAsMissing", true, At::File, WavBuilder().data(ramp(400)).build(), NotAClip,
         previousAsSilence()},
        {"DirectoryActsAsMissing", true, At::Directory, {}, NotRegularFile, previousAsSilence()},
    };

    // A format chunk cut short by the end of the file: the read takes what is there
    // (tag, channels, rate) and the rest of the format record keeps the previous clip's
    // bytes. Its size is cut to the 8 bytes there, and the previous alignment frames them.
    const Format cut = pcm(2, 48000, 32, 3);
    Bytes format = raw(Previous, PreviousCbSize);
    const Bytes head = raw(cut, 0);
    std::copy_n(head.begin(), 8, format.begin());
    cases.push_back({"FormatChunkCutShortKeepsPreviousTail", true, At::File,
                     WavBuilder().chunk("fmt ", Bytes(head.begin(), head.begin() + 8), 16).build(), NotAClip,
                     {format, 8, 4, 8, {}}});
    return cases;
}

class LoadClipCase : public ::testing::TestWithParam<LoadCase>
{
protected:
    TempDir m_dir;
    FakeSink m_output;
    SinkPlayer m_player{m_output};
};

TEST_P(LoadClipCase, LeavesExpectedClip)
{
    const LoadCase &c = GetParam();
    if (c.afterClip) {
        testwav::writeFile(m_dir.path("previous.wav"), previousClip());
        m_player.loadClip(m_dir.path("previous.wav"));
        ASSERT_EQ(m_player.clip().frames, 5000);
    }
    const std::string path = m_dir.path("clip.wav");
    if (c.at == At::File)
        testwav::writeFile(path, c.file);
    else if (c.at == At::Directory)
        std::filesystem::create_directory(path);
    EXPECT_EQ(m_player.loadClip(path), c.result);
    EXPECT_EQ(m_player.lastLoadResult(), c.result);

    const Expect &e = c.expect;
    const auto *format = reinterpret_cast<const uint8_t *>(&m_player.clip().format);
    EXPECT_EQ(Bytes(format, format + sizeof m_player.clip().format), e.format);
    EXPECT_EQ(m_player.clip().dataSize, e.dataSize);
    EXPECT_EQ(m_player.clip().frames, e.frames);

    const ClipBlock &block = m_player.clip().block();
    EXPECT_EQ(m_player.clip().block().data(), block.data());
    ASSERT_EQ(block.isAllocated(), e.blockSize.has_value());
    if (!e.blockSize)
        return;
    ASSERT_EQ(block.size(), *e.blockSize);
    Bytes expected = e.head;
    expected.resize(block.size(), 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.data())) << "block contents differ";

    // What the scheduler will play, frames 0..clip().frames, must lie inside the block.
    const int64_t align = static_cast<int16_t>(m_player.clip().format.blockAlign);
    EXPECT_LE(std::abs(int64_t{m_player.clip().frames} * align), static_cast<int64_t>(block.size()));
}

INSTANTIATE_TEST_SUITE_P(Files, LoadClipCase, ::testing::ValuesIn(loadCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A byte source whose reads fail where they touch a bad stretch [from, to), as on a bad disk.
class FailingSource final : public ByteSource
{
public:
    FailingSource(const Bytes &bytes, int64_t from, int64_t to) : m_inner(bytes), m_from(from), m_to(to) {}
    int64_t read(void *dst, int64_t n) override
    {
        const int64_t pos = m_inner.tell();
        if (pos < m_to && pos + n > m_from)
            return -1;
        return m_inner.read(dst, n);
    }
    bool seek(int64_t pos) override { return m_inner.seek(pos); }
    int64_t tell() const override { return m_inner.tell(); }
    int64_t size() const override { return m_inner.size(); }

private:
    MemorySource m_inner;
    int64_t m_from;
    int64_t m_to;
};

// A file that was larger when it was opened than its reads now give (cut short while it was
// read): its size lets a huge declared data size stand, and no test has to write gigabytes.
class ShrunkSource final : public ByteSource
{
public:
    ShrunkSource(const Bytes &bytes, int64_t sizeWhenOpened) : m_inner(bytes), m_size(sizeWhenOpened) {}
    int64_t read(void *dst, int64_t n) override { return m_inner.read(dst, n); }
    bool seek(int64_t pos) override { return m_inner.seek(pos); }
    int64_t tell() const override { return m_inner.tell(); }
    int64_t size() const override { return m_size; }

private:
    MemorySource m_inner;
    int64_t m_size;
};

RiffReader shrunk(const Bytes &bytes, int64_t sizeWhenOpened)
{
    return RiffReader(std::make_unique<ShrunkSource>(bytes, sizeWhenOpened));
}

TEST(LoadClipErrors, FormatReadErrorEndsLoadAsForMissingFile)
{
    FakeSink output;
    SinkPlayer player(output);
    player.loadClip(RiffReader(std::make_unique<MemorySource>(previousClip())));
    // Only the format chunk's data is unreadable: the 'data' chunk after it would be found
    // by a load that went on reading.
    EXPECT_EQ(player.loadClip(RiffReader(std::make_unique<FailingSource>(testwav::canonical(Stereo16, ramp(400)), 20, 36))),
              LoadResult::Unreadable);

    // The format chunk was found, so its size is what the buffer phase gets.
    EXPECT_EQ(player.clip().format.sampleRate, Previous.rate);
    EXPECT_EQ(player.clip().format.extraSize, PreviousCbSize);
    EXPECT_EQ(player.clip().dataSize, 16u);
    EXPECT_EQ(player.clip().frames, 8);
    ASSERT_EQ(player.clip().block().size(), 16u);
    EXPECT_TRUE(std::all_of(player.clip().block().data(), player.clip().block().data() + 16, [](uint8_t b) { return b == 0; }));
}

TEST(LoadClipErrors, DataReadErrorLeavesSilenceOfDeclaredLength)
{
    FakeSink output;
    SinkPlayer player(output);
    const Bytes file = testwav::canonical(Stereo16, ramp(400));
    // The one read of the data chunk fails: nothing of it lands in the block.
    EXPECT_EQ(player.loadClip(RiffReader(std::make_unique<FailingSource>(file, 144, 145))), LoadResult::Unreadable);

    EXPECT_EQ(player.clip().format.channels, 2);
    EXPECT_EQ(player.clip().frames, 100);
    ASSERT_EQ(player.clip().block().size(), 400u);
    EXPECT_TRUE(std::all_of(player.clip().block().data(), player.clip().block().data() + 400, [](uint8_t b) { return b == 0; }));
}

TEST(LoadClipErrors, SearchReadErrorIsUnreadableNotNotAClip)
{
    FakeSink output;
    SinkPlayer player(output);
    // Only the 'data' header lies in the bad stretch: the search cannot tell whether it is there.
    const Bytes file = WavBuilder().fmt(Stereo16, 0).data(ramp(400)).build();
    EXPECT_EQ(player.loadClip(RiffReader(std::make_unique<FailingSource>(file, 38, 46))), LoadResult::Unreadable);
    EXPECT_EQ(player.clip().format.channels, 2); // the format before it was read
}

// A clip whose data is over the limit is refused from its header, before any of it is read:
// it sounds as a missing clip, the clip before's length in silence, and names its size.
TEST(LoadClipErrors, DataOverTheLimitIsRefusedUnreadAndPlaysAsAMissingClip)
{
    TempDir dir;
    testwav::writeFile(dir.path("good.wav"), testwav::canonical(Mono16, ramp(40)));
    const Clip previous = ClipLoader::load(RiffReader(std::make_unique<MemorySource>(previousClip())), Clip{}).clip;
    ASSERT_EQ(previous.frames, 5000);

    // 2 GiB of data really was there when the file was opened.
    const Bytes huge = WavBuilder().fmt(Stereo16).data(ramp(16), 0x80000000u).build();
    const LoadOutcome refused = ClipLoader::load(shrunk(huge, 44 + 0x80000000ll), previous);
    EXPECT_EQ(refused.result, LoadResult::TooLarge);
    EXPECT_EQ(refused.refusedBytes, 0x80000000u);
    EXPECT_EQ(refused.clip.format.sampleRate, Previous.rate) << "the clip before's format";
    EXPECT_EQ(refused.clip.frames, 5000);
    ASSERT_EQ(refused.clip.block().size(), 10000u);
    EXPECT_TRUE(std::all_of(refused.clip.block().data(), refused.clip.block().data() + 10000,
                            [](uint8_t b) { return b == 0; }));

    // The missing file after it, and a clip after that, load as ever.
    const LoadOutcome missing = ClipLoader::load(dir.path("missing.wav"), refused.clip);
    EXPECT_EQ(missing.result, LoadResult::Missing);
    EXPECT_EQ(missing.clip.frames, 5000);
    const LoadOutcome good = ClipLoader::load(dir.path("good.wav"), missing.clip);
    EXPECT_EQ(good.clip.frames, 20);
    ASSERT_EQ(good.clip.block().size(), 40u);
    EXPECT_TRUE(std::equal(good.clip.block().data(), good.clip.block().data() + 40, ramp(40).begin()));
}

// The limit itself loads; a frame more is refused.
TEST(LoadClipFiles, DataOfTheLimitLoadsAndAFrameMoreIsRefused)
{
    constexpr uint32_t Limit = ClipLoader::LargestClipData;
    const Bytes atLimit = WavBuilder().fmt(Mono16).data(ramp(60), Limit).build();
    const LoadOutcome loaded = ClipLoader::load(shrunk(atLimit, 44 + int64_t{Limit}), Clip{});
    EXPECT_EQ(loaded.result, LoadResult::Loaded);
    EXPECT_EQ(loaded.clip.frames, static_cast<int32_t>(Limit / 2));
    ASSERT_EQ(loaded.clip.block().size(), Limit);
    EXPECT_TRUE(std::equal(loaded.clip.block().data(), loaded.clip.block().data() + 60, ramp(60).begin()));

    const Bytes over = WavBuilder().fmt(Mono16).data(ramp(60), Limit + 2).build();
    const LoadOutcome refused = ClipLoader::load(shrunk(over, 46 + int64_t{Limit}), Clip{});
    EXPECT_EQ(refused.result, LoadResult::TooLarge);
    EXPECT_EQ(refused.refusedBytes, Limit + 2u);
    EXPECT_EQ(refused.clip.frames, 0);
}

// A character without a clip is silence in the clip before's own format, whose zero is not
// always the zero byte: a zero-filled block after an 8-bit clip is a full-scale thump.
TEST(LoadClipFiles, AMissingClipIsSilenceInTheFormatBefore)
{
    struct Case {
        const char *name;
        Format format;
        uint8_t silence;
    };
    const Case cases[] = {
        {"Unsigned8Bit", pcm(1, 8000, 8), 0x80},
        {"ALaw", pcm(1, 8000, 8, 6), 0xD5},
        {"MuLaw", pcm(1, 8000, 8, 7), 0xFF},
        {"Signed16Bit", pcm(1, 8000, 16), 0x00},
        {"Float", pcm(1, 8000, 32, 3), 0x00},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Clip before =
            ClipLoader::load(RiffReader(std::make_unique<MemorySource>(testwav::canonical(c.format, ramp(400)))), Clip{})
                .clip;
        const LoadOutcome missing = ClipLoader::load(dir.path("missing.wav"), before);
        EXPECT_EQ(missing.result, LoadResult::Missing);
        ASSERT_EQ(missing.clip.block().size(), 400u);
        EXPECT_TRUE(std::all_of(missing.clip.block().data(), missing.clip.block().data() + 400,
                                [&](uint8_t b) { return b == c.silence; }));
    }
}

TEST(LoadClipFiles, NoFileStaysOpenAfterAnyLoad)
{
    TempDir dir;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"good.wav", testwav::canonical(Stereo16, ramp(400))},
        {"notriff.wav", text("not a clip")},
        {"nofmt.wav", WavBuilder().data(ramp(40)).build()},
        {"nodata.wav", WavBuilder().fmt(Stereo16).build()},
        {"short.wav", WavBuilder().fmt(Stereo16).data(ramp(40), 4000).build()},
        {"huge.wav", WavBuilder().fmt(Stereo16).data(ramp(40), 0x90000000u).build()},
        {"empty.wav", {}},
    };
    std::vector<std::string> paths;
    for (const auto &[name, bytes] : files) {
        testwav::writeFile(dir.path(name), bytes);
        paths.push_back(dir.path(name));
    }
    paths.push_back(dir.path("missing.wav"));
    std::filesystem::create_directory(dir.path("adir"));
    paths.push_back(dir.path("adir"));

    FakeSink output;
    SinkPlayer player(output);
    const size_t before = openDescriptors();
    for (int round = 0; round < 10; ++round) {
        for (const std::string &path : paths) {
            player.loadClip(path);
            ASSERT_EQ(openDescriptors(), before) << "after loading " << path;
        }
    }
}

} // namespace
