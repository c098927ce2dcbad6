/*
 * Records a sink's monitor and measures what the recording holds. A Recording keeps
 * interleaving-free left and right frames plus reads, pairs of a frame count and the clock time it
 * was reached; timeOf, frameAt and lostMs all place frame 0 on the clock from those reads.
 * PulseRecorder fills a Recording from a PulseAudio record stream on the threaded main loop, and
 * MonitorRecorder forwards to it or to PipeWireRecorder depending on an environment variable,
 * logging and counting lossy recordings on stop. The rest are one-shot stream queries, simple
 * signal measures and a tone generator that writes WAV sample bytes in several formats.
 */
#include "recorder.h"

#include "pipewirerecorder.h"
#include "pulsehandles.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

namespace testaudio {

namespace {

// Turned into the record stream's fragsize in PulseRecorder::start, in bytes of that stream's
// sample spec.
constexpr pa_usec_t FragmentMs = 10;

// Goes through double seconds, so a frame count at Recording::Rate becomes a Clock duration; at a
// rate of 48000, 480 frames give 10 ms.
Clock::duration framesToDuration(size_t frames)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / Recording::Rate));
}

} // namespace

// Expects right to hold at least as many frames as left; both recorders append to the two channels
// together.
std::vector<float> Recording::mono() const
{
    std::vector<float> out(left.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.5f * (left[i] + right[i]);
    return out;
}

// Each read implies an origin, its time minus its frame count as a duration; reads can only be
// late, so the earliest origin within one second of frames (Rate frames) on either side of the
// frame is taken. Example at 48000: a read of 4800 frames at T gives the origin T minus 100 ms.
Clock::time_point Recording::timeOf(size_t frame) const
{
    if (reads.empty())
        return {};
    // Frame 0 of the recording as each read places it; the earliest nearby read wins.
    const size_t window = Rate;
    // lower_bound needs reads ordered by frames, which holds because reads are only appended with
    // a count that never drops; the subtraction is guarded so it cannot wrap below zero.
    auto first = std::lower_bound(reads.begin(), reads.end(), frame > window ? frame - window : 0,
                                  [](const Read &r, size_t f) { return r.frames < f; });
    // When every read lies before the window, the last read alone places the frame.
    if (first == reads.end())
        first = reads.end() - 1;
    std::optional<Clock::time_point> origin;
    // The first read is visited even if it lies past the window, so origin has a value at the
    // return.
    for (auto it = first; it != reads.end() && (it == first || it->frames <= frame + window); ++it) {
        const Clock::time_point o = it->at - framesToDuration(it->frames);
        if (!origin || o < *origin)
            origin = o;
    }
    // renderAhead moves the time from when the frame reached the recorder to when the sink played
    // it; PulseRecorder sets it to the sink's configured latency.
    return *origin + renderAhead + framesToDuration(frame);
}

double Recording::lostMs() const
{
    // Holes are silence already placed in the recording, counted here by their length.
    double holeMs = 0.0;
    for (const Hole &hole : holes)
        holeMs += 1000.0 * static_cast<double>(hole.end - hole.begin) / Rate;
    // With fewer than two reads no drift of the origin can be measured.
    if (reads.size() < 2)
        return holeMs;
    // Each read places frame 0 no earlier than it was; the earliest of a stretch is the truth
    // there. Frames lost in between move it later by their length.
    const auto origin = [](const Read &r) { return r.at - framesToDuration(r.frames); };
    // Frames dropped without silence, as after an overflow, make later reads place frame 0 later;
    // the earliest origin within 100 ms of the first and of the last read gives the two ends.
    const Clock::time_point firstAt = reads.front().at, lastAt = reads.back().at;
    const auto edge = std::chrono::milliseconds(100);
    std::optional<Clock::time_point> early, late;
    for (const Read &r : reads) {
        if (r.at <= firstAt + edge && (!early || origin(r) < *early))
            early = origin(r);
        if (r.at >= lastAt - edge && (!late || origin(r) < *late))
            late = origin(r);
    }
    // Clamped at zero, since a later origin earlier than the first only comes from timing jitter.
    return holeMs + std::max(0.0, std::chrono::duration<double, std::milli>(*late - *early).count());
}

std::string Recording::losses() const
{
    // snprintf truncates to the 96-byte buffer rather than overrunning it.
    char text[96];
    std::snprintf(text, sizeof text, "the recorder: %d overflows, %.1f ms lost", overflows, lostMs());
    std::string out = text;
    if (!holes.empty()) {
        out += " (";
        // At most four holes are listed, then an ellipsis.
        for (size_t i = 0; i < holes.size() && i < 4; ++i) {
            const Hole &hole = holes[i];
            std::snprintf(text, sizeof text, "%s%.1f ms at %.1f ms", i > 0 ? ", " : "",
                          1000.0 * static_cast<double>(hole.end - hole.begin) / Rate,
                          1000.0 * static_cast<double>(hole.begin) / Rate);
            out += text;
        }
        out += holes.size() > 4 ? ", ...)" : ")";
    }
    if (realTime == false)
        out += ", its data thread not real time";
    return out;
}

// Inverts timeOf by its error: the frame moves by the time difference times Rate. Pass one guesses
// frame 0, whose nearby reads give an estimate; pass two uses the reads near that estimate.
size_t Recording::frameAt(Clock::time_point t) const
{
    if (reads.empty())
        return 0;
    // Twice: the first guess picks the reads that place the second.
    double frame = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // A guess is kept within 0 and frames() so timeOf looks at reads that exist.
        const size_t guess = static_cast<size_t>(std::clamp(frame, 0.0, static_cast<double>(frames())));
        const double seconds = std::chrono::duration<double>(t - timeOf(guess)).count();
        frame = static_cast<double>(guess) + std::round(seconds * Rate);
    }
    return static_cast<size_t>(std::clamp(frame, 0.0, static_cast<double>(frames())));
}

