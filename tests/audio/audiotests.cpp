// The real output against a private sound server, judged by what its sink's monitor recorded.
// Timing bounds are loose on purpose (shared machines): they tell order and completeness,
// not speed, which the output benchmark measures.

#include "configuredsink.h"
#include "fallbacksink.h"
#include "sinkplayer.h"
#include "pulsesink.h"
#include "ownserver.h"
#include "pipewirerecorder.h"
#include "pipewiresink.h"
#include "recorder.h"
#include "tempdir.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>

#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testaudio::Clock;
using testaudio::MonitorRecorder;
using testaudio::OwnServer;
using testaudio::ServerOverride;
using testaudio::Recording;
using testaudio::Sample;
using testaudio::Segment;
using testaudio::Tone;

using testaudio::makeConfiguredSink;
using testaudio::pipewireSinkConfigured;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Polls the playing flag finely, as no poll of the program would; when it was seen clear, or nothing on timeout.
std::optional<Clock::time_point> waitForEnd(const SinkPlayer &m, Clock::duration timeout = 5s)
{
    const auto deadline = Clock::now() + timeout;
    while (m.isPlaying()) {
        if (Clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(100us);
    }
    return Clock::now();
}

size_t soundFrames(const std::vector<Segment> &segments)
{
    size_t n = 0;
    for (const Segment &s : segments)
        n += s.length();
    return n;
}

// Who lost what, for a failure message: a gap heard is the sink's only when the recorder lost nothing.
std::string heardBy(const Recording &r, const AudioSink &sink)
{
    return r.losses() + "; the sink: " + std::to_string(sink.underflows()) + " underflows";
}

class AudioTest : public ::testing::Test
{
protected:
    void record() { ASSERT_TRUE(recorder.start()) << recorder.error(); }

    void load(const testwav::Bytes &wav)
    {
        m.loadClip(RiffReader(std::make_unique<MemorySource>(wav)));
        m.setPlayWindow(0, m.clip().frames);
    }

    // Plays a clip whole as the scheduler does: the time of the call.
    Clock::time_point play(const testwav::Bytes &wav)
    {
        load(wav);
        const auto t = Clock::now();
        m.playClip();
        return t;
    }

    struct Played {
        Clock::time_point started, ended;
    };
    // Plays, waits for the notice, closes.
    Played playToEnd(const testwav::Bytes &wav)
    {
        const auto started = play(wav);
        EXPECT_EQ(m.lastPlayResult(), SinkResult::Ok) << AudioSink::describe(m.lastPlayResult());
        const auto ended = waitForEnd(m);
        EXPECT_TRUE(ended) << "no completion notice";
        return {started, ended.value_or(Clock::now())};
    }

    std::unique_ptr<AudioSink> output = makeConfiguredSink(); // before the player, which stops it when it goes
    SinkPlayer m{*output};
    MonitorRecorder recorder;
};

TEST_F(AudioTest, TwoClipsArriveWholeAndInOrder)
{
    record();
    playToEnd(testaudio::toneClip({.hz = 440, .ms = 250}));
    playToEnd(testaudio::toneClip({.hz = 660, .ms = 250}));
    std::this_thread::sleep_for(50ms);
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    const std::vector<float> x = r.mono();

    // Back to back the two may touch; what sounded must be both clips, no head or tail cut.
    const auto segments = testaudio::soundingSegments(x, 0.02f, 1.0);
    ASSERT_FALSE(segments.empty());
    EXPECT_NEAR(1000.0 * soundFrames(segments) / Recording::Rate, 500.0, 4.0);
    const size_t first = segments.front().begin, last = segments.back().end;
    const size_t span = Recording::Rate / 5; // 200 ms from each end
    ASSERT_GE(last, first + 2 * (480 + span));
    EXPECT_NEAR(testaudio::dominantFrequency(std::span(x).subspan(first + 480, span)), 440.0, 2.0);
    EXPECT_NEAR(testaudio::dominantFrequency(std::span(x).subspan(last - 480 - span, span)), 660.0, 2.0);
}

TEST_F(AudioTest, TheNoticeComesAfterTheLastSample)
{
    record();
    const Played p = playToEnd(testaudio::toneClip({.hz = 500, .ms = 300}));
    std::this_thread::sleep_for(50ms);
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    const auto segments = testaudio::soundingSegments(r.mono());
    ASSERT_EQ(segments.size(), 1u);
    const Segment s = segments.front();
    EXPECT_NEAR(s.ms(), 300.0, 3.0);
    // Not when the last byte was handed over (tens of milliseconds early): when it sounded.
    // The slack is the recorder's timing error, a few sink blocks.
    EXPECT_GE(ms(p.ended - r.timeOf(s.end)), -5.0) << "the notice came before the clip had sounded";
}

TEST_F(AudioTest, ResetSilencesAtOnceAndTheNoticeFollows)
{
    record();
    play(testaudio::toneClip({.hz = 700, .ms = 2000}));
    ASSERT_EQ(m.lastPlayResult(), SinkResult::Ok);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(m.isPlaying());
    const auto resetAt = Clock::now();
    m.stop();
    EXPECT_TRUE(waitForEnd(m, 1s)) << "no notice after the reset";
    std::this_thread::sleep_for(300ms);
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));

    const auto segments = testaudio::soundingSegments(r.mono());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_GT(segments[0].ms(), 250.0);
    // What the server held when the reset came (tens of ms) must not be heard.
    EXPECT_LT(ms(r.timeOf(segments[0].end) - resetAt), 20.0) << "still sounding after the reset";
}

// The output keeps a clip's stream for the next clip of the same format, for a short while.
class KeptStreamTest : public AudioTest
{
protected:
    void SetUp() override
    {
        const auto streams = testaudio::playbackStreams();
        ASSERT_TRUE(streams);
        m_others = *streams;
    }
    // The server's playback streams that are not the ones it had before the test: the output's.
    std::vector<uint32_t> ours() const
    {
        std::vector<uint32_t> out = testaudio::playbackStreams().value_or(std::vector<uint32_t>{~0u});
        std::erase_if(out, [&](uint32_t s) { return std::ranges::find(m_others, s) != m_others.end(); });
        return out;
    }

private:
    std::vector<uint32_t> m_others;
};

TEST_F(KeptStreamTest, ClipsOfOneFormatPlayWholeOneAfterAnotherOnOneStream)
{
    record();
    std::vector<uint32_t> first;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        playToEnd(testaudio::toneClip({.hz = 500.0 + 100 * i, .ms = 200}));
        const std::vector<uint32_t> streams = ours();
        EXPECT_EQ(streams.size(), 1u) << "the stream is kept after the close";
        if (i == 0)
            first = streams;
        EXPECT_EQ(streams, first) << "a new stream for the same format";
        std::this_thread::sleep_for(50ms);
    }
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    const std::vector<float> x = r.mono();
    // Nothing cut from a head or a tail, nothing left over from the clip before.
    const auto segments = testaudio::soundingSegments(x);
    ASSERT_EQ(segments.size(), 4u);
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_NEAR(segments[i].ms(), 200.0, 4.0) << "clip " << i;
        const double hz = testaudio::dominantFrequency(testaudio::inner(x, segments[i]));
        EXPECT_NEAR(hz, 500.0 + 100 * i, 2.5) << "clip " << i;
    }
    EXPECT_EQ(output->underflows(), 0u) << "an end of a clip taken for an underflow";
}

