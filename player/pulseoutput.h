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

    uint32_t open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format, OutputCallback callback,
                  uintptr_t instance, uint32_t flags) override;
    uint32_t prepare(OutputHandle handle, BufferHeader *header, uint32_t headerSize) override;
    uint32_t write(OutputHandle handle, BufferHeader *header, uint32_t headerSize) override;
    uint32_t reset(OutputHandle handle) override;
    uint32_t unprepare(OutputHandle handle, BufferHeader *header, uint32_t headerSize) override;
    uint32_t close(OutputHandle handle) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
