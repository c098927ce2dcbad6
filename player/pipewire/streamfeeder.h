#pragma once

// The PipeWire sink's data-thread half: it queues a clip's frames into the stream as the graph
// asks for them, times the clip's end from the stream's clock and counts the cycles the stream
// ran dry. Everything here but the few atomics is touched only on the stream's data thread;
// the loop thread reaches it by the calls below, each run there between two cycles.

#include "clipblock.h"
#include "sampleformat.h"

#include <spa/param/audio/raw.h>
#include <spa/support/loop.h>

#include <pipewire/stream.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct pw_data_loop;
struct pw_loop;
struct spa_io_position;

// What a stream plays: the format the daemon gets and how the clip's bytes become it.
struct StreamFormat {
    spa_audio_info_raw info{};
    SampleFormat sample = SampleFormat::Invalid; // of the bytes fed: the clip's, or F32 converted
    uint32_t inFrame = 0;                        // bytes of a clip frame
    uint32_t outFrame = 0;                       // bytes of a frame handed to the daemon

    bool operator==(const StreamFormat &o) const;
};

// From the data thread to the loop thread: when the clip of a play ends.
struct EndKnown {
    uint64_t generation = 0;
    uint64_t atNs = 0;    // on the monotonic clock
    bool byDrain = false; // the stream's timing is unknown: the drained event ends it
};

class StreamFeeder
{
public:
    // One play's clip on one stream, handed over whole. The feeder keeps the samples alive
    // until the next hand-over gives them back.
    struct Feed {
        pw_stream *stream = nullptr;
        uint64_t generation = 0; // the play it belongs to
        StreamFormat format;
        std::shared_ptr<const ClipBlock> samples;
        std::vector<float> converted;  // the clip at the graph's rate, when it had another
        const uint8_t *data = nullptr; // in samples or converted
        uint32_t frames = 0;           // of the clip's window
    };

    // endKnown is invoked on mainLoop with an EndKnown and owner, once per clip fed.
    StreamFeeder(pw_data_loop *dataLoop, pw_loop *mainLoop, uint32_t quantum, spa_invoke_func_t endKnown,
                 void *owner);
    StreamFeeder(const StreamFeeder &) = delete;
    StreamFeeder &operator=(const StreamFeeder &) = delete;

    // From the loop thread with its lock held; each waits for the data thread to run it.
    // Feeds next from the next cycle on (queuing its first buffers at once) and gives back in
    // next the feed it had, to be let go of off the data thread.
    void handOver(Feed &next);
    // Queues nothing more.
    void stopFeeding();
    // Drops what the stream has queued.
    void flush(pw_stream *stream);

    // From the stream's events, on whichever thread PipeWire calls them.
    void setPosition(spa_io_position *position);
    void stateChanged(pw_stream_state state);
    void process(); // the data thread's cycle

    // Any thread.
    // The graph's rate as the stream's clock tells it; 0 when no stream has one.
    uint32_t graphRate() const;
    // The stream is "paused" only by our flush, as PipeWire 0.3.65 marks a flushed stream:
    // the daemon still runs it.
    bool pausedOnlyByFlush() const { return m_pausedByFlush.load(); }
    void forgetFlush() { m_pausedByFlush = false; }
    uint64_t underflows() const { return m_underflows.load(std::memory_order_relaxed); }
    // The data thread's scheduling as it found it in its first cycle.
    enum class Scheduling { Unknown, RealTime, Ordinary };
    Scheduling scheduling() const { return m_scheduling.load(std::memory_order_relaxed); }

private:
    // From the data thread to the loop thread: cycles a clip's stream had nothing to play.
    struct RanDry {
        uint64_t generation = 0;
        uint32_t atFrame = 0; // of the clip, queued by then
        uint32_t frames = 0;
        uint32_t rate = 0;
        uint64_t cycles = 0;
    };

    static int onHandOver(spa_loop *, bool, uint32_t, const void *data, size_t, void *user);
    static int onFlush(spa_loop *, bool, uint32_t, const void *data, size_t, void *user);
    static int onRanDry(spa_loop *, bool, uint32_t, const void *data, size_t size, void *user);

    void fill();
    void countDryCycles();
    void timeEnd();
    uint32_t cycleFrames() const;
    uint32_t graphTicks(uint32_t frames) const;

    // Set once, read on any thread.
    pw_data_loop *const m_dataLoop;
    pw_loop *const m_mainLoop;
    const uint32_t m_quantum;
    const spa_invoke_func_t m_endKnown;
    void *const m_owner;

    // Crossing threads. The graph's clock, shared with the daemon: set on the loop thread.
    std::atomic<spa_io_position *> m_position{nullptr};
    // A flush runs on the data thread, whose state change may be told there.
    std::atomic<bool> m_pausedByFlush{false};
    std::atomic<bool> m_flushing{false}; // a flush of a streaming stream, whose "paused" may come later
    std::atomic<uint64_t> m_underflows{0};
    std::atomic<Scheduling> m_scheduling{Scheduling::Unknown};

    // The data thread's own.
    Feed m_feed;
    uint32_t m_written = 0; // frames of the clip queued so far
    uint32_t m_padding = 0; // silence after its last frame, in its last buffer
    bool m_allQueued = false;
    bool m_endTimed = false; // its end has been told to the loop thread
    // The graph's tick where the stream next runs dry, if no cycle is missed; valid while
    // m_tracking. A process call comes only once the queue has run dry, so a later tick there
    // means cycles that played nothing of the clip.
    bool m_tracking = false;
    uint64_t m_dryAt = 0;
};