TEST_F(KeptStreamTest, AnotherFormatGetsANewStreamInPlaceOfTheKeptOne)
{
    record();
    playToEnd(testaudio::toneClip({.hz = 500, .ms = 150}));
    const std::vector<uint32_t> first = ours();
    ASSERT_EQ(first.size(), 1u);
    playToEnd(testaudio::toneClip({.channels = 2, .rate = 44100, .hz = 700, .ms = 150}));
    const std::vector<uint32_t> second = ours();
    ASSERT_EQ(second.size(), 1u) << "the stream of the other format is closed";
    EXPECT_NE(second, first);
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    const auto segments = testaudio::soundingSegments(r.mono());
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_NEAR(segments[0].ms(), 150.0, 4.0);
    EXPECT_NEAR(segments[1].ms(), 150.0, 4.0);
}

TEST_F(KeptStreamTest, AnIdleOutputLetsItsStreamGo)
{
    playToEnd(testaudio::toneClip({.ms = 100}));
    EXPECT_EQ(ours().size(), 1u);
    // The idle time is a second or two; the bound only keeps a broken output from hanging the test.
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline && !ours().empty();)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ours().empty()) << "an idle output holds a stream";

    record();
    playToEnd(testaudio::toneClip({.hz = 800, .ms = 150}));
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    const auto segments = testaudio::soundingSegments(r.mono());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].ms(), 150.0, 4.0);
}

TEST_F(KeptStreamTest, AResetOnAKeptStreamSilencesAtOnceAndTheNextClipPlaysWhole)
{
    record();
    playToEnd(testaudio::toneClip({.hz = 500, .ms = 100}));
    const std::vector<uint32_t> kept = ours();
    ASSERT_EQ(kept.size(), 1u);
    play(testaudio::toneClip({.hz = 700, .ms = 2000}));
    ASSERT_EQ(m.lastPlayResult(), SinkResult::Ok);
    std::this_thread::sleep_for(300ms);
    const auto resetAt = Clock::now();
    m.stop();
    EXPECT_TRUE(waitForEnd(m, 1s)) << "no notice after the reset";
    std::this_thread::sleep_for(100ms);
    playToEnd(testaudio::toneClip({.hz = 900, .ms = 300}));
    // A new stream would start the clip cycles late.
    EXPECT_EQ(ours(), kept) << "the reset cost the kept stream";
    std::this_thread::sleep_for(30ms);
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    const std::vector<float> x = r.mono();

    const auto segments = testaudio::soundingSegments(x);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_LT(ms(r.timeOf(segments[1].end) - resetAt), 20.0) << "still sounding after the reset";
    EXPECT_NEAR(segments[2].ms(), 300.0, 4.0) << "the clip after the reset is not whole";
    EXPECT_NEAR(testaudio::dominantFrequency(testaudio::inner(x, segments[2])), 900.0, 4.5);
}

struct FormatCase {
    const char *name;
    Tone tone;
};

class AcceptedFormatTest : public AudioTest, public ::testing::WithParamInterface<FormatCase>
{};

