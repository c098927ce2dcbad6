// Which folder the program works in when none is named, the user's copy of the demo folder,
// and where the folder last opened is kept.

#include "clipfolder.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every file under a folder with its bytes, by path inside it.
QMap<QString, QByteArray> tree(const QString &root)
{
    // Keys are paths relative to `root`, so two trees at different roots compare equal exactly
    // when they hold the same files with the same bytes; folders add no key of their own, so an
    // empty folder leaves no trace in the map.
    QMap<QString, QByteArray> files;
    const QDir base(root);
    // Held in a std::function so the lambda can call itself for each subfolder; it fills `files`
    // and reads `base` by reference.
    std::function<void(const QString &)> walk = [&](const QString &folder) {
        // Hidden is included so dot-files count too, and NoDotAndDotDot keeps the walk from
        // entering "." or ".." and never ending.
        for (const QFileInfo &e : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (e.isDir())
                walk(e.filePath());
            else
                files.insert(base.relativeFilePath(e.filePath()), fileBytes(e.filePath()));
        }
    };
    walk(root);
    return files;
}

} // namespace

// Each test function, and each data row of one, gets its own empty temporary folder, so no test
// sees another's files.
class ClipFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void choiceTakesTheFirstFolderThatWill_data();
    void choiceTakesTheFirstFolderThatWill();
    void firstCopyOfTheDemoHasEveryFileAndIsTheUsers();
    void existingCopyIsNeverOverwritten();
    void copyCutShortLeavesNothingThatLooksFinished();
    void lastFolderAndDemoCopyLiveInTheUsersOwnPlaces();
    void programFromTheBuildTreeFindsTheSourceDemo();

private:
    // Only joins the name under the test's folder; nothing is created on disk.
    QString path(const QString &name) const { return m_dir->path() + u'/' + name; }
    // A demo as installed: clips, a list, and a read-only file as packages install them.
    void makeDemo(const QString &at);

    // Made in init and destroyed in cleanup, which removes the folder with everything written
    // under it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void ClipFolderTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here ends the test function before it runs against a folder that does not exist.
    QVERIFY(m_dir->isValid());
}

void ClipFolderTest::cleanup()
{
    m_dir.reset();
}

