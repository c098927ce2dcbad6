// Clips a hostile user can leave in sounds/, played through the real window: a FIFO, a link
// to /dev/zero and a 3 GB sparse file must each be tried and passed over in turn, with the
// window answering all the while, and the good clip after them must still play whole.
// If a load blocked, the click itself would never return (the test's time limit ends it).

#include "fakesink.h"
#include "testfiles.h"
#include "mainwindow.h"
#include "wavbuilder.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

class HostileClipsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachClipIsTriedInTurnAndTheGoodOnePlaysWhole();
    void stopActsWhileHostileClipsAreQueued();
    void theDisplayTellsWhyAClipIsSilentOncePerCause();

private:
    QComboBox *phraseBox() { return m_window->findChild<QComboBox *>(QStringLiteral("phraseBox1")); }
    QPushButton *button(const char *name) { return m_window->findChild<QPushButton *>(QLatin1String(name)); }
    QString soundingClip() { return m_window->findChild<QLineEdit *>(QStringLiteral("soundingClipDisplay"))->text(); }
    void typeAndAdd(const QString &phrase);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    testwav::Bytes m_goodSamples = testwav::ramp(64);
    std::unique_ptr<FakeSink> m_output;
    std::unique_ptr<MainWindow> m_window;
};

void HostileClipsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    QVERIFY(QDir().mkdir(QStringLiteral("sounds")));
    QCOMPARE(::mkfifo("sounds/q.wav", 0600), 0);
    QCOMPARE(::symlink("/dev/zero", "sounds/d.wav"), 0);
    testwav::writeFile("sounds/z.wav", {});
    QCOMPARE(::truncate("sounds/z.wav", off_t{3} << 30), 0); // zeros, and no room taken on the disk
    testwav::writeFile("sounds/a.wav", testwav::canonical(testwav::pcm(1, 8000, 16), m_goodSamples));

    m_output = std::make_unique<FakeSink>();
    m_window = std::make_unique<MainWindow>(*m_output);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void HostileClipsTest::cleanup()
{
    m_window.reset();
    m_output.reset();
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

void HostileClipsTest::typeAndAdd(const QString &phrase)
{
    phraseBox()->clearEditText();
    QTest::keyClicks(phraseBox()->lineEdit(), phrase);
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
}

void HostileClipsTest::eachClipIsTriedInTurnAndTheGoodOnePlaysWhole()
{
    typeAndAdd(QStringLiteral("qdza"));

    struct Step {
        const char *clip;
        LoadResult result;
    };
    const Step steps[] = {
        {"q", LoadResult::NotRegularFile},
        {"d", LoadResult::NotRegularFile},
        {"z", LoadResult::TooLarge},
        {"a", LoadResult::Loaded},
    };
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            m_output->finish(); // the clip before has sounded
        QTRY_COMPARE(m_output->plays, i + 1);
        QCOMPARE(soundingClip(), QString::fromLatin1(steps[i].clip));
        QCOMPARE(m_window->sequencer().lastLoadResult(), steps[i].result);
    }

    // The good clip plays whole, after the silence of nothing the others left.
    QCOMPARE(m_output->lastLength, static_cast<uint32_t>(m_goodSamples.size()));
    QVERIFY(std::equal(m_goodSamples.begin(), m_goodSamples.end(), m_output->lastData));
    m_output->finish();
    QTRY_COMPARE(soundingClip(), QString());
    QCOMPARE(m_output->plays, 4);
}

void HostileClipsTest::stopActsWhileHostileClipsAreQueued()
{
    typeAndAdd(QStringLiteral("qdzqdz"));
    QCOMPARE(m_output->plays, 1);
    m_output->finish();
    QTRY_COMPARE(m_output->plays, 2);

    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    QCOMPARE(m_output->calls.back(), std::string("stop"));
    QCOMPARE(m_window->sequencer().queueCount(), 0);
    QCOMPARE(soundingClip(), QString());

    // The window goes on as before: the next phrase plays.
    typeAndAdd(QStringLiteral("a"));
    QTRY_COMPARE(m_output->plays, 3);
    QCOMPARE(m_window->sequencer().lastLoadResult(), LoadResult::Loaded);
    QCOMPARE(m_output->lastLength, static_cast<uint32_t>(m_goodSamples.size()));
}

void HostileClipsTest::theDisplayTellsWhyAClipIsSilentOncePerCause()
{
    QLineEdit *display = m_window->findChild<QLineEdit *>(QStringLiteral("soundingClipDisplay"));
    typeAndAdd(QStringLiteral("qq"));
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(shownTip().contains("sounds/q.wav"), qPrintable(shownTip()));
    QVERIFY(shownTip().contains("not a regular file"));
    QVERIFY(display->toolTip().contains("sounds/q.wav")); // still there when the balloon has gone
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    m_output->finish();
    QTRY_COMPARE(m_output->plays, 2);
    QTest::qWait(20);
    QVERIFY2(!QToolTip::isVisible(), "the same cause told twice");

    // No sound server: told at the display, once for the whole phrase.
    m_output->finish();
    QTRY_COMPARE(soundingClip(), QString());
    m_output->playResult = SinkResult::NoServer;
    typeAndAdd(QStringLiteral("aaa"));
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(shownTip().contains("sound server"), qPrintable(shownTip()));
    QVERIFY(display->toolTip().contains("sound server"));

    // The server answers again before the next clip: it sounds, and the notice goes by itself.
    m_output->playResult = SinkResult::Ok;
    QTRY_COMPARE(m_output->plays, 3);
    QVERIFY(display->toolTip().isEmpty());
    QTRY_VERIFY(!QToolTip::isVisible());
}

QTEST_MAIN(HostileClipsTest)
#include "hostileclipstest.moc"
