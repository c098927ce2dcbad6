#include "pulsestream.h"

#include "pulseconnection.h"

#include <algorithm>
#include <utility>

namespace {

constexpr pa_usec_t StreamTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t FlushTimeout = 1 * PA_USEC_PER_SEC;

const char *errorText(pa_stream *stream)
{
    pa_context *context = stream ? pa_stream_get_context(stream) : nullptr;
    return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN);
}

} // namespace

PulseStream::PulseStream(PulseConnection &connection, std::atomic<uint64_t> &underflows)
    : m_connection(connection), m_underflows(underflows)
{}

// The target is tens of milliseconds, not the server's power-saving default of two seconds:
// it sets the sink's latency, and so how soon a clip starts and its end is heard. A clip is
// handed over whole all the same, up to the maximum length (the server's default, megabytes),
// so a busy machine cannot starve it; a flush drops what waits past the target.
// The request size sets what the server leaves to the sink, (buffer - 2 requests) / 2, and
// with it how soon a clip starts and its end is reported when nothing else plays. The
// default request, a quarter of the buffer, would leave the sink 20 ms: PipeWire then runs its
// graph in cycles of 10.7 ms and a clip's end comes some 21 ms late, on PulseAudio too.
// Requests of 30 ms leave the sink 10 ms, which PipeWire's PulseAudio service serves with
// its shortest cycle (5.3 ms), and still hold 50 ms in hand when the server asks for more.
pa_buffer_attr PulseStream::bufferFor(const pa_sample_spec &spec)
{
    constexpr pa_usec_t Target = 80 * PA_USEC_PER_MSEC;
    constexpr pa_usec_t Request = 30 * PA_USEC_PER_MSEC;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(Target, &spec));
    attr.prebuf = static_cast<uint32_t>(-1); // a prebuf of 0 never completes its drain
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(Request, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

// Create, connect, wait until the server has made it. A stream that did not open is closed
// by its owner, as any other.
SinkResult PulseStream::open(SampleFormat sample, const pa_sample_spec &spec, const pa_channel_map &map)
{
    pa_mainloop_api *api = m_connection.api();
    m_notice = DeferEventPtr(api->defer_new(api, &PulseStream::onNotice, this), DeferEventDeleter{api});
    if (!m_notice)
        return SinkResult::Error;
    api->defer_enable(m_notice.get(), 0);

    pa_context *context = m_connection.context();
    m_sample = sample;
    m_spec = spec;
    m_map = map;
    m_clipFrame = size_t(traitsOf(sample).bytes) * spec.channels;
    m_servedFrame = pa_frame_size(&spec);
    m_stream.reset(pa_stream_new(context, "clip", &spec, &map));
    if (!m_stream) {
        qCWarning(lcPulse) << "cannot create a stream:" << pa_strerror(pa_context_errno(context));
        return pa_context_errno(context) == PA_ERR_INVALID ? SinkResult::BadFormat : SinkResult::Error;
    }
    pa_stream *stream = m_stream.get();
    pa_stream_set_state_callback(stream, &PulseStream::onState, this);
    pa_stream_set_write_callback(stream, &PulseStream::onWritable, this);
    pa_stream_set_underflow_callback(stream, &PulseStream::onUnderflow, this);

    const pa_buffer_attr attr = bufferFor(spec);
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        qCWarning(lcPulse) << "cannot connect a stream:" << errorText(stream);
        return SinkResult::NoServer;
    }
    const bool settled = m_connection.waitFor(
        context,
        [stream] {
            const pa_stream_state_t st = pa_stream_get_state(stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        StreamTimeout);
    if (settled && pa_stream_get_state(stream) == PA_STREAM_READY)
        return SinkResult::Ok;
    if (!settled) {
        // Disconnecting is no use before the server has made the stream: it would make it later
        // and keep it. Leaving the connection makes it drop the stream with everything else.
        detach();
        m_connection.giveUp("a new stream");
        return SinkResult::NoServer;
    }

    // The wait let the lock go: the context may have been replaced since. Ask the current one.
    context = m_connection.context();
    const bool answers = context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    const int error = context ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
    qCWarning(lcPulse) << "the stream did not start:" << pa_strerror(error);
    if (answers && (error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID))
        return SinkResult::BadFormat;
    // No sink by the name asked for (PULSE_SINK naming none), or none at all.
    if (answers && error == PA_ERR_NOENTITY)
        return SinkResult::NoSink;
    return SinkResult::NoServer;
}

bool PulseStream::isReady() const
{
    return m_stream && pa_stream_get_state(m_stream.get()) == PA_STREAM_READY;
}

// Feed: all the server's buffer holds now, the rest as it asks for it. The target latency
// only paces the server's requests; bytes past it wait in the buffer, and a flush drops them.
SinkResult PulseStream::play(const uint8_t *data, size_t length, Finished finished, void *listener)
{
    if (!isReady())
        return SinkResult::NoServer; // the server went away since the open
    const size_t writable = pa_stream_writable_size(m_stream.get());
    if (writable == static_cast<size_t>(-1)) {
        qCWarning(lcPulse) << "cannot query the stream:" << errorText(m_stream.get());
        return SinkResult::NoServer;
    }
    if (pa_stream_is_corked(m_stream.get()) == 1)
        cork(false);
    m_playing = true;
    m_data = data;
    m_length = length / m_clipFrame * m_clipFrame; // a ragged tail frame is never played
    m_offset = 0;
    m_drainRequested = false;
    m_finished = finished;
    m_listener = listener;
    // The server holds what it asked for and did not get, less than its target length; the
    // buffer takes up to its maximum length.
    size_t room = writable;
    if (const pa_buffer_attr *attr = pa_stream_get_buffer_attr(m_stream.get());
        attr && attr->maxlength != static_cast<uint32_t>(-1) && attr->maxlength > attr->tlength)
        room += attr->maxlength - attr->tlength;
    m_clipStart = -1;
    m_pendingUnderflows.clear();
    if (!feed(room)) {
        // Refused, so no Finished is due for it.
        m_drain.reset();
        m_playing = false;
        m_finished = nullptr;
        cork(true);
        return SinkResult::Error;
    }
    m_timing.reset(pa_stream_update_timing_info(m_stream.get(), &PulseStream::onTiming, this));
    // A reused stream asks the server nothing before it plays, so a server that has stopped
    // answering shows only here: its drain never completes.
    const pa_usec_t due =
        pa_rtclock_now() + pa_bytes_to_usec(m_length / m_clipFrame * m_servedFrame, &m_spec) + StreamTimeout;
    pa_context *context = pa_stream_get_context(m_stream.get());
    m_overdue = TimeEventPtr(pa_context_rttime_new(context, due, &PulseStream::onOverdue, this),
                             TimeEventDeleter{m_connection.api()});
    return SinkResult::Ok;
}

// Hands the server up to maxBytes more of the clip; asks for the drain once all is handed
// over, so that a clip shorter than the prebuffer starts at once and the end waits for its last sample.
bool PulseStream::feed(size_t maxBytes)
{
    if (!m_playing || m_drainRequested)
        return true;
    // n bytes of the clip, as many whole frames as the server takes in maxBytes of its form.
    const size_t n = std::min(m_length - m_offset, maxBytes / m_servedFrame * m_clipFrame) / m_clipFrame * m_clipFrame;
    if (n > 0) {
        const void *bytes = m_data + m_offset;
        const size_t servedBytes = n / m_clipFrame * m_servedFrame;
        if (traitsOf(m_sample).served != m_sample) {
            m_served.resize(servedBytes);
            serveSamples(m_sample, {m_data + m_offset, n}, m_served.data());
            bytes = m_served.data();
        }
        // A clip starts where the server reads now: after a drain PipeWire's service reads on
        // past the last byte written, and a clip written after that would lose its head.
        const pa_seek_mode_t seek = m_offset == 0 ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
        // Copied by the library (no free callback), so the converted samples need not stay.
        if (pa_stream_write(m_stream.get(), bytes, servedBytes, nullptr, 0, seek) < 0) {
            qCWarning(lcPulse) << "cannot write to the stream:" << errorText(m_stream.get());
            return false;
        }
        m_offset += n;
    }
    if (m_offset < m_length)
        return true;
    m_drainRequested = true;
    m_drain.reset(pa_stream_drain(m_stream.get(), &PulseStream::onDrained, this));
    if (!m_drain) {
        qCWarning(lcPulse) << "cannot drain the stream:" << errorText(m_stream.get());
        return false;
    }
    return true;
}

// The server played silence for want of samples. Only one between the clip's first and last
// byte lost a piece of it; one at its end is the stream going idle, and one told late may be
// of the clip before. Where it happened is judged once the clip's place is known.
void PulseStream::onUnderflow(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    if (!self->m_playing)
        return;
    const int64_t at = pa_stream_get_underflow_index(stream);
    if (self->m_clipStart < 0 && at >= 0)
        self->m_pendingUnderflows.push_back(at);
    else
        self->judgeUnderflow(at);
}

void PulseStream::onTiming(pa_stream *stream, int success, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    releaseCompleted(self->m_timing);
    const pa_timing_info *timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!self->m_playing || !timing || timing->write_index_corrupt)
        return;
    // The write index counts every byte handed over so far, the clip's all in one run.
    self->m_clipStart =
        timing->write_index - static_cast<int64_t>(self->m_offset / self->m_clipFrame * self->m_servedFrame);
    for (const int64_t at : std::exchange(self->m_pendingUnderflows, {}))
        self->judgeUnderflow(at);
}

// at: the server's byte count where it ran dry, or -1 when it did not tell (a server before
// 1.0): then only the bytes not yet handed over tell.
void PulseStream::judgeUnderflow(int64_t at)
{
    const auto served = static_cast<int64_t>(m_length / m_clipFrame * m_servedFrame);
    const bool within = at < 0 ? !m_drainRequested : m_clipStart >= 0 && at > m_clipStart && at < m_clipStart + served;
    if (!within)
        return;
    ++m_underflows;
    qCWarning(lcPulse).nospace() << "the stream ran dry "
                                 << (at < 0 ? msOfServed(static_cast<int64_t>(m_offset / m_clipFrame * m_servedFrame))
                                            : msOfServed(at - m_clipStart))
                                 << " ms into a clip of " << msOfServed(served) << " ms (" << m_spec.rate << " Hz, "
                                 << m_spec.channels << " channels): a piece of it was not heard";
}

uint64_t PulseStream::msOfServed(int64_t bytes) const
{
    return pa_bytes_to_usec(static_cast<uint64_t>(std::max<int64_t>(bytes, 0)), &m_spec) / PA_USEC_PER_MSEC;
}

void PulseStream::onWritable(pa_stream *, size_t nbytes, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    if (!self->feed(nbytes))
        self->finish();
}

// Drain: the server has played the last sample.
void PulseStream::onDrained(pa_stream *stream, int success, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    releaseCompleted(self->m_drain);
    if (!success)
        qCWarning(lcPulse) << "drain did not complete:" << errorText(stream);
    self->finish();
}

void PulseStream::onOverdue(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    self->m_connection.giveUp("the end of a clip"); // ends the clip if this stream is over it
    self->finish();
}

// Flush, not cork: the server drops what it holds and rewinds the sink, so the clip stops at once.
void PulseStream::stop()
{
    if (m_playing) {
        m_drain.reset();
        m_offset = m_length; // feed no more
        m_drainRequested = true;
        if (isReady()) {
            m_flush.reset(pa_stream_flush(m_stream.get(), &PulseStream::onFlushed, this));
            if (!m_flush)
                qCWarning(lcPulse) << "cannot flush the stream:" << errorText(m_stream.get());
            else if (!m_connection.waitFor(pa_stream_get_context(m_stream.get()), [this] { return !m_playing; },
                                           FlushTimeout))
                m_connection.giveUp("a flush"); // ends this stream's clip too
        }
        // The server could not be asked or did not answer: the clip is over all the same.
        finish();
    }
    // The loop thread runs it at once; after this nothing of this clip is pending.
    while (m_noticeDue)
        m_connection.wait();
}

void PulseStream::onFlushed(pa_stream *stream, int success, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    releaseCompleted(self->m_flush);
    if (!success)
        qCWarning(lcPulse) << "flush did not complete:" << errorText(stream);
    self->finish();
}

// Loss: a stream that failed or was ended still ends its clip, so nobody waits for ever.
void PulseStream::onState(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    const pa_stream_state_t st = pa_stream_get_state(stream);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
        // Terminated: the connection was left on purpose, which said why.
        if (self->m_playing && st == PA_STREAM_FAILED)
            qCWarning(lcPulse) << "stream lost while playing:" << errorText(stream);
        self->finish();
        return;
    }
    self->m_connection.signal();
}

