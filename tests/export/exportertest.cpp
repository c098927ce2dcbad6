// The phrase exporter: the file it writes, read back sample by sample against what the clips
// hold, and its pacing against the sequencer's own, driven by a clock the test keeps.

#include "clipindex.h"
#include "cliploader.h"
#include "fakesink.h"
#include "inchild.h"
#include "phraseexporter.h"
#include "resampler.h"
#include "sampleformat.h"
#include "sequencer.h"
#include "tempdir.h"
#include "wavbuilder.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>

namespace {

using testwav::Bytes;

// What parse fills in from a WAV file. For an extensible header, tag ends as the sub-format's own
// tag, so PCM reads 1 and float reads 3 either way. mask stays 0 unless the header is extensible,
// and data holds only the bytes of the data chunk.
struct Wav {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint32_t mask = 0;
    Bytes data;
};

// Reads n bytes from at as a little-endian unsigned value; for example, bytes 0x34 0x12 with n = 2
// give 0x1234. b.at throws std::out_of_range if the bytes run past the end, and n above 4 would
// shift past 32 bits.
uint32_t le(const Bytes &b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint32_t{b.at(at + static_cast<size_t>(i))} << (8 * i);
    return v;
}

Bytes readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The file's format and data, checking the sizes its header gives against what it holds.
Wav parse(const Bytes &file)
{
    // A field stays zero if its chunk never appears: no fmt chunk leaves tag, channels and rate 0,
    // and no data chunk leaves data empty.
    Wav w;
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The size field counts everything after its own eight bytes (the "RIFF" id and the size
    // itself), so adding 8 must give the whole length.
    EXPECT_EQ(le(file, 4, 4) + 8, file.size()) << "the RIFF size is the file's";
    // Chunks begin at 12, after "RIFF", the size and the four-byte form type, which is not checked
    // here.
    size_t at = 12;
    // Each chunk needs at least an id and a size, 8 bytes. Chunks other than fmt and data are
    // stepped over unread.
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4);
        const uint32_t size = le(file, at + 4, 4);
        if (id == "fmt ") {
            // fmt layout: tag at +8, channels at +10, rate at +12, bits at +22. The byte rate at
            // +16 and the block align at +20 are skipped.
            w.tag = static_cast<uint16_t>(le(file, at + 8, 2));
            w.channels = static_cast<uint16_t>(le(file, at + 10, 2));
            w.rate = le(file, at + 12, 4);
            w.bits = static_cast<uint16_t>(le(file, at + 22, 2));
            // 0xFFFE marks the extensible header: the channel mask sits at +28, after the
            // extension size and valid bits, and the real format tag is the first two bytes of the
            // sub-format at +32.
            if (w.tag == 0xFFFE) {
                w.mask = le(file, at + 28, 4);
                w.tag = static_cast<uint16_t>(le(file, at + 32, 2));
            }
        } else if (id == "data") {
            // The size the data chunk declares must fit in the file.
            EXPECT_LE(at + 8 + size, file.size());
            w.data.assign(file.begin() + static_cast<long>(at) + 8, file.begin() + static_cast<long>(at + 8 + size));
        }
        // Chunks are padded to an even length, so a 5-byte chunk takes 8 + 5 + 1 = 14 bytes before
        // the next one.
        at += 8 + size + (size & 1);
    }
    return w;
}

// Each test gets its own TempDir. Its root is the folder the request names; clips go in its sounds
// subfolder and the export goes to out.wav beside it unless a test picks another target.
class ExporterTest : public ::testing::Test
{
protected:
    // The sounds folder must exist before clip() writes into it.
    void SetUp() override { std::filesystem::create_directory(dir.path("sounds")); }

    // Writes a canonical WAV of format f holding samples to sounds/<name>.wav, which is where the
    // exporter finds the clip for that phrase character.
    void clip(const std::string &name, const testwav::Format &f, const Bytes &samples)
    {
        testwav::writeFile(dir.path("sounds/" + name + ".wav"), testwav::canonical(f, samples));
    }
    // 8 kHz mono 16-bit, every sample the same value: its runs in the output show where it starts.
    void level(const std::string &name, int ms, int16_t value)
    {
        Bytes b;
        // 8 samples a millisecond at 8 kHz: a 95 ms level is 760 frames, 1520 bytes.
        for (int i = 0; i < ms * 8; ++i)
            testwav::put16(b, static_cast<uint16_t>(value));
        clip(name, testwav::pcm(1, 8000, 16), b);
    }
    // Defaults: no pause, as-played pacing, out.wav as the target and a plain Voice. The result is
    // returned unchecked, so each test asserts on it itself.
    PhraseExporter::Result run(const QString &phrase, const QString &pause = QStringLiteral("0"),
                               Pacing pacing = Pacing::AsPlayed, const std::string &target = {},
                               const Voice &voice = {})
    {
        PhraseExporter::Request r;
        r.voice = voice;
        r.folder = QString::fromStdString(dir.root());
        r.phrase = phrase;
        r.pause = pause;
        r.pacing = pacing;
        // An empty target means out.wav. Other tests pass "-" for standard output or a path
        // elsewhere.
        r.target = QString::fromStdString(target.empty() ? out() : target);
        return PhraseExporter::run(r);
    }
    std::string out() const { return dir.path("out.wav"); }

    TempDir dir;
};

// A phrase laid out by hand: each piece a clip's bytes or so many frames of silence.
struct Layout {
    const char *name;
    QString phrase;
    QString pause;
    Pacing pacing;
    std::vector<std::pair<char, int>> pieces; // clip letter, or '-' and frames of silence
    // The default is a plain voice with no pause rules and no silent characters.
    Voice voice = {};
};

// Builds a Voice whose word and punctuation pauses may each be absent, with the listed characters
// treated as silent.
Voice ruled(std::optional<int32_t> wordMs, std::optional<int32_t> punctuationMs, QStringList silent)
{
    Voice v;
    v.wordPauseMs = wordMs;
    v.punctuationPauseMs = punctuationMs;
    v.silent = std::move(silent);
    return v;
}

class SameFormatTest : public ExporterTest, public ::testing::WithParamInterface<Layout>
{
};

