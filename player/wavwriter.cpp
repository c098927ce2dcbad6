/*
 * Builds the bytes of a WAVE file that come before the samples, for a given format, channel mask
 * and data size. headerFor lays out the RIFF, fmt, optional fact and data headers. header checks
 * the format and the size, then fills in the RIFF size. fileSize measures the header built for
 * empty data, which has the same length.
 */
#include "wavwriter.h"

#include <cstddef>

namespace {

using Bytes = std::vector<uint8_t>;

void putLe(Bytes &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putId(Bytes &out, const char *id)
{
    // Exactly four characters are written, so shorter ids must carry their blanks, as "fmt " does.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

bool isExtensible(const WaveFormat &f, uint32_t mask)
{
    const bool pcmOrFloat = f.formatTag == FormatTag::Pcm || f.formatTag == FormatTag::IeeeFloat;
    // Stereo 16-bit PCM with mask 0 or 0x3 stays plain, while mask 0x6, more than two channels or
    // 24 bits make it extensible; a mono mask never does.
    return pcmOrFloat
           && (f.channels > 2 || f.bitsPerSample > 16
               || (mask != 0 && f.channels > 1 && mask != defaultChannelMask(f.channels)));
}

// Everything before the samples, with the data size left to fill in.
Bytes headerFor(const WaveFormat &f, uint32_t mask, uint64_t dataBytes)
{
    const bool extensible = isExtensible(f, mask);
    WaveFormat record = f;
    if (extensible) {
        record.formatTag = FormatTag::Extensible;
        record.extraSize = 22;
    } else {
        record.extraSize = 0;
    }
    // Plain PCM writes the 16-byte record, other tags add the extra-size field, and extensible
    // adds its 22 bytes on top, 40 in all.
    Bytes fmt = WavWriter::formatRecord(record, f.formatTag != FormatTag::Pcm || extensible);
    if (extensible) {
        putLe(fmt, f.bitsPerSample, 2);
        putLe(fmt, mask != 0 ? mask : defaultChannelMask(f.channels), 4);
        putLe(fmt, f.formatTag, 2);
        static constexpr uint8_t Tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        for (const uint8_t b : Tail)
            fmt.push_back(b);
    }
    Bytes h;
    putId(h, "RIFF");
    putLe(h, 0, 4); // filled in once the size is known
    putId(h, "WAVE");
    putId(h, "fmt ");
    putLe(h, fmt.size(), 4);
    for (const uint8_t b : fmt)
        h.push_back(b);
    if (f.formatTag != FormatTag::Pcm) {
        putId(h, "fact");
        putLe(h, 4, 4);
        // Frames in the data: 1000 bytes at a block alignment of 4 give 250.
        putLe(h, f.blockAlign == 0 ? 0 : dataBytes / f.blockAlign, 4);
    }
    putId(h, "data");
    putLe(h, dataBytes, 4);
    return h;
}

} // namespace

std::vector<uint8_t> WavWriter::header(const WaveFormat &format, uint32_t channelMask, uint64_t dataBytes)
{
    if (checkWaveFormat(format) != FormatFault::None || fileSize(format, channelMask, dataBytes) > LargestFile)
        return {};
    Bytes h = headerFor(format, channelMask, dataBytes);
    // Counts everything after the RIFF size field, pad byte included: a plain PCM header is 44
    // bytes, so 1001 data bytes give 36 + 1001 + 1 = 1038.
    const uint64_t riff = h.size() - 8 + dataBytes + (dataBytes & 1);
    for (size_t i = 0; i < 4; ++i)
        h[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return h;
}

uint64_t WavWriter::fileSize(const WaveFormat &format, uint32_t channelMask, uint64_t dataBytes)
{
    return headerFor(format, channelMask, 0).size() + dataBytes + (dataBytes & 1);
}

std::vector<uint8_t> WavWriter::formatRecord(const WaveFormat &f, bool withExtraSize)
{
    Bytes b;
    putLe(b, f.formatTag, 2);
    putLe(b, f.channels, 2);
    putLe(b, f.sampleRate, 4);
    putLe(b, f.byteRate, 4);
    putLe(b, f.blockAlign, 2);
    putLe(b, f.bitsPerSample, 2);
    if (withExtraSize)
        putLe(b, f.extraSize, 2);
    return b;
}
