// PipeWire's own sink with clips queued back to back: what only this sink does (it converts
// clips to the graph's rate, and ends clips a frozen daemon holds by its own clock), judged by
// what the private server's sink monitor recorded.

#include "cliploader.h"
#include "configuredsink.h"
#include "ownserver.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testaudio::Clock;
using testaudio::MonitorRecorder;
using testaudio::OwnServer;
using testaudio::Recording;
using testaudio::Segment;
using testaudio::ServerOverride;
using testaudio::Tone;

Clip clipOf(const testwav::Format &format, const testwav::Bytes &samples)
{
    return ClipLoader::load(RiffReader(std::make_unique<MemorySource>(testwav::canonical(format, samples))), Clip{})
        .clip;
}

// A tone for the first half of the clip, silence for the rest: each clip's onset stands out in
// the recording, and its start is where its tone starts.
Clip toneThenSilence(uint32_t rate, double ms, uint16_t channels = 1)
{
    const Tone tone{.channels = channels, .rate = rate, .hz = 1000, .ms = ms / 2};
    testwav::Bytes samples = testaudio::toneSamples(tone);
    const auto frames = static_cast<size_t>(std::llround(ms * rate / 1000.0));
    samples.resize(frames * channels * 2, 0);
    return clipOf(testaudio::formatOf(tone), samples);
}

// The order the notices came in, and when.
struct NoticeLog {
    std::mutex lock;
    std::vector<int> order;
    std::vector<Clock::time_point> at;

    AudioSink::Ended notice(int clip)
    {
        return [this, clip] {
            const std::lock_guard guard(lock);
            order.push_back(clip);
            at.push_back(Clock::now());
        };
    }
    size_t count()
    {
        const std::lock_guard guard(lock);
        return order.size();
    }
    bool waitFor(size_t n, Clock::duration timeout)
    {
        for (const auto deadline = Clock::now() + timeout; count() < n && Clock::now() < deadline;)
            std::this_thread::sleep_for(1ms);
        return count() >= n;
    }
};

std::vector<int> upTo(int n)
{
    std::vector<int> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t>(i)] = i;
    return out;
}

struct Pace {
    uint32_t rate;
    uint32_t pauseMs;
};

class BackToBackTest : public ::testing::TestWithParam<Pace>
{
};

// Clips queued back to back sound as their export would: each onset, counted from the first,
// where the clips and pauses before it put it, to a frame or two of the recording; converted
// clips carry their rounding from clip to clip, so nothing drifts over a hundred of them.
TEST_P(BackToBackTest, OnsetsKeepTheirPlaceWithoutDrift)
{
    if (!testaudio::pipewireSinkConfigured())
        GTEST_SKIP() << "PipeWire's own sink only";
    const Pace pace = GetParam();
    constexpr int Clips = 100;
    const std::unique_ptr<AudioSink> output = testaudio::makeConfiguredSink();
    AudioSink &sink = *output;
    ASSERT_EQ(sink.preferredRate(), uint32_t{Recording::Rate}) << "the private server's graph runs at 48 kHz";
    const Clip clip = toneThenSilence(pace.rate, 50);
    NoticeLog notices;
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start()) << recorder.error();
    ASSERT_EQ(sink.play(clip, clip.whole(), notices.notice(0)), SinkResult::Ok);
    for (int i = 1; i < Clips; ++i)
        ASSERT_EQ(sink.queue(clip, clip.whole(), pace.pauseMs, notices.notice(i)), SinkResult::Ok) << i;
    const bool allEnded = notices.waitFor(Clips, 20s);
    std::this_thread::sleep_for(50ms);
    const Recording r = recorder.stop();
    ASSERT_TRUE(allEnded) << notices.count() << " notices of " << Clips;
    SCOPED_TRACE(r.losses() + "; the sink: " + std::to_string(sink.underflows()) + " underflows");
    ASSERT_EQ(r.overflows, 0) << "the recorder lost samples: the recording cannot tell";
    ASSERT_LT(r.lostMs(), 2.5) << "the recorder missed a cycle: the recording cannot tell";
    EXPECT_EQ(notices.order, upTo(Clips));

    const std::vector<Segment> onsets = testaudio::soundingSegments(r.mono());
    ASSERT_EQ(onsets.size(), size_t{Clips});
    // In frames of the recording (the graph's rate): the clip's own length there, and the pause.
    const double period = static_cast<double>(clip.frames) * Recording::Rate / pace.rate
                          + pace.pauseMs * Recording::Rate / 1000.0;
    double worst = 0.0;
    for (size_t i = 0; i < onsets.size(); ++i) {
        const double off = static_cast<double>(onsets[i].begin - onsets[0].begin) - period * static_cast<double>(i);
        if (std::abs(off) > std::abs(worst))
            worst = off;
        // Converted clips start between frames of the graph: a frame either way.
        EXPECT_LE(std::abs(off), 2.0) << "clip " << i << " is " << off << " frames off";
    }
    const double drift = static_cast<double>(onsets.back().begin - onsets[0].begin) - period * (Clips - 1);
    std::printf("%u Hz, pause %u ms: worst onset %.3f ms, last onset %.3f ms off\n", pace.rate, pace.pauseMs,
                worst * 1000.0 / Recording::Rate, drift * 1000.0 / Recording::Rate);
    // A notice comes once its clip's last frame was heard, which is its tone's onset and its
    // length on (the recorder's timing is good to a few cycles).
    const auto clipLength = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(clip.frames) / pace.rate));
    for (size_t i = 0; i < onsets.size(); ++i) {
        const double early =
            std::chrono::duration<double, std::milli>(r.timeOf(onsets[i].begin) + clipLength - notices.at[i]).count();
        EXPECT_LT(early, 5.0) << "the notice of clip " << i << " came before it had sounded";
    }
    EXPECT_EQ(sink.underflows(), 0u) << "pauses or the clips' boundaries counted as running dry";
}

