#pragma once

// A bare playback stream set up as the output's (the same buffer, left running between
// clips), which plays one clip after another and, once a clip's last byte is written, asks the
// server for fresh timing and works out from it when that byte will be played: the end that a
// notice timed by the server's clock instead of its drain acknowledgement would give. It also
// notes the server's first request for bytes that shows it holds none of the clip any more: the
// end that a notice on that request would give. The benchmark sets both beside what the sink's
// monitor recorded.

#include "recorder.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TimingProbe
{
public:
    struct Clip {
        testaudio::Clock::time_point start; // the first write
        std::optional<testaudio::Clock::time_point> estimate; // the last byte played, by the timing
        std::optional<testaudio::Clock::time_point> drained;  // the drain's acknowledgement
        std::optional<testaudio::Clock::time_point> emptied;  // the request after the last byte was read
    };

    TimingProbe();
    ~TimingProbe();
    TimingProbe(const TimingProbe &) = delete;
    TimingProbe &operator=(const TimingProbe &) = delete;

    // Connects a stream of this format to the server PULSE_SERVER names; false when it cannot.
    bool open(const pa_sample_spec &spec);
    // Plays the samples count times, each after the last one's drain at the moment nextStart()
    // names; a clip whose drain is not acknowledged within seconds ends the run.
    std::vector<Clip> play(const std::vector<uint8_t> &samples, int count,
                           const std::function<testaudio::Clock::time_point()> &nextStart);

private:
    struct Handles;
    void feed(size_t maxBytes);
    template <typename Done>
    bool waitUntil(Done done);

    std::unique_ptr<Handles> m_handles;
    pa_sample_spec m_spec{};
    // The clip in play.
    const std::vector<uint8_t> *m_samples = nullptr;
    size_t m_offset = 0;
    bool m_written = false;
    Clip m_clip;
};
