#include "pipewiremonitor.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testaudio::Clock;
using testaudio::Recording;

} // namespace

// The capture's process callback runs on the client library's data thread; it alone writes
// the recording, under the mutex.
struct PipeWireMonitor::Impl {
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    std::atomic<spa_io_position *> position{nullptr};

    std::mutex mutex;
    Recording recording;
    std::atomic<size_t> frames{0};

    Impl()
    {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("outputbench-monitor", nullptr);
    }
    ~Impl()
    {
        if (!loop)
            return;
        pw_thread_loop_lock(loop);
        if (stream) {
            spa_hook_remove(&listener);
            pw_stream_destroy(stream);
        }
        if (core)
            pw_core_disconnect(core);
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        if (context)
            pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }

    static void onIoChanged(void *data, uint32_t id, void *area, uint32_t)
    {
        if (id == SPA_IO_Position)
            static_cast<Impl *>(data)->position.store(static_cast<spa_io_position *>(area));
    }

    // Each call takes what the monitor handed on since the call before, and notes the
    // graph's clock of the cycle it runs in; stop() places the blocks.
    static void onProcess(void *data)
    {
        auto *self = static_cast<Impl *>(data);
        const spa_io_position *pos = self->position.load();
        std::lock_guard guard(self->mutex);
        Recording &r = self->recording;
        const size_t before = r.frames();
        while (pw_buffer *b = pw_stream_dequeue_buffer(self->stream)) {
            const spa_data &d = b->buffer->datas[0];
            if (d.data && d.chunk && d.maxsize > 0) {
                const uint32_t offset = d.chunk->offset % d.maxsize;
                const auto *samples = reinterpret_cast<const float *>(static_cast<const uint8_t *>(d.data) + offset);
                const size_t n = std::min(d.chunk->size, d.maxsize - offset) / (2 * sizeof(float));
                for (size_t i = 0; i < n; ++i) {
                    r.left.push_back(samples[2 * i]);
                    r.right.push_back(samples[2 * i + 1]);
                }
            }
            pw_stream_queue_buffer(self->stream, b);
        }
        if (r.frames() == before)
            return;
        const Clock::time_point now =
            pos ? Clock::time_point(std::chrono::nanoseconds(pos->clock.nsec)) : Clock::now();
        r.reads.push_back({r.frames(), now});
        self->frames.store(r.frames());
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
};

PipeWireMonitor::PipeWireMonitor() = default;
PipeWireMonitor::~PipeWireMonitor() = default;

bool PipeWireMonitor::start(const std::string &sink, uint32_t quantum)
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
    // The real-time module, so that the data thread keeps up on a busy machine.
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop),
                                pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!d->context || pw_thread_loop_start(d->loop) < 0)
        return fail("cannot start PipeWire's client library");

    pw_thread_loop_lock(d->loop);
    d->core = pw_context_connect(d->context, nullptr, 0);
    if (d->core) {
        pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT,
                                                 sink.c_str(), nullptr);
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%d", quantum, Recording::Rate);
        d->stream = pw_stream_new(d->core, "monitor recording", props);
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
        if (Clock::now() > deadline)
            return fail("no samples from the monitor of " + sink);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The null sink's monitor hands on a cycle's samples in the next cycle: the frames taken in
// the cycle that starts at a time were at the sink just before it, and all had been played by
// then. A call that runs late, or takes two cycles' blocks, reads the clock of a later cycle;
// time that passes with no samples for it is samples lost to a late cycle. So each block's
// place (where the recording's first frame would be, by it) is the earliest of its own and a
// few blocks' after it: a late stamp is a moment out of line, a loss lasts. A loss becomes a
// hole of silence, so that what follows keeps its place.
testaudio::Recording PipeWireMonitor::place(const Recording &taken)
{
    Recording out;
    m_lostMs = 0;
    m_overflows = 0;
    m_holes.clear();
    if (taken.reads.empty())
        return out;
    const auto length = [](size_t frames) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / Recording::Rate));
    };
    constexpr size_t Ahead = 8;
    std::vector<Clock::time_point> origins;
    for (const Recording::Read &read : taken.reads)
        origins.push_back(read.at - length(read.frames));
    size_t lost = 0;
    int holes = 0;
    size_t from = 0; // the block's first frame in what was taken
    const Clock::time_point first = *std::min_element(origins.begin(), origins.begin() + std::min(Ahead, origins.size()));
    for (size_t i = 0; i < taken.reads.size(); ++i) {
        const Clock::time_point origin =
            *std::min_element(origins.begin() + i, origins.begin() + std::min(i + Ahead, origins.size()));
        const size_t to = taken.reads[i].frames;
        const size_t wanted = from + lost; // where the block starts with the holes so far
        const double late = std::chrono::duration<double>(origin - first).count() * Recording::Rate;
        if (late >= 1.0 && static_cast<size_t>(std::lround(late)) > lost) {
            const size_t hole = static_cast<size_t>(std::lround(late)) - lost;
            out.left.resize(wanted + hole, 0.0f);
            out.right.resize(wanted + hole, 0.0f);
            lost += hole;
            ++holes;
            m_holes.emplace_back(wanted, wanted + hole);
        }
        out.left.insert(out.left.end(), taken.left.begin() + static_cast<std::ptrdiff_t>(from),
                        taken.left.begin() + static_cast<std::ptrdiff_t>(to));
        out.right.insert(out.right.end(), taken.right.begin() + static_cast<std::ptrdiff_t>(from),
                         taken.right.begin() + static_cast<std::ptrdiff_t>(to));
        out.reads.push_back({out.frames(), first + length(out.frames())});
        from = to;
    }
    m_lostMs = 1000.0 * static_cast<double>(lost) / Recording::Rate;
    m_overflows = holes;
    return out;
}

testaudio::Recording PipeWireMonitor::stop()
{
    if (!d)
        return {};
    pw_thread_loop_lock(d->loop);
    if (d->stream)
        pw_stream_disconnect(d->stream);
    pw_thread_loop_unlock(d->loop);
    Recording taken;
    {
        std::lock_guard guard(d->mutex);
        taken = std::move(d->recording);
    }
    d.reset();
    return place(taken);
}