TEST_P(AcceptedFormatTest, PlaysWholeAtItsPitchAndLevel)
{
    const Tone tone = GetParam().tone;
    record();
    playToEnd(testaudio::toneClip(tone));
    std::this_thread::sleep_for(30ms);
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    const std::vector<float> x = r.mono();

    const auto segments = testaudio::soundingSegments(x);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].ms(), tone.ms, 4.0);
    const auto steady = testaudio::inner(x, segments[0]);
    EXPECT_NEAR(testaudio::dominantFrequency(steady), tone.hz, tone.hz * 0.005);
    // A sine at half scale; wrong sample decoding shows here even at the right pitch.
    EXPECT_NEAR(testaudio::rms(steady), 0.5 / std::sqrt(2.0), 0.035);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AcceptedFormatTest,
    ::testing::Values(
        FormatCase{"U8Mono8k", {.sample = Sample::U8, .channels = 1, .rate = 8000, .hz = 500, .ms = 150}},
        FormatCase{"S16Stereo44k", {.sample = Sample::S16, .channels = 2, .rate = 44100, .hz = 600, .ms = 150}},
        FormatCase{"S24Mono48k", {.sample = Sample::S24, .channels = 1, .rate = 48000, .hz = 700, .ms = 150}},
        FormatCase{"S32Stereo22k", {.sample = Sample::S32, .channels = 2, .rate = 22050, .hz = 800, .ms = 150}},
        FormatCase{"FloatStereo96k", {.sample = Sample::Float32, .channels = 2, .rate = 96000, .hz = 900, .ms = 150}},
        // Served as 32-bit float: at the graph's rate as it is, at another through the rate converter.
        FormatCase{"Float64Mono48k", {.sample = Sample::Float64, .channels = 1, .rate = 48000, .hz = 650, .ms = 150}},
        FormatCase{"Float64Stereo44k", {.sample = Sample::Float64, .channels = 2, .rate = 44100, .hz = 750, .ms = 150}},
        FormatCase{"ALawMono8k", {.sample = Sample::ALaw, .channels = 1, .rate = 8000, .hz = 1000, .ms = 150}},
        FormatCase{"MuLawMono8k", {.sample = Sample::MuLaw, .channels = 1, .rate = 8000, .hz = 1100, .ms = 150}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AudioTest, StereoChannelsKeepTheirPlaces)
{
    for (const uint32_t mask : {1u, 2u}) {
        SCOPED_TRACE(mask == 1 ? "tone on the left" : "tone on the right");
        record();
        playToEnd(testaudio::toneClip({.channels = 2, .hz = 500, .ms = 150, .channelMask = mask}));
        const Recording r = recorder.stop();
        SCOPED_TRACE(heardBy(r, *output));
        const auto &loud = mask == 1 ? r.left : r.right;
        const auto &quiet = mask == 1 ? r.right : r.left;
        EXPECT_GT(testaudio::rms(loud), 0.1);
        EXPECT_LT(testaudio::rms(quiet), 0.01);
    }
}

// The sink's own promises, seen through an ended notice that counts and notes its thread.
struct Notices {
    std::atomic<int> ended{0};
    std::atomic<std::thread::id> thread{};
    AudioSink::Ended notice()
    {
        return [this] {
            thread.store(std::this_thread::get_id());
            ++ended;
        };
    }
};

Clip clipOf(const Tone &tone)
{
    return ClipLoader::load(RiffReader(std::make_unique<MemorySource>(testaudio::toneClip(tone))), Clip{}).clip;
}

// A clip in the extensible form, as sox writes one of several channels, with a given mask.
testwav::Bytes extensibleTone(uint16_t channels, uint32_t mask, double ms)
{
    const Tone tone{.channels = channels, .hz = 500, .ms = ms};
    testwav::Bytes fmt = testwav::formatBytes(testwav::pcm(channels, tone.rate, 16, 0xFFFE), uint16_t{22});
    testwav::put16(fmt, 16);   // valid bits
    testwav::put32(fmt, mask); // channel mask
    testwav::put16(fmt, 1);    // PCM, then the standard GUID tail
    for (const uint8_t b : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        fmt.push_back(b);
    return testwav::WavBuilder().chunk("fmt ", fmt).data(testaudio::toneSamples(tone)).build();
}

// Read back from the server while each clip plays: the map the channel mask asks for, and who
// is playing, as mixers show it.
TEST(SinkTest, ChannelsGoWhereTheMaskSaysAndTheServerKnowsWhoPlays)
{
    struct Case {
        const char *name;
        uint16_t channels;
        uint32_t mask;
        std::vector<std::string> positions;
    };
    const Case cases[] = {
        {"QuadFromSox", 4, 0x33, {"front-left", "front-right", "rear-left", "rear-right"}},
        // The usual speakers of the count, as the export names them.
        {"NoMaskMapsByCount", 4, 0, {"front-left", "front-right", "rear-left", "rear-right"}},
        {"ChannelsPastTheMaskAreAuxiliary", 4, 0x3, {"front-left", "front-right", "aux0", "aux1"}},
        {"BitsPastTheChannelsArePassedOver", 4, 0x60F, {"front-left", "front-right", "front-center", "lfe"}},
        {"SideAndCentre", 3, 0x604, {"front-center", "side-left", "side-right"}},
        {"MonoWithoutAMaskIsTheMonoChannel", 1, 0, {"mono"}},
    };
    const std::unique_ptr<AudioSink> output =
        makeConfiguredSink(SinkIdentity{"Clip sequencer test", "org.clipseq.audiotest", "org.clipseq.audiotest-icon"});
    AudioSink &sink = *output;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Clip clip =
            ClipLoader::load(RiffReader(std::make_unique<MemorySource>(extensibleTone(c.channels, c.mask, 1500))), Clip{})
                .clip;
        Notices notices;
        ASSERT_EQ(sink.play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
        std::this_thread::sleep_for(100ms);
        const auto streams = testaudio::playbackStreamDetails();
        ASSERT_TRUE(streams);
        const testaudio::PlaybackStream *ours = nullptr;
        for (const testaudio::PlaybackStream &stream : *streams) {
            if (stream.applicationId == "org.clipseq.audiotest" && (!ours || stream.index > ours->index))
                ours = &stream;
        }
        ASSERT_NE(ours, nullptr) << "no stream of ours at the server";
        EXPECT_EQ(ours->positions, c.positions);
        EXPECT_EQ(ours->applicationName, "Clip sequencer test");
        EXPECT_EQ(ours->iconName, "org.clipseq.audiotest-icon");
        sink.stop();
        EXPECT_EQ(notices.ended.load(), 1);
    }
}

// The server answers but has no output of the name asked for: that, not a lost server.
// PipeWire's service plays such a stream on its default output instead.
TEST(SinkTest, ASinkNamedThatIsNotThereIsNoSink)
{
    if (pipewireSinkConfigured())
        GTEST_SKIP() << "PULSE_SINK names an output for PulseAudio clients only";
    const char *kind = std::getenv("CLIPSEQ_SOUND_SERVER");
    const bool fallsBack = kind && std::string(kind) == "pipewire";
    ASSERT_EQ(::setenv("PULSE_SINK", "no-such-sink", 1), 0);
    PulseSink sink;
    const Clip clip = clipOf({.ms = 100});
    Notices notices;
    const SinkResult played = sink.play(clip, clip.whole(), notices.notice());
    ::unsetenv("PULSE_SINK");
    EXPECT_EQ(played, fallsBack ? SinkResult::Ok : SinkResult::NoSink) << AudioSink::describe(played);
    if (fallsBack)
        sink.stop();
    EXPECT_EQ(notices.ended.load(), fallsBack ? 1 : 0);
}

TEST_F(AudioTest, ALongClipIsFedWholeWithoutGaps)
{
    // Far longer than the stream's buffer: most of it goes out as the server asks.
    record();
    playToEnd(testaudio::toneClip({.sample = Sample::S16, .channels = 2, .rate = 44100, .hz = 400, .ms = 1200}));
    std::this_thread::sleep_for(30ms);
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    const std::vector<float> x = r.mono();
    const auto segments = testaudio::soundingSegments(x, 0.02f, 1.0);
    ASSERT_EQ(segments.size(), 1u) << "a gap in the clip";
    EXPECT_NEAR(segments[0].ms(), 1200.0, 4.0) << "lost or repeated pieces";
    // The stream runs dry at the clip's end, and that is no underflow.
    EXPECT_EQ(output->underflows(), 0u);
    EXPECT_NEAR(testaudio::dominantFrequency(testaudio::inner(x, segments[0])), 400.0, 1.0);
}

TEST_F(AudioTest, AnEmptyClipEndsNotPlaying)
{
    play(testwav::canonical(testaudio::formatOf(Tone{}), {}));
    EXPECT_EQ(m.lastPlayResult(), SinkResult::Ok);
    EXPECT_TRUE(waitForEnd(m, 2s));
    EXPECT_FALSE(m.isPlaying());
}

// Format fields as a clip's 'fmt ' chunk holds them; align and avgBytes derived when 0.
struct RefusedCase {
    const char *name;
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits, align = 0;
    uint32_t avgBytes = 0;

    testwav::Format format() const
    {
        testwav::Format f;
        f.tag = tag;
        f.channels = channels;
        f.rate = rate;
        f.bits = bits;
        if (align)
            f.blockAlign = align;
        if (avgBytes)
            f.avgBytes = avgBytes;
        return f;
    }
};

class RefusedFormatTest : public AudioTest, public ::testing::WithParamInterface<RefusedCase>
{};

TEST_P(RefusedFormatTest, IsRefusedAndNothingPlays)
{
    load(testwav::WavBuilder().fmt(GetParam().format(), uint16_t{0}).data(testwav::Bytes(960, 0x40)).build());
    ASSERT_TRUE(m.clip().block().isAllocated());
    m.playClip();
    EXPECT_EQ(m.lastPlayResult(), SinkResult::BadFormat) << AudioSink::describe(m.lastPlayResult());
    EXPECT_FALSE(m.isPlaying());
}

INSTANTIATE_TEST_SUITE_P(Formats, RefusedFormatTest,
                         ::testing::Values(RefusedCase{"Adpcm", 2, 1, 8000, 4, 256, 4096},
                                           RefusedCase{"Extensible", 0xFFFE, 2, 48000, 16},
                                           RefusedCase{"Float16", 3, 1, 48000, 16},
                                           RefusedCase{"Pcm12", 1, 1, 48000, 12, 2},
                                           RefusedCase{"ALaw16", 6, 1, 8000, 16},
                                           RefusedCase{"AlignNotChannelsTimesBytes", 1, 2, 48000, 16, 2},
                                           RefusedCase{"AvgBytesNotRateTimesAlign", 1, 1, 48000, 16, 0, 48000},
                                           RefusedCase{"ZeroChannels", 1, 0, 48000, 16},
                                           RefusedCase{"ZeroRate", 1, 1, 0, 16},
                                           RefusedCase{"MoreChannelsThanTheServerTakes", 1, 33, 48000, 8},
                                           RefusedCase{"RateBeyondTheServer", 1, 1, 1000000, 16},
                                           // Below it, a stream stalled a server's resampler.
                                           RefusedCase{"RateBelowTheLeast", 1, 1, 7999, 16},
                                           RefusedCase{"RateCloseToNothing", 1, 1, 100, 16},
                                           RefusedCase{"RateJustAboveTheGreatest", 1, 1, 384001, 16},
                                           RefusedCase{"UnknownTag", 0x55, 2, 44100, 16}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SinkTest, EveryClipPlayedGetsExactlyOneNoticeAndNoneAfterTheSinkIsGone)
{
    const Clip clip = clipOf({.ms = 1500});
    enum class End { Played, Stopped, PlayedOver, SinkGone };
    for (const End end : {End::Played, End::Stopped, End::PlayedOver, End::SinkGone}) {
        SCOPED_TRACE(static_cast<int>(end));
        Notices notices;
        {
            const std::unique_ptr<AudioSink> output = makeConfiguredSink();
            AudioSink &sink = *output;
            const PlayWindow window = end == End::Played ? PlayWindow{0, clip.frames / 15} : clip.whole();
            ASSERT_EQ(sink.play(clip, window, notices.notice()), SinkResult::Ok);
            std::this_thread::sleep_for(200ms);

            switch (end) {
            case End::Played:
                EXPECT_EQ(notices.ended.load(), 1) << "100 ms played in 200 ms";
                break;
            case End::Stopped:
                EXPECT_EQ(notices.ended.load(), 0);
                sink.stop();
                EXPECT_EQ(notices.ended.load(), 1) << "a stop ends the clip before it returns";
                sink.stop();
                break;
            case End::PlayedOver: {
                Notices next;
                ASSERT_EQ(sink.play(clip, {0, clip.frames / 30}, next.notice()), SinkResult::Ok);
                EXPECT_EQ(notices.ended.load(), 1) << "a play ends the clip before it";
                std::this_thread::sleep_for(200ms);
                EXPECT_EQ(next.ended.load(), 1);
                break;
            }
            case End::SinkGone: break;
            }
            EXPECT_NE(notices.thread.load(), std::this_thread::get_id()) << "a notice on the caller's thread";
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(notices.ended.load(), end == End::SinkGone ? 0 : 1) << "a notice after the sink was gone";
    }
}

// A notice that calls the sink is the caller's mistake: refused as such, and no reason to
// give up the sink (wrapped as the program wraps PipeWire's own).
TEST(SinkTest, APlayFromInsideANoticeIsRefusedWithoutGivingUpTheSink)
{
    int fallbacksMade = 0, fellBack = 0;
    FallbackSink sink(
        makeConfiguredSink(),
        [&] {
            ++fallbacksMade;
            return makeConfiguredSink();
        },
        [&] { ++fellBack; });
    const Clip clip = clipOf({.ms = 50});
    std::atomic<int> inside{-1};
    std::atomic<bool> ended{false};
    ASSERT_EQ(sink.play(clip, clip.whole(),
                        [&] {
                            inside.store(static_cast<int>(sink.play(clip, clip.whole(), {})));
                            ended.store(true);
                        }),
              SinkResult::Ok);
    for (const auto deadline = Clock::now() + 5s; !ended.load() && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ended.load());
    EXPECT_EQ(static_cast<SinkResult>(inside.load()), SinkResult::WrongThread)
        << AudioSink::describe(static_cast<SinkResult>(inside.load()));
    EXPECT_EQ(fallbacksMade, 0);
    EXPECT_EQ(fellBack, 0);
    Notices notices;
    EXPECT_EQ(sink.play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
    sink.stop();
    EXPECT_EQ(notices.ended.load(), 1);
    EXPECT_EQ(fallbacksMade, 0);
}

// PipeWire's own sink plays at the graph's rate (the private server's clock runs at 48 kHz)
// and says so, also when asked before any clip and from inside a notice, where it must not
// wait on its own thread; the PulseAudio sink plays every rate alike.
TEST(SinkTest, ThePreferredRateIsTheGraphsAndAskingItFromANoticeDoesNotHang)
{
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    AudioSink &sink = *output;
    const uint32_t expected = testaudio::pipewireSinkConfigured() ? 48000 : 0;
    EXPECT_EQ(sink.preferredRate(), expected) << "before any clip";
    const Clip clip = clipOf({.rate = 22050, .ms = 50});
    std::atomic<uint32_t> inside{1};
    std::atomic<bool> ended{false};
    ASSERT_EQ(sink.play(clip, clip.whole(),
                        [&] {
                            inside.store(sink.preferredRate());
                            ended.store(true);
                        }),
              SinkResult::Ok);
    for (const auto deadline = Clock::now() + 5s; !ended.load() && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ended.load()) << "the notice never came";
    EXPECT_EQ(inside.load(), expected) << "from inside a notice";
    EXPECT_EQ(sink.preferredRate(), expected) << "after a clip of another rate";
}

// Keeps the thread it is sent to in its handler: a thread the machine does not run for a while.
void holdThisThread(int)
{
    timespec left{5, 0};
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

std::optional<pid_t> threadNamed(const std::string &name)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return std::nullopt;
}

// The PipeWire sink hands a stopped clip's notice to its loop thread and waits for it a
// bounded time: a loop thread held up past that wait (a starved machine) must still call each
// notice for its own clip, neither losing one nor ending the next clip with it.
TEST(SinkTest, ANoticeHeldUpPastTheStopsWaitStillEndsItsOwnClip)
{
    if (!pipewireSinkConfigured())
        GTEST_SKIP() << "the PulseAudio sink's stop waits for its notice as long as it takes";
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    AudioSink &sink = *output;
    const Clip clip = clipOf({.ms = 3000});
    std::vector<int> order; // of the notices, by clip
    std::mutex orderLock;
    const auto noticeOf = [&](int clipNumber) -> AudioSink::Ended {
        return [&, clipNumber] {
            const std::lock_guard guard(orderLock);
            order.push_back(clipNumber);
        };
    };
    ASSERT_EQ(sink.play(clip, clip.whole(), noticeOf(1)), SinkResult::Ok);
    std::this_thread::sleep_for(200ms);
    const std::optional<pid_t> loopThread = threadNamed("clipseq-pw-loop");
    ASSERT_TRUE(loopThread) << "no thread of the sink's loop";

    struct sigaction hold{}, before{};
    hold.sa_handler = &holdThisThread;
    ASSERT_EQ(::sigaction(SIGUSR1, &hold, &before), 0);
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), *loopThread, SIGUSR1), 0);
    std::this_thread::sleep_for(50ms);
    // Both calls wait for the held notice and give up: the second clip is taken all the same.
    sink.stop();
    ASSERT_EQ(sink.play(clip, {0, clip.frames / 30}, noticeOf(2)), SinkResult::Ok);
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        const std::lock_guard guard(orderLock);
        if (order.size() >= 2)
            break;
    }
    std::this_thread::sleep_for(300ms);
    ::sigaction(SIGUSR1, &before, nullptr);
    const std::lock_guard guard(orderLock);
    EXPECT_EQ(order, (std::vector<int>{1, 2})) << "each clip's notice once, the stopped one first";
}

// Keeps the thread it is sent to in its handler for 60 ms: a thread the machine runs late for
// a dozen of the graph's cycles.
void holdThisThreadBriefly(int)
{
    timespec left{0, 60'000'000};
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// PipeWire's own sink counts the cycles its stream ran dry while a clip still had frames to
// give: none for a clip fed in time, about as many as its data thread was held up for mid-clip.
TEST(SinkTest, ADataThreadHeldUpMidClipIsCountedAsUnderflowsAndAClipFedInTimeIsNot)
{
    if (!pipewireSinkConfigured())
        GTEST_SKIP() << "the PulseAudio sink's stream runs dry at its server, which counts it";
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    AudioSink &sink = *output;
    const auto playToEnd = [&](const Clip &clip, const std::function<void()> &meanwhile) {
        Notices notices;
        ASSERT_EQ(sink.play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
        meanwhile();
        for (const auto deadline = Clock::now() + 5s; notices.ended.load() == 0 && Clock::now() < deadline;)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(notices.ended.load(), 1);
    };
    // A busy machine may starve the stream for real: then the gap is heard, and counted.
    {
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.start()) << recorder.error();
        playToEnd(clipOf({.ms = 300}), [] {});
        const Recording r = recorder.stop();
        ASSERT_EQ(r.overflows, 0) << "the recorder lost samples: the recording cannot tell";
        ASSERT_LT(r.lostMs(), 2.5) << "the recorder missed a cycle: the recording cannot tell";
        const auto segments = testaudio::soundingSegments(r.mono());
        const bool whole = segments.size() == 1 && std::abs(segments[0].ms() - 300.0) < 4.0;
        EXPECT_EQ(sink.underflows() == 0, whole)
            << sink.underflows() << " underflows for a clip heard in " << segments.size() << " piece(s), the first "
            << (segments.empty() ? 0.0 : segments[0].ms()) << " ms";
    }
    const uint64_t before = sink.underflows();

    struct sigaction hold{}, old{};
    hold.sa_handler = &holdThisThreadBriefly;
    ASSERT_EQ(::sigaction(SIGUSR1, &hold, &old), 0);
    playToEnd(clipOf({.ms = 1000}), [&] {
        std::this_thread::sleep_for(300ms);
        const std::optional<pid_t> dataThread = threadNamed("clipseq-pw-data");
        ASSERT_TRUE(dataThread) << "no data thread of the sink's stream";
        ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), *dataThread, SIGUSR1), 0);
    });
    std::this_thread::sleep_for(100ms);
    ::sigaction(SIGUSR1, &old, nullptr);
    // 60 ms are eleven cycles of 5.3 ms; the bounds leave room for a late wake-up and for a busy
    // machine's own, not for a count of every cycle of the clip (188) or after it.
    EXPECT_GE(sink.underflows() - before, 5u);
    EXPECT_LE(sink.underflows() - before, 100u);
}

