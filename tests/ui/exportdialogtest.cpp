// The export dialog on its own, fed a phrase and a clip folder: where a name it is given lands.

#include "exportdialog.h"
#include "wavbuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class ExportDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aRelativeNameLandsInTheFolderBrowseShows();

private:
    std::unique_ptr<ExportDialog> makeDialog(const QString &phrase);
    bool exportTo(ExportDialog &dialog, const QString &name, QString *message);

    std::unique_ptr<QTemporaryDir> m_clips, m_workingDir;
    QString m_oldDir;
};

void ExportDialogTest::init()
{
    m_clips = std::make_unique<QTemporaryDir>();
    m_workingDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_clips->path()).mkdir(QStringLiteral("sounds")));
    testwav::writeFile(m_clips->filePath(QStringLiteral("sounds/a.wav")).toStdString(),
                       testwav::canonical(testwav::pcm(1, 8000, 16), testwav::ramp(64)));
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_workingDir->path());
}

void ExportDialogTest::cleanup()
{
    QDir::setCurrent(m_oldDir);
}

std::unique_ptr<ExportDialog> ExportDialogTest::makeDialog(const QString &phrase)
{
    ExportDialog::Source source;
    source.channelCount = 1;
    source.phrase = [phrase](int) { return phrase; };
    source.pause = [](int) { return QStringLiteral("0"); };
    source.folder = [this] { return m_clips->path(); };
    return std::make_unique<ExportDialog>(source);
}

bool ExportDialogTest::exportTo(ExportDialog &dialog, const QString &name, QString *message)
{
    dialog.findChild<QLineEdit *>(QStringLiteral("targetField"))->setText(name);
    QSignalSpy ended(&dialog, &ExportDialog::exportEnded);
    dialog.findChild<QPushButton *>(QStringLiteral("exportButton"))->click();
    if (!ended.wait(20000))
        return false;
    *message = ended[0][1].toString();
    return ended[0][0].toBool();
}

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

QTEST_MAIN(ExportDialogTest)
#include "exportdialogtest.moc"