// The one Finished of the clip in play; later calls find nothing in play. On the loop thread
// it is called at once, from anywhere else handed to the loop thread.
void PulseStream::finish()
{
    m_drain.reset();
    m_flush.reset();
    m_timing.reset();
    m_pendingUnderflows.clear();
    m_overdue.reset();
    if (m_playing) {
        m_playing = false;
        m_data = nullptr;
        // Corked until the next clip, so that a stream kept for it costs the server nothing:
        // PipeWire would run it every cycle, and a sink with it could never go idle.
        if (isReady())
            cork(true);
        if (m_connection.inLoopThread()) {
            deliver();
        } else {
            m_noticeDue = true;
            m_connection.api()->defer_enable(m_notice.get(), 1);
        }
    }
    m_connection.signal();
}

void PulseStream::onNotice(pa_mainloop_api *api, pa_defer_event *event, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    api->defer_enable(event, 0);
    self->m_noticeDue = false;
    self->deliver();
}

void PulseStream::deliver()
{
    if (const Finished finished = std::exchange(m_finished, nullptr))
        finished(m_listener);
    m_connection.signal();
}

// Nothing waits for it: the server takes the requests of a stream in order.
void PulseStream::cork(bool corked)
{
    if (pa_operation *op = pa_stream_cork(m_stream.get(), corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    else
        qCWarning(lcPulse) << "cannot" << (corked ? "cork" : "uncork") << "the stream:" << errorText(m_stream.get());
}

void PulseStream::detach()
{
    pa_stream_set_state_callback(m_stream.get(), nullptr, nullptr);
    pa_stream_set_write_callback(m_stream.get(), nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream.get(), nullptr, nullptr);
}

// Close: detach the callbacks, cancel what is pending, then disconnect and let go.
PulseStream::~PulseStream()
{
    m_notice.reset();
    if (!m_stream)
        return;
    detach();
    m_drain.reset();
    m_flush.reset();
    m_timing.reset();
    m_overdue.reset();
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream.get())) && pa_stream_disconnect(m_stream.get()) < 0)
        qCWarning(lcPulse) << "cannot disconnect the stream:" << errorText(m_stream.get());
}
