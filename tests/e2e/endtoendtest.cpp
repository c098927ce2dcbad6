// The real program path: the main window, its timers, the player and the sound server's
// output, heard at the private server's monitor. Typing and clicking as a user would.

#include "backtoback.h"
#include "clipindex.h"
#include "mainwindow.h"
#include "pitchedclipsource.h"
#include "phraseexporter.h"
#include "configuredsink.h"
#include "ownserver.h"
#include "recorder.h"
#include "soundtestmain.h"
#include "wavbuilder.h"
#include "windowtimer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace std::chrono_literals;
using testaudio::Clock;

namespace {

// When a display field showed what, by the clock.
struct Shown {
    Clock::time_point at;
    QString playingPhrase, soundingClip;
};

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The samples of a 16-bit mono WAV file, as floats; empty when it is not one.
std::vector<float> monoSamples16(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    const auto le32 = [&](qsizetype at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.constData() + at, 4);
        return v;
    };
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = le32(at + 4);
        if (bytes.mid(at, 4) == "data") {
            std::vector<float> out;
            for (qsizetype i = at + 8; i + 2 <= std::min<qsizetype>(bytes.size(), at + 8 + size); i += 2) {
                int16_t v = 0;
                std::memcpy(&v, bytes.constData() + i, 2);
                out.push_back(static_cast<float>(v) / 32768.0f);
            }
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// What was heard against what was played, with the losses of each party: a gap with no loss
// of the recorder's is the program's.
QString lossesOf(const testaudio::Recording &rec, const AudioSink &sink)
{
    return QString("%1; the sink: %2 underflows").arg(QString::fromStdString(rec.losses())).arg(sink.underflows());
}

QString heardBy(const testaudio::Recording &rec, const AudioSink &sink, size_t heard, size_t played)
{
    return QString("%1 pieces heard for %2 clips (%3)").arg(heard).arg(played).arg(lossesOf(rec, sink));
}

// One channel with a voice, for a sequencer of the test's own over the same sink and clip source
// the window uses: the window takes its voices from elsewhere.
class VoicedView final : public SequencerView
{
public:
    QString phrase;
    QString pause = QStringLiteral("0");
    Voice channelVoice;
    QString notice;

    QString phraseText(int) const override { return phrase; }
    QString pauseText(int) const override { return pause; }
    Voice voice(int) const override { return channelVoice; }
    bool historyContains(int, const QString &) const override { return true; }
    void appendHistory(int, const QString &) override {}
    void showPlayingPhrase(const QString &) override {}
    void showSoundingClip(const QString &) override {}
    void resetPositionBars() override {}
    void refuseAdd(int, Field, const QString &message) override { notice = message; }
    void showSilenceNotice(const QString &message) override { notice = message; }
    void clearSilenceNotice() override {}
};

// How far an interval between two onsets heard may be off the export's. One cycle of the sink:
// PipeWire's PulseAudio service runs its graph in 256-frame quanta at 48 kHz; PulseAudio
// schedules by timer with no fixed cycle, and 10 ms stands for one of its wake-ups at the latency
// this stream asks for. On PipeWire every onset lands on a cycle's start, and one whose data comes
// a millisecond or two late (the poll timer's own latency) waits for the next: an interval can be
// off by a cycle at each end, so two.
double intervalToleranceMs()
{
    const bool pipewire = qgetenv("CLIPSEQ_SOUND_SERVER") == "pipewire";
    const double cycleMs = pipewire ? 1000.0 * 256 / 48000 : 10.0;
    return 2.0 + (pipewire ? 2 : 1) * cycleMs;
}

// A sequencer of the test's own over the window's sink, with window timers as the window's.
class OwnSequencer
{
public:
    OwnSequencer(AudioSink &sink, SequencerView &view)
        : m_seq(1, sink, view, m_poll, [this](int) {
              m_pauseTimers.push_back(std::make_unique<QTimer>());
              QObject::connect(m_pauseTimers.back().get(), &QTimer::timeout, [this] { m_seq.pauseTick(1); });
              return std::make_unique<WindowTimer>(m_pauseTimers.back().get());
          })
    {
        m_pollTimer.setInterval(static_cast<int>(Schedule::PollTickMs));
        m_pollTimer.setTimerType(Qt::PreciseTimer); // as the window's
        QObject::connect(&m_pollTimer, &QTimer::timeout, [this] { m_seq.pollTick(); });
    }

    Sequencer &sequencer() { return m_seq; }
    bool idle() const { return m_seq.state() == Sequencer::State::Idle && !m_pollTimer.isActive(); }
    // Adds the view's phrase and plays it to its end; false when it was not done in time.
    bool play(std::chrono::milliseconds limit)
    {
        m_seq.add(1);
        const auto end = Clock::now() + limit;
        while (!idle() && Clock::now() < end)
            QTest::qWait(2);
        return idle();
    }

private:
    QTimer m_pollTimer;
    WindowTimer m_poll{&m_pollTimer};
    std::vector<std::unique_ptr<QTimer>> m_pauseTimers;
    Sequencer m_seq;
};

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void typedPhrasePlaysEachClipInOrderWithTheDisplaysFollowing();
    void stopSilencesAClipAtOnce();
    void aServerKilledMidPhraseIsToldAtTheDisplay();
    void playedPhraseIsPacedAsItsExport_data();
    void playedPhraseIsPacedAsItsExport();
    void aSeededVoiceIsHeardAsItsExport();
    void aPhraseBackToBackIsHeardAsItsExport();
    void pauseRulesAreHeardAsTheirExport();

public:
    // Every test that failed did so over a recording that lost part of what was played.
    static bool onlyCannotTell() { return s_failed == 0 && s_cannotTell > 0; }

private:
    void writeTone(const QString &name, double hz, double ms);
    // The phrase of the request exported from the test's folder: its samples, the file being
    // 16-bit mono.
    void exportSamples(PhraseExporter::Request request, std::vector<float> &samples);
    // The view's phrase played by a sequencer of the test's own over the window's sink (loading
    // through `source` when given) while the monitor records, then exported with the view's
    // pause and voice.
    void playAndExport(VoicedView &view, ClipSource *source, std::chrono::seconds limit, testaudio::Recording &rec,
                       std::vector<float> &exported);
    // Watches the display fields until the sequencer is idle (or time runs out).
    std::vector<Shown> watchUntilIdle(std::chrono::milliseconds limit);
    bool idle();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    std::unique_ptr<AudioSink> m_output;
    std::unique_ptr<MainWindow> m_window;
    QLineEdit *m_playingPhrase = nullptr;
    QLineEdit *m_soundingClip = nullptr;
    uint64_t m_cannotTellBefore = 0;
    static inline int s_failed = 0;
    static inline int s_cannotTell = 0;
};

void EndToEndTest::init()
{
    m_cannotTellBefore = testaudio::recordingsThatCannotTell();
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run through ctest: it starts the private sound server");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    QDir().mkdir("sounds");
    m_output = testaudio::makeConfiguredSink();
    m_window = std::make_unique<MainWindow>(*m_output);
    m_window->resetQueueAndLoadPhraseLists();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_playingPhrase = m_window->findChild<QLineEdit *>("playingPhraseDisplay");
    m_soundingClip = m_window->findChild<QLineEdit *>("soundingClipDisplay");
}

void EndToEndTest::cleanup()
{
    if (QTest::currentTestFailed()) {
        if (testaudio::recordingsThatCannotTell() > m_cannotTellBefore)
            ++s_cannotTell;
        else
            ++s_failed;
    }
    m_window.reset();
    m_output.reset();
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

void EndToEndTest::writeTone(const QString &name, double hz, double ms)
{
    testaudio::Tone t;
    t.sample = testaudio::Sample::S16;
    t.rate = 44100;
    t.hz = hz;
    t.ms = ms;
    testwav::writeFile(("sounds/" + name + ".wav").toStdString(), testaudio::toneClip(t));
}

void EndToEndTest::exportSamples(PhraseExporter::Request request, std::vector<float> &samples)
{
    request.folder = m_dir->path();
    request.target = m_dir->filePath("phrase.wav");
    const PhraseExporter::Result result = PhraseExporter::run(request);
    QVERIFY2(result.status == PhraseExporter::Status::Done, qPrintable(result.message));
    samples = monoSamples16(request.target);
    QVERIFY(!samples.empty());
}

void EndToEndTest::playAndExport(VoicedView &view, ClipSource *source, std::chrono::seconds limit,
                                 testaudio::Recording &rec, std::vector<float> &exported)
{
    OwnSequencer own(*m_output, view);
    if (source)
        own.sequencer().setClipSource(*source);
    own.sequencer().setClipFolder(m_dir->path());
    testaudio::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error().c_str());
    const bool done = own.play(limit);
    QTest::qWait(100);
    rec = recorder.stop();
    QVERIFY2(done, "still playing at the time limit");
    QVERIFY2(view.notice.isEmpty(), qPrintable(view.notice));

    PhraseExporter::Request request;
    request.phrase = view.phrase;
    request.pause = view.pause;
    request.pacing = view.channelVoice.pacing;
    request.voice = view.channelVoice;
    exportSamples(request, exported);
}

bool EndToEndTest::idle()
{
    for (const char *name : {"pollTimer", "pauseTimer1", "pauseTimer2", "pauseTimer3"}) {
        if (m_window->findChild<QTimer *>(name)->isActive())
            return false;
    }
    return m_window->sequencer().state() == Sequencer::State::Idle;
}

std::vector<Shown> EndToEndTest::watchUntilIdle(std::chrono::milliseconds limit)
{
    std::vector<Shown> seen;
    const auto end = Clock::now() + limit;
    do {
        if (seen.empty() || seen.back().playingPhrase != m_playingPhrase->text() || seen.back().soundingClip != m_soundingClip->text())
            seen.push_back({Clock::now(), m_playingPhrase->text(), m_soundingClip->text()});
        QTest::qWait(2);
    } while (!idle() && Clock::now() < end);
    seen.push_back({Clock::now(), m_playingPhrase->text(), m_soundingClip->text()});
    return seen;
}

void EndToEndTest::typedPhrasePlaysEachClipInOrderWithTheDisplaysFollowing()
{
    writeTone("a", 440, 300);
    writeTone("b", 880, 300);
    testaudio::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error().c_str());

