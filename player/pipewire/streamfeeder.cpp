#include "streamfeeder.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>

#include <QLoggingCategory>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcPipeWire)

// The library's call macros (pw_loop_*) expand to GNU statement expressions with GNU variadic
// commas, which clang's -Wpedantic reports in our code.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif

namespace {

// Buffers kept queued ahead of the graph (the stream asks for more only once it has none left):
// with two, a busy machine left gaps in clips; with all of them queued, more gaps came than
// with four. A stop flushes them all the same.
constexpr uint32_t BuffersAhead = 4;
// The graph's rate when nothing tells another: PipeWire's own default.
constexpr uint32_t AssumedGraphRate = 48000;

} // namespace

bool StreamFormat::operator==(const StreamFormat &o) const
{
    return info.format == o.info.format && info.rate == o.info.rate && info.channels == o.info.channels
           && std::equal(info.position, info.position + info.channels, o.info.position);
}

StreamFeeder::StreamFeeder(pw_data_loop *dataLoop, pw_loop *mainLoop, uint32_t quantum, spa_invoke_func_t endKnown,
                           void *owner)
    : m_dataLoop(dataLoop), m_mainLoop(mainLoop), m_quantum(quantum), m_endKnown(endKnown), m_owner(owner)
{
}

void StreamFeeder::handOver(Feed &next)
{
    Feed *handed = &next;
    pw_data_loop_invoke(m_dataLoop, &StreamFeeder::onHandOver, 0, &handed, sizeof handed, true, this);
}

void StreamFeeder::stopFeeding()
{
    Feed none;
    handOver(none);
}

// Drops what is queued. The PipeWire of Debian 12 (0.3.65) also marks a flushed stream paused,
// though the daemon still runs it and it plays what comes next: taken for a lost stream, every
// clip after a stop would wait for a new one, cycles late.
void StreamFeeder::flush(pw_stream *stream)
{
    const bool streaming = pw_stream_get_state(stream, nullptr) == PW_STREAM_STATE_STREAMING;
    // On the data thread, between two of its cycles: the flush clears the stream's converter,
    // which a cycle running meanwhile would be reading.
    m_flushing = streaming;
    pw_data_loop_invoke(m_dataLoop, &StreamFeeder::onFlush, 0, &stream, sizeof stream, true, this);
    if (streaming && pw_stream_get_state(stream, nullptr) == PW_STREAM_STATE_PAUSED) {
        m_pausedByFlush = true;
        m_flushing = false;
    }
}

void StreamFeeder::setPosition(spa_io_position *position)
{
    m_position.store(position, std::memory_order_release);
}

void StreamFeeder::stateChanged(pw_stream_state state)
{
    if (state != PW_STREAM_STATE_PAUSED) {
        m_pausedByFlush = false; // flush sets it after the flush's own change
        m_flushing = false;
    } else if (m_flushing.exchange(false)) {
        m_pausedByFlush = true; // the flush's own change, told after the flush returned
    }
}

uint32_t StreamFeeder::graphRate() const
{
    const spa_io_position *p = m_position.load(std::memory_order_acquire);
    return p && p->clock.rate.denom > 0 ? p->clock.rate.denom : 0;
}

// On the data thread, for the caller that holds the loop's lock and waits.
int StreamFeeder::onFlush(spa_loop *, bool, uint32_t, const void *data, size_t, void *)
{
    pw_stream *stream = nullptr;
    std::memcpy(&stream, data, sizeof stream);
    pw_stream_flush(stream, false);
    return 0;
}

