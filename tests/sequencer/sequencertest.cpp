// The queue and its pacing, driven through fakes: a fake sink whose clips' ends the test
// triggers, fake timers whose ticks the test fires, and a fake window.

#include "inchild.h"
#include "clipindex.h"
#include "clipsource.h"
#include "fakesink.h"
#include "pitchedclipsource.h"
#include "sequencer.h"
#include "splitmix64.h"
#include "voice.h"
#include "wavbuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A timer that never fires by itself. The test calls seq.pollTick or seq.pauseTick while enabled
// is set, and reads enabled, interval and starts to see what the sequencer asked for. starts
// counts each start or restart, so a restarted pause can be told apart from one left running.
class FakeTimer final : public Timer
{
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override
    {
        // Only an off-to-on change counts as a start. Enabling a timer that already runs leaves
        // starts as it was.
        if (on && !enabled)
            ++starts;
        enabled = on;
    }
    // A new interval on a running timer counts as a start, which the second-Add test reads as the
    // pause being restarted. On a stopped timer the interval is only stored.
    void setInterval(int ms) override
    {
        interval = ms;
        if (enabled)
            ++starts; // a running timer counts anew
    }
    bool enabled = false;
    int interval = 0;
    int starts = 0;
};

// Hands a timer the test keeps to the sequencer, which owns what it is given.
class TimerProxy final : public Timer
{
public:
    // Forwards every call to a FakeTimer the fixture owns. The sequencer can then own and delete
    // the proxy while the test still drives and reads the fake itself.
    explicit TimerProxy(Timer &timer) : m_timer(timer) {}
    bool isEnabled() const override { return m_timer.isEnabled(); }
    void setEnabled(bool on) override { m_timer.setEnabled(on); }
    void setInterval(int ms) override { m_timer.setInterval(ms); }

private:
    // The referenced timer must outlive the proxy. pause[] is declared before seq, so seq and its
    // proxies are destroyed first.
    Timer &m_timer;
};

// Records everything the sequencer shows or asks of the window instead of drawing it. Channels are
// numbered from 1, so channel n reads and writes rows[n - 1].
class FakeView final : public SequencerView
{
public:
    struct Row {
        QString text;
        // A row left unset has a pause text of "0", which the sequencer takes as no pause.
        QString pause = QStringLiteral("0");
        QStringList history;
        Voice voice;
    };
    struct Refusal {
        int channel;
        Field field;
        QString message;
    };

    QString phraseText(int n) const override { return rows[n - 1].text; }
    QString pauseText(int n) const override { return rows[n - 1].pause; }
    Voice voice(int n) const override { return rows[n - 1].voice; }
    // The sequencer checks the history before appending to it, so a phrase enters a row's history
    // once, however many of its clips play.
    bool historyContains(int n, const QString &phrase) const override { return rows[n - 1].history.contains(phrase); }
    void appendHistory(int n, const QString &phrase) override { rows[n - 1].history << phrase; }
    void showPlayingPhrase(const QString &t) override { playingPhrase = t; }
    void showSoundingClip(const QString &t) override { soundingClip = t; }
    void resetPositionBars() override { ++positionBarResets; }
    // Each refusal keeps its channel, field and message, so a test can check which field a refused
    // Add points at and which words its message holds.
    void refuseAdd(int n, Field f, const QString &m) override { refusals.push_back({n, f, m}); }
    void showSilenceNotice(const QString &m) override { silenceNotices << m; }
    void clearSilenceNotice() override { ++silenceCleared; }

    // Three rows by default, matching the three pause timers of SequencerTest.
    explicit FakeView(int channels = 3) : rows(static_cast<size_t>(channels)) {}

    std::vector<Row> rows;
    QStringList silenceNotices;
    int silenceCleared = 0;
    // "untouched" tells a display the sequencer never wrote apart from one it set to empty.
    QString playingPhrase = QStringLiteral("untouched");
    QString soundingClip = QStringLiteral("untouched");
    int positionBarResets = 0;
    std::vector<Refusal> refusals;
};

// Each clip's data is as many bytes as its identity number, so the output's last write
// tells which clip was played.
const std::map<QString, uint32_t> ClipSizes = {{"A", 10}, {"B", 20}, {"X", 30}, {"Y", 40}, {"Q", 50}};

// Each test runs in a fresh temporary folder made current, holding sounds/ with the clips of
// ClipSizes. The sequencer is given no clip folder, so these tests rely on it finding sounds/
// relative to the current folder.
class SequencerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldDir = QDir::currentPath();
        // The current folder is process-wide. TearDown puts it back before the temporary folder is
        // removed.
        QDir::setCurrent(m_dir.path());
        QDir().mkdir("sounds");
        // Each clip holds size bytes of data: A's 10 bytes are five frames at two bytes each.
        for (const auto &[clip, size] : ClipSizes) {
            testwav::Format f; // 8 kHz mono 16-bit: 2 bytes a frame
            testwav::writeFile(("sounds/" + clip + ".wav").toStdString(),
                               testwav::canonical(f, testwav::Bytes(size, 1)));
        }
    }
    void TearDown() override { QDir::setCurrent(m_oldDir); }

    void add(int n, const QString &text, const QString &interval = QStringLiteral("0"))
    {
        // The sequencer reads text and pause back through the view, so the row is set first, as a
        // user would fill it before pressing Add.
        view.rows[n - 1].text = text;
        view.rows[n - 1].pause = interval;
        seq.add(n);
    }
    // The sink has played the clip, and the next poll tick runs.
    void finishClip()
    {
        // A failed assertion here returns from this helper only, and the test goes on after it.
        ASSERT_TRUE(output.isPlaying());
        output.finish();
        tickPoll();
    }
    // The ended notices on their way come before the tick, as the window's event loop has them.
    void tickPoll()
    {
        ASSERT_TRUE(pollTimer.enabled) << "the poll is not running";
        // The sink posts its end notices. Delivering them before the tick lets the tick see that
        // the clip has ended.
        QCoreApplication::sendPostedEvents();
        seq.pollTick();
    }
    void tickPause(int n)
    {
        ASSERT_TRUE(pause[n - 1].enabled) << "channel " << n << " has no pause running";
        seq.pauseTick(n);
    }
    // Which clip the output was last given (by its size).
    QString lastClip() const
    {
        for (const auto &[clip, size] : ClipSizes) {
            // Clips are told apart only by data size, so the sizes in ClipSizes must all differ. A
            // size outside the map reads "?".
            if (size == output.lastLength)
                return clip;
        }
        return QStringLiteral("?");
    }
    bool idle() const
    {
        // Idle means every timer is off, nothing plays and the state is Idle. Only three pause
        // timers are checked, because this fixture has three.
        return !pollTimer.enabled && !pause[0].enabled && !pause[1].enabled && !pause[2].enabled &&
               !output.isPlaying() && seq.state() == Sequencer::State::Idle;
    }
    QStringList queue() const
    {
        QStringList q;
        // Slots fill from 0 with no gaps, so the first empty slot ends the list. Each entry reads
        // "tag:clip", such as "c1:B".
        for (int i = 0; i < Sequencer::SlotCount && !seq.slot(i).isEmpty(); ++i)
            q << seq.slot(i).tag + ":" + seq.slot(i).clip;
        return q;
    }

    QTemporaryDir m_dir;
    QString m_oldDir;
    // output, view and the timers are declared before seq, which refers to them, so they are built
    // before it and destroyed after it.
    FakeSink output;
    FakeView view;
    FakeTimer pollTimer;
    FakeTimer pause[3];
    // The sequencer's pause timers stand for these three; the sequencer owns its proxies.
    Sequencer seq{3, output, view, pollTimer, [this](int n) { return std::make_unique<TimerProxy>(pause[n - 1]); }};
};

TEST_F(SequencerTest, TwoClipsWithoutPausePlayOneAfterAnother)
{
    // An Add on an idle sequencer queues the whole phrase and starts its head at once, so only B
    // is left in the queue.
    add(1, "AB");
    // The Add queued both, and the start test started A at once.
    EXPECT_EQ(lastClip(), "A");
    EXPECT_TRUE(output.isPlaying());
    EXPECT_EQ(seq.state(), Sequencer::State::Sounding);
    EXPECT_TRUE(pollTimer.enabled);
    EXPECT_EQ(view.playingPhrase, "AB");
    EXPECT_EQ(view.soundingClip, "A");
    EXPECT_EQ(view.positionBarResets, 1);
    // pending counts channel 1's clips not yet started. queueCount counts every channel's clips
    // that are waiting.
    EXPECT_EQ(seq.channel(1).pending, 1);
    EXPECT_EQ(seq.queueCount(), 1);
    EXPECT_EQ(queue(), QStringList{"c1:B"});
    EXPECT_EQ(view.rows[0].history, QStringList{"AB"});

    // While the clip sounds the poll does nothing at all.
    seq.pollTick();
    EXPECT_EQ(output.plays, 1);
    EXPECT_EQ(view.soundingClip, "A");

    // B follows A with no pause, on the tick after A's end. The phrase is already in the history,
    // so it is not added again.
    finishClip();
    EXPECT_EQ(lastClip(), "B");
    EXPECT_EQ(view.playingPhrase, "AB");
    EXPECT_EQ(view.soundingClip, "B");
    EXPECT_EQ(seq.channel(1).pending, 0);
    EXPECT_EQ(seq.queueCount(), 0);
    EXPECT_EQ(view.rows[0].history, QStringList{"AB"}) << "a phrase enters its history once";

    // After the last clip both displays clear and everything stops: two plays, each with its end.
    finishClip();
    EXPECT_EQ(view.playingPhrase, "");
    EXPECT_EQ(view.soundingClip, "");
    EXPECT_TRUE(idle());
    EXPECT_EQ(output.plays, 2);
    EXPECT_EQ(output.ends, 2);
}

TEST_F(SequencerTest, PauseComesBetweenClipsNeverBeforeTheFirstOrAfterTheLast)
{
    // The interval reaches the channel's pause timer at the Add, before any clip needs it.
    add(1, "AB", "500");
    EXPECT_EQ(pause[0].interval, 500);
    EXPECT_EQ(seq.channel(1).pauses, true);
    EXPECT_EQ(lastClip(), "A") << "the first clip plays at once";

    // A's end starts the pause instead of the poll. The phrase still shows while no clip sounds.
    finishClip();
    EXPECT_TRUE(pause[0].enabled);
    EXPECT_FALSE(pollTimer.enabled);
    EXPECT_EQ(output.plays, 1);
    EXPECT_EQ(view.playingPhrase, "AB");
    EXPECT_EQ(view.soundingClip, "");

    // The pause's tick stops its timer and starts B, which turns the poll back on for the
    // finishClip below.
    tickPause(1);
    EXPECT_FALSE(pause[0].enabled);
    EXPECT_EQ(lastClip(), "B");
    EXPECT_EQ(view.soundingClip, "B");

    finishClip();
    EXPECT_TRUE(idle()) << "no pause after the last clip";
    EXPECT_EQ(view.playingPhrase, "");
}

