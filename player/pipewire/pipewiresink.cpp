#include "pipewiresink.h"

#include "resampler.h"
#include "sampleformat.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <QLoggingCategory>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

Q_LOGGING_CATEGORY(lcPipeWire, "clipseq.pipewire")

// The library's call macros (pw_loop_*, spa_pod_builder_add_object) expand to GNU statement
// expressions with GNU variadic commas, which clang's -Wpedantic reports in our code.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif

namespace {

// As the PulseAudio sink: longer than the gap between the clips of a phrase, short enough
// that an idle program lets go soon.
constexpr uint64_t IdleTimeNs = 1500 * SPA_NSEC_PER_MSEC;
// No call waits on the daemon longer than this.
constexpr int64_t AnswerTimeNs = 2 * SPA_NSEC_PER_SEC;
// A clip whose end has not come this long after its length ends anyway: the daemon froze.
constexpr uint64_t OverdueNs = 2 * SPA_NSEC_PER_SEC;
// Buffers the stream asks for: a fixed count, since with a range the converter's 2 wins.
constexpr int BufferCount = 8;
// Buffers kept queued ahead of the graph (the stream asks for more only once it has none left):
// with two, a busy machine left gaps in clips; with all of them queued, more gaps came than
// with four. A stop flushes them all the same.
constexpr uint32_t BuffersAhead = 4;
// The speaker of each bit of a channel mask, in bit order.
constexpr uint32_t Speakers[] = {
    SPA_AUDIO_CHANNEL_FL,  SPA_AUDIO_CHANNEL_FR,  SPA_AUDIO_CHANNEL_FC,  SPA_AUDIO_CHANNEL_LFE,
    SPA_AUDIO_CHANNEL_RL,  SPA_AUDIO_CHANNEL_RR,  SPA_AUDIO_CHANNEL_FLC, SPA_AUDIO_CHANNEL_FRC,
    SPA_AUDIO_CHANNEL_RC,  SPA_AUDIO_CHANNEL_SL,  SPA_AUDIO_CHANNEL_SR,  SPA_AUDIO_CHANNEL_TC,
    SPA_AUDIO_CHANNEL_TFL, SPA_AUDIO_CHANNEL_TFC, SPA_AUDIO_CHANNEL_TFR, SPA_AUDIO_CHANNEL_TRL,
    SPA_AUDIO_CHANNEL_TRC, SPA_AUDIO_CHANNEL_TRR,
};
constexpr uint32_t SpeakerBits = std::size(Speakers);

// What a stream plays: the format the daemon gets and how the clip's bytes become it.
struct StreamFormat {
    spa_audio_info_raw info{};
    SampleFormat sample = SampleFormat::Invalid; // of the bytes fed: the clip's, or F32 converted
    uint32_t inFrame = 0;                        // bytes of a clip frame
    uint32_t outFrame = 0;                       // bytes of a frame handed to the daemon