void ClipFolderTest::makeDemo(const QString &at)
{
    writeBytes(at + "/sounds/a.wav", "clip a");
    writeBytes(at + "/sounds/b.wav", "clip b");
    writeBytes(at + "/list.txt", "hello\r\n");
    // Write permission is taken from everyone, so the copy tests can show the user's copy is
    // writable even though its source is not.
    QVERIFY(QFile::setPermissions(at + "/list.txt", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
}

void ClipFolderTest::choiceTakesTheFirstFolderThatWill_data()
{
    QTest::addColumn<bool>("startHasClips");
    QTest::addColumn<QString>("remembered"); // none, there, there without clips, gone, a file
    QTest::addColumn<QString>("demo");       // installed, none
    QTest::addColumn<QString>("copy");       // none yet, made, no data folder
    // The kind of folder the choice must report; its expected path follows from it in the test.
    QTest::addColumn<ClipFolder::Source>("source");

    using S = ClipFolder::Source;
    // Rows run from most to least preferred: each later row takes away what an earlier one relied
    // on, e.g. here the start folder has clips, so a remembered folder and a demo copy are passed
    // over.
    QTest::newRow("start folder with clips wins") << true << "there" << "installed" << "made" << S::StartDirectory;
    QTest::newRow("else the folder last opened") << false << "there" << "installed" << "made" << S::Remembered;
    // A remembered folder that exists still wins with no clips in it, while an empty start folder
    // does not.
    QTest::newRow("last opened, even without clips") << false << "there without clips" << "installed" << "none yet"
                                                     << S::Remembered;
    QTest::newRow("last opened is gone: the demo copy, made now") << false << "gone" << "installed" << "none yet"
                                                                  << S::DemoCopy;
    // The remembered path is a file, so it counts the same as one that is gone.
    QTest::newRow("last opened is a file now") << false << "a file" << "installed" << "none yet" << S::DemoCopy;
    QTest::newRow("nothing opened yet: the demo copy") << false << "none" << "installed" << "none yet" << S::DemoCopy;
    QTest::newRow("demo copy made before") << false << "none" << "installed" << "made" << S::DemoCopy;
    // A copy made before is used even when there is no installed demo to copy from.
    QTest::newRow("copy made before, demo since removed") << false << "none" << "none" << "made" << S::DemoCopy;
    QTest::newRow("no demo and no copy: the start folder all the same")
        << false << "none" << "none" << "none yet" << S::NothingBetter;
    // With no place to put a copy, the choice falls back to the start folder and reports a
    // problem.
    QTest::newRow("no data folder for a copy") << false << "none" << "installed" << "no data folder"
                                               << S::NothingBetter;
}

void ClipFolderTest::choiceTakesTheFirstFolderThatWill()
{
    QFETCH(bool, startHasClips);
    QFETCH(QString, remembered);
    QFETCH(QString, demo);
    QFETCH(QString, copy);
    QFETCH(ClipFolder::Source, source);

    // The demo copy's path lies under the test folder but is not created here; the two empty
    // members are filled in below according to the row.
    ClipFolder::Places places{path("start"), {}, {}, path("data/clipseq/demo")};
    QVERIFY(QDir().mkpath(places.startDirectory));
    if (startHasClips)
        writeBytes(places.startDirectory + "/sounds/a.wav", "a");
    // Any value but "none" sets the path; for "gone" nothing is made there.
    if (remembered != "none")
        places.remembered = path("last");
    if (remembered == "there")
        writeBytes(places.remembered + "/sounds/a.wav", "a");
    if (remembered == "there without clips")
        QVERIFY(QDir().mkpath(places.remembered));
    if (remembered == "a file")
        writeBytes(places.remembered, "a");
    if (demo == "installed") {
        places.installedDemo = path("share/clipseq/demo");
        makeDemo(places.installedDemo);
    }
    // A copy holding only the user's own list, so the test can see it was not replaced by the
    // demo's.
    if (copy == "made")
        writeBytes(places.demoCopy + "/list.txt", "the user's own");
    if (copy == "no data folder")
        places.demoCopy.clear();

    const ClipFolder::Choice choice = ClipFolder::choose(places);
    QCOMPARE(choice.source, source);
    // NothingBetter reports the start folder as well, the same path as StartDirectory.
    const QMap<ClipFolder::Source, QString> expected = {{ClipFolder::Source::StartDirectory, places.startDirectory},
                                                        {ClipFolder::Source::Remembered, places.remembered},
                                                        {ClipFolder::Source::DemoCopy, places.demoCopy},
                                                        {ClipFolder::Source::NothingBetter, places.startDirectory}};
    QCOMPARE(choice.path, expected[source]);
    // A problem is given exactly when nothing better than the start folder was found.
    QCOMPARE(choice.problem.isEmpty(), source != ClipFolder::Source::NothingBetter);
    // An existing copy must keep the user's text; a copy made now must match the installed demo
    // file for file; a copy not chosen must not have been made at all.
    if (copy == "made")
        QCOMPARE(fileBytes(path("data/clipseq/demo/list.txt")), QByteArray("the user's own"));
    else if (source == ClipFolder::Source::DemoCopy)
        QCOMPARE(tree(places.demoCopy), tree(places.installedDemo));
    else if (copy == "none yet")
        QVERIFY(!QFileInfo::exists(places.demoCopy)); // made only when it is the choice
}

void ClipFolderTest::firstCopyOfTheDemoHasEveryFileAndIsTheUsers()
{
    makeDemo(path("demo"));
    // A file two folders deep shows the copy goes down every level.
    writeBytes(path("demo/sounds/deeper/c.wav"), "clip c");
    // Neither the copy nor its parent folders exist yet, so they are all made.
    const QString copy = path("home/.local/share/clipseq/demo"); // no folder of that path yet
    QString error;
    QVERIFY2(ClipFolder::ensureCopy(path("demo"), copy, &error), qPrintable(error));
    QCOMPARE(tree(copy), tree(path("demo")));
    // Four files: a.wav, b.wav, deeper/c.wav and list.txt.
    QCOMPARE(tree(copy).size(), 4);
    // Installed read-only, the list is the user's to save in the copy.
    QVERIFY(QFileInfo(copy + "/list.txt").permission(QFile::WriteOwner));
    // The copied folder must itself be writable and enterable by the user, not only its files.
    QVERIFY(QFileInfo(copy).permission(QFile::WriteOwner | QFile::ExeOwner));
    // Only the finished copy may remain in the parent; no working folder is left beside it.
    QCOMPARE(QDir(path("home/.local/share/clipseq")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"demo"}); // nothing left beside it
}

void ClipFolderTest::existingCopyIsNeverOverwritten()
{
    makeDemo(path("demo"));
    // The user's copy: their own list, a clip they removed, one they added.
    const QString copy = path("copy");
    writeBytes(copy + "/list.txt", "mine\r\n");
    writeBytes(copy + "/sounds/z.wav", "their clip");
    // A snapshot taken before the call, to compare against after it.
    const QMap<QString, QByteArray> before = tree(copy);
    // An existing copy counts as success, and none of the demo's files are added or put back.
    QVERIFY(ClipFolder::ensureCopy(path("demo"), copy));
    QCOMPARE(tree(copy), before);

    // Something else of that name is left alone too, and not taken for a folder.
    writeBytes(path("not a folder"), "a file");
    QString error;
    // A file at the copy's path is a failure, reported by the name of that path.
    QVERIFY(!ClipFolder::ensureCopy(path("demo"), path("not a folder"), &error));
    QVERIFY2(error.contains("not a folder"), qPrintable(error));
    QCOMPARE(fileBytes(path("not a folder")), QByteArray("a file"));
}

void ClipFolderTest::copyCutShortLeavesNothingThatLooksFinished()
{
    makeDemo(path("demo"));
    // Copied in name order, this one fails after the others went through.
    QVERIFY(QFile::link(path("nowhere"), path("demo/sounds/zz.wav")));
    const QString copy = path("share/clipseq/demo");
    QString error;
    QVERIFY(!ClipFolder::ensureCopy(path("demo"), copy, &error));
    QVERIFY2(error.contains("zz.wav"), qPrintable(error));
    // The files copied before the failure do not appear under the copy's path.
    QVERIFY(!QFileInfo::exists(copy));
    QCOMPARE(QDir(path("share/clipseq")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{});

    // The next start tries again, and succeeds once the demo is whole.
    QVERIFY(QFile::remove(path("demo/sounds/zz.wav")));
    // The same call to the same path now succeeds, so the failed attempt left nothing that stands
    // in its way.
    QVERIFY(ClipFolder::ensureCopy(path("demo"), copy, &error));
    QCOMPARE(tree(copy), tree(path("demo")));
}

void ClipFolderTest::lastFolderAndDemoCopyLiveInTheUsersOwnPlaces()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // Refuses to run unless both XDG homes are under the temporary folder, so the user's real
    // settings and data are never touched.
    QVERIFY2(config.startsWith(QDir::tempPath()) && data.startsWith(QDir::tempPath()), "not a private home");
    // The demo copy's place follows XDG_DATA_HOME.
    QCOMPARE(ClipFolder::demoCopy(), data + "/clipseq/demo");

    ClipFolder::remember(m_dir->path());
    QCOMPARE(ClipFolder::remembered(), m_dir->path());
    const QString file = config + "/clipseq/clipseq.conf";
    // The remembered folder is stored as text in an INI file under XDG_CONFIG_HOME, under the key
    // clipFolder.
    QVERIFY(fileBytes(file).contains(m_dir->path().toUtf8()));
    QCOMPARE(QSettings(file, QSettings::IniFormat).value("clipFolder").toString(), m_dir->path());
}

void ClipFolderTest::programFromTheBuildTreeFindsTheSourceDemo()
{
    // Nothing is installed beside a test program: the build links the source tree's demo where
    // an installed one would be, relative to the program.
    const QString demo = ClipFolder::installedDemo();
    // section(u'/', 0, -3) drops the last two parts of the program's folder, e.g.
    // "/b/build/tests/ui" gives "/b/build", where the demo must be found.
    QVERIFY2(demo.startsWith(QCoreApplication::applicationDirPath().section(u'/', 0, -3)), qPrintable(demo));
    QVERIFY(ClipFolder::hasClips(demo));
    QVERIFY(QFileInfo::exists(demo + "/sounds/a.wav"));
    QVERIFY(QFileInfo::exists(demo + "/list.txt"));
}

// Returns what QTest::qExec returns, 0 when every test passed.
int runClipFolderTests(int argc, char *argv[])
{
    ClipFolderTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "clipfoldertest.moc"
