#pragma once

// One playback stream at the sound server, from its creation to its close: connect it for a
// format, feed it a run of clips as the server asks for bytes (each after the one before and
// the silence of its pause, in one piece), drain it so that the last end is heard, or flush it
// to silence it at once, cork it until the next clip of the same format plays on it, and
// disconnect it. Each clip's end is reported once, in order, always on the loop thread: the
// last one's by the drain, one followed by more by the stream's own clock (the server's
// position less its latency), and an end found on the caller's thread (a server that does not
// answer, a connection left) is handed to the loop thread, and stop waits until it has come.

#include "audiosink.h"
#include "pulsehandles.h"
#include "sampleformat.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class PulseConnection;

class PulseStream
{
public:
    // Called once per played clip, on the loop thread: its last sample was heard, it was
    // stopped, or the stream was lost.
    using Finished = void (*)(void *listener);

    // Each time the stream runs dry while a clip still has samples to give, underflows counts
    // it (the count is its owner's, and outlives the stream).
    PulseStream(PulseConnection &connection, std::atomic<uint64_t> &underflows);
    // Closes the stream without a Finished for a clip still in play. With the loop's lock held,
    // as every call here.
    ~PulseStream();
    PulseStream(const PulseStream &) = delete;
    PulseStream &operator=(const PulseStream &) = delete;

    // Creates and connects the stream over the connection's context, waiting a bounded time:
    // clips of the sample format, given to the server as spec (the form the format table
    // serves them in). Ok, BadFormat (the server refuses the format), NoSink (no output of the
    // name asked for), NoServer or Error.
    SinkResult open(SampleFormat sample, const pa_sample_spec &spec, const pa_channel_map &map);
    bool isReady() const;
    // The buffer a stream of this format asks the server for.
    static pa_buffer_attr bufferFor(const pa_sample_spec &spec);
    // Whether it plays this format and map: a stream is reused only for its own.
    bool plays(SampleFormat sample, const pa_sample_spec &spec, const pa_channel_map &map) const
    {
        return m_sample == sample && pa_sample_spec_equal(&m_spec, &spec) != 0
               && pa_channel_map_equal(&m_map, &map) != 0;
    }

    // Plays length bytes from data (whole frames of it), after pauseFrames of silence; the bytes
    // stay put until their Finished. As much of them as the server's buffer holds is handed
    // over at once, so that a busy client cannot starve the clip; the rest follows as the
    // server asks for it. Ok, NoServer (the stream is lost) or Error (the server refused the
    // bytes: no Finished). The clip after a drained or stopped one plays on the same stream.
    SinkResult play(const uint8_t *data, size_t length, uint32_t pauseFrames, Finished finished, void *listener);
    // Appends a clip to the ones in play, to start at the frame after their last one and
    // pauseFrames of silence; each clip gets its Finished when its own last sample was heard.
    // As play when nothing plays.
    SinkResult append(const uint8_t *data, size_t length, uint32_t pauseFrames, Finished finished, void *listener);
    // Frames of a pause at this stream's rate, the rounding carried from one pause to the next.
    uint32_t pauseFrames(uint32_t pauseMs);
    // A held stream takes clips but keeps silent (corked) until release: the next stream
    // waits so for the clips of the one before it to end.
    void hold();
    void release();
    bool isHeld() const { return m_held; }
    // Silences every clip in play; their Finished have come, on the loop thread and in order,
    // by the time this returns. Not on the loop thread.
    void stop();
    bool isPlaying() const { return !m_entries.empty(); }
    // Nothing in play and no Finished still to be delivered: it may go.
    bool isIdle() const { return m_entries.empty() && !m_noticeDue; }

private:
    // One clip of the run in play: its silence and its bytes, written one after the other.
    struct Entry {
        const uint8_t *data = nullptr;
        size_t length = 0;         // bytes of the clip to play, whole frames
        size_t silence = 0;        // bytes of the pause before it, in the server's form
        size_t written = 0;        // of silence then clip, in the server's form
        int64_t end = 0;           // where its last byte ends in the run, in the server's form
        Finished finished = nullptr;
        void *listener = nullptr;
    };
    struct Notice {
        Finished finished = nullptr;
        void *listener = nullptr;
    };

    SinkResult begin();
    bool feed(size_t maxBytes);
    bool requestDrain();
    void finish();
    void finishFront();
    void watch();
    void endHeard();
    void deliver();
    void cork(bool corked);
    void detach();
    void extendOverdue(size_t servedBytes);

    static void onState(pa_stream *stream, void *userdata);
    static void onWritable(pa_stream *stream, size_t nbytes, void *userdata);
    static void onUnderflow(pa_stream *stream, void *userdata);
    static void onTiming(pa_stream *stream, int success, void *userdata);
    void judgeUnderflow(int64_t at);
    uint64_t msOfServed(int64_t bytes) const;
    static void onDrained(pa_stream *stream, int success, void *userdata);
    static void onFlushed(pa_stream *stream, int success, void *userdata);
    static void onNotice(pa_mainloop_api *api, pa_defer_event *event, void *userdata);
    static void onOverdue(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *userdata);
    static void onWatch(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *userdata);

    PulseConnection &m_connection;
    std::atomic<uint64_t> &m_underflows;
    StreamPtr m_stream;
    SampleFormat m_sample = SampleFormat::Invalid; // of the clips
    pa_sample_spec m_spec{};                       // what the server gets
    pa_channel_map m_map{};
    size_t m_clipFrame = 1;   // bytes of a frame of the clip
    size_t m_servedFrame = 1; // bytes of that frame as the server gets it
    std::vector<uint8_t> m_served; // samples converted for the server, when their form differs

    uint64_t m_pauseCarry = 0; // thousandths of a frame a pause was rounded down by
    bool m_held = false;

    // The clips in play, oldest first, until each one's Finished: a run of them written one
    // after another.
    std::deque<Entry> m_entries;
    size_t m_feeding = 0;   // the first entry not written whole
    int64_t m_written = 0;  // bytes of the run handed to the server, in its form
    bool m_drainRequested = false;
    int64_t m_drainCovers = 0; // what was written when the pending drain was asked for
    OperationPtr m_drain;
    // Where the run starts in the server's byte count, once its timing has told (-1 before):
    // an underflow counts only within the run, and a clip's end is heard at its place in it.
    // Underflows told before it wait here.
    OperationPtr m_timing;
    int64_t m_runStart = -1;
    std::vector<int64_t> m_pendingUnderflows;
    TimeEventPtr m_watch; // asks the timing again when the clip in front should have ended
    OperationPtr m_flush;
    TimeEventPtr m_overdue; // the run's length and a bounded wait after its start
    pa_usec_t m_overdueAt = 0;
    // Finished, handed from the caller's thread to the loop thread.
    DeferEventPtr m_notice;
    std::vector<Notice> m_notices;
    bool m_noticeDue = false;
};