// The stream lives on the client library's own thread; only the read callback touches the
// recording, under the mutex.
struct PulseRecorder::Impl {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;

    // Guards recording between the library's loop thread, where the callbacks run, and the thread
    // that waits in stop.
    std::mutex mutex;
    Recording recording;
    // Read without the mutex by the start-up wait.
    std::atomic<size_t> frames{0};

    ~Impl() { teardown(); }

    // The callbacks are cleared first so none reach the Impl while it is torn down; the loop is
    // unlocked before it is stopped and freed, and nulling loop makes a second call return at
    // once.
    void teardown()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
                pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }

    // Polls every millisecond, taking the loop lock around the predicate so it reads the library's
    // state as the loop thread left it; the predicate is checked once more before the deadline can
    // end the wait.
    template <typename Done>
    bool waitUntil(Done done, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            pa_threaded_mainloop_lock(loop);
            const bool ok = done();
            pa_threaded_mainloop_unlock(loop);
            if (ok)
                return true;
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A monitor's sink, and the latency it is set to: how far ahead it renders at most.
    uint32_t monitoredSink = PA_INVALID_INDEX;
    // In microseconds; stays 0 when the monitored sink is never looked up, so renderAhead is then
    // 0.
    pa_usec_t sinkLatency = 0;
    // Reset by ask, set by either info callback when its list ends.
    bool answered = false;
    static void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        if (info)
            self->monitoredSink = info->monitor_of_sink;
        // Any nonzero eol ends the wait, a failed lookup included.
        self->answered = self->answered || eol != 0;
    }
    static void onSink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        if (info)
            self->sinkLatency = info->configured_latency;
        self->answered = self->answered || eol != 0;
    }
    // Issues the request under the lock, waits up to 5 s for its answer, then cancels and releases
    // the operation whether it was answered or not, so no late callback follows.
    template <typename Ask>
    bool ask(Ask request)
    {
        answered = false;
        pa_threaded_mainloop_lock(loop);
        pa_operation *op = request();
        pa_threaded_mainloop_unlock(loop);
        // A null operation means the request was never sent.
        if (!op)
            return false;
        const bool ok = waitUntil([&] { return answered; }, std::chrono::seconds(5));
        pa_threaded_mainloop_lock(loop);
        pa_operation_cancel(op);
        pa_operation_unref(op);
        pa_threaded_mainloop_unlock(loop);
        return ok;
    }

    // Whether the recording reaches the frame the sink played at time t.
    bool hasPlayedBy(Clock::time_point t)
    {
        std::lock_guard guard(mutex);
        if (recording.reads.empty())
            return false;
        Recording placed;
        placed.reads = recording.reads;
        placed.renderAhead = std::chrono::microseconds(sinkLatency);
        const size_t frames = recording.frames();
        return frames > 0 && placed.timeOf(frames - 1) >= t;
    }

    // The server dropped samples this recorder did not read in time: a piece missing from the
    // recording that the sink may well have played.
    static void onOverflow(pa_stream *, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        std::lock_guard guard(self->mutex);
        ++self->recording.overflows;
    }

    // The time is taken once, before all waiting fragments are drained, and recorded with the
    // frame count after them: a read's time belongs to its last frame.
    static void onRead(pa_stream *s, size_t, void *userdata)
    {
        auto *self = static_cast<Impl *>(userdata);
        const auto now = Clock::now();
        std::lock_guard guard(self->mutex);
        Recording &r = self->recording;
        for (;;) {
            const void *data = nullptr;
            size_t bytes = 0;
            // A negative result or zero bytes means nothing more is waiting.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            // Eight bytes a frame, two floats; a trailing partial frame is not counted.
            const size_t n = bytes / (2 * sizeof(float));
            if (data) {
                const auto *f = static_cast<const float *>(data);
                for (size_t i = 0; i < n; ++i) {
                    r.left.push_back(f[2 * i]);
                    r.right.push_back(f[2 * i + 1]);
                }
            } else { // a hole in the source: silence
                r.left.resize(r.left.size() + n, 0.0f);
                r.right.resize(r.right.size() + n, 0.0f);
            }
            // Every peeked fragment, holes included, must be dropped before the next can be
            // peeked.
            pa_stream_drop(s);
        }
        // A read is added even when nothing came, with an unchanged frame count.
        r.reads.push_back({r.frames(), now});
        self->frames.store(r.frames());
    }
};