// On the data thread: swaps the feed in, and queues the first of a new clip at once.
int StreamFeeder::onHandOver(spa_loop *, bool, uint32_t, const void *data, size_t, void *user)
{
    auto *self = static_cast<StreamFeeder *>(user);
    Feed *next = nullptr;
    std::memcpy(&next, data, sizeof next);
    std::swap(self->m_feed, *next);
    self->m_written = 0;
    self->m_padding = 0;
    self->m_allQueued = false;
    self->m_endTimed = false;
    self->m_tracking = false;
    const Feed &f = self->m_feed;
    if (!f.stream || !f.data)
        return 0;
    // Its first buffers go out in the next cycle: after the last one the stream has seen, or
    // in its first if it has seen none.
    pw_time time{};
    const spa_io_position *p = self->m_position.load(std::memory_order_acquire);
    if (pw_stream_get_time_n(f.stream, &time, sizeof time) == 0 && p && p->clock.duration > 0) {
        self->m_tracking = true;
        self->m_dryAt = time.now > 0 ? time.ticks + p->clock.duration : 0;
    }
    self->fill();
    return 0;
}

// On the data thread, once a cycle while the stream plays.
void StreamFeeder::process()
{
    if (m_scheduling.load(std::memory_order_relaxed) == Scheduling::Unknown) {
        // PipeWire leaves its data thread unnamed: named, it shows which thread is late.
        pthread_setname_np(pthread_self(), "clipseq-pw-data");
        // The policy comes with SCHED_RESET_ON_FORK or'ed in when PipeWire's module set it.
        const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        m_scheduling.store(policy == SCHED_FIFO || policy == SCHED_RR ? Scheduling::RealTime : Scheduling::Ordinary,
                           std::memory_order_relaxed);
    }
    countDryCycles();
    fill();
    if (m_allQueued && !m_endTimed)
        timeEnd();
}

// On the data thread: the stream asks for more once its queue has run dry, so this cycle should
// be the one that starts at the tick where what was queued ran out. A later one means cycles in
// between played none of the clip: the data thread was not run in time for them, or the graph's
// driver skipped ahead after a stall of its own.
void StreamFeeder::countDryCycles()
{
    const Feed &f = m_feed;
    if (!m_tracking || !f.stream || !f.data)
        return;
    pw_time time{};
    const spa_io_position *p = m_position.load(std::memory_order_acquire);
    if (pw_stream_get_time_n(f.stream, &time, sizeof time) < 0 || time.now <= 0 || !p || p->clock.duration == 0) {
        m_tracking = false;
        return;
    }
    const uint64_t cycle = p->clock.duration;
    if (time.ticks > m_dryAt + cycle / 2) {
        const uint64_t cycles = (time.ticks - m_dryAt + cycle / 2) / cycle;
        m_underflows.fetch_add(cycles, std::memory_order_relaxed);
        const RanDry told{f.generation, m_written, f.frames, f.format.info.rate, cycles};
        pw_loop_invoke(m_mainLoop, &StreamFeeder::onRanDry, 0, &told, sizeof told, false, this);
    }
    // From here on, what is still queued and what fill adds.
    m_dryAt = time.ticks + graphTicks(static_cast<uint32_t>(time.queued));
    // Once all of the clip has been queued, the stream runs dry for good at its end.
    if (m_allQueued)
        m_tracking = false;
}

// On the loop thread: a clip's stream ran dry, told off the data thread, which must not wait
// on the log.
int StreamFeeder::onRanDry(spa_loop *, bool, uint32_t, const void *data, size_t size, void *)
{
    RanDry dry;
    if (size != sizeof dry)
        return 0;
    std::memcpy(&dry, data, sizeof dry);
    const double rate = dry.rate > 0 ? dry.rate : 1.0;
    qCWarning(lcPipeWire).nospace() << "the stream ran dry for " << dry.cycles << " cycle(s) at "
                                    << qRound(dry.atFrame * 1000.0 / rate) << " ms of a "
                                    << qRound(dry.frames * 1000.0 / rate) << " ms clip (play " << dry.generation
                                    << "): the graph ran on without its frames";
    return 0;
}

