// Pitch and rate conversion of whole clips: what a voice's pitch does to a clip's frequency and
// length, and that nothing changes where nothing is asked.

#include "cliploader.h"
#include "resampler.h"
#include "sampleformat.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using testwav::Bytes;

// Loads a whole WAV image from memory with an empty Clip as the clip before, and keeps only the
// clip, dropping the load's result, so an image the loader rejects still yields whatever clip it
// leaves.
Clip loadBytes(const Bytes &file)
{
    RiffReader reader(std::make_unique<MemorySource>(file));
    return ClipLoader::load(std::move(reader), Clip{}).clip;
}

// A sine at half scale, mono 16-bit.
Clip sine(double frequency, uint32_t rate, int frames)
{
    Bytes b;
    // Each sample is at half scale, so v * 32767 stays within about ±16384 and never clips; it
    // goes through int16_t so that negative values land as two's complement in the uint16_t
    // written.
    for (int i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate);
        testwav::put16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
    }
    return loadBytes(testwav::canonical(testwav::pcm(1, rate, 16), b));
}

std::vector<float> floatsOf(const Clip &clip)
{
    // The bytes are taken as native floats, which fits the F32 output of the converter; a trailing
    // partial float is dropped by the integer division.
    const std::span<const uint8_t> bytes = clip.bytes(clip.whole());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// The frequency of a clean tone from its rising zero crossings, placed between samples, over its
// middle (the filter's start and end left out).
double frequencyOf(const std::vector<float> &v, uint32_t rate)
{
    std::vector<double> crossings;
    // Skips the first and last tenth of the samples; starting at size / 10 + 1 keeps v[i - 1]
    // inside the vector even for tiny inputs.
    for (size_t i = v.size() / 10 + 1; i < v.size() * 9 / 10; ++i) {
        // Only rising crossings count, once per period; the crossing is placed linearly between
        // the two samples, e.g. -0.1 then 0.3 gives (i - 1) + 0.25.
        if (v[i - 1] < 0 && v[i] >= 0)
            crossings.push_back(static_cast<double>(i - 1) + v[i - 1] / (v[i - 1] - v[i]));
    }
    // With fewer than two crossings there is no period, and the returned 0 fails any frequency
    // check.
    if (crossings.size() < 2)
        return 0;
    // Mean spacing between the first and last crossing: e.g. 11 crossings spanning 1000 samples
    // give a period of 100, which is 441 Hz at 44100.
    const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
    return rate / period;
}

TEST(ResamplerTest, NothingAskedGivesTheClipItself)
{
    const Clip clip = sine(440, 44100, 4410);
    // A target rate of 0 means the clip's own rate, so both values, with zero cents, ask for
    // nothing.
    for (const uint32_t toRate : {0u, 44100u}) {
        const Resampler::Outcome same = Resampler::convert(clip, 0, toRate);
        EXPECT_EQ(same.result, Resampler::Result::Unchanged);
        EXPECT_EQ(same.clip.samples, clip.samples) << "the very samples, not a copy";
        // The formats are compared as raw bytes, so every field of the record has to match.
        EXPECT_EQ(std::memcmp(&same.clip.format, &clip.format, sizeof clip.format), 0);
        EXPECT_EQ(same.clip.frames, clip.frames);
    }
}

struct Shift {
    int32_t cents;
    uint32_t toRate; // 0: the clip's own
    // 2 to the power cents / 1200: 1200 gives 2, -1200 gives 0.5, 700 gives about 1.4983.
    double frequencyFactor;
};

class PitchTest : public ::testing::TestWithParam<Shift>
{
};

TEST_P(PitchTest, PitchAndLengthChangeTogether)
{
    const Shift s = GetParam();
    constexpr double Frequency = 440;
    constexpr uint32_t Rate = 44100;
    constexpr int Frames = 22050;
    const Clip clip = sine(Frequency, Rate, Frames);
    const Resampler::Outcome pitched = Resampler::convert(clip, s.cents, s.toRate);
    ASSERT_EQ(pitched.result, Resampler::Result::Converted);
    const uint32_t rate = s.toRate ? s.toRate : Rate;
    EXPECT_EQ(pitched.clip.format.sampleRate, rate);
    EXPECT_EQ(pitched.clip.format.formatTag, FormatTag::IeeeFloat);
    EXPECT_EQ(sampleFormatOf(pitched.clip.format), SampleFormat::F32);
    // Length: seconds divided by the frequency's factor, to the frame.
    const double seconds = static_cast<double>(Frames) / Rate / s.frequencyFactor;
    EXPECT_NEAR(pitched.clip.frames, seconds * rate, 1.0);
    // One channel of floats and nothing past the frames: the block holds exactly frames * 4 bytes.
    EXPECT_EQ(pitched.clip.block().size(), static_cast<uint64_t>(pitched.clip.frames) * sizeof(float));
    const double measured = frequencyOf(floatsOf(pitched.clip), rate);
    // Tolerance is 0.5 % of the expected frequency, e.g. ±4.4 Hz at 880 Hz.
    EXPECT_NEAR(measured, Frequency * s.frequencyFactor, Frequency * s.frequencyFactor * 0.005);
}

INSTANTIATE_TEST_SUITE_P(Voices, PitchTest,
                         ::testing::Values(Shift{1200, 0, 2.0}, Shift{-1200, 0, 0.5}, Shift{1200, 48000, 2.0},
                                           Shift{-1200, 48000, 0.5}, Shift{0, 48000, 1.0},
                                           Shift{700, 0, 1.4983070768766815}));

TEST(ResamplerTest, PiecesOfAnySizeGiveTheSameSamples)
{
    // The sink converts a clip whole, the export in pieces of its own: one result, whatever the
    // pieces, at a pitch as at a plain change of rate.
    const Clip clip = sine(1000, 22050, 10000);
    const std::span<const uint8_t> bytes = clip.bytes(clip.whole());
    std::vector<float> in;
    // Decodes the 16-bit samples to floats by hand, the input the piecewise resampler takes; the
    // whole conversion instead gets the raw bytes with their format.
    for (size_t i = 0; i < bytes.size() / 2; ++i)
        in.push_back(decodeFloat(SampleFormat::S16, bytes.data() + i * 2));
    // The clip's own rate, and the source rate pitchedRate gives for -350 cents.
    for (const double from : {22050.0, Resampler::pitchedRate(22050, -350)}) {
        std::vector<float> whole;
        ASSERT_TRUE(Resampler::convertFrames(clip.format, from, 48000, bytes, whole));
        // Piece sizes of one frame, two middling sizes, and the whole input at once; the last
        // piece is cut by the min to what is left.
        for (const size_t piece : {size_t{1}, size_t{1000}, size_t{4096}, in.size()}) {
            Resampler resampler(from, 48000, 1);
            std::vector<float> pieces;
            for (size_t at = 0; at < in.size(); at += piece)
                ASSERT_TRUE(resampler.process(std::span<const float>(in).subspan(at, std::min(piece, in.size() - at)), pieces));
            // An empty span ends the input so the resampler gives out what it still holds.
            ASSERT_TRUE(resampler.process({}, pieces));
            pieces.resize(whole.size(), 0.0f);
            // memcmp asks for bit-identical floats, not near ones, across all piece sizes.
            EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), whole.size() * sizeof(float)), 0)
                << "pieces of " << piece << " from " << from << " Hz";
        }
    }
}

