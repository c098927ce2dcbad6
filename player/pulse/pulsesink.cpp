#include "pulsesink.h"

#include "pulseconnection.h"
#include "pulsehandles.h"
#include "pulsestream.h"
#include "sampleformat.h"

#include <atomic>
#include <mutex>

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

    // Declared first so that it is freed last: the stream needs its loop and lock.
    std::unique_ptr<PulseConnection> connection;
    // Everything below is touched with the loop's lock held.
    std::unique_ptr<PulseStream> stream;
    TimeEventPtr idle;                        // closes the kept stream when no clip follows
    std::shared_ptr<const ClipBlock> samples; // of the clip in play, until it has ended
    Ended ended;
    // Counted by the streams on the loop thread, read by anyone.
    std::atomic<uint64_t> underflows{0};
};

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
    // Whoever would hear of the clip's end is going away too: no notice, just let go.
    std::lock_guard guard(*d->connection);
    d->ended = nullptr;
    d->idle.reset();
    d->stream.reset();
    d->samples.reset();
}

SinkResult PulseSink::queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended)
{
    (void)pauseMs; // provisional: plays at once, as play does
    return play(clip, window, std::move(ended));
}

SinkResult PulseSink::play(const Clip &clip, PlayWindow window, Ended ended)
{
    SampleFormat sample = SampleFormat::Invalid;
    pa_sample_spec spec{};
    pa_channel_map map{};
    if (!streamFormatFor(clip, &sample, &spec, &map))
        return SinkResult::BadFormat;
    if (!d->connection->start())
        return SinkResult::Error;
    if (d->connection->inLoopThread())
        return SinkResult::WrongThread; // from a notice: it would wait for itself

    std::lock_guard guard(*d->connection);
    if (d->stream)
        d->stream->stop(); // one clip at a time: the one before ends here, with its notice
    if (const SinkResult r = d->connection->connect(); r != SinkResult::Ok)
        return r;
    d->idle.reset();
    // A format change, or a stream lost with its server, needs a new stream.
    if (!d->stream || !d->stream->isReady() || !d->stream->plays(sample, spec, map)) {
        d->stream = std::make_unique<PulseStream>(*d->connection, d->underflows);
        if (const SinkResult r = d->stream->open(sample, spec, map); r != SinkResult::Ok) {
            d->stream.reset();
            return r;
        }
    }
    const std::span<const uint8_t> bytes = clip.bytes(window);
    // Set before the stream sees the clip: its end may come before play returns.
    d->samples = clip.samples;
    d->ended = std::move(ended);
    const SinkResult r = d->stream->play(bytes.data(), bytes.size(), &Private::onFinished, d.get());
    if (r != SinkResult::Ok) {
        // Refused, so no notice is due for it.
        d->ended = nullptr;
        d->samples.reset();
    }
    return r;
}

void PulseSink::stop()
{
    if (!d->connection->isStarted() || d->connection->inLoopThread())
        return;
    std::lock_guard guard(*d->connection);
    if (d->stream)
        d->stream->stop();
}

uint64_t PulseSink::underflows() const
{
    return d->underflows.load();
}

// On the loop thread, which holds the lock: the clip has ended. Its stream stays a while for
// the next clip.
void PulseSink::Private::onFinished(void *sink)
{
    auto *self = static_cast<Private *>(sink);
    const Ended ended = std::exchange(self->ended, nullptr);
    self->samples.reset();
    if (pa_context *context = self->connection->context()) {
        self->idle = TimeEventPtr(pa_context_rttime_new(context, pa_rtclock_now() + IdleTime, &Private::onIdle, self),
                                  TimeEventDeleter{self->connection->api()});
    }
    if (ended)
        ended();
}

// On the loop thread, which holds the lock; no clip is in play, or the timer would be gone.
void PulseSink::Private::onIdle(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    self->idle.reset();
    self->stream.reset();
}
