#include "streamfeeder.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>

#include <QLoggingCategory>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <iterator>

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

void StreamFeeder::request(Request &r)
{
    // Room for every clip the data thread may give back, and for its run to grow by one, so
    // that it never allocates: what it gives back is let go of here, when r goes.
    r.spent.reserve(m_handed);
    if (r.kind == Request::Kind::Append)
        r.feeds.reserve(2 * (m_handed + 1));
    Request *handed = &r;
    pw_data_loop_invoke(m_dataLoop, &StreamFeeder::onHandOver, 0, &handed, sizeof handed, true, this);
    switch (r.kind) {
    case Request::Kind::Start: m_handed = 1; break;
    case Request::Kind::Append: m_handed = m_handed + (r.taken ? 1 : 0) - r.spent.size(); break;
    case Request::Kind::Stop: m_handed = 0; break;
    }
}

void StreamFeeder::start(pw_stream *stream, const StreamFormat &format, Feed first)
{
    Request r;
    r.kind = Request::Kind::Start;
    r.stream = stream;
    r.format = format;
    r.feeds.reserve(16);
    r.feeds.push_back(std::move(first));
    request(r);
}

void StreamFeeder::append(Feed next)
{
    Request r;
    r.kind = Request::Kind::Append;
    r.feeds.push_back(std::move(next));
    request(r);
}

