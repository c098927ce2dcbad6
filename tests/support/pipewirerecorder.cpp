#include "pipewirerecorder.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace testaudio {

namespace {

using namespace std::chrono_literals;

// A queue from one producing thread to one consuming thread that neither waits nor allocates:
// the producer is the data thread, which must not.
template <typename T>
class HandOver
{
public:
    explicit HandOver(size_t capacity) : m_slots(std::bit_ceil(capacity)) {}

    // On the producer's thread.
    size_t room() const
    {
        return m_slots.size() - (m_written.load(std::memory_order_relaxed) - m_read.load(std::memory_order_acquire));
    }
    void put(const T *items, size_t n)
    {
        size_t at = m_written.load(std::memory_order_relaxed);
        for (size_t i = 0; i < n; ++i, ++at)
            m_slots[at & (m_slots.size() - 1)] = items[i];
        m_written.store(at, std::memory_order_release);
    }

    // On the consumer's thread.
    size_t available() const
    {
        return m_written.load(std::memory_order_acquire) - m_read.load(std::memory_order_relaxed);
    }
    void take(T *items, size_t n)
    {
        size_t at = m_read.load(std::memory_order_relaxed);
        for (size_t i = 0; i < n; ++i, ++at)
            items[i] = m_slots[at & (m_slots.size() - 1)];
        m_read.store(at, std::memory_order_release);
    }

private:
    std::vector<T> m_slots;
    std::atomic<size_t> m_written{0}, m_read{0};
};

// What one cycle brought: the graph's clock of the cycle and the frames taken in it.
struct Cycle {
    uint64_t position = 0; // the graph's, in ticks of rate
    uint64_t nsec = 0;     // when the cycle started, on the monotonic clock
    spa_fraction rate{};   // seconds per tick
    uint64_t duration = 0; // of the cycle, in ticks
    uint32_t frames = 0;
};

// Seconds of the sink's frames the data thread may be ahead of the thread that places them.
constexpr size_t HeldSeconds = 10;
// Recordings up to this long never grow their storage while they record.
constexpr size_t ReservedSeconds = 30;
// Past this a jump of the graph's clock is a clock started anew, not frames missed.
constexpr size_t LongestHoleSeconds = 10;

} // namespace

// The capture's process callback runs on the client library's data thread and only hands
// what each cycle brought over to the placing thread, which owns the recording.
struct PipeWireRecorder::Impl {
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    std::atomic<spa_io_position *> position{nullptr};

    // The data thread's side.
    HandOver<float> samples{2 * Recording::Rate * HeldSeconds};
    HandOver<Cycle> cycles{Recording::Rate * HeldSeconds / 64};
    std::atomic<int> realTime{-1}; // unknown until the first cycle
    std::vector<float> block;      // one cycle's samples, sized before the stream starts

    // The placing thread's side: the recording, and where the last cycle left the graph.
    std::thread placer;
    std::atomic<bool> placing{true};
    Recording recording;
    std::optional<Cycle> last;
    double behind = 0; // frames the graph's clock ran on that have not come yet
    double held = 0;   // of them, what the capture path holds back after a shorter cycle
    std::vector<float> taken;
    std::atomic<size_t> frames{0};
    std::atomic<uint64_t> reachedNs{0}; // the clock time the recording has reached

    Impl()
    {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("test-rec-loop", nullptr);
        recording.holesKnown = true;
        // Room for a test's recordings up front: growing a large vector maps and unmaps
        // memory, which holds up the page faults of every thread of the process.
        recording.left.reserve(ReservedSeconds * Recording::Rate);
        recording.right.reserve(ReservedSeconds * Recording::Rate);
        placer = std::thread([this] {
            pthread_setname_np(pthread_self(), "test-rec-place");
            while (placing.load()) {
                place();
                std::this_thread::sleep_for(5ms);
            }
            place();
        });
    }
    ~Impl()
    {
        teardown();
        stopPlacing();
    }