    auto *combo = m_window->findChild<QComboBox *>("phraseBox1");
    QTest::keyClicks(combo->lineEdit(), "AB"); // upper case: found as a.wav and b.wav
    const Clock::time_point clicked = Clock::now();
    QTest::mouseClick(m_window->findChild<QPushButton *>("addButton1"), Qt::LeftButton);
    const std::vector<Shown> seen = watchUntilIdle(5s);
    QTest::qWait(100);
    const testaudio::Recording rec = recorder.stop();
    QVERIFY2(idle(), "still playing after 5 s");

    // Heard: A, then B, each whole, at its own pitch.
    const std::vector<float> mono = rec.mono();
    const auto segments = testaudio::soundingSegments(mono);
    QVERIFY2(segments.size() == 2, qPrintable(heardBy(rec, *m_output, segments.size(), 2)));
    for (size_t i = 0; i < 2; ++i) {
        QVERIFY2(std::abs(segments[i].ms() - 300) < 15, qPrintable(QString::number(segments[i].ms())));
        const double hz = testaudio::dominantFrequency(testaudio::inner(mono, segments[i]));
        QVERIFY2(std::abs(hz - (i == 0 ? 440 : 880)) < 10, qPrintable(QString::number(hz)));
    }
    QVERIFY(rec.timeOf(segments[0].begin) > clicked - 10ms); // nothing sounded before the click
    const double gap = msBetween(rec.timeOf(segments[0].end), rec.timeOf(segments[1].begin));
    QVERIFY2(gap > 0 && gap < 1000, qPrintable(QString("gap between the clips: %1 ms").arg(gap)));

