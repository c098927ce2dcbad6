#include "pipewiresink.h"

#include "resampler.h"
#include "sampleformat.h"
#include "streamfeeder.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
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
// The graph's rate when nothing tells another: PipeWire's own default.
constexpr uint32_t AssumedClockRate = 48000;
// Buffers the stream asks for: a fixed count, since with a range the converter's 2 wins.
constexpr int BufferCount = 8;
// The speaker of each bit of a channel mask, in bit order.
constexpr uint32_t Speakers[] = {
    SPA_AUDIO_CHANNEL_FL,  SPA_AUDIO_CHANNEL_FR,  SPA_AUDIO_CHANNEL_FC,  SPA_AUDIO_CHANNEL_LFE,
    SPA_AUDIO_CHANNEL_RL,  SPA_AUDIO_CHANNEL_RR,  SPA_AUDIO_CHANNEL_FLC, SPA_AUDIO_CHANNEL_FRC,
    SPA_AUDIO_CHANNEL_RC,  SPA_AUDIO_CHANNEL_SL,  SPA_AUDIO_CHANNEL_SR,  SPA_AUDIO_CHANNEL_TC,
    SPA_AUDIO_CHANNEL_TFL, SPA_AUDIO_CHANNEL_TFC, SPA_AUDIO_CHANNEL_TFR, SPA_AUDIO_CHANNEL_TRL,
    SPA_AUDIO_CHANNEL_TRC, SPA_AUDIO_CHANNEL_TRR,
};
constexpr uint32_t SpeakerBits = std::size(Speakers);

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

struct PipeWireSink::Private {
    // Everything here is touched only with the loop's lock held; the data thread's part is the
    // feeder, reached only through its calls.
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
    bool drainPending = false; // a drain asked for whose drained event has not come
    // Made with the loop, gone with the sink.
    std::unique_ptr<StreamFeeder> feeder;

    spa_source *endTimer = nullptr;     // when the clip's last sample is heard
    spa_source *overdueTimer = nullptr; // when a clip that never ended ends anyway
    spa_source *idleTimer = nullptr;    // closes the kept stream when no clip follows
    spa_source *noticeEvent = nullptr;  // hands a stopped clip's notice to the loop thread

    // A clip taken, until its notice.
    struct Taken {
        uint64_t clip = 0;
        Ended ended;
        StreamFormat format;     // of the stream it plays in
        uint64_t lengthNs = 0;   // its pause and its frames
        bool handed = false;     // to the feeder; until then its feed waits here for its stream
        StreamFeeder::Feed feed;
        bool endKnown = false;   // endAtNs is when its last frame is heard
        uint64_t endAtNs = 0;
        bool endByDrain = false; // the drained event ends it
    };
    // The clip in play first, then the queued ones in order.
    std::deque<Taken> taken;
    uint64_t lastClip = 0;       // the number of the latest clip taken
    bool awaitingStream = false; // a stream opens for the first clip, which waits for it
    // Carried from clip to clip while clips follow each other, so that neither pauses nor
    // converted lengths drift: the pause's frames to the thousandth, and the frames converted
    // so far against those of the clips' own rate.
    uint64_t pauseCarry = 0;
    uint32_t pauseCarryRate = 0;
    uint32_t convertedFrom = 0, convertedTo = 0;
    uint64_t sourceFrames = 0, convertedFrames = 0;
    // Notices of clips stopped on the caller's thread, oldest first, for the loop thread to
    // call: each stays with its own clip even when the loop thread is late to call it.
    std::vector<Ended> dueNotices;

    bool policyTold = false;

