#include "pulseoutput.h"

#include <QLoggingCategory>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

Q_LOGGING_CATEGORY(lcPulse, "clipseq.pulse")

namespace {

// A server that accepts the connection but never answers must not hang the window thread.
constexpr pa_usec_t ConnectTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t StreamTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t FlushTimeout = 1 * PA_USEC_PER_SEC;
// Tens of milliseconds, not the server's power-saving default of two seconds. Start, stop and
// end do not wait for this buffer (a clip starts as soon as it is written, a reset rewinds the
// sink, the drain ends at the last sample); it only has to outlast a busy machine's delays in
// feeding a long clip, which 30 ms did not always do.
constexpr pa_usec_t TargetLatency = 80 * PA_USEC_PER_MSEC;

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop *loop) const
    {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};
struct ContextDeleter {
    void operator()(pa_context *context) const
    {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamDeleter {
    void operator()(pa_stream *stream) const { pa_stream_unref(stream); }
};
struct OperationDeleter {
    // Cancelled first: its callback must never run for an owner that dropped it.
    void operator()(pa_operation *op) const
    {
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
};
using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

// The threaded main loop's lock as a BasicLockable, for std::lock_guard.
struct LoopLock {
    pa_threaded_mainloop *loop = nullptr;
    void lock() { pa_threaded_mainloop_lock(loop); }
    void unlock() { pa_threaded_mainloop_unlock(loop); }
};

// The sample format a format record names, or false when the output refuses it. Only the
// 18 bytes of the record are looked at; cbSize announces nothing we would read.
bool sampleSpecFor(const WaveFormat &f, pa_sample_spec *spec)
{
    pa_sample_format_t sample = PA_SAMPLE_INVALID;
    switch (f.formatTag) {
    case FormatTag::Pcm:
        switch (f.bitsPerSample) {
        case 8: sample = PA_SAMPLE_U8; break;
        case 16: sample = PA_SAMPLE_S16LE; break;
        case 24: sample = PA_SAMPLE_S24LE; break;
        case 32: sample = PA_SAMPLE_S32LE; break;
        default: return false;
        }
        break;
    case FormatTag::IeeeFloat:
        if (f.bitsPerSample != 32)
            return false;
        sample = PA_SAMPLE_FLOAT32LE;
        break;
    case FormatTag::ALaw:
    case FormatTag::MuLaw:
        if (f.bitsPerSample != 8)
            return false;
        sample = f.formatTag == FormatTag::ALaw ? PA_SAMPLE_ALAW : PA_SAMPLE_ULAW;
        break;
    default:
        return false;
    }
    if (f.channels == 0 || f.channels > PA_CHANNELS_MAX || f.sampleRate == 0)
        return false;
    // The consistency the system's own checks demand, so that frames and bytes agree.
    const uint32_t align = uint32_t{f.channels} * f.bitsPerSample / 8;
    if (f.blockAlign != align || uint64_t{f.byteRate} != uint64_t{f.sampleRate} * align)
        return false;
    spec->format = sample;
    spec->rate = f.sampleRate;
    spec->channels = static_cast<uint8_t>(f.channels);
    return pa_sample_spec_valid(spec) != 0;
}

const char *errorText(pa_context *context)
{
    return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN);
}

} // namespace

struct PulseOutput::Private {
    struct Stream;

    // Declared first so that it is freed last.
    MainloopPtr loop;
    ContextPtr context;
    std::map<OutputHandle, std::unique_ptr<Stream>> streams;
    OutputHandle lastHandle = 0;

    LoopLock mutex; // over loop, once it runs

    LoopLock &lock() { return mutex; }
    void signal() { pa_threaded_mainloop_signal(loop.get(), 0); }
    bool startLoop();
    OutputResult connect();
    template <typename Done>
    bool waitFor(pa_context *timerContext, Done done, pa_usec_t timeout);
    Stream *find(OutputHandle handle);
    // Runs f on the handle's stream under the lock; InvalidHandle when there is no such stream.
    template <typename F>
    OutputResult withStream(OutputHandle handle, F f)
    {
        if (!loop)
            return OutputResult::InvalidHandle;
        std::lock_guard guard(lock());
        Stream *s = find(handle);
        return s ? f(*s) : OutputResult::InvalidHandle;
    }
    void resetStream(Stream &stream);
    void closeStream(OutputHandle handle);

    static void contextState(pa_context *context, void *userdata);
};

// One playback stream: the one open output with its one pending buffer.
struct PulseOutput::Private::Stream {
    Private *owner = nullptr;
    OutputHandle handle = 0;
    StreamPtr stream;
    OutputCallback callback = nullptr;
    void *context = nullptr;
    size_t frameSize = 1;

