/*
 * Turns WAVE format records into a SampleFormat, then decodes or converts samples of each format.
 * sampleFormatOf checks a record against its encoding and the shared checkWaveFormat rules.
 * traitsOf gives each format's width, kind, silence byte and served format, and serveSamples,
 * decodeInteger and decodeFloat read bytes by those traits. The three 8-bit formats go through
 * 256-entry tables built at compile time and indexed directly by the sample byte.
 */
#include "sampleformat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

using WideningTable = std::array<int16_t, 256>;

constexpr int16_t fromU8(uint8_t u)
{
    // 8-bit PCM is unsigned about 128: 0x80 gives 0, 0x00 gives -32768 and 0xFF gives 32512.
    return static_cast<int16_t>((u - 128) * 256);
}

// G.711 A-law and mu-law to 16-bit linear, as the standard decodes them.
constexpr int16_t fromALaw(uint8_t a)
{
    a ^= 0x55;
    const int segment = (a & 0x70) >> 4;
    int t = (a & 0x0F) << 4;
    t += segment == 0 ? 8 : 0x108;
    if (segment > 1)
        t <<= segment - 1;
    return static_cast<int16_t>(a & 0x80 ? t : -t);
}

constexpr int16_t fromMuLaw(uint8_t u)
{
    u = static_cast<uint8_t>(~u);
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>(u & 0x80 ? 0x84 - t : t - 0x84);
}

// Evaluated at compile time with one entry per possible byte, so widening is a single lookup.
constexpr WideningTable tableOf(int16_t (*widen)(uint8_t))
{
    WideningTable table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = widen(static_cast<uint8_t>(i));
    return table;
}

constexpr WideningTable U8Table = tableOf(fromU8);
constexpr WideningTable ALawTable = tableOf(fromALaw);
constexpr WideningTable MuLawTable = tableOf(fromMuLaw);

// Only the three byte formats have a table, and callers index it only for those formats, so the
// null is never dereferenced.
const WideningTable *tableFor(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8: return &U8Table;
    case SampleFormat::ALaw: return &ALawTable;
    case SampleFormat::MuLaw: return &MuLawTable;
    case SampleFormat::Invalid:
    case SampleFormat::S16:
    case SampleFormat::S24:
    case SampleFormat::S32:
    case SampleFormat::F32:
    case SampleFormat::F64: return nullptr;
    }
    return nullptr;
}

SampleFormat encodingOf(const WaveFormat &f)
{
    switch (f.formatTag) {
    case FormatTag::Pcm:
        switch (f.bitsPerSample) {
        case 8: return SampleFormat::U8;
        case 16: return SampleFormat::S16;
        case 24: return SampleFormat::S24;
        case 32: return SampleFormat::S32;
        default: return SampleFormat::Invalid;
        }
    case FormatTag::IeeeFloat:
        return f.bitsPerSample == 32 ? SampleFormat::F32 : f.bitsPerSample == 64 ? SampleFormat::F64 : SampleFormat::Invalid;
    case FormatTag::ALaw:
        return f.bitsPerSample == 8 ? SampleFormat::ALaw : SampleFormat::Invalid;
    case FormatTag::MuLaw:
        return f.bitsPerSample == 8 ? SampleFormat::MuLaw : SampleFormat::Invalid;
    default:
        return SampleFormat::Invalid;
    }
}

} // namespace

SampleFormat sampleFormatOf(const WaveFormat &f)
{
    const SampleFormat format = encodingOf(f);
    if (format == SampleFormat::Invalid || checkWaveFormat(f) != FormatFault::None)
        return SampleFormat::Invalid;
    // The record must describe exactly its packed samples: stereo 16-bit at 44100 needs a block
    // alignment of 4 and a byte rate of 176400.
    const uint32_t align = uint32_t{f.channels} * f.bitsPerSample / 8;
    if (f.blockAlign != align || uint64_t{f.byteRate} != uint64_t{f.sampleRate} * align)
        return SampleFormat::Invalid;
    return format;
}

