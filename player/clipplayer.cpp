#include "clipplayer.h"

#include "riffreader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Frames in a data size, half to even as the double division rounds; no frames for an alignment of 0.
int32_t frameCount(int32_t size, int16_t align)
{
    if (align == 0)
        return 0;
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(size) / static_cast<double>(align)));
}

// Rounding the frame count up can reach half a block past a ragged data size; a block
// allocated at whole blocks keeps frames 0..clipFrames inside it.
uint64_t wholeBlocks(int32_t size, int16_t align)
{
    const uint64_t block = static_cast<uint64_t>(std::abs(static_cast<int32_t>(align)));
    if (block == 0)
        return static_cast<uint64_t>(size);
    return (static_cast<uint64_t>(size) + block - 1) / block * block;
}

// A chunk size past the end of the file is cut to the bytes that are there: a damaged header
// must not hold the queue for hours of silence, nor take gigabytes for it.
void cutToFile(ChunkInfo &chunk, const RiffReader &file)
{
    const int64_t fileSize = file.size();
    if (fileSize < 0)
        return;
    const int64_t there = std::max<int64_t>(0, fileSize - int64_t{chunk.dataOffset});
    if (int64_t{chunk.size} > there)
        chunk.size = static_cast<uint32_t>(there);
}

constexpr int ExtensionSize = 22; // valid bits, channel mask, sub-format

WaveFormatExtension parseExtension(const uint8_t (&raw)[ExtensionSize])
{
    WaveFormatExtension e;
    e.validBitsPerSample = static_cast<uint16_t>(raw[0] | raw[1] << 8);
    e.channelMask = uint32_t{raw[2]} | uint32_t{raw[3]} << 8 | uint32_t{raw[4]} << 16 | uint32_t{raw[5]} << 24;
    std::copy_n(raw + 6, e.subFormat.size(), e.subFormat.begin());
    return e;
}

// The plain tag a sub-format stands for, 0 for one the output has no plain tag for. Only PCM
// and float are taken: the container's bits then say the sample format.
uint16_t plainTagOf(const WaveFormatExtension &e)
{
    // The GUID tail that turns a plain tag into a sub-format (the tag's two bytes come first).
    static constexpr uint8_t StandardTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (!std::equal(std::begin(StandardTail), std::end(StandardTail), e.subFormat.begin() + 2))
        return 0;
    const auto tag = static_cast<uint16_t>(e.subFormat[0] | e.subFormat[1] << 8);
    return tag == FormatTag::Pcm || tag == FormatTag::IeeeFloat ? tag : 0;
}

LoadResult resultOfOpen(FileSource::OpenResult opened)
{
    switch (opened) {
    case FileSource::OpenResult::Opened: return LoadResult::Loaded;
    case FileSource::OpenResult::Missing: return LoadResult::Missing;
    case FileSource::OpenResult::NotRegularFile: return LoadResult::NotRegularFile;
    case FileSource::OpenResult::Unreadable: return LoadResult::Unreadable;
    }
    return LoadResult::Unreadable;
}

} // namespace

ClipPlayer::ClipPlayer(AudioOutput &output) : m_output(output) {}

ClipPlayer::~ClipPlayer()
{
    // The output may still send a notice to this object: stop it first.
    m_output.reset(m_outputHandle);
    m_output.close(m_outputHandle);
}

LoadResult ClipPlayer::loadClip(const std::string &path)
{
    auto opened = FileSource::OpenResult::Opened;
    loadClip(RiffReader::open(path, &opened));
    if (opened != FileSource::OpenResult::Opened)
        m_lastLoadResult = resultOfOpen(opened);
    return m_lastLoadResult;
}