    bool operator==(const StreamFormat &o) const
    {
        return info.format == o.info.format && info.rate == o.info.rate && info.channels == o.info.channels
               && std::equal(info.position, info.position + info.channels, o.info.position);
    }
};

// Room for the frames the graph asks for in one cycle at the largest quantum a desktop runs,
// in the clip's rate: a buffer too small for them leaves a gap in every cycle.
uint32_t bufferBytes(const StreamFormat &format)
{
    constexpr uint32_t LargestQuantum = 4096;
    const uint32_t perGraphRate = (format.info.rate + 47999) / 48000;
    return format.outFrame * LargestQuantum * perGraphRate;
}

void mapChannels(const Clip &clip, spa_audio_info_raw &info)
{
    const uint32_t channels = info.channels;
    uint32_t next = 0;
    uint32_t aux = 0;
    if (clip.channelMask == 0 && channels == 1) {
        // A mono clip that names no speaker is the one voice of every speaker.
        info.position[next++] = SPA_AUDIO_CHANNEL_MONO;
    } else {
        const uint32_t mask = clip.channelMask != 0 ? clip.channelMask : defaultChannelMask(clip.format.channels);
        for (uint32_t bit = 0; bit < 32 && next < channels; ++bit) {
            if (mask & (uint32_t{1} << bit))
                info.position[next++] = bit < SpeakerBits ? Speakers[bit] : SPA_AUDIO_CHANNEL_AUX0 + aux++;
        }
    }
    while (next < channels)
        info.position[next++] = SPA_AUDIO_CHANNEL_AUX0 + aux++;
}

// The daemon's name for the form the table serves a clip's samples in.
spa_audio_format spaFormatOf(SampleFormat format)
{
    switch (traitsOf(format).served) {
    case SampleFormat::S16: return SPA_AUDIO_FORMAT_S16_LE;
    case SampleFormat::S24: return SPA_AUDIO_FORMAT_S24_LE;
    case SampleFormat::S32: return SPA_AUDIO_FORMAT_S32_LE;
    case SampleFormat::F32: return SPA_AUDIO_FORMAT_F32_LE;
    case SampleFormat::U8: // the table serves the 8-bit formats as S16, whose zero is silence
    case SampleFormat::ALaw:
    case SampleFormat::MuLaw:
    case SampleFormat::F64: // and this one as F32
    case SampleFormat::Invalid: break;
    }
    return SPA_AUDIO_FORMAT_UNKNOWN;
}

bool streamFormatFor(const Clip &clip, StreamFormat &out)
{
    const WaveFormat &f = clip.format;
    const SampleFormat sample = sampleFormatOf(f);
    const spa_audio_format format = spaFormatOf(sample);
    if (format == SPA_AUDIO_FORMAT_UNKNOWN || f.channels == 0 || f.channels > LargestChannelCount
        || !isPlayableRate(f.sampleRate))
        return false;
    out.sample = sample;
    out.info.format = format;
    out.info.rate = f.sampleRate;
    out.info.channels = f.channels;
    mapChannels(clip, out.info);
    out.inFrame = f.blockAlign;
    out.outFrame = static_cast<uint32_t>(traitsOf(traitsOf(sample).served).bytes) * f.channels;
    return true;
}

// The clip's frames at another rate, as floats: played at the graph's own rate, the stream has
// no resampler whose last frames wait for more to come after the clip.
bool convertRate(const WaveFormat &clip, std::span<const uint8_t> bytes, uint32_t toRate, std::vector<float> &out)
{
    if (!Resampler::convertFrames(clip, clip.sampleRate, toRate, bytes, out)) {
        qCWarning(lcPipeWire) << "cannot convert a clip's rate from" << clip.sampleRate << "Hz to" << toRate << "Hz";
        return false;
    }
    return true;
}

// What plays a clip converted to floats at the given rate.
StreamFormat convertedFormat(const StreamFormat &clip, uint32_t rate)
{
    StreamFormat out = clip;
    out.info.format = SPA_AUDIO_FORMAT_F32_LE;
    out.info.rate = rate;
    out.sample = SampleFormat::F32;
    out.inFrame = out.outFrame = static_cast<uint32_t>(sizeof(float)) * clip.info.channels;
    return out;
}

struct ThreadLoopDeleter {
    void operator()(pw_thread_loop *loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextDeleter {
    void operator()(pw_context *context) const { pw_context_destroy(context); }
};

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

namespace {

// What the stream's data thread plays: handed over whole between two of its cycles, and
// touched only there, so that filling the stream never waits on a lock.
struct Feed {
    pw_stream *stream = nullptr;
    uint64_t generation = 0; // the play it belongs to
    StreamFormat format;
    std::shared_ptr<const ClipBlock> samples;
    std::vector<float> converted; // the clip at the graph's rate, when it had another
    const uint8_t *data = nullptr; // in samples or converted
    uint32_t frames = 0;  // of the clip's window
    uint32_t written = 0; // frames of it queued so far
    uint32_t padding = 0; // silence after its last frame, in its last buffer
    bool allQueued = false;
    bool endTimed = false; // its end has been told to the loop thread
};

// From the data thread to the loop thread: when the clip of a play ends.
struct EndKnown {
    uint64_t generation = 0;
    uint64_t atNs = 0;    // on the monotonic clock
    bool byDrain = false; // the stream's timing is unknown: the drained event ends it
};

} // namespace

struct PipeWireSink::Private {
    // Everything below the loop is touched only with the loop's lock held, but the feed,
    // which is the data thread's.
    std::unique_ptr<pw_thread_loop, ThreadLoopDeleter> loop;
    std::unique_ptr<pw_context, ContextDeleter> context;
    pw_loop *mainLoop = nullptr; // the thread loop's
    pw_data_loop *dataLoop = nullptr;
    SinkIdentity identity;
    uint32_t quantum = DefaultQuantum;

    pw_core *core = nullptr;
    spa_hook coreListener{};
    bool lost = false;       // the daemon went away: the next play connects anew
    bool unanswered = false; // a wait ran out: plays fail at once until a sync comes back
    uint32_t defaultClockRate = 0; // the daemon's, as its core tells; 0 until it has
    uint32_t lastClockRate = 0;    // the graph's, as a stream of ours last saw it
    int syncSeq = -1;
    bool synced = false;

    pw_stream *stream = nullptr;
    spa_hook streamListener{};
    StreamFormat format;
    // The graph's clock, shared with the daemon: set on the loop thread, read on the data thread.
    std::atomic<spa_io_position *> position{nullptr};
    bool drainPending = false; // a drain asked for whose drained event has not come
    // A flush runs on the data thread, whose state change sets these there.
    std::atomic<bool> pausedByFlush{false}; // "paused" only by our flush: the daemon still runs it
    std::atomic<bool> flushing{false};      // a flush of a streaming stream, whose "paused" may come later

    spa_source *endTimer = nullptr;     // when the clip's last sample is heard
    spa_source *overdueTimer = nullptr; // when a clip that never ended ends anyway
    spa_source *idleTimer = nullptr;    // closes the kept stream when no clip follows
    spa_source *noticeEvent = nullptr;  // hands a stopped clip's notice to the loop thread

    // The clip in play, until its notice.
    bool playing = false;
    uint64_t generation = 0; // of the latest play
    bool endByDrain = false; // the drained event ends it
    Ended ended;
    // Notices of clips stopped on the caller's thread, oldest first, for the loop thread to
    // call: each stays with its own clip even when the loop thread is late to call it.
    std::vector<Ended> dueNotices;

    Feed feed; // the data thread's
    // The data thread's scheduling policy, as it found it in its first cycle; -1 until then.
    std::atomic<int> dataThreadPolicy{-1};
    bool policyTold = false;

    bool start();
    SinkResult connect();
    SinkResult openStream(const StreamFormat &wanted);
    void closeStream();
    void flushQueued();
    bool streamRuns() const;
    void disconnect();
    bool waitFor(const std::function<bool()> &done, int64_t timeoutNs);
    void handOver(Feed &next);
    void stopFeeding();
    void fill();
    uint32_t cycleFrames() const;
    uint32_t graphRate() const;
    uint32_t clockRate();
    void timeEnd();
    void finish();
    void deliver();
    void arm(spa_source *timer, uint64_t atNs);
    void disarm(spa_source *timer);
    void askWhetherAnswering();
    void silence();
    void tellPolicy();

    static const pw_core_events &coreEvents();
    static const pw_stream_events &streamEvents();

    static void onCoreError(void *data, uint32_t id, int seq, int res, const char *message);
    static void onCoreDone(void *data, uint32_t id, int seq);
    static void onCoreInfo(void *data, const pw_core_info *info);
    static void onStreamState(void *data, pw_stream_state old, pw_stream_state state, const char *error);
    static void onIoChanged(void *data, uint32_t id, void *area, uint32_t size);
    static void onProcess(void *data);
    static void onDrained(void *data);
    static void onEnd(void *data, uint64_t expirations);
    static void onOverdue(void *data, uint64_t expirations);
    static void onIdle(void *data, uint64_t expirations);
    static void onNotice(void *data, uint64_t count);
    static int onHandOver(spa_loop *, bool, uint32_t, const void *data, size_t, void *user);
    static int onFlush(spa_loop *, bool, uint32_t, const void *, size_t, void *user);
    static int onEndKnown(spa_loop *, bool, uint32_t, const void *data, size_t size, void *user);
};

namespace {

uint64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * SPA_NSEC_PER_SEC + static_cast<uint64_t>(now.tv_nsec);
}

// Holds the thread loop's lock for a scope.
class LoopLock
{
public:
    explicit LoopLock(pw_thread_loop *loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
    ~LoopLock() { pw_thread_loop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pw_thread_loop *m_loop;
};

} // namespace

const pw_core_events &PipeWireSink::Private::coreEvents()
{
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &Private::onCoreDone;
        e.info = &Private::onCoreInfo;
        e.error = &Private::onCoreError;
        return e;
    }();
    return events;
}

const pw_stream_events &PipeWireSink::Private::streamEvents()
{
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &Private::onStreamState;
        e.io_changed = &Private::onIoChanged;
        e.process = &Private::onProcess;
        e.drained = &Private::onDrained;
        return e;
    }();
    return events;
}

PipeWireSink::PipeWireSink(SinkIdentity identity, uint32_t quantum) : d(std::make_unique<Private>())
{
    d->identity = std::move(identity);
    d->quantum = quantum;
}

PipeWireSink::~PipeWireSink()
{
    if (!d->loop)
        return;
    {
        // Whoever would hear of the clip's end is going away too: no notice, just let go.
        LoopLock lock(d->loop.get());
        d->ended = nullptr;
        d->dueNotices.clear();
    }
    pw_thread_loop_stop(d->loop.get());
    d->closeStream();
    d->disconnect();
    for (spa_source *source : {d->endTimer, d->overdueTimer, d->idleTimer, d->noticeEvent}) {
        if (source)
            pw_loop_destroy_source(d->mainLoop, source);
    }
    d->context.reset();
}

bool PipeWireSink::Private::start()
{
    if (loop)
        return context != nullptr;
    initLibrary();
    // A thread's name has 15 characters at most: a longer one is not set at all.
    loop.reset(pw_thread_loop_new("clipseq-pw-loop", nullptr));
    if (!loop) {
        qCWarning(lcPipeWire) << "cannot create PipeWire's thread loop";
        return false;
    }
    mainLoop = pw_thread_loop_get_loop(loop.get());
    // The real-time module, which the plain client configuration leaves out: without it the
    // data thread that hands our buffers to the graph is late on a busy machine, and a late
    // cycle is a gap in the clip.
    context.reset(pw_context_new(mainLoop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0));
    if (!context) {
        qCWarning(lcPipeWire) << "cannot create a PipeWire context:" << strerror(errno);
        return false;
    }
    dataLoop = pw_context_get_data_loop(context.get());
    endTimer = pw_loop_add_timer(mainLoop, &Private::onEnd, this);
    overdueTimer = pw_loop_add_timer(mainLoop, &Private::onOverdue, this);
    idleTimer = pw_loop_add_timer(mainLoop, &Private::onIdle, this);
    noticeEvent = pw_loop_add_event(mainLoop, &Private::onNotice, this);
    if (!endTimer || !overdueTimer || !idleTimer || !noticeEvent || pw_thread_loop_start(loop.get()) < 0) {
        qCWarning(lcPipeWire) << "cannot start PipeWire's thread loop";
        context.reset();
        return false;
    }
    return true;
}

bool PipeWireSink::Private::waitFor(const std::function<bool()> &done, int64_t timeoutNs)
{
    timespec until{};
    pw_thread_loop_get_time(loop.get(), &until, timeoutNs);
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(loop.get(), &until) == -ETIMEDOUT)
            return done();
    }
    return true;
}