// PipeWire's own sink asking for a shorter cycle than the rest of the graph: the graph turns
// to it as the sink's stream starts and back once the stream, idle, is let go. A clip heard
// whole ran dry nowhere, whatever the cycle did meanwhile.
TEST(SinkTest, AChangeOfTheGraphsCycleBetweenClipsIsNoUnderflow)
{
    if (!pipewireSinkConfigured())
        GTEST_SKIP() << "the PulseAudio sink's stream never asks for less than the server's minimum";
    PipeWireSink sink({}, 128);
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start()) << recorder.error();
    constexpr int Clips = 3;
    std::vector<uint64_t> underflows;
    for (int i = 0; i < Clips; ++i) {
        const Clip clip = clipOf({.hz = 500.0 + 50 * i, .ms = 300});
        Notices notices;
        const uint64_t before = sink.underflows();
        ASSERT_EQ(sink.play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
        for (const auto deadline = Clock::now() + 5s; notices.ended.load() == 0 && Clock::now() < deadline;)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(notices.ended.load(), 1);
        underflows.push_back(sink.underflows() - before);
        std::this_thread::sleep_for(i + 1 < Clips ? 2s : 100ms); // past the sink's idle time
    }
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, sink));
    // The graph's cycle shows in the blocks the recorder got: both, or nothing was tested.
    std::set<size_t> blocks;
    for (size_t i = 1; i < r.reads.size(); ++i)
        blocks.insert(r.reads[i].frames - r.reads[i - 1].frames);
    ASSERT_TRUE(blocks.contains(128) && blocks.contains(256)) << "the graph's cycle never changed";
    const auto segments = testaudio::soundingSegments(r.mono());
    // A hole of the recorder's between clips takes nothing from them.
    for (const Recording::Hole &hole : r.holes)
        for (const Segment &s : segments)
            ASSERT_FALSE(hole.begin <= s.end + 480 && s.begin <= hole.end + 480)
                << "the recorder lost cycles at a clip: the recording cannot tell";
    ASSERT_EQ(segments.size(), static_cast<size_t>(Clips)) << "a clip heard in pieces";
    for (int i = 0; i < Clips; ++i) {
        const bool whole = std::abs(segments[static_cast<size_t>(i)].ms() - 300.0) < 4.0;
        EXPECT_EQ(underflows[static_cast<size_t>(i)] == 0, whole)
            << "clip " << i << ": " << underflows[static_cast<size_t>(i)] << " underflows, heard for "
            << segments[static_cast<size_t>(i)].ms() << " ms";
    }
}