    // The written buffer until its Done notice; the caller keeps it alive until close.
    OutputBuffer *header = nullptr;
    size_t length = 0; // bytes of it to play, whole frames
    size_t offset = 0; // bytes of it handed to the server so far
    bool drainRequested = false;
    OperationPtr drain;
    OperationPtr flush;

    bool feed(size_t maxBytes);
    void finish();

    static void state(pa_stream *s, void *userdata);
    static void writable(pa_stream *s, size_t nbytes, void *userdata);
    // The drain or the flush has completed: the buffer is done.
    template <OperationPtr Stream::*Op>
    static void completed(pa_stream *s, int success, void *userdata);
};

// Hands the server up to maxBytes more of the buffer; asks for the drain once all is handed
// over, so that a clip shorter than the prebuffer starts at once and Done waits for its last sample.
bool PulseOutput::Private::Stream::feed(size_t maxBytes)
{
    if (!header || drainRequested)
        return true;
    const size_t n = std::min(length - offset, maxBytes) / frameSize * frameSize;
    if (n > 0) {
        if (pa_stream_write(stream.get(), header->data + offset, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            qCWarning(lcPulse) << "cannot write to the stream:" << errorText(pa_stream_get_context(stream.get()));
            return false;
        }
        offset += n;
    }
    if (offset < length)
        return true;
    drainRequested = true;
    drain.reset(pa_stream_drain(stream.get(), &Stream::completed<&Stream::drain>, this));
    if (!drain) {
        qCWarning(lcPulse) << "cannot drain the stream:" << errorText(pa_stream_get_context(stream.get()));
        return false;
    }
    return true;
}

// The one Done notice of the pending buffer; later calls find nothing pending.
void PulseOutput::Private::Stream::finish()
{
    drain.reset();
    flush.reset();
    if (header) {
        OutputBuffer *done = header;
        header = nullptr;
        done->flags = (done->flags & ~BufferFlag::Queued) | BufferFlag::Done;
        if (callback)
            callback(handle, OutputNotice::Done, context);
    }
    owner->signal();
}

void PulseOutput::Private::Stream::state(pa_stream *s, void *userdata)
{
    auto *self = static_cast<Stream *>(userdata);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
        if (self->header)
            qCWarning(lcPulse) << "stream lost while playing:" << errorText(pa_stream_get_context(s));
        // A lost stream still ends its clip: the caller must never wait for ever.
        self->finish();
        return;
    }
    self->owner->signal();
}

void PulseOutput::Private::Stream::writable(pa_stream *, size_t nbytes, void *userdata)
{
    auto *self = static_cast<Stream *>(userdata);
    if (!self->feed(nbytes))
        self->finish();
}

// Complete, so let go of it rather than cancel it.
template <OperationPtr PulseOutput::Private::Stream::*Op>
void PulseOutput::Private::Stream::completed(pa_stream *s, int success, void *userdata)
{
    auto *self = static_cast<Stream *>(userdata);
    if (pa_operation *op = (self->*Op).release())
        pa_operation_unref(op);
    if (!success)
        qCWarning(lcPulse) << (Op == &Stream::drain ? "drain" : "flush")
                           << "did not complete:" << errorText(pa_stream_get_context(s));
    self->finish();
}

void PulseOutput::Private::contextState(pa_context *context, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    const pa_context_state_t st = pa_context_get_state(context);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        qCWarning(lcPulse) << "connection to the sound server lost:" << errorText(context);
        for (auto &[handle, stream] : self->streams)
            stream->finish();
    }
    self->signal();
}

bool PulseOutput::Private::startLoop()
{
    if (loop)
        return true;
    MainloopPtr created(pa_threaded_mainloop_new());
    if (!created) {
        qCWarning(lcPulse) << "cannot create the sound server's main loop";
        return false;
    }
    pa_threaded_mainloop_set_name(created.get(), "clipseq-pulse");
    if (pa_threaded_mainloop_start(created.get()) < 0) {
        qCWarning(lcPulse) << "cannot start the sound server's main loop";
        pa_threaded_mainloop_free(created.release()); // never started: nothing to stop
        return false;
    }
    loop = std::move(created);
    mutex.loop = loop.get();
    return true;
}

namespace {
struct Deadline {
    pa_threaded_mainloop *loop = nullptr;
    bool passed = false;
};
void deadlinePassed(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *deadline = static_cast<Deadline *>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}
} // namespace

