#pragma once

// The AudioOutput over the PulseAudio client library (also PipeWire's PulseAudio service):
// the adapter from the output's handles and buffers to the sound-server layer beneath it,
// one PulseConnection shared by all its handles and one PulseStream per open handle, which
// the PulseStreamKeeper holds from a close to the next open of the same format.

#include "audiooutput.h"

#include <map>
#include <memory>

class PulseConnection;
class PulseStreamKeeper;

class PulseOutput final : public AudioOutput
{
public:
    PulseOutput();
    ~PulseOutput() override;
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    OutputResult open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format, OutputCallback callback,
                      void *context) override;
    OutputResult prepare(OutputHandle handle, OutputBuffer *buffer) override;
    OutputResult write(OutputHandle handle, OutputBuffer *buffer) override;
    OutputResult reset(OutputHandle handle) override;
    OutputResult unprepare(OutputHandle handle, OutputBuffer *buffer) override;
    OutputResult close(OutputHandle handle) override;

private:
    struct OpenOutput;
    // Runs f on the handle's output with the loop's lock held; InvalidHandle when there is none.
    template <typename F>
    OutputResult withOutput(OutputHandle handle, F f);

    // Declared first so that it is freed last: the streams need its loop and lock.
    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<PulseStreamKeeper> m_keeper;
    std::map<OutputHandle, std::unique_ptr<OpenOutput>> m_outputs;
    OutputHandle m_lastHandle = 0;
};