void PipeWireSink::Private::askWhetherAnswering()
{
    synced = false;
    syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
}

SinkResult PipeWireSink::Private::connect()
{
    if (core && lost) {
        closeStream();
        disconnect();
    }
    if (core)
        return unanswered ? SinkResult::NoServer : SinkResult::Ok;
    lost = false;
    unanswered = false;
    // A daemon come back may run its graph at another rate.
    defaultClockRate = lastClockRate = 0;
    core = pw_context_connect(context.get(), nullptr, 0);
    if (!core)
        return SinkResult::NoServer;
    pw_core_add_listener(core, &coreListener, &coreEvents(), this);
    askWhetherAnswering();
    if (!waitFor([this] { return synced || lost; }, AnswerTimeNs) || lost) {
        unanswered = !lost;
        return SinkResult::NoServer;
    }
    return SinkResult::Ok;
}

void PipeWireSink::Private::disconnect()
{
    if (!core)
        return;
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
}

SinkResult PipeWireSink::Private::openStream(const StreamFormat &wanted)
{
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Event", nullptr);
    if (!identity.applicationName.empty())
        pw_properties_set(props, PW_KEY_APP_NAME, identity.applicationName.c_str());
    if (!identity.applicationId.empty())
        pw_properties_set(props, PW_KEY_APP_ID, identity.applicationId.c_str());
    if (!identity.iconName.empty())
        pw_properties_set(props, PW_KEY_APP_ICON_NAME, identity.iconName.c_str());
    if (quantum > 0)
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/48000", quantum);
    stream = pw_stream_new(core, "Clip", props);
    if (!stream)
        return SinkResult::Error;
    format = wanted;
    position = nullptr;
    drainPending = false;
    pw_stream_add_listener(stream, &streamListener, &streamEvents(), this);

    uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_audio_info_raw info = wanted.info;
    const spa_pod *params[2];
    params[0] = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_Int(BufferCount), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(static_cast<int>(bufferBytes(wanted))), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(static_cast<int>(wanted.outFrame))));
    // The process call on the stream's own real-time data thread: a cycle then never waits for
    // our loop thread, which a busy machine can leave late (a late cycle is a gap in the clip).
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                                    | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 2) < 0) {
        closeStream();
        return SinkResult::Error;
    }
    const auto settled = [this] {
        if (lost || !stream)
            return true;
        const pw_stream_state state = pw_stream_get_state(stream, nullptr);
        return state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_ERROR
               || state == PW_STREAM_STATE_UNCONNECTED;
    };
    const bool inTime = waitFor(settled, AnswerTimeNs);
    if (lost) {
        closeStream();
        return SinkResult::NoServer;
    }
    if (inTime && pw_stream_get_state(stream, nullptr) == PW_STREAM_STATE_STREAMING)
        return SinkResult::Ok;
    const char *error = nullptr;
    const pw_stream_state state = pw_stream_get_state(stream, &error);
    closeStream();
    if (state == PW_STREAM_STATE_ERROR) {
        qCWarning(lcPipeWire) << "the stream was refused:" << (error ? error : "");
        return SinkResult::BadFormat;
    }
    // Not linked in time: either nothing to play on, or the daemon stopped answering.
    askWhetherAnswering();
    if (waitFor([this] { return synced || lost; }, AnswerTimeNs / 4) && !lost)
        return SinkResult::NoSink;
    unanswered = !lost;
    return SinkResult::NoServer;
}