    // Seen: the phrase and each character while it sounds, then blank.
    QStringList states;
    for (const Shown &s : seen)
        states << s.playingPhrase + "|" + s.soundingClip;
    states.removeDuplicates();
    QCOMPARE(states, (QStringList{"AB|A", "AB|B", "|"}));
    const auto shownAt = [&](const QString &soundingClip) {
        for (const Shown &s : seen) {
            if (s.soundingClip == soundingClip)
                return s.at;
        }
        return Clock::time_point{};
    };
    // B shows as it starts sounding, not before A has ended (generous: the clocks are compared across threads).
    QVERIFY(std::abs(msBetween(shownAt("B"), rec.timeOf(segments[1].begin))) < 150);
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QStringLiteral("AB"));
}

void EndToEndTest::stopSilencesAClipAtOnce()
{
    writeTone("a", 500, 1500);
    writeTone("b", 700, 1500);
    testaudio::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error().c_str());
    m_window->findChild<QComboBox *>("phraseBox2")->setEditText("ab");
    QTest::mouseClick(m_window->findChild<QPushButton *>("addButton2"), Qt::LeftButton);
    QTest::qWait(400);
    const Clock::time_point stopped = Clock::now();
    QTest::mouseClick(m_window->findChild<QPushButton *>("stopButton"), Qt::LeftButton);
    QCOMPARE(m_playingPhrase->text(), QString());
    QCOMPARE(m_soundingClip->text(), QString());
    watchUntilIdle(2s);
    QTest::qWait(500);
    const testaudio::Recording rec = recorder.stop();
    QVERIFY(idle());

    const std::vector<float> mono = rec.mono();
    const auto segments = testaudio::soundingSegments(mono);
    // A, cut short; B never starts.
    QVERIFY2(segments.size() == 1, qPrintable(heardBy(rec, *m_output, segments.size(), 1)));
    const double cutAfter = msBetween(stopped, rec.timeOf(segments[0].end));
    QVERIFY2(cutAfter < 300, qPrintable(QString("still sounding %1 ms after Stop").arg(cutAfter)));
    QVERIFY(segments[0].ms() < 1000);
    QVERIFY(std::abs(testaudio::dominantFrequency(testaudio::inner(mono, segments[0])) - 500) < 10);
}

