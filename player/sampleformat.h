#pragma once

#include "waveformat.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The sample encodings a clip may hold, checked once here for every sink and writer.
enum class SampleFormat {
    Invalid, // a record no sink plays: another tag, another width, or fields that disagree
    U8,
    S16,
    S24,
    S32,
    F32,
    F64,
    ALaw,
    MuLaw,
};

// What a sample is made of.
enum class SampleKind {
    Integer,   // signed, or unsigned about a midpoint (8-bit PCM)
    Float,     // IEEE, full scale ±1
    Companded, // 8-bit G.711 (A-law, mu-law), decoded through a table
};

// One row of the table of sample formats: the one place that says what a format is. Read by
// switch without default, so a new row reaches every reader.
struct SampleTraits {
    int bytes = 0; // of one sample; 0 for Invalid
    SampleKind kind = SampleKind::Integer;
    uint8_t silence = 0; // the byte that, repeated, is silence
    // What both sinks give the server: 8-bit formats widened to S16 (a server pads with zero
    // bytes, which only there are silence), 64-bit float narrowed to F32 (no server takes
    // it), the rest as they are.
    SampleFormat served = SampleFormat::Invalid;
};
SampleTraits traitsOf(SampleFormat format);

// Samples converted to the format a sink serves them as: in holds whole samples of format,
// out room for as many of traitsOf(format).served. A copy where the two are the same.
void serveSamples(SampleFormat format, std::span<const uint8_t> in, uint8_t *out);

// One sample decoded. As an integer left-justified in 32 bits, so that integer widths widen
// exactly (a float is scaled and clamped); and as a float at full scale ±1.
int32_t decodeInteger(SampleFormat format, const uint8_t *sample);
float decodeFloat(SampleFormat format, const uint8_t *sample);

// The encoding a format record names, or Invalid. Only the record's 18 bytes are looked at;
// it must be consistent (a channel, a rate, the block alignment and byte rate they give), so
// that frames and bytes agree.
SampleFormat sampleFormatOf(const WaveFormat &format);

// The byte that is silence in the format a record names: 0x80 for 8-bit PCM, 0xD5 for A-law,
// 0xFF for mu-law, 0 otherwise.
uint8_t silenceByte(const WaveFormat &format);

// The sample rates a clip plays at, alike on every sink. Below the least, a server's
// resampler holds back the end of a clip (PipeWire's PulseAudio service loses milliseconds of
// it, and a native stream at a rate of a few hundred hertz stalls); above the greatest, no
// server takes the stream.
constexpr uint32_t LowestPlayableRate = 8000;
constexpr uint32_t HighestPlayableRate = 384000;
constexpr bool isPlayableRate(uint32_t rate)
{
    return rate >= LowestPlayableRate && rate <= HighestPlayableRate;
}
