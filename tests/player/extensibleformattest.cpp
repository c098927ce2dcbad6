// The extensible format (tag 0xFFFE) that sox, ffmpeg and audio workstations write for more
// than 16 bits or 2 channels: PCM and float sub-formats load as their plain formats, with the
// container's bits, so the output plays them; anything else keeps the tag the output refuses.

#include "sinkplayer.h"
#include "fakesink.h"
#include "tempdir.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

using testwav::Bytes;
using testwav::WavBuilder;

namespace {

// The GUID tail that makes a plain tag a sub-format.
const Bytes StandardTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Extensible {
    uint16_t channels = 2;
    uint32_t rate = 48000;
    uint16_t containerBits = 32;
    uint16_t validBits = 32;
    uint32_t channelMask = 0x3;
    uint16_t subTag = 1;
    Bytes tail = StandardTail;
    uint16_t cbSize = 22;
    size_t chunkBytes = 40; // the extension is only there when the chunk holds all 40
};

Bytes fmtChunk(const Extensible &e)
{
    testwav::Format f = testwav::pcm(e.channels, e.rate, e.containerBits, 0xFFFE);
    Bytes b = testwav::formatBytes(f, e.cbSize);
    testwav::put16(b, e.validBits);
    testwav::put32(b, e.channelMask);
    testwav::put16(b, e.subTag);
    b.insert(b.end(), e.tail.begin(), e.tail.end());
    b.resize(e.chunkBytes);
    return b;
}

Bytes extensibleClip(const Extensible &e, size_t dataBytes)
{
    return WavBuilder().chunk("fmt ", fmtChunk(e)).data(testwav::ramp(dataBytes)).build();
}

struct Expect {
    uint16_t tag;
    uint16_t channels;
    uint16_t bits;
    int16_t align;
    int32_t frames;
    std::optional<uint16_t> validBits; // none: no extension was read
    uint32_t channelMask = 0;
};

struct ExtensibleCase {
    const char *name;
    // Writes the clip at the path; false when the tool that makes it is missing.
    std::function<bool(const std::string &)> write;
    Expect expect;
};

void PrintTo(const ExtensibleCase &c, std::ostream *os)
{
    *os << c.name;
}

// 9600 frames of a sine, written by sox with the given sample options.
std::function<bool(const std::string &)> sox(const std::string &options)
{
    return [options](const std::string &path) {
        if (std::string(SOX_PATH).empty())
            return false;
        const std::string command =
            std::string(SOX_PATH) + " -R -V1 -n " + options + " '" + path + "' synth 9600s sine 440";
        return std::system(command.c_str()) == 0;
    };
}

std::function<bool(const std::string &)> bytes(const Bytes &file)
{
    return [file](const std::string &path) {
        testwav::writeFile(path, file);
        return true;
    };
}

std::vector<ExtensibleCase> extensibleCases()
{
    return {
        {"SoxTwentyFourBitMono", sox("-b 24 -c 1 -r 48000"), {1, 1, 24, 3, 9600, 24, 0x4}},
        {"SoxSixteenBitFourChannels", sox("-b 16 -c 4 -r 48000"), {1, 4, 16, 8, 9600, 16, 0x33}},
        {"SoxThirtyTwoBitStereo", sox("-b 32 -e signed -c 2 -r 48000"), {1, 2, 32, 8, 9600, 32, 0x3}},
        {"FloatStereo", bytes(extensibleClip({.subTag = 3}, 80)), {3, 2, 32, 8, 10, 32, 0x3}},
        {"TwentyFourValidBitsInThirtyTwoBitContainer", bytes(extensibleClip({.validBits = 24}, 80)),
         {1, 2, 32, 8, 10, 24, 0x3}},
        // Read, but with no plain format for the output: it keeps refusing the clip.
        {"AdpcmSubFormatStaysExtensible", bytes(extensibleClip({.subTag = 2}, 80)), {0xFFFE, 2, 32, 8, 10, 32, 0x3}},
        {"ForeignGuidStaysExtensible",
         bytes(extensibleClip({.tail = Bytes(StandardTail.size(), 0x5A)}, 80)), {0xFFFE, 2, 32, 8, 10, 32, 0x3}},
        // No whole extension: nothing to read it from.
        {"ExtensionCutShortIsNotRead", bytes(extensibleClip({.chunkBytes = 30}, 80)),
         {0xFFFE, 2, 32, 8, 10, std::nullopt}},
        {"CbSizeBelow22IsNotRead", bytes(extensibleClip({.cbSize = 20}, 80)), {0xFFFE, 2, 32, 8, 10, std::nullopt}},
    };
}

class ExtensibleFormat : public ::testing::TestWithParam<ExtensibleCase>
{
protected:
    TempDir m_dir;
    FakeSink m_output;
    SinkPlayer m_player{m_output};
};

TEST_P(ExtensibleFormat, LoadsAsItsPlainFormatOrStaysRefused)
{
    const std::string path = m_dir.path("clip.wav");
    if (!GetParam().write(path))
        GTEST_SKIP() << "no sox";
    const Expect &e = GetParam().expect;
    EXPECT_EQ(m_player.loadClip(path), LoadResult::Loaded);
    const WaveFormat &f = m_player.clip().format;
    EXPECT_EQ(f.formatTag, e.tag);
    EXPECT_EQ(f.channels, e.channels);
    EXPECT_EQ(f.bitsPerSample, e.bits);
    EXPECT_EQ(static_cast<int16_t>(f.blockAlign), e.align);
    EXPECT_EQ(m_player.clip().frames, e.frames);
    ASSERT_EQ(m_player.clip().extension.has_value(), e.validBits.has_value());
    if (e.validBits) {
        EXPECT_EQ(m_player.clip().extension->validBitsPerSample, *e.validBits);
        EXPECT_EQ(m_player.clip().extension->channelMask, e.channelMask);
    }

    // The output is opened with that record.
    m_player.setPlayWindow(0, m_player.clip().frames);
    m_player.playClip();
    EXPECT_EQ(m_output.lastClip.format.formatTag, e.tag);
    EXPECT_EQ(m_output.lastClip.format.bitsPerSample, e.bits);
    EXPECT_EQ(m_output.lastLength, static_cast<uint32_t>(e.frames * e.align));
}

INSTANTIATE_TEST_SUITE_P(Files, ExtensibleFormat, ::testing::ValuesIn(extensibleCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ExtensibleFormatLoads, FailedLoadCarriesThePlainFormatOverAndAPlainFileDropsTheExtension)
{
    TempDir dir;
    FakeSink output;
    SinkPlayer player(output);
    testwav::writeFile(dir.path("x.wav"), extensibleClip({.validBits = 24}, 80));
    testwav::writeFile(dir.path("p.wav"), testwav::canonical(testwav::pcm(1, 8000, 16), testwav::ramp(8)));

    player.loadClip(dir.path("x.wav"));
    EXPECT_EQ(player.loadClip(dir.path("missing.wav")), LoadResult::Missing);
    EXPECT_EQ(player.clip().format.formatTag, 1);
    EXPECT_EQ(player.clip().frames, 10);
    ASSERT_TRUE(player.clip().extension.has_value());
    EXPECT_EQ(player.clip().extension->validBitsPerSample, 24);

    player.loadClip(dir.path("p.wav"));
    EXPECT_FALSE(player.clip().extension.has_value());
}

} // namespace