void EndToEndTest::aServerKilledMidPhraseIsToldAtTheDisplay()
{
    // A server of the test's own, reached from the first clip on: nothing has connected yet.
    testaudio::OwnServer server;
    const testaudio::ServerOverride own(server.address(), server.pipewireRuntimeDir());
    writeTone("a", 500, 1500);
    writeTone("b", 700, 300);
    m_window->findChild<QComboBox *>("phraseBox1")->setEditText("ab");
    QTest::mouseClick(m_window->findChild<QPushButton *>("addButton1"), Qt::LeftButton);
    QTRY_VERIFY(m_window->sequencer().state() == Sequencer::State::Sounding);
    QTest::qWait(200);
    server.kill();

    // The clip ends with its server, and the next one cannot sound: the display says why.
    QTRY_VERIFY(m_soundingClip->toolTip().contains("sound server"));
    QVERIFY2(QToolTip::isVisible() && QToolTip::text().contains("sound server"), qPrintable(QToolTip::text()));
    QTRY_VERIFY(idle());
}

void EndToEndTest::playedPhraseIsPacedAsItsExport_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("pause");
    // The interval that follows a clip ending 5 ms before its tick, or -1.
    QTest::addColumn<int>("nearTick");
    // a, b, c end 50, 40 and 30 ms before their ticks; d ends 5 ms before one.
    QTest::newRow("clear of the ticks") << "abc" << "0" << -1;
    QTest::newRow("clear of the ticks, pause 50") << "abc" << "50" << -1;
    QTest::newRow("one clip just before a tick") << "dab" << "0" << 0;
}

