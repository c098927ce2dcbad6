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
SinkResult PulseStream::play(const uint8_t *data, size_t length, uint32_t pauseFrames, Finished finished,
                             void *listener)
{
    if (const SinkResult r = begin(); r != SinkResult::Ok)
        return r;
    return append(data, length, pauseFrames, finished, listener);
}

// A new run: nothing of it written yet, its first byte where the server reads.
SinkResult PulseStream::begin()
{
    if (!isReady())
        return SinkResult::NoServer; // the server went away since the open
    m_entries.clear();
    m_feeding = 0;
    m_written = 0;
    m_drainRequested = false;
    m_drain.reset();
    m_watch.reset();
    m_runStart = -1;
    m_pendingUnderflows.clear();
    m_overdueAt = 0;
    return SinkResult::Ok;
}

SinkResult PulseStream::append(const uint8_t *data, size_t length, uint32_t pauseFrames, Finished finished,
                               void *listener)
{
    if (!isPlaying()) {
        if (const SinkResult r = begin(); r != SinkResult::Ok)
            return r;
    }
    if (!isReady())
        return SinkResult::NoServer;
    const size_t writable = pa_stream_writable_size(m_stream.get());
    if (writable == static_cast<size_t>(-1)) {
        qCWarning(lcPulse) << "cannot query the stream:" << errorText(m_stream.get());
        return SinkResult::NoServer;
    }
    const bool first = m_written == 0 && m_entries.empty();
    if (first && !m_held && pa_stream_is_corked(m_stream.get()) == 1)
        cork(false);
    Entry entry;
    entry.data = data;
    entry.length = length / m_clipFrame * m_clipFrame; // a ragged tail frame is never played
    entry.silence = size_t(pauseFrames) * m_servedFrame;
    const int64_t before = m_entries.empty() ? m_written : m_entries.back().end;
    entry.end = before + static_cast<int64_t>(entry.silence + entry.length / m_clipFrame * m_servedFrame);
    entry.finished = finished;
    entry.listener = listener;
    m_entries.push_back(entry);
    // The server holds what it asked for and did not get, less than its target length; the
    // buffer takes up to its maximum length. Past that the server drops what comes, so what
    // the run has there and not yet played counts against it (by the last timing, or all of
    // it before the first).
    size_t room = writable;
    if (const pa_buffer_attr *attr = pa_stream_get_buffer_attr(m_stream.get());
        attr && attr->maxlength != static_cast<uint32_t>(-1) && attr->maxlength > attr->tlength) {
        if (first) {
            room += attr->maxlength - attr->tlength;
        } else {
            int64_t held = m_written;
            const pa_timing_info *timing = pa_stream_get_timing_info(m_stream.get());
            if (m_runStart >= 0 && timing && !timing->read_index_corrupt)
                held = std::clamp<int64_t>(m_runStart + m_written - timing->read_index, 0, m_written);
            room = std::max(room, held < int64_t{attr->maxlength} ? size_t(attr->maxlength - uint64_t(held)) : 0);
        }
    }
    if (!feed(room)) {
        // Refused, so no Finished is due for it; the clips before it play on.
        m_entries.pop_back();
        if (m_feeding > m_entries.size())
            m_feeding = m_entries.size();
        if (first) {
            m_drain.reset();
            cork(true);
        }
        return SinkResult::Error;
    }
    if (first)
        m_timing.reset(pa_stream_update_timing_info(m_stream.get(), &PulseStream::onTiming, this));
    extendOverdue(entry.silence + entry.length / m_clipFrame * m_servedFrame);
    watch();
    return SinkResult::Ok;
}

uint32_t PulseStream::pauseFrames(uint32_t pauseMs)
{
    const uint64_t exact = uint64_t(pauseMs) * m_spec.rate + m_pauseCarry;
    m_pauseCarry = exact % 1000;
    return static_cast<uint32_t>(exact / 1000);
}

// A reused stream asks the server nothing before it plays, so a server that has stopped
// answering shows only here: its drain never completes. Held, its clips wait for the stream
// before it, which has a bound of its own.
void PulseStream::extendOverdue(size_t servedBytes)
{
    const pa_usec_t now = pa_rtclock_now();
    if (m_overdueAt == 0 || m_overdueAt < now)
        m_overdueAt = now + StreamTimeout;
    m_overdueAt += pa_bytes_to_usec(servedBytes, &m_spec);
    if (m_held)
        return;
    pa_context *context = pa_stream_get_context(m_stream.get());
    m_overdue = TimeEventPtr(pa_context_rttime_new(context, m_overdueAt, &PulseStream::onOverdue, this),
                             TimeEventDeleter{m_connection.api()});
}

void PulseStream::hold()
{
    m_held = true;
    cork(true);
}

// On the loop thread: the stream before has ended, this one's clips sound now.
void PulseStream::release()
{
    if (!m_held)
        return;
    m_held = false;
    if (!isPlaying())
        return;
    if (!isReady()) {
        finish();
        return;
    }
    cork(false);
    m_overdueAt = 0;
    extendOverdue(static_cast<size_t>(m_entries.back().end));
    if (!feed(0))
        finish();
    watch();
}

