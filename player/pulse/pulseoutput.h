#pragma once

#include "audiooutput.h"

#include <memory>

// The wave output over the PulseAudio client library (also PipeWire's PulseAudio service):
// one connection to the server, made at the first open and made anew after it is lost;
// one playback stream per open.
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
    struct Private;
    std::unique_ptr<Private> d;
};