    void stopPlacing()
    {
        placing.store(false);
        if (placer.joinable())
            placer.join();
    }

    void teardown()
    {
        if (!loop)
            return;
        pw_thread_loop_lock(loop);
        if (stream) {
            spa_hook_remove(&listener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        if (core)
            pw_core_disconnect(core);
        core = nullptr;
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        if (context)
            pw_context_destroy(context);
        context = nullptr;
        pw_thread_loop_destroy(loop);
        loop = nullptr;
    }

    static void onIoChanged(void *data, uint32_t id, void *area, uint32_t)
    {
        if (id == SPA_IO_Position)
            static_cast<Impl *>(data)->position.store(static_cast<spa_io_position *>(area), std::memory_order_release);
    }

    // On the data thread, once a cycle. A cycle that does not fit what is handed over is left
    // out whole: the graph's clock of the next one tells the placing thread what is missing.
    static void onProcess(void *data)
    {
        auto *self = static_cast<Impl *>(data);
        if (self->realTime.load(std::memory_order_relaxed) < 0) {
            pthread_setname_np(pthread_self(), DataThreadName);
            const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
            self->realTime.store(policy == SCHED_FIFO || policy == SCHED_RR, std::memory_order_relaxed);
        }
        const spa_io_position *pos = self->position.load(std::memory_order_acquire);
        size_t n = 0;
        while (pw_buffer *b = pw_stream_dequeue_buffer(self->stream)) {
            const spa_data &d = b->buffer->datas[0];
            if (d.data && d.chunk && d.maxsize > 0) {
                const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
                const size_t values = std::min(d.chunk->size, d.maxsize - offset) / sizeof(float);
                const size_t fit = std::min(values, self->block.size() - n);
                std::memcpy(self->block.data() + n, static_cast<const uint8_t *>(d.data) + offset, fit * sizeof(float));
                n += fit;
            }
            pw_stream_queue_buffer(self->stream, b);
        }
        const auto frames = static_cast<uint32_t>(n / 2);
        if (!pos || frames == 0 || self->cycles.room() == 0 || self->samples.room() < 2 * size_t{frames})
            return;
        self->samples.put(self->block.data(), 2 * size_t{frames});
        const Cycle cycle{pos->clock.position, pos->clock.nsec, pos->clock.rate, pos->clock.duration, frames};
        self->cycles.put(&cycle, 1);
    }

    static const pw_stream_events &events()
    {
        static const pw_stream_events e = [] {
            pw_stream_events ev{};
            ev.version = PW_VERSION_STREAM_EVENTS;
            ev.io_changed = &Impl::onIoChanged;
            ev.process = &Impl::onProcess;
            return ev;
        }();
        return e;
    }

    // On the placing thread. The monitor hands on in each cycle what the sink played in the
    // one before, which ended when this one started: so a cycle's frames end at its clock
    // time, and the clock's advance since the last cycle is what should have come. What did
    // not is a hole of the recorder's (it was late for cycles, or the graph skipped them
    // after a stall of the server's), kept in place with silence and told. But when the
    // graph turns to a shorter cycle, the capture path passes on the last long cycle's frames
    // a short cycle's worth at a time: the rest comes later, nothing is lost.
    void place()
    {
        Cycle c;
        while (cycles.available() > 0) {
            cycles.take(&c, 1);
            taken.resize(2 * size_t{c.frames});
            samples.take(taken.data(), taken.size());
            Recording &r = recording;
            if (last && c.rate.denom > 0 && c.position >= last->position) {
                const double framesPerTick = static_cast<double>(Recording::Rate) * c.rate.num / c.rate.denom;
                behind += static_cast<double>(c.position - last->position) * framesPerTick - c.frames;
                if (c.duration < last->duration)
                    held += static_cast<double>(last->duration - c.duration) * framesPerTick;
                held = std::min(held, std::max(behind, 0.0));
                // A resampler's rounding comes and goes; a missed cycle is a whole block.
                const double slack = std::max(16.0, c.frames / 2.0);
                if (behind - held >= slack) {
                    const auto hole = static_cast<size_t>(std::lround(behind - held));
                    behind -= static_cast<double>(hole);
                    // Too long to fill: counted, but not placed.
                    if (hole <= LongestHoleSeconds * Recording::Rate) {
                        r.holes.push_back({r.frames(), r.frames() + hole});
                        r.left.resize(r.frames() + hole, 0.0f);
                        r.right.resize(r.right.size() + hole, 0.0f);
                    }
                    ++r.overflows;
                } else if (behind <= -slack) {
                    behind = held = 0; // more came than the clock ran: a clock started anew
                }
            } else if (last) {
                behind = held = 0;
            }
            for (size_t i = 0; i < c.frames; ++i) {
                r.left.push_back(taken[2 * i]);
                r.right.push_back(taken[2 * i + 1]);
            }
            // What is held back was played that much earlier than the clock says.
            const auto heldNs = static_cast<int64_t>(held * 1e9 / Recording::Rate);
            r.reads.push_back({r.frames(), Clock::time_point(std::chrono::nanoseconds(static_cast<int64_t>(c.nsec) - heldNs))});
            last = c;
            frames.store(r.frames());
            reachedNs.store(c.nsec);
        }
    }
};

PipeWireRecorder::PipeWireRecorder() = default;
PipeWireRecorder::~PipeWireRecorder() = default;

bool PipeWireRecorder::start(const std::string &sink)
{
    d = std::make_unique<Impl>();
    m_error.clear();
    const auto fail = [&](const std::string &what) {
        m_error = what;
        d.reset();
        return false;
    };
    if (!d->loop)
        return fail("cannot make a thread loop");
    // The most a cycle can bring: PipeWire's largest quantum.
    d->block.resize(2 * 8192);
    // The real-time module, so that the data thread keeps up on a busy machine.
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop),
                                pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!d->context || pw_thread_loop_start(d->loop) < 0)
        return fail("cannot start PipeWire's client library");