TEST_F(SequencerTest, ChannelsQueueInOrderAndTheNextClipsChannelDecidesThePause)
{
    // Channel 1 has no pause and channel 2 has 300 ms. X's Add comes while A sounds.
    add(1, "A", "0");
    add(2, "X", "300"); // while A sounds: only appended
    EXPECT_EQ(queue(), QStringList{"c2:X"});
    EXPECT_EQ(output.plays, 1);

    // The pause before X is channel 2's 300 ms, not channel 1's none: the clip about to start
    // decides.
    finishClip();
    EXPECT_TRUE(pause[1].enabled) << "channel 2 waits its pause before X";
    EXPECT_EQ(pause[1].interval, 300);
    tickPause(2);
    EXPECT_EQ(lastClip(), "X");
    // Channel 2's phrase is shown, and enters its history, only when X starts, not at the Add.
    EXPECT_EQ(view.playingPhrase, "X");
    EXPECT_EQ(view.rows[1].history, QStringList{"X"});
    finishClip();
    EXPECT_TRUE(idle());
}

TEST_F(SequencerTest, AddsAppendWhateverTheirChannelAndNothingInterleaves)
{
    // Each Add appends behind the earlier ones, whatever its channel: B, then channel 2's X and Y,
    // then Q.
    add(1, "AB");
    add(2, "XY");
    add(1, "Q");
    EXPECT_EQ(queue(), (QStringList{"c1:B", "c2:X", "c2:Y", "c1:Q"}));
    QStringList played{lastClip()};
    // Each pass ends the sounding clip, and records the clip that starts next, if any. The loop
    // stops once nothing is left.
    while (!idle()) {
        finishClip();
        if (output.isPlaying())
            played << lastClip();
    }
    EXPECT_EQ(played, (QStringList{"A", "B", "X", "Y", "Q"}));
}

TEST_F(SequencerTest, DropDownTextChangedDuringPlayIsShownAndEntersHistory)
{
    add(1, "AB");
    // The row changes while A sounds. When B starts, the sequencer reads the row again, so the new
    // text is shown and entered in the history after AB.
    view.rows[0].text = "something else";
    finishClip();
    EXPECT_EQ(view.playingPhrase, "something else");
    EXPECT_EQ(view.rows[0].history, (QStringList{"AB", "something else"}));
}

TEST_F(SequencerTest, StopWhileSoundingSilencesClearsAndGoesIdleAtTheNextTick)
{
    add(1, "ABAB");
    // Stop silences the sink and clears the queue, the pending count and the displays at once. The
    // state stays Sounding until the poll's tick sees the end.
    seq.stop();
    EXPECT_EQ(output.calls.back(), "stop");
    EXPECT_FALSE(output.isPlaying()) << "the clip ends at the stop";
    EXPECT_EQ(seq.state(), Sequencer::State::Sounding) << "until the poll's next tick";
    EXPECT_EQ(view.playingPhrase, "");
    EXPECT_EQ(view.soundingClip, "");
    EXPECT_EQ(seq.queueCount(), 0);
    EXPECT_EQ(seq.channel(1).pending, 0);
    EXPECT_TRUE(queue().isEmpty());

    // That tick finds nothing to play and goes idle; A remains the only play.
    tickPoll();
    EXPECT_TRUE(idle());
    EXPECT_EQ(output.plays, 1);
}

TEST_F(SequencerTest, AddAfterStopBeforeTheTickIsStartedByThatTick)
{
    add(1, "AB");
    seq.stop();
    add(2, "X"); // the poll still runs: only enqueued
    EXPECT_EQ(output.plays, 1);
    // The tick that would have gone idle finds X queued and starts it.
    tickPoll();
    EXPECT_EQ(lastClip(), "X");
    EXPECT_EQ(view.playingPhrase, "X");
}

TEST_F(SequencerTest, StopEndsAPauseSoTheNextAddPlaysAtOnce)
{
    add(1, "AB", "500");
    finishClip();
    ASSERT_TRUE(pause[0].enabled);
    // Stop turns off a running pause timer as well as the poll.
    seq.stop();
    EXPECT_FALSE(pause[0].enabled);
    add(2, "X");
    EXPECT_EQ(lastClip(), "X") << "a pause left running after Stop would stall this Add";
    EXPECT_EQ(output.plays, 2);
    finishClip();
    EXPECT_TRUE(idle());
}

TEST_F(SequencerTest, RefusingDeviceDrainsOneClipPerTickWithoutHistory)
{
    // Every play fails. The head is still shown as sounding and the poll still starts; each tick
    // drops one clip and tries the next, giving three attempts and no play.
    output.playResult = SinkResult::BadFormat;
    add(1, "ABX", "0");
    EXPECT_EQ(view.soundingClip, "A");
    EXPECT_FALSE(output.isPlaying());
    EXPECT_TRUE(pollTimer.enabled) << "the poll runs even when the clip did not start";
    EXPECT_EQ(seq.queueCount(), 2);
    tickPoll();
    EXPECT_EQ(view.soundingClip, "B");
    EXPECT_EQ(seq.queueCount(), 1);
    tickPoll();
    EXPECT_EQ(view.soundingClip, "X");
    tickPoll();
    EXPECT_EQ(view.soundingClip, "");
    EXPECT_EQ(view.playingPhrase, "");
    EXPECT_TRUE(idle());
    EXPECT_EQ(output.attempts, 3);
    // A phrase enters the history only when one of its clips plays, so a refused phrase leaves
    // none.
    EXPECT_TRUE(view.rows[0].history.isEmpty());
}

TEST_F(SequencerTest, AClipThatEndsBeforePlayReturnsStillEntersHistory)
{
    output.endDuringPlay = true; // an empty clip on a quick output
    add(1, "A");
    // plays counts the clip even though it ended within play, and its phrase still enters the
    // history. The poll runs so that the next tick sees the end and goes idle.
    EXPECT_EQ(output.plays, 1);
    EXPECT_EQ(view.rows[0].history, QStringList{"A"});
    EXPECT_TRUE(pollTimer.enabled);
    tickPoll();
    EXPECT_TRUE(idle());
}

TEST_F(SequencerTest, AnEmptyAddSetsThePauseButQueuesAndStartsNothing)
{
    // An empty phrase still sets the channel's pause. With nothing queued, no play is tried and no
    // timer runs.
    add(1, "", "250");
    EXPECT_EQ(pause[0].interval, 250);
    EXPECT_EQ(seq.channel(1).pauses, true);
    EXPECT_EQ(seq.queueCount(), 0);
    EXPECT_EQ(output.attempts, 0);
    EXPECT_TRUE(idle());
}

TEST_F(SequencerTest, ASecondAddChangesThePauseOfClipsAlreadyQueuedAndRestartsARunningPause)
{
    add(1, "AB", "500");
    finishClip();
    ASSERT_TRUE(pause[0].enabled);
    // The start count before the second Add, to see whether that Add restarts the pause.
    const int starts = pause[0].starts;
    // "0" sets the channel's interval to 0 and pauses to false. The running pause timer takes the
    // new interval, which counts as a restart.
    add(1, "Q", "0");
    EXPECT_EQ(pause[0].interval, 0);
    EXPECT_EQ(pause[0].starts, starts + 1);
    EXPECT_EQ(seq.channel(1).pauses, false);
    // The pause that was already running still ends by its tick. After B ends, Q starts with no
    // pause, since channel 1 no longer pauses.
    tickPause(1);
    EXPECT_EQ(lastClip(), "B");
    finishClip();
    EXPECT_EQ(lastClip(), "Q") << "no pause any more: Q follows B at once";
}

// What a reader counts as one character is one slot, whatever its code points.
struct CharacterCase {
    const char *name;
    QString text;
    QStringList clips;
};

// Googletest finds PrintTo by argument-dependent lookup and prints each case by its name rather
// than as raw bytes.
void PrintTo(const CharacterCase &c, std::ostream *os)
{
    *os << c.name;
}

// A parameterised test on the SequencerTest fixture, so each case has the temporary clip folder
// and the fakes.
class CharacterTest : public SequencerTest, public ::testing::WithParamInterface<CharacterCase>
{};

TEST_P(CharacterTest, EachCharacterIsOneSlot)
{
    const CharacterCase &c = GetParam();
    // Queued behind a sounding clip, so the whole phrase stays in the queue.
    add(2, "A");
    add(1, c.text);
    // A on channel 2 is sounding, so none of channel 1's characters has started. pending,
    // phraseLength and queueCount each equal the character count.
    EXPECT_EQ(seq.channel(1).pending, c.clips.size());
    EXPECT_EQ(seq.channel(1).phraseLength, c.clips.size());
    EXPECT_EQ(seq.queueCount(), c.clips.size());
    QStringList queued;
    for (int i = 0; i < seq.queueCount(); ++i)
        queued << seq.slot(i).clip;
    EXPECT_EQ(queued, c.clips);
}

