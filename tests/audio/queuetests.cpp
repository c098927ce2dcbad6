// Queued clips on the real output, fed as the sequencer feeds them: the first played, about two
// more queued ahead, the next queued from each ended notice (handed to the test's thread, as
// no notice may call the sink). Judged by the monitor's recording: every clip found by its own
// tone where the clips before it put it.

#include "configuredsink.h"
#include "cliploader.h"
#include "ownserver.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testaudio::Clock;
using testaudio::MonitorRecorder;
using testaudio::Recording;
using testaudio::Sample;
using testaudio::Tone;

constexpr int Rate = Recording::Rate;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double framesToMs(double frames)
{
    return 1000.0 * frames / Rate;
}

Clip clipOf(const Tone &tone)
{
    LoadOutcome loaded =
        ClipLoader::load(RiffReader(std::make_unique<MemorySource>(testaudio::toneClip(tone))), Clip{});
    EXPECT_EQ(loaded.result, LoadResult::Loaded);
    return std::move(loaded.clip);
}

// Clip number n of a phrase: 50 ms of a tone sweeping up from a pitch of its own, so that it is
// told apart from its neighbours and found to the frame (a steady tone matches itself a
// period off nearly as well). 16-bit mono at the monitor's rate; ideal() is what the
// monitor should hold of it.
struct Sweep {
    size_t n = 0;
    std::vector<float> ideal() const
    {
        constexpr size_t Frames = Rate / 20;
        const double from = 300.0 + 20.0 * double(n), rise = 600.0 / 0.05;
        std::vector<float> out(Frames);
        for (size_t i = 0; i < Frames; ++i) {
            const double t = double(i) / Rate;
            out[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * (from * t + rise * t * t / 2.0)));
        }
        return out;
    }
    Clip clip() const
    {
        testwav::Bytes samples;
        for (const float v : ideal())
            testwav::put16(samples, static_cast<uint16_t>(std::lround(double(v) * 32767)));
        LoadOutcome loaded = ClipLoader::load(
            RiffReader(std::make_unique<MemorySource>(testwav::canonical(testwav::pcm(1, Rate, 16), samples))), Clip{});
        EXPECT_EQ(loaded.result, LoadResult::Loaded);
        return std::move(loaded.clip);
    }
};

struct Found {
    size_t at = 0;       // the frame the clip starts at in the recording
    double match = 0.0;  // normalised correlation over the whole clip: 1 when it sounded unchanged
};

// Where a clip sounds within searchFrames of near: the best match of its ideal form, less its
// first skipFrames. Its neighbours are other tones, so one period off matches worse than the
// true place.
Found locate(std::span<const float> x, std::span<const float> ideal, size_t near, size_t skipFrames = 0,
             size_t searchFrames = Rate / 100)
{
    double idealEnergy = 0.0;
    for (size_t i = skipFrames; i < ideal.size(); ++i)
        idealEnergy += double(ideal[i]) * ideal[i];
    Found best;
    const size_t from = near > searchFrames ? near - searchFrames : 0;
    for (size_t at = from; at <= near + searchFrames && at + ideal.size() <= x.size(); ++at) {
        double dot = 0.0, energy = 0.0;
        for (size_t i = skipFrames; i < ideal.size(); ++i) {
            dot += double(x[at + i]) * ideal[i];
            energy += double(x[at + i]) * x[at + i];
        }
        const double match = energy > 0.0 ? dot / std::sqrt(energy * idealEnergy) : 0.0;
        if (match > best.match)
            best = {at, match};
    }
    return best;
}

// The first clip of a recording, found by its second half: on PulseAudio the monitor may miss
// the head of a stream that starts while the sink has rendered ahead (the sink rewinds to play
// it at once, the monitor has passed on what it had), though the head is heard.
Found locateFirst(std::span<const float> x, std::span<const float> ideal, size_t near)
{
    return locate(x, ideal, near, ideal.size() / 2);
}

// Feeds clips to a sink as the sequencer will, and keeps each notice: which clip, when.
class Feeder
{
public:
    struct Item {
        Clip clip;
        uint32_t pauseMs = 0;
    };
    struct Notice {
        size_t clip;
        Clock::time_point at;
    };

    Feeder(AudioSink &sink, std::vector<Item> items, size_t ahead = 2)
        : m_sink(sink), m_items(std::move(items)), m_ahead(ahead)
    {}
    // The sink stops before the feeder goes: no notice may come to it afterwards.
    ~Feeder() { m_sink.stop(); }