// How far a tone resumes off its phase after a stretch: the RMS difference between the frames
// from `after` on and the tone fitted to the period before `before`, carried on across the stretch.
double phaseMismatch(std::span<const float> x, size_t before, size_t after, double hz)
{
    const double w = 2 * std::numbers::pi * hz / Recording::Rate;
    const auto period = static_cast<size_t>(std::lround(Recording::Rate / hz));
    if (before < period || after + period > x.size())
        return 1.0;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = before - period; i < before; ++i) {
        const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double error = 0;
    for (size_t i = after; i < after + period; ++i) {
        const double d = x[i] - (a * std::sin(w * static_cast<double>(i)) + b * std::cos(w * static_cast<double>(i)));
        error += d * d;
    }
    return std::sqrt(error / static_cast<double>(period));
}

// On PipeWire the recorder follows the graph's clock: cycles its data thread was held up for
// are lost to it, and it tells how much and where, with silence in their place, so that what
// follows keeps its time and a gap it made is never taken for the sink's.
TEST(RecorderTest, CyclesItMissedAreToldAndKeepTheirPlace)
{
    if (std::getenv("CLIPSEQ_SOUND_SERVER") != std::string("pipewire"))
        GTEST_SKIP() << "the libpulse recorder tells how much it lost, not where";
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start()) << recorder.error();
    constexpr double Hz = 500;
    const Clip clip = clipOf({.hz = Hz, .ms = 1000});
    Notices notices;
    ASSERT_EQ(output->play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
    std::this_thread::sleep_for(400ms);
    struct sigaction hold{}, old{};
    hold.sa_handler = &holdThisThreadBriefly;
    ASSERT_EQ(::sigaction(SIGUSR1, &hold, &old), 0);
    const std::optional<pid_t> dataThread = threadNamed(testaudio::PipeWireRecorder::DataThreadName);
    ASSERT_TRUE(dataThread) << "no data thread of the recorder";
    const Clock::time_point heldAt = Clock::now();
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), *dataThread, SIGUSR1), 0);
    for (const auto deadline = Clock::now() + 5s; notices.ended.load() == 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    ::sigaction(SIGUSR1, &old, nullptr);
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));

    ASSERT_TRUE(r.holesKnown) << "a recorder on PipeWire that cannot say where it lost a piece";
    EXPECT_EQ(r.overflows, static_cast<int>(r.holes.size()));
    // The hole of the 60 ms held up (eleven cycles of 5.3 ms, give or take a late wake-up),
    // where it was held up; a busy machine may add holes of its own elsewhere.
    const auto ours = std::ranges::find_if(r.holes, [&](const Recording::Hole &hole) {
        const double length = 1000.0 * static_cast<double>(hole.end - hole.begin) / Recording::Rate;
        return length >= 40.0 && length <= 150.0 && std::abs(ms(r.timeOf(hole.begin) - heldAt)) < 30.0;
    });
    ASSERT_NE(ours, r.holes.end()) << "no hole where the recorder was held up";
    EXPECT_GE(r.lostMs(), 40.0);
    // The tone goes on after the hole as if its frames had been there: nothing after it moved
    // up. (Unless the sink ran dry meanwhile, which breaks the tone itself.)
    const std::vector<float> x = r.mono();
    if (output->underflows() == 0) {
        EXPECT_LT(phaseMismatch(x, ours->begin, ours->end, Hz), 0.02) << "the tone resumes off its phase";
    }
}