void StreamFeeder::stopFeeding()
{
    Request r;
    request(r);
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

// On the data thread: takes the request's clips in, and queues what it can of them at once.
int StreamFeeder::onHandOver(spa_loop *, bool, uint32_t, const void *data, size_t, void *user)
{
    auto *self = static_cast<StreamFeeder *>(user);
    Request *r = nullptr;
    std::memcpy(&r, data, sizeof r);
    switch (r->kind) {
    case Request::Kind::Stop:
        std::swap(self->m_feeds, r->spent);
        self->reset(nullptr, {});
        return 0;
    case Request::Kind::Start:
        std::swap(self->m_feeds, r->feeds);
        std::swap(r->feeds, r->spent); // the run before, given back
        self->reset(r->stream, r->format);
        break;
    case Request::Kind::Append:
        if (!self->m_stream)
            return 0; // stopped meanwhile: the clip goes back with the request
        self->appendFeed(*r);
        break;
    }
    if (self->m_feeds.empty())
        return 0;
    if (!self->m_tracking)
        self->beginTracking();
    self->fill();
    return 0;
}

void StreamFeeder::reset(pw_stream *stream, const StreamFormat &format)
{
    m_stream = stream;
    m_format = format;
    m_next = m_timed = 0;
    m_written = m_pauseLeft = 0;
    m_pauseKnown = false;
    m_queued = m_lastEnd = 0;
    m_allQueued = m_feeds.empty();
    m_pushedOut = m_drainWanted = m_drainAsked = false;
    m_tracking = false;
}

// On the data thread: the clips queued whole and timed go back, the new one goes in.
void StreamFeeder::appendFeed(Request &r)
{
    const auto done = static_cast<std::ptrdiff_t>(m_timed);
    std::move(m_feeds.begin(), m_feeds.begin() + done, std::back_inserter(r.spent));
    m_feeds.erase(m_feeds.begin(), m_feeds.begin() + done);
    m_next -= m_timed;
    m_timed = 0;
    Feed next = std::move(r.feeds.front());
    r.feeds.clear();
    if (m_feeds.size() == m_feeds.capacity()) {
        // Into the request's room, reserved on the loop thread; the old block goes back with it.
        std::move(m_feeds.begin(), m_feeds.end(), std::back_inserter(r.feeds));
        std::swap(m_feeds, r.feeds);
    }
    m_feeds.push_back(std::move(next));
    r.taken = true;
    if (m_allQueued) {
        // The run had all been queued: its stream may have played out since, which is no
        // underflow, so the count starts afresh from what is still queued.
        m_allQueued = false;
        m_tracking = false;
    }
    m_pushedOut = false;
}

// On the data thread: the stream next runs dry once what is queued now has played, from the
// next cycle on (the current one has taken its buffer already).
void StreamFeeder::beginTracking()
{
    pw_time time{};
    const spa_io_position *p = m_position.load(std::memory_order_acquire);
    if (m_stream && pw_stream_get_time_n(m_stream, &time, sizeof time) == 0 && p && p->clock.duration > 0) {
        m_tracking = true;
        const uint64_t queued = time.queued > 0 ? graphTicks(static_cast<uint32_t>(time.queued)) : 0;
        m_dryAt = time.now > 0 ? time.ticks + p->clock.duration + queued : 0;
    }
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
    timeEnds();
}

// On the data thread: the stream asks for more once its queue has run dry, so this cycle should
// be the one that starts at the tick where what was queued ran out. A later one means cycles in
// between played none of the clip: the data thread was not run in time for them, or the graph's
// driver skipped ahead after a stall of its own.
void StreamFeeder::countDryCycles()
{
    if (!m_tracking || !m_stream)
        return;
    pw_time time{};
    const spa_io_position *p = m_position.load(std::memory_order_acquire);
    if (pw_stream_get_time_n(m_stream, &time, sizeof time) < 0 || time.now <= 0 || !p || p->clock.duration == 0) {
        m_tracking = false;
        return;
    }
    const uint64_t cycle = p->clock.duration;
    if (time.ticks > m_dryAt + cycle / 2) {
        const uint64_t cycles = (time.ticks - m_dryAt + cycle / 2) / cycle;
        m_underflows.fetch_add(cycles, std::memory_order_relaxed);
        // Blamed on the clip being queued, or on the last one when all are.
        RanDry told{0, 0, 0, m_format.info.rate, cycles};
        if (!m_feeds.empty()) {
            const Feed &f = m_feeds[std::min(m_next, m_feeds.size() - 1)];
            told.clip = f.clip;
            told.atFrame = m_next < m_feeds.size() ? m_written : f.frames;
            told.frames = f.frames;
        }
        pw_loop_invoke(m_mainLoop, &StreamFeeder::onRanDry, 0, &told, sizeof told, false, this);
    }
    // From here on, what is still queued and what fill adds.
    m_dryAt = time.ticks + graphTicks(static_cast<uint32_t>(time.queued));
    // Once all of the run has been queued, the stream runs dry for good at its end.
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
                                    << qRound(dry.frames * 1000.0 / rate) << " ms clip (clip " << dry.clip
                                    << "): the graph ran on without its frames";
    return 0;
}

// On the data thread: queues the run ahead of the graph in buffers of exactly the frames it
// asks for, each clip after its pause from the frame after the one before, the last padded
// with silence (a short last buffer would be held back by the converter).
void StreamFeeder::fill()
{
    if (!m_stream || m_allQueued)
        return;
    const StreamFormat &format = m_format;
    for (;;) {
        const uint32_t graph = graphRate() > 0 ? graphRate() : AssumedGraphRate;
        // After clips of another rate than the graph's, one more buffer of silence: the
        // resampler holds back their last frames until more come.
        if (m_next == m_feeds.size() && (m_pushedOut || format.info.rate == graph)) {
            m_allQueued = true;
            return;
        }
        pw_time time{};
        pw_stream_get_time_n(m_stream, &time, sizeof time);
        if (time.queued_buffers >= BuffersAhead)
            return;
        pw_buffer *b = pw_stream_dequeue_buffer(m_stream);
        if (!b)
            return;
        spa_data &out = b->buffer->datas[0];
        const uint32_t room = out.maxsize / format.outFrame;
        // Exactly what the graph asks for; but 0 before its first cycle, and capped at the
        // quantum for clips of a higher rate than the graph's, where a cycle needs more.
        uint32_t block = static_cast<uint32_t>(b->requested);
        if (block == 0 || format.info.rate > graph)
            block = std::max(block, cycleFrames());
        block = std::min(block, room);
        auto *dst = static_cast<uint8_t *>(out.data);
        uint32_t n = 0;
        const auto silence = [&](uint32_t frames) {
            std::memset(dst + static_cast<size_t>(n) * format.outFrame, 0, static_cast<size_t>(frames) * format.outFrame);
            n += frames;
            m_queued += frames;
        };
        while (n < block && m_next < m_feeds.size()) {
            Feed &f = m_feeds[m_next];
            if (!m_pauseKnown) {
                // Padding queued after the clip before counts toward the pause.
                m_pauseLeft = f.pauseFrames - static_cast<uint32_t>(std::min<uint64_t>(f.pauseFrames, m_queued - m_lastEnd));
                m_pauseKnown = true;
            }
            if (m_pauseLeft > 0) {
                const uint32_t k = std::min(m_pauseLeft, block - n);
                silence(k);
                m_pauseLeft -= k;
                continue;
            }
            const uint32_t k = std::min(block - n, f.frames - m_written);
            const uint8_t *in = f.data + static_cast<size_t>(m_written) * format.inFrame;
            serveSamples(format.sample, {in, static_cast<size_t>(k) * format.inFrame},
                         dst + static_cast<size_t>(n) * format.outFrame);
            n += k;
            m_written += k;
            m_queued += k;
            if (m_written == f.frames) {
                f.endsAt = m_lastEnd = m_queued;
                ++m_next;
                m_written = 0;
                m_pauseKnown = false;
            }
        }
        if (m_next == m_feeds.size()) {
            if (n == 0)
                m_pushedOut = true;
            silence(block - n);
        }
        out.chunk->offset = 0;
        out.chunk->stride = static_cast<int32_t>(format.outFrame);
        out.chunk->size = n * format.outFrame;
        b->size = n;
        pw_stream_queue_buffer(m_stream, b);
        m_dryAt += graphTicks(n);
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
    return static_cast<uint32_t>((duration * m_format.info.rate + graph - 1) / graph);
}

// The graph's ticks that frames of the clip play for.
uint32_t StreamFeeder::graphTicks(uint32_t frames) const
{
    const uint64_t graph = graphRate() > 0 ? graphRate() : AssumedGraphRate;
    const uint64_t rate = m_format.info.rate > 0 ? m_format.info.rate : graph;
    return static_cast<uint32_t>((frames * graph + rate / 2) / rate);
}

// On the data thread, in the cycle that has queued the last frames of clips: when each last
// frame reaches the sink, from the stream's clock (only sound inside the process call), told
// to the loop thread in order.
void StreamFeeder::timeEnds()
{
    if (m_timed == m_next)
        return;
    pw_time time{};
    const spa_io_position *p = m_position.load(std::memory_order_acquire);
    const bool known = pw_stream_get_time_n(m_stream, &time, sizeof time) == 0 && time.now > 0
                       && time.rate.denom > 0 && p && p->clock.rate.denom > 0;
    for (; m_timed < m_next; ++m_timed) {
        const Feed &f = m_feeds[m_timed];
        EndKnown end;
        end.clip = f.clip;
        if (!known) {
            // Unknown timing: the drained event ends it, a cycle or two late.
            end.byDrain = true;
            m_drainWanted = true;
        } else {
            // The stream calls for more only once its queue has run dry, in the cycle that
            // starts at time.now and before it takes that cycle's buffer: what is queued now
            // plays from then on. So the clip's last frame is heard after the frames queued
            // and those in the resampler, less what was queued after it, and the delay from
            // the stream to the device. (With nothing queued, the last buffer went out in the
            // cycle before, which ended at time.now.)
            const double delaySeconds = static_cast<double>(time.delay) * time.rate.num / time.rate.denom;
            const double frames = static_cast<double>(time.queued) + static_cast<double>(time.buffered)
                                  - static_cast<double>(m_queued - f.endsAt);
            const double seconds = std::max(0.0, delaySeconds + frames / m_format.info.rate);
            end.atNs = static_cast<uint64_t>(time.now) + static_cast<uint64_t>(seconds * SPA_NSEC_PER_SEC);
        }
        // Told before a drain is asked for, so that the loop thread knows of it before its event.
        pw_loop_invoke(m_mainLoop, m_endKnown, 0, &end, sizeof end, false, m_owner);
    }
    if (m_drainWanted && m_allQueued && !m_drainAsked) {
        pw_stream_flush(m_stream, true);
        m_drainAsked = true;
    }
}