struct Unconvertible {
    const char *name;
    Clip clip;
    int32_t cents;
    uint32_t toRate;
};

TEST(ResamplerTest, WhatCannotBeConvertedIsTheClipItself)
{
    // Each row is refused for a different reason: too low a source rate, too high a target, no
    // samples at all, and a clip with zero frames.
    const Unconvertible rows[] = {
        {"a rate below what plays", sine(100, 4000, 400), 100, 0},
        {"a target rate above what plays", sine(440, 44100, 441), 0, 768000},
        {"no samples", Clip{}, 100, 48000},
        {"no frames", sine(440, 44100, 0), 100, 0},
    };
    for (const Unconvertible &row : rows) {
        const Resampler::Outcome out = Resampler::convert(row.clip, row.cents, row.toRate);
        EXPECT_EQ(out.result, Resampler::Result::Refused) << row.name;
        // A refused conversion still hands back the clip's own samples.
        EXPECT_EQ(out.clip.samples, row.clip.samples) << row.name;
    }
    // The ratio limit lies between 1024 and 1025 times the source rate.
    EXPECT_FALSE(Resampler(8000, 8000.0 * 1025, 1).ready()) << "rates further apart than the ratio limit";
    EXPECT_TRUE(Resampler(8000, 8000.0 * 1024, 1).ready());
}

} // namespace