// Every clip shares one format, so the export must be the clips' bytes and zero frames, byte for
// byte, with no conversion.
TEST_P(SameFormatTest, EverySampleIsTheClipsOwn)
{
    // 8 kHz stereo 24-bit: 6 bytes a frame. a: 95 ms, b: 100 ms, c: 105 ms of distinct ramps.
    const testwav::Format f = testwav::pcm(2, 8000, 24);
    std::map<char, Bytes> clips;
    const std::map<char, int> ms = {{'a', 95}, {'b', 100}, {'c', 105}};
    for (const auto &[letter, length] : ms) {
        // 95 ms × 8 frames × 6 bytes = 4560 bytes for a. Adding the letter's code wraps mod 256
        // and keeps the three ramps apart.
        Bytes b = testwav::ramp(static_cast<size_t>(length * 8 * 6));
        for (uint8_t &x : b)
            x = static_cast<uint8_t>(x + letter);
        clips[letter] = b;
        clip(std::string(1, letter), f, b);
    }
    const Layout &l = GetParam();
    const PhraseExporter::Result r = run(l.phrase, l.pause, l.pacing, {}, l.voice);
    ASSERT_EQ(r.status, PhraseExporter::Status::Done) << r.message.toStdString();

    // A silent frame is 6 zero bytes, which is silence in signed 24-bit PCM.
    Bytes expected;
    for (const auto &[what, frames] : l.pieces) {
        if (what == '-')
            expected.insert(expected.end(), static_cast<size_t>(frames) * 6, 0);
        else
            expected.insert(expected.end(), clips[what].begin(), clips[what].end());
    }
    // Tag 1 is integer PCM. The format must come through exactly as the clips had it.
    const Wav w = parse(readAll(out()));
    EXPECT_EQ(w.tag, 1);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.bits, 24);
    EXPECT_EQ(w.data, expected);
}

// Worked frames: a 20 ms pause is 160; a missing x after a lasts 95 ms, 760. As played, a (95 ms)
// ends 5 ms before the 100 ms tick, giving 40 frames; b (100 ms) ends on a tick that is taken
// before its end, so it waits another tick, 800. A word rule of 50 ms gives 400 and a punctuation
// rule of 30 ms gives 240, in place of the channel's pause. A missing space adds 80 (10 ms), then
// 760, then 400. A missing x after "." lasts as long as b, 800.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SameFormatTest,
    ::testing::Values(
        Layout{"BackToBack", "abc", "0", Pacing::BackToBack, {{'a', 0}, {'b', 0}, {'c', 0}}},
        Layout{"BackToBackWithPause", "ab", "20", Pacing::BackToBack, {{'a', 0}, {'-', 160}, {'b', 0}}},
        // A missing character: silence as long as the clip before it.
        Layout{"BackToBackMissing", "axb", "0", Pacing::BackToBack, {{'a', 0}, {'-', 760}, {'b', 0}}},
        Layout{"AsPlayed", "abc", "0", Pacing::AsPlayed, {{'a', 0}, {'-', 40}, {'b', 0}, {'-', 800}, {'c', 0}}},
        // "00" is a pause of 0 ms all the same; "-5" counts as none.
        Layout{"AsPlayedZeroSpelledOtherwise", "ab", "00", Pacing::AsPlayed, {{'a', 0}, {'-', 40}, {'b', 0}}},
        Layout{"AsPlayedNegativePause", "ab", " -5 ", Pacing::AsPlayed, {{'a', 0}, {'-', 40}, {'b', 0}}},
        // The pause rules, 8 frames a millisecond. A silent character takes no time.
        Layout{"WordPauseAfterASilentSpace", "a b", "20", Pacing::BackToBack, {{'a', 0}, {'-', 400}, {'b', 0}},
               ruled(50, 30, {QStringLiteral(" ")})},
        Layout{"PunctuationPauseAfterSilentPunctuation", "a\u3002b", "20", Pacing::BackToBack,
               {{'a', 0}, {'-', 240}, {'b', 0}}, ruled(50, 30, {QStringLiteral("\u3002")})},
        Layout{"WordGapOutweighsPunctuationEitherWay", "a. b, c", "0", Pacing::BackToBack,
               {{'a', 0}, {'-', 400}, {'b', 0}, {'-', 400}, {'c', 0}}, ruled(50, 30, {QStringLiteral(" "), QStringLiteral("."), QStringLiteral(",")})},
        Layout{"AGapWithoutARuleTakesTheChannelsPause", "a.b c", "20", Pacing::BackToBack,
               {{'a', 0}, {'-', 160}, {'b', 0}, {'-', 400}, {'c', 0}}, ruled(50, std::nullopt, {QStringLiteral(" "), QStringLiteral(".")})},
        Layout{"APlainSilentCharacterKeepsTheChannelsPause", "azb", "20", Pacing::BackToBack,
               {{'a', 0}, {'-', 160}, {'b', 0}}, ruled(50, 30, {QStringLiteral("z")})},
        Layout{"ASilentCharacterBeforeTheFirstClipOrAfterTheLastWaitsNothing", " ab.", "20", Pacing::BackToBack,
               {{'a', 0}, {'-', 160}, {'b', 0}}, ruled(50, 30, {QStringLiteral(" "), QStringLiteral(".")})},
        // A space with no clip that is not silent takes a clip's time, so its pause comes after it.
        Layout{"AMissingSpaceTakesTimeThenTheWordPause", "a b", "10", Pacing::BackToBack,
               {{'a', 0}, {'-', 80}, {'-', 760}, {'-', 400}, {'b', 0}}, ruled(50, 30, {})},
        Layout{"AMissingCharacterAfterASilentOneIsAsLongAsTheLastThatSounded", "b.xa", "0", Pacing::BackToBack,
               {{'b', 0}, {'-', 240}, {'-', 800}, {'a', 0}}, ruled(50, 30, {QStringLiteral(".")})},
        // As played, the rule's pause follows the tick after the clip, as the channel's does.
        Layout{"AsPlayedWordPause", "a b", "0", Pacing::AsPlayed, {{'a', 0}, {'-', 40 + 400}, {'b', 0}},
               ruled(50, 30, {QStringLiteral(" ")})},
        Layout{"AsPlayedGapWithoutRuleAndZeroSpelledOtherwise", "a.b", "00", Pacing::AsPlayed,
               {{'a', 0}, {'-', 40}, {'b', 0}}, ruled(50, std::nullopt, {QStringLiteral(".")})},
        Layout{"AsPlayedRuleWhereTheChannelHasNoPause", "a.b", "0", Pacing::AsPlayed,
               {{'a', 0}, {'-', 40 + 240}, {'b', 0}}, ruled(50, 30, {QStringLiteral(".")})}),
    [](const auto &info) { return std::string(info.param.name); });

