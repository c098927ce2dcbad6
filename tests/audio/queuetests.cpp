// Queued clips on the real output, fed as the sequencer feeds them: the first played, about two
// more queued ahead, the next queued from each ended notice (handed to the test's thread, as
// no notice may call the sink). Judged by the monitor's recording: every clip found by its own
// sound where the clips before it put it.

#include "backtoback.h"
#include "configuredsink.h"
#include "cliploader.h"
#include "ownserver.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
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
using Feeder = testaudio::QueueFeeder;
using testaudio::Found;
using testaudio::Sweep;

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

// Whether each clip got one notice, in order.
void expectNoticesInOrder(const std::vector<Feeder::Notice> &notices, size_t clips)
{
    ASSERT_EQ(notices.size(), clips);
    for (size_t i = 0; i < clips; ++i)
        EXPECT_EQ(notices[i].clip, i) << "notice " << i << " out of order";
}

// The one graph cycle PipeWire's PulseAudio service may add to where a clip lands (its
// shortest, 256 frames, which the keeper and the recorder ask for); none elsewhere.
double onsetToleranceMs()
{
    const char *kind = std::getenv("CLIPSEQ_SOUND_SERVER");
    const bool pulseService = kind && std::string(kind) == "pipewire" && !testaudio::pipewireSinkConfigured();
    return pulseService ? 1000.0 * 256 / Rate : 1.0;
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
    std::vector<Feeder::Item> items;
    for (size_t n = 0; n < Clips; ++n)
        items.push_back({Sweep{n}.clip(), 0});

    record();
    Feeder feeder(*sink, std::move(items));
    ASSERT_TRUE(feeder.runToEnd()) << AudioSink::describe(feeder.lastResult());
    const Recording r = stopRecording();
    SCOPED_TRACE(heardBy(r, feeder));
    const std::vector<float> x = r.mono();

    const std::vector<Found> found = testaudio::locateSweeps(x, Clips);
    ASSERT_EQ(found.size(), Clips) << "the first clip is not in the recording";

    // A clip handed over when the server was about to play the sample after the one before it
    // (less than the sink's own buffering ahead of it) cannot follow without a gap: then this
    // thread was late, a busy machine's fault and not the sink's, and that clip tells nothing.
    const std::vector<Clock::time_point> takenAt = feeder.takenAt();
    size_t queuedLate = 0;
    const auto inTime = [&](size_t n) {
        const bool late = takenAt[n] > r.timeOf(found[n - 1].at + Sweep::Frames) - 20ms;
        queuedLate += late;
        return !late;
    };

    // Each onset against where the clips before it put it, counted from the first, or from the
    // last one queued late.
    const double tolerance = onsetToleranceMs();
    double worst = 0.0;
    size_t from = 0;
    for (size_t n = 1; n < Clips; ++n) {
        if (!inTime(n)) {
            from = n;
            continue;
        }
        SCOPED_TRACE("clip " + std::to_string(n));
        const double deviation = framesToMs(double(found[n].at) - double(found[from].at + (n - from) * Sweep::Frames));
        worst = std::max(worst, std::abs(deviation));
        EXPECT_GT(found[n].match, 0.9) << "it did not sound whole and alone";
        EXPECT_LE(std::abs(deviation), tolerance) << "it starts " << deviation << " ms off";
        EXPECT_NEAR(double(found[n].at - found[n - 1].at), double(Sweep::Frames), 2.0)
            << "a gap or an overlap before it";
    }
    const double drift = framesToMs(double(found.back().at) - double(found[0].at + (Clips - 1) * Sweep::Frames));
    std::cout << "onsets: worst " << worst << " ms, drift first to last " << drift << " ms; " << queuedLate
              << " clips queued too late to tell\n";
    EXPECT_LE(queuedLate, Clips / 10) << "this thread was late too often: the recording cannot tell";
    if (queuedLate == 0) {
        EXPECT_LE(std::abs(drift), tolerance);
    }

    const auto notices = feeder.notices();
    expectNoticesInOrder(notices, Clips);
    for (size_t n = 0; n < std::min(notices.size(), Clips); ++n)
        EXPECT_GE(ms(notices[n].at - r.timeOf(found[n].at + Sweep::Frames)), -5.0)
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
    const Found first = testaudio::locateFirst(x, Sweep{0}.ideal());
    ASSERT_GT(first.match, 0.9) << "the first clip is not in the recording";

    size_t ideal = first.at;
    for (size_t n = 0; n < pauses.size(); ++n) {
        SCOPED_TRACE("clip " + std::to_string(n) + " after a pause of " + std::to_string(pauses[n]) + " ms");
        if (n > 0) {
            const size_t pauseFrames = size_t(pauses[n]) * Rate / 1000;
            // The pause is silence: nothing of the clips on either side in it.
            if (pauseFrames > 96) {
                EXPECT_LT(testaudio::rms(std::span(x).subspan(ideal + 24, pauseFrames - 48)), 0.005);
            }
            ideal += pauseFrames;
        }
        const Found f = n == 0 ? first : testaudio::locate(x, Sweep{n}.ideal(), ideal);
        EXPECT_GT(f.match, 0.9);
        EXPECT_LE(std::abs(framesToMs(double(f.at) - double(ideal))), onsetToleranceMs());
        ideal = f.at + Sweep::Frames;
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

TEST_F(QueueTest, APlayOverQueuedClipsEndsThemAllAndPlaysAlone)
{
    std::atomic<bool> playing{true}; // outlives the feeder, whose stop could end it
    std::vector<Feeder::Item> items;
    for (const double hz : {500.0, 700.0, 900.0})
        items.push_back({clipOf({.hz = hz, .ms = 300}), 0});

    record();
    Feeder feeder(*sink, std::move(items));
    ASSERT_TRUE(feeder.start()) << AudioSink::describe(feeder.lastResult());
    std::this_thread::sleep_for(100ms);
    const Clip other = clipOf({.hz = 1200, .ms = 200});
    ASSERT_EQ(sink->play(other, other.whole(), [&playing] { playing.store(false); }), SinkResult::Ok);
    expectNoticesInOrder(feeder.notices(), 3);
    for (const auto deadline = Clock::now() + 5s; playing.load() && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(playing.load()) << "no notice for the clip played over the queue";
    const Recording r = stopRecording();
    SCOPED_TRACE(heardBy(r, feeder));

    const std::vector<float> x = r.mono();
    const auto segments = testaudio::soundingSegments(x);
    ASSERT_FALSE(segments.empty());
    // The first clip cut short, then at once the new one whole: nothing of the queued ones.
    ASSERT_GT(segments.back().length(), size_t(Rate / 8));
    const size_t tail = segments.back().end - Rate / 50 - Rate / 10;
    EXPECT_NEAR(testaudio::dominantFrequency(std::span(x).subspan(tail, Rate / 10)), 1200.0, 5.0);
    EXPECT_LT(double(segments.back().end - segments.front().begin) / Rate, 0.45) << "a queued clip sounded";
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
    // Joined across less than a millisecond only: on PulseAudio the gap at a change of format
    // can be as short as 4 ms, and a tone never dips below the threshold that long.
    const auto segments = testaudio::soundingSegments(x, 0.02f, 1.0);
    std::string heard;
    for (const testaudio::Segment &s : segments)
        heard += " [" + std::to_string(framesToMs(double(s.begin))) + " ms: " + std::to_string(s.ms()) + " ms]";
    ASSERT_EQ(segments.size(), tones.size()) << "each clip whole, and a gap at each change of format; heard:" << heard;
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
