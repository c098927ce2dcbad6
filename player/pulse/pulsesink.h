#pragma once

// The AudioSink over the PulseAudio client library (also PipeWire's PulseAudio service): one
// PulseConnection, and the stream of the last clip, kept for the next clip of the same format
// and channel map. On PipeWire each new stream is a new node in the graph that the session
// manager must link, some 15 ms before it can play; a kept stream plays the next clip at once.
// It is closed after a short idle time, so an idle program holds no stream at the server and
// has nothing woken for it.
//
// Queued clips of the stream's format are written into it after the clips before, each pause
// as silence, so they play to the frame as one stream would. A queued clip of another format
// gets a stream of its own at once, held silent (corked) with its samples written until the
// clip before has ended; then it is let go. That costs a gap: the server's answer to the end,
// and a new stream's start in its next cycle: 5 to 8 ms on PulseAudio, 19 to 30 ms through
// PipeWire's PulseAudio service (measured on a private server).

#include "audiosink.h"
#include "sampleformat.h"

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <memory>

class PulseSink final : public AudioSink
{
public:
    explicit PulseSink(SinkIdentity identity = {});
    ~PulseSink() override;
    PulseSink(const PulseSink &) = delete;
    PulseSink &operator=(const PulseSink &) = delete;

    SinkResult play(const Clip &clip, PlayWindow window, Ended ended) override;
    SinkResult queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended) override;
    void stop() override;
    uint64_t underflows() const override;

    // The clip's sample format, the format the server gets it in and the channel map, or false
    // when the sink refuses it. A channel mask of 0 takes the usual speakers of the count;
    // channels past the mask's bits get auxiliary positions, and bits past the channel count
    // are passed over.
    static bool streamFormatFor(const Clip &clip, SampleFormat *sample, pa_sample_spec *spec, pa_channel_map *map);

private:
    SinkResult admit(const Clip &clip, SampleFormat *sample, pa_sample_spec *spec, pa_channel_map *map);
    SinkResult start(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended, SampleFormat sample,
                     const pa_sample_spec &spec, const pa_channel_map &map);

    // The connection, the kept stream and the clip in play: client library state, kept out of
    // this header so that its users need neither the library's headers nor Qt.
    struct Private;
    std::unique_ptr<Private> d;
};