INSTANTIATE_TEST_SUITE_P(Rates, BackToBackTest,
                         ::testing::Values(Pace{48000, 0}, Pace{44100, 0}, Pace{22050, 0}, Pace{22050, 7}),
                         [](const ::testing::TestParamInfo<Pace> &info) {
                             return std::to_string(info.param.rate) + "HzPause" + std::to_string(info.param.pauseMs);
                         });

// A clip of another stream format waits for the one before to end and plays in a new stream:
// both whole, in order, each with its notice; the time the new stream costs is printed.
TEST(QueueFormatTest, AnotherFormatFollowsInANewStreamOnceTheClipBeforeHasEnded)
{
    if (!testaudio::pipewireSinkConfigured())
        GTEST_SKIP() << "PipeWire's own sink only";
    const std::unique_ptr<AudioSink> output = testaudio::makeConfiguredSink();
    AudioSink &sink = *output;
    const auto load = [](const Tone &tone) {
        return clipOf(testaudio::formatOf(tone), testaudio::toneSamples(tone));
    };
    const Clip first = load({.hz = 500, .ms = 200});
    const Clip second = load({.channels = 2, .rate = 44100, .hz = 700, .ms = 200});
    const Clip third = load({.channels = 2, .rate = 44100, .hz = 900, .ms = 200});
    NoticeLog notices;
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start()) << recorder.error();
    ASSERT_EQ(sink.play(first, first.whole(), notices.notice(0)), SinkResult::Ok);
    ASSERT_EQ(sink.queue(second, second.whole(), 0, notices.notice(1)), SinkResult::Ok);
    ASSERT_EQ(sink.queue(third, third.whole(), 0, notices.notice(2)), SinkResult::Ok);
    const bool allEnded = notices.waitFor(3, 10s);
    std::this_thread::sleep_for(50ms);
    const Recording r = recorder.stop();
    ASSERT_TRUE(allEnded) << notices.count() << " notices of 3";
    SCOPED_TRACE(r.losses() + "; the sink: " + std::to_string(sink.underflows()) + " underflows");
    ASSERT_EQ(r.overflows, 0) << "the recorder lost samples: the recording cannot tell";
    EXPECT_EQ(notices.order, upTo(3));
    const std::vector<float> x = r.mono();
    // The two clips of one format are one stretch, back to back.
    const std::vector<Segment> segments = testaudio::soundingSegments(x);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_NEAR(segments[0].ms(), 200.0, 4.0);
    EXPECT_NEAR(segments[1].ms(), 400.0, 4.0);
    EXPECT_NEAR(testaudio::dominantFrequency(testaudio::inner(x, segments[0])), 500.0, 2.5);
    const Segment secondClip{segments[1].begin, segments[1].begin + segments[1].length() / 2};
    EXPECT_NEAR(testaudio::dominantFrequency(testaudio::inner(x, secondClip)), 700.0, 2.5);
    const double costMs = 1000.0 * static_cast<double>(segments[1].begin - segments[0].end) / Recording::Rate;
    std::printf("a new stream for another format: %.1f ms of silence between the clips\n", costMs);
    EXPECT_LT(costMs, 1000.0) << "the clip of another format waited for something else";
}

// A frozen daemon never plays the clips out: a stop still silences every one of them and has
// called each notice, in order, by the time it returns; left alone, they all end by the sink's
// own clock.
TEST(QueueFrozenTest, EveryQueuedClipGetsItsNoticeFromAFrozenDaemon)
{
    if (!testaudio::pipewireSinkConfigured())
        GTEST_SKIP() << "PipeWire's own sink only";
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "left to end");
        OwnServer server;
        const ServerOverride own(server.address(), server.pipewireRuntimeDir());
        const std::unique_ptr<AudioSink> output = testaudio::makeConfiguredSink();
        AudioSink &sink = *output;
        const Clip clip = toneThenSilence(48000, 300);
        const Clip other = toneThenSilence(22050, 300, 2); // waits for a stream of its own
        NoticeLog notices;
        ASSERT_EQ(sink.play(clip, clip.whole(), notices.notice(0)), SinkResult::Ok);
        ASSERT_EQ(sink.queue(clip, clip.whole(), 20, notices.notice(1)), SinkResult::Ok);
        ASSERT_EQ(sink.queue(other, other.whole(), 0, notices.notice(2)), SinkResult::Ok);
        ASSERT_EQ(sink.queue(clip, clip.whole(), 0, notices.notice(3)), SinkResult::Ok);
        std::this_thread::sleep_for(100ms);
        server.freezeDaemon();
        if (stopped) {
            sink.stop();
            EXPECT_EQ(notices.count(), 4u) << "notices still to come once stop returned";
        } else {
            // The clips' length and the sink's allowance for a late end, with room for a busy machine.
            EXPECT_TRUE(notices.waitFor(4, 15s));
        }
        server.thaw();
        const std::lock_guard guard(notices.lock);
        EXPECT_EQ(notices.order, upTo(4));
    }
}

} // namespace