PulseRecorder::PulseRecorder() = default;
PulseRecorder::~PulseRecorder() = default;

// Connects in order: main loop, context, record stream, first samples, then looks up the monitor's
// sink for its latency; each failure resets d, which tears down what was made.
bool PulseRecorder::start(const std::string &sink)
{
    const std::string source = sink + ".monitor";
    d = std::make_unique<Impl>();
    m_error.clear();
    const auto fail = [&](const std::string &what) {
        m_error = what;
        if (d->context)
            m_error += std::string(": ") + pa_strerror(pa_context_errno(d->context));
        d.reset();
        return false;
    };
    d->loop = pa_threaded_mainloop_new();
    // A loop that failed to start is freed here and nulled, so teardown returns at once.
    if (!d->loop || pa_threaded_mainloop_start(d->loop) < 0) {
        if (d->loop)
            pa_threaded_mainloop_free(d->loop);
        d->loop = nullptr;
        return fail("cannot start a main loop");
    }

    pa_threaded_mainloop_lock(d->loop);
    d->context = pa_context_new(pa_threaded_mainloop_get_api(d->loop), "monitor recorder");
    const bool connecting =
        d->context && pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    pa_threaded_mainloop_unlock(d->loop);
    if (!connecting)
        return fail("cannot connect");
    // Waits for the context to be ready or to fail, then requires ready.
    if (!d->waitUntil([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(d->context)) ||
                                   pa_context_get_state(d->context) == PA_CONTEXT_READY; },
                      std::chrono::seconds(5)) ||
        pa_context_get_state(d->context) != PA_CONTEXT_READY)
        return fail("no sound server");

    // Float32 stereo at Recording::Rate, matching the two floats onRead takes per frame.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, Recording::Rate, 2};
    pa_buffer_attr attr;
    // The value -1 leaves each of these attributes to the server.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // As long as the keeper stream's latency (tests/support/soundserver.sh): shorter, and the
    // sink renders and PipeWire cycles as the recorder asks, not as they would for the program.
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FragmentMs * PA_USEC_PER_MSEC, &spec));
    pa_threaded_mainloop_lock(d->loop);
    d->stream = pa_stream_new(d->context, "monitor recording", &spec, nullptr);
    bool recording = false;
    if (d->stream) {
        pa_stream_set_read_callback(d->stream, &Impl::onRead, d.get());
        pa_stream_set_overflow_callback(d->stream, &Impl::onOverflow, d.get());
        // With ADJUST_LATENCY the fragsize asked for steers the stream's latency.
        recording = pa_stream_connect_record(d->stream, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) >= 0;
    }
    pa_threaded_mainloop_unlock(d->loop);
    if (!recording)
        return fail("cannot record " + source);
    if (!d->waitUntil([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(d->stream)) ||
                                   pa_stream_get_state(d->stream) == PA_STREAM_READY; },
                      std::chrono::seconds(5)) ||
        pa_stream_get_state(d->stream) != PA_STREAM_READY)
        return fail("cannot record " + source);
    if (!d->waitUntil([&] { return d->frames.load() > 0; }, std::chrono::seconds(5)))
        return fail("no samples from " + source);
    Impl &self = *d;
    // Done after samples arrive; a source that is not a monitor leaves monitoredSink invalid, the
    // sink lookup is skipped and sinkLatency stays 0.
    if (!self.ask([&] { return pa_context_get_source_info_by_name(self.context, source.c_str(), &Impl::onSource, &self); }))
        return fail("cannot look up " + source);
    if (self.monitoredSink != PA_INVALID_INDEX &&
        !self.ask([&] { return pa_context_get_sink_info_by_index(self.context, self.monitoredSink, &Impl::onSink, &self); }))
        return fail("cannot look up the sink of " + source);
    return true;
}