// Hands the server up to maxBytes more of the run, silences and clips in order; asks for the
// drain once all is handed over, so that a clip shorter than the prebuffer starts at once and
// the end waits for its last sample.
bool PulseStream::feed(size_t maxBytes)
{
    if (!isPlaying())
        return true;
    while (m_feeding < m_entries.size()) {
        Entry &e = m_entries[m_feeding];
        const size_t clipServed = e.length / m_clipFrame * m_servedFrame;
        if (e.written >= e.silence + clipServed) {
            ++m_feeding;
            continue;
        }
        size_t servedBytes = 0;
        const void *bytes = nullptr;
        size_t clipBytes = 0;
        if (e.written < e.silence) {
            servedBytes = std::min(e.silence - e.written, maxBytes / m_servedFrame * m_servedFrame);
            if (servedBytes == 0)
                break;
            m_served.resize(servedBytes);
            std::fill(m_served.begin(), m_served.end(), traitsOf(traitsOf(m_sample).served).silence);
            bytes = m_served.data();
        } else {
            // n bytes of the clip, as many whole frames as the server takes in maxBytes of its form.
            const size_t offset = (e.written - e.silence) / m_servedFrame * m_clipFrame;
            clipBytes = std::min(e.length - offset, maxBytes / m_servedFrame * m_clipFrame) / m_clipFrame * m_clipFrame;
            if (clipBytes == 0)
                break;
            servedBytes = clipBytes / m_clipFrame * m_servedFrame;
            bytes = e.data + offset;
            if (traitsOf(m_sample).served != m_sample) {
                m_served.resize(servedBytes);
                serveSamples(m_sample, {e.data + offset, clipBytes}, m_served.data());
                bytes = m_served.data();
            }
        }
        // A run starts where the server reads now: after a drain PipeWire's service reads on
        // past the last byte written, and a clip written after that would lose its head.
        const pa_seek_mode_t seek = m_written == 0 ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
        // Copied by the library (no free callback), so the converted samples need not stay.
        if (pa_stream_write(m_stream.get(), bytes, servedBytes, nullptr, 0, seek) < 0) {
            qCWarning(lcPulse) << "cannot write to the stream:" << errorText(m_stream.get());
            return false;
        }
        e.written += servedBytes;
        m_written += static_cast<int64_t>(servedBytes);
        maxBytes -= servedBytes;
    }
    if (m_feeding < m_entries.size() || m_held || m_drain)
        return true;
    return requestDrain();
}

// One drain at a time: the one asked for covers what was written then, and what is appended
// after it waits for a drain of its own, whatever the server makes of writes after a drain.
bool PulseStream::requestDrain()
{
    m_drainRequested = true;
    m_drainCovers = m_written;
    m_drain.reset(pa_stream_drain(m_stream.get(), &PulseStream::onDrained, this));
    if (!m_drain) {
        qCWarning(lcPulse) << "cannot drain the stream:" << errorText(m_stream.get());
        return false;
    }
    return true;
}

// The server played silence for want of samples. Only one between the run's first and last
// byte lost a piece of it; one at its end is the stream going idle, and one told late may be
// of the run before. Where it happened is judged once the run's place is known.
void PulseStream::onUnderflow(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    if (!self->isPlaying())
        return;
    const int64_t at = pa_stream_get_underflow_index(stream);
    if (self->m_runStart < 0 && at >= 0)
        self->m_pendingUnderflows.push_back(at);
    else
        self->judgeUnderflow(at);
}

void PulseStream::onTiming(pa_stream *stream, int success, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    releaseCompleted(self->m_timing);
    const pa_timing_info *timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!self->isPlaying() || !timing || timing->write_index_corrupt)
        return;
    if (self->m_runStart < 0) {
        // The write index counts every byte handed over so far, the run's all in one piece.
        self->m_runStart = timing->write_index - self->m_written;
        for (const int64_t at : std::exchange(self->m_pendingUnderflows, {}))
            self->judgeUnderflow(at);
    }
    self->endHeard();
}