    pw_thread_loop_lock(d->loop);
    d->core = pw_context_connect(d->context, nullptr, 0);
    if (d->core) {
        // No node.latency: the graph's cycle stays the one the streams measured ask for.
        d->stream = pw_stream_new(d->core, "monitor recording",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT,
                                                    sink.c_str(), nullptr));
    }
    bool connected = false;
    if (d->stream) {
        pw_stream_add_listener(d->stream, &d->listener, &Impl::events(), d.get());
        uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32_LE;
        info.rate = Recording::Rate;
        info.channels = 2;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                        PW_STREAM_FLAG_RT_PROCESS);
        connected = pw_stream_connect(d->stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) >= 0;
    }
    pw_thread_loop_unlock(d->loop);
    if (!connected)
        return fail("cannot connect to PipeWire's daemon");
    for (const auto deadline = Clock::now() + 5s; d->frames.load() == 0;) {
        if (Clock::now() > deadline) {
            pw_thread_loop_lock(d->loop);
            const char *why = nullptr;
            const pw_stream_state state = pw_stream_get_state(d->stream, &why);
            pw_thread_loop_unlock(d->loop);
            return fail("no samples from the monitor of " + sink + " (stream " + pw_stream_state_as_string(state) +
                        (why ? std::string(": ") + why : std::string()) + ")");
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

Recording PipeWireRecorder::stop()
{
    if (!d)
        return {};
    // A cycle's frames are placed once the next cycle has brought them.
    const auto asked = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
    for (const auto deadline = Clock::now() + 1s; d->reachedNs.load() < asked && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    d->teardown();
    d->stopPlacing();
    Recording out = std::move(d->recording);
    const int realTime = d->realTime.load();
    if (realTime >= 0)
        out.realTime = realTime != 0;
    d.reset();
    return out;
}

} // namespace testaudio
