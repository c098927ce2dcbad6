#pragma once

#include "audiooutput.h"
#include "clipblock.h"
#include "riffreader.h"
#include "waveformat.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// How the last load went, so that the window can say why a clip is silent. Whatever the
// result, the load leaves a clip to play: after any but Loaded it is the previous clip's
// format and length in silence.
enum class LoadResult {
    Loaded,
    Missing,        // no file by that name
    NotRegularFile, // a FIFO, device, socket or directory: refused unread
    Unreadable,     // no permission, or a read error part way
    TooLarge,       // a file over ClipPlayer::LargestClipFile, or a data chunk of 2 GiB or more
    NotAClip,       // no RIFF/WAVE form, or no format or data chunk in it
};

// The clip player: one loaded clip and one output at a time.
// Everything here runs on the window thread, except handleOutputNotice, which the output
// calls on its own thread and which touches nothing but the playing flag.
class ClipPlayer
{
public:
    static constexpr int16_t DefaultDeviceId = -1; // widened with its sign: DefaultDevice
    // Room for the largest data chunk a clip can have (under 2 GiB) and a megabyte of headers
    // and other chunks around it. A larger file is refused from its size, before any read.
    static constexpr int64_t LargestClipFile = (int64_t{1} << 31) + (int64_t{1} << 20);

    explicit ClipPlayer(AudioOutput &output);
    ~ClipPlayer();
    ClipPlayer(const ClipPlayer &) = delete;
    ClipPlayer &operator=(const ClipPlayer &) = delete;

    // Loads a clip file whole. Never fails visibly: whatever happens, the play window
    // 0..clipFrames() afterwards lies inside the clip block, and the block is never larger
    // than the file (a data size past its end is cut to what is there).
    LoadResult loadClip(const std::string &path);
    // The same load over a reader the caller has opened: tests and the fuzzer feed it memory.
    // A reader that is not open loads as a missing file.
    LoadResult loadClip(RiffReader reader);
    LoadResult lastLoadResult() const { return m_lastLoadResult; }
    // A short word for a result, as tools print it: "loaded", "not-a-regular-file", ...
    static const char *describe(LoadResult result);

    // The frames playClip plays: from the first up to, not including, the second.
    void setPlayWindow(int32_t fromFrame, int32_t toFrame);
    // Plays the play window of the loaded clip once. Only when no output is open.
    void playClip(int16_t deviceId = DefaultDeviceId);
    void closeOutput();
    // Silences the clip at once; its Done notice then clears the playing flag.
    void resetOutput();

    // True from the write until the output reports the clip done.
    bool isPlaying() const { return m_playing.load(); }
    int32_t clipFrames() const { return m_clipFrames; }
    // The record the output is opened with. For an extensible file whose sub-format is PCM
    // or IEEE float it carries that plain tag; any other sub-format keeps Extensible.
    const WaveFormat &clipFormat() const { return m_format; }
    // The extension read with that record, when the file had one.
    const std::optional<WaveFormatExtension> &clipFormatExtension() const { return m_extension; }
    // The data size the last complete load took, cut to the file (kept by a failed load).
    uint32_t dataSize() const { return m_subChunk.size; }
    const ClipBlock &clipBlock() const { return m_block; }
    const OutputBuffer &outputBuffer() const { return m_buffer; }
    // Result of the last open, or of the last write when the open succeeded.
    OutputResult lastOutputResult() const { return m_lastOutputResult; }

    // The output's notices, on its own thread: Done ends the clip.
    static void handleOutputNotice(OutputHandle handle, OutputNotice notice, void *player);

private:
    void releaseClip() { m_block.release(); }

    AudioOutput &m_output;
    WaveFormat m_format{};
    std::optional<WaveFormatExtension> m_extension;
    // Both chunk records outlive a load: a failed load sizes its block from the last data chunk.
    ChunkInfo m_riffChunk{};
    ChunkInfo m_subChunk{};
    ClipBlock m_block;
    int32_t m_clipFrames = 0;
    int32_t m_playFrom = 0;
    int32_t m_playTo = 0;
    OutputHandle m_outputHandle = 0;
    OutputBuffer m_buffer{};
    std::atomic<bool> m_playing{false};
    OutputResult m_lastOutputResult = OutputResult::Ok;
    LoadResult m_lastLoadResult = LoadResult::Missing;
};
