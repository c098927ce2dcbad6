// The real program path: the main window, its timers, the player and the sound server's
// output, heard at the private server's monitor. Typing and clicking as a user would.

#include "mainwindow.h"
#include "pulsesink.h"
#include "ownserver.h"
#include "recorder.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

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

private:
    void writeTone(const QString &name, double hz, double ms);
    // Watches the display fields until the sequencer is idle (or time runs out).
    std::vector<Shown> watchUntilIdle(std::chrono::milliseconds limit);
    bool idle();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    std::unique_ptr<PulseSink> m_output;
    std::unique_ptr<MainWindow> m_window;
    QLineEdit *m_playingPhrase = nullptr;
    QLineEdit *m_soundingClip = nullptr;
};

void EndToEndTest::init()
{
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run through ctest: it starts the private sound server");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    QDir().mkdir("sounds");
    m_output = std::make_unique<PulseSink>();
    m_window = std::make_unique<MainWindow>(*m_output);
    m_window->resetQueueAndLoadPhraseLists();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_playingPhrase = m_window->findChild<QLineEdit *>("playingPhraseDisplay");
    m_soundingClip = m_window->findChild<QLineEdit *>("soundingClipDisplay");
}

void EndToEndTest::cleanup()
{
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
    QCOMPARE(segments.size(), size_t{2});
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
    QCOMPARE(segments.size(), size_t{1}); // A, cut short; B never starts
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

QTEST_MAIN(EndToEndTest)
#include "endtoendtest.moc"