    bool start();
    SinkResult connect();
    SinkResult openStream(const StreamFormat &wanted);
    void closeStream();
    bool streamRuns() const;
    void disconnect();
    bool waitFor(const std::function<bool()> &done, int64_t timeoutNs);
    uint32_t clockRate();
    SinkResult take(const Clip &clip, PlayWindow window, std::optional<uint32_t> pauseMs, Ended ended);
    SinkResult startFresh(const StreamFormat &wanted);
    bool convert(const Clip &clip, std::span<const uint8_t> &bytes, StreamFormat &wanted,
                 std::vector<float> &converted);
    uint32_t pauseFrames(uint32_t pauseMs, uint32_t rate);
    void forgetCarries();
    SinkResult createStream(const StreamFormat &wanted);
    Taken *takenClip(uint64_t clip);
    void finishFirst();
    void finishAll();
    void firstChanged();
    void startWaiting();
    void handWaiting();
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
        d->taken.clear();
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
    feeder = std::make_unique<StreamFeeder>(dataLoop, mainLoop, quantum, &Private::onEndKnown, this);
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

// Asks for a stream, without waiting for it to run.
SinkResult PipeWireSink::Private::createStream(const StreamFormat &wanted)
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
    feeder->setPosition(nullptr);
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
    return SinkResult::Ok;
}

SinkResult PipeWireSink::Private::openStream(const StreamFormat &wanted)
{
    if (const SinkResult r = createStream(wanted); r != SinkResult::Ok)
        return r;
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
    feeder->stopFeeding();
    spa_hook_remove(&streamListener);
    pw_stream_destroy(stream);
    stream = nullptr;
    feeder->setPosition(nullptr);
    feeder->forgetFlush();
}

