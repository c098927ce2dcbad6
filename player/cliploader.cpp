#include "cliploader.h"

#include "sampleformat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t FormatRecordSize = 18;
constexpr size_t ExtensionSize = 22; // valid bits, channel mask, sub-format

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

WaveFormat decodeFormat(const uint8_t *raw)
{
    WaveFormat f;
    f.formatTag = le16(raw);
    f.channels = le16(raw + 2);
    f.sampleRate = le32(raw + 4);
    f.byteRate = le32(raw + 8);
    f.blockAlign = le16(raw + 12);
    f.bitsPerSample = le16(raw + 14);
    f.extraSize = le16(raw + 16);
    return f;
}

// The record as the file holds it: a read cut short keeps the previous clip's bytes after its end.
void encodeFormat(const WaveFormat &f, uint8_t *raw)
{
    put16(raw, f.formatTag);
    put16(raw + 2, f.channels);
    put32(raw + 4, f.sampleRate);
    put32(raw + 8, f.byteRate);
    put16(raw + 12, f.blockAlign);
    put16(raw + 14, f.bitsPerSample);
    put16(raw + 16, f.extraSize);
}

WaveFormatExtension decodeExtension(const uint8_t *raw)
{
    WaveFormatExtension e;
    e.validBitsPerSample = le16(raw);
    e.channelMask = le32(raw + 2);
    std::copy_n(raw + 6, e.subFormat.size(), e.subFormat.begin());
    return e;
}

// The plain tag a sub-format stands for, 0 for one there is no plain tag for. Only PCM and
// float are taken: the container's bits then say the sample format.
uint16_t plainTagOf(const WaveFormatExtension &e)
{
    // The GUID tail that turns a plain tag into a sub-format (the tag's two bytes come first).
    static constexpr uint8_t StandardTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (!std::equal(std::begin(StandardTail), std::end(StandardTail), e.subFormat.begin() + 2))
        return 0;
    const uint16_t tag = le16(e.subFormat.data());
    return tag == FormatTag::Pcm || tag == FormatTag::IeeeFloat ? tag : 0;
}

// Frames in a data size, half to even as the double division rounds; no frames for an alignment of 0.
int32_t frameCount(int32_t size, int16_t align)
{
    if (align == 0)
        return 0;
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(size) / static_cast<double>(align)));
}

// Rounding the frame count up can reach half a block past a ragged data size; a block
// allocated at whole blocks keeps frames 0..frames inside it.
uint64_t wholeBlocks(uint32_t size, int16_t align)
{
    const auto block = static_cast<uint64_t>(std::abs(int32_t{align}));
    if (block == 0)
        return size;
    return (uint64_t{size} + block - 1) / block * block;
}

// A chunk size past the end of the file is cut to the bytes that are there: a damaged header
// must not hold the queue for hours of silence, nor take memory for it.
void cutToFile(ChunkInfo &chunk, const RiffReader &file)
{
    const int64_t fileSize = file.size();
    if (fileSize < 0)
        return;
    const int64_t there = std::max<int64_t>(0, fileSize - int64_t{chunk.dataOffset});
    if (int64_t{chunk.size} > there)
        chunk.size = static_cast<uint32_t>(there);
}

LoadResult resultOfOpen(FileSource::OpenResult opened)
{
    switch (opened) {
    case FileSource::OpenResult::Opened: return LoadResult::Loaded;
    case FileSource::OpenResult::Missing: return LoadResult::Missing;
    case FileSource::OpenResult::NotRegularFile: return LoadResult::NotRegularFile;
    case FileSource::OpenResult::SymlinkLoop: return LoadResult::SymlinkLoop;
    case FileSource::OpenResult::Unreadable: return LoadResult::Unreadable;
    }
    return LoadResult::Unreadable;
}

// The steps of one load, in order. A failed step closes the file; the steps after it then find
// nothing to read, exactly as for a file that could not be opened.
class Load
{
public:
    Load(RiffReader file, const Clip &previous) : m_file(std::move(file)), m_previous(previous)
    {
        m_outcome.result = m_file.isOpen() ? LoadResult::Loaded : LoadResult::Missing;
        encodeFormat(previous.format, m_format);
        m_extension = previous.extension;
        // A failed data search sizes the block from the chunk found before, or the clip before.
        m_subChunk.size = previous.dataSize;
    }

    LoadOutcome run()
    {
        if (m_file.size() > ClipLoader::LargestClipFile) {
            refuseAsTooLarge(static_cast<uint64_t>(m_file.size()));
            return asMissing();
        }
        findChunks();
        if (m_subChunk.size > ClipLoader::LargestClipData) {
            refuseAsTooLarge(m_subChunk.size);
            return asMissing();
        }
        const WaveFormat format = decodeFormat(m_format);
        // Still read as it is, so that tools show what the file holds; the result keeps it from
        // being exported, and no sink takes the format.
        if (m_file.isOpen() && checkWaveFormat(format) != FormatFault::None)
            m_outcome.result = LoadResult::BadFormat;
        Clip &clip = m_outcome.clip;
        clip.format = format;
        clip.extension = m_extension;
        clip.channelMask = m_extension ? m_extension->channelMask : 0;
        readSamples(format);
        return std::move(m_outcome);
    }

private:
    void fail(LoadResult why)
    {
        if (!m_file.isOpen())
            return; // the first failed step is the reason
        m_outcome.result = m_file.readFailed() ? LoadResult::Unreadable : why;
        m_file.close();
    }