// The "as played" starts, in milliseconds, written by hand from the pacing rules: clips of
// 95, 100 and 105 ms (just before, on and just after a tick) and a missing one after the 100.
struct Pacings {
    // One row of the as-played table: the pause text and the expected start of each phrase
    // character.
    const char *name;
    QString pause;
    std::vector<int64_t> startsMs; // a, b, x (missing), c
};
// NoPause: b starts at the 100 ms tick after a's 95 ms. b ends on the 200 tick, which comes first,
// so x starts at 300. x lasts b's 100 ms and ends on the 400 tick, so c starts at 500.
const Pacings PacingTable[] = {
    {"NoPause", "0", {0, 100, 300, 500}},
    {"Pause40", "40", {0, 140, 380, 620}},
};
// Each clip is one constant value, so its run in the output marks where it starts. x has neither
// level nor file, so it is the missing character.
const std::map<QChar, int16_t> Levels = {{'a', 1000}, {'b', 2000}, {'c', 3000}};
const std::map<QChar, int> Lengths = {{'a', 95}, {'b', 100}, {'c', 105}};
const QString PacedPhrase = QStringLiteral("abxc");

class AsPlayedTest : public ExporterTest, public ::testing::WithParamInterface<Pacings>
{
protected:
    // Writes a, b and c at their lengths. x gets no file.
    void SetUp() override
    {
        ExporterTest::SetUp();
        for (const auto &[letter, value] : Levels)
            level(QString(letter).toStdString(), Lengths.at(letter), value);
    }
};

TEST_P(AsPlayedTest, ClipsStartAtTheHandWrittenTimes)
{
    const Pacings &p = GetParam();
    const PhraseExporter::Result r = run(PacedPhrase, p.pause);
    ASSERT_EQ(r.status, PhraseExporter::Status::Done) << r.message.toStdString();
    const Wav w = parse(readAll(out()));
    // Zeros up to c's end: for NoPause, (500 + 105) ms × 8 = 4840 samples.
    std::vector<int16_t> expected(static_cast<size_t>(p.startsMs.back() + Lengths.at('c')) * 8, 0);
    for (size_t i = 0; i < 4; ++i) {
        const QChar letter = PacedPhrase[static_cast<qsizetype>(i)];
        // x has no level. Its time shows only as the zeros around it.
        if (!Levels.contains(letter))
            continue;
        // A start in milliseconds times 8 is its sample index.
        std::fill_n(expected.begin() + p.startsMs[i] * 8, Lengths.at(letter) * 8, Levels.at(letter));
    }
    std::vector<int16_t> got(w.data.size() / 2);
    // The samples are copied as they lie in the file, which is little-endian.
    std::memcpy(got.data(), w.data.data(), got.size() * 2);
    EXPECT_EQ(got, expected);
}

// A window timer on the test's clock: it ticks every interval from when it was last started.
class ClockTimer final : public Timer
{
public:
    // now is held by reference, so the timer reads the test's clock live, and that clock must
    // outlive it.
    explicit ClockTimer(const int64_t &now, int interval = 0) : m_now(now), interval(interval) {}
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override
    {
        // Only an off-to-on switch records the start. Enabling a running timer keeps its phase.
        if (on && !enabled)
            startedAt = m_now;
        enabled = on;
    }
    void setInterval(int ms) override
    {
        // A negative interval counts as 0, and any new interval restarts the phase at now.
        interval = std::max(0, ms);
        startedAt = m_now;
    }
    // The first tick after now, in microseconds.
    int64_t nextTick() const
    {
        // For example, started at 140000 µs with a 100 ms interval and now at 240000: 140000 + (1
        // + 1) × 100000 = 340000. A now exactly on a tick gives the next tick after it. With
        // interval 0 the timer is due at once.
        const int64_t period = int64_t{interval} * 1000;
        if (period == 0)
            return m_now;
        return startedAt + ((m_now - startedAt) / period + 1) * period;
    }

    // These fields are public so the test loop can read enabled and nextTick directly.
    const int64_t &m_now;
    int interval = 0;
    bool enabled = false;
    int64_t startedAt = 0;
};

class Proxy final : public Timer
{
public:
    // The sequencer's factory wants an owned timer. Every Proxy it gets forwards to the one
    // ClockTimer the test keeps, whatever channel asked for it.
    explicit Proxy(Timer &t) : m_t(t) {}
    bool isEnabled() const override { return m_t.isEnabled(); }
    void setEnabled(bool on) override { m_t.setEnabled(on); }
    void setInterval(int ms) override { m_t.setInterval(ms); }

private:
    Timer &m_t;
};

// One channel whose phrase and pause the test sets. History always holds the text, and every
// display call does nothing.
class OneChannelView final : public SequencerView
{
public:
    QString phrase, pause;
    QString phraseText(int) const override { return phrase; }
    QString pauseText(int) const override { return pause; }
    bool historyContains(int, const QString &) const override { return true; }
    void appendHistory(int, const QString &) override {}
    void showPlayingPhrase(const QString &) override {}
    void showSoundingClip(const QString &) override {}
    void resetPositionBars() override {}
    void refuseAdd(int, Field, const QString &) override {}
    void showSilenceNotice(const QString &) override {}
    void clearSilenceNotice() override {}
};