// Waits, with the lock held, until done() or the timeout; every callback that changes what
// done() looks at signals the loop.
template <typename Done>
bool PulseOutput::Private::waitFor(pa_context *timerContext, Done done, pa_usec_t timeout)
{
    if (done())
        return true;
    Deadline deadline{loop.get()};
    pa_time_event *timer = pa_context_rttime_new(timerContext, pa_rtclock_now() + timeout, deadlinePassed, &deadline);
    if (!timer) {
        qCWarning(lcPulse) << "cannot set a timer:" << errorText(timerContext);
        return false;
    }
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(loop.get());
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop.get());
    api->time_free(timer);
    return done();
}

// The one connection, made at the first open and made anew once it is lost.
OutputResult PulseOutput::Private::connect()
{
    if (context && pa_context_get_state(context.get()) == PA_CONTEXT_READY)
        return OutputResult::Ok;
    context.reset();

    ContextPtr created(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "clipseq"));
    if (!created) {
        qCWarning(lcPulse) << "cannot create a sound server context";
        return OutputResult::NoMemory;
    }
    pa_context_set_state_callback(created.get(), &Private::contextState, this);
    // No autospawn: a machine without a running server has no device, it does not get one.
    if (pa_context_connect(created.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        qCWarning(lcPulse) << "cannot connect to the sound server:" << errorText(created.get());
        return OutputResult::NoDevice;
    }
    const bool settled = waitFor(
        created.get(),
        [&] {
            const pa_context_state_t st = pa_context_get_state(created.get());
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        },
        ConnectTimeout);
    if (!settled || pa_context_get_state(created.get()) != PA_CONTEXT_READY) {
        qCWarning(lcPulse) << "no sound server:" << (settled ? errorText(created.get()) : "it does not answer");
        return OutputResult::NoDevice;
    }
    context = std::move(created);
    return OutputResult::Ok;
}

PulseOutput::Private::Stream *PulseOutput::Private::find(OutputHandle handle)
{
    const auto it = streams.find(handle);
    return it == streams.end() ? nullptr : it->second.get();
}

// Silences at once and returns the pending buffer as done before it returns, so that the
// unprepare and close that follow find nothing playing.
void PulseOutput::Private::resetStream(Stream &s)
{
    if (!s.header)
        return;
    s.drain.reset();
    s.offset = s.length; // feed no more
    s.drainRequested = true;
    if (pa_stream_get_state(s.stream.get()) == PA_STREAM_READY) {
        // Flush, not cork: the server drops what it holds and rewinds the sink.
        s.flush.reset(pa_stream_flush(s.stream.get(), &Stream::completed<&Stream::flush>, &s));
        if (!s.flush)
            qCWarning(lcPulse) << "cannot flush the stream:" << errorText(context.get());
        else if (!waitFor(context.get(), [&] { return s.header == nullptr; }, FlushTimeout))
            qCWarning(lcPulse) << "the sound server does not answer a flush";
    }
    // The server could not be asked or did not answer: Done is due all the same.
    if (s.header)
        s.finish();
}

void PulseOutput::Private::closeStream(OutputHandle handle)
{
    const auto it = streams.find(handle);
    if (it == streams.end())
        return;
    Stream &s = *it->second;
    pa_stream *stream = s.stream.get();
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    s.drain.reset();
    s.flush.reset();
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && pa_stream_disconnect(stream) < 0)
        qCWarning(lcPulse) << "cannot disconnect the stream:" << errorText(context.get());
    streams.erase(it);
}

PulseOutput::PulseOutput() : d(std::make_unique<Private>()) {}

PulseOutput::~PulseOutput()
{
    if (!d->loop)
        return;
    {
        // Whoever still has a buffer here is going away too: no notices, just let go.
        std::lock_guard guard(d->lock());
        while (!d->streams.empty())
            d->closeStream(d->streams.begin()->first);
        d->context.reset();
    }
    d->loop.reset();
}