Recording PulseRecorder::stop()
{
    if (!d)
        return {};
    // What the sink had played by now reaches the monitor a transport's delay later: waited
    // for, or a clip that just ended would be recorded with its last cycles missing.
    const Clock::time_point asked = Clock::now();
    // Waits at most a second; teardown then runs whether or not the sink's frames have arrived.
    d->waitUntil([&] { return d->hasPlayedBy(asked); }, std::chrono::seconds(1));
    d->teardown();
    // Moved without the mutex: after teardown no callback can write to the recording.
    Recording out = std::move(d->recording);
    out.renderAhead = std::chrono::microseconds(d->sinkLatency);
    d.reset();
    return out;
}

namespace {

// Any value other than exactly "pipewire", or none, selects the PulseAudio recorder.
bool onPipeWire()
{
    const char *kind = std::getenv("CLIPSEQ_SOUND_SERVER");
    return kind && std::string(kind) == "pipewire";
}

} // namespace

MonitorRecorder::MonitorRecorder()
{
    // The PulseAudio recorder stays a plain member and is used whenever this pointer is null.
    if (onPipeWire())
        m_pipewire = std::make_unique<PipeWireRecorder>();
}

MonitorRecorder::~MonitorRecorder() = default;

bool MonitorRecorder::start(const std::string &sink)
{
    return m_pipewire ? m_pipewire->start(sink) : m_pulse.start(sink);
}