LoadResult ClipPlayer::loadClip(RiffReader file)
{
    // A failed step closes the file; the steps after it then find nothing to read, exactly
    // as for a file that could not be opened, and the block is still made afterwards.
    LoadResult result = file.isOpen() ? LoadResult::Loaded : LoadResult::Missing;
    const auto fail = [&](LoadResult why) {
        if (!file.isOpen())
            return; // the first failed step is the reason
        result = file.readFailed() ? LoadResult::Unreadable : why;
        file.close();
    };
    if (file.size() > LargestClipFile)
        fail(LoadResult::TooLarge);

    m_riffChunk.formType = RiffReader::fourcc("WAVE");
    if (!file.descend(m_riffChunk, nullptr, RiffReader::FindRiff))
        fail(LoadResult::NotAClip);
    m_subChunk.id = RiffReader::fourcc("fmt");
    if (file.descend(m_subChunk, &m_riffChunk, RiffReader::FindChunk))
        cutToFile(m_subChunk, file);
    else
        fail(LoadResult::NotAClip);
    // Always 18 bytes: after a 16-byte chunk extraSize takes the next chunk's first two bytes.
    const int64_t formatBytes = file.read(&m_format, sizeof m_format);
    if (formatBytes == -1)
        fail(LoadResult::Unreadable);
    if (formatBytes > 0)
        m_extension.reset();
    if (formatBytes == sizeof m_format && m_format.formatTag == FormatTag::Extensible
        && m_format.extraSize >= ExtensionSize && m_subChunk.size >= sizeof m_format + ExtensionSize) {
        uint8_t extension[ExtensionSize];
        const int64_t got = file.read(extension, sizeof extension);
        if (got == -1)
            fail(LoadResult::Unreadable);
        if (got == sizeof extension) {
            m_extension = parseExtension(extension);
            if (const uint16_t tag = plainTagOf(*m_extension))
                m_format.formatTag = tag;
        }
    }
    file.ascend(m_subChunk);
    m_subChunk.id = RiffReader::fourcc("data");
    if (file.descend(m_subChunk, &m_riffChunk, RiffReader::FindChunk))
        cutToFile(m_subChunk, file);
    else
        fail(LoadResult::NotAClip);

    releaseClip();
    const auto size = static_cast<int32_t>(m_subChunk.size);
    const auto align = static_cast<int16_t>(m_format.blockAlign);
    if (size >= 0)
        m_block = ClipBlock::allocate(wholeBlocks(size, align));
    if (!m_block.isAllocated()) {
        // 2 GiB or more (only a file that large holds it), or no memory for it: an empty
        // clip rather than a window over nothing.
        fail(LoadResult::TooLarge);
        m_clipFrames = 0;
    } else {
        if (file.read(m_block.data(), size) == -1)
            fail(LoadResult::Unreadable);
        m_clipFrames = frameCount(size, align);
    }
    m_lastLoadResult = result;
    return result;
}

const char *ClipPlayer::describe(LoadResult result)
{
    switch (result) {
    case LoadResult::Loaded: return "loaded";
    case LoadResult::Missing: return "missing";
    case LoadResult::NotRegularFile: return "not-a-regular-file";
    case LoadResult::Unreadable: return "unreadable";
    case LoadResult::TooLarge: return "too-large";
    case LoadResult::NotAClip: return "not-a-clip";
    }
    return "unknown";
}

void ClipPlayer::setPlayWindow(int32_t fromFrame, int32_t toFrame)
{
    m_playFrom = fromFrame;
    m_playTo = toFrame;
}

void ClipPlayer::playClip(int16_t deviceId)
{
    const auto device = static_cast<uint32_t>(static_cast<int32_t>(deviceId));
    m_lastOutputResult = m_output.open(&m_outputHandle, device, m_format, &ClipPlayer::handleOutputNotice, this);
    if (m_lastOutputResult != OutputResult::Ok) {
        releaseClip();
        return;
    }
    // The window is cut to the block (both ends), so nothing outside it is ever read.
    const int64_t align = static_cast<int16_t>(m_format.blockAlign);
    const auto blockSize = static_cast<int64_t>(m_block.size());
    const int64_t start = std::clamp<int64_t>(int64_t{m_playFrom} * align, 0, blockSize);
    const int64_t length = std::clamp<int64_t>(int64_t{m_playTo} * align, start, blockSize) - start;
    m_buffer.data = m_block.isAllocated() ? m_block.data() + start : nullptr;
    m_buffer.length = static_cast<uint32_t>(length);
    m_buffer.flags = 0;
    m_buffer.loops = 0;
    m_output.prepare(m_outputHandle, &m_buffer);
    // Set before the write: the output may report the buffer done before write returns.
    m_playing.store(true);
    m_lastOutputResult = m_output.write(m_outputHandle, &m_buffer);
    if (m_lastOutputResult != OutputResult::Ok) {
        releaseClip();
        m_playing.store(false);
    }
}

void ClipPlayer::handleOutputNotice(OutputHandle, OutputNotice notice, void *player)
{
    if (notice == OutputNotice::Done)
        static_cast<ClipPlayer *>(player)->m_playing.store(false);
}

void ClipPlayer::closeOutput()
{
    m_output.reset(m_outputHandle);
    m_output.unprepare(m_outputHandle, &m_buffer);
    m_output.close(m_outputHandle);
}

void ClipPlayer::resetOutput()
{
    m_output.reset(m_outputHandle);
}