void PipeWireSink::Private::closeStream()
{
    if (!stream)
        return;
    // The data thread must not touch the stream once it is gone.
    stopFeeding();
    spa_hook_remove(&streamListener);
    pw_stream_destroy(stream);
    stream = nullptr;
    position = nullptr;
    pausedByFlush = false;
}

// Drops what is queued. The PipeWire of Debian 12 (0.3.65) also marks a flushed stream paused,
// though the daemon still runs it and it plays what comes next: taken for a lost stream, every
// clip after a stop would wait for a new one, cycles late.
void PipeWireSink::Private::flushQueued()
{
    const bool streaming = pw_stream_get_state(stream, nullptr) == PW_STREAM_STATE_STREAMING;
    // On the data thread, between two of its cycles: the flush clears the stream's converter,
    // which a cycle running meanwhile would be reading.
    flushing = streaming;
    pw_data_loop_invoke(dataLoop, &Private::onFlush, 0, nullptr, 0, true, this);
    if (streaming && pw_stream_get_state(stream, nullptr) == PW_STREAM_STATE_PAUSED) {
        pausedByFlush = true;
        flushing = false;
    }
}

bool PipeWireSink::Private::streamRuns() const
{
    const pw_stream_state state = pw_stream_get_state(stream, nullptr);
    return state == PW_STREAM_STATE_STREAMING || (state == PW_STREAM_STATE_PAUSED && pausedByFlush);
}

