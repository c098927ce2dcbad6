#include "pulsesink.h"

#include "pulseconnection.h"
#include "pulsehandles.h"
#include "pulsestream.h"
#include "sampleformat.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Longer than the gap between the clips of a phrase, short enough that an idle program lets go soon.
constexpr pa_usec_t IdleTime = 1500 * PA_USEC_PER_MSEC;

// The speaker of each bit of a channel mask, in bit order.
constexpr pa_channel_position_t Speakers[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};
constexpr uint32_t SpeakerBits = std::size(Speakers);

// The server's name for the form the table serves a clip's samples in.
pa_sample_format_t paFormatOf(SampleFormat format)
{
    switch (traitsOf(format).served) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::S16: return PA_SAMPLE_S16LE;
    case SampleFormat::S24: return PA_SAMPLE_S24LE;
    case SampleFormat::S32: return PA_SAMPLE_S32LE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::ALaw: return PA_SAMPLE_ALAW;
    case SampleFormat::MuLaw: return PA_SAMPLE_ULAW;
    case SampleFormat::F64: // no server takes it: the table serves it as F32
    case SampleFormat::Invalid: break;
    }
    return PA_SAMPLE_INVALID;
}

void mapFromMask(uint32_t mask, uint8_t channels, pa_channel_map *map)
{
    map->channels = channels;
    int next = 0;
    int aux = 0;
    for (uint32_t bit = 0; bit < 32 && next < channels; ++bit) {
        if (!(mask & (uint32_t{1} << bit)))
            continue;
        map->map[next++] = bit < SpeakerBits
                               ? Speakers[bit]
                               : static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux++);
    }
    while (next < channels)
        map->map[next++] = static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux++);
}

} // namespace

struct PulseSink::Private {
    static void onFinished(void *sink);
    static void onIdle(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *userdata);
    static void onReap(pa_mainloop_api *api, pa_defer_event *event, void *userdata);

    // Stops every clip taken, in order, and keeps the first stream for the next clip.
    void stopAll();
    // A new stream for a format, or null with why.
    SinkResult openStream(SampleFormat sample, const pa_sample_spec &spec, const pa_channel_map &map,
                          std::unique_ptr<PulseStream> *opened);

    // Declared first so that it is freed last: the streams need its loop and lock.
    std::unique_ptr<PulseConnection> connection;
    // Everything below is touched with the loop's lock held.
    // The stream in play (or kept for the next clip) first, then one for each change of format
    // among the clips queued, each held silent until the one before it has ended.
    std::deque<std::unique_ptr<PulseStream>> streams;
    // Streams whose clips have ended, freed on the loop thread once out of their own callbacks.
    std::vector<std::unique_ptr<PulseStream>> retired;
    DeferEventPtr reap;
    TimeEventPtr idle; // closes the kept stream when no clip follows
    // The clips taken and not ended, in the order their notices come: their samples stay alive
    // until then.
    struct Taken {
        std::shared_ptr<const ClipBlock> samples;
        Ended ended;
    };
    std::deque<Taken> taken;
    bool stopping = false; // a stop ends the streams' clips: none of the held ones may start
    // Counted by the streams on the loop thread, read by anyone.
    std::atomic<uint64_t> underflows{0};
};

SinkResult PulseSink::Private::openStream(SampleFormat sample, const pa_sample_spec &spec, const pa_channel_map &map,
                                          std::unique_ptr<PulseStream> *opened)
{
    auto stream = std::make_unique<PulseStream>(*connection, underflows);
    if (const SinkResult r = stream->open(sample, spec, map); r != SinkResult::Ok)
        return r;
    *opened = std::move(stream);
    return SinkResult::Ok;
}

void PulseSink::Private::stopAll()
{
    stopping = true;
    for (const auto &stream : streams)
        stream->stop();
    stopping = false;
    while (streams.size() > 1)
        streams.pop_back();
    if (!streams.empty() && streams.front()->isHeld())
        streams.clear(); // never started, so it plays no format of the clips played last
}