// Runs the real Sequencer on the test's clock and checks it starts clips at the same times the
// exporter lays them out.
TEST_P(AsPlayedTest, TheSequencerStartsClipsAtTheSameTimes)
{
    const Pacings &p = GetParam();
    int64_t now = 0; // microseconds
    FakeSink sink;
    OneChannelView view;
    // Polls every 100 ms. The pause timer starts with interval 0 and runs on whatever the
    // sequencer sets.
    ClockTimer poll(now, 100);
    ClockTimer pause(now);
    // Every channel's pause timer is a Proxy to the same pause, so the loop sees a single pause
    // clock.
    Sequencer seq(1, sink, view, poll, [&](int) { return std::make_unique<Proxy>(pause); });
    seq.setClipFolder(QString::fromStdString(dir.root()));
    view.phrase = PacedPhrase;
    view.pause = p.pause;

    std::vector<int64_t> starts;
    int64_t clipEnd = 0;
    // A rise in sink.plays means a clip started now. Its end follows from frames over rate: 760
    // frames at 8000 Hz is 95000 µs.
    auto notePlays = [&] {
        if (sink.plays > static_cast<int>(starts.size())) {
            starts.push_back(now / 1000);
            const Clip &c = sink.lastClip;
            clipEnd = now + int64_t{c.frames} * 1'000'000 / c.format.sampleRate;
        }
    };
    // Starts the phrase the view holds. notePlays catches a clip that begins at time 0.
    seq.add(1);
    notePlays();
    // Runs until the sequencer is idle and the sink is silent. The 100-step cap fails a stuck run
    // instead of looping forever.
    for (int step = 0; step < 100 && !(seq.state() == Sequencer::State::Idle && !sink.isPlaying()); ++step) {
        // The next event; a tick on the very microsecond a clip ends comes first, the end not yet heard.
        const int64_t tick = poll.enabled ? poll.nextTick() : INT64_MAX;
        const int64_t pauseTick = pause.enabled ? pause.nextTick() : INT64_MAX;
        const int64_t end = sink.isPlaying() ? clipEnd : INT64_MAX;
        // An end strictly before both ticks is heard first. When the poll and pause ticks fall on
        // the same microsecond, the poll tick runs first.
        if (end < std::min(tick, pauseTick)) {
            now = end;
            sink.finish();
            // Delivers whatever finish() posted before the next event is chosen.
            QCoreApplication::sendPostedEvents();
        } else if (tick <= pauseTick) {
            now = tick;
            seq.pollTick();
        } else {
            now = pauseTick;
            seq.pauseTick(1);
        }
        notePlays();
    }
    EXPECT_EQ(starts, p.startsMs);
}

INSTANTIATE_TEST_SUITE_P(Table, AsPlayedTest, ::testing::ValuesIn(PacingTable),
                         [](const auto &info) { return std::string(info.param.name); });

// The only clip, a, is never used. With no sound at all, the export still succeeds and writes a
// valid empty file: mono 16-bit at some nonzero rate.
TEST_F(ExporterTest, APhraseOfOnlySilentCharactersIsAnExportWithoutSound)
{
    level("a", 95, 1000);
    const PhraseExporter::Result r = run(QStringLiteral(" . "), QStringLiteral("20"), Pacing::BackToBack, {}, ruled(50, 30, {QStringLiteral(" "), QStringLiteral(".")}));
    ASSERT_EQ(r.status, PhraseExporter::Status::Done) << r.message.toStdString();
    const Wav w = parse(readAll(out()));
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 16);
    EXPECT_GT(w.rate, 0u);
    EXPECT_TRUE(w.data.empty());
}

// The output takes the highest rate, the widest samples and the most channels among the clips. s
// is 100 ms of silence, 4800 frames at 48 kHz, and the one-second tone becomes 48000 frames.
TEST_F(ExporterTest, MixedRatesKeepPitchAndLevel)
{
    // A 1 kHz tone at half scale, mono 16-bit at 22050 Hz, beside a stereo 24-bit clip at 48 kHz.
    constexpr double Frequency = 1000.0, Amplitude = 0.5;
    Bytes tone;
    for (int i = 0; i < 22050; ++i) {
        const double v = Amplitude * std::sin(2 * std::numbers::pi * Frequency * i / 22050.0);
        testwav::put16(tone, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
    }
    clip("t", testwav::pcm(1, 22050, 16), tone);
    clip("s", testwav::pcm(2, 48000, 24), Bytes(4800 * 6, 0));
    const PhraseExporter::Result r = run("st", "0", Pacing::BackToBack);
    ASSERT_EQ(r.status, PhraseExporter::Status::Done) << r.message.toStdString();
    const Wav w = parse(readAll(out()));
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.bits, 24);
    ASSERT_EQ(w.channels, 2);
    // 4800 + 48000 frames at 6 bytes each.
    ASSERT_EQ(w.data.size(), size_t{4800 + 48000} * 6);

    // The tone's middle, both channels the mono clip's.
    std::vector<double> left;
    // Skips the tone's first and last 100 ms, so only its middle 38400 frames are measured.
    for (size_t i = 4800 + 4800; i < 4800 + 43200; ++i) {
        auto sample = [&](size_t channel) {
            const size_t at = i * 6 + channel * 3;
            // Three bytes placed at the top of an int32 sign-extend it, and dividing by 2^31
            // scales it to [-1, 1).
            return static_cast<int32_t>(le(w.data, at, 3) << 8) / 2147483648.0;
        };
        ASSERT_EQ(sample(0), sample(1));
        left.push_back(sample(0));
    }
    double squares = 0;
    for (double v : left)
        squares += v * v;
    const double rms = std::sqrt(squares / static_cast<double>(left.size()));
    // A sine of amplitude A has an RMS of A/√2, about 0.354 for 0.5. The level must be within 0.5
    // dB of that.
    EXPECT_NEAR(20 * std::log10(rms / (Amplitude / std::sqrt(2.0))), 0.0, 0.5);
    // Rising zero crossings, placed between samples: their spacing is the period.
    std::vector<double> crossings;
    for (size_t i = 1; i < left.size(); ++i) {
        if (left[i - 1] < 0 && left[i] >= 0)
            crossings.push_back(static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]));
    }
    ASSERT_GT(crossings.size(), 100u);
    // Mean spacing from the first crossing to the last. At 48 kHz a 1 kHz tone gives 48 samples,
    // and 0.1% allows ±1 Hz.
    const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
    EXPECT_NEAR(48000.0 / period, Frequency, Frequency * 0.001);
}

