#pragma once

// The AudioSink over PipeWire's own client library: one connection to the daemon on a thread
// loop of its own, and one stream kept while clips play (closed after the same idle time as
// the PulseAudio sink's, so an idle program holds no stream and has nothing woken for it).
// A clip's done notice is timed from the stream's clock when its last buffer is queued, so it
// comes a fraction of a cycle after the last sample was heard rather than the one or two
// cycles late of a drain; the drain is the fallback when the stream's timing is unknown.
// Queued clips of the stream's format join the clip in play in the same stream, each from the
// frame after the one before it and its pause, with its end timed the same way.

#include "audiosink.h"

#include <cstdint>
#include <memory>

class PipeWireSink final : public AudioSink
{
public:
    // The graph quantum the stream asks for, in frames at 48 kHz.
    static constexpr uint32_t DefaultQuantum = 256;

    explicit PipeWireSink(SinkIdentity identity = {}, uint32_t quantum = DefaultQuantum);
    ~PipeWireSink() override;
    PipeWireSink(const PipeWireSink &) = delete;
    PipeWireSink &operator=(const PipeWireSink &) = delete;

    SinkResult play(const Clip &clip, PlayWindow window, Ended ended) override;
    SinkResult queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended) override;
    void stop() override;
    // The graph's clock rate: a clip at it plays as it is, any other is converted to it first.
    uint32_t preferredRate() const override;
    uint64_t underflows() const override;

private:
    // The loop, the connection, the stream and the clip in play: client library state, kept
    // out of this header so that its users need neither the library's headers nor Qt.
    struct Private;
    std::unique_ptr<Private> d;
};
