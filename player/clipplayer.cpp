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

} // namespace

ClipPlayer::ClipPlayer(AudioOutput &output) : m_output(output) {}

ClipPlayer::~ClipPlayer()
{
    // The output may still send a notice to this object: stop it first.
    m_output.reset(m_outputHandle);
    m_output.close(m_outputHandle);
}

void ClipPlayer::loadClip(const std::string &path)
{
    loadClip(RiffReader::open(path));
}

void ClipPlayer::loadClip(RiffReader file)
{
    // A failed step closes the file; the steps after it then find nothing to read, exactly
    // as for a file that could not be opened, and the block is still made afterwards.
    m_riffChunk.formType = RiffReader::fourcc("WAVE");
    if (!file.descend(m_riffChunk, nullptr, RiffReader::FindRiff))
        file.close();
    m_subChunk.id = RiffReader::fourcc("fmt");
    if (!file.descend(m_subChunk, &m_riffChunk, RiffReader::FindChunk))
        file.close();
    // Always 18 bytes: after a 16-byte chunk extraSize takes the next chunk's first two bytes.
    if (file.read(&m_format, sizeof m_format) == -1)
        file.close();
    file.ascend(m_subChunk);
    m_subChunk.id = RiffReader::fourcc("data");
    if (!file.descend(m_subChunk, &m_riffChunk, RiffReader::FindChunk))
        file.close();

    releaseClip();
    const auto size = static_cast<int32_t>(m_subChunk.size);
    const auto align = static_cast<int16_t>(m_format.blockAlign);
    if (size >= 0)
        m_block = ClipBlock::allocate(wholeBlocks(size, align));
    if (!m_block.isAllocated()) {
        // 2 GiB or more, or no memory for it: an empty clip rather than a window over nothing.
        m_clipFrames = 0;
        return;
    }
    file.read(m_block.data(), size);
    m_clipFrames = frameCount(size, align);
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
