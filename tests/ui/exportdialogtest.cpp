// The export dialog on its own, fed a phrase and a clip folder: where a name it is given lands.

#include "exportdialog.h"
#include "waveformat.h"
#include "wavbuilder.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// Each test starts from a fresh clip folder and working directory made by init, and the working
// directory is made current so that any file landing there by a relative path can be seen.
class ExportDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aRelativeNameLandsInTheFolderBrowseShows();
    void cancelAndClosingEndTheSlowestConversion();
    void theChannelsVoiceIsExported();
    void theChannelsPacingIsChosenAndItsPauseRulesExported();

private:
    // The voice callback defaults to empty and the channel count to one; the dialog is returned
    // owned so a test can destroy it mid-export.
    std::unique_ptr<ExportDialog> makeDialog(const QString &phrase,
                                             std::function<Voice(int channel)> voice = {}, int channels = 1);
    // Returns false on timeout and leaves the message as it was; otherwise the message and success
    // flag come from the first exportEnded emission.
    bool exportTo(ExportDialog &dialog, const QString &name, QString *message);

    // The dialog's source reports m_clips as its folder; m_workingDir is made current for the
    // test.
    std::unique_ptr<QTemporaryDir> m_clips, m_workingDir;
    QString m_oldDir;
};

// sounds/a.wav is 64 bytes of 16-bit mono at 8 kHz, so 32 frames, the length the size arithmetic
// in the later tests rests on.
void ExportDialogTest::init()
{
    m_clips = std::make_unique<QTemporaryDir>();
    m_workingDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_clips->path()).mkdir(QStringLiteral("sounds")));
    testwav::writeFile(m_clips->filePath(QStringLiteral("sounds/a.wav")).toStdString(),
                       testwav::canonical(testwav::pcm(1, 8000, 16), testwav::ramp(64)));
    // Both the old directory and the switch are needed: cleanup sets the old directory back, and
    // the first test checks that a relative name does not resolve against this current directory.
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_workingDir->path());
}

void ExportDialogTest::cleanup()
{
    QDir::setCurrent(m_oldDir);
}

std::unique_ptr<ExportDialog> ExportDialogTest::makeDialog(const QString &phrase,
                                                           std::function<Voice(int channel)> voice, int channels)
{
    ExportDialog::Source source;
    source.channelCount = channels;
    source.voice = std::move(voice);
    // The phrase is captured by value, so the callback outlives this call; every channel gets the
    // same phrase and a pause of "0".
    source.phrase = [phrase](int) { return phrase; };
    source.pause = [](int) { return QStringLiteral("0"); };
    // Reads m_clips through this at each call, so the dialog must not outlive the test object.
    source.folder = [this] { return m_clips->path(); };
    return std::make_unique<ExportDialog>(source);
}

bool ExportDialogTest::exportTo(ExportDialog &dialog, const QString &name, QString *message)
{
    dialog.findChild<QLineEdit *>(QStringLiteral("targetField"))->setText(name);
    // The spy is made before the click so it records the emission that ends this export.
    QSignalSpy ended(&dialog, &ExportDialog::exportEnded);
    dialog.findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    if (!ended.wait(20000))
        return false;
    *message = ended[0][1].toString();
    return ended[0][0].toBool();
}

// "rel.wav" must be written beside the clips, the current directory must stay empty, and the
// message must name the full path written.
void ExportDialogTest::aRelativeNameLandsInTheFolderBrowseShows()
{
    const std::unique_ptr<ExportDialog> dialog = makeDialog(QStringLiteral("aa"));
    QString message;
    QVERIFY2(exportTo(*dialog, QStringLiteral("rel.wav"), &message), qPrintable(message));
    const QString written = m_clips->filePath(QStringLiteral("rel.wav"));
    QVERIFY(QFileInfo(written).isFile());
    QVERIFY(QDir(m_workingDir->path()).isEmpty());
    QVERIFY2(message.contains(written), qPrintable(message));
}