    // Refused from its header, unread: a clip too large to play sounds as a missing one.
    void refuseAsTooLarge(uint64_t bytes)
    {
        fail(LoadResult::TooLarge);
        if (m_outcome.result == LoadResult::TooLarge)
            m_outcome.refusedBytes = bytes;
    }

    LoadOutcome asMissing() const
    {
        LoadOutcome silent = Load(RiffReader(), m_previous).run();
        silent.result = m_outcome.result;
        silent.refusedBytes = m_outcome.refusedBytes;
        return silent;
    }

    void findChunks()
    {
        m_riffChunk.formType = RiffReader::fourcc("WAVE");
        if (!m_file.descend(m_riffChunk, nullptr, RiffReader::FindRiff))
            fail(LoadResult::NotAClip);
        m_subChunk.id = RiffReader::fourcc("fmt");
        if (m_file.descend(m_subChunk, &m_riffChunk, RiffReader::FindChunk))
            cutToFile(m_subChunk, m_file);
        else
            fail(LoadResult::NotAClip);
        // Always 18 bytes: after a 16-byte chunk extraSize takes the next chunk's first two bytes.
        const int64_t formatBytes = m_file.read(m_format, FormatRecordSize);
        if (formatBytes == -1)
            fail(LoadResult::Unreadable);
        if (formatBytes > 0)
            m_extension.reset();
        const WaveFormat format = decodeFormat(m_format);
        if (formatBytes == FormatRecordSize && format.formatTag == FormatTag::Extensible
            && format.extraSize >= ExtensionSize && m_subChunk.size >= FormatRecordSize + ExtensionSize)
            readExtension();
        m_file.ascend(m_subChunk);
        m_subChunk.id = RiffReader::fourcc("data");
        if (m_file.descend(m_subChunk, &m_riffChunk, RiffReader::FindChunk))
            cutToFile(m_subChunk, m_file);
        else
            fail(LoadResult::NotAClip);
    }

    void readExtension()
    {
        uint8_t raw[ExtensionSize];
        const int64_t got = m_file.read(raw, sizeof raw);
        if (got == -1)
            fail(LoadResult::Unreadable);
        if (got != static_cast<int64_t>(sizeof raw))
            return;
        m_extension = decodeExtension(raw);
        if (const uint16_t tag = plainTagOf(*m_extension))
            put16(m_format, tag);
    }

    void readSamples(const WaveFormat &format)
    {
        const auto size = static_cast<int32_t>(m_subChunk.size); // under the limit, so never negative
        const auto align = static_cast<int16_t>(format.blockAlign);
        ClipBlock block = ClipBlock::allocate(wholeBlocks(m_subChunk.size, align));
        if (!block.isAllocated()) {
            refuseAsTooLarge(m_subChunk.size); // no memory for it: an empty clip, not a window over nothing
            return;
        }
        // Silence in the clip's own format, so that a missing or unreadable clip is heard as nothing.
        if (const uint8_t silence = silenceByte(format))
            std::memset(block.data(), silence, block.size());
        if (m_file.read(block.data(), size) == -1)
            fail(LoadResult::Unreadable);
        Clip &clip = m_outcome.clip;
        clip.dataSize = m_subChunk.size;
        clip.frames = frameCount(size, align);
        clip.samples = std::make_shared<const ClipBlock>(std::move(block));
    }

    RiffReader m_file;
    const Clip &m_previous;
    LoadOutcome m_outcome;
    uint8_t m_format[FormatRecordSize] = {};
    std::optional<WaveFormatExtension> m_extension;
    ChunkInfo m_riffChunk{};
    ChunkInfo m_subChunk{};
};

} // namespace

LoadOutcome ClipLoader::load(const std::string &path, const Clip &previous)
{
    auto opened = FileSource::OpenResult::Opened;
    LoadOutcome outcome = load(RiffReader::open(path, &opened), previous);
    if (opened != FileSource::OpenResult::Opened)
        outcome.result = resultOfOpen(opened);
    return outcome;
}

LoadOutcome ClipLoader::load(RiffReader reader, const Clip &previous)
{
    return Load(std::move(reader), previous).run();
}

const char *ClipLoader::describe(LoadResult result)
{
    switch (result) {
    case LoadResult::Loaded: return "loaded";
    case LoadResult::Missing: return "missing";
    case LoadResult::NotRegularFile: return "not-a-regular-file";
    case LoadResult::SymlinkLoop: return "symlink-loop";
    case LoadResult::Unreadable: return "unreadable";
    case LoadResult::TooLarge: return "too-large";
    case LoadResult::NotAClip: return "not-a-clip";
    case LoadResult::BadFormat: return "bad-format";
    }
    return "unknown";
}