void PipeWireSink::Private::arm(spa_source *timer, uint64_t atNs)
{
    timespec at{static_cast<time_t>(atNs / SPA_NSEC_PER_SEC), static_cast<long>(atNs % SPA_NSEC_PER_SEC)};
    timespec never{0, 0};
    pw_loop_update_timer(mainLoop, timer, &at, &never, true);
}

void PipeWireSink::Private::disarm(spa_source *timer)
{
    timespec never{0, 0};
    pw_loop_update_timer(mainLoop, timer, &never, &never, false);
}

// With the loop's lock held: gives the data thread its next feed, between two of its cycles,
// and takes back the one it had, to be let go of here rather than on the data thread.
void PipeWireSink::Private::handOver(Feed &next)
{
    Feed *handed = &next;
    pw_data_loop_invoke(dataLoop, &Private::onHandOver, 0, &handed, sizeof handed, true, this);
}

// With the loop's lock held: the data thread queues nothing more, and lets go of the clip here.
void PipeWireSink::Private::stopFeeding()
{
    Feed none;
    handOver(none);
}

// On the data thread, for the caller that holds the loop's lock and waits.
int PipeWireSink::Private::onFlush(spa_loop *, bool, uint32_t, const void *, size_t, void *user)
{
    pw_stream_flush(static_cast<Private *>(user)->stream, false);
    return 0;
}

// On the data thread: swaps the feed in, and queues the first of a new clip at once.
int PipeWireSink::Private::onHandOver(spa_loop *, bool, uint32_t, const void *data, size_t, void *user)
{
    auto *self = static_cast<Private *>(user);
    Feed *next = nullptr;
    std::memcpy(&next, data, sizeof next);
    std::swap(self->feed, *next);
    self->fill();
    return 0;
}