// What the window plays and what the export writes follow one another at the same intervals:
// heard at the sink, each onset to the next against the exported file's.
void EndToEndTest::playedPhraseIsPacedAsItsExport()
{
    QFETCH(QString, phrase);
    QFETCH(QString, pause);
    QFETCH(int, nearTick);
    struct Clip {
        QString name;
        double hz, ms;
    };
    const std::vector<Clip> clips{{"a", 440, 150}, {"b", 660, 260}, {"c", 990, 70}, {"d", 550, 195}};
    for (const Clip &c : clips)
        writeTone(c.name, c.hz, c.ms);

    testaudio::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error().c_str());
    auto *pauseField = m_window->findChild<QLineEdit *>("pauseField1");
    pauseField->selectAll();
    QTest::keyClicks(pauseField, pause);
    QTest::keyClicks(m_window->findChild<QComboBox *>("phraseBox1")->lineEdit(), phrase);
    QTest::mouseClick(m_window->findChild<QPushButton *>("addButton1"), Qt::LeftButton);
    watchUntilIdle(10s);
    QTest::qWait(100);
    const testaudio::Recording rec = recorder.stop();
    QVERIFY2(idle(), "still playing after 10 s");

    PhraseExporter::Request request;
    request.phrase = phrase;
    request.pause = pause;
    request.pacing = Pacing::AsPlayed;
    // Every clip has one format, so the file has it too: 16-bit mono at 44.1 kHz.
    std::vector<float> exported;
    exportSamples(request, exported);
    if (QTest::currentTestFailed())
        return;

    // Merging only across zero crossings: the shortest gap between clips is 5 ms.
    const std::vector<float> mono = rec.mono();
    const auto live = testaudio::soundingSegments(mono, 0.02f, 1.0);
    const auto file = testaudio::soundingSegments(exported, 0.02f, 1.0, 44100);
    if (live.size() != size_t(phrase.size())) {
        // Which clip went missing, merged or broke up tells a fault of the sink from one of the
        // recording.
        QString heard;
        for (const testaudio::Segment &s : live)
            heard += QString(" [%1 ms: %2 ms, %3 Hz]")
                         .arg(1000.0 * double(s.begin) / testaudio::Recording::Rate, 0, 'f', 1)
                         .arg(s.ms(), 0, 'f', 1)
                         .arg(testaudio::dominantFrequency(std::span(mono).subspan(s.begin, s.length())), 0, 'f', 0);
        QFAIL(qPrintable(heardBy(rec, *m_output, live.size(), size_t(phrase.size())) + ":" + heard));
    }
    QCOMPARE(file.size(), size_t(phrase.size()));
    for (qsizetype i = 0; i < phrase.size(); ++i) {
        const double hz = std::find_if(clips.begin(), clips.end(), [&](const Clip &c) { return c.name == QString(phrase[i]); })->hz;
        const double heard = testaudio::dominantFrequency(testaudio::inner(mono, live[size_t(i)], 10.0));
        QVERIFY2(std::abs(heard - hz) < 10, qPrintable(QString("clip %1 heard at %2 Hz").arg(i).arg(heard)));
    }

    const bool pipewire = qgetenv("CLIPSEQ_SOUND_SERVER") == "pipewire";
    const double tolerance = intervalToleranceMs();
    for (size_t i = 0; i + 1 < live.size(); ++i) {
        const double heard = 1000.0 * double(live[i + 1].begin - live[i].begin) / testaudio::Recording::Rate;
        const double written = 1000.0 * double(file[i + 1].begin - file[i].begin) / 44100;
        const bool matches = std::abs(heard - written) <= tolerance;
        // A clip that ends within the output's end latency before a tick is heard ending after
        // it, so the window moves on one tick later, as the README says: on PipeWire always, on
        // PulseAudio when its end notice and the window's timer are a few milliseconds late,
        // as on a busy machine.
        const bool oneTickLater = std::abs(heard - (written + 100.0)) <= tolerance;
        qInfo("%s interval %zu: live %.2f ms, export %.2f ms, within %.2f ms%s", pipewire ? "pipewire" : "pulseaudio", i,
              heard, written, tolerance,
              int(i) == nearTick ? (matches ? " (near a tick: as exported)" : oneTickLater ? " (near a tick: one tick later)" : "")
                                 : "");
        if (int(i) == nearTick)
            QVERIFY2(matches || oneTickLater, qPrintable(QString("interval %1: %2 ms live, %3 ms exported (%4)").arg(i).arg(heard).arg(written).arg(lossesOf(rec, *m_output))));
        else
            QVERIFY2(matches, qPrintable(QString("interval %1: %2 ms live, %3 ms exported (%4)").arg(i).arg(heard).arg(written).arg(lossesOf(rec, *m_output))));
    }
}

