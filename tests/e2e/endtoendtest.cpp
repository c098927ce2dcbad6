// The real program path: the main window, its timers, the player and the sound server's
// output, heard at the private server's monitor. Typing and clicking as a user would.

#include "mainform.h"
#include "pulseoutput.h"
#include "recorder.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using testaudio::Clock;

namespace {

// When a display field showed what, by the clock.
struct Shown {
    Clock::time_point at;
    QString text4, text5;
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

private:
    void writeTone(const QString &name, double hz, double ms);
    // Watches the display fields until the sequencer is idle (or time runs out).
    std::vector<Shown> watchUntilIdle(std::chrono::milliseconds limit);
    bool idle();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    std::unique_ptr<PulseOutput> m_output;
    std::unique_ptr<MainForm> m_form;
    QLineEdit *m_text4 = nullptr;
    QLineEdit *m_text5 = nullptr;
};

void EndToEndTest::init()
{
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run through ctest: it starts the private sound server");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    QDir().mkdir("sounds");
    m_output = std::make_unique<PulseOutput>();
    m_form = std::make_unique<MainForm>(*m_output);
    m_form->Form_Load();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    m_text4 = m_form->findChild<QLineEdit *>("Text4");
    m_text5 = m_form->findChild<QLineEdit *>("Text5");
}

void EndToEndTest::cleanup()
{
    m_form.reset();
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
    for (const char *name : {"Timer1", "TimerC1", "TimerC2", "TimerC3"}) {
        if (m_form->findChild<QTimer *>(name)->isActive())
            return false;
    }
    return m_form->player().Playing.load() == 0;
}

std::vector<Shown> EndToEndTest::watchUntilIdle(std::chrono::milliseconds limit)
{
    std::vector<Shown> seen;
    const auto end = Clock::now() + limit;
    do {
        if (seen.empty() || seen.back().text4 != m_text4->text() || seen.back().text5 != m_text5->text())
            seen.push_back({Clock::now(), m_text4->text(), m_text5->text()});
        QTest::qWait(2);
    } while (!idle() && Clock::now() < end);
    seen.push_back({Clock::now(), m_text4->text(), m_text5->text()});
    return seen;
}

void EndToEndTest::typedPhrasePlaysEachClipInOrderWithTheDisplaysFollowing()
{
    writeTone("a", 440, 300);
    writeTone("b", 880, 300);
    testaudio::MonitorRecorder recorder;
    QVERIFY2(recorder.start(), recorder.error().c_str());

    auto *combo = m_form->findChild<QComboBox *>("Combo1");
    QTest::keyClicks(combo->lineEdit(), "AB"); // upper case: found as a.wav and b.wav
    const Clock::time_point clicked = Clock::now();
    QTest::mouseClick(m_form->findChild<QPushButton *>("Add1"), Qt::LeftButton);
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
        states << s.text4 + "|" + s.text5;
    states.removeDuplicates();
    QCOMPARE(states, (QStringList{"AB|A", "AB|B", "|"}));
    const auto shownAt = [&](const QString &text5) {
        for (const Shown &s : seen) {
            if (s.text5 == text5)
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
    m_form->findChild<QComboBox *>("Combo2")->setEditText("ab");
    QTest::mouseClick(m_form->findChild<QPushButton *>("Add2"), Qt::LeftButton);
    QTest::qWait(400);
    const Clock::time_point stopped = Clock::now();
    QTest::mouseClick(m_form->findChild<QPushButton *>("Stop"), Qt::LeftButton);
    QCOMPARE(m_text4->text(), QString());
    QCOMPARE(m_text5->text(), QString());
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

QTEST_MAIN(EndToEndTest)
#include "endtoendtest.moc"
