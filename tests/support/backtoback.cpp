/*
 * Builds numbered test sweeps, finds where each one sounds in a recording, and drives a sink as
 * the sequencer does. locate scores possible start frames by normalised correlation, and
 * locateFirst and locateSweeps chain it from the start of sound to one sweep after another.
 * QueueFeeder hands clips to the sink on the caller's thread; the sink's thread reports each end
 * through a mutex and condition variable, and each report lets one more clip be queued.
 */
#include "backtoback.h"

#include "cliploader.h"
#include "wavbuilder.h"

#include <cmath>
#include <numbers>

namespace testaudio {

std::vector<float> Sweep::ideal() const
{
    constexpr double Rate = Recording::Rate;
    // Each sweep starts 20 Hz above the one before it and rises 600 Hz in 50 ms, so sweep 0 runs
    // from 300 to 900 Hz and sweep 1 from 320 to 920 Hz. The sine takes the integral of that
    // pitch, so the phase never jumps.
    const double from = 300.0 + 20.0 * double(n), rise = 600.0 / 0.05;
    std::vector<float> out(Frames);
    for (size_t i = 0; i < Frames; ++i) {
        const double t = double(i) / Rate;
        out[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * (from * t + rise * t * t / 2.0)));
    }
    return out;
}

Clip Sweep::clip() const
{
    testwav::Bytes samples;
    for (const float v : ideal())
        testwav::put16(samples, static_cast<uint16_t>(std::lround(double(v) * 32767)));
    const testwav::Bytes wav = testwav::canonical(testwav::pcm(1, Recording::Rate, 16), samples);
    return ClipLoader::load(RiffReader(std::make_unique<MemorySource>(wav)), Clip{}).clip;
}

Found locate(std::span<const float> x, std::span<const float> ideal, size_t near, size_t skipFrames,
             size_t searchFrames)
{
    double idealEnergy = 0.0;
    // Frames before skipFrames count on neither side, so a clip whose head is missing can still
    // score 1.
    for (size_t i = skipFrames; i < ideal.size(); ++i)
        idealEnergy += double(ideal[i]) * ideal[i];
    Found best;
    const size_t from = near > searchFrames ? near - searchFrames : 0;
    // The search runs from near less searchFrames (0 at least) to near plus searchFrames, and
    // stops where the clip would run past the recording. When no frame fits, the result is at 0
    // with match 0.
    for (size_t at = from; at <= near + searchFrames && at + ideal.size() <= x.size(); ++at) {
        double dot = 0.0, energy = 0.0;
        for (size_t i = skipFrames; i < ideal.size(); ++i) {
            dot += double(x[at + i]) * ideal[i];
            energy += double(x[at + i]) * x[at + i];
        }
        // Silence scores 0, and because only a higher match wins, the earliest of equal matches is
        // kept.
        const double match = energy > 0.0 ? dot / std::sqrt(energy * idealEnergy) : 0.0;
        if (match > best.match)
            best = {at, match};
    }
    return best;
}

Found locateFirst(std::span<const float> x, std::span<const float> ideal)
{
    const auto segments = soundingSegments(x);
    if (segments.empty())
        return {};
    // The first half of the clip is skipped, and the search covers the default 10 ms around the
    // start of the first sounding segment.
    return locate(x, ideal, segments.front().begin, ideal.size() / 2);
}

std::vector<Found> locateSweeps(std::span<const float> x, size_t count)
{
    std::vector<Found> found;
    if (count == 0)
        return found;
    const Found first = locateFirst(x, Sweep{0}.ideal());
    if (first.match < 0.9)
        return found;
    found.push_back(first);
    // Each after the one before, so that one gap does not lose the rest.
    for (size_t n = 1; n < count; ++n) {
        // After a good match, the next sweep is sought where that one ended. After a poor match it
        // is sought on the first sweep's grid: with the first at 1000, sweep 2 is sought near 1000
        // + 2 Frames.
        const size_t near = found.back().match >= 0.9 ? found.back().at + Sweep::Frames : first.at + n * Sweep::Frames;
        // Each result is kept whatever its match, so the caller sees which sweeps are poor.
        found.push_back(locate(x, Sweep{n}.ideal(), near));
    }
    return found;
}

QueueFeeder::QueueFeeder(AudioSink &sink, std::vector<Item> items, size_t ahead)
    : m_sink(sink), m_items(std::move(items)), m_ahead(ahead)
{}

QueueFeeder::~QueueFeeder()
{
    m_sink.stop();
}

bool QueueFeeder::start()
{
    if (m_items.empty() || !take())
        return false;
    // With ahead 2 this also takes items 1 and 2, so one clip plays with two queued behind it.
    while (m_next < m_items.size() && m_next <= m_ahead)
        if (!take())
            return false;
    return true;
}

bool QueueFeeder::step(Clock::duration timeout)
{
    {
        std::unique_lock lock(m_mutex);
        // This wakes once a notice beyond those handled has arrived, and each step consumes
        // exactly one.
        if (!m_changed.wait_for(lock, timeout, [this] { return m_notices.size() > m_handled; }))
            return false;
        ++m_handled;
    }
    // Only the caller's thread touches m_next, so it needs no lock. Once every item has been
    // taken, a notice alone is a success.
    return m_next >= m_items.size() || take();
}

bool QueueFeeder::runToEnd()
{
    if (!start())
        return false;
    while (handled() < m_items.size())
        if (!step())
            return false;
    return true;
}

size_t QueueFeeder::handled() const
{
    std::lock_guard lock(m_mutex);
    return m_handled;
}

std::vector<QueueFeeder::Notice> QueueFeeder::notices() const
{
    std::lock_guard lock(m_mutex);
    return m_notices;
}

std::vector<Clock::time_point> QueueFeeder::takenAt() const
{
    std::lock_guard lock(m_mutex);
    return m_takenAt;
}

size_t QueueFeeder::late() const
{
    std::lock_guard lock(m_mutex);
    return m_late;
}

bool QueueFeeder::take()
{
    const size_t i = m_next++;
    const Item &item = m_items[i];
    {
        std::lock_guard lock(m_mutex);
        // A clip is late when every clip before it had already ended by the time it was taken; the
        // first clip never counts as late.
        m_late += i > 0 && m_notices.size() == i;
        m_takenAt.push_back(Clock::now());
    }
    // This runs on the sink's thread, where it only records the notice and wakes step.
    auto ended = [this, i] {
        std::lock_guard lock(m_mutex);
        m_notices.push_back({i, Clock::now()});
        m_changed.notify_one();
    };
    m_last = i == 0 ? m_sink.play(item.clip, item.clip.whole(), ended)
                    : m_sink.queue(item.clip, item.clip.whole(), item.pauseMs, ended);
    return m_last == SinkResult::Ok;
}

} // namespace testaudio
