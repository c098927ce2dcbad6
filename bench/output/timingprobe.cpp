/*
 * Plays clips through one PulseAudio playback stream driven by a threaded main loop, and times
 * when each clip ends in three ways. open must come first: it starts the loop thread, then
 * connects the context and the stream, waiting for each with waitUntil. play then resets the
 * clip's state and writes the first block itself; after that, the stream's write callback calls
 * feed on the loop thread. Once the last byte is written, feed asks for timing and for a drain,
 * and their callbacks stamp estimate and drained. m_clip, m_samples, m_offset and m_written are
 * shared between the two threads and are touched only under the loop's lock.
 */
#include "timingprobe.h"

#include "pulsestream.h"

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testaudio::Clock;

// A request whose answer nobody waits for.
void release(pa_operation *op)
{
    // The operation is dropped at once; its callback still runs when the answer comes.
    if (op)
        pa_operation_unref(op);
}

} // namespace

// The output's own owners. Freed stream first, loop last.
struct TimingProbe::Handles {
    MainloopPtr loop;
    ContextPtr context;
    StreamPtr stream;

    // lock and unlock let std::lock_guard take the loop's lock through a Handles.
    void lock() { pa_threaded_mainloop_lock(loop.get()); }
    void unlock() { pa_threaded_mainloop_unlock(loop.get()); }
};

TimingProbe::TimingProbe() = default;

TimingProbe::~TimingProbe()
{
    // Nothing to tear down when open never ran or never got a loop.
    if (!m_handles || !m_handles->loop)
        return;
    {
        std::lock_guard guard(*m_handles);
        if (pa_stream *stream = m_handles->stream.get()) {
            // Removing the write callback first means the loop thread no longer calls feed during
            // teardown.
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
                pa_stream_disconnect(stream);
        }
        // This happens inside the guard's scope, so the lock is released before the loop itself is
        // reset.
        m_handles->stream.reset();
        m_handles->context.reset();
    }
    m_handles->loop.reset();
}

// The loop thread runs the callbacks with the lock held; this thread looks between them.
template <typename Done>
bool TimingProbe::waitUntil(Done done)
{
    // Must be called with the lock held, and done is checked under it. The wait gives up after 5
    // seconds with false.
    for (const auto deadline = Clock::now() + 5s; !done();) {
        if (Clock::now() > deadline)
            return false;
        // Dropping the lock between checks lets the loop thread run the callbacks that change what
        // done sees.
        m_handles->unlock();
        std::this_thread::sleep_for(100us);
        m_handles->lock();
    }
    return true;
}

// Each call replaces m_handles. On any failure the partly built handles stay, and the destructor
// frees them.
bool TimingProbe::open(const pa_sample_spec &spec)
{
    m_spec = spec;
    m_handles = std::make_unique<Handles>();
    Handles &h = *m_handles;
    h.loop.reset(pa_threaded_mainloop_new());
    // The loop thread starts before the lock is taken, so every later call on the context or
    // stream runs under the lock.
    if (!h.loop || pa_threaded_mainloop_start(h.loop.get()) < 0)
        return false;
    std::lock_guard guard(h);
    h.context.reset(pa_context_new(pa_threaded_mainloop_get_api(h.loop.get()), "outputbench timing"));
    // A null server lets the library pick the server, and NOAUTOSPAWN stops it from starting a
    // server when none runs.
    if (!h.context || pa_context_connect(h.context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    pa_context *context = h.context.get();
    // Stops the wait on READY or on any failed or terminated state; the check after it tells these
    // apart.
    const auto settled = [context] {
        const pa_context_state_t st = pa_context_get_state(context);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    };
    if (!waitUntil(settled) || pa_context_get_state(context) != PA_CONTEXT_READY)
        return false;

    h.stream.reset(pa_stream_new(context, "timing", &spec, nullptr));
    if (!h.stream)
        return false;
    pa_stream *stream = h.stream.get();
    pa_stream_set_write_callback(
        stream, [](pa_stream *, size_t nbytes, void *self) { static_cast<TimingProbe *>(self)->feed(nbytes); }, this);
    const pa_buffer_attr attr = PulseStream::bufferFor(spec); // as the output asks for it
    // AUTO_TIMING_UPDATE keeps the timing info refreshed, and INTERPOLATE_TIMING lets
    // pa_stream_get_time be read between updates.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return false;
    // Waits only until the stream leaves CREATING; a failure there also ends the wait, and open
    // then returns false.
    return waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }) &&
           pa_stream_get_state(stream) == PA_STREAM_READY;
}