// A voice exports what the window plays: the draws of an Add for the same phrase and seed, each
// clip at its drawn pitch and as long as that makes it.
TEST_F(ExporterTest, ASeededVoiceDrawsAsAnAddAndExportsTheSameBytesEveryTime)
{
    // Three variants of "a" and one "b", each a level of its own, 10 ms at 8 kHz.
    level("a", 10, 1000);
    level("a~2", 10, 2000);
    level("a~3", 10, 3000);
    level("b", 10, 5000);
    // Five a's give the seed room to pick differing variants. The two b's have one variant each.
    const QString phrase = QStringLiteral("aabaaab");
    Voice voice;
    // Only a seed: unpitched, so the clips keep their own format.
    voice.seed = 0x5EED;
    ASSERT_EQ(run(phrase, "0", Pacing::BackToBack, {}, voice).status, PhraseExporter::Status::Done);
    const Wav plain = parse(readAll(out()));
    ASSERT_EQ(plain.data.size(), size_t{7 * 80 * 2}) << "unpitched: the clips' own format, back to back";

    // A ClipIndex on the same folder gives the variant counts the export sees, so these draws
    // match the exporter's.
    ClipIndex index;
    index.setFolder(QString::fromStdString(dir.root()));
    const QStringList characters = Sequencer::splitCharacters(phrase);
    // Same seed and characters as the export, so the same draws. Variant 0 is taken as plain a at
    // 1000, variant 1 as a~2 at 2000, and so on.
    const std::vector<ClipDraw> drawn = voice.draw(*voice.seed, characters, index.variantCounts(characters));
    std::set<uint32_t> variants;
    for (size_t i = 0; i < drawn.size(); ++i) {
        const int16_t expected = characters[static_cast<qsizetype>(i)] == u"b"
                                     ? 5000
                                     : static_cast<int16_t>(1000 * (drawn[i].variant + 1));
        // Each clip is 80 frames, 160 bytes, so i × 160 is clip i's first sample.
        EXPECT_EQ(static_cast<int16_t>(le(plain.data, i * 160, 2)), expected) << "clip " << i;
        if (characters[static_cast<qsizetype>(i)] == u"a")
            variants.insert(drawn[i].variant);
    }
    EXPECT_GT(variants.size(), 1u) << "the seed picks more than one variant";

    // Pitched: each clip as long as its drawn pitch makes it, and the same bytes on every run.
    voice.pitchTenths = -35;
    voice.variationCents = 80;
    const std::vector<ClipDraw> pitched = voice.draw(*voice.seed, characters, index.variantCounts(characters));
    int64_t frames = 0;
    for (const ClipDraw &d : pitched)
        frames += Resampler::framesAt(80, Resampler::pitchedRate(8000, d.cents), 8000);
    ASSERT_EQ(run(phrase, "0", Pacing::BackToBack, {}, voice).status, PhraseExporter::Status::Done);
    const Bytes first = readAll(out());
    const Wav w = parse(first);
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.bits, 16) << "a pitched clip keeps its sample format";
    EXPECT_EQ(static_cast<int64_t>(w.data.size()), frames * 2);
    ASSERT_EQ(run(phrase, "0", Pacing::BackToBack, {}, voice).status, PhraseExporter::Status::Done);
    EXPECT_EQ(readAll(out()), first);
    voice.seed = 0x5EEE;
    ASSERT_EQ(run(phrase, "0", Pacing::BackToBack, {}, voice).status, PhraseExporter::Status::Done);
    EXPECT_NE(readAll(out()), first) << "another seed, other draws";
}

// A seed with no pitch, variation or pause rules must change nothing. The clips differ in rate,
// channels and width, and the phrase has a space, so mixing and pacing both come into play.
TEST_F(ExporterTest, TheDefaultVoiceWithASeedIsTheExportWithout)
{
    level("a", 30, 1000);
    clip("b", testwav::pcm(2, 44100, 24), testwav::ramp(441 * 6));
    ASSERT_EQ(run("ab a").status, PhraseExporter::Status::Done);
    const Bytes without = readAll(out());
    Voice seeded;
    seeded.seed = 7;
    ASSERT_EQ(run("ab a", "0", Pacing::AsPlayed, {}, seeded).status, PhraseExporter::Status::Done);
    EXPECT_EQ(readAll(out()), without);
}

// Pitch shift in tenths of a semitone, passed to Voice.
struct PitchedTone {
    int32_t pitchTenths;
};

class PitchedToneTest : public ExporterTest, public ::testing::WithParamInterface<PitchedTone>
{
};

// The resampler's quality, on what the export writes: a 1 kHz sine at half scale, pitched, fitted
// with a sine of the expected frequency; what the fit leaves is distortion and noise.
TEST_P(PitchedToneTest, ThdPlusNoiseOfAPitchedSineIsBelowMinus80Db)
{
    constexpr uint32_t Rate = 48000;
    Bytes tone;
    for (uint32_t i = 0; i < Rate; ++i) {
        // 32-bit float samples, written as their raw bytes.
        const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / Rate));
        uint8_t raw[4];
        std::memcpy(raw, &v, 4);
        tone.insert(tone.end(), raw, raw + 4);
    }
    // Format tag 3 is IEEE float.
    clip("t", testwav::pcm(1, Rate, 32, 3), tone);
    Voice voice;
    voice.pitchTenths = GetParam().pitchTenths;
    ASSERT_EQ(run("t", "0", Pacing::BackToBack, {}, voice).status, PhraseExporter::Status::Done);
    const Wav w = parse(readAll(out()));
    ASSERT_EQ(w.tag, 3);
    ASSERT_EQ(w.rate, Rate);
    std::vector<double> v(w.data.size() / 4);
    for (size_t i = 0; i < v.size(); ++i) {
        float f;
        std::memcpy(&f, w.data.data() + i * 4, 4);
        v[i] = f;
    }
    // 2^(tenths/120): +50 gives about 1.335, so the 48000 frames shorten to about 35960. At -50
    // they lengthen to about 64070.
    const double factor = std::exp2(voice.pitchTenths / 120.0);
    EXPECT_NEAR(static_cast<double>(v.size()), Rate / factor, 1.0);
    // Least squares over the middle: a sine and a cosine of the frequency, and an offset.
    const double w0 = 2 * std::numbers::pi * 1000.0 * factor / Rate;
    // Only the middle 80% is fitted, so the clip's edges are left out.
    const size_t from = v.size() / 10, to = v.size() * 9 / 10;
    // The augmented normal equations: the sums of the basis products, and in column 3 the sums of
    // basis times sample.
    double m[3][4] = {};
    for (size_t i = from; i < to; ++i) {
        const double basis[3] = {std::sin(w0 * static_cast<double>(i)), std::cos(w0 * static_cast<double>(i)), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * v[i];
        }
    }
    // Forward elimination of the 3 × 3 system, with no row swaps.
    for (int p = 0; p < 3; ++p) {
        for (int r = p + 1; r < 3; ++r) {
            const double k = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= k * m[p][c];
        }
    }
    double x[3];
    // Back substitution gives the sine weight, the cosine weight and the offset.
    for (int r = 2; r >= 0; --r) {
        x[r] = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            x[r] -= m[r][c] * x[c];
        x[r] /= m[r][r];
    }
    double signal = 0, residual = 0;
    for (size_t i = from; i < to; ++i) {
        const double fit = x[0] * std::sin(w0 * static_cast<double>(i)) + x[1] * std::cos(w0 * static_cast<double>(i)) + x[2];
        signal += fit * fit;
        residual += (v[i] - fit) * (v[i] - fit);
    }
    // Residual energy over fitted energy in dB. -80 dB means the residual carries a
    // hundred-millionth of the signal's power.
    const double thdn = 10 * std::log10(residual / signal);
    EXPECT_LE(thdn, -80.0) << "pitch " << voice.pitchTenths / 10.0;
    // The fitted amplitude is √(x0² + x1²).
    EXPECT_NEAR(std::hypot(x[0], x[1]), 0.5, 0.01) << "the level kept";
}