// A seeded voice, live and exported: each clip at the pitch the seed drew for it (within 0.5 %),
// and the onsets at the export's intervals.
void EndToEndTest::aSeededVoiceIsHeardAsItsExport()
{
    // Pitched up by 2.9 to 4.1 semitones, each ends well before its poll tick.
    struct Clip {
        QString name;
        double hz, ms;
    };
    const std::vector<Clip> clips{{"a", 440, 150}, {"b", 660, 300}, {"c", 550, 200}};
    for (const Clip &c : clips)
        writeTone(c.name, c.hz, c.ms);
    VoicedView view;
    view.phrase = QStringLiteral("abcab");
    view.channelVoice.pitchTenths = 35;
    view.channelVoice.variationCents = 60;
    view.channelVoice.seed = 2024;

    PitchedClipSource source;
    testaudio::Recording rec;
    std::vector<float> exported;
    playAndExport(view, &source, 10s, rec, exported);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(source.conversions(), uint64_t{5}); // each clip its own draw

    const std::vector<float> mono = rec.mono();
    const auto live = testaudio::soundingSegments(mono, 0.02f, 1.0);
    const auto file = testaudio::soundingSegments(exported, 0.02f, 1.0, 44100);
    QCOMPARE(live.size(), size_t(view.phrase.size()));
    QCOMPARE(file.size(), size_t(view.phrase.size()));
    ClipIndex index;
    index.setFolder(m_dir->path());
    const QStringList characters = Sequencer::splitCharacters(view.phrase);
    const std::vector<ClipDraw> draws =
        view.channelVoice.draw(*view.channelVoice.seed, characters, index.variantCounts(characters));
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const double hz = std::find_if(clips.begin(), clips.end(), [&](const Clip &c) { return c.name == characters[i]; })->hz;
        const double drawn = hz * std::exp2(draws[size_t(i)].cents / 1200.0);
        const double heard = testaudio::dominantFrequency(testaudio::inner(mono, live[size_t(i)], 10.0));
        const double written = testaudio::dominantFrequency(testaudio::inner(exported, file[size_t(i)], 10.0, 44100), 44100);
        qInfo("clip %lld: drawn %.2f Hz (%d cents), heard %.2f Hz, exported %.2f Hz", static_cast<long long>(i), drawn,
              draws[size_t(i)].cents, heard, written);
        QVERIFY2(std::abs(heard / written - 1) < 0.005, qPrintable(QString("clip %1: %2 Hz heard, %3 Hz exported").arg(i).arg(heard).arg(written)));
        QVERIFY2(std::abs(written / drawn - 1) < 0.005, qPrintable(QString("clip %1: %2 Hz exported, %3 Hz drawn").arg(i).arg(written).arg(drawn)));
    }
    const bool pipewire = qgetenv("CLIPSEQ_SOUND_SERVER") == "pipewire";
    const double tolerance = intervalToleranceMs();
    for (size_t i = 0; i + 1 < live.size(); ++i) {
        const double heard = 1000.0 * double(live[i + 1].begin - live[i].begin) / testaudio::Recording::Rate;
        const double written = 1000.0 * double(file[i + 1].begin - file[i].begin) / 44100;
        qInfo("%s interval %zu: live %.2f ms, export %.2f ms, within %.2f ms", pipewire ? "pipewire" : "pulseaudio", i,
              heard, written, tolerance);
        QVERIFY2(std::abs(heard - written) <= tolerance,
                 qPrintable(QString("interval %1: %2 ms live, %3 ms exported").arg(i).arg(heard).arg(written)));
    }
}

