/*
 * Walks RIFF chunks over a ByteSource. descend scans chunk headers from the current position until
 * one matches and leaves the source at its data, read takes bytes from there, and ascend seeks
 * past the chunk and its pad byte so that the next descend starts at the following sibling. Every
 * read goes through readSource, which remembers a failed read.
 */
#include "riffreader.h"

#include <cstring>

namespace {

constexpr uint32_t RiffId = 0x46464952; // 'RIFF'

uint32_t le32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

int64_t padded(uint32_t size)
{
    // Chunks sit at even offsets, so an odd size is followed by one pad byte: 5 gives 6, and 6
    // stays 6.
    return int64_t{size} + (size & 1);
}

} // namespace

RiffReader RiffReader::open(const std::string &path, FileSource::OpenResult *result)
{
    return RiffReader(FileSource::open(path, result));
}

uint32_t RiffReader::fourcc(std::string_view text)
{
    char code[4] = {' ', ' ', ' ', ' '};
    // Shorter text keeps the blanks: "fmt" copies three bytes, and the fourth stays a space.
    std::memcpy(code, text.data(), std::min<size_t>(text.size(), 4));
    return le32(reinterpret_cast<const uint8_t *>(code));
}

bool RiffReader::descend(ChunkInfo &ck, const ChunkInfo *parent, uint32_t flags)
{
    if (!m_source)
        return false;
    const bool findRiff = (flags & FindRiff) != 0;
    // A sub-chunk search stays within its parent; a form search runs to the end of the file.
    const int64_t end = parent ? int64_t{parent->dataOffset} + parent->size : INT64_MAX;
    int64_t pos = m_source->tell();

    for (int passed = 0; passed <= MaxChunksPerSearch; ++passed) {
        // A RIFF header carries the form type after its ID and size, so it is read as well; a
        // sub-chunk header is only ID and size.
        const int headerSize = findRiff ? 12 : 8;
        if (pos + 8 > end || !m_source->seek(pos))
            return false;
        uint8_t header[12];
        // A header cut short by the end of the file is no chunk.
        if (readSource(header, headerSize) != headerSize)
            return false;
        const uint32_t id = le32(header);
        const uint32_t size = le32(header + 4);
        const int64_t dataOffset = pos + 8;
        if (dataOffset > UINT32_MAX)
            return false;

        const bool match = findRiff ? (id == RiffId && le32(header + 8) == ck.formType)
                                    : (id == ck.id || !(flags & FindChunk));
        if (match) {
            ck.id = id;
            ck.size = size;
            ck.formType = findRiff ? le32(header + 8) : 0;
            ck.dataOffset = static_cast<uint32_t>(dataOffset);
            return m_source->seek(dataOffset + (findRiff ? 4 : 0));
        }
        // Skip to the next header: a chunk of size 5 at offset 12 puts the next one at 12 + 8 + 6
        // = 26.
        pos = dataOffset + padded(size);
    }
    return false;
}

int64_t RiffReader::read(void *dst, int64_t n)
{
    if (!m_source)
        return -1;
    return readSource(dst, n);
}

int64_t RiffReader::readSource(void *dst, int64_t n)
{
    const int64_t got = m_source->read(dst, n);
    if (got < 0)
        m_readFailed = true;
    return got;
}

void RiffReader::ascend(const ChunkInfo &ck)
{
    if (m_source)
        m_source->seek(int64_t{ck.dataOffset} + padded(ck.size));
}
