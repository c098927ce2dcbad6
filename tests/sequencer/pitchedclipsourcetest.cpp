// The clip source that resamples for a voice: what it keeps, for how long, and what it gives
// when a clip cannot be converted.

#include "pitchedclipsource.h"
#include "sampleformat.h"
#include "tempdir.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using testwav::Bytes;

// A sine, mono 16-bit, of so many frames.
Bytes tone(double frequency, uint32_t rate, int frames)
{
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate);
        testwav::put16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
    }
    return testwav::canonical(testwav::pcm(1, rate, 16), b);
}

class PitchedClipSourceTest : public ::testing::Test
{
protected:
    std::string write(const std::string &name, const Bytes &file)
    {
        const std::string path = dir.path(name);
        testwav::writeFile(path, file);
        return path;
    }
    TempDir dir;
};

TEST_F(PitchedClipSourceTest, ASecondLoadIsTheKeptClip)
{
    PitchedClipSource source;
    const std::string path = write("a.wav", tone(440, 44100, 4410));
    const LoadOutcome first = source.load(path, 300, 0, Clip{});
    ASSERT_EQ(first.result, LoadResult::Loaded);
    EXPECT_FALSE(first.unconverted);
    EXPECT_EQ(sampleFormatOf(first.clip.format), SampleFormat::F32);
    const LoadOutcome again = source.load(path, 300, 0, Clip{});
    EXPECT_EQ(again.clip.samples, first.clip.samples) << "the kept samples, not a new conversion";
    EXPECT_EQ(source.conversions(), 1u);
    // Another pitch or another rate is another clip.
    EXPECT_NE(source.load(path, 200, 0, Clip{}).clip.samples, first.clip.samples);
    EXPECT_NE(source.load(path, 300, 48000, Clip{}).clip.samples, first.clip.samples);
    EXPECT_EQ(source.conversions(), 3u);
    EXPECT_EQ(source.keptClips(), 3u);
}

TEST_F(PitchedClipSourceTest, ARewrittenFileIsConvertedAfresh)
{
    PitchedClipSource source;
    const std::string path = write("a.wav", tone(440, 44100, 4410));
    const LoadOutcome before = source.load(path, -500, 48000, Clip{});
    struct Rewrite {
        const char *name;
        Bytes file;
        bool keepTimes; // the old modification time put back: only the size tells
    };
    const Rewrite rewrites[] = {
        {"another length", tone(880, 44100, 8820), false},
        {"another length, the time put back", tone(660, 44100, 2205), true},
    };
    Clip last = before.clip;
    for (const Rewrite &r : rewrites) {
        struct stat old {};
        ASSERT_EQ(::stat(path.c_str(), &old), 0);
        write("a.wav", r.file);
        if (r.keepTimes) {
            const struct timespec times[2] = {old.st_atim, old.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        const LoadOutcome after = source.load(path, -500, 48000, Clip{});
        ASSERT_EQ(after.result, LoadResult::Loaded) << r.name;
        EXPECT_NE(after.clip.samples, last.samples) << r.name;
        EXPECT_NE(after.clip.frames, last.frames) << r.name;
        last = after.clip;
    }
    // Replaced by another file under its name (as editors save): the same size and time, another inode.
    const Bytes same = tone(660, 44100, 2205);
    struct stat old {};
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    write("b.wav", same);
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path("b.wav").c_str(), times, 0), 0);
    ASSERT_EQ(::rename(dir.path("b.wav").c_str(), path.c_str()), 0);
    EXPECT_NE(source.load(path, -500, 48000, Clip{}).clip.samples, last.samples);
    EXPECT_EQ(source.conversions(), 4u);
}

TEST_F(PitchedClipSourceTest, WhatIsKeptStaysWithinTheBudget)
{
    // Each conversion of this clip takes some 35 KB; room for three of them.
    const std::string path = write("a.wav", tone(440, 44100, 8820));
    const uint64_t one = PitchedClipSource().load(path, 10, 0, Clip{}).clip.block().size();
    PitchedClipSource source(one * 3 + one / 2);
    for (int32_t cents = 1; cents <= 20; ++cents) {
        const LoadOutcome loaded = source.load(path, cents, 0, Clip{});
        ASSERT_EQ(loaded.result, LoadResult::Loaded);
        EXPECT_LE(source.keptBytes(), one * 3 + one / 2) << "after " << cents;
    }
    EXPECT_EQ(source.keptClips(), 3u);
    // The most recent stay, the rest went.
    const uint64_t conversions = source.conversions();
    source.load(path, 20, 0, Clip{});
    EXPECT_EQ(source.conversions(), conversions);
    source.load(path, 1, 0, Clip{});
    EXPECT_EQ(source.conversions(), conversions + 1);
    // A clip larger than the whole budget plays, and is not kept.
    PitchedClipSource tiny(16);
    EXPECT_EQ(tiny.load(path, 100, 0, Clip{}).result, LoadResult::Loaded);
    EXPECT_EQ(tiny.keptBytes(), 0u);
}

TEST_F(PitchedClipSourceTest, AClipThatCannotBeConvertedPlaysAsItIsAndSaysSo)
{
    PitchedClipSource source;
    // 4 kHz is below what plays: neither this nor the sink converts it, and the sink says why.
    const std::string slow = write("slow.wav", tone(100, 4000, 400));
    const LoadOutcome loaded = source.load(slow, 700, 48000, Clip{});
    EXPECT_EQ(loaded.result, LoadResult::Loaded);
    EXPECT_TRUE(loaded.unconverted);
    EXPECT_EQ(loaded.clip.format.sampleRate, 4000u);
    EXPECT_EQ(loaded.clip.frames, 400);
    // What the loader refuses, it refuses as ever; no clip, a missing one's silence.
    const std::string notClip = write("text.wav", Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(source.load(notClip, 700, 48000, Clip{}).result, LoadResult::NotAClip);
    EXPECT_EQ(source.load(dir.path("none.wav"), 700, 48000, Clip{}).result, LoadResult::Missing);
    EXPECT_EQ(source.load(dir.root(), 700, 48000, Clip{}).result, LoadResult::NotRegularFile);
    EXPECT_EQ(source.keptClips(), 0u);
}

TEST_F(PitchedClipSourceTest, TheDefaultVoiceAtTheClipsRateLoadsTheFileAsItIs)
{
    PitchedClipSource source;
    const Bytes file = tone(440, 44100, 441);
    const std::string path = write("a.wav", file);
    for (const uint32_t rate : {0u, 44100u}) {
        const LoadOutcome loaded = source.load(path, 0, rate, Clip{});
        ASSERT_EQ(loaded.result, LoadResult::Loaded);
        const std::span<const uint8_t> bytes = loaded.clip.bytes(loaded.clip.whole());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.end() - static_cast<long>(bytes.size()), file.end()));
        EXPECT_EQ(loaded.clip.format.formatTag, FormatTag::Pcm);
    }
    EXPECT_EQ(source.conversions(), 0u);
}

} // namespace
