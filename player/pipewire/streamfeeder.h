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

// From the data thread to the loop thread: when a clip's last frame is heard.
struct EndKnown {
    uint64_t clip = 0;
    uint64_t atNs = 0;    // on the monotonic clock
    bool byDrain = false; // the stream's timing is unknown: the drained event ends it
};

class StreamFeeder
{
public:
    // One clip, handed over whole, after a pause written as silence. The feeder keeps the
    // samples alive until a later hand-over gives them back, to be let go of off the data thread.
    struct Feed {
        uint64_t clip = 0; // the sink's number for it
        std::shared_ptr<const ClipBlock> samples;
        std::vector<float> converted;  // the clip at the graph's rate, when it had another
        const uint8_t *data = nullptr; // in samples or converted
        uint32_t frames = 0;           // of the clip's window
        uint32_t pauseFrames = 0;      // of silence before it, at the stream's rate
        uint64_t endsAt = 0;           // the data thread's: frames of the run queued up to its end
    };

    // endKnown is invoked on mainLoop with an EndKnown and owner, once per clip fed, in order.
    StreamFeeder(pw_data_loop *dataLoop, pw_loop *mainLoop, uint32_t quantum, spa_invoke_func_t endKnown,
                 void *owner);
    StreamFeeder(const StreamFeeder &) = delete;
    StreamFeeder &operator=(const StreamFeeder &) = delete;

    // From the loop thread with its lock held; each waits for the data thread to run it, and
    // lets go of the clips it gives back on the caller's thread.
    // Begins a run on the stream with first, from the next cycle on (queuing its first buffers
    // at once), dropping the clips it had.
    void start(pw_stream *stream, const StreamFormat &format, Feed first);
    // Adds a clip to the run, from the frame after the last one queued; one that comes after
    // the run has all been queued starts a fresh cycle, after whatever silence is still queued.
    void append(Feed next);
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
        uint64_t clip = 0;
        uint32_t atFrame = 0; // of the clip, queued by then
        uint32_t frames = 0;
        uint32_t rate = 0;
        uint64_t cycles = 0;
    };

    // A hand-over, run on the data thread while the loop thread waits: whatever memory it needs
    // comes with it, and what it gives back is let go of on the loop thread.
    struct Request {
        enum class Kind { Start, Append, Stop } kind = Kind::Stop;
        pw_stream *stream = nullptr;
        StreamFormat format;
        std::vector<Feed> feeds; // in: the run's first clip, or room for the run's to grow into
        std::vector<Feed> spent; // out: clips queued whole and timed
        bool taken = false;      // out: an appended clip joined the run
    };

    void request(Request &r);
    static int onHandOver(spa_loop *, bool, uint32_t, const void *data, size_t, void *user);
    static int onFlush(spa_loop *, bool, uint32_t, const void *data, size_t, void *user);
    static int onRanDry(spa_loop *, bool, uint32_t, const void *data, size_t size, void *user);

    void reset(pw_stream *stream, const StreamFormat &format);
    void appendFeed(Request &r);
    void beginTracking();
    void fill();
    void countDryCycles();
    void timeEnds();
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

    // The loop thread's, under its lock: clips handed to the data thread and not given back.
    size_t m_handed = 0;

    // The data thread's own: the run, one stream's clips back to back.
    pw_stream *m_stream = nullptr;
    StreamFormat m_format;
    std::vector<Feed> m_feeds; // oldest first; those before m_next are queued whole
    size_t m_next = 0;         // the clip being queued
    size_t m_timed = 0;        // clips whose end has been told
    uint32_t m_written = 0;    // frames of the clip being queued
    uint32_t m_pauseLeft = 0;  // silence still to queue before it
    bool m_pauseKnown = false; // m_pauseLeft is set for it
    uint64_t m_queued = 0;     // frames of the run queued, silence included
    uint64_t m_lastEnd = 0;    // m_queued at the last frame of the last clip queued
    bool m_allQueued = true;
    bool m_pushedOut = false;  // the silence after a clip of another rate than the graph's
    bool m_drainWanted = false; // an end told by the drain, asked for once all is queued
    bool m_drainAsked = false;
    // The graph's tick where the stream next runs dry, if no cycle is missed; valid while
    // m_tracking. A process call comes only once the queue has run dry, so a later tick there
    // means cycles that played nothing of the clip.
    bool m_tracking = false;
    uint64_t m_dryAt = 0;
};