bool PulseSink::streamFormatFor(const Clip &clip, SampleFormat *sample, pa_sample_spec *spec, pa_channel_map *map)
{
    const WaveFormat &f = clip.format;
    *sample = sampleFormatOf(f);
    const pa_sample_format_t format = paFormatOf(*sample);
    if (format == PA_SAMPLE_INVALID || f.channels > PA_CHANNELS_MAX || !isPlayableRate(f.sampleRate))
        return false;
    spec->format = format;
    spec->rate = f.sampleRate;
    spec->channels = static_cast<uint8_t>(f.channels);
    if (!pa_sample_spec_valid(spec))
        return false;
    // A mono clip that names no speaker is the one voice of every speaker.
    if (clip.channelMask == 0 && f.channels == 1)
        return pa_channel_map_init_mono(map) != nullptr;
    mapFromMask(clip.channelMask != 0 ? clip.channelMask : defaultChannelMask(f.channels), spec->channels, map);
    return pa_channel_map_valid(map) != 0;
}

PulseSink::PulseSink(SinkIdentity identity) : d(std::make_unique<Private>())
{
    d->connection = std::make_unique<PulseConnection>(std::move(identity));
}

PulseSink::~PulseSink()
{
    if (!d->connection->isStarted())
        return;
    // Whoever would hear of the clips' end is going away too: no notice, just let go.
    std::lock_guard guard(*d->connection);
    for (Private::Taken &t : d->taken)
        t.ended = nullptr;
    d->idle.reset();
    d->streams.clear();
    d->retired.clear();
    d->reap.reset();
    d->taken.clear();
}

// What play and queue check before they take the lock: the clip's stream format, a running loop,
// and a caller that is not the loop itself.
SinkResult PulseSink::admit(const Clip &clip, SampleFormat *sample, pa_sample_spec *spec, pa_channel_map *map)
{
    if (!streamFormatFor(clip, sample, spec, map))
        return SinkResult::BadFormat;
    if (!d->connection->start())
        return SinkResult::Error;
    if (d->connection->inLoopThread())
        return SinkResult::WrongThread; // from a notice: it would wait for itself
    return SinkResult::Ok;
}

SinkResult PulseSink::play(const Clip &clip, PlayWindow window, Ended ended)
{
    SampleFormat sample = SampleFormat::Invalid;
    pa_sample_spec spec{};
    pa_channel_map map{};
    if (const SinkResult r = admit(clip, &sample, &spec, &map); r != SinkResult::Ok)
        return r;

    std::lock_guard guard(*d->connection);
    d->stopAll(); // one clip at a time: the ones before end here, with their notices
    return start(clip, window, 0, std::move(ended), sample, spec, map);
}

// With the lock held and nothing in play: the clip plays on the kept stream or a new one.
SinkResult PulseSink::start(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended, SampleFormat sample,
                            const pa_sample_spec &spec, const pa_channel_map &map)
{
    if (const SinkResult r = d->connection->connect(); r != SinkResult::Ok)
        return r;
    if (!d->reap) {
        pa_mainloop_api *api = d->connection->api();
        d->reap = DeferEventPtr(api->defer_new(api, &Private::onReap, d.get()), DeferEventDeleter{api});
        if (!d->reap)
            return SinkResult::Error;
        api->defer_enable(d->reap.get(), 0);
    }
    d->idle.reset();
    // A format change, or a stream lost with its server, needs a new stream.
    if (d->streams.empty() || !d->streams.front()->isReady() || !d->streams.front()->plays(sample, spec, map)) {
        d->streams.clear();
        std::unique_ptr<PulseStream> opened;
        if (const SinkResult r = d->openStream(sample, spec, map, &opened); r != SinkResult::Ok)
            return r;
        d->streams.push_back(std::move(opened));
    }
    PulseStream &stream = *d->streams.front();
    const std::span<const uint8_t> bytes = clip.bytes(window);
    // Set before the stream sees the clip: its end may come before play returns.
    d->taken.push_back({clip.samples, std::move(ended)});
    const SinkResult r =
        stream.play(bytes.data(), bytes.size(), stream.pauseFrames(pauseMs), &Private::onFinished, d.get());
    if (r != SinkResult::Ok)
        d->taken.pop_back(); // refused, so no notice is due for it
    return r;
}

