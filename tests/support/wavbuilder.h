#pragma once

// Builds RIFF/WAVE files byte by byte in tests, so every fixture is readable in the test itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testwav {

using Bytes = std::vector<uint8_t>;

struct Format {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    // Derived from the above unless set.
    std::optional<uint32_t> avgBytes;
    std::optional<uint16_t> blockAlign;

    uint16_t align() const { return blockAlign.value_or(static_cast<uint16_t>(channels * bits / 8)); }
    uint32_t avg() const { return avgBytes.value_or(rate * align()); }
};

// A format with the derived fields left to derive; PCM unless another tag is given.
inline Format pcm(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1)
{
    Format f;
    f.tag = tag;
    f.channels = channels;
    f.rate = rate;
    f.bits = bits;
    return f;
}

void put16(Bytes &out, uint16_t v);
void put32(Bytes &out, uint32_t v);

// The 16 bytes of a plain PCM format chunk, or 18 with cbSize when given.
Bytes formatBytes(const Format &f, std::optional<uint16_t> cbSize = std::nullopt);

class WavBuilder
{
public:
    // A chunk with its real data; its size field says declaredSize when given (a lie about the data).
    WavBuilder &chunk(const std::string &id, const Bytes &data, std::optional<uint32_t> declaredSize = std::nullopt);
    WavBuilder &fmt(const Format &f, std::optional<uint16_t> cbSize = std::nullopt)
    {
        return chunk("fmt ", formatBytes(f, cbSize));
    }
    WavBuilder &data(const Bytes &samples, std::optional<uint32_t> declaredSize = std::nullopt)
    {
        return chunk("data", samples, declaredSize);
    }
    // 'RIFF', the form size (the real one unless given), the form type, the chunks.
    Bytes build(const std::string &formType = "WAVE", std::optional<uint32_t> riffSize = std::nullopt) const;

private:
    Bytes m_body;
};

// The usual file: a 16-byte 'fmt ' chunk, then 'data'.
Bytes canonical(const Format &f, const Bytes &samples);

// Bytes 0..n-1 as a recognisable ramp (i * 7 + 3).
Bytes ramp(size_t n);

void writeFile(const std::string &path, const Bytes &bytes);

} // namespace testwav