// As the output feeds its stream; once all is written, the timing and the drain are asked
// for, in that order, so that the timing counts every byte of the clip.
void TimingProbe::feed(size_t maxBytes)
{
    pa_stream *stream = m_handles->stream.get();
    // emptied is stamped at most once per clip, and only after the whole clip is written.
    if (m_samples && m_written && !m_clip.emptied) {
        // The server asks for a whole buffer only when it holds nothing of ours.
        const pa_buffer_attr *attr = pa_stream_get_buffer_attr(stream);
        if (attr && maxBytes >= attr->tlength)
            m_clip.emptied = Clock::now();
    }
    if (!m_samples || m_written)
        return;
    const size_t frame = pa_frame_size(&m_spec);
    // Only whole frames are written. For example, with 4-byte frames, 4098 bytes left and maxBytes
    // 4096, n is 4096. A trailing partial frame is never written.
    const size_t n = std::min(m_samples->size() - m_offset, maxBytes) / frame * frame;
    if (n > 0) {
        // The clip's first block goes at the server's read index rather than after the previous
        // write index.
        const pa_seek_mode_t seek = m_offset == 0 ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
        if (pa_stream_write(stream, m_samples->data() + m_offset, n, nullptr, 0, seek) < 0)
            return; // the clip is not drained: the run ends
        m_offset += n;
    }
    // The clip counts as written once its whole frames are out, matching the rounding above.
    if (m_offset < m_samples->size() / frame * frame)
        return;
    m_written = true;
    // The timing request is made after the last write, so write_index includes the clip's last
    // byte.
    release(pa_stream_update_timing_info(
        stream,
        [](pa_stream *s, int success, void *userdata) {
            auto *self = static_cast<TimingProbe *>(userdata);
            const pa_timing_info *timing = pa_stream_get_timing_info(s);
            pa_usec_t playing = 0;
            // On any failure, estimate stays empty for this clip.
            if (!success || !timing || timing->write_index_corrupt || pa_stream_get_time(s, &playing) < 0)
                return;
            // The stream's time runs in bytes played; the clip's last byte is at the write index.
            const auto last = static_cast<int64_t>(pa_bytes_to_usec(static_cast<uint64_t>(timing->write_index),
                                                                    &self->m_spec));
            // For example, at 44100 Hz stereo S16 (176400 bytes/s), a write_index of 441000 bytes
            // is 2.5 s. If 2.3 s has played, the estimate is now plus 200 ms.
            self->m_clip.estimate = Clock::now() + std::chrono::microseconds(last - static_cast<int64_t>(playing));
        },
        this));
    // The drain is requested after the timing request. Its callback stamps drained whatever
    // success it reports.
    release(pa_stream_drain(
        stream,
        [](pa_stream *, int, void *userdata) { static_cast<TimingProbe *>(userdata)->m_clip.drained = Clock::now(); },
        this));
}

std::vector<TimingProbe::Clip> TimingProbe::play(const std::vector<uint8_t> &samples, int count,
                                                 const std::function<Clock::time_point()> &nextStart)
{
    std::vector<Clip> clips;
    for (int i = 0; i < count; ++i) {
        {
            std::lock_guard guard(*m_handles);
            // start is stamped under the lock just before the first write.
            m_clip = Clip{Clock::now(), std::nullopt, std::nullopt, std::nullopt};
            m_samples = &samples;
            m_offset = 0;
            m_written = false;
            // The first block is written here, from what the stream can take now, instead of
            // waiting for the server's next request.
            feed(pa_stream_writable_size(m_handles->stream.get()));
            // waitUntil releases the lock between checks, so the loop thread can keep calling feed
            // until the drain is acknowledged.
            const bool drained = waitUntil([this] { return m_clip.drained.has_value(); });
            // With m_samples cleared, later write callbacks neither write nor stamp emptied.
            m_samples = nullptr;
            // A clip whose drain did not arrive is not returned, and the clips after it are not
            // played.
            if (!drained)
                break;
            clips.push_back(m_clip);
        }
        // The sleep is outside the lock. nextStart is called after every clip, the last one
        // included.
        std::this_thread::sleep_until(nextStart());
    }
    return clips;
}