void ExportDialogTest::cancelAndClosingEndTheSlowestConversion()
{
    // The lowest rate a clip plays at beside the highest, in the most channels a clip may have,
    // 32-bit float: ten seconds at 8 kHz become 3.84 million frames of 128 bytes at 384 kHz.
    const auto clip = [this](const char *name, uint32_t rate, size_t frames) {
        // Each sample is 4 bytes, so the zero-filled data is frames times channels times 4 bytes.
        testwav::writeFile(m_clips->filePath(QStringLiteral("sounds/%1.wav").arg(QLatin1String(name))).toStdString(),
                           testwav::canonical(testwav::pcm(LargestChannelCount, rate, 32, 3),
                                              testwav::Bytes(frames * LargestChannelCount * 4, 0)));
    };
    // 80000 frames at 8000 Hz is the ten seconds of the comment above.
    clip("s", 8000, 80000);
    clip("f", 384000, 1);
    // An absolute path in the working directory, so the emptiness checks below see any partial
    // file.
    const QString target = m_workingDir->filePath(QStringLiteral("slow.wav"));

    std::unique_ptr<ExportDialog> dialog = makeDialog(QStringLiteral("sf"));
    auto *progress = dialog->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    dialog->findChild<QLineEdit *>(QStringLiteral("targetField"))->setText(target);
    QSignalSpy ended(dialog.get(), &ExportDialog::exportEnded);
    dialog->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    // Waiting for the bar to move makes the cancel land during the conversion rather than before
    // it starts.
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, 60000);
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    QVERIFY(ended.wait(60000));
    QVERIFY(!ended[0][0].toBool());
    QVERIFY2(ended[0][1].toString().contains(QStringLiteral("cancelled")), qPrintable(ended[0][1].toString()));
    // A cancelled export leaves no partial file behind.
    QVERIFY(QDir(m_workingDir->path()).isEmpty());

    // Closing the program in the middle: the dialog goes, and with it the export and its file.
    dialog->findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, 60000);
    QVERIFY(dialog->isExporting());
    // Destroying the dialog while it exports; the check below counts hidden entries too, so a
    // hidden temporary file left over would fail it.
    dialog.reset();
    QVERIFY(QDir(m_workingDir->path(), QString(), QDir::Name, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());
}

void ExportDialogTest::theChannelsVoiceIsExported()
{
    // Channel 2 an octave up: each 32-frame clip of "aa" takes 16 frames, so the file is 16
    // frames (32 bytes) shorter than channel 1's.
    const auto voice = [](int channel) {
        Voice v;
        v.pitchTenths = channel == 2 ? 120 : 0;
        return v;
    };
    const std::unique_ptr<ExportDialog> dialog = makeDialog(QStringLiteral("aa"), voice, 2);
    QString message;
    // The selected channel decides which voice the export asks the source for.
    dialog->setChannel(1);
    QVERIFY2(exportTo(*dialog, m_workingDir->filePath(QStringLiteral("one.wav")), &message), qPrintable(message));
    dialog->setChannel(2);
    QVERIFY2(exportTo(*dialog, m_workingDir->filePath(QStringLiteral("two.wav")), &message), qPrintable(message));
    const qint64 one = QFileInfo(m_workingDir->filePath(QStringLiteral("one.wav"))).size();
    const qint64 two = QFileInfo(m_workingDir->filePath(QStringLiteral("two.wav"))).size();
    // Whole-file sizes compare only the samples if both headers are the same size: 16 frames of
    // 16-bit mono is the 32 bytes.
    QCOMPARE(one - two, qint64{32});
}

void ExportDialogTest::theChannelsPacingIsChosenAndItsPauseRulesExported()
{
    // Channel 2 back to back, its space silent and 10 ms after it: "a a" is a, 80 frames, a.
    const auto voice = [](int channel) {
        Voice v;
        if (channel == 2) {
            v.pacing = Pacing::BackToBack;
            v.wordPauseMs = 10;
            v.silent = QStringList{QStringLiteral(" ")};
        }
        return v;
    };
    const std::unique_ptr<ExportDialog> dialog = makeDialog(QStringLiteral("a a"), voice, 2);
    auto *pacing = dialog->findChild<QComboBox *>(QStringLiteral("pacingBox"));
    QVERIFY(pacing);
    QString message;
    dialog->setChannel(2);
    // Selecting a channel sets the box to that channel's voice pacing.
    QCOMPARE(pacing->currentData().toInt(), static_cast<int>(Pacing::BackToBack));
    QVERIFY2(exportTo(*dialog, m_workingDir->filePath(QStringLiteral("two.wav")), &message), qPrintable(message));
    dialog->setChannel(1);
    // A default Voice shows as AsPlayed.
    QCOMPARE(pacing->currentData().toInt(), static_cast<int>(Pacing::AsPlayed));
    // Chosen for this export over the voice's: channel 1 back to back, its space a missing clip
    // that lasts as long as the clip before it: a, 32 frames, a.
    pacing->setCurrentIndex(pacing->findData(static_cast<int>(Pacing::BackToBack)));
    QVERIFY2(exportTo(*dialog, m_workingDir->filePath(QStringLiteral("one.wav")), &message), qPrintable(message));
    const qint64 one = QFileInfo(m_workingDir->filePath(QStringLiteral("one.wav"))).size();
    const qint64 two = QFileInfo(m_workingDir->filePath(QStringLiteral("two.wav"))).size();
    // 10 ms at 8000 Hz is 80 frames of silence against channel 1's 32-frame gap: 48 frames of 2
    // bytes, 96 bytes more in two.wav.
    QCOMPARE(two - one, qint64{(80 - 32) * 2});
}

QTEST_MAIN(ExportDialogTest)
#include "exportdialogtest.moc"
