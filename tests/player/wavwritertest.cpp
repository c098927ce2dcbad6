// The WAV writer: what it writes the loader reads back as it was given, and what no header can
// describe it does not write.

#include "bytesource.h"
#include "cliploader.h"
#include "wavwriter.h"

#include <gtest/gtest.h>

namespace {

// Fills a format record whose derived fields agree: blockAlign = channels * bits / 8 and byteRate
// = rate * blockAlign. For example, two channels of 16 bits at 48000 Hz give 4 and 192000.
WaveFormat formatOf(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    WaveFormat f;
    f.formatTag = tag;
    f.channels = channels;
    f.sampleRate = rate;
    f.bitsPerSample = bits;
    f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    // The product is 32-bit unsigned, so it wraps once the true rate passes that range, as the
    // wrapping case of the last test arranges.
    f.byteRate = rate * f.blockAlign;
    return f;
}

struct Written {
    const char *name;
    WaveFormat format;
    uint32_t mask;
    size_t headerBytes; // 44 plain, 50 with cbSize, 68 extensible; a 'fact' chunk adds 12
    uint32_t maskRead;  // what the loader finds (0: no extension)
};

// Rows with a 'fact' chunk are 12 bytes longer than they would be without it: the float row is 68
// + 12 = 80. With mask 0, the multichannel rows still read back a mask by channel count: 0x3 for
// two channels, 0x3F for six.
const Written WrittenTable[] = {
    {"MonoPcm16IsPlain", formatOf(FormatTag::Pcm, 1, 8000, 16), 0, 44, 0},
    {"ALawIsPlainWithExtraSizeAndFact", formatOf(FormatTag::ALaw, 1, 8000, 8), 0, 58, 0},
    {"FloatIsExtensibleWithFact", formatOf(FormatTag::IeeeFloat, 2, 48000, 32), 0, 80, 0x3},
    {"Pcm24IsExtensible", formatOf(FormatTag::Pcm, 2, 48000, 24), 0, 68, 0x3},
    {"SurroundIsExtensible", formatOf(FormatTag::Pcm, 6, 44100, 16), 0, 68, 0x3F},
    {"UnusualSpeakersAreExtensible", formatOf(FormatTag::Pcm, 2, 44100, 16), 0x600, 68, 0x600},
};

class WavWriterCase : public ::testing::TestWithParam<Written>
{
};

TEST_P(WavWriterCase, TheLoaderReadsBackWhatWasWritten)
{
    const Written &w = GetParam();
    // blockAlign * 10 + 1 is odd for every row, so each file needs a pad byte after its data.
    const std::vector<uint8_t> samples(static_cast<size_t>(w.format.blockAlign) * 10 + 1, 0x11); // odd: a pad byte
    std::vector<uint8_t> file = WavWriter::header(w.format, w.mask, samples.size());
    ASSERT_EQ(file.size(), w.headerBytes);
    // fileSize must count the header, the data and the pad byte. For mono PCM16 that is 44 + 21 +
    // 1 = 66.
    EXPECT_EQ(WavWriter::fileSize(w.format, w.mask, samples.size()), file.size() + samples.size() + 1);
    file.insert(file.end(), samples.begin(), samples.end());
    // The pad byte itself, so the bytes in memory match fileSize.
    file.push_back(0);

    // The file is read back from memory through RiffReader; Clip{} is passed as the previous clip.
    const LoadOutcome loaded = ClipLoader::load(RiffReader(std::make_unique<MemorySource>(file)), Clip{});
    ASSERT_EQ(loaded.result, LoadResult::Loaded) << ClipLoader::describe(loaded.result);
    const WaveFormat &f = loaded.clip.format;
    EXPECT_EQ(f.formatTag, w.format.formatTag);
    EXPECT_EQ(f.channels, w.format.channels);
    EXPECT_EQ(f.sampleRate, w.format.sampleRate);
    EXPECT_EQ(f.byteRate, w.format.byteRate);
    EXPECT_EQ(f.blockAlign, w.format.blockAlign);
    EXPECT_EQ(f.bitsPerSample, w.format.bitsPerSample);
    EXPECT_EQ(loaded.clip.channelMask, w.maskRead);
    EXPECT_EQ(loaded.clip.dataSize, samples.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, WavWriterCase, ::testing::ValuesIn(WrittenTable),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WavWriter, WritesNoHeaderAFieldWouldWrapIn)
{
    const WaveFormat stereo = formatOf(FormatTag::Pcm, 2, 48000, 16);
    const uint64_t room = WavWriter::LargestFile - 45; // even: no pad byte
    EXPECT_EQ(WavWriter::header(stereo, 0, room).size(), 44u) << "the largest file there is";
    // room + 1 bytes of data is odd, so a pad byte comes with it and the file grows by two bytes
    // over the room case.
    EXPECT_TRUE(WavWriter::header(stereo, 0, room + 1).empty()) << "one byte more, and its pad byte, pass the limit";
    // 2^32 bytes of data cannot fit the 32-bit size fields at all.
    EXPECT_TRUE(WavWriter::header(stereo, 0, uint64_t{1} << 32).empty());

    WaveFormat wrapping = formatOf(FormatTag::Pcm, 8, 500'000'000, 16); // 8 GB a second
    // 500,000,000 frames a second at blockAlign 16 is 8,000,000,000 bytes a second, more than a
    // 32-bit byteRate holds.
    EXPECT_TRUE(WavWriter::header(wrapping, 0, 16).empty());
    WaveFormat negative = stereo;
    // 0x8000 sets the top bit of the 16-bit field, so the field is negative when read as a signed
    // 16-bit value.
    negative.blockAlign = 0x8000;
    EXPECT_TRUE(WavWriter::header(negative, 0, 16).empty());
}

} // namespace