    // Plays the first clip and queues the ones ahead; false when the sink refused one.
    bool start()
    {
        if (!take())
            return false;
        while (m_next < m_items.size() && m_next <= m_ahead)
            if (!take())
                return false;
        return true;
    }
    // Waits for the next notice and queues one more clip; false when none came in time.
    bool step(Clock::duration timeout = 5s)
    {
        {
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_for(lock, timeout, [this] { return m_notices.size() > m_handled; }))
                return false;
            ++m_handled;
        }
        return m_next >= m_items.size() || take();
    }
    // Feeds every clip and waits for every notice.
    bool runToEnd()
    {
        if (!start())
            return false;
        while (handled() < m_items.size())
            if (!step())
                return false;
        return true;
    }
    size_t handled() const
    {
        std::lock_guard lock(m_mutex);
        return m_handled;
    }
    std::vector<Notice> notices() const
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    SinkResult lastResult() const { return m_last; }
    // Clips queued only after every clip before them had ended: the test's thread was late, and
    // a gap there is its own.
    size_t late() const
    {
        std::lock_guard lock(m_mutex);
        return m_late;
    }

private:
    bool take()
    {
        const size_t i = m_next++;
        const Item &item = m_items[i];
        {
            std::lock_guard lock(m_mutex);
            m_late += i > 0 && m_notices.size() == i;
        }
        auto ended = [this, i] {
            std::lock_guard lock(m_mutex);
            m_notices.push_back({i, Clock::now()});
            m_changed.notify_one();
        };
        m_last = i == 0 ? m_sink.play(item.clip, item.clip.whole(), ended)
                        : m_sink.queue(item.clip, item.clip.whole(), item.pauseMs, ended);
        return m_last == SinkResult::Ok;
    }

    AudioSink &m_sink;
    std::vector<Item> m_items;
    size_t m_ahead;
    size_t m_next = 0;
    SinkResult m_last = SinkResult::Ok;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
    size_t m_handled = 0;
    size_t m_late = 0;
};

// Whether each clip got one notice, in order.
void expectNoticesInOrder(const std::vector<Feeder::Notice> &notices, size_t clips)
{
    ASSERT_EQ(notices.size(), clips);
    for (size_t i = 0; i < clips; ++i)
        EXPECT_EQ(notices[i].clip, i) << "notice " << i << " out of order";
}

// The one graph cycle PipeWire's PulseAudio service may add to where a clip lands; none elsewhere.
double onsetToleranceMs()
{
    const char *kind = std::getenv("CLIPSEQ_SOUND_SERVER");
    const bool pulseService = kind && std::string(kind) == "pipewire" && !testaudio::pipewireSinkConfigured();
    return pulseService ? 1000.0 * 1024 / Rate : 1.0;
}

class QueueTest : public ::testing::Test
{
protected:
    void record() { ASSERT_TRUE(recorder.start()) << recorder.error(); }
    Recording stopRecording()
    {
        std::this_thread::sleep_for(50ms);
        Recording r = recorder.stop();
        EXPECT_EQ(r.overflows, 0) << "the recorder lost samples: the recording cannot tell";
        EXPECT_LT(r.lostMs(), 2.5) << "the recorder missed a cycle: the recording cannot tell";
        return r;
    }
    std::string heardBy(const Recording &r, const Feeder &feeder) const
    {
        return r.losses() + "; the sink: " + std::to_string(sink->underflows()) + " underflows; the feeder: "
               + std::to_string(feeder.late()) + " clips queued late";
    }

    std::unique_ptr<AudioSink> sink = testaudio::makeConfiguredSink();
    MonitorRecorder recorder;
};

