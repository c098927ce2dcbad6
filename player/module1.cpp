#include "module1.h"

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
// allocated at whole blocks keeps frames 0..ClipFrames inside it.
uint64_t wholeBlocks(int32_t size, int16_t align)
{
    const uint64_t block = static_cast<uint64_t>(std::abs(static_cast<int32_t>(align)));
    if (block == 0)
        return static_cast<uint64_t>(size);
    return (static_cast<uint64_t>(size) + block - 1) / block * block;
}

} // namespace

Module1::Module1(AudioOutput &output) : m_output(output) {}

Module1::~Module1()
{
    // The output may still call WaveOutProc with this object as its instance: stop it first.
    m_output.reset(WaveOut);
    m_output.close(WaveOut);
}

void Module1::releaseClip()
{
    ClipBuffer.release();
    ClipData = nullptr;
}

void Module1::LoadClip(const std::string &path)
{
    LoadClip(RiffReader::open(path));
}

void Module1::LoadClip(RiffReader ClipFile)
{
    // A failed step closes the file; the steps after it then find nothing to read, exactly
    // as for a file that could not be opened, and the buffer phase runs all the same.
    RiffChunk.fccType = RiffReader::fourcc("WAVE");
    if (ClipFile.descend(RiffChunk, nullptr, RiffReader::FindRiff) != 0)
        ClipFile.close();
    SubChunk.ckid = RiffReader::fourcc("fmt");
    if (ClipFile.descend(SubChunk, &RiffChunk, RiffReader::FindChunk) != 0)
        ClipFile.close();
    // Always 18 bytes: after a 16-byte chunk cbSize takes the next chunk's first two bytes.
    if (ClipFile.read(&ClipFormat, sizeof ClipFormat) == -1)
        ClipFile.close();
    ClipFile.ascend(SubChunk);
    SubChunk.ckid = RiffReader::fourcc("data");
    if (ClipFile.descend(SubChunk, &RiffChunk, RiffReader::FindChunk) != 0)
        ClipFile.close();

    releaseClip();
    const auto size = static_cast<int32_t>(SubChunk.cksize);
    const auto align = static_cast<int16_t>(ClipFormat.nBlockAlign);
    if (size >= 0)
        ClipBuffer = ClipBlock::allocate(wholeBlocks(size, align));
    ClipData = ClipBuffer.data();
    if (!ClipBuffer.isAllocated()) {
        // 2 GiB or more, or no memory for it: an empty clip rather than a window over nothing.
        ClipFrames = 0;
        ClipFile.close();
        return;
    }
    ClipFile.read(ClipData, size);
    ClipFrames = frameCount(size, align);
    ClipFile.close();
}

void Module1::PlayClip(int16_t deviceId)
{
    const auto device = static_cast<uint32_t>(static_cast<int32_t>(deviceId));
    m_lastOutputResult = m_output.open(&WaveOut, device, ClipFormat, &Module1::WaveOutProc,
                                       reinterpret_cast<uintptr_t>(this), CallbackFunction);
    if (m_lastOutputResult != OutputResult::NoError) {
        releaseClip();
    } else {
        // The window is cut to the block (both ends), so nothing outside it is ever read.
        const int64_t align = static_cast<int16_t>(ClipFormat.nBlockAlign);
        const auto blockSize = static_cast<int64_t>(ClipBuffer.size());
        const int64_t start = std::clamp<int64_t>(int64_t{PlayFromFrame} * align, 0, blockSize);
        const int64_t length = std::clamp<int64_t>(int64_t{PlayToFrame} * align, start, blockSize) - start;
        WaveHeader.lpData = ClipData ? ClipData + start : nullptr;
        WaveHeader.dwBufferLength = static_cast<uint32_t>(length);
        WaveHeader.dwFlags = 0;
        WaveHeader.dwLoops = 0;
        m_output.prepare(WaveOut, &WaveHeader, sizeof WaveHeader);
        // Set before the write: the output may report the buffer done before write returns.
        Playing.store(-1);
        m_lastOutputResult = m_output.write(WaveOut, &WaveHeader, sizeof WaveHeader);
        if (m_lastOutputResult != OutputResult::NoError) {
            releaseClip();
            Playing.store(0);
        }
    }
    if (m_enablePoll)
        m_enablePoll();
}

void Module1::WaveOutProc(OutputHandle, uint32_t message, uintptr_t instance, uintptr_t, uintptr_t)
{
    if (message == OutputMessage::Done)
        reinterpret_cast<Module1 *>(instance)->Playing.store(0);
}

void Module1::CloseOutput()
{
    m_output.reset(WaveOut);
    m_output.unprepare(WaveOut, &WaveHeader, sizeof WaveHeader);
    m_output.close(WaveOut);
}

void Module1::ResetOutput()
{
    m_output.reset(WaveOut);
}