OutputResult PulseOutput::open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format,
                               OutputCallback callback, void *context)
{
    if (!handle)
        return OutputResult::Error;
    if (deviceId != DefaultDevice)
        return OutputResult::BadDevice;
    pa_sample_spec spec{};
    pa_channel_map map{};
    if (!sampleSpecFor(format, &spec) || !pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX))
        return OutputResult::BadFormat;
    if (!d->startLoop())
        return OutputResult::NoMemory;

    std::lock_guard guard(d->lock());
    if (const OutputResult r = d->connect(); r != OutputResult::Ok)
        return r;
    pa_context *pa = d->context.get();

    auto s = std::make_unique<Private::Stream>();
    s->owner = d.get();
    s->callback = callback;
    s->context = context;
    s->frameSize = pa_frame_size(&spec);
    s->stream.reset(pa_stream_new(pa, "clip", &spec, &map));
    if (!s->stream) {
        qCWarning(lcPulse) << "cannot create a stream:" << errorText(pa);
        return pa_context_errno(pa) == PA_ERR_INVALID ? OutputResult::BadFormat : OutputResult::NoMemory;
    }
    pa_stream *stream = s->stream.get();
    pa_stream_set_state_callback(stream, &Private::Stream::state, s.get());
    pa_stream_set_write_callback(stream, &Private::Stream::writable, s.get());

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TargetLatency, &spec));
    attr.prebuf = static_cast<uint32_t>(-1); // a prebuf of 0 never completes its drain
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto detach = [&] {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
    };
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        qCWarning(lcPulse) << "cannot connect a stream:" << errorText(pa);
        detach();
        return OutputResult::NoDevice;
    }
    const bool settled = d->waitFor(
        pa,
        [&] {
            const pa_stream_state_t st = pa_stream_get_state(stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        StreamTimeout);
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        const int error = pa_context_errno(pa);
        qCWarning(lcPulse) << "the stream did not start:"
                           << (settled ? pa_strerror(error) : "the server does not answer");
        detach();
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && pa_stream_disconnect(stream) < 0)
            qCWarning(lcPulse) << "cannot disconnect the stream:" << errorText(pa);
        const bool refusedFormat = settled && PA_CONTEXT_IS_GOOD(pa_context_get_state(pa)) &&
                                   (error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID);
        return refusedFormat ? OutputResult::BadFormat : OutputResult::NoDevice;
    }

    do
        ++d->lastHandle;
    while (d->lastHandle == 0 || d->streams.count(d->lastHandle));
    s->handle = d->lastHandle;
    *handle = s->handle;
    d->streams.emplace(s->handle, std::move(s));
    return OutputResult::Ok;
}

OutputResult PulseOutput::prepare(OutputHandle handle, OutputBuffer *header)
{
    return d->withStream(handle, [&](Private::Stream &) {
        if (!header)
            return OutputResult::Error;
        header->flags |= BufferFlag::Prepared;
        return OutputResult::Ok;
    });
}

OutputResult PulseOutput::write(OutputHandle handle, OutputBuffer *header)
{
    return d->withStream(handle, [&](Private::Stream &s) {
        if (!header || (header->length > 0 && !header->data))
            return OutputResult::Error;
        if (!(header->flags & BufferFlag::Prepared))
            return OutputResult::Unprepared;
        if (s.header)
            return OutputResult::StillPlaying;
        if (pa_stream_get_state(s.stream.get()) != PA_STREAM_READY)
            return OutputResult::NoDevice; // the server went away since the open
        const size_t writable = pa_stream_writable_size(s.stream.get());
        if (writable == static_cast<size_t>(-1)) {
            qCWarning(lcPulse) << "cannot query the stream:" << errorText(d->context.get());
            return OutputResult::NoDevice;
        }

        header->flags = (header->flags & ~BufferFlag::Done) | BufferFlag::Queued;
        s.header = header;
        s.length = header->length / s.frameSize * s.frameSize; // a ragged tail frame is never played
        s.offset = 0;
        s.drainRequested = false;
        if (!s.feed(writable)) {
            // Refused, so no Done is due for it.
            s.drain.reset();
            s.header = nullptr;
            header->flags &= ~BufferFlag::Queued;
            return OutputResult::Error;
        }
        return OutputResult::Ok;
    });
}

OutputResult PulseOutput::reset(OutputHandle handle)
{
    return d->withStream(handle, [&](Private::Stream &s) {
        d->resetStream(s);
        return OutputResult::Ok;
    });
}

OutputResult PulseOutput::unprepare(OutputHandle handle, OutputBuffer *header)
{
    return d->withStream(handle, [&](Private::Stream &s) {
        if (!header)
            return OutputResult::Error;
        if (s.header == header)
            return OutputResult::StillPlaying;
        header->flags &= ~BufferFlag::Prepared;
        return OutputResult::Ok;
    });
}

OutputResult PulseOutput::close(OutputHandle handle)
{
    return d->withStream(handle, [&](Private::Stream &s) {
        // A buffer still playing is returned first: it gets its one Done, and no stream is left behind.
        d->resetStream(s);
        d->closeStream(handle);
        return OutputResult::Ok;
    });
}
