#pragma once

#include "audiooutput.h"
#include "clipblock.h"
#include "riffreader.h"
#include "waveformat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The clip player: one loaded clip and one output at a time.
// Everything here runs on the window thread, except WaveOutProc, which the
// output calls on its own thread and which touches nothing but Playing.
class Module1
{
public:
    explicit Module1(AudioOutput &output);
    ~Module1();
    Module1(const Module1 &) = delete;
    Module1 &operator=(const Module1 &) = delete;

    // Loads a clip file whole. Never fails visibly: whatever happens, the play
    // window 0..ClipFrames afterwards lies inside the clip block.
    void LoadClip(const std::string &path);
    // The same load over a reader the caller has opened: tests and the fuzzer feed it memory.
    void LoadClip(RiffReader ClipFile);
    // Plays PlayFromFrame..PlayToFrame of the loaded clip once, then switches on the poll.
    void PlayClip(int16_t deviceId);
    static void WaveOutProc(OutputHandle handle, uint32_t message, uintptr_t instance, uintptr_t param1,
                            uintptr_t param2);
    void CloseOutput();
    void ResetOutput();

    // What PlayClip calls to switch on the completion poll (the main window's Timer1).
    void setPollSwitch(std::function<void()> enablePoll) { m_enablePoll = std::move(enablePoll); }
    // Result of the last open, or of the last write when the open succeeded (for tools).
    uint32_t lastOutputResult() const { return m_lastOutputResult; }

    // The player's state, read and set by the scheduler as the program's module state.
    WaveFormat ClipFormat{};
    ChunkInfo RiffChunk{};
    ChunkInfo SubChunk{};
    ClipBlock ClipBuffer;
    uint8_t *ClipData = nullptr;
    int32_t ClipFrames = 0;

    int32_t PlayFromFrame = 0;
    int32_t PlayToFrame = 0;
    OutputHandle WaveOut = 0;
    BufferHeader WaveHeader{};
    std::atomic<int16_t> Playing{0}; // -1 from the write until the output reports the buffer done

private:
    void releaseClip();

    AudioOutput &m_output;
    std::function<void()> m_enablePoll;
    uint32_t m_lastOutputResult = OutputResult::NoError;
};