bool PipeWireSink::Private::streamRuns() const
{
    const pw_stream_state state = pw_stream_get_state(stream, nullptr);
    return state == PW_STREAM_STATE_STREAMING || (state == PW_STREAM_STATE_PAUSED && feeder->pausedOnlyByFlush());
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

// With the loop's lock held: the rate the graph's clock runs at, as a stream of ours last saw
// it, else as the daemon is configured.
uint32_t PipeWireSink::Private::clockRate()
{
    if (const uint32_t rate = feeder->graphRate(); rate > 0)
        lastClockRate = rate;
    if (lastClockRate > 0)
        return lastClockRate;
    return defaultClockRate > 0 ? defaultClockRate : AssumedClockRate;
}

// On the loop thread: the data thread has timed the end of a clip.
int PipeWireSink::Private::onEndKnown(spa_loop *, bool, uint32_t, const void *data, size_t size, void *user)
{
    auto *self = static_cast<Private *>(user);
    EndKnown end;
    if (size != sizeof end)
        return 0;
    std::memcpy(&end, data, sizeof end);
    if (end.byDrain)
        self->drainPending = true; // of the stream, whichever clip it was for
    Taken *clip = self->takenClip(end.clip);
    if (!clip)
        return 0;
    if (end.byDrain) {
        clip->endByDrain = true;
    } else {
        clip->endKnown = true;
        clip->endAtNs = end.atNs;
        if (clip == &self->taken.front())
            self->arm(self->endTimer, end.atNs);
    }
    return 0;
}

PipeWireSink::Private::Taken *PipeWireSink::Private::takenClip(uint64_t clip)
{
    const auto it = std::ranges::find(taken, clip, &Taken::clip);
    return it != taken.end() ? &*it : nullptr;
}

// On the loop thread: the first clip has ended; the next one plays on, or waits for its
// stream. The stream stays a while after the last for the next clip.
void PipeWireSink::Private::finishFirst()
{
    if (taken.empty())
        return;
    tellPolicy();
    // The notices first, in order: the rest can wait, the next clip cannot.
    deliver();
    const Ended notice = std::move(taken.front().ended);
    taken.pop_front();
    disarm(endTimer);
    if (notice)
        notice();
    if (!taken.empty()) {
        firstChanged();
    } else {
        disarm(overdueTimer);
        feeder->stopFeeding();
        forgetCarries();
        arm(idleTimer, monotonicNs() + IdleTimeNs);
    }
    pw_thread_loop_signal(loop.get(), false);
}

// On the loop thread: every clip taken ends, in order: the daemon went away or froze.
void PipeWireSink::Private::finishAll()
{
    if (taken.empty())
        return;
    tellPolicy();
    deliver();
    std::deque<Taken> ended = std::exchange(taken, {});
    awaitingStream = false;
    disarm(endTimer);
    disarm(overdueTimer);
    for (Taken &clip : ended) {
        if (clip.ended)
            clip.ended();
    }
    feeder->stopFeeding();
    forgetCarries();
    arm(idleTimer, monotonicNs() + IdleTimeNs);
    pw_thread_loop_signal(loop.get(), false);
}

// On the loop thread: a clip has become the first, the one heard now or next.
void PipeWireSink::Private::firstChanged()
{
    const Taken &first = taken.front();
    arm(overdueTimer, monotonicNs() + first.lengthNs + OverdueNs);
    if (!first.handed)
        startWaiting();
    else if (first.endKnown)
        arm(endTimer, first.endAtNs);
}

// On the loop thread, once the clips before it have ended: the first clip waited for a stream
// of its own format, or for the one it shares to finish draining. A new stream is not waited
// for here (the loop thread would wait for itself): its clips go to it once it runs. It costs
// the time the daemon takes to link and start it: 65 to 115 ms of silence between the clips on
// a private server of a busy test machine, against none for clips that share a stream.
void PipeWireSink::Private::startWaiting()
{
    if (stream && taken.front().format == format && streamRuns() && !drainPending) {
        handWaiting();
        return;
    }
    closeStream();
    if (!core || lost || unanswered || createStream(taken.front().format) != SinkResult::Ok) {
        finishAll();
        return;
    }
    awaitingStream = true;
}

// On the loop thread: the clips waiting in front that share the stream's format begin a run.
void PipeWireSink::Private::handWaiting()
{
    awaitingStream = false;
    bool first = true;
    for (Taken &clip : taken) {
        if (clip.handed)
            continue;
        if (!(clip.format == format))
            break;
        if (first)
            feeder->start(stream, format, std::move(clip.feed));
        else
            feeder->append(std::move(clip.feed));
        clip.handed = true;
        first = false;
    }
}

// Once a run, whether the data thread got the real-time scheduling asked for: without it, a
// busy machine can hold up a cycle long enough for a gap.
void PipeWireSink::Private::tellPolicy()
{
    if (policyTold)
        return;
    switch (feeder->scheduling()) {
    case StreamFeeder::Scheduling::Unknown: return;
    case StreamFeeder::Scheduling::RealTime:
        qCInfo(lcPipeWire) << "PipeWire's data thread runs in real time";
        break;
    case StreamFeeder::Scheduling::Ordinary:
        qCInfo(lcPipeWire) << "PipeWire's data thread runs without real time: the system did not grant it";
        break;
    }
    policyTold = true;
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

SinkResult PipeWireSink::queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended)
{
    return d->take(clip, window, pauseMs, std::move(ended));
}

SinkResult PipeWireSink::play(const Clip &clip, PlayWindow window, Ended ended)
{
    return d->take(clip, window, std::nullopt, std::move(ended));
}

// A clip played (no pause) or queued (a pause), from the caller's thread.
SinkResult PipeWireSink::Private::take(const Clip &clip, PlayWindow window, std::optional<uint32_t> pauseMs,
                                       Ended ended)
{
    StreamFormat wanted;
    if (!streamFormatFor(clip, wanted))
        return SinkResult::BadFormat;
    if (!start())
        return SinkResult::Error;
    if (pw_thread_loop_in_thread(loop.get()))
        return SinkResult::WrongThread; // from a notice: it would wait for itself

    LoopLock lock(loop.get());
    if (!pauseMs)
        silence(); // one clip at a time: the ones before end here, with their notices
    if (const SinkResult r = connect(); r != SinkResult::Ok)
        return r;
    disarm(idleTimer);
    if (taken.empty())
        forgetCarries();
    std::span<const uint8_t> bytes = clip.bytes(window);
    std::vector<float> converted;
    if (!convert(clip, bytes, wanted, converted))
        return SinkResult::Error;
    const auto frames = static_cast<uint32_t>(bytes.size() / wanted.inFrame);
    if (!pauseMs && frames == 0) {
        if (const SinkResult r = startFresh(wanted); r != SinkResult::Ok)
            return r;
        // Nothing to hear: it has ended already, on the loop thread as every notice.
        arm(idleTimer, monotonicNs() + IdleTimeNs);
        dueNotices.push_back(std::move(ended));
        pw_loop_signal_event(mainLoop, noticeEvent);
        return SinkResult::Ok;
    }
    // Behind a clip that waits, or of another format than the last, or on a stream draining
    // (which would be drained with it in it): it waits until those before have ended.
    const bool follows = !taken.empty();
    const bool joins = follows && taken.back().handed && taken.back().format == wanted && stream
                       && !awaitingStream && !drainPending;
    if (!follows) {
        if (const SinkResult r = startFresh(wanted); r != SinkResult::Ok)
            return r;
    }
    Taken next;
    next.clip = ++lastClip;
    next.ended = std::move(ended);
    next.format = wanted;
    next.feed.clip = next.clip;
    next.feed.samples = clip.samples;
    next.feed.converted = std::move(converted); // the buffer, and with it bytes, stays put
    next.feed.data = bytes.data();
    next.feed.frames = frames;
    next.feed.pauseFrames = pauseMs ? pauseFrames(*pauseMs, wanted.info.rate) : 0;
    next.lengthNs = (uint64_t{next.feed.pauseFrames} + frames) * SPA_NSEC_PER_SEC / wanted.info.rate;
    if (!follows || joins) {
        if (!follows)
            feeder->start(stream, wanted, std::move(next.feed));
        else
            feeder->append(std::move(next.feed));
        next.handed = true;
    }
    taken.push_back(std::move(next));
    if (!follows)
        firstChanged();
    return SinkResult::Ok;
}

// With nothing in play: a stream of the format, running and empty.
SinkResult PipeWireSink::Private::startFresh(const StreamFormat &wanted)
{
    // A format change, or a stream lost with its daemon, needs a new stream.
    if (stream && (!(format == wanted) || !streamRuns()))
        closeStream();
    if (!stream)
        return openStream(wanted);
    if (drainPending) {
        // A drained stream plays nothing more until it is made active again, and one still
        // draining would be drained with the new clip in it.
        feeder->flush(stream);
        pw_stream_set_active(stream, true);
        drainPending = false;
    }
    return SinkResult::Ok;
}

// Brings a clip at another rate than the graph's to it, here on the caller's thread. Each
// clip's converted length is rounded to whole frames; the rounding is carried to the next
// clip converted between the same rates (a frame more or less, at its end), so that clips back
// to back keep the onsets of their own rate: uncarried, 50 ms clips at 22,050 Hz drift 0.18 ms
// in a hundred.
bool PipeWireSink::Private::convert(const Clip &clip, std::span<const uint8_t> &bytes, StreamFormat &wanted,
                                    std::vector<float> &converted)
{
    const uint32_t rate = clockRate();
    if (rate == wanted.info.rate || bytes.empty())
        return true;
    if (!convertRate(clip.format, bytes, rate, converted))
        return false;
    const uint32_t from = wanted.info.rate;
    wanted = convertedFormat(wanted, rate);
    if (from != convertedFrom || rate != convertedTo) {
        convertedFrom = from;
        convertedTo = rate;
        sourceFrames = convertedFrames = 0;
    }
    sourceFrames += bytes.size() / clip.format.blockAlign;
    const auto total = static_cast<uint64_t>(Resampler::framesAt(static_cast<int64_t>(sourceFrames), from, rate));
    const uint64_t frames = total > convertedFrames ? total - convertedFrames : 0;
    converted.resize(frames * wanted.info.channels, 0.0f);
    convertedFrames = total;
    bytes = {reinterpret_cast<const uint8_t *>(converted.data()), converted.size() * sizeof(float)};
    return true;
}

// A pause in frames of the rate, the rounding carried to the next pause.
uint32_t PipeWireSink::Private::pauseFrames(uint32_t pauseMs, uint32_t rate)
{
    if (rate != pauseCarryRate) {
        pauseCarryRate = rate;
        pauseCarry = 0;
    }
    const uint64_t thousandths = uint64_t{pauseMs} * rate + pauseCarry;
    pauseCarry = thousandths % 1000;
    return static_cast<uint32_t>(thousandths / 1000);
}

void PipeWireSink::Private::forgetCarries()
{
    pauseCarry = 0;
    pauseCarryRate = 0;
    convertedFrom = convertedTo = 0;
    sourceFrames = convertedFrames = 0;
}

uint32_t PipeWireSink::preferredRate() const
{
    if (!d->start())
        return AssumedClockRate;
    LoopLock lock(d->loop.get());
    // Connected, to hear the daemon's configured rate before any stream of ours has run; but
    // never from a notice, where the wait would be for this very thread.
    if (!pw_thread_loop_in_thread(d->loop.get()))
        d->connect();
    return d->clockRate();
}

uint64_t PipeWireSink::underflows() const
{
    return d->feeder ? d->feeder->underflows() : 0;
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
    if (!taken.empty()) {
        disarm(endTimer);
        disarm(overdueTimer);
        // Nothing more queued, then what is queued let go of.
        feeder->stopFeeding();
        if (stream) {
            feeder->flush(stream);
            arm(idleTimer, monotonicNs() + IdleTimeNs);
        }
        for (Taken &clip : taken)
            dueNotices.push_back(std::move(clip.ended));
        taken.clear();
        awaitingStream = false;
        forgetCarries();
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
        self->finishAll();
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
    self->feeder->stateChanged(state);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        self->finishAll(); // a stream lost mid-clip still ends it, and those after it
    else if (state == PW_STREAM_STATE_STREAMING && self->awaitingStream && !self->taken.empty())
        self->handWaiting();
    pw_thread_loop_signal(self->loop.get(), false);
}

void PipeWireSink::Private::onIoChanged(void *data, uint32_t id, void *area, uint32_t)
{
    auto *self = static_cast<Private *>(data);
    if (id == SPA_IO_Position)
        self->feeder->setPosition(static_cast<spa_io_position *>(area));
}

void PipeWireSink::Private::onProcess(void *data)
{
    // On the data thread: only the feeder is touched here.
    static_cast<Private *>(data)->feeder->process();
}

void PipeWireSink::Private::onDrained(void *data)
{
    auto *self = static_cast<Private *>(data);
    if (!self->drainPending)
        return;
    self->drainPending = false;
    pw_stream_set_active(self->stream, true);
    while (!self->taken.empty() && self->taken.front().endByDrain)
        self->finishFirst();
}

void PipeWireSink::Private::onEnd(void *data, uint64_t)
{
    static_cast<Private *>(data)->finishFirst();
}

void PipeWireSink::Private::onOverdue(void *data, uint64_t)
{
    auto *self = static_cast<Private *>(data);
    qCWarning(lcPipeWire) << "a clip did not end in time: PipeWire does not answer";
    self->unanswered = true;
    if (self->core)
        self->askWhetherAnswering();
    self->finishAll();
    // What is still queued of it would otherwise be heard when the daemon wakes, before the
    // next clip.
    if (self->stream) {
        self->feeder->flush(self->stream);
        self->drainPending = false;
        self->feeder->forgetFlush(); // the next clip gets a new stream: this one stalled
    }
}

// No clip is in play, or the timer would be disarmed.
void PipeWireSink::Private::onIdle(void *data, uint64_t)
{
    auto *self = static_cast<Private *>(data);
    if (self->taken.empty())
        self->closeStream();
}

void PipeWireSink::Private::onNotice(void *data, uint64_t)
{
    static_cast<Private *>(data)->deliver();
}
