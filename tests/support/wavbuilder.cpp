/*
 * Builds RIFF/WAVE bytes for tests. put16 and put32 write little-endian fields for every header.
 * formatBytes maps a Format onto the writer's format record. WavBuilder appends whole chunks to a
 * body that build wraps in the RIFF header. canonical chains fmt, data and build.
 */
#include "wavbuilder.h"

#include "wavwriter.h"

#include <fstream>
#include <stdexcept>

namespace testwav {

void put16(Bytes &out, uint16_t v)
{
    // Little-endian, low byte first: 0x1234 gives 34 12.
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes &out, uint32_t v)
{
    // Two little-endian halves: 0x11223344 gives 44 33 22 11.
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

Bytes formatBytes(const Format &f, std::optional<uint16_t> cbSize)
{
    WaveFormat record;
    record.formatTag = f.tag;
    record.channels = f.channels;
    record.sampleRate = f.rate;
    record.byteRate = f.avg();
    record.blockAlign = f.align();
    record.bitsPerSample = f.bits;
    record.extraSize = cbSize.value_or(0);
    return WavWriter::formatRecord(record, cbSize.has_value());
}

WavBuilder &WavBuilder::chunk(const std::string &id, const Bytes &data, std::optional<uint32_t> declaredSize)
{
    if (id.size() != 4)
        throw std::invalid_argument("chunk id must have four characters");
    m_body.insert(m_body.end(), id.begin(), id.end());
    // The size field counts the real data without its pad; a declaredSize changes only the field,
    // never the bytes appended.
    put32(m_body, declaredSize.value_or(static_cast<uint32_t>(data.size())));
    m_body.insert(m_body.end(), data.begin(), data.end());
    // RIFF chunks start at even offsets, so odd data gets a zero byte that its size does not
    // count.
    if (data.size() % 2)
        m_body.push_back(0); // pad byte
    return *this;
}

Bytes WavBuilder::build(const std::string &formType, std::optional<uint32_t> riffSize) const
{
    Bytes out{'R', 'I', 'F', 'F'};
    // The 4 covers the form type, taken to have four characters. With one data byte: fmt 8+16,
    // data 8+1+1 pad, giving 4+34 = 38.
    put32(out, riffSize.value_or(static_cast<uint32_t>(4 + m_body.size())));
    out.insert(out.end(), formType.begin(), formType.end());
    out.insert(out.end(), m_body.begin(), m_body.end());
    return out;
}

Bytes canonical(const Format &f, const Bytes &samples)
{
    return WavBuilder().fmt(f).data(samples).build();
}

Bytes ramp(size_t n)
{
    Bytes b(n);
    // Wraps modulo 256: 3, 10, 17, ...
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream's state after the write catches a failed open as well as a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace testwav