SampleTraits traitsOf(SampleFormat format)
{
    using enum SampleFormat;
    switch (format) {
    case Invalid: return {0, SampleKind::Integer, 0, Invalid};
    case U8: return {1, SampleKind::Integer, 0x80, S16};
    case S16: return {2, SampleKind::Integer, 0, S16};
    case S24: return {3, SampleKind::Integer, 0, S24};
    case S32: return {4, SampleKind::Integer, 0, S32};
    case F32: return {4, SampleKind::Float, 0, F32};
    case F64: return {8, SampleKind::Float, 0, F32};
    case ALaw: return {1, SampleKind::Companded, 0xD5, S16};
    case MuLaw: return {1, SampleKind::Companded, 0xFF, S16};
    }
    return {};
}

void serveSamples(SampleFormat format, std::span<const uint8_t> in, uint8_t *out)
{
    const SampleTraits traits = traitsOf(format);
    // Formats served unchanged are a byte copy, and out must hold as many bytes as in.
    if (traits.served == format) {
        std::copy(in.begin(), in.end(), out);
        return;
    }
    switch (traits.served) {
    case SampleFormat::S16:
        // Each byte becomes two little-endian bytes through its format's table, so out takes twice
        // in's size.
        for (size_t i = 0; i < in.size(); ++i) {
            const auto wide = static_cast<uint16_t>((*tableFor(format))[in[i]]);
            out[2 * i] = static_cast<uint8_t>(wide);
            out[2 * i + 1] = static_cast<uint8_t>(wide >> 8);
        }
        return;
    case SampleFormat::F32:
        // Only F64 reaches this branch: each 8-byte sample narrows to a 4-byte float, so out takes
        // half in's size.
        for (size_t i = 0; i < in.size() / size_t(traits.bytes); ++i) {
            const float narrow = decodeFloat(format, in.data() + size_t(traits.bytes) * i);
            std::memcpy(out + 4 * i, &narrow, 4);
        }
        return;
    case SampleFormat::Invalid:
    case SampleFormat::U8:
    case SampleFormat::S24:
    case SampleFormat::S32:
    case SampleFormat::F64:
    case SampleFormat::ALaw:
    case SampleFormat::MuLaw: return; // served as they are: copied above
    }
}

int32_t decodeInteger(SampleFormat format, const uint8_t *p)
{
    switch (format) {
    case SampleFormat::U8:
    case SampleFormat::ALaw:
    case SampleFormat::MuLaw: return int32_t{(*tableFor(format))[*p]} * 65536;
    // Integer widths are shifted to the top of 32 bits: the 16-bit sample 0x8000 gives INT32_MIN,
    // and 0x7FFF gives 0x7FFF0000.
    case SampleFormat::S16: return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8) << 16);
    case SampleFormat::S24:
        return static_cast<int32_t>(uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24);
    case SampleFormat::S32:
        return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    case SampleFormat::F32:
    case SampleFormat::F64: {
        // Full scale 1.0 scales to 2^31, one past INT32_MAX, so it clamps to 2147483647; values
        // beyond ±1 clamp the same way.
        const double scaled = std::nearbyint(static_cast<double>(decodeFloat(format, p)) * 2147483648.0);
        return static_cast<int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    }
    case SampleFormat::Invalid: return 0;
    }
    return 0;
}

float decodeFloat(SampleFormat format, const uint8_t *p)
{
    switch (format) {
    case SampleFormat::F32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::F64: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v);
    }
    case SampleFormat::U8:
    case SampleFormat::S16:
    case SampleFormat::S24:
    case SampleFormat::S32:
    case SampleFormat::ALaw:
    // Integers go through their left-justified 32-bit value. 8-bit 0xFF gives 32512 × 65536 /
    // 2^31, about 0.992, so every integer width lands in [-1, 1).
    case SampleFormat::MuLaw: return static_cast<float>(decodeInteger(format, p)) / 2147483648.0f;
    case SampleFormat::Invalid: return 0.0f;
    }
    return 0.0f;
}

uint8_t silenceByte(const WaveFormat &f)
{
    // Unlike sampleFormatOf, this looks only at tag and width, so a record with inconsistent
    // fields still gets its encoding's silence byte.
    return traitsOf(encodingOf(f)).silence;
}
