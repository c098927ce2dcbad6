#pragma once

#include <array>
#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the record's layout is the file's, so that tools and tests can compare it with the file's bytes");

// The format record as the first 18 bytes of a 'fmt ' chunk hold it, field by field (the
// loader decodes it with explicit little-endian reads).
struct __attribute__((packed)) WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0; // frame arithmetic always takes it as signed 16-bit
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0; // bytes of format-specific data that follow in the chunk
};
static_assert(sizeof(WaveFormat) == 18);

// The most channels a clip may have: what both sound servers take in one stream.
constexpr uint16_t LargestChannelCount = 32;

// What makes a format record unusable whatever its encoding: fields that give no frame, one
// the frame arithmetic would take as negative, or sizes no RIFF field can hold. Reading and
// writing share it.
enum class FormatFault {
    None,
    NoChannels,
    TooManyChannels,     // above LargestChannelCount
    NoBlockAlign,
    BlockAlignTooLarge,  // 32768 or more: negative as the signed 16-bit frame size
    BitsDoNotFitBlock,   // channels × bits more than the block holds
    NoRate,
    ByteRateOverflows,   // rate × block align past 32 bits
};

constexpr FormatFault checkWaveFormat(const WaveFormat &f)
{
    if (f.channels == 0)
        return FormatFault::NoChannels;
    if (f.channels > LargestChannelCount)
        return FormatFault::TooManyChannels;
    if (f.blockAlign == 0)
        return FormatFault::NoBlockAlign;
    if (f.blockAlign > 0x7FFF)
        return FormatFault::BlockAlignTooLarge;
    if (uint32_t{f.channels} * f.bitsPerSample > uint32_t{f.blockAlign} * 8)
        return FormatFault::BitsDoNotFitBlock;
    if (f.sampleRate == 0)
        return FormatFault::NoRate;
    if (uint64_t{f.sampleRate} * f.blockAlign > UINT32_MAX)
        return FormatFault::ByteRateOverflows;
    return FormatFault::None;
}

// The usual speakers of a channel count, one bit each, for a file that names none.
constexpr uint32_t defaultChannelMask(uint16_t channels)
{
    switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    default: return channels >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << channels) - 1;
    }
}

// Format tags the player knows by name.
namespace FormatTag {
constexpr uint16_t Pcm = 1;
constexpr uint16_t IeeeFloat = 3;
constexpr uint16_t ALaw = 6;
constexpr uint16_t MuLaw = 7;
// The real format is named by the extension's sub-format; the loader gives the clip the plain tag instead.
constexpr uint16_t Extensible = 0xFFFE;
} // namespace FormatTag

// What follows the format record in the 'fmt ' chunk of an extensible file (its cbSize is 22).
struct WaveFormatExtension {
    uint16_t validBitsPerSample = 0; // bitsPerSample is the container; these bits of it hold the sample
    uint32_t channelMask = 0;        // the speaker of each channel, one bit each
    // A GUID; the plain format tag sits in its first two bytes when the rest is the standard tail.
    std::array<uint8_t, 16> subFormat{};
};

// One RIFF chunk as a search found it.
struct ChunkInfo {
    uint32_t id = 0;         // four-character code
    uint32_t size = 0;       // size of the chunk's data
    uint32_t formType = 0;   // RIFF forms only
    uint32_t dataOffset = 0; // file offset of the chunk's data
};