// On the data thread: queues the clip ahead of the graph in buffers of exactly the frames it
// asks for, the last padded with silence (a short last buffer would be held back by the
// converter).
void StreamFeeder::fill()
{
    const Feed &f = m_feed;
    if (!f.stream || !f.data || m_allQueued)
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
        const uint32_t graph = graphRate() > 0 ? graphRate() : AssumedGraphRate;
        // Exactly what the graph asks for; but 0 before its first cycle, and capped at the
        // quantum for clips of a higher rate than the graph's, where a cycle needs more.
        uint32_t block = static_cast<uint32_t>(b->requested);
        if (block == 0 || f.format.info.rate > graph)
            block = std::max(block, cycleFrames());
        block = std::min(block, room);
        // After a clip of another rate than the graph's, one more buffer of silence: the
        // resampler holds back the clip's last frames until more come.
        const bool pushOut = m_written == f.frames;
        const uint32_t n = pushOut ? 0 : std::min(block, f.frames - m_written);
        const uint8_t *in = f.data + static_cast<size_t>(m_written) * f.format.inFrame;
        auto *dst = static_cast<uint8_t *>(out.data);
        serveSamples(f.format.sample, {in, static_cast<size_t>(n) * f.format.inFrame}, dst);
        m_written += n;
        const uint32_t pad = m_written == f.frames ? block - n : 0;
        std::memset(dst + static_cast<size_t>(n) * f.format.outFrame, 0, static_cast<size_t>(pad) * f.format.outFrame);
        out.chunk->offset = 0;
        out.chunk->stride = static_cast<int32_t>(f.format.outFrame);
        out.chunk->size = (n + pad) * f.format.outFrame;
        b->size = n + pad;
        pw_stream_queue_buffer(f.stream, b);
        m_dryAt += graphTicks(n + pad);
        if (m_written == f.frames) {
            m_padding += pad;
            if (pushOut || f.format.info.rate == graph) {
                m_allQueued = true;
                return;
            }
        }
    }
}

// The clip's frames in one graph cycle.
uint32_t StreamFeeder::cycleFrames() const
{
    uint64_t duration = m_quantum > 0 ? m_quantum : 256;
    uint64_t graph = AssumedGraphRate;
    const spa_io_position *p = m_position.load(std::memory_order_acquire);
    if (p && p->clock.duration > 0 && p->clock.rate.denom > 0) {
        duration = p->clock.duration;
        graph = p->clock.rate.denom;
    }
    return static_cast<uint32_t>((duration * m_feed.format.info.rate + graph - 1) / graph);
}

// The graph's ticks that frames of the clip play for.
uint32_t StreamFeeder::graphTicks(uint32_t frames) const
{
    const uint64_t graph = graphRate() > 0 ? graphRate() : AssumedGraphRate;
    const uint64_t rate = m_feed.format.info.rate > 0 ? m_feed.format.info.rate : graph;
    return static_cast<uint32_t>((frames * graph + rate / 2) / rate);
}

// On the data thread, in the cycle that has the clip's last buffer queued: when its last frame
// reaches the sink, from the stream's clock (only sound inside the process call), told to the
// loop thread.
void StreamFeeder::timeEnd()
{
    const Feed &f = m_feed;
    EndKnown end;
    end.generation = f.generation;
    pw_time time{};
    const spa_io_position *p = m_position.load(std::memory_order_acquire);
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
        const double clipFrames = static_cast<double>(time.queued) + static_cast<double>(time.buffered) - m_padding;
        const double seconds = std::max(0.0, delaySeconds + clipFrames / f.format.info.rate);
        end.atNs = static_cast<uint64_t>(time.now) + static_cast<uint64_t>(seconds * SPA_NSEC_PER_SEC);
    }
    // Told before a drain is asked for, so that the loop thread knows of it before its event.
    pw_loop_invoke(m_mainLoop, m_endKnown, 0, &end, sizeof end, false, m_owner);
    if (end.byDrain)
        pw_stream_flush(f.stream, true);
    m_endTimed = true;
}