// On the data thread: queues the clip ahead of the graph in buffers of exactly the frames it
// asks for, the last padded with silence (a short last buffer would be held back by the
// converter).
void PipeWireSink::Private::fill()
{
    Feed &f = feed;
    if (!f.stream || !f.data || f.allQueued)
        return;
    for (;;) {
        pw_time time{};
        pw_stream_get_time_n(f.stream, &time, sizeof time);
        if (time.queued_buffers >= BuffersAhead)
            return;
        pw_buffer *b = pw_stream_dequeue_buffer(f.stream);
        if (!b)
            return;
        spa_data &out = b->buffer->datas[0];
        const uint32_t room = out.maxsize / f.format.outFrame;
        // Exactly what the graph asks for; but 0 before its first cycle, and capped at the
        // quantum for clips of a higher rate than the graph's, where a cycle needs more.
        uint32_t block = static_cast<uint32_t>(b->requested);
        if (block == 0 || f.format.info.rate > graphRate())
            block = std::max(block, cycleFrames());
        block = std::min(block, room);
        // After a clip of another rate than the graph's, one more buffer of silence: the
        // resampler holds back the clip's last frames until more come.
        const bool pushOut = f.written == f.frames;
        const uint32_t n = pushOut ? 0 : std::min(block, f.frames - f.written);
        const uint8_t *in = f.data + static_cast<size_t>(f.written) * f.format.inFrame;
        auto *dst = static_cast<uint8_t *>(out.data);
        serveSamples(f.format.sample, {in, static_cast<size_t>(n) * f.format.inFrame}, dst);
        f.written += n;
        const uint32_t pad = f.written == f.frames ? block - n : 0;
        std::memset(dst + static_cast<size_t>(n) * f.format.outFrame, 0,
                    static_cast<size_t>(pad) * f.format.outFrame);
        out.chunk->offset = 0;
        out.chunk->stride = static_cast<int32_t>(f.format.outFrame);
        out.chunk->size = (n + pad) * f.format.outFrame;
        b->size = n + pad;
        pw_stream_queue_buffer(f.stream, b);
        if (f.written == f.frames) {
            f.padding += pad;
            if (pushOut || f.format.info.rate == graphRate()) {
                f.allQueued = true;
                return;
            }
        }
    }
}

// With the loop's lock held: the rate the graph's clock runs at, as a stream of ours last saw
// it, else as the daemon is configured.
uint32_t PipeWireSink::Private::clockRate()
{
    const spa_io_position *p = position.load(std::memory_order_acquire);
    if (p && p->clock.rate.denom > 0)
        lastClockRate = p->clock.rate.denom;
    if (lastClockRate > 0)
        return lastClockRate;
    return defaultClockRate > 0 ? defaultClockRate : 48000;
}

uint32_t PipeWireSink::Private::graphRate() const
{
    const spa_io_position *p = position.load(std::memory_order_acquire);
    return p && p->clock.rate.denom > 0 ? p->clock.rate.denom : 48000;
}

// The clip's frames in one graph cycle.
uint32_t PipeWireSink::Private::cycleFrames() const
{
    uint64_t duration = quantum > 0 ? quantum : DefaultQuantum;
    uint64_t graphRate = 48000;
    const spa_io_position *p = position.load(std::memory_order_acquire);
    if (p && p->clock.duration > 0 && p->clock.rate.denom > 0) {
        duration = p->clock.duration;
        graphRate = p->clock.rate.denom;
    }
    return static_cast<uint32_t>((duration * feed.format.info.rate + graphRate - 1) / graphRate);
}

// On the data thread, in the cycle that has the clip's last buffer queued: when its last frame
// reaches the sink, from the stream's clock (only sound inside the process call), told to the
// loop thread.
void PipeWireSink::Private::timeEnd()
{
    Feed &f = feed;
    EndKnown end;
    end.generation = f.generation;
    pw_time time{};
    const spa_io_position *p = position.load(std::memory_order_acquire);
    if (pw_stream_get_time_n(f.stream, &time, sizeof time) < 0 || time.now <= 0 || time.rate.denom == 0 || !p
        || p->clock.rate.denom == 0) {
        // Unknown timing: the drained event ends it, a cycle or two late.
        end.byDrain = true;
    } else {
        // The stream calls for more only once its queue has run dry, in the cycle that starts
        // at time.now and before it takes that cycle's buffer: what is queued now plays from
        // then on. So the end is the frames queued and those in the resampler, less the
        // padding, and the delay from the stream to the device. (With nothing queued, the last
        // buffer went out in the cycle before, which ended at time.now.)
        const double delaySeconds = static_cast<double>(time.delay) * time.rate.num / time.rate.denom;
        const double clipFrames = static_cast<double>(time.queued) + static_cast<double>(time.buffered) - f.padding;
        const double seconds = std::max(0.0, delaySeconds + clipFrames / f.format.info.rate);
        end.atNs = static_cast<uint64_t>(time.now) + static_cast<uint64_t>(seconds * SPA_NSEC_PER_SEC);
    }
    // Told before a drain is asked for, so that the loop thread knows of it before its event.
    pw_loop_invoke(mainLoop, &Private::onEndKnown, 0, &end, sizeof end, false, this);
    if (end.byDrain)
        pw_stream_flush(f.stream, true);
    f.endTimed = true;
}

// On the loop thread: the data thread has timed the end of a play's clip.
int PipeWireSink::Private::onEndKnown(spa_loop *, bool, uint32_t, const void *data, size_t size, void *user)
{
    auto *self = static_cast<Private *>(user);
    EndKnown end;
    if (size != sizeof end)
        return 0;
    std::memcpy(&end, data, sizeof end);
    if (end.byDrain)
        self->drainPending = true; // of the stream, whichever clip it was for
    if (!self->playing || end.generation != self->generation)
        return 0;
    if (end.byDrain)
        self->endByDrain = true;
    else
        self->arm(self->endTimer, end.atNs);
    return 0;
}