// The texts are UTF-8 byte strings. Each case's name says which rule it checks, and its clips list
// the slots in order: a decomposed letter is queued composed, and a CR LF pair is one slot.
INSTANTIATE_TEST_SUITE_P(
    Characters, CharacterTest,
    ::testing::Values(
        CharacterCase{"Letters", "ab", {"a", "b"}},
        CharacterCase{"EmojiOutsideTheBasicPlane", QString::fromUtf8("a\xF0\x9F\x98\x80" "b"),
                      {"a", QString::fromUtf8("\xF0\x9F\x98\x80"), "b"}},
        CharacterCase{"DecomposedLetterIsComposed", QString::fromUtf8("e\xCC\x81t\xC3\xA9"),
                      {QString::fromUtf8("\xC3\xA9"), "t", QString::fromUtf8("\xC3\xA9")}},
        CharacterCase{"EmojiWithVariationSelector", QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F"),
                      {QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F")}},
        CharacterCase{"Flag", QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"),
                      {QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7")}},
        CharacterCase{"FamilyJoinedByZeroWidthJoiners",
                      QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"),
                      {QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7")}},
        CharacterCase{"CrLfIsOneCharacter", "a\r\nb", {"a", "\r\n", "b"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SequencerTest, ACharacterPlaysTheClipNamedAfterItOrElseAfterItsFirstCodePoint)
{
    // Each of these clip files has its own data size, 60, 62 or 64, none of them in ClipSizes, so
    // lastLength tells which one was played.
    const QString heart = QString::fromUtf8("\xE2\x9D\xA4");
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    testwav::Format f;
    testwav::writeFile(("sounds/" + smile + ".wav").toStdString(), testwav::canonical(f, testwav::Bytes(60, 1)));
    testwav::writeFile(("sounds/" + heart + ".wav").toStdString(), testwav::canonical(f, testwav::Bytes(62, 1)));
    // Stored decomposed, as some tools write names.
    testwav::writeFile(QString::fromUtf8("sounds/e\xCC\x81.wav").toStdString(), testwav::canonical(f, testwav::Bytes(64, 1)));

    // Three characters. The first has a file of its own. The second is the heart followed by a
    // selector, with no file of its own. The third is a composed letter whose file is stored
    // decomposed.
    add(1, smile + heart + QString::fromUtf8("\xEF\xB8\x8F") + QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(output.lastLength, 60u) << "the emoji, whole";
    finishClip();
    EXPECT_EQ(output.lastLength, 62u) << "the heart with its selector plays the heart";
    finishClip();
    EXPECT_EQ(output.lastLength, 64u) << "a composed letter finds its decomposed name";
    // No lookup gave a cause to tell.
    EXPECT_TRUE(view.silenceNotices.isEmpty()) << view.silenceNotices.join(" | ").toStdString();
}

TEST_F(SequencerTest, The501SlotsCountCharactersNotCodeUnits)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // 502 of one character is over the limit of 501 characters, whatever the text's UTF-16 length,
    // and the refusal names that count.
    add(1, smile.repeated(502));
    ASSERT_EQ(view.refusals.size(), 1u);
    EXPECT_TRUE(view.refusals[0].message.contains("502 characters")) << view.refusals[0].message.toStdString();
    // 501 fit: the first starts at once and 500 stay queued.
    add(1, smile.repeated(501));
    EXPECT_EQ(view.refusals.size(), 1u);
    EXPECT_EQ(seq.queueCount(), 500) << "the first has started";
}

TEST_F(SequencerTest, AClipFolderThatIsGoneIsToldOnce)
{
    // The folder is set and then removed before the Add, so each lookup finds it gone. Two clips
    // give a single notice, which names the folder.
    QTemporaryDir gone;
    ASSERT_TRUE(QDir(gone.path()).mkpath("sounds"));
    seq.setClipFolder(gone.path());
    ASSERT_TRUE(gone.remove());
    add(1, "AB");
    finishClip();
    ASSERT_EQ(view.silenceNotices.size(), 1) << view.silenceNotices.join(" | ").toStdString();
    EXPECT_TRUE(view.silenceNotices[0].contains("no longer exists")) << view.silenceNotices[0].toStdString();
    EXPECT_TRUE(view.silenceNotices[0].contains(gone.path())) << view.silenceNotices[0].toStdString();
}

TEST_F(SequencerTest, MissingClipPlaysThePreviousClipsLengthOfSilence)
{
    // "?" names no file, so its silence copies the previous clip, A: the same length, with every
    // byte zero.
    add(1, "A?");
    const uint32_t aLength = output.lastLength;
    finishClip();
    EXPECT_EQ(output.lastLength, aLength);
    EXPECT_TRUE(std::all_of(output.lastData, output.lastData + output.lastLength, [](uint8_t b) { return b == 0; }));
}

// Why a clip is silent: each cause told once, cleared when a clip sounds again.

TEST_F(SequencerTest, NoSoundServerIsToldOnceForAWholePhraseAndClearedWhenSoundReturns)
{
    // Every play fails for want of a sound server: three clips and three ticks give one notice.
    output.playResult = SinkResult::NoServer;
    add(1, "ABX");
    tickPoll();
    tickPoll();
    tickPoll();
    ASSERT_EQ(view.silenceNotices.size(), 1);
    EXPECT_TRUE(view.silenceNotices[0].contains("sound server"));
    EXPECT_EQ(view.silenceCleared, 0);

    // The next clip that plays clears the notice once; later clips find nothing to clear.
    output.playResult = SinkResult::Ok;
    add(1, "A");
    EXPECT_EQ(view.silenceCleared, 1);
    finishClip();
    add(1, "B");
    EXPECT_EQ(view.silenceCleared, 1) << "cleared once, not at every clip";
    EXPECT_EQ(view.silenceNotices.size(), 1);
}

// Each case spoils Q.wav, or the sink, in one way, and names words the notice must hold. spoil is
// a plain function pointer, so the cases' lambdas capture nothing.
struct SilenceCase {
    const char *name;
    void (*spoil)(FakeSink &); // makes the Q clip unplayable
    const char *reason;
};

void PrintTo(const SilenceCase &c, std::ostream *os)
{
    *os << c.name;
}

class SilenceTest : public SequencerTest, public ::testing::WithParamInterface<SilenceCase>
{};

TEST_P(SilenceTest, EachUnplayableClipIsToldOnceNamingItsFile)
{
    // spoil runs after SetUp has written a good Q.wav, so each case replaces it or overrides the
    // sink.
    GetParam().spoil(output);
    // "QQ": the same cause twice is still one notice.
    add(1, "QQ");
    tickPoll();
    ASSERT_EQ(view.silenceNotices.size(), 1) << view.silenceNotices.join(" | ").toStdString();
    EXPECT_TRUE(view.silenceNotices[0].contains("sounds/Q.wav")) << view.silenceNotices[0].toStdString();
    EXPECT_TRUE(view.silenceNotices[0].contains(GetParam().reason)) << view.silenceNotices[0].toStdString();
}

// Fifo puts a named pipe where the file was. NotAWavFile writes five bytes of text. RefusedFormat
// leaves the file good and makes the sink refuse it. SymlinkLoop makes two links that point at
// each other. TooLarge declares more data than the limit allows.
INSTANTIATE_TEST_SUITE_P(
    Causes, SilenceTest,
    ::testing::Values(SilenceCase{"Fifo", [](FakeSink &) { QFile::remove("sounds/Q.wav"); ::mkfifo("sounds/Q.wav", 0600); },
                                  "not a regular file"},
                      SilenceCase{"NotAWavFile",
                                  [](FakeSink &) { testwav::writeFile("sounds/Q.wav", {'h', 'e', 'l', 'l', 'o'}); },
                                  "not a WAV clip"},
                      SilenceCase{"RefusedFormat", [](FakeSink &o) { o.playResult = SinkResult::BadFormat; },
                                  "refuses the format"},
                      SilenceCase{"SymlinkLoop",
                                  [](FakeSink &) {
                                      // Q.wav points at R.wav and R.wav points back at Q.wav, so
                                      // resolving either one returns to where it started.
                                      QFile::remove("sounds/Q.wav");
                                      QFile::link("R.wav", "sounds/Q.wav");
                                      QFile::link("Q.wav", "sounds/R.wav");
                                  },
                                  "lead round in a loop"},
                      // Declares 40 MiB of data in a file that sparse holds them.
                      SilenceCase{"TooLarge",
                                  [](FakeSink &) {
                                      // 40 << 20 = 41,943,040 bytes, 40 MiB, declared for a data
                                      // chunk that holds only 16. Truncating the file to 44 + that
                                      // many bytes gives it its declared length.
                                      constexpr uint32_t Declared = uint32_t{40} << 20;
                                      testwav::writeFile("sounds/Q.wav", testwav::WavBuilder()
                                                                             .fmt(testwav::Format{})
                                                                             .data(testwav::Bytes(16, 1), Declared)
                                                                             .build());
                                      ::truncate("sounds/Q.wav", 44 + off_t{Declared});
                                  },
                                  "too large to play: 40 MiB, the limit is 32 MiB"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SequencerTest, AMissingClipIsNoCauseToTell)
{
    // The missing clip sits between two that play and sounds as silence; a missing clip is no
    // cause for a notice.
    add(1, "A?A");
    finishClip();
    finishClip();
    EXPECT_TRUE(view.silenceNotices.isEmpty());
}

// With no clip before it, a missing clip has no format at all, which a sink refuses: still no
// word of a format, for a file that is not there.
TEST_F(SequencerTest, AMissingFirstClipIsNoFormatToTell)
{
    // The fake refuses a clip with no valid format. "?" comes first, so there is no previous clip
    // whose format its silence could take.
    output.refuseInvalidFormats = true;
    add(1, "?A");
    EXPECT_EQ(output.plays, 0) << "the sink took a clip of no format";
    // The tick moves on to A, which plays and then ends.
    tickPoll();
    finishClip();
    EXPECT_TRUE(view.silenceNotices.isEmpty()) << view.silenceNotices.join(" | ").toStdString();
}

// The server answers, but has no output of the name asked for: that, not an unreachable server.
TEST_F(SequencerTest, NoSinkIsToldAsSuchNotAsAnUnreachableServer)
{
    // The server answers but has no output of the name asked for. The notice must say so, not
    // report the server as unreachable.
    output.playResult = SinkResult::NoSink;
    add(1, "AB");
    tickPoll();
    ASSERT_EQ(view.silenceNotices.size(), 1);
    EXPECT_TRUE(view.silenceNotices[0].contains("has no output")) << view.silenceNotices[0].toStdString();
    EXPECT_FALSE(view.silenceNotices[0].contains("cannot be reached")) << view.silenceNotices[0].toStdString();
}

// A queue that has once been full.

TEST_F(SequencerTest, FullQueueOf501IsAcceptedAndNeverReplaysItsLastClip)
{
    // The first clip starts at once and leaves the queue, so queue 1 + 501.
    add(1, "A");
    // 500 Bs and an X, 501 characters, fill every slot: A left the queue when it started.
    add(2, QString(500, 'B') + "X");
    EXPECT_TRUE(view.refusals.empty());
    EXPECT_EQ(seq.queueCount(), 501);
    // Index 500 is the last slot, and it holds X under channel 2's tag.
    EXPECT_EQ(seq.slot(500).tag, "c2");

    // When the head leaves, the rest move down one slot. The last slot must then be cleared, or X
    // would stand in two slots and play twice.
    finishClip(); // the head leaves a full queue
    EXPECT_EQ(seq.queueCount(), 500);
    EXPECT_EQ(seq.slot(499).clip, "X");
    EXPECT_TRUE(seq.slot(500).tag.isEmpty()) << "the vacated last slot must be empty";

    int xPlayed = 0;
    while (!idle()) {
        finishClip();
        // Counts X each time it is the newly started clip; it must be once only.
        xPlayed += output.isPlaying() && lastClip() == "X";
    }
    EXPECT_EQ(xPlayed, 1);
    EXPECT_EQ(seq.queueCount(), 0);
    // An Add of an empty text on the drained queue must not count below zero.
    add(3, "");
    EXPECT_EQ(seq.queueCount(), 0);
    EXPECT_TRUE(queue().isEmpty());
}

TEST_F(SequencerTest, StopEmptiesEverySlotOfAFullQueue)
{
    // A sounds and 501 Bs fill every slot. After A's end one B plays and 500 wait.
    add(1, "A");
    add(2, QString(501, 'B'));
    finishClip();
    // After Stop every slot must read empty. The poll still runs after Stop, so X waits in slot 0
    // for the tick.
    seq.stop();
    for (int i = 0; i < Sequencer::SlotCount; ++i)
        ASSERT_TRUE(seq.slot(i).tag.isEmpty() && seq.slot(i).clip.isEmpty()) << "slot " << i;
    add(1, "X");
    EXPECT_EQ(queue(), QStringList{"c1:X"}) << "the next Add writes from slot 0";
    tickPoll();
    EXPECT_EQ(lastClip(), "X");
}

// Refused Adds leave everything as it was.

struct RefusedAdd {
    const char *name;
    // Clips queued on channel 3 before the refused Add, so that the Add meets a fuller queue.
    int queuedBefore;
    QString text;
    QString interval;
    SequencerView::Field field;
    const char *messagePart;
};

void PrintTo(const RefusedAdd &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedAddTest : public SequencerTest, public ::testing::WithParamInterface<RefusedAdd>
{};

TEST_P(RefusedAddTest, RefusedAsAWholeWithANotice)
{
    const RefusedAdd &c = GetParam();
    add(2, "Y", "70"); // channel 2's own earlier state, which the refused Add must keep
    if (c.queuedBefore > 0)
        add(3, QString(c.queuedBefore, 'B'));
    // The queue, channel 2's state and its pause interval as they were, all of which a refused Add
    // must leave as they are.
    const int count = seq.queueCount();
    const auto before = seq.channel(2);
    const int interval = pause[1].interval;
    const auto queueBefore = queue();

    // The refused Add itself, on channel 2.
    add(2, c.text, c.interval);
    ASSERT_EQ(view.refusals.size(), 1u);
    EXPECT_EQ(view.refusals[0].channel, 2);
    EXPECT_EQ(view.refusals[0].field, c.field);
    EXPECT_TRUE(view.refusals[0].message.contains(c.messagePart)) << view.refusals[0].message.toStdString();
    EXPECT_EQ(seq.queueCount(), count);
    EXPECT_EQ(queue(), queueBefore);
    EXPECT_EQ(seq.channel(2).pending, before.pending);
    EXPECT_EQ(seq.channel(2).phrase, before.phrase);
    EXPECT_EQ(seq.channel(2).pauses, before.pauses);
    EXPECT_EQ(pause[1].interval, interval);
}

// Intervals must be decimal integers from -32768 to 32767. Room counts from what is queued: Y
// started and left, so an empty queue has room for 501 and 502 are refused. With 400 Bs queued,
// 501 - 400 = 101 remain and 102 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedAddTest,
    ::testing::Values(RefusedAdd{"EmptyInterval", 0, "AB", "", SequencerView::Field::Pause, "milliseconds"},
                      RefusedAdd{"NotANumber", 0, "AB", "abc", SequencerView::Field::Pause, "milliseconds"},
                      RefusedAdd{"Fraction", 0, "AB", "1.5", SequencerView::Field::Pause, "milliseconds"},
                      RefusedAdd{"TooLarge", 0, "AB", "32768", SequencerView::Field::Pause, "32767"},
                      RefusedAdd{"TooSmall", 0, "AB", "-32769", SequencerView::Field::Pause, "32767"},
                      RefusedAdd{"EmptyTextBadInterval", 0, "", "x", SequencerView::Field::Pause, "milliseconds"},
                      RefusedAdd{"OneTooManyOnEmptyQueue", 0, QString(502, 'A'), "0", SequencerView::Field::Phrase,
                                 "room for 501 more"}, // the first Add's Y left the queue when it started
                      RefusedAdd{"PastTheLastSlot", 400, QString(102, 'A'), "0", SequencerView::Field::Phrase,
                                 "room for 101 more"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IntervalText, ConvertsDecimalIntegersWithBlanksAndSign)
{
    // Blanks around the number, one sign directly before the digits and leading zeros are
    // accepted. A blank inside, a point, an exponent, a hex prefix, a non-ASCII digit or a value
    // outside int16_t gives nothing.
    const std::vector<std::pair<QString, std::optional<int16_t>>> cases = {
        {"0", 0},         {"00", 0},          {"500", 500},         {" 12 ", 12},   {"\t7", 7},
        {"+7", 7},        {"-5", -5},         {"- 5", std::nullopt}, {"32767", 32767}, {"-32768", -32768},
        {"0032767", 32767}, {"32768", std::nullopt}, {"-32769", std::nullopt}, {"99999999999", std::nullopt},
        {"", std::nullopt}, {" ", std::nullopt}, {"+", std::nullopt}, {"1 2", std::nullopt}, {"1.5", std::nullopt},
        {"1e3", std::nullopt}, {"0x10", std::nullopt}, {QString::fromUtf8("\xd9\xa3"), std::nullopt}, // Arabic-Indic 3
    };
    // Each failure prints the text between quotes, so that blanks show.
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(Sequencer::convertInterval(text), expected) << '"' << text.toStdString() << '"';
}

TEST_F(SequencerTest, DoubleZeroStillAsksForAPauseOfZero)
{
    // "00" turns the pause on with an interval of 0, while "0" leaves pauses false. The pause
    // timer therefore still runs between the clips and needs its tick.
    add(1, "AB", "00");
    EXPECT_EQ(seq.channel(1).pauses, true);
    EXPECT_EQ(pause[0].interval, 0);
    finishClip();
    EXPECT_TRUE(pause[0].enabled);
    tickPause(1);
    EXPECT_EQ(lastClip(), "B");
}

TEST_F(SequencerTest, NegativeIntervalIsHandedToThePauseTimer)
{
    // A negative interval is passed to the timer unchanged and still counts as a pause.
    add(1, "AB", "-40");
    EXPECT_EQ(pause[0].interval, -40);
    EXPECT_EQ(seq.channel(1).pauses, true);
}

// The stall that an Add on another channel ends, when a channel's count runs out under its clips.
TEST_F(SequencerTest, AddOnAnyChannelStartsTheHeadWhateverItsTag)
{
    // A pauses 500 ms before B, and the pause tick below starts B directly.
    add(1, "AB", "500");
    finishClip();
    seq.pauseTick(1); // B plays
    // Channel 2's X is queued while B sounds. After B ends, X plays and enters channel 2's
    // history.
    add(2, "X", "0");
    finishClip(); // X plays
    finishClip();
    EXPECT_TRUE(idle());
    EXPECT_EQ(view.rows[1].history, QStringList{"X"});
}

// Any number of channels: each its own tag, pending count and pause timer.
class ChannelCountTest : public ::testing::TestWithParam<int>
{
protected:
    // A fixture of its own rather than SequencerTest, because the channel count and the number of
    // pause timers come from the parameter. Only A.wav is needed.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        QDir().mkdir("sounds");
        testwav::writeFile("sounds/A.wav", testwav::canonical(testwav::Format{}, testwav::Bytes(10, 1)));
    }
    void TearDown() override { QDir::setCurrent(m_oldDir); }
    void finishClip()
    {
        ASSERT_TRUE(sink.isPlaying());
        sink.finish();
        QCoreApplication::sendPostedEvents();
        seq.pollTick();
    }

    QTemporaryDir m_dir;
    QString m_oldDir;
    FakeSink sink;
    // view and seq take GetParam in their member initialisers, so the count is known before SetUp
    // runs.
    FakeView view{GetParam()};
    FakeTimer pollTimer;
    // Pointers into timers the sequencer owns. They stay valid while seq lives, and seq, declared
    // later, is destroyed before this vector.
    std::vector<FakeTimer *> pauses; // owned by the sequencer
    // The factory is called once per channel as seq is built, which the test checks through
    // pauses.size().
    Sequencer seq{GetParam(), sink, view, pollTimer, [this](int) {
                      auto timer = std::make_unique<FakeTimer>();
                      pauses.push_back(timer.get());
                      return timer;
                  }};
};

TEST_P(ChannelCountTest, EveryChannelQueuesWithItsTagAndPausesWithItsTimer)
{
    const int count = GetParam();
    ASSERT_EQ(seq.channelCount(), count);
    ASSERT_EQ(pauses.size(), static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
        // Tags are "c" followed by the channel number.
        EXPECT_EQ(seq.channel(n).tag, QStringLiteral("c%1").arg(n));
        view.rows[n - 1].text = "AA";
        // Channel 1 has no pause and channel n pauses 100 * n ms, so each pause's length tells its
        // channel.
        view.rows[n - 1].pause = n == 1 ? "0" : QString::number(100 * n);
        seq.add(n);
    }
    // Channel 1's first clip started at once; every other clip is queued under its channel's tag.
    EXPECT_EQ(seq.queueCount(), 2 * count - 1);
    // That is 2 * count clips less channel 1's first, which started. For 5 channels, 9 are queued,
    // the last at slot 8 under "c5".
    EXPECT_EQ(seq.slot(0).tag, "c1");
    EXPECT_EQ(seq.slot(2 * count - 2).tag, QStringLiteral("c%1").arg(count));

    finishClip(); // channel 1's second clip, without a pause
    EXPECT_EQ(sink.plays, 2);
    for (int n = 2; n <= count; ++n) {
        // Each later channel's two clips each wait that channel's pause: the first after another
        // channel's clip, the second after its own.
        finishClip();
        ASSERT_EQ(seq.state(), Sequencer::State::Pausing);
        EXPECT_EQ(seq.pausingChannel(), n);
        EXPECT_TRUE(pauses[static_cast<size_t>(n - 1)]->enabled);
        EXPECT_EQ(pauses[static_cast<size_t>(n - 1)]->interval, 100 * n);
        seq.pauseTick(n);
        EXPECT_EQ(view.playingPhrase, "AA");
        finishClip(); // its second clip waits its pause too
        ASSERT_EQ(seq.state(), Sequencer::State::Pausing);
        seq.pauseTick(n);
        EXPECT_EQ(seq.channel(n).pending, 0);
        EXPECT_EQ(view.rows[n - 1].history, QStringList{"AA"});
    }
    finishClip();
    EXPECT_EQ(seq.state(), Sequencer::State::Idle);
    // Every clip played once, giving 2 * count plays.
    EXPECT_EQ(sink.plays, 2 * count);
    EXPECT_EQ(seq.queueCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, ChannelCountTest, ::testing::Values(1, 3, 5));

// Clip file names.

// Makes sounds/ in folder with these entries: a name ending in '/' a folder, else a tiny file.
void fillSounds(const QString &folder, const QStringList &files)
{
    // Entries ending in '/' become folders; the others become one-byte files, which are no valid
    // clip, since these tests only ask which name is found.
    QDir(folder).mkdir("sounds");
    for (const QString &f : files) {
        // A failed ASSERT ends only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
        // stop the test.
        if (f.endsWith('/'))
            ASSERT_TRUE(QDir(folder + "/sounds").mkdir(f));
        else
            testwav::writeFile((folder + "/sounds/" + f).toStdString(), {1});
    }
}

// One character to look up in a folder holding the given entries, with the path expected for it.
struct PathCase {
    const char *name;
    QString clip;
    QStringList files; // in sounds/; a folder ends in '/'
    QString expected;  // relative to the clip folder; empty: names no file
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClipIndexTest : public ::testing::TestWithParam<PathCase>
{};

TEST_P(ClipIndexTest, FindsTheClipFileInsideTheFolder)
{
    const PathCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NO_FATAL_FAILURE(fillSounds(dir.path(), c.files));
    ClipIndex index;
    index.setFolder(dir.path());
    const QString got = index.find(c.clip);
    if (c.expected.isEmpty()) {
        EXPECT_TRUE(got.isEmpty()) << got.toStdString();
        return;
    }
    EXPECT_EQ(got, "sounds/" + c.expected);
    // The result, joined to the folder by index.path, must lie in sounds/ itself, so no character
    // leads out of it.
    EXPECT_EQ(QFileInfo(index.path(got)).absolutePath(), QFileInfo(dir.path() + "/sounds").absoluteFilePath())
        << "left the folder";
}

const QString Decomposed = QString::fromUtf8("e\xCC\x81");          // e and a combining acute
const QString DecomposedUpper = QString::fromUtf8("E\xCC\x81");     // E and a combining acute
const QString Composed = QString::fromUtf8("\xc3\xa9");             // é

// The exact spelling wins; otherwise another case is used, the same one every time. A missing clip
// still gets its exact name, and a folder is no clip. A dot and a backslash are plain names, while
// a slash, NUL, a lone surrogate half or a name too long for a file give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipIndexTest,
    ::testing::Values(PathCase{"Exact", "a", {"a.wav", "b.wav"}, "a.wav"},
                      PathCase{"UpperFallsBackToLower", "A", {"a.wav"}, "a.wav"},
                      PathCase{"LowerFallsBackToUpper", "a", {"A.WAV"}, "A.WAV"},
                      PathCase{"ExactNamePreferred", "A", {"a.wav", "A.wav"}, "A.wav"},
                      PathCase{"SeveralSpellingsGiveTheSameOneEveryTime", "a", {"A.WAV", "A.wav"}, "A.WAV"},
                      PathCase{"MissingStaysExact", "q", {"a.wav"}, "q.wav"},
                      PathCase{"Utf8Name", Composed, {Composed + ".wav"}, Composed + ".wav"},
                      PathCase{"CaseOfAccentedLetter", QString::fromUtf8("\xc3\x89"), {Composed + ".wav"},
                               Composed + ".wav"},
                      PathCase{"ComposedFindsADecomposedName", Composed, {Decomposed + ".wav"}, Decomposed + ".wav"},
                      PathCase{"ComposedCapitalFindsADecomposedSmallName", QString::fromUtf8("\xc3\x89"),
                               {Decomposed + ".wav"}, Decomposed + ".wav"},
                      PathCase{"DecomposedCapitalFindsAComposedName", DecomposedUpper, {Composed + ".wav"},
                               Composed + ".wav"},
                      PathCase{"WholeCharacterFirst", QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F"),
                               {QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F.wav"), QString::fromUtf8("\xE2\x9D\xA4.wav")},
                               QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F.wav")},
                      PathCase{"ThenItsFirstCodePoint", QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F"),
                               {QString::fromUtf8("\xE2\x9D\xA4.wav")}, QString::fromUtf8("\xE2\x9D\xA4.wav")},
                      PathCase{"FirstCodePointOutsideTheBasicPlane", QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"),
                               {QString::fromUtf8("\xF0\x9F\x91\x8D.wav")}, QString::fromUtf8("\xF0\x9F\x91\x8D.wav")},
                      PathCase{"MissingWholeStaysExact", QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F"), {},
                               QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F.wav")},
                      PathCase{"AFolderIsNoClip", "a", {"A.wav/"}, "a.wav"},
                      PathCase{"DotIsAPlainName", ".", {"..wav"}, "..wav"},
                      PathCase{"BackslashIsAPlainName", "\\", {"\\.wav"}, "\\.wav"},
                      PathCase{"SlashNamesNoFile", "/", {}, ""},
                      PathCase{"NulNamesNoFile", QString(QChar(0)), {}, ""},
                      PathCase{"SurrogateHalfNamesNoFile", QString(QChar(0xD83C)), {}, ""},
                      PathCase{"ANameTooLongForAFileNamesNoFile", "a" + QString(300, QChar(0x0301)), {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The index is read once for a folder and again only when the folder changes, whatever the number
// of characters looked up.
TEST(ClipIndex, IsReadOncePerChangeOfTheFolderNotPerCharacter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("sounds"));
    const QString sounds = dir.path() + "/sounds/";
    testwav::writeFile((sounds + "a.wav").toStdString(), {1});
    // rebuilds counts the reads of the folder's listing.
    ClipIndex index;
    index.setFolder(dir.path());
    EXPECT_EQ(index.rebuilds(), 0) << "read only when first needed";
    EXPECT_EQ(index.find("a"), "sounds/a.wav");
    EXPECT_EQ(index.rebuilds(), 1) << "an exact name may have variants too";
    // Further lookups reuse the listing, whether or not they find a clip.
    for (const QString &c : QStringList{"A", "B", " ", "?", "A", "Z"})
        index.find(c);
    EXPECT_EQ(index.rebuilds(), 1);
    EXPECT_EQ(index.find("B"), "sounds/B.wav") << "no b yet";

    // A file added after the listing is seen at the next lookup, at the cost of one more read.
    testwav::writeFile((sounds + "b.wav").toStdString(), {1});
    EXPECT_EQ(index.find("B"), "sounds/b.wav") << "a new clip is found at once";
    EXPECT_EQ(index.rebuilds(), 2);
    for (const QString &c : QStringList{"A", "B", "C", "A"})
        index.find(c);
    EXPECT_EQ(index.rebuilds(), 2);

    ASSERT_TRUE(QFile::rename(sounds + "b.wav", sounds + "c.wav"));
    // After a rename the old name is gone and the new one is found, with one read serving both
    // lookups.
    EXPECT_EQ(index.find("B"), "sounds/B.wav") << "a renamed clip is gone at once";
    EXPECT_EQ(index.find("C"), "sounds/c.wav");
    EXPECT_EQ(index.rebuilds(), 3);

    // "sounds/.." names the same folder by another path, yet still counts as another folder.
    index.setFolder(dir.path() + "/sounds/..");
    index.find("A");
    EXPECT_EQ(index.rebuilds(), 4) << "another folder is read anew";
}

// Several clips of one character.

struct VariantCase {
    const char *name;
    QString clip;
    QStringList files;    // in sounds/; a folder ends in '/'
    QStringList expected; // its variants in order; empty: none
};

void PrintTo(const VariantCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClipVariantTest : public ::testing::TestWithParam<VariantCase>
{};

// variantCount gives the number of a character's clips. find(clip, i) returns the i-th, counting
// round past the last, and find(clip) returns the first.
TEST_P(ClipVariantTest, EachNumberIsFoundByTheRuleOfAClipsName)
{
    const VariantCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NO_FATAL_FAILURE(fillSounds(dir.path(), c.files));
    ClipIndex index;
    index.setFolder(dir.path());
    const auto count = static_cast<uint32_t>(c.expected.size());
    EXPECT_EQ(index.variantCount(c.clip), count);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(index.find(c.clip, i), "sounds/" + c.expected[static_cast<qsizetype>(i)]) << "variant " << i;
    if (count > 0) {
        EXPECT_EQ(index.find(c.clip), "sounds/" + c.expected[0]) << "the first plays without a draw";
        EXPECT_EQ(index.find(c.clip, count), "sounds/" + c.expected[0]) << "counted round";
    }
}

const QString Heart = QString::fromUtf8("\xE2\x9D\xA4");
const QString HeartEmoji = Heart + QString::fromUtf8("\xEF\xB8\x8F");

// Variant k of a name is "name~k.wav", with k from 2 to 999 written without leading zeros. The
// plain name comes first and the rest follow by number, so 10 comes after 3. In Tilde, "~~2.wav"
// is "~" with "~2", and "~2.wav" is no variant of "~"; in Dot, "..~2.wav" belongs to "..". If the
// whole character has clips, its first code point's clips are not used.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipVariantTest,
    ::testing::Values(
        VariantCase{"AFolderWithoutVariantsHasOneClip", "a", {"a.wav", "b.wav", "A.wav"}, {"a.wav"}},
        VariantCase{"NumbersInTheirOrder", "a", {"a~10.wav", "a.wav", "a~3.wav", "a~2.wav"},
                    {"a.wav", "a~2.wav", "a~3.wav", "a~10.wav"}},
        VariantCase{"WithoutAPlainName", "a", {"a~3.wav", "a~2.wav"}, {"a~2.wav", "a~3.wav"}},
        VariantCase{"AnotherCaseServesBothCases", "a", {"A.WAV", "a~2.wav"}, {"A.WAV", "a~2.wav"}},
        VariantCase{"AnotherCaseServesBothCasesUpper", "A", {"A.WAV", "a~2.wav"}, {"A.WAV", "a~2.wav"}},
        VariantCase{"ExactSpellingOfEachNumberFirst", "A", {"a.wav", "A.wav", "a~2.wav", "A~2.wav"},
                    {"A.wav", "A~2.wav"}},
        VariantCase{"ExactSpellingOfEachNumberFirstLower", "a", {"a.wav", "A.wav", "a~2.wav", "A~2.wav"},
                    {"a.wav", "a~2.wav"}},
        VariantCase{"SeveralSpellingsOfANumberGiveTheLeast", "b", {"B~2.WAV", "B~2.wav", "b.wav"},
                    {"b.wav", "B~2.WAV"}},
        VariantCase{"Tilde", "~", {"~.wav", "~~2.wav", "~2.wav"}, {"~.wav", "~~2.wav"}},
        VariantCase{"Dot", ".", {"..wav", ".~2.wav", "..~2.wav"}, {"..wav", ".~2.wav"}},
        VariantCase{"NoVariantNumbers", "a", {"a.wav", "a~1.wav", "a~02.wav", "a~1000.wav", "a~x.wav", "a~.wav"},
                    {"a.wav"}},
        VariantCase{"LastNumber", "a", {"a.wav", "a~999.wav"}, {"a.wav", "a~999.wav"}},
        VariantCase{"DecomposedNames", Composed, {Decomposed + ".wav", Decomposed + "~2.wav"},
                    {Decomposed + ".wav", Decomposed + "~2.wav"}},
        VariantCase{"FirstCodePoint", HeartEmoji, {Heart + ".wav", Heart + "~2.wav"},
                    {Heart + ".wav", Heart + "~2.wav"}},
        VariantCase{"WholeCharacterBeforeFirstCodePoint", HeartEmoji, {Heart + ".wav", HeartEmoji + "~2.wav"},
                    {HeartEmoji + "~2.wav"}},
        VariantCase{"AFolderIsNoVariant", "a", {"a.wav", "a~2.wav/"}, {"a.wav"}},
        VariantCase{"OnlyOtherCharactersVariants", "q", {"a~2.wav", "q~2x.wav"}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ClipIndex, AMissingCharacterStillGetsItsExactName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("sounds"));
    testwav::writeFile((dir.path() + "/sounds/a~2.wav").toStdString(), {1});
    ClipIndex index;
    index.setFolder(dir.path());
    // No clip of q exists, yet any draw still gives its exact name; a slash gives nothing for any
    // draw.
    EXPECT_EQ(index.variantCount("q"), 0u);
    EXPECT_EQ(index.find("q", 5), "sounds/q.wav");
    EXPECT_EQ(index.find("/", 1), "");
}

TEST(ClipIndex, AFolderThatCannotBeListedStillPlaysItsExactNames)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become the user nobody";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("sounds"));
    const QString sounds = dir.path() + "/sounds";
    testwav::writeFile((sounds + "/a.wav").toStdString(), {1});
    testwav::writeFile((sounds + "/a~2.wav").toStdString(), {1});
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ::chmod(QFile::encodeName(sounds).constData(), 0711); // entered, not listed
    // Mode 0711 lets nobody enter sounds/ but not list it. asNobody returns the lambda's result as
    // a status: 77 means it could not switch users, and 1 or 2 tell which check failed.
    const int status = asNobody([&] {
        ClipIndex index;
        index.setFolder(dir.path());
        if (index.find("a") != "sounds/a.wav" || index.variantCount("a") != 1)
            return 1;
        return index.find("A") == "sounds/A.wav" ? 0 : 2; // no listing: nothing but the exact name
    });
    if (status == 77)
        GTEST_SKIP() << "cannot become the user nobody";
    EXPECT_EQ(status, 0);
}

// The draws of a voice.

TEST(SplitMix64, GivesThePublishedSequence)
{
    // Saved seeds must sound the same in every version: the generator is pinned to its reference.
    SplitMix64 g(1234567);
    // Five successive outputs from one seed. Any change to the generator's steps or constants
    // changes them.
    for (const uint64_t expected : {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                    4593380528125082431ULL, 16408922859458223821ULL})
        EXPECT_EQ(g.next(), expected);
}

// A phrase of many characters, some repeated, as the draws see it.
QStringList manyCharacters(int count)
{
    // Seven letters repeating, so each character recurs every seven places.
    QStringList characters;
    for (int i = 0; i < count; ++i)
        characters << QString(QChar(u'a' + i % 7));
    return characters;
}

// pitchTenths counts tenths of a semitone, ten cents each, and variationCents is a spread of cents
// either side of that pitch.
struct VariationCase {
    int32_t pitchTenths;
    int32_t variationCents;
};

class VoiceVariationTest : public ::testing::TestWithParam<VariationCase>
{};

TEST_P(VoiceVariationTest, TenThousandOffsetsStayWithinTheVariationAndReachItsEnds)
{
    const VariationCase c = GetParam();
    Voice voice;
    voice.pitchTenths = c.pitchTenths;
    voice.variationCents = c.variationCents;
    const QStringList characters = manyCharacters(10000);
    // With empty counts no character has variants, so every draw's variant is 0.
    const std::vector<ClipDraw> draws = voice.draw(42, characters, {});
    ASSERT_EQ(draws.size(), 10000u);
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (const ClipDraw &d : draws) {
        // For example, pitchTenths -35 gives a base of -350 cents. With a variation of 50, each
        // draw lies in -400..-300, and 10000 draws must reach both ends.
        const int32_t offset = d.cents - c.pitchTenths * 10;
        ASSERT_LE(std::abs(offset), c.variationCents) << d.cents;
        low = std::min(low, offset);
        high = std::max(high, offset);
        EXPECT_EQ(d.variant, 0u) << "no variants to choose from";
    }
    EXPECT_EQ(low, -c.variationCents);
    EXPECT_EQ(high, c.variationCents);
}

INSTANTIATE_TEST_SUITE_P(Voices, VoiceVariationTest,
                         ::testing::Values(VariationCase{0, 0}, VariationCase{0, 1}, VariationCase{-35, 50},
                                           VariationCase{120, 200}, VariationCase{-120, 200}));

TEST(Voice, TheSameSeedAndPhraseDrawTheSameAndAnythingElseDiffers)
{
    Voice voice;
    voice.variationCents = 200;
    const QStringList phrase = manyCharacters(50);
    // Three variants for each of the 50 places.
    const std::vector<uint32_t> counts(50, 3);
    const std::vector<ClipDraw> first = voice.draw(7, phrase, counts);
    EXPECT_EQ(voice.draw(7, phrase, counts), first);
    EXPECT_NE(voice.draw(8, phrase, counts), first) << "another seed";
    QStringList other = phrase;
    // Only the last character changes, yet the first draw differs: the draws depend on the whole
    // phrase.
    other[49] = "z";
    const std::vector<ClipDraw> changed = voice.draw(7, other, counts);
    EXPECT_NE(changed[0], first[0]) << "another phrase draws anew from its start";
    // One place's draws follow from the place: the same character twice does not repeat its offset.
    std::set<int32_t> offsets;
    // Places 0, 7, ..., 49 all hold 'a', and these eight places must show more than four different
    // offsets.
    for (size_t i = 0; i < 50; i += 7)
        offsets.insert(first[i].cents);
    EXPECT_GT(offsets.size(), 4u);

    // Despite its name, this voice has a variation of only 10 cents; its variants must still match
    // those drawn at 200.
    Voice wider = voice;
    wider.variationCents = 10;
    const std::vector<ClipDraw> narrow = wider.draw(7, phrase, counts);
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(narrow[i].variant, first[i].variant) << "the variants do not hang on the variation, at " << i;
}

TEST(Voice, AVoiceOutOfRangeDrawsWithinTheLimits)
{
    // 500 tenths is 5000 cents, yet every draw is 1200. The pitch is held to 1200 cents, and a
    // negative variation adds nothing.
    Voice voice;
    voice.pitchTenths = 500;
    voice.variationCents = -3;
    for (const ClipDraw &d : voice.draw(1, manyCharacters(100), {}))
        ASSERT_EQ(d.cents, 1200);
    // -500 tenths is held to -1200 cents and the variation to 200, which gives -1400..-1000.
    voice.pitchTenths = -500;
    voice.variationCents = 100000;
    for (const ClipDraw &d : voice.draw(1, manyCharacters(100), {}))
        ASSERT_TRUE(d.cents >= -1400 && d.cents <= -1000) << d.cents;
}

class VoiceVariantTest : public ::testing::TestWithParam<uint32_t>
{};

TEST_P(VoiceVariantTest, VariantsNeverRepeatBackToBackForACharacterAndAllAreUsed)
{
    // Every character gets count variants. Splitting on "" while skipping empty parts gives one
    // string per character: 200 'a' in a row, then 300 of the seven letters.
    const uint32_t count = GetParam();
    // Runs of one character, and characters between their occurrences.
    QStringList characters = QString("a").repeated(200).split("", Qt::SkipEmptyParts);
    characters += manyCharacters(300);
    std::vector<uint32_t> counts(static_cast<size_t>(characters.size()), count);
    std::map<QString, std::set<uint32_t>> used;
    // For each of twenty seeds, a character's variant never equals the one at its previous place.
    // Over all seeds, every variant of every character is used.
    for (uint64_t seed = 0; seed < 20; ++seed) {
        const std::vector<ClipDraw> draws = Voice{}.draw(seed, characters, counts);
        std::map<QString, uint32_t> last;
        for (size_t i = 0; i < draws.size(); ++i) {
            const QString &c = characters[static_cast<qsizetype>(i)];
            ASSERT_LT(draws[i].variant, count);
            if (const auto it = last.find(c); it != last.end()) {
                ASSERT_NE(draws[i].variant, it->second) << "seed " << seed << " place " << i;
            }
            last[c] = draws[i].variant;
            used[c].insert(draws[i].variant);
        }
    }
    for (const auto &[c, variants] : used)
        EXPECT_EQ(variants.size(), count) << c.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Counts, VoiceVariantTest, ::testing::Values(2u, 3u, 7u));

// What the sequencer draws, keeps and loads.

// Records what the sequencer asks for and loads the file as it is.
class RecordingSource final : public ClipSource
{
public:
    // Records the file name, cents and target rate of each load, then loads through ClipSource's
    // own load.
    LoadOutcome load(const std::string &path, int32_t cents, uint32_t toRate, const Clip &previous) override
    {
        // decodeName turns the 8-bit path back into a QString, and only its file name is kept.
        loads.push_back({QFileInfo(QFile::decodeName(path.c_str())).fileName(), cents});
        rates.push_back(toRate);
        return ClipSource::load(path, cents, toRate, previous);
    }
    struct Load {
        QString file;
        int32_t cents;
        bool operator==(const Load &) const = default;
    };
    std::vector<Load> loads;
    std::vector<uint32_t> rates;
};

class VoiceSequencerTest : public SequencerTest
{
protected:
    void SetUp() override
    {
        SequencerTest::SetUp();
        // Set after the base SetUp, so every load in these tests goes through the recording
        // source.
        seq.setClipSource(source);
    }
    // Plays the phrase to its end on channel 1; what was loaded for it.
    std::vector<RecordingSource::Load> play(const QString &phrase)
    {
        // Cleared first, so the result holds only this phrase's loads.
        source.loads.clear();
        add(1, phrase);
        // Without pauses, each end and tick starts the next clip, until nothing is left to play.
        while (output.isPlaying()) {
            output.finish();
            QCoreApplication::sendPostedEvents();
            seq.pollTick();
        }
        return source.loads;
    }
    RecordingSource source;
};

TEST_F(VoiceSequencerTest, TheDefaultVoiceLoadsEveryClipAtItsOwnPitch)
{
    // The default voice asks for every clip at 0 cents, the missing "?" included.
    const std::vector<RecordingSource::Load> loads = play("AB?A");
    const std::vector<RecordingSource::Load> expected = {{"A.wav", 0}, {"B.wav", 0}, {"?.wav", 0}, {"A.wav", 0}};
    EXPECT_EQ(loads, expected);
}

TEST_F(VoiceSequencerTest, ASeededVoiceSoundsTheSameAtEveryAddAnUnseededOneAnew)
{
    testwav::Format f;
    // A gets two more clips, of sizes 12 and 14, so its draws choose among A.wav, A~2.wav and
    // A~3.wav.
    testwav::writeFile("sounds/A~2.wav", testwav::canonical(f, testwav::Bytes(12, 1)));
    testwav::writeFile("sounds/A~3.wav", testwav::canonical(f, testwav::Bytes(14, 1)));
    view.rows[0].voice.pitchTenths = -25;
    view.rows[0].voice.variationCents = 200;
    view.rows[0].voice.seed = 99;
    const QString phrase = "AAAAAAAABXAAA";
    const std::vector<RecordingSource::Load> first = play(phrase);
    // 13 characters give 13 loads, missing ones included.
    ASSERT_EQ(first.size(), 13u);
    // The same seed gives the same loads at every Add.
    EXPECT_EQ(play(phrase), first);
    std::set<QString> files;
    for (size_t i = 0; i < first.size(); ++i) {
        // pitchTenths -25 is -250 cents, and each draw must lie within 200 of it.
        EXPECT_LE(std::abs(first[i].cents + 250), 200) << i;
        files.insert(first[i].file);
        // Two A's in a row never load the same file.
        if (i > 0 && first[i].file.startsWith('A') && first[i - 1].file.startsWith('A')) {
            EXPECT_NE(first[i].file, first[i - 1].file) << "back to back at " << i;
        }
    }
    EXPECT_EQ(files, (std::set<QString>{"A.wav", "A~2.wav", "A~3.wav", "B.wav", "X.wav"}));

    // Without a seed each Add draws anew, so two plays of the same phrase differ.
    view.rows[0].voice.seed.reset();
    const std::vector<RecordingSource::Load> unseeded = play(phrase);
    EXPECT_NE(play(phrase), unseeded);
}

TEST_F(VoiceSequencerTest, EveryClipIsAskedForAtTheRateTheSinkPlays)
{
    play("AB");
    // playsAtRate is 0 by default, and 0 is passed on. Once the sink plays at 48000, every clip,
    // the missing one too, is asked for at that rate.
    EXPECT_EQ(source.rates, (std::vector<uint32_t>{0, 0}));
    output.playsAtRate = 48000;
    source.rates.clear();
    play("AB?");
    EXPECT_EQ(source.rates, (std::vector<uint32_t>{48000, 48000, 48000}));
}

TEST_F(VoiceSequencerTest, AClipThatCannotTakeItsPitchPlaysAndSaysSoOnce)
{
    // The real source on a clip below the rates that play: unconverted, played as it is.
    testwav::writeFile("sounds/S.wav", testwav::canonical(testwav::pcm(1, 4000, 16), testwav::Bytes(400, 0)));
    // The real source: a 4000 Hz clip cannot be converted, so it plays as it is.
    PitchedClipSource pitched;
    seq.setClipSource(pitched);
    // 30 tenths is 300 cents, so a conversion is asked for.
    view.rows[0].voice.pitchTenths = 30;
    add(1, "SS");
    finishClip();
    finishClip();
    EXPECT_EQ(output.plays, 2) << "it plays all the same";
    // Two plays of the same clip give one notice, naming the file and the pitch.
    ASSERT_EQ(view.silenceNotices.size(), 1) << view.silenceNotices.join(" | ").toStdString();
    EXPECT_TRUE(view.silenceNotices[0].contains("S.wav") && view.silenceNotices[0].contains("pitch"))
        << view.silenceNotices[0].toStdString();
}

TEST_F(VoiceSequencerTest, QueuedClipsKeepTheirDrawsWhenTheVoiceChanges)
{
    // The voice is read at the Add, so A and B draw 700 cents. The change to -70 after the Add
    // reaches neither, and channel 2's X has its own default voice.
    view.rows[0].voice.pitchTenths = 70;
    add(1, "AB");
    view.rows[0].voice.pitchTenths = -70;
    add(2, "X");
    finishClip();
    finishClip();
    const std::vector<RecordingSource::Load> expected = {{"A.wav", 700}, {"B.wav", 700}, {"X.wav", 0}};
    EXPECT_EQ(source.loads, expected) << "channel 2 keeps its own voice";
}

// Live pacing by the channels' voices: back to back through the sink's queue, and pauses by
// what comes between clips.

Voice pacedVoice(Pacing pacing, QStringList silent = {}, std::optional<int32_t> wordMs = {},
                 std::optional<int32_t> punctuationMs = {})
{
    // Builds a voice with a pacing, its silent characters and optional word and punctuation
    // pauses; a pause left unset is no rule.
    Voice v;
    v.pacing = pacing;
    v.silent = std::move(silent);
    v.wordPauseMs = wordMs;
    v.punctuationPauseMs = punctuationMs;
    return v;
}

class PacedSequencerTest : public SequencerTest
{
protected:
    // Sets the channel's voice before the Add, which reads it then.
    void add(int n, const QString &text, const QString &interval, const Voice &voice)
    {
        view.rows[n - 1].voice = voice;
        SequencerTest::add(n, text, interval);
    }
    // A clip the sink took, by its size; a missing character's silence as "(X)", X the clip whose
    // length it copies.
    QString nameOf(const FakeSink::Taken &t) const
    {
        // Names the clip by its data size. All-zero data is a missing character's silence, shown
        // as "(A)" when it copied A's length.
        const std::span<const uint8_t> bytes = t.clip.bytes(t.clip.whole());
        QString name = QStringLiteral("?");
        for (const auto &[clip, size] : ClipSizes) {
            if (size == bytes.size())
                name = clip;
        }
        const bool silent = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
        return silent ? "(" + name + ")" : name;
    }
    // Runs the queue to its end as the window would: each clip ends, the poll and pause timers
    // tick. What the sink was given, each clip after the pause before it ("+300 B"): the pause
    // timer's for a clip played, the queue's for one queued.
    QString runToEnd()
    {
        QStringList heard;
        size_t seen = 0;
        int timerPause = 0;
        // Reports once, in order, each clip the sink took since the last call.
        const auto collect = [&] {
            for (; seen < output.takenClips.size(); ++seen) {
                const FakeSink::Taken &t = output.takenClips[seen];
                // A queued clip carries its own pause. A played clip takes the pause timer's
                // interval noted at its tick, which exchange resets so one pause is not reported
                // twice.
                const int pauseMs = t.queued ? static_cast<int>(t.pauseMs) : std::exchange(timerPause, 0);
                heard << (pauseMs > 0 ? QString("+%1 ").arg(pauseMs) : QString()) + nameOf(t);
            }
        };
        collect();
        // At most 1000 steps, so a sequencer that never goes idle fails rather than hangs. Each
        // step does one thing: end the sounding clip, else tick the poll, else tick the first
        // running pause.
        for (int step = 0; step < 1000 && !idle(); ++step) {
            if (output.isPlaying()) {
                output.finish();
                QCoreApplication::sendPostedEvents();
            } else if (pollTimer.enabled) {
                seq.pollTick();
            } else {
                for (int n = 1; n <= 3; ++n) {
                    if (pause[n - 1].enabled) {
                        // The interval just run, to be reported before the clip this tick starts.
                        timerPause = pause[n - 1].interval;
                        seq.pauseTick(n);
                        break;
                    }
                }
            }
            collect();
        }
        return heard.join(' ');
    }
};

struct PauseRuleCase {
    const char *name;
    struct Add {
        int channel;
        QString text;
        QString pause;
        Voice voice;
    };
    std::vector<Add> adds;
    QString heard;
};

void PrintTo(const PauseRuleCase &c, std::ostream *os)
{
    *os << c.name;
}

class PauseRuleTest : public PacedSequencerTest, public ::testing::WithParamInterface<PauseRuleCase>
{};

TEST_P(PauseRuleTest, EachClipFollowsThePauseOfWhatCameSinceTheClipBefore)
{
    const PauseRuleCase &c = GetParam();
    // Queued behind a clip of channel 3's that sounds first, so that the adds stay together.
    add(3, "Q", "0", {});
    for (const PauseRuleCase::Add &a : c.adds)
        add(a.channel, a.text, a.pause, a.voice);
    // What was heard starts with Q, followed by the case's clips.
    EXPECT_EQ(runToEnd(), "Q" + (c.heard.isEmpty() ? QString() : " " + c.heard));
    EXPECT_TRUE(idle());
    EXPECT_EQ(view.playingPhrase, "");
    EXPECT_EQ(view.soundingClip, "");
    EXPECT_EQ(seq.queueCount(), 0);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(seq.channel(n).pending, 0) << "channel " << n;
}

const Voice AsPlayed = pacedVoice(Pacing::AsPlayed);
const Voice BackToBack = pacedVoice(Pacing::BackToBack);

// A worked example is NoRulesASpaceIsAMissingClip. After Q, A waits 100 ms; the space has no clip,
// so A's length of silence follows after another 100; then B follows after 100. With a word pause
// of 300, the gap before B becomes 300. In the last case, channel 2's voice lists no silent
// characters, so its space copies A as a missing clip.
INSTANTIATE_TEST_SUITE_P(
    Rules, PauseRuleTest,
    ::testing::Values(
        // As played: the pause timer runs each pause; a missing character plays a clip's length of silence.
        PauseRuleCase{"NoRulesASpaceIsAMissingClip", {{1, "A B", "100", AsPlayed}}, "+100 A +100 (A) +100 B"},
        PauseRuleCase{"WordPauseAfterTheSpace",
                      {{1, "A B", "100", pacedVoice(Pacing::AsPlayed, {}, 300)}},
                      "+100 A +100 (A) +300 B"},
        PauseRuleCase{"SilentSpaceTakesNoTimeAndGivesTheWordPause",
                      {{1, "A B", "100", pacedVoice(Pacing::AsPlayed, {" "}, 300)}},
                      "+100 A +300 B"},
        PauseRuleCase{"SilentSpaceWithoutARuleKeepsTheChannelsPause",
                      {{1, "A B", "100", pacedVoice(Pacing::AsPlayed, {" "})}},
                      "+100 A +100 B"},
        PauseRuleCase{"PunctuationPause",
                      {{1, "A.B", "100", pacedVoice(Pacing::AsPlayed, {"."}, 300, 200)}},
                      "+100 A +200 B"},
        PauseRuleCase{"AWordGapOutweighsPunctuation",
                      {{1, "A. B", "100", pacedVoice(Pacing::AsPlayed, {".", " "}, 300, 200)}},
                      "+100 A +300 B"},
        PauseRuleCase{"TheRulesZeroMeansNoPause",
                      {{1, "A B", "100", pacedVoice(Pacing::AsPlayed, {" "}, 0)}},
                      "+100 A B"},
        PauseRuleCase{"AMissingCharacterAfterASilentOneCopiesTheClipThatSounded",
                      {{1, "AB ?", "0", pacedVoice(Pacing::AsPlayed, {" "})}},
                      "A B (B)"},
        PauseRuleCase{"SilentAtBothEnds", {{1, " A ", "100", pacedVoice(Pacing::AsPlayed, {" "})}}, "+100 A"},
        PauseRuleCase{"OnlySilentCharacters",
                      {{1, " . ", "100", pacedVoice(Pacing::AsPlayed, {" ", "."}, 300, 200)}},
                      ""},
        // Back to back: the sink is given each pause with its clip.
        PauseRuleCase{"BackToBackChannelsPause", {{1, "ABX", "100", BackToBack}}, "+100 A +100 B +100 X"},
        PauseRuleCase{"BackToBackNoPause", {{1, "ABX", "0", BackToBack}}, "A B X"},
        PauseRuleCase{"BackToBackRules",
                      {{1, "A B.X", "40", pacedVoice(Pacing::BackToBack, {" ", "."}, 300, 200)}},
                      "+40 A +300 B +200 X"},
        PauseRuleCase{"BackToBackRuleOfZero",
                      {{1, "A B", "40", pacedVoice(Pacing::BackToBack, {" "}, 0)}},
                      "+40 A B"},
        PauseRuleCase{"BackToBackOnlySilentCharacters",
                      {{1, " .", "40", pacedVoice(Pacing::BackToBack, {" ", "."}, 300, 200)}},
                      ""},
        // Mixed channels: the next clip's channel decides pacing and pause.
        PauseRuleCase{"AsPlayedThenBackToBack",
                      {{1, "A B", "100", pacedVoice(Pacing::AsPlayed, {" "}, 300)}, {2, "XY", "40", BackToBack}},
                      "+100 A +300 B +40 X +40 Y"},
        PauseRuleCase{"BackToBackThenAsPlayedWithoutARule",
                      {{1, "A ", "40", pacedVoice(Pacing::BackToBack, {" "}, 300)}, {2, "X", "50", AsPlayed}},
                      "+40 A +50 X"},
        PauseRuleCase{"BackToBackThenAsPlayedWithItsOwnRule",
                      {{1, "A ", "40", pacedVoice(Pacing::BackToBack, {" "}, 300)},
                       {2, "X", "50", pacedVoice(Pacing::AsPlayed, {}, 250)}},
                      "+40 A +250 X"},
        PauseRuleCase{"SilentIsTheSilentCharactersOwnChannels",
                      {{1, "A", "0", pacedVoice(Pacing::AsPlayed, {" "})}, {2, " B", "0", AsPlayed}},
                      "A (A) B"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PacedSequencerTest, BackToBackHandsClipsAheadAndTheDisplaysFollowEach)
{
    // Each clip is a pause of 100 ms and under a millisecond of sound: two are handed over ahead.
    add(1, "ABXYQ", "100", BackToBack);
    // A is played and the next two clips are handed to the sink's queue. Y and Q wait, counted as
    // channel 1's pending clips.
    EXPECT_EQ(output.calls, (std::vector<std::string>{"play", "queue", "queue"}));
    EXPECT_EQ(output.queued(), 2u);
    EXPECT_EQ(seq.channel(1).pending, 2);
    EXPECT_EQ(seq.queueCount(), 2);
    EXPECT_EQ(view.rows[0].history, QStringList{"ABXYQ"});
    EXPECT_EQ(view.soundingClip, "A") << "a clip handed over ahead is not shown before it sounds";
    EXPECT_EQ(view.playingPhrase, "ABXYQ");

    seq.pollTick(); // while clips are handed over a tick does nothing
    EXPECT_EQ(output.attempts, 3);

    const QStringList sounding{"B", "X", "Y", "Q"};
    // Each finish posts an end notice. Handling it shows the next clip and hands over one more, so
    // all five clips have been tried by the last one.
    for (const QString &clip : sounding) {
        output.finish();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(view.soundingClip, clip);
        EXPECT_EQ(view.playingPhrase, "ABXYQ");
        EXPECT_TRUE(pollTimer.enabled);
        EXPECT_EQ(seq.state(), Sequencer::State::Sounding);
    }
    EXPECT_EQ(output.attempts, 5);
    EXPECT_EQ(output.queued(), 0u);
    EXPECT_EQ(view.positionBarResets, 5) << "once per clip as it sounds";
    EXPECT_EQ(view.rows[0].history, QStringList{"ABXYQ"});

    // Q's end with nothing left behind it, so the tick goes idle.
    finishClip();
    EXPECT_TRUE(idle());
    EXPECT_EQ(view.soundingClip, "");
    EXPECT_EQ(view.playingPhrase, "");
    EXPECT_TRUE(std::all_of(pause, pause + 3, [](const FakeTimer &t) { return t.starts == 0; }))
        << "back to back never runs a pause timer";
}

TEST_F(PacedSequencerTest, BackToBackHandsOverAnAddThatComesWhileItPlays)
{
    // A plays with B handed over. XY's Add hands X over at once, since only one clip was ahead,
    // and Y waits.
    add(1, "AB", "100", BackToBack);
    ASSERT_EQ(output.queued(), 1u);
    add(2, "XY", "100", BackToBack); // handed over at once, not at B's end
    EXPECT_EQ(output.queued(), 2u);
    EXPECT_EQ(view.rows[1].history, QStringList{"XY"});
    EXPECT_EQ(seq.channel(2).pending, 1);
}

TEST_F(PacedSequencerTest, SeveralNoticesToldAtOnceShowTheClipThatSoundsNow)
{
    add(1, "ABXYQ", "100", BackToBack);
    output.finish();
    output.finish(); // both notices come before the window thread gets to them
    QCoreApplication::sendPostedEvents();
    // With both notices handled at once, the display shows X, which now sounds, not B.
    EXPECT_EQ(view.soundingClip, "X");
    EXPECT_EQ(output.queued(), 2u) << "topped up past both";
}

TEST_F(PacedSequencerTest, NoticesFromTheSinksThreadReachTheWindowThread)
{
    add(1, "ABXYQ", "100", BackToBack);
    // The ends are told from another thread; their notices reach the sequencer only when posted
    // events are delivered on this thread.
    std::thread sinkThread([this] {
        output.finish();
        output.finish();
    });
    sinkThread.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(view.soundingClip, "X");
}

TEST_F(PacedSequencerTest, StopBetweenQueuedClipsSilencesAllAndClearsWhatWasHandedOver)
{
    add(1, "ABXYQ", "100", BackToBack);
    output.finish();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(view.soundingClip, "B");
    ASSERT_EQ(output.queued(), 2u);
    const int attempts = output.attempts;

    // Stop also clears what the sink was holding in its queue.
    seq.stop();
    EXPECT_EQ(output.calls.back(), "stop");
    EXPECT_FALSE(output.isPlaying());
    EXPECT_EQ(output.queued(), 0u);
    EXPECT_EQ(view.soundingClip, "");
    EXPECT_EQ(view.playingPhrase, "");
    EXPECT_EQ(seq.queueCount(), 0);
    EXPECT_EQ(seq.channel(1).pending, 0);
    tickPoll(); // the stopped clips' notices come, then the tick
    EXPECT_TRUE(idle());
    EXPECT_EQ(output.attempts, attempts) << "nothing handed over plays after Stop";
    EXPECT_EQ(view.soundingClip, "");

    add(2, "X", "0", BackToBack);
    EXPECT_EQ(view.soundingClip, "X") << "the next Add plays at once";
    EXPECT_EQ(output.calls.back(), "play");
}

TEST_F(PacedSequencerTest, ALateNoticeOfAStoppedClipDoesNotEndTheNext)
{
    add(1, "A", "0", AsPlayed);
    // A's end notice is still on its way when Stop comes.
    seq.stop(); // its notice is on the way
    add(2, "X", "0", AsPlayed);
    // The tick sees nothing sounding and starts X before A's notice arrives.
    seq.pollTick(); // the tick comes before the notice
    ASSERT_EQ(view.soundingClip, "X");
    // A's late notice is delivered now, and the sequencer must not take it for X's end.
    QCoreApplication::sendPostedEvents();
    seq.pollTick();
    EXPECT_EQ(view.soundingClip, "X") << "A's notice was taken for X's";
    EXPECT_EQ(seq.state(), Sequencer::State::Sounding);
    finishClip();
    EXPECT_TRUE(idle());
}

TEST_F(PacedSequencerTest, ARefusedQueueMovesOnAsARefusedPlay)
{
    // A plays with B handed over; then the server goes away.
    add(1, "AB", "100", BackToBack);
    ASSERT_EQ(output.queued(), 1u);
    output.playResult = SinkResult::NoServer;
    // X is refused at hand-over and dropped, with one notice. Y stays queued and pending and is
    // not tried at once.
    add(2, "XY", "100", BackToBack);
    EXPECT_EQ(output.queued(), 1u) << "X is refused, and Y is not asked for at once";
    EXPECT_EQ(seq.queueCount(), 1);
    EXPECT_EQ(seq.channel(2).pending, 1);
    EXPECT_TRUE(view.rows[1].history.isEmpty());
    ASSERT_EQ(view.silenceNotices.size(), 1);
    EXPECT_TRUE(view.silenceNotices[0].contains("sound server"));
    EXPECT_EQ(view.soundingClip, "A");

    output.playResult = SinkResult::Ok;
    output.finish(); // B sounds, and Y is tried again
    QCoreApplication::sendPostedEvents();
    // Y is handed over once B starts, the phrase enters channel 2's history and the notice is
    // cleared.
    EXPECT_EQ(view.soundingClip, "B");
    EXPECT_EQ(output.queued(), 1u);
    EXPECT_EQ(seq.channel(2).pending, 0);
    EXPECT_EQ(view.rows[1].history, QStringList{"XY"});
    EXPECT_EQ(view.silenceCleared, 1);
    output.finish();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(view.soundingClip, "Y");
    finishClip();
    EXPECT_TRUE(idle());
}

TEST_F(PacedSequencerTest, ASinkThatRefusesEveryClipDrainsOnePerTickBackToBackToo)
{
    // With every clip refused, back-to-back pacing still tries one clip per tick: A at the Add,
    // then B and X at the next two ticks, with one notice.
    output.playResult = SinkResult::NoServer;
    add(1, "ABX", "100", BackToBack);
    EXPECT_EQ(output.attempts, 1);
    EXPECT_EQ(view.soundingClip, "A");
    tickPoll();
    EXPECT_EQ(output.attempts, 2);
    EXPECT_EQ(view.soundingClip, "B");
    tickPoll();
    tickPoll();
    EXPECT_EQ(output.attempts, 3);
    EXPECT_TRUE(idle());
    EXPECT_EQ(view.soundingClip, "");
    EXPECT_EQ(view.silenceNotices.size(), 1) << "told once";
}

TEST_F(PacedSequencerTest, APhraseOfOnlySilentCharactersLeavesNothingRunningOrShown)
{
    // This voice treats a space as silent, so the phrase has nothing to play: nothing is queued,
    // shown, run or entered in the history.
    add(1, "  ", "100", pacedVoice(Pacing::AsPlayed, {" "}));
    EXPECT_TRUE(idle());
    EXPECT_EQ(output.attempts, 0);
    EXPECT_EQ(seq.queueCount(), 0);
    EXPECT_EQ(seq.channel(1).pending, 0);
    EXPECT_TRUE(view.rows[0].history.isEmpty());
    add(2, "X", "0", AsPlayed);
    EXPECT_EQ(view.soundingClip, "X") << "the queue is not held up";
}

} // namespace

// The sink's notices reach the sequencer as queued calls: they need an application to be posted to.
int main(int argc, char **argv)
{
    // Built before the tests run, since posted events need an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
