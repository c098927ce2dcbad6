#pragma once

#include "waveformat.h"

#include <cstdint>
#include <vector>

// Writes WAV headers: the one writer beside the loader's reader, for the export, the tests'
// builder and the benchmarks. A header is only made for a format that passes checkWaveFormat
// and a file within the 32-bit sizes of RIFF, so no field can wrap.
class WavWriter
{
public:
    // The largest file a RIFF header can describe: its sizes are 32 bits.
    static constexpr uint64_t LargestFile = 0xFFFFFFFFull;

    // The header of a file of dataBytes of samples. PCM and float wider than 16 bits, with more
    // than two channels, or naming speakers other than the count's usual ones take the
    // extensible form, as tools expect; every format but PCM gets a 'fact' chunk. channelMask 0:
    // the usual speakers. Empty when the format fails its check or the file would be too large.
    static std::vector<uint8_t> header(const WaveFormat &format, uint32_t channelMask, uint64_t dataBytes);
    // The bytes the whole file takes (header, data, pad byte), whether or not it can be written.
    static uint64_t fileSize(const WaveFormat &format, uint32_t channelMask, uint64_t dataBytes);

    // A format record's 16 bytes, or 18 with its extra size, exactly as given and unchecked:
    // for fixtures that must say what a hostile file says.
    static std::vector<uint8_t> formatRecord(const WaveFormat &format, bool withExtraSize);
};