// The scheduling of a thread of this process, without the flag that says it does not pass on.
std::optional<int> schedulingOf(pid_t thread)
{
    const int policy = ::sched_getscheduler(thread);
    if (policy < 0)
        return std::nullopt;
    return policy & ~SCHED_RESET_ON_FORK;
}

std::mutex loggedLock;
std::vector<std::string> logged; // what the sink's log category said, while a test listens

void keepSinkLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (context.category && std::string(context.category) == "clipseq.pipewire") {
        const std::lock_guard guard(loggedLock);
        logged.push_back(message.toStdString());
    }
}

// Whether the data thread runs in real time matters for gaps on a busy machine: the log must
// tell it as it is, whichever way the system decided.
TEST(SinkTest, TheLogTellsWhetherTheDataThreadRunsInRealTimeAsItDoes)
{
    if (!pipewireSinkConfigured())
        GTEST_SKIP() << "the PulseAudio sink's stream is served by its server's threads";
    QLoggingCategory::setFilterRules("clipseq.pipewire.info=true");
    const QtMessageHandler before = qInstallMessageHandler(&keepSinkLog);
    std::optional<int> policy;
    {
        const std::unique_ptr<AudioSink> output = makeConfiguredSink();
        Notices notices;
        const Clip clip = clipOf({.ms = 300});
        ASSERT_EQ(output->play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
        std::this_thread::sleep_for(100ms);
        if (const std::optional<pid_t> dataThread = threadNamed("clipseq-pw-data"))
            policy = schedulingOf(*dataThread);
        for (const auto deadline = Clock::now() + 5s; notices.ended.load() == 0 && Clock::now() < deadline;)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(notices.ended.load(), 1);
    }
    qInstallMessageHandler(before);
    QLoggingCategory::setFilterRules({});
    ASSERT_TRUE(policy) << "no data thread of the sink's stream";
    const bool realTime = *policy == SCHED_FIFO || *policy == SCHED_RR;
    const std::lock_guard guard(loggedLock);
    const auto told = std::count_if(logged.begin(), logged.end(), [](const std::string &line) {
        return line.find("data thread runs") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << "once a run";
    const std::string expected = realTime ? "runs in real time" : "runs without real time";
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [&](const std::string &line) { return line.find(expected) != std::string::npos; }))
        << "the data thread's policy is " << *policy;
}

TEST(SinkTest, AStopBeforeAnyPlayIsHarmless)
{
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    AudioSink &sink = *output;
    sink.stop();
    Notices notices;
    const Clip clip = clipOf({.ms = 50});
    EXPECT_EQ(sink.play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
}

TEST(SinkTest, NoServerIsTold)
{
    TempDir dir;
    const ServerOverride nowhere("unix:" + dir.path("native"), dir.root());
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    SinkPlayer m(*output);
    m.loadClip(RiffReader(std::make_unique<MemorySource>(testaudio::toneClip({.ms = 50}))));
    m.setPlayWindow(0, m.clip().frames);
    m.playClip();
    EXPECT_EQ(m.lastPlayResult(), SinkResult::NoServer);
    EXPECT_FALSE(m.isPlaying());
}

TEST(SinkTest, AServerThatNeverAnswersTimesOut)
{
    // A socket that takes connections into its queue and never speaks.
    TempDir dir;
    const std::string path = dir.path("native");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    const ServerOverride mute("unix:" + path, dir.root(), "native");

    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    SinkPlayer m(*output);
    m.loadClip(RiffReader(std::make_unique<MemorySource>(testaudio::toneClip({.ms = 50}))));
    m.setPlayWindow(0, m.clip().frames);
    const auto t = Clock::now();
    m.playClip();
    // Loose: the point is that it gives up by itself, long before the library's own 30 s.
    EXPECT_LT(ms(Clock::now() - t), 10000.0);
    EXPECT_EQ(m.lastPlayResult(), SinkResult::NoServer);
    EXPECT_FALSE(m.isPlaying());
    ::close(fd);
}

// A server of this test's own, of the kind the test runs on, to kill, freeze and start again.
TEST(SinkTest, AServerKilledMidClipEndsTheClipAndARestartedOnePlaysAgain)
{
    OwnServer server;
    const ServerOverride own(server.address(), server.pipewireRuntimeDir());
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    SinkPlayer m(*output);
    const auto playWhole = [&](double clipMs) {
        m.loadClip(RiffReader(std::make_unique<MemorySource>(testaudio::toneClip({.hz = 600, .ms = clipMs}))));
        m.setPlayWindow(0, m.clip().frames);
        m.playClip();
    };

    playWhole(3000);
    ASSERT_EQ(m.lastPlayResult(), SinkResult::Ok);
    std::this_thread::sleep_for(300ms);
    server.kill();
    EXPECT_TRUE(waitForEnd(m, 5s)) << "the playing flag left set by a dead server";
    m.stop(); // on a lost output: no effect

    playWhole(100);
    EXPECT_EQ(m.lastPlayResult(), SinkResult::NoServer) << "no server, no device";

    ASSERT_TRUE(server.start());
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start()) << recorder.error();
    playWhole(300);
    EXPECT_EQ(m.lastPlayResult(), SinkResult::Ok) << "the same output connects again";
    EXPECT_TRUE(waitForEnd(m, 5s));
    const Recording r = recorder.stop();
    SCOPED_TRACE(heardBy(r, *output));
    ASSERT_EQ(r.overflows, 0) << "the recorder lost samples: the recording cannot tell";
    ASSERT_LT(r.lostMs(), 2.5) << "the recorder missed a cycle: the recording cannot tell";
    const auto segments = testaudio::soundingSegments(r.mono());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].ms(), 300.0, 4.0);
}

