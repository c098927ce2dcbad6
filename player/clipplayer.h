#pragma once

#include "audiooutput.h"
#include "clipblock.h"
#include "riffreader.h"
#include "waveformat.h"

#include <atomic>
#include <cstdint>
#include <string>

// The clip player: one loaded clip and one output at a time.
// Everything here runs on the window thread, except handleOutputNotice, which the output
// calls on its own thread and which touches nothing but the playing flag.
class ClipPlayer
{
public:
    static constexpr int16_t DefaultDeviceId = -1; // widened with its sign: DefaultDevice

    explicit ClipPlayer(AudioOutput &output);
    ~ClipPlayer();
    ClipPlayer(const ClipPlayer &) = delete;
    ClipPlayer &operator=(const ClipPlayer &) = delete;

    // Loads a clip file whole. Never fails visibly: whatever happens, the play window
    // 0..clipFrames() afterwards lies inside the clip block.
    void loadClip(const std::string &path);
    // The same load over a reader the caller has opened: tests and the fuzzer feed it memory.
    void loadClip(RiffReader reader);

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
    const WaveFormat &clipFormat() const { return m_format; }
    // The data size the last complete load found (kept by a failed one).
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
};
