#pragma once

// Clips fed to a sink back to back as the sequencer feeds them, and where each one landed in a
// recording: for the queue's sound tests and the output benchmark.

#include "audiosink.h"
#include "recorder.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace testaudio {

// Clip number n of a phrase: 50 ms of a tone sweeping up from a pitch of its own, so that it is
// told apart from its neighbours and found to the frame (a steady tone matches itself a period
// off nearly as well). 16-bit mono at the recording's rate.
struct Sweep {
    static constexpr size_t Frames = Recording::Rate / 20;
    size_t n = 0;
    // What the monitor should hold of it.
    std::vector<float> ideal() const;
    Clip clip() const;
};

struct Found {
    size_t at = 0;      // the frame the clip starts at in the recording
    double match = 0.0; // normalised correlation over what was compared: 1 when it sounded unchanged
};

// Where a clip sounds within searchFrames of near: the best match of its ideal form, less its
// first skipFrames.
Found locate(std::span<const float> x, std::span<const float> ideal, size_t near, size_t skipFrames = 0,
             size_t searchFrames = Recording::Rate / 100);
// The first clip of a recording, found by its second half near where sound begins: on
// PulseAudio the monitor may miss the head of a stream that starts while the sink has rendered
// ahead (the sink rewinds to play it at once, the monitor has passed on what it had), though
// the head is heard.
Found locateFirst(std::span<const float> x, std::span<const float> ideal);

// Sweeps 0..count-1 played back to back: where each one starts, the first found by its tail and
// every other within 10 ms of where the one before it ended. Empty when the first is not there.
std::vector<Found> locateSweeps(std::span<const float> x, size_t count);

// Feeds clips to a sink as the sequencer will: plays the first, keeps `ahead` queued, and
// queues the next from each ended notice, handed to the caller's thread (no notice may call
// the sink). Keeps each notice: which clip, when.
class QueueFeeder
{
public:
    struct Item {
        Clip clip;
        uint32_t pauseMs = 0;
    };
    struct Notice {
        size_t clip;
        Clock::time_point at;
    };

    QueueFeeder(AudioSink &sink, std::vector<Item> items, size_t ahead = 2);
    // The sink stops before the feeder goes: no notice may come to it afterwards.
    ~QueueFeeder();
    QueueFeeder(const QueueFeeder &) = delete;
    QueueFeeder &operator=(const QueueFeeder &) = delete;

    // Plays the first clip and queues the ones ahead; false when the sink refused one.
    bool start();
    // Waits for the next notice and queues one more clip; false when none came in time or the
    // sink refused the clip.
    bool step(Clock::duration timeout = std::chrono::seconds(5));
    // Feeds every clip and waits for every notice.
    bool runToEnd();

    size_t handled() const;
    std::vector<Notice> notices() const;
    // When each clip taken so far was handed to the sink (the call's start).
    std::vector<Clock::time_point> takenAt() const;
    SinkResult lastResult() const { return m_last; }
    // Clips queued only after every clip before them had ended: the caller's thread was late,
    // and a gap there is its own.
    size_t late() const;

private:
    bool take();

    AudioSink &m_sink;
    std::vector<Item> m_items;
    size_t m_ahead;
    size_t m_next = 0;
    SinkResult m_last = SinkResult::Ok;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
    std::vector<Clock::time_point> m_takenAt;
    size_t m_handled = 0;
    size_t m_late = 0;
};

} // namespace testaudio
