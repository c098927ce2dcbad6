#include "sampleformat.h"

#include <algorithm>
#include <array>

namespace {

using WideningTable = std::array<int16_t, 256>;

constexpr int16_t fromU8(uint8_t u)
{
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

const WideningTable *tableFor(SampleFormat format)
{
    switch (format) {
    case SampleFormat::U8: return &U8Table;
    case SampleFormat::ALaw: return &ALawTable;
    case SampleFormat::MuLaw: return &MuLawTable;
    default: return nullptr;
    }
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
        return f.bitsPerSample == 32 ? SampleFormat::F32 : SampleFormat::Invalid;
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
    const uint32_t align = uint32_t{f.channels} * f.bitsPerSample / 8;
    if (f.blockAlign != align || uint64_t{f.byteRate} != uint64_t{f.sampleRate} * align)
        return SampleFormat::Invalid;
    return format;
}

uint8_t silenceByte(const WaveFormat &f)
{
    switch (encodingOf(f)) {
    case SampleFormat::U8: return 0x80;
    case SampleFormat::ALaw: return 0xD5;
    case SampleFormat::MuLaw: return 0xFF;
    default: return 0;
    }
}

bool widensTo16Bits(SampleFormat format)
{
    return tableFor(format) != nullptr;
}

void widenTo16Bits(SampleFormat format, std::span<const uint8_t> in, int16_t *out)
{
    if (const WideningTable *table = tableFor(format))
        std::transform(in.begin(), in.end(), out, [table](uint8_t sample) { return (*table)[sample]; });
}