// +50 and -50 tenths: five semitones up and five down.
INSTANTIATE_TEST_SUITE_P(FiveSemitones, PitchedToneTest, ::testing::Values(PitchedTone{50}, PitchedTone{-50}));

TEST_F(ExporterTest, AVoiceOutOfRangeIsRefused)
{
    level("a", 50, 1000);
    Voice voice;
    voice.pitchTenths = 121;
    // A refused request writes nothing, which the last check confirms for both refusals.
    EXPECT_EQ(run("a", "0", Pacing::AsPlayed, {}, voice).status, PhraseExporter::Status::Refused);
    voice = {};
    voice.variationCents = 201;
    EXPECT_EQ(run("a", "0", Pacing::AsPlayed, {}, voice).status, PhraseExporter::Status::Refused);
    EXPECT_FALSE(std::filesystem::exists(out()));
}

TEST_F(ExporterTest, EightBitAndFloatMixToFloat)
{
    // 8-bit 0xC0 is +0.5 exactly; the float clip's samples stay as they are.
    clip("u", testwav::pcm(1, 8000, 8), Bytes(8, 0xC0));
    // Output is float with one frame per clip frame, 8 + 8 = 16. Byte 60 is frame 15, the last of
    // f's.
    Bytes f;
    const float quarter = 0.25f;
    for (int i = 0; i < 8; ++i)
        f.insert(f.end(), reinterpret_cast<const uint8_t *>(&quarter), reinterpret_cast<const uint8_t *>(&quarter) + 4);
    clip("f", testwav::pcm(1, 8000, 32, 3), f);
    ASSERT_EQ(run("uf", "0", Pacing::BackToBack).status, PhraseExporter::Status::Done);
    const Wav w = parse(readAll(out()));
    EXPECT_EQ(w.tag, 3);
    EXPECT_EQ(w.channels, 1);
    ASSERT_EQ(w.data.size(), 16u * 4);
    float first, last;
    std::memcpy(&first, w.data.data(), 4);
    std::memcpy(&last, w.data.data() + 60, 4);
    EXPECT_EQ(first, 0.5f);
    EXPECT_EQ(last, 0.25f);
}

TEST_F(ExporterTest, SixtyFourBitFloatBeside16BitMixesToFloat)
{
    // Two doubles, then one 16-bit frame: 0x4000 / 32768 = 0.5. Together they mix to 32-bit float,
    // so three frames of 4 bytes each.
    Bytes d;
    for (const double v : {0.5, -0.25}) {
        const auto *raw = reinterpret_cast<const uint8_t *>(&v);
        d.insert(d.end(), raw, raw + 8);
    }
    clip("d", testwav::pcm(1, 8000, 64, 3), d);
    Bytes s;
    testwav::put16(s, 0x4000); // +0.5
    clip("s", testwav::pcm(1, 8000, 16), s);
    ASSERT_EQ(run("ds", "0", Pacing::BackToBack).status, PhraseExporter::Status::Done);
    const Wav w = parse(readAll(out()));
    EXPECT_EQ(w.tag, 3);
    EXPECT_EQ(w.bits, 32);
    ASSERT_EQ(w.data.size(), 3u * 4);
    float got[3];
    std::memcpy(got, w.data.data(), sizeof got);
    EXPECT_EQ(got[0], 0.5f);
    EXPECT_EQ(got[1], -0.25f);
    EXPECT_EQ(got[2], 0.5f);

    // Alone it keeps its own format, every sample as the clip holds it.
    ASSERT_EQ(run("dd", "0", Pacing::BackToBack).status, PhraseExporter::Status::Done);
    const Wav alone = parse(readAll(out()));
    EXPECT_EQ(alone.tag, 3);
    EXPECT_EQ(alone.bits, 64);
    // Two copies of d, since "dd" plays the clip twice with no pause.
    Bytes twice = d;
    twice.insert(twice.end(), d.begin(), d.end());
    EXPECT_EQ(alone.data, twice);
}