// at: the server's byte count where it ran dry, or -1 when it did not tell (a server before
// 1.0): then only the bytes not yet handed over tell.
void PulseStream::judgeUnderflow(int64_t at)
{
    const int64_t planned = m_entries.empty() ? m_written : m_entries.back().end;
    const bool within = at < 0 ? !m_drainRequested : m_runStart >= 0 && at > m_runStart && at < m_runStart + planned;
    if (!within)
        return;
    ++m_underflows;
    qCWarning(lcPulse).nospace() << "the stream ran dry "
                                 << (at < 0 ? msOfServed(m_written) : msOfServed(at - m_runStart)) << " ms into "
                                 << msOfServed(planned) << " ms of clips (" << m_spec.rate << " Hz, "
                                 << m_spec.channels << " channels): a piece of them was not heard";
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

// The clip in front ends by the stream's timing when clips follow it in the same stream (the
// drain would wait for theirs too): ask where the server plays now, and again when its last
// sample should have been heard.
void PulseStream::watch()
{
    if (m_entries.size() < 2 || m_held || m_timing || m_watch || !isReady())
        return;
    m_timing.reset(pa_stream_update_timing_info(m_stream.get(), &PulseStream::onTiming, this));
}

void PulseStream::onWatch(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    self->m_watch.reset();
    self->watch();
}

// On the loop thread, with fresh timing: ends the clips whose last sample the server has played
// (its time counts the sink's latency off), and sets the watch for the next end.
void PulseStream::endHeard()
{
    if (m_runStart < 0 || m_held)
        return;
    pa_usec_t heard = 0;
    if (pa_stream_get_time(m_stream.get(), &heard) < 0)
        return;
    while (m_entries.size() >= 2 && m_entries.front().written == m_entries.front().silence
                                                                       + m_entries.front().length / m_clipFrame * m_servedFrame) {
        const pa_usec_t end = pa_bytes_to_usec(static_cast<uint64_t>(m_runStart + m_entries.front().end), &m_spec);
        if (heard < end) {
            pa_context *context = pa_stream_get_context(m_stream.get());
            m_watch = TimeEventPtr(pa_context_rttime_new(context, pa_rtclock_now() + (end - heard), &PulseStream::onWatch, this),
                                   TimeEventDeleter{m_connection.api()});
            return;
        }
        finishFront();
    }
    if (m_entries.size() >= 2) {
        // The front one is not all written yet: look again in a while.
        pa_context *context = pa_stream_get_context(m_stream.get());
        m_watch = TimeEventPtr(pa_context_rttime_new(context, pa_rtclock_now() + 10 * PA_USEC_PER_MSEC,
                                                     &PulseStream::onWatch, this),
                               TimeEventDeleter{m_connection.api()});
    }
}

// Drain: the server has played the last sample written when it was asked for.
void PulseStream::onDrained(pa_stream *stream, int success, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    releaseCompleted(self->m_drain);
    if (!success) {
        qCWarning(lcPulse) << "drain did not complete:" << errorText(stream);
        self->finish();
        return;
    }
    while (self->isPlaying() && self->m_entries.front().end <= self->m_drainCovers && self->m_entries.size() > 1)
        self->finishFront();
    if (self->isPlaying() && self->m_entries.front().end <= self->m_drainCovers) {
        self->finish(); // the last one
        return;
    }
    // Clips appended after the drain was asked for: they want one of their own.
    if (self->isPlaying() && !self->feed(0))
        self->finish();
}

void PulseStream::onOverdue(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *self = static_cast<PulseStream *>(userdata);
    self->m_connection.giveUp("the end of a clip"); // ends the clip if this stream is over it
    self->finish();
}

// Flush, not cork: the server drops what it holds and rewinds the sink, so the clips stop at once.
void PulseStream::stop()
{
    if (isPlaying()) {
        m_drain.reset();
        m_watch.reset();
        m_feeding = m_entries.size(); // feed no more
        m_drainRequested = true;
        if (isReady()) {
            m_flush.reset(pa_stream_flush(m_stream.get(), &PulseStream::onFlushed, this));
            if (!m_flush)
                qCWarning(lcPulse) << "cannot flush the stream:" << errorText(m_stream.get());
            else if (!m_connection.waitFor(pa_stream_get_context(m_stream.get()), [this] { return !isPlaying(); },
                                           FlushTimeout))
                m_connection.giveUp("a flush"); // ends this stream's clips too
        }
        // The server could not be asked or did not answer: the clips are over all the same.
        finish();
    }
    // The loop thread runs it at once; after this nothing of these clips is pending.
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
        if (self->isPlaying() && st == PA_STREAM_FAILED)
            qCWarning(lcPulse) << "stream lost while playing:" << errorText(stream);
        self->finish();
        return;
    }
    self->m_connection.signal();
}

// On the loop thread: the clip in front was heard whole, and clips follow it.
void PulseStream::finishFront()
{
    const Entry e = m_entries.front();
    m_entries.pop_front();
    if (m_feeding > 0)
        --m_feeding;
    if (e.finished)
        e.finished(e.listener);
    m_connection.signal();
}

// The Finished of every clip in play, in order; later calls find nothing in play. On the loop
// thread they are called at once, from anywhere else handed to the loop thread.
void PulseStream::finish()
{
    m_drain.reset();
    m_flush.reset();
    m_timing.reset();
    m_watch.reset();
    m_pendingUnderflows.clear();
    m_overdue.reset();
    if (isPlaying()) {
        for (const Entry &e : m_entries)
            m_notices.push_back({e.finished, e.listener});
        m_entries.clear();
        m_feeding = 0;
        m_written = 0;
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
    for (const Notice &n : std::exchange(m_notices, {})) {
        if (n.finished)
            n.finished(n.listener);
    }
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
    m_watch.reset();
    m_overdue.reset();
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream.get())) && pa_stream_disconnect(m_stream.get()) < 0)
        qCWarning(lcPulse) << "cannot disconnect the stream:" << errorText(m_stream.get());
}