// On the loop thread: the clip has ended. Its stream stays a while for the next clip.
void PipeWireSink::Private::finish()
{
    if (!playing)
        return;
    playing = false;
    tellPolicy();
    // The notices first, in order: the rest can wait, the next clip cannot.
    deliver();
    const Ended notice = std::exchange(ended, nullptr);
    if (notice)
        notice();
    disarm(endTimer);
    disarm(overdueTimer);
    stopFeeding();
    arm(idleTimer, monotonicNs() + IdleTimeNs);
    pw_thread_loop_signal(loop.get(), false);
}

// Once a run, whether the data thread got the real-time scheduling asked for: without it, a
// busy machine can hold up a cycle long enough for a gap.
void PipeWireSink::Private::tellPolicy()
{
    const int policy = dataThreadPolicy.load(std::memory_order_relaxed);
    if (policyTold || policy < 0)
        return;
    policyTold = true;
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        qCInfo(lcPipeWire) << "PipeWire's data thread runs in real time";
    else
        qCInfo(lcPipeWire) << "PipeWire's data thread runs without real time: the system did not grant it";
}

// On the loop thread: the notice of a clip stopped on the caller's thread.
void PipeWireSink::Private::deliver()
{
    if (dueNotices.empty())
        return;
    const std::vector<Ended> due = std::exchange(dueNotices, {});
    for (const Ended &notice : due) {
        if (notice)
            notice();
    }
    pw_thread_loop_signal(loop.get(), false);
}

SinkResult PipeWireSink::play(const Clip &clip, PlayWindow window, Ended ended)
{
    StreamFormat wanted;
    if (!streamFormatFor(clip, wanted))
        return SinkResult::BadFormat;
    if (!d->start())
        return SinkResult::Error;
    if (pw_thread_loop_in_thread(d->loop.get()))
        return SinkResult::WrongThread; // from a notice: it would wait for itself

    LoopLock lock(d->loop.get());
    d->silence(); // one clip at a time: the one before ends here, with its notice
    if (const SinkResult r = d->connect(); r != SinkResult::Ok)
        return r;
    d->disarm(d->idleTimer);
    std::span<const uint8_t> bytes = clip.bytes(window);
    std::vector<float> converted;
    if (const uint32_t rate = d->clockRate(); rate != wanted.info.rate && !bytes.empty()) {
        if (!convertRate(clip.format, bytes, rate, converted))
            return SinkResult::Error;
        wanted = convertedFormat(wanted, rate);
        bytes = {reinterpret_cast<const uint8_t *>(converted.data()), converted.size() * sizeof(float)};
    }
    // A format change, or a stream lost with its daemon, needs a new stream.
    if (d->stream && (!(d->format == wanted) || !d->streamRuns()))
        d->closeStream();
    if (!d->stream) {
        if (const SinkResult r = d->openStream(wanted); r != SinkResult::Ok)
            return r;
    } else if (d->drainPending) {
        // A drained stream plays nothing more until it is made active again, and one still
        // draining would be drained with the new clip in it.
        d->flushQueued();
        pw_stream_set_active(d->stream, true);
        d->drainPending = false;
    }
    const auto frames = static_cast<uint32_t>(bytes.size() / wanted.inFrame);
    d->endByDrain = false;
    d->ended = std::move(ended);
    ++d->generation;
    if (frames == 0) {
        // Nothing to hear: it has ended already, on the loop thread as every notice.
        d->dueNotices.push_back(std::exchange(d->ended, nullptr));
        pw_loop_signal_event(d->mainLoop, d->noticeEvent);
        return SinkResult::Ok;
    }
    d->playing = true;
    const uint64_t length = static_cast<uint64_t>(frames) * SPA_NSEC_PER_SEC / wanted.info.rate;
    d->arm(d->overdueTimer, monotonicNs() + length + OverdueNs);
    Feed next;
    next.stream = d->stream;
    next.generation = d->generation;
    next.format = wanted;
    next.samples = clip.samples;
    next.converted = std::move(converted); // the buffer, and with it bytes, stays put
    next.data = bytes.data();
    next.frames = frames;
    d->handOver(next);
    return SinkResult::Ok;
}

void PipeWireSink::stop()
{
    if (!d->loop || !d->context || pw_thread_loop_in_thread(d->loop.get()))
        return;
    LoopLock lock(d->loop.get());
    d->silence();
}