SinkResult PulseSink::queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended)
{
    SampleFormat sample = SampleFormat::Invalid;
    pa_sample_spec spec{};
    pa_channel_map map{};
    if (const SinkResult r = admit(clip, &sample, &spec, &map); r != SinkResult::Ok)
        return r;

    std::lock_guard guard(*d->connection);
    if (d->taken.empty() || d->streams.empty())
        return start(clip, window, pauseMs, std::move(ended), sample, spec, map);
    if (const SinkResult r = d->connection->connect(); r != SinkResult::Ok)
        return r;
    d->idle.reset();
    PulseStream *last = d->streams.back().get();
    if (!last->isReady() || !last->plays(sample, spec, map)) {
        // Another format: a stream of its own, silent until the clips before it have ended.
        std::unique_ptr<PulseStream> opened;
        if (const SinkResult r = d->openStream(sample, spec, map, &opened); r != SinkResult::Ok)
            return r;
        opened->hold();
        last = opened.get();
        d->streams.push_back(std::move(opened));
        // The wait for the new stream let the lock go: the clips before may have ended since,
        // with no stream after theirs to start then (and the idle time may have closed theirs).
        if (d->streams.size() == 2 && !d->streams.front()->isPlaying())
            d->streams.pop_front();
        if (d->streams.front().get() == last)
            last->release();
    }
    const std::span<const uint8_t> bytes = clip.bytes(window);
    d->taken.push_back({clip.samples, std::move(ended)});
    const SinkResult r =
        last->append(bytes.data(), bytes.size(), last->pauseFrames(pauseMs), &Private::onFinished, d.get());
    if (r != SinkResult::Ok) {
        d->taken.pop_back();
        if (!last->isPlaying() && last->isHeld() && d->streams.size() > 1 && d->streams.back().get() == last)
            d->streams.pop_back();
    }
    return r;
}

void PulseSink::stop()
{
    if (!d->connection->isStarted() || d->connection->inLoopThread())
        return;
    std::lock_guard guard(*d->connection);
    d->stopAll();
}

uint64_t PulseSink::underflows() const
{
    return d->underflows.load();
}

// On the loop thread, which holds the lock: the oldest clip taken has ended. When its stream
// has no clip left, the next stream's clips sound; the last stream stays a while for the next clip.
void PulseSink::Private::onFinished(void *sink)
{
    auto *self = static_cast<Private *>(sink);
    Ended ended;
    if (!self->taken.empty()) {
        ended = std::move(self->taken.front().ended);
        self->taken.pop_front();
    }
    if (!self->stopping && self->streams.size() > 1 && !self->streams.front()->isPlaying()) {
        self->retired.push_back(std::move(self->streams.front()));
        self->streams.pop_front();
        self->connection->api()->defer_enable(self->reap.get(), 1);
        self->streams.front()->release();
    }
    if (self->taken.empty()) {
        if (pa_context *context = self->connection->context()) {
            self->idle = TimeEventPtr(pa_context_rttime_new(context, pa_rtclock_now() + IdleTime, &Private::onIdle, self),
                                      TimeEventDeleter{self->connection->api()});
        }
    }
    if (ended)
        ended();
}

void PulseSink::Private::onReap(pa_mainloop_api *api, pa_defer_event *event, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    std::erase_if(self->retired, [](const std::unique_ptr<PulseStream> &s) { return s->isIdle(); });
    if (self->retired.empty())
        api->defer_enable(event, 0);
}

// On the loop thread, which holds the lock; no clip is in play, or the timer would be gone.
void PulseSink::Private::onIdle(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    self->idle.reset();
    self->streams.clear();
}
