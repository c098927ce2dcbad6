#pragma once

// An output that plays nothing: it records every call, answers as told, and reports a
// written buffer done only when the test says so. It has no thread of its own, so its Done
// notice comes on the test's thread, inside finish(), reset() or (if asked) write().

#include "audiooutput.h"

#include <string>
#include <vector>

class FakeOutput final : public AudioOutput
{
public:
    struct Call {
        std::string op; // "open", "prepare", "write", "reset", "unprepare", "close"
        OutputHandle handle = 0;
    };

    // What the next opens and writes answer.
    OutputResult openResult = OutputResult::Ok;
    OutputResult writeResult = OutputResult::Ok;
    // Report the buffer done inside write itself, before write returns.
    bool doneDuringWrite = false;

    std::vector<Call> calls;
    std::vector<std::string> ops() const;
    void clearCalls() { calls.clear(); }

    // What the last open and write were given.
    WaveFormat lastFormat{};
    uint32_t lastDevice = 0;
    const uint8_t *lastData = nullptr;
    uint32_t lastLength = 0;
    int opens = 0;
    int writes = 0;
    int dones = 0;

    // The written buffer has been played: the callback gets Done (once per buffer).
    void finish();
    bool bufferPending() const { return m_pending; }
    bool isOpen() const { return m_open; }

    OutputResult open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format, OutputCallback callback,
                      void *context) override;
    OutputResult prepare(OutputHandle handle, OutputBuffer *buffer) override;
    OutputResult write(OutputHandle handle, OutputBuffer *buffer) override;
    OutputResult reset(OutputHandle handle) override;
    OutputResult unprepare(OutputHandle handle, OutputBuffer *buffer) override;
    OutputResult close(OutputHandle handle) override;

private:
    OutputResult check(OutputHandle handle) const;

    OutputHandle m_next = 100;
    OutputHandle m_current = 0;
    bool m_open = false;
    bool m_pending = false;
    OutputCallback m_callback = nullptr;
    void *m_context = nullptr;
    OutputBuffer *m_buffer = nullptr;
};