// On the caller's thread, with the lock held once (a wait with it held twice never wakes).
void PipeWireSink::Private::silence()
{
    if (playing) {
        playing = false;
        disarm(endTimer);
        disarm(overdueTimer);
        // Nothing more queued, then what is queued let go of.
        stopFeeding();
        if (stream) {
            flushQueued();
            arm(idleTimer, monotonicNs() + IdleTimeNs);
        }
        dueNotices.push_back(std::exchange(ended, nullptr));
        pw_loop_signal_event(mainLoop, noticeEvent);
    }
    // The loop thread is ours and never waits on the daemon, so this wait is short; should a
    // starved machine not run it in time, the notice still goes to its own clip, late.
    if (!waitFor([this] { return dueNotices.empty(); }, AnswerTimeNs))
        qCWarning(lcPipeWire) << "the notice of a stopped clip is late: PipeWire's thread loop did not run";
}

void PipeWireSink::Private::onCoreError(void *data, uint32_t id, int seq, int res, const char *message)
{
    auto *self = static_cast<Private *>(data);
    (void)seq;
    if (id != PW_ID_CORE)
        return;
    qCWarning(lcPipeWire) << "PipeWire:" << (message ? message : "") << strerror(-res);
    if (res == -EPIPE) {
        self->lost = true;
        self->finish();
    }
    pw_thread_loop_signal(self->loop.get(), false);
}

void PipeWireSink::Private::onCoreDone(void *data, uint32_t id, int seq)
{
    auto *self = static_cast<Private *>(data);
    if (id != PW_ID_CORE || seq != self->syncSeq)
        return;
    self->synced = true;
    self->unanswered = false;
    pw_thread_loop_signal(self->loop.get(), false);
}

void PipeWireSink::Private::onCoreInfo(void *data, const pw_core_info *info)
{
    auto *self = static_cast<Private *>(data);
    const char *rate = info && info->props ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
    if (rate) {
        const unsigned long value = std::strtoul(rate, nullptr, 10);
        if (isPlayableRate(static_cast<uint32_t>(value)))
            self->defaultClockRate = static_cast<uint32_t>(value);
    }
}

void PipeWireSink::Private::onStreamState(void *data, pw_stream_state, pw_stream_state state, const char *)
{
    auto *self = static_cast<Private *>(data);
    if (state != PW_STREAM_STATE_PAUSED) {
        self->pausedByFlush = false; // flushQueued sets it after the flush's own change
        self->flushing = false;
    } else if (self->flushing.exchange(false)) {
        self->pausedByFlush = true; // the flush's own change, told after the flush returned
    }
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        self->finish(); // a stream lost mid-clip still ends it
    pw_thread_loop_signal(self->loop.get(), false);
}

void PipeWireSink::Private::onIoChanged(void *data, uint32_t id, void *area, uint32_t)
{
    auto *self = static_cast<Private *>(data);
    if (id == SPA_IO_Position)
        self->position = static_cast<spa_io_position *>(area);
}

void PipeWireSink::Private::onProcess(void *data)
{
    // On the data thread: only the feed is touched here.
    auto *self = static_cast<Private *>(data);
    if (self->dataThreadPolicy.load(std::memory_order_relaxed) < 0)
        self->dataThreadPolicy.store(sched_getscheduler(0), std::memory_order_relaxed);
    self->fill();
    if (self->feed.allQueued && !self->feed.endTimed)
        self->timeEnd();
}

void PipeWireSink::Private::onDrained(void *data)
{
    auto *self = static_cast<Private *>(data);
    if (!self->drainPending)
        return;
    self->drainPending = false;
    pw_stream_set_active(self->stream, true);
    if (self->playing && self->endByDrain)
        self->finish();
}

void PipeWireSink::Private::onEnd(void *data, uint64_t)
{
    static_cast<Private *>(data)->finish();
}

void PipeWireSink::Private::onOverdue(void *data, uint64_t)
{
    auto *self = static_cast<Private *>(data);
    qCWarning(lcPipeWire) << "a clip did not end in time: PipeWire does not answer";
    self->unanswered = true;
    if (self->core)
        self->askWhetherAnswering();
    self->finish();
    // What is still queued of it would otherwise be heard when the daemon wakes, before the
    // next clip.
    if (self->stream) {
        self->flushQueued();
        self->drainPending = false;
        self->pausedByFlush = false; // the next clip gets a new stream: this one stalled
    }
}

// No clip is in play, or the timer would be disarmed.
void PipeWireSink::Private::onIdle(void *data, uint64_t)
{
    auto *self = static_cast<Private *>(data);
    if (!self->playing)
        self->closeStream();
}

void PipeWireSink::Private::onNotice(void *data, uint64_t)
{
    static_cast<Private *>(data)->deliver();
}