TEST_F(QueueTest, AHundredClipsBackToBackLandSampleExactWithoutDriftAndEachEndsInOrder)
{
    constexpr size_t Clips = 100;
    constexpr size_t ClipFrames = Rate / 20; // 50 ms
    std::vector<Feeder::Item> items;
    for (size_t n = 0; n < Clips; ++n)
        items.push_back({Sweep{n}.clip(), 0});

    record();
    Feeder feeder(*sink, std::move(items));
    ASSERT_TRUE(feeder.runToEnd()) << AudioSink::describe(feeder.lastResult());
    const Recording r = stopRecording();
    SCOPED_TRACE(heardBy(r, feeder));
    const std::vector<float> x = r.mono();

    const auto segments = testaudio::soundingSegments(x);
    ASSERT_FALSE(segments.empty());
    const Found first = locateFirst(x, Sweep{0}.ideal(), segments.front().begin);
    ASSERT_GT(first.match, 0.9) << "the first clip is not in the recording";

    // Each onset against where the clips before it put it, counted from the first.
    const double tolerance = onsetToleranceMs();
    std::vector<Found> found;
    double worst = 0.0;
    for (size_t n = 0; n < Clips; ++n) {
        const size_t ideal = first.at + n * ClipFrames;
        const Found f = n == 0 ? first : locate(x, Sweep{n}.ideal(), ideal);
        const double deviation = framesToMs(double(f.at) - double(ideal));
        worst = std::max(worst, std::abs(deviation));
        if (n > 0)
            EXPECT_GT(f.match, 0.9) << "clip " << n << " did not sound whole and alone";
        EXPECT_LE(std::abs(deviation), tolerance) << "clip " << n << " starts " << deviation << " ms off";
        if (n > 0) {
            const double step = double(f.at) - double(found.back().at);
            EXPECT_NEAR(step, double(ClipFrames), 2.0) << "a gap or an overlap before clip " << n;
        }
        found.push_back(f);
    }
    std::cout << "onsets: worst " << worst << " ms, drift first to last "
              << framesToMs(double(found.back().at) - double(first.at + (Clips - 1) * ClipFrames)) << " ms\n";
    EXPECT_LE(std::abs(framesToMs(double(found.back().at) - double(first.at + (Clips - 1) * ClipFrames))), tolerance)
        << "drift";

    const auto notices = feeder.notices();
    expectNoticesInOrder(notices, Clips);
    for (size_t n = 0; n < std::min(notices.size(), Clips); ++n)
        EXPECT_GE(ms(notices[n].at - r.timeOf(found[n].at + ClipFrames)), -5.0)
            << "the notice of clip " << n << " came before its last sample sounded";
}

TEST_F(QueueTest, APauseBetweenQueuedClipsIsSilenceOfItsLength)
{
    // Pauses of several lengths, none in between two of them.
    const std::vector<uint32_t> pauses = {0, 20, 0, 35, 1, 20};
    std::vector<Feeder::Item> items;
    for (size_t n = 0; n < pauses.size(); ++n)
        items.push_back({Sweep{n}.clip(), pauses[n]});

    record();
    Feeder feeder(*sink, std::move(items));
    ASSERT_TRUE(feeder.runToEnd()) << AudioSink::describe(feeder.lastResult());
    const Recording r = stopRecording();
    SCOPED_TRACE(heardBy(r, feeder));
    const std::vector<float> x = r.mono();
    const auto segments = testaudio::soundingSegments(x);
    ASSERT_FALSE(segments.empty());
    const Found first = locateFirst(x, Sweep{0}.ideal(), segments.front().begin);
    ASSERT_GT(first.match, 0.9);

    size_t ideal = first.at;
    for (size_t n = 0; n < pauses.size(); ++n) {
        SCOPED_TRACE("clip " + std::to_string(n) + " after a pause of " + std::to_string(pauses[n]) + " ms");
        if (n > 0) {
            const size_t pauseFrames = size_t(pauses[n]) * Rate / 1000;
            // The pause is silence: nothing of the clips on either side in it.
            if (pauseFrames > 96)
                EXPECT_LT(testaudio::rms(std::span(x).subspan(ideal + 24, pauseFrames - 48)), 0.005);
            ideal += pauseFrames;
        }
        const Found f = n == 0 ? first : locate(x, Sweep{n}.ideal(), ideal);
        EXPECT_GT(f.match, 0.9);
        EXPECT_LE(std::abs(framesToMs(double(f.at) - double(ideal))), onsetToleranceMs());
        ideal = f.at + Rate / 20;
    }
    expectNoticesInOrder(feeder.notices(), pauses.size());
}

TEST_F(QueueTest, AStopBetweenQueuedClipsSilencesAtOnceAndEndsEveryClip)
{
    std::vector<Feeder::Item> items;
    for (const double hz : {500.0, 700.0, 900.0})
        items.push_back({clipOf({.hz = hz, .ms = 300}), 0});

    record();
    Feeder feeder(*sink, std::move(items));
    ASSERT_TRUE(feeder.start()) << AudioSink::describe(feeder.lastResult());
    // The first has ended: the second plays, the third waits behind it.
    ASSERT_TRUE(feeder.step());
    std::this_thread::sleep_for(100ms);
    const auto stoppedAt = Clock::now();
    sink->stop();
    const auto notices = feeder.notices();
    std::this_thread::sleep_for(300ms);
    const Recording r = stopRecording();
    SCOPED_TRACE(heardBy(r, feeder));

    expectNoticesInOrder(notices, 3);
    const std::vector<float> x = r.mono();
    const auto segments = testaudio::soundingSegments(x);
    ASSERT_EQ(segments.size(), 1u) << "the first two clips back to back, nothing after";
    EXPECT_LT(ms(r.timeOf(segments[0].end) - stoppedAt), 20.0) << "still sounding after the stop";
    EXPECT_GT(segments[0].ms(), 350.0);
    EXPECT_LT(segments[0].ms(), 600.0) << "the third clip sounded";
    const size_t tail = segments[0].end - Rate / 50;
    EXPECT_NEAR(testaudio::dominantFrequency(std::span(x).subspan(tail - Rate / 25, Rate / 25)), 700.0, 5.0);
}