// A server of the test's own that it kills or freezes (there, taking connections, answering nothing).
class OwnServerTest : public ::testing::Test
{
protected:
    void playClip(const Tone &tone)
    {
        m.loadClip(RiffReader(std::make_unique<MemorySource>(testaudio::toneClip(tone))));
        m.setPlayWindow(0, m.clip().frames);
        m.playClip();
    }
    // One clip while the server answers, so that the connection stands, with a stream of
    // the default tone's format kept.
    void connect()
    {
        playClip({.hz = 600, .ms = 50});
        ASSERT_EQ(m.lastPlayResult(), SinkResult::Ok);
        ASSERT_TRUE(waitForEnd(m));
    }
    // Plays a clip heard whole at the monitor, by the first open after the server answers
    // again; the output finds that out on its own thread, and refuses opens until then.
    void playsWholeOnceItAnswers()
    {
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.start()) << recorder.error();
        for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            playClip({.hz = 600, .ms = 300});
            if (m.lastPlayResult() != SinkResult::NoServer)
                break;
        }
        ASSERT_EQ(m.lastPlayResult(), SinkResult::Ok) << AudioSink::describe(m.lastPlayResult());
        EXPECT_TRUE(waitForEnd(m));
        const Recording r = recorder.stop();
        SCOPED_TRACE(heardBy(r, *output));
        ASSERT_EQ(r.overflows, 0) << "the recorder lost samples: the recording cannot tell";
        ASSERT_LT(r.lostMs(), 2.5) << "the recorder missed a cycle: the recording cannot tell";
        const auto segments = testaudio::soundingSegments(r.mono());
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_NEAR(segments[0].ms(), 300.0, 4.0);
    }

    OwnServer server;
    ServerOverride own{server.address(), server.pipewireRuntimeDir()};
    std::unique_ptr<AudioSink> output = makeConfiguredSink();
    SinkPlayer m{*output};
};

// Another format than the kept stream's: these opens must make a stream.
constexpr Tone StereoTone{.channels = 2, .hz = 600, .ms = 300};

TEST_F(OwnServerTest, OpensThatTimeOutLeaveNoStreamAtTheServer)
{
    const std::optional<int> before = testaudio::playbackStreamCount();
    ASSERT_TRUE(before);
    connect();
    server.freeze();
    for (int i = 0; i < 3; ++i) {
        playClip(StereoTone);
        EXPECT_EQ(m.lastPlayResult(), SinkResult::NoServer) << AudioSink::describe(m.lastPlayResult());
    }
    server.thaw();

    // Once the server has caught up with what it was sent meanwhile, none of those opens has a stream there.
    std::optional<int> after;
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(100ms))
        if ((after = testaudio::playbackStreamCount()) == before)
            break;
    EXPECT_EQ(after, before) << "streams left at the server";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(testaudio::playbackStreamCount(), before) << "streams came back";
}

TEST_F(OwnServerTest, AFrozenServerHoldsUpTheCallerForOneClipAtMost)
{
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "a stream kept from the clip before" : "a new stream for each open");
        connect();
        server.freeze();
        int waited = 0, opened = 0;
        for (int i = 0; i < 10; ++i) {
            // As the sequencer plays a clip: the caller's calls, and between them the wait for the
            // notice, which a clip the server never ends must get all the same.
            auto t = Clock::now();
            playClip(kept ? Tone{.hz = 600, .ms = 300} : StereoTone);
            Clock::duration blocked = Clock::now() - t;
            if (m.lastPlayResult() == SinkResult::Ok) {
                ++opened;
                EXPECT_TRUE(waitForEnd(m, 10s)) << "a clip left playing by a frozen server";
            } else {
                EXPECT_EQ(m.lastPlayResult(), SinkResult::NoServer) << AudioSink::describe(m.lastPlayResult());
            }
            t = Clock::now();
            blocked += Clock::now() - t;
            waited += blocked > 1s;
        }
        EXPECT_LE(waited, 1) << "of 10 clips while the server was frozen";
        EXPECT_LE(opened, kept ? 1 : 0);
        server.thaw();
        playsWholeOnceItAnswers();
    }
}

// A server whose sink has gone (unloaded here; a device unplugged on a desktop) answers, so
// that is what the sink tells. PipeWire's null sink is no module a client can unload.
TEST_F(OwnServerTest, ASinkRemovedIsNoSinkNotALostServer)
{
    const char *kind = std::getenv("CLIPSEQ_SOUND_SERVER");
    if (kind && std::string(kind) == "pipewire")
        GTEST_SKIP() << "PipeWire's sink is not a module of its PulseAudio service";
    connect();
    ASSERT_EQ(std::system(("pactl --server=" + server.address() + " unload-module module-null-sink").c_str()), 0);
    playClip(StereoTone); // another format: a new stream, which finds no sink
    EXPECT_EQ(m.lastPlayResult(), SinkResult::NoSink) << AudioSink::describe(m.lastPlayResult());
    EXPECT_FALSE(m.isPlaying());
}

