// The switch from a preferred sink that fails to the fallback: the clip that met the failure
// heard there, the owner told once, Stop and every ended notice reaching the caller as from
// one sink.

#include "fallbacksink.h"

#include "cliploader.h"
#include "fakesink.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Hands the FallbackSink a sink the test still sees after the FallbackSink let go of it.
class Borrowed final : public AudioSink
{
public:
    explicit Borrowed(FakeSink &sink, bool *gone = nullptr) : m_sink(sink), m_gone(gone) {}
    ~Borrowed() override
    {
        if (m_gone)
            *m_gone = true;
    }
    SinkResult play(const Clip &clip, PlayWindow window, Ended ended) override
    {
        return m_sink.play(clip, window, std::move(ended));
    }
    SinkResult queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended) override
    {
        return m_sink.queue(clip, window, pauseMs, std::move(ended));
    }
    void stop() override { m_sink.stop(); }

private:
    FakeSink &m_sink;
    bool *m_gone;
};

Clip tone(size_t bytes)
{
    return ClipLoader::load(RiffReader(std::make_unique<MemorySource>(
                                testwav::canonical(testwav::pcm(1, 8000, 16), testwav::ramp(bytes)))),
                            Clip{})
        .clip;
}

class FallbackSinkTest : public ::testing::Test
{
protected:
    FakeSink preferred;
    FakeSink fallback;
    bool preferredGone = false;
    int fallbacksMade = 0;
    int told = 0;
    int ends = 0;
    FallbackSink sink{std::make_unique<Borrowed>(preferred, &preferredGone),
                      [this] {
                          ++fallbacksMade;
                          return std::make_unique<Borrowed>(fallback);
                      },
                      [this] { ++told; }};
    AudioSink::Ended counted()
    {
        return [this] { ++ends; };
    }
};

TEST_F(FallbackSinkTest, PlaysOnThePreferredSinkWhileItWorks)
{
    const Clip clip = tone(200);
    EXPECT_EQ(sink.play(clip, clip.whole(), counted()), SinkResult::Ok);
    preferred.finish();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(preferred.plays, 1);
    EXPECT_EQ(fallbacksMade, 0); // made only when needed
    EXPECT_EQ(told, 0);
}

TEST_F(FallbackSinkTest, FailureOfThePreferredSinkReplaysTheClipOnTheFallbackAndTellsOnce)
{
    const Clip first = tone(200);
    ASSERT_EQ(sink.play(first, first.whole(), counted()), SinkResult::Ok);
    preferred.playResult = SinkResult::Error;

    const Clip clip = tone(400);
    const PlayWindow window{2, 50};
    EXPECT_EQ(sink.play(clip, window, counted()), SinkResult::Ok);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(preferredGone);
    // The very samples of the window that failed, not the clip before or the whole clip.
    EXPECT_EQ(fallback.plays, 1);
    EXPECT_EQ(fallback.lastData, clip.bytes(window).data());
    EXPECT_EQ(fallback.lastLength, clip.bytes(window).size());
    EXPECT_EQ(ends, 1) << "the first clip ended when the second came, and only it";
    fallback.finish();
    EXPECT_EQ(ends, 2);

    // For the rest of the run: later clips go to the fallback, and nothing more is told.
    preferred.clearCalls();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.play(clip, clip.whole(), counted()), SinkResult::Ok);
        fallback.finish();
    }
    EXPECT_TRUE(preferred.calls.empty());
    EXPECT_EQ(fallback.plays, 4);
    EXPECT_EQ(ends, 5);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(fallbacksMade, 1);
}

TEST_F(FallbackSinkTest, OtherRefusalsAreToldAsTheyAreWithoutSwitching)
{
    const Clip clip = tone(200);
    // A play from the sink's own thread is the caller's mistake: the sink itself is sound.
    for (const SinkResult refusal :
         {SinkResult::NoServer, SinkResult::NoSink, SinkResult::BadFormat, SinkResult::WrongThread}) {
        SCOPED_TRACE(AudioSink::describe(refusal));
        preferred.playResult = refusal;
        EXPECT_EQ(sink.play(clip, clip.whole(), counted()), refusal);
    }
    EXPECT_EQ(told, 0);
    EXPECT_EQ(fallbacksMade, 0);
    EXPECT_EQ(ends, 0);
    // The preferred sink is still the one that plays once the cause has gone.
    preferred.playResult = SinkResult::Ok;
    EXPECT_EQ(sink.play(clip, clip.whole(), counted()), SinkResult::Ok);
    EXPECT_EQ(preferred.plays, 1);
}

TEST_F(FallbackSinkTest, AFallbackThatFailsTooIsToldToTheCallerWithOneNotice)
{
    preferred.playResult = SinkResult::Error;
    fallback.playResult = SinkResult::NoServer;
    const Clip clip = tone(200);
    EXPECT_EQ(sink.play(clip, clip.whole(), counted()), SinkResult::NoServer);
    EXPECT_EQ(sink.play(clip, clip.whole(), counted()), SinkResult::NoServer);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ends, 0);
}

TEST_F(FallbackSinkTest, StopReachesWhicheverSinkPlays)
{
    const Clip clip = tone(200);
    ASSERT_EQ(sink.play(clip, clip.whole(), counted()), SinkResult::Ok);
    sink.stop();
    EXPECT_EQ(preferred.calls.back(), "stop");
    EXPECT_EQ(ends, 1);

    preferred.playResult = SinkResult::Error;
    ASSERT_EQ(sink.play(clip, clip.whole(), counted()), SinkResult::Ok);
    ASSERT_TRUE(fallback.isPlaying());
    sink.stop();
    EXPECT_FALSE(fallback.isPlaying());
    EXPECT_EQ(fallback.calls.back(), "stop");
    EXPECT_EQ(ends, 2);
}

TEST_F(FallbackSinkTest, ANoticeOfTheSinkThatFailedNeverReachesTheCaller)
{
    // A sink that refuses a clip and still sends its notice (on the stop before it goes, or
    // later) must not end the clip the fallback plays, nor end it twice.
    AudioSink::Ended leaked;
    class Leaky final : public AudioSink
    {
    public:
        explicit Leaky(AudioSink::Ended &kept) : m_kept(kept) {}
        SinkResult play(const Clip &, PlayWindow, Ended ended) override
        {
            m_kept = std::move(ended);
            return SinkResult::Error;
        }
        SinkResult queue(const Clip &, PlayWindow, uint32_t, Ended) override { return SinkResult::Error; }
        void stop() override { m_kept(); }

    private:
        AudioSink::Ended &m_kept;
    };
    FallbackSink leaking(std::make_unique<Leaky>(leaked), [this] { return std::make_unique<Borrowed>(fallback); },
                         [this] { ++told; });
    const Clip clip = tone(200);
    ASSERT_EQ(leaking.play(clip, clip.whole(), counted()), SinkResult::Ok);
    leaked(); // late, after the switch
    EXPECT_EQ(ends, 0);
    fallback.finish();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(told, 1);
}

} // namespace