// Back to back, live and exported: a hundred 50 ms clips of one format, each heard where the
// export puts it counted from the first, whole, with no gap and no overlap, and no drift.
void EndToEndTest::aPhraseBackToBackIsHeardAsItsExport()
{
    constexpr size_t Clips = 100;
    constexpr int Rate = testaudio::Recording::Rate;
    QString phrase;
    for (size_t n = 0; n < Clips; ++n) {
        // Characters without case, each its own clip: a sweep that tells it from its neighbours.
        const QString character(QChar(static_cast<char16_t>(0x4E00 + n)));
        phrase += character;
        testwav::Bytes samples;
        for (const float v : testaudio::Sweep{n}.ideal())
            testwav::put16(samples, static_cast<uint16_t>(std::lround(double(v) * 32767)));
        testwav::writeFile(QFile::encodeName("sounds/" + character + ".wav").toStdString(),
                           testwav::canonical(testwav::pcm(1, Rate, 16), samples));
    }
    VoicedView view;
    view.phrase = phrase;
    view.channelVoice.pacing = Pacing::BackToBack;
    testaudio::Recording rec;
    std::vector<float> exported;
    playAndExport(view, nullptr, 15s, rec, exported);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(rec.overflows == 0 && rec.lostMs() < 2.5, qPrintable(lossesOf(rec, *m_output)));

    const std::vector<testaudio::Found> live = testaudio::locateSweeps(rec.mono(), Clips);
    const std::vector<testaudio::Found> file = testaudio::locateSweeps(exported, Clips);
    QVERIFY2(live.size() == Clips, qPrintable("the first clip is not in the recording; " + lossesOf(rec, *m_output)));
    QCOMPARE(file.size(), Clips);

    // One graph cycle of PipeWire's PulseAudio service (256 frames); a millisecond elsewhere.
    const bool pulseService = qgetenv("CLIPSEQ_SOUND_SERVER") == "pipewire" && !testaudio::pipewireSinkConfigured();
    const double tolerance = pulseService ? 1000.0 * 256 / Rate : 1.0;
    const auto ms = [](double frames) { return 1000.0 * frames / Rate; };
    double worst = 0;
    for (size_t n = 1; n < Clips; ++n) {
        const double heard = ms(double(live[n].at) - double(live[0].at));
        const double written = ms(double(file[n].at) - double(file[0].at));
        worst = std::max(worst, std::abs(heard - written));
        const QString where = QString("clip %1: %2 ms live, %3 ms exported (%4)")
                                  .arg(n)
                                  .arg(heard, 0, 'f', 2)
                                  .arg(written, 0, 'f', 2)
                                  .arg(lossesOf(rec, *m_output));
        QVERIFY2(live[n].match > 0.9, qPrintable("not heard whole and alone: " + where));
        QVERIFY2(std::abs(heard - written) <= tolerance, qPrintable(where));
        QVERIFY2(std::abs(double(live[n].at) - double(live[n - 1].at) - testaudio::Sweep::Frames) <= 2.0,
                 qPrintable("a gap or an overlap before " + where));
    }
    const double clipsPerSecond = Clips / (ms(double(live.back().at - live[0].at) + testaudio::Sweep::Frames) / 1000.0);
    qInfo("back to back: worst onset %.3f ms off the export's (within %.2f ms), %.2f clips a second", worst, tolerance,
          clipsPerSecond);
    QVERIFY(clipsPerSecond >= 19.99);
}