namespace {
// Counted across every MonitorRecorder in the process.
std::atomic<uint64_t> cannotTell{0};
} // namespace

uint64_t recordingsThatCannotTell()
{
    return cannotTell.load();
}

Recording MonitorRecorder::stop()
{
    Recording r = m_pipewire ? m_pipewire->stop() : m_pulse.stop();
    // In the log of a test that passes too: a run's losses tell how far its recordings hold.
    if (r.overflows > 0 || r.lostMs() >= 1.0)
        std::fprintf(stderr, "%s\n", r.losses().c_str());
    // A higher bar than the log's: 1.5 ms lost without overflows is logged but not counted, 3 ms
    // is both.
    if (r.overflows > 0 || r.lostMs() >= 2.5)
        ++cannotTell;
    return r;
}

const std::string &MonitorRecorder::error() const
{
    return m_pipewire ? m_pipewire->error() : m_pulse.error();
}

namespace {

struct PlainLoopDeleter {
    void operator()(pa_mainloop *loop) const { pa_mainloop_free(loop); }
};

// Collects one PlaybackStream per sink input until the list's end arrives.
struct StreamList {
    std::vector<PlaybackStream> streams;
    bool complete = false;
    static void onSinkInput(pa_context *, const pa_sink_input_info *info, int eol, void *userdata)
    {
        auto *self = static_cast<StreamList *>(userdata);
        if (info) {
            PlaybackStream stream;
            stream.index = info->index;
            for (uint8_t i = 0; i < info->channel_map.channels; ++i)
                stream.positions.push_back(pa_channel_position_to_string(info->channel_map.map[i]));
            const auto property = [info](const char *key) {
                const char *value = pa_proplist_gets(info->proplist, key);
                // A missing property becomes an empty string.
                return std::string(value ? value : "");
            };
            stream.applicationName = property(PA_PROP_APPLICATION_NAME);
            stream.applicationId = property(PA_PROP_APPLICATION_ID);
            stream.iconName = property(PA_PROP_APPLICATION_ICON_NAME);
            self->streams.push_back(std::move(stream));
        }
        self->complete = self->complete || eol != 0;
    }
};

} // namespace

std::optional<int> playbackStreamCount(std::chrono::milliseconds timeout)
{
    const std::optional<std::vector<uint32_t>> streams = playbackStreams(timeout);
    return streams ? std::optional<int>(static_cast<int>(streams->size())) : std::nullopt;
}

// Keeps only each stream's index, in the order the server listed them.
std::optional<std::vector<uint32_t>> playbackStreams(std::chrono::milliseconds timeout)
{
    const std::optional<std::vector<PlaybackStream>> streams = playbackStreamDetails(timeout);
    if (!streams)
        return std::nullopt;
    std::vector<uint32_t> indexes;
    for (const PlaybackStream &stream : *streams)
        indexes.push_back(stream.index);
    return indexes;
}