// A clip that cannot be read makes the export fail without touching an existing target. The root
// then holds only sounds and the old out.wav, the 2 entries checked below.
TEST_F(ExporterTest, AnUnusableClipFailsBeforeAnythingIsWritten)
{
    level("a", 50, 1000);
    testwav::writeFile(dir.path("sounds/b.wav"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    testwav::writeFile(out(), Bytes{'o', 'l', 'd'});
    const PhraseExporter::Result r = run("ab");
    EXPECT_EQ(r.status, PhraseExporter::Status::Failed);
    EXPECT_TRUE(r.message.contains(QStringLiteral("sounds/b.wav"))) << r.message.toStdString();
    EXPECT_EQ(readAll(out()), (Bytes{'o', 'l', 'd'})) << "the file there is unchanged";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 2) << "no temporary file is left";
}

TEST_F(ExporterTest, RequestsAddWouldRefuseAreRefused)
{
    level("a", 50, 1000);
    // Refusals: a pause that is not a whole number and one of 32768, a 502-character phrase, and
    // an empty phrase. 501 characters is accepted.
    EXPECT_EQ(run("a", "1.5").status, PhraseExporter::Status::Refused);
    EXPECT_EQ(run("a", "32768").status, PhraseExporter::Status::Refused);
    EXPECT_EQ(run(QString(502, 'a')).status, PhraseExporter::Status::Refused);
    EXPECT_EQ(run("").status, PhraseExporter::Status::Refused);
    // A phrase with no clip is a failure, not a refusal, since no clip gives a format to write.
    EXPECT_EQ(run("zz").status, PhraseExporter::Status::Failed) << "no clip at all: no format to write";
    EXPECT_FALSE(std::filesystem::exists(out()));
    EXPECT_EQ(run(QString(501, 'a')).status, PhraseExporter::Status::Done);
}

// Writes to /dev/full fail with "No space left on device". The "-" target sends the export to
// standard output, which is pointed at /dev/full for the run and restored afterwards.
TEST_F(ExporterTest, AFullStandardOutputFailsAndSaysSo)
{
    level("a", 500, 1000);
    const int saved = ::dup(STDOUT_FILENO);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ::dup2(full, STDOUT_FILENO);
    const PhraseExporter::Result r = run("aaaa", "0", Pacing::AsPlayed, "-");
    ::dup2(saved, STDOUT_FILENO);
    ::close(full);
    ::close(saved);
    EXPECT_EQ(r.status, PhraseExporter::Status::Failed);
    EXPECT_TRUE(r.message.contains(QStringLiteral("No space left on device"))) << r.message.toStdString();
    // The message must also say the output was cut short.
    EXPECT_TRUE(r.message.contains(QStringLiteral("cut"))) << r.message.toStdString();
}

// Format records whose fields no sink can play and no header can hold: the loader says so, and
// an export with such a clip fails before anything is written.
struct HostileFormat {
    const char *name;
    testwav::Format format;
};

// A copy of f whose block align alone is replaced.
testwav::Format withAlign(testwav::Format f, uint16_t align)
{
    f.blockAlign = align;
    return f;
}

// Byte rate: 500000000 × 8 channels × 2 bytes = 8 × 10^9, past the 32-bit field. Block size: two
// 16-bit channels need 4 bytes, not 2.
const HostileFormat HostileFormats[] = {
    {"BlockAlignZero", withAlign(testwav::pcm(1, 8000, 16), 0)},
    // 32768 and more are negative as the frame arithmetic takes them.
    {"BlockAlignNegativeAsSigned16Bit", withAlign(testwav::pcm(2, 8000, 16), 0x8000)},
    {"EightThousandChannelsOf32Bits", testwav::pcm(8192, 8000, 32)},
    {"NoChannels", testwav::pcm(0, 8000, 16)},
    {"MoreChannelsThanTheSinksTake", testwav::pcm(LargestChannelCount + 1, 8000, 8)},
    {"BitsThatDoNotFitTheBlock", withAlign(testwav::pcm(2, 8000, 16), 2)},
    {"ByteRateThatOverflows", testwav::pcm(8, 500'000'000, 16)},
};

class HostileFormatTest : public ExporterTest, public ::testing::WithParamInterface<HostileFormat>
{
};

// The loader reads the file from memory and must call it a bad format with an invalid sample
// format. Then the export must fail naming the file in both pacings, leaving only sounds in the
// root.
TEST_P(HostileFormatTest, RefusedByTheLoaderAndTheExportBeforeAnyWrite)
{
    const testwav::Format &f = GetParam().format;
    const Bytes file = testwav::canonical(f, testwav::ramp(64));
    const LoadOutcome loaded = ClipLoader::load(RiffReader(std::make_unique<MemorySource>(file)), Clip{});
    EXPECT_EQ(loaded.result, LoadResult::BadFormat) << ClipLoader::describe(loaded.result);
    EXPECT_EQ(sampleFormatOf(loaded.clip.format), SampleFormat::Invalid) << "a sink would take it";

    level("a", 50, 1000);
    testwav::writeFile(dir.path("sounds/b.wav"), file);
    for (const Pacing pacing : {Pacing::AsPlayed, Pacing::BackToBack}) {
        const PhraseExporter::Result r = run("ab", "0", pacing);
        EXPECT_EQ(r.status, PhraseExporter::Status::Failed);
        EXPECT_TRUE(r.message.contains(QStringLiteral("sounds/b.wav"))) << r.message.toStdString();
        EXPECT_FALSE(r.message.contains(QStringLiteral("bad-format"))) << "a sentence, not a tool's word";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1) << "only sounds/ is there";
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileFormatTest, ::testing::ValuesIn(HostileFormats),
                         [](const auto &info) { return std::string(info.param.name); });

// Mixed, the output takes 8 channels of 4-byte float at 500000000 Hz: 1.6 × 10^10 bytes a second,
// past 32 bits.
TEST_F(ExporterTest, ClipsThatTogetherNeedAnOverflowingByteRateAreRefused)
{
    // Each is fine alone; 32-bit float in eight channels at 500 MHz is not.
    clip("u", testwav::pcm(1, 500'000'000, 8), Bytes(8, 0x80));
    clip("f", testwav::pcm(8, 48000, 32, 3), Bytes(8 * 32, 0));
    const PhraseExporter::Result r = run("uf");
    EXPECT_EQ(r.status, PhraseExporter::Status::Failed) << r.message.toStdString();
    EXPECT_FALSE(std::filesystem::exists(out()));
}

TEST_F(ExporterTest, RatesTooFarApartToConvertAreRefusedBeforeConverting)
{
    // The resampler never ends at this ratio: the test returns only if nothing converts.
    clip("s", testwav::pcm(1, 1, 16), Bytes(4, 0));
    clip("f", testwav::pcm(1, 768000, 16), Bytes(1536, 0));
    const PhraseExporter::Result r = run("sf", "0", Pacing::BackToBack);
    EXPECT_EQ(r.status, PhraseExporter::Status::Failed);
    EXPECT_TRUE(r.message.contains(QStringLiteral("sounds/s.wav"))) << r.message.toStdString();
    EXPECT_FALSE(std::filesystem::exists(out()));

    // The most the export converts.
    clip("s", testwav::pcm(1, 750, 16), Bytes(4, 0));
    EXPECT_EQ(run("sf", "0", Pacing::BackToBack).status, PhraseExporter::Status::Done);
}

TEST_F(ExporterTest, MixedChannelsKeepEachSpeakerAndMonoIsFrontLeftAndRight)
{
    // Every sample names its clip and channel: 100 + channel in the stereo clip, 200 + channel
    // in the 5.1 one (FL FR FC LFE BL BR), 300 in the mono one.
    Bytes stereo, surround, mono;
    for (int frame = 0; frame < 4; ++frame) {
        for (int c = 0; c < 2; ++c)
            testwav::put16(stereo, static_cast<uint16_t>(100 + c));
        for (int c = 0; c < 6; ++c)
            testwav::put16(surround, static_cast<uint16_t>(200 + c));
        testwav::put16(mono, 300);
    }
    clip("s", testwav::pcm(2, 8000, 16), stereo);
    clip("x", testwav::pcm(6, 8000, 16), surround);
    clip("m", testwav::pcm(1, 8000, 16), mono);
    ASSERT_EQ(run("sxm", "0", Pacing::BackToBack).status, PhraseExporter::Status::Done);
    const Wav w = parse(readAll(out()));
    ASSERT_EQ(w.channels, 6);
    // 0x3F sets the six lowest speaker bits, FL FR FC LFE BL BR, in that order.
    EXPECT_EQ(w.mask, 0x3Fu);
    std::vector<int16_t> got(w.data.size() / 2);
    std::memcpy(got.data(), w.data.data(), got.size() * 2);
    std::vector<int16_t> expected;
    // Stereo fills FL and FR and leaves the rest zero. Mono is copied to both FL and FR.
    for (int frame = 0; frame < 4; ++frame)
        expected.insert(expected.end(), {100, 101, 0, 0, 0, 0});
    for (int frame = 0; frame < 4; ++frame)
        expected.insert(expected.end(), {200, 201, 202, 203, 204, 205});
    for (int frame = 0; frame < 4; ++frame)
        expected.insert(expected.end(), {300, 300, 0, 0, 0, 0});
    EXPECT_EQ(got, expected);
}

// The one-frame f at 384 kHz raises the output rate. The 16000 frames of s become 768000, written
// in many pieces.
TEST_F(ExporterTest, CancelMidClipEndsTheExportWithinOnePiece)
{
    // Two seconds at 8 kHz become 768000 frames at 384 kHz: many pieces of one clip.
    clip("s", testwav::pcm(1, 8000, 16), Bytes(32000, 0x10));
    clip("f", testwav::pcm(1, 384000, 16), Bytes(2, 0));
    std::atomic<bool> cancel = false;
    int64_t furthest = 0, total = 0;
    PhraseExporter::Request r;
    r.folder = QString::fromStdString(dir.root());
    r.phrase = QStringLiteral("sf");
    r.pacing = Pacing::BackToBack;
    r.target = QString::fromStdString(out());
    const PhraseExporter::Result result = PhraseExporter::run(
        r,
        [&](int64_t done, int64_t of) {
            EXPECT_FALSE(cancel.load()) << "went on after Cancel";
            furthest = std::max(furthest, done);
            total = of;
            if (done > 0)
                cancel = true;
        },
        &cancel);
    EXPECT_EQ(result.status, PhraseExporter::Status::Cancelled) << result.message.toStdString();
    EXPECT_TRUE(cancel.load()) << "no progress was told within the clip";
    EXPECT_LT(furthest, total / 4);
    // A cancelled export leaves no output or temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), 1) << "only sounds/ is there";
}

TEST_F(ExporterTest, AFullDiskLeavesNoFileAndSaysWhy)
{
    // Mounting a tmpfs needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    // 1000 ms × 8 samples × 2 bytes = 16000 bytes a clip. Eight clips, 128 kB, cannot fit in 64
    // kB.
    level("a", 1000, 1000); // 16 kB a clip; the disk takes 64 kB
    const std::string small = dir.path("small");
    std::filesystem::create_directory(small);
    // Runs in a child process whose status is the lambda's return value. 77 means no mount could
    // be made, 1 a wrong result, 2 a leftover file.
    const int status = inChild([&] {
        // A private mount namespace keeps the tmpfs inside the child, out of the test host's view.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
            return 77;
        const PhraseExporter::Result r = run("aaaaaaaa", "0", Pacing::BackToBack, small + "/out.wav");
        if (r.status != PhraseExporter::Status::Failed || !r.message.contains(QStringLiteral("No space left on device")))
            return 1;
        return std::filesystem::is_empty(small) ? 0 : 2;
    });
    if (status == 77)
        GTEST_SKIP() << "no small file system could be mounted here";
    EXPECT_EQ(status, 0) << "1: not failed with the cause, 2: a file was left";
}

TEST_F(ExporterTest, AnUnwritableFolderLeavesNoFileAndSaysWhy)
{
    // Root ignores folder permissions, so the child must drop to an unprivileged user for the
    // refusal to happen.
    if (::geteuid() != 0)
        GTEST_SKIP() << "permissions bind only an unprivileged user: needs root to become one";
    level("a", 50, 1000);
    const std::string locked = dir.path("locked");
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0755);
    ::chmod(dir.root().c_str(), 0755);
    const int status = inChild([&] {
        // 65534 is the user and group nobody. The group is dropped first, since setgid fails once
        // root is given up.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 77;
        const PhraseExporter::Result r = run("a", "0", Pacing::AsPlayed, locked + "/out.wav");
        if (r.status != PhraseExporter::Status::Failed || !r.message.contains(QStringLiteral("Permission denied")))
            return 1;
        return 0;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot become the user nobody";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

} // namespace

// The Qt application object must exist before any test runs, since the sequencer test delivers
// posted events through it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
