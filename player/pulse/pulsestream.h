#pragma once

// One playback stream at the sound server, from its creation to its close: connect it for a
// format, feed it a clip as the server asks for bytes, drain it so that its end is heard, or
// flush it to silence it at once, cork it until the next clip of the same format plays on it,
// and disconnect it. The end of each clip is reported once, always on the loop thread: an end
// found on the caller's thread (a server that does not answer, a connection left) is handed
// to the loop thread, and stop waits until it has come.

#include "audiosink.h"
#include "pulsehandles.h"
#include "sampleformat.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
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

    // Plays length bytes from data (whole frames of it); the bytes stay put until Finished.
    // As much of them as the server's buffer holds is handed over at once, so that a busy
    // client cannot starve the clip; the rest follows as the server asks for it.
    // Ok, NoServer (the stream is lost) or Error (the server refused the bytes: no Finished).
    // The clip after a drained or stopped one plays on the same stream.
    SinkResult play(const uint8_t *data, size_t length, Finished finished, void *listener);
    // Silences the clip in play; its Finished has come, on the loop thread, by the time this
    // returns. Not on the loop thread.
    void stop();
    bool isPlaying() const { return m_playing; }

private:
    bool feed(size_t maxBytes);
    void finish();
    void deliver();
    void cork(bool corked);
    void detach();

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

    PulseConnection &m_connection;
    std::atomic<uint64_t> &m_underflows;
    StreamPtr m_stream;
    SampleFormat m_sample = SampleFormat::Invalid; // of the clips
    pa_sample_spec m_spec{};                       // what the server gets
    pa_channel_map m_map{};
    size_t m_clipFrame = 1;   // bytes of a frame of the clip
    size_t m_servedFrame = 1; // bytes of that frame as the server gets it
    std::vector<uint8_t> m_served; // samples converted for the server, when their form differs

    // The clip in play, until its Finished.
    bool m_playing = false;
    const uint8_t *m_data = nullptr;
    size_t m_length = 0; // bytes of it to play, whole frames
    size_t m_offset = 0; // bytes of it handed to the server so far
    bool m_drainRequested = false;
    Finished m_finished = nullptr;
    void *m_listener = nullptr;
    OperationPtr m_drain;
    // Where the clip starts in the server's byte count, once its timing has told (-1 before):
    // an underflow there counts only between the clip's first and last byte. Those told
    // before it wait here.
    OperationPtr m_timing;
    int64_t m_clipStart = -1;
    std::vector<int64_t> m_pendingUnderflows;
    OperationPtr m_flush;
    TimeEventPtr m_overdue; // the clip's length and a bounded wait after its start
    // Finished, handed from the caller's thread to the loop thread.
    DeferEventPtr m_notice;
    bool m_noticeDue = false;
};
