// The table of sample formats: each row agrees with itself and with the records it is read from.

#include "sampleformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One table row: the tag and bit depth a WAV format record carries, and the sample format
// sampleFormatOf must find for them. The name becomes the test instance's suffix.
struct Row {
    const char *name;
    uint16_t tag, bits;
    SampleFormat format;
};

const Row Rows[] = {
    {"U8", FormatTag::Pcm, 8, SampleFormat::U8},        {"S16", FormatTag::Pcm, 16, SampleFormat::S16},
    {"S24", FormatTag::Pcm, 24, SampleFormat::S24},     {"S32", FormatTag::Pcm, 32, SampleFormat::S32},
    {"F32", FormatTag::IeeeFloat, 32, SampleFormat::F32}, {"ALaw", FormatTag::ALaw, 8, SampleFormat::ALaw},
    {"MuLaw", FormatTag::MuLaw, 8, SampleFormat::MuLaw},  {"F64", FormatTag::IeeeFloat, 64, SampleFormat::F64},
};

class SampleFormatRow : public ::testing::TestWithParam<Row>
{
};

TEST_P(SampleFormatRow, RecordSilenceAndServedFormAgree)
{
    const Row &r = GetParam();
    WaveFormat f;
    f.formatTag = r.tag;
    f.channels = 2;
    f.sampleRate = 8000;
    f.bitsPerSample = r.bits;
    // Two channels of r.bits each, so for S24 the frame is 2 * 24 / 8 = 6 bytes and byteRate is
    // 48000. The record is self-consistent, and only the tag and the bits pick the format.
    f.blockAlign = static_cast<uint16_t>(2 * r.bits / 8);
    f.byteRate = 8000u * f.blockAlign;
    ASSERT_EQ(sampleFormatOf(f), r.format);
    const SampleTraits t = traitsOf(r.format);
    EXPECT_EQ(t.bytes * 8, r.bits);
    EXPECT_EQ(silenceByte(f), t.silence);

    // Silence decodes to (next to) nothing, and is served as zero bytes, which a server pads with.
    const std::vector<uint8_t> silence(static_cast<size_t>(t.bytes) * 4, t.silence);
    // Four samples of silence bytes. The bound of 1/2048 of full scale admits the companded rows,
    // whose silence byte decodes near zero rather than exactly to it; the loop below allows the
    // same.
    EXPECT_LE(std::abs(decodeFloat(r.format, silence.data())), 1.0f / 2048);
    const int served = traitsOf(t.served).bytes;
    // Sized by the width the samples are served in, not the width they are stored in. It is
    // prefilled with 0xAA, so any byte serveSamples leaves unwritten fails the zero check.
    std::vector<uint8_t> out(4 * static_cast<size_t>(served), 0xAA);
    serveSamples(r.format, silence, out.data());
    for (uint8_t b : out) {
        if (t.kind == SampleKind::Companded)
            EXPECT_LE(b, 0x08) << "near zero"; // G.711 has no exact zero
        else
            EXPECT_EQ(b, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SampleFormatRow, ::testing::ValuesIn(Rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SampleFormat, IntegerWidthsWidenExactlyAndFloatsClamp)
{
    const uint8_t u8[] = {0xC0};
    // 0xC0 is 64 above the unsigned midpoint 0x80. Moved into the top byte, that gives 0x40 << 24
    // = 0x40000000.
    EXPECT_EQ(decodeInteger(SampleFormat::U8, u8), 0x40000000);
    const uint8_t s24[] = {0x56, 0x34, 0x92};
    // Little-endian 56 34 92 is 0x923456, widened by placing it in the top three bytes over a zero
    // low byte. The top bit is set, so the result is negative.
    EXPECT_EQ(decodeInteger(SampleFormat::S24, s24), static_cast<int32_t>(0x92345600u));
    const float over = 2.0f;
    uint8_t f32[4];
    std::memcpy(f32, &over, 4);
    // 2.0 lies past full scale. The integer decode saturates at INT32_MAX, while the float decode
    // passes the value through unclamped.
    EXPECT_EQ(decodeInteger(SampleFormat::F32, f32), INT32_MAX);
    EXPECT_EQ(decodeFloat(SampleFormat::F32, f32), 2.0f);
}

TEST(SampleFormat, SixtyFourBitFloatIsServedAsThirtyTwoBitFloat)
{
    const double in[] = {0.25, -1.0};
    float out[2] = {};
    // The span covers sizeof in, 16 bytes: two eight-byte doubles go in and two four-byte floats
    // come out.
    serveSamples(SampleFormat::F64, {reinterpret_cast<const uint8_t *>(in), sizeof in}, reinterpret_cast<uint8_t *>(out));
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], -1.0f);
}

} // namespace