TEST_F(OwnServerTest, AServerLostWhileAStreamIsKeptIsNoServerUntilOneIsBack)
{
    connect();
    server.kill();
    // Before the output has seen the connection go, the kept stream may still take the clip:
    // the loss then ends it. Either way nothing is left playing.
    for (int i = 0; i < 3; ++i) {
        playClip({.hz = 600, .ms = 300});
        const SinkResult r = m.lastPlayResult();
        EXPECT_TRUE(r == SinkResult::NoServer || (i == 0 && r == SinkResult::Ok)) << AudioSink::describe(r);
        EXPECT_TRUE(waitForEnd(m)) << "a clip left playing on a lost server";
    }
    ASSERT_TRUE(server.start());
    playsWholeOnceItAnswers();
}

TEST_F(OwnServerTest, TheNoticeComesOnTheSinksThreadWhenTheServerDoesNotAnswer)
{
    const Clip clip = clipOf({.ms = 2000});
    for (const bool destroying : {false, true}) {
        SCOPED_TRACE(destroying ? "sink gone while playing" : "stopped while playing");
        Notices notices;
        {
            // One per case: the first leaves its connection given up.
            const std::unique_ptr<AudioSink> output = makeConfiguredSink();
            AudioSink &sink = *output;
            ASSERT_EQ(sink.play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
            std::this_thread::sleep_for(200ms);

            server.freeze();
            if (!destroying) {
                sink.stop();
                EXPECT_EQ(notices.ended.load(), 1) << "the clip is ended before the call returns";
                EXPECT_NE(notices.thread.load(), std::this_thread::get_id()) << "the notice came on the caller's thread";
            }
        }
        server.thaw();

        // Stays silenced once the server goes on, and the sink that is gone tells nothing more.
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.start()) << recorder.error();
        std::this_thread::sleep_for(300ms);
        EXPECT_LT(testaudio::rms(recorder.stop().mono()), 0.01) << "the clip went on after the server did";
        EXPECT_EQ(notices.ended.load(), destroying ? 0 : 1);
    }
}

// A tone that swells evenly from a tenth to nine tenths of full scale: the level where the
// recording starts and ends tells whether, and where, a piece was lost.
Clip swellingTone(double clipMs)
{
    constexpr int Rate = 48000;
    const auto frames = static_cast<int>(Rate * clipMs / 1000);
    testwav::Bytes data;
    for (int i = 0; i < frames; ++i) {
        const double level = 0.1 + 0.8 * i / frames;
        const auto v = static_cast<int16_t>(std::lround(32767 * level * std::sin(2 * std::numbers::pi * 1000.0 * i / Rate)));
        testwav::put16(data, static_cast<uint16_t>(v));
    }
    return ClipLoader::load(RiffReader(std::make_unique<MemorySource>(testwav::canonical(testwav::pcm(1, Rate, 16), data))),
                            Clip{})
        .clip;
}

// The peak in the first or last millisecond of a segment.
float edgeLevel(const std::vector<float> &x, const Segment &s, bool head)
{
    const size_t n = std::min<size_t>(48, s.length());
    const size_t from = head ? s.begin : s.end - n;
    float peak = 0;
    for (size_t i = from; i < from + n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}

// The first clip on a server started anew (a crash, a restart of the desktop's sound) plays
// from its first frame to its last, with the sink's connection and stream made anew.
TEST(SinkTest, TheFirstClipAfterTheServerComesBackIsWhole)
{
    OwnServer server;
    const ServerOverride own(server.address(), server.pipewireRuntimeDir());
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    AudioSink &sink = *output;
    const Clip clip = swellingTone(300);
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        Notices before;
        ASSERT_EQ(sink.play(clip, {0, clip.frames / 6}, before.notice()), SinkResult::Ok);
        std::this_thread::sleep_for(200ms);
        server.kill();
        ASSERT_TRUE(server.start());
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.start()) << recorder.error();
        Notices notices;
        SinkResult played = SinkResult::NoServer;
        for (const auto deadline = Clock::now() + 5s; played == SinkResult::NoServer && Clock::now() < deadline;) {
            played = sink.play(clip, clip.whole(), notices.notice());
            if (played == SinkResult::NoServer)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(played, SinkResult::Ok) << AudioSink::describe(played);
        for (const auto deadline = Clock::now() + 5s; notices.ended.load() == 0 && Clock::now() < deadline;)
            std::this_thread::sleep_for(100us);
        EXPECT_EQ(notices.ended.load(), 1);
        const Recording r = recorder.stop();
        SCOPED_TRACE(heardBy(r, *output));
        ASSERT_EQ(r.overflows, 0) << "the recorder lost samples: the recording cannot tell";
        ASSERT_LT(r.lostMs(), 2.5) << "the recorder missed a cycle: the recording cannot tell";
        const std::vector<float> x = r.mono();
        const auto segments = testaudio::soundingSegments(x);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_NEAR(segments[0].ms(), 300.0, 4.0);
        // A cycle of 5.3 ms lost at either end moves these by 0.014.
        EXPECT_NEAR(edgeLevel(x, segments[0], true), 0.1, 0.006) << "the head was cut";
        EXPECT_NEAR(edgeLevel(x, segments[0], false), 0.9, 0.006) << "the tail was cut";
    }
}

// Stops this whole process for a while, as a starved machine would, from a child of its own;
// the sound server plays on meanwhile.
void freezeThisProcess(std::chrono::milliseconds howLong)
{
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::kill(self, SIGSTOP);
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(howLong);
        timespec left{static_cast<time_t>(s.count()), static_cast<long>((howLong - s).count() * 1000000)};
        while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
        }
        ::kill(self, SIGCONT);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
}

// A clip longer than the stream's buffer is fed on as the server asks; a client that does not
// run meanwhile (a starved machine) lets the server run dry mid-clip, and that is counted.
TEST(SinkTest, AStreamRunDryMidClipIsAnUnderflow)
{
    const std::unique_ptr<AudioSink> output = makeConfiguredSink();
    AudioSink &sink = *output;
    // 12 MB a second: the server's buffer (4 MB by default) holds a third of it.
    const Clip clip = clipOf({.sample = Sample::Float32, .channels = 8, .rate = 384000, .ms = 1000});
    Notices notices;
    ASSERT_EQ(sink.play(clip, clip.whole(), notices.notice()), SinkResult::Ok);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink.underflows(), 0u);
    freezeThisProcess(800ms);
    for (const auto deadline = Clock::now() + 10s; notices.ended.load() == 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(notices.ended.load(), 1);
    EXPECT_GE(sink.underflows(), 1u) << "most of a second without samples, not counted";
}

} // namespace