TEST_F(QueueTest, AClipOfAnotherFormatPlaysWholeOnceTheOneBeforeHasEnded)
{
    // Mono, then stereo, then mono again: each change needs a stream of its own.
    const std::vector<Tone> tones = {
        {.channels = 1, .hz = 440, .ms = 200},
        {.channels = 2, .hz = 660, .ms = 200},
        {.sample = Sample::Float32, .channels = 1, .hz = 880, .ms = 200},
    };
    std::vector<Feeder::Item> items;
    for (const Tone &t : tones)
        items.push_back({clipOf(t), 0});

    record();
    Feeder feeder(*sink, std::move(items));
    ASSERT_TRUE(feeder.runToEnd()) << AudioSink::describe(feeder.lastResult());
    const Recording r = stopRecording();
    SCOPED_TRACE(heardBy(r, feeder));

    expectNoticesInOrder(feeder.notices(), tones.size());
    const std::vector<float> x = r.mono();
    const auto segments = testaudio::soundingSegments(x);
    ASSERT_EQ(segments.size(), tones.size()) << "each clip whole, and a gap at each change of format";
    for (size_t i = 0; i < tones.size(); ++i) {
        EXPECT_NEAR(segments[i].ms(), 200.0, 3.0) << "clip " << i;
        EXPECT_NEAR(testaudio::dominantFrequency(testaudio::inner(x, segments[i])), tones[i].hz, 2.0) << "clip " << i;
        if (i > 0)
            std::cout << "gap at a change of format: " << framesToMs(double(segments[i].begin - segments[i - 1].end))
                      << " ms\n";
    }
}

TEST_F(QueueTest, QueuedClipsLargerTogetherThanTheServersBufferPlayWhole)
{
    // Eight channels of float: three seconds hold more than a stream's buffer (4 MiB).
    std::vector<Feeder::Item> items;
    for (const double hz : {300.0, 450.0, 600.0})
        items.push_back({clipOf({.sample = Sample::Float32, .channels = 8, .hz = hz, .ms = 1000, .amplitude = 0.3}), 0});

    record();
    Feeder feeder(*sink, std::move(items));
    ASSERT_TRUE(feeder.runToEnd()) << AudioSink::describe(feeder.lastResult());
    const Recording r = stopRecording();
    SCOPED_TRACE(heardBy(r, feeder));

    expectNoticesInOrder(feeder.notices(), 3);
    const std::vector<float> x = r.mono();
    const auto segments = testaudio::soundingSegments(x, 0.02f, 1.0);
    ASSERT_EQ(segments.size(), 1u) << "a gap";
    EXPECT_NEAR(segments[0].ms(), 3000.0, 4.0) << "lost or repeated pieces";
    EXPECT_EQ(sink->underflows(), 0u);
}

TEST(QueueServerTest, AStopWithAFrozenServerEndsTheClipInPlayAndTheQueuedOnes)
{
    testaudio::OwnServer server;
    ASSERT_TRUE(server.isStarted());
    testaudio::ServerOverride own{server.address(), server.pipewireRuntimeDir()};
    std::unique_ptr<AudioSink> sink = testaudio::makeConfiguredSink();
    std::vector<Feeder::Item> items;
    for (const double hz : {500.0, 700.0, 900.0})
        items.push_back({clipOf({.hz = hz, .ms = 1000}), 0});
    Feeder feeder(*sink, std::move(items));
    ASSERT_TRUE(feeder.start()) << AudioSink::describe(feeder.lastResult());
    std::this_thread::sleep_for(100ms);
    server.freeze();
    const auto t = Clock::now();
    sink->stop();
    const double waited = ms(Clock::now() - t);
    expectNoticesInOrder(feeder.notices(), 3);
    EXPECT_LT(waited, 3000.0) << "the stop waited on the server without a bound";
    server.thaw();
}

} // namespace