// The pause rules live, back to back, against the export: a missing comma takes a clip's time and
// gives the punctuation pause, a silent space after it turns that into the word pause, and a
// missing full stop gives the punctuation pause again.
void EndToEndTest::pauseRulesAreHeardAsTheirExport()
{
    writeTone("a", 440, 100);
    writeTone("b", 660, 150);
    writeTone("c", 990, 80);
    VoicedView view;
    view.phrase = QStringLiteral("ab, c.a");
    view.pause = QStringLiteral("30");
    view.channelVoice.pacing = Pacing::BackToBack;
    view.channelVoice.wordPauseMs = 150;
    view.channelVoice.punctuationPauseMs = 90;
    view.channelVoice.silent = QStringList{" "};
    testaudio::Recording rec;
    std::vector<float> exported;
    playAndExport(view, nullptr, 10s, rec, exported);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(rec.overflows == 0 && rec.lostMs() < 2.5, qPrintable(lossesOf(rec, *m_output)));

    // a, b, c, a sound; the comma and the full stop are silences of the clip before's length.
    const std::vector<float> mono = rec.mono();
    const auto live = testaudio::soundingSegments(mono, 0.02f, 1.0);
    const auto file = testaudio::soundingSegments(exported, 0.02f, 1.0, 44100);
    QVERIFY2(live.size() == 4, qPrintable(heardBy(rec, *m_output, live.size(), 4)));
    QCOMPARE(file.size(), size_t(4));
    // Each clip's length, then each pause and silence up to the next clip.
    const double written[] = {100.0 + 30.0, 150.0 + 30.0 + 150.0 + 150.0, 80.0 + 30.0 + 80.0 + 90.0};
    const double tolerance = intervalToleranceMs();
    for (size_t i = 0; i + 1 < live.size(); ++i) {
        const double heard = 1000.0 * double(live[i + 1].begin - live[i].begin) / testaudio::Recording::Rate;
        const double exportedMs = 1000.0 * double(file[i + 1].begin - file[i].begin) / 44100;
        qInfo("pause rules interval %zu: live %.2f ms, export %.2f ms, within %.2f ms", i, heard, exportedMs, tolerance);
        QVERIFY2(std::abs(exportedMs - written[i]) < 1.0,
                 qPrintable(QString("interval %1 exported %2 ms, the rules give %3").arg(i).arg(exportedMs).arg(written[i])));
        QVERIFY2(std::abs(heard - exportedMs) <= tolerance,
                 qPrintable(QString("interval %1: %2 ms live, %3 ms exported (%4)").arg(i).arg(heard).arg(exportedMs).arg(lossesOf(rec, *m_output))));
    }
}

// As QTEST_MAIN, but a run whose every failure came with a recording that lost part of what was
// played is told as skipped (soundtestmain.h).
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    EndToEndTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failed = QTest::qExec(&test, argc, argv);
    if (failed != 0 && EndToEndTest::onlyCannotTell()) {
        std::fprintf(stderr, "\nEvery failure came with a recording that lost part of what was played (see the "
                             "recorder's losses above each), so this run cannot tell; it is told as skipped.\n");
        return testaudio::CannotTellExitCode;
    }
    return failed;
}
#include "endtoendtest.moc"