// Returns nullopt on any failure or when the timeout passes; an empty vector means the query
// succeeded and found no stream.
std::optional<std::vector<PlaybackStream>> playbackStreamDetails(std::chrono::milliseconds timeout)
{
    // A loop of its own, run here: a few round trips, nothing that needs a thread.
    const std::unique_ptr<pa_mainloop, PlainLoopDeleter> loop(pa_mainloop_new());
    if (!loop)
        return std::nullopt;
    const ContextPtr context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "stream counter"));
    if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    // Iterates the loop without blocking and sleeps a millisecond between checks; both waits share
    // one deadline, and an iterate error ends them.
    const auto runUntil = [&](const auto &done) {
        while (!done()) {
            if (Clock::now() > deadline || pa_mainloop_iterate(loop.get(), 0, nullptr) < 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    const bool ready = runUntil([&] {
        const pa_context_state_t st = pa_context_get_state(context.get());
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    if (!ready || pa_context_get_state(context.get()) != PA_CONTEXT_READY)
        return std::nullopt;
    StreamList list;
    const OperationPtr op(
        pa_context_get_sink_input_info_list(context.get(), &StreamList::onSinkInput, &list));
    if (!op || !runUntil([&] { return list.complete; }))
        return std::nullopt;
    return list.streams;
}

// Segments are half-open over samples whose magnitude exceeds threshold; a sample joins the last
// segment when at most gap frames past its end. At 48000 with 10 ms, gap is 480: loud samples at
// 100 and 500 give one segment [100, 501).
std::vector<Segment> soundingSegments(std::span<const float> samples, float threshold, double mergeGapMs, int rate)
{
    std::vector<Segment> out;
    const auto gap = static_cast<size_t>(mergeGapMs * rate / 1000.0);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= threshold)
            continue;
        if (!out.empty() && i - out.back().end <= gap)
            out.back().end = i + 1;
        else
            out.push_back({i, i + 1});
    }
    return out;
}

// Counts rising zero crossings and divides the periods between the first and last by their span.
// Crossings at 10, 58 and 106 at 48000 give 2 periods over 96 frames, 1000 Hz.
double dominantFrequency(std::span<const float> samples, int rate)
{
    // Rising zero crossings, each placed between its two samples.
    double first = -1, last = -1;
    size_t count = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            // The fraction between the two samples is linear: -0.2 then 0.6 place the crossing
            // 0.25 past the earlier one; the denominator is never zero since one sample is
            // negative and the other is not.
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (count == 0)
                first = at;
            last = at;
            ++count;
        }
    }
    // Fewer than two crossings measure no period, reported as 0.
    if (count < 2 || last <= first)
        return 0.0;
    return static_cast<double>(count - 1) * rate / (last - first);
}

double rms(std::span<const float> samples)
{
    // Zero for no samples, rather than dividing by zero.
    if (samples.empty())
        return 0.0;
    double sum = 0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::span<const float> inner(std::span<const float> samples, const Segment &s, double trimMs, int rate)
{
    // Trims trimMs from both ends of the segment, its end clamped to the samples; 5 ms at 48000
    // trims 240 frames each side, and a segment of 480 or fewer leaves an empty span.
    const auto trim = static_cast<size_t>(trimMs * rate / 1000.0);
    const size_t end = std::min(s.end, samples.size());
    if (s.begin + 2 * trim >= end)
        return {};
    return samples.subspan(s.begin + trim, end - s.begin - 2 * trim);
}

const char *name(Sample s)
{
    switch (s) {
    case Sample::U8: return "u8";
    case Sample::S16: return "s16";
    case Sample::S24: return "s24";
    case Sample::S32: return "s32";
    case Sample::Float32: return "float32";
    case Sample::Float64: return "float64";
    case Sample::ALaw: return "alaw";
    case Sample::MuLaw: return "mulaw";
    }
    // Reached only by a value outside the listed enumerators.
    return "?";
}

namespace {

// U8, ALaw and MuLaw fall to the default of 8 bits.
uint16_t bitsOf(Sample s)
{
    switch (s) {
    case Sample::S16: return 16;
    case Sample::S24: return 24;
    case Sample::S32:
    case Sample::Float32: return 32;
    case Sample::Float64: return 64;
    default: return 8;
    }
}

// formatOf stores this tag, and toneClip compares it with 1 to choose its fmt call.
uint16_t tagOf(Sample s)
{
    switch (s) {
    case Sample::Float32:
    case Sample::Float64: return 3;
    case Sample::ALaw: return 6;
    case Sample::MuLaw: return 7;
    default: return 1;
    }
}

// G.711 segment search: the index of the first end not below value.
int segment(int value, const int (&ends)[8])
{
    // Returns 8 when value lies above every end.
    for (int i = 0; i < 8; ++i)
        if (value <= ends[i])
            return i;
    return 8;
}

// The sign chooses the mask, with a negative value folded to its magnitude less one; the segment
// index fills the upper bits and four bits of the value the lower ones, taken with a shift of 1 in
// the first two segments and of the segment index above them; the code is then XORed with the
// mask.
uint8_t aLaw(int16_t pcm)
{
    static constexpr int ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int value = pcm >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    // A value above the last end gives one fixed saturated code.
    const int seg = segment(value, ends);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = seg << 4;
    code |= seg < 2 ? (value >> 1) & 0x0F : (value >> seg) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

// Like aLaw, but the magnitude is clamped, offset before the segment search, and its four low code
// bits are taken after a shift of the segment index plus one.
uint8_t muLaw(int16_t pcm)
{
    static constexpr int ends[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    int value = pcm >> 2;
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    value = std::min(value, 8159) + (0x84 >> 2);
    const int seg = segment(value, ends);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((value >> (seg + 1)) & 0x0F)) ^ mask);
}

} // namespace

testwav::Format formatOf(const Tone &t)
{
    testwav::Format f;
    f.tag = tagOf(t.sample);
    f.channels = t.channels;
    f.rate = t.rate;
    f.bits = bitsOf(t.sample);
    return f;
}

testwav::Bytes toneSamples(const Tone &t)
{
    testwav::Bytes out;
    // The frame count is rounded: 100 ms at 44100 gives 4410 frames, interleaved channel by
    // channel.
    const auto frames = static_cast<size_t>(std::llround(t.ms * t.rate / 1000.0));
    for (size_t i = 0; i < frames; ++i) {
        const double x = t.amplitude * std::sin(2.0 * std::numbers::pi * t.hz * static_cast<double>(i) / t.rate);
        for (uint16_t c = 0; c < t.channels; ++c) {
            // A channel carries the sine only when its bit in channelMask is set; channels from 32
            // on stay silent, which keeps the shift within the mask's width.
            const double v = c < 32 && (t.channelMask >> c & 1) ? x : 0.0;
            switch (t.sample) {
            // Offset by 128, so silence is 128.
            case Sample::U8: out.push_back(static_cast<uint8_t>(128 + std::lround(v * 127))); break;
            case Sample::S16: testwav::put16(out, static_cast<uint16_t>(std::lround(v * 32767))); break;
            case Sample::S24: {
                // Negative values keep their two's complement bits through the cast; the three low
                // bytes are written lowest first.
                const auto s = static_cast<uint32_t>(std::lround(v * 8388607));
                out.push_back(static_cast<uint8_t>(s));
                out.push_back(static_cast<uint8_t>(s >> 8));
                out.push_back(static_cast<uint8_t>(s >> 16));
                break;
            }
            case Sample::S32: testwav::put32(out, static_cast<uint32_t>(std::llround(v * 2147483647.0))); break;
            case Sample::Float32: {
                const auto f = static_cast<float>(v);
                uint32_t bits;
                std::memcpy(&bits, &f, sizeof bits);
                testwav::put32(out, bits);
                break;
            }
            case Sample::Float64: {
                uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                // The double's bits are written as two 32-bit halves, the low half first.
                testwav::put32(out, static_cast<uint32_t>(bits));
                testwav::put32(out, static_cast<uint32_t>(bits >> 32));
                break;
            }
            case Sample::ALaw: out.push_back(aLaw(static_cast<int16_t>(std::lround(v * 32767)))); break;
            case Sample::MuLaw: out.push_back(muLaw(static_cast<int16_t>(std::lround(v * 32767)))); break;
            }
        }
    }
    return out;
}

testwav::Bytes toneClip(const Tone &t)
{
    const testwav::Format f = formatOf(t);
    testwav::WavBuilder b;
    // Format tag 1 takes the fmt form without the extra argument; every other tag passes a zero
    // extension size.
    if (f.tag == 1)
        b.fmt(f);
    else
        b.fmt(f, uint16_t{0});
    return b.data(toneSamples(t)).build();
}

} // namespace testaudio
