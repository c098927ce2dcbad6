// The program as a user starts it: the built clipseq with a folder, with none, with --help, and
// with a folder it cannot work in. Each runs in the test's private home, offscreen or without a
// display, with no sound server to reach.

#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long enough for a loaded machine; a program still running by then has opened its window.
constexpr int FinishMs = 60000;

// An X display no server answers at: a window's application made for it ends the program.
const QString UnreachableDisplay = QStringLiteral(":4093");

// `display` is offscreen, or without one the X display named by `x11` (none when empty); `locale`
// is the user's, when given.
QProcessEnvironment programEnvironment(bool display, const QString &x11 = {}, const QString &locale = {})
{
    // Starts from the test's own environment, so the XDG homes set for the run reach the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!locale.isEmpty()) {
        // LANGUAGE is removed so it cannot override the locale given here; LC_ALL overrides LANG
        // and every other LC_ setting.
        env.remove("LANGUAGE");
        env.insert("LC_ALL", locale);
    }
    // Every display setting is cleared first, so the only display the program can find is the one
    // chosen below.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (display)
        env.insert("QT_QPA_PLATFORM", "offscreen");
    else if (!x11.isEmpty())
        env.insert("DISPLAY", x11);
    // A socket path that does not exist, so the program's sound never reaches a real server.
    env.insert("PULSE_SERVER", "unix:/nonexistent/clipseq-test"); // never the machine's sound
    return env;
}

// status stays -1 when the program timed out or crashed, so no test expecting 0, 1 or 2 passes
// then.
struct Finished {
    int status = -1;
    QString out;
    QString err;
};

Finished run(const QStringList &arguments, bool display, const QString &in, const QString &x11 = {},
             const QString &locale = {})
{
    QProcess program;
    program.setProcessEnvironment(programEnvironment(display, x11, locale));
    program.setWorkingDirectory(in);
    program.start(QStringLiteral(CLIPSEQ_PROGRAM), arguments);
    // A program still running at the deadline is killed and waited for, so no process is left
    // behind, and a default Finished with status -1 is returned.
    if (!program.waitForFinished(FinishMs)) {
        program.kill();
        program.waitForFinished();
        return {};
    }
    // Output is read only after the program has ended, so everything it wrote to either stream is
    // there.
    const bool normal = program.exitStatus() == QProcess::NormalExit;
    return {normal ? program.exitCode() : -1, QString::fromLocal8Bit(program.readAllStandardOutput()),
            QString::fromLocal8Bit(program.readAllStandardError())};
}

} // namespace

// Runs the built program as a separate process and checks its exit status, stdout, stderr and what
// it leaves in the private XDG homes.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void helpAndVersionAnswerWithoutADisplay_data();
    void helpAndVersionAnswerWithoutADisplay();
    void commandLineSpeaksTheUsersLanguage_data();
    void commandLineSpeaksTheUsersLanguage();
    void wrongCommandLineEndsBeforeAnyWindow_data();
    void wrongCommandLineEndsBeforeAnyWindow();
    void commandLineIsAnsweredBeforeTheDisplayIsReached_data();
    void commandLineIsAnsweredBeforeTheDisplayIsReached();
    void namedFolderIsUsedAndRemembered();
    void folderNameThatIsNotUtf8IsRefusedAsSuch();
    void settingsFileThatIsNoRegularFileIsLeftAloneAndTold_data();
    void settingsFileThatIsNoRegularFileIsLeftAloneAndTold();
    void installedProgramStartedWithoutFolderCopiesItsDemo();

private:
    // Only joins the name under the test's folder; nothing is created on disk.
    QString path(const QString &name) const { return m_dir->path() + u'/' + name; }
    // Starts the program and waits until `sign` exists; the program is left running.
    void startUntil(QProcess &program, const QString &executable, const QStringList &arguments, const QString &sign);

    // Made in init and destroyed in cleanup, so every test and data row starts in an empty working
    // folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void CommandLineTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void CommandLineTest::cleanup()
{
    m_dir.reset();
}

void CommandLineTest::helpAndVersionAnswerWithoutADisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QStringList>("said");
    // The program names itself as users call it, not by the path it was started from.
    const QStringList usage = {"Usage: clipseq [options] [FOLDER]\n", "--version", "sounds/", "list.txt"};
    // Each option is tried both offscreen and with no display at all, so it must answer without
    // one.
    QTest::newRow("--help, no display") << "--help" << false << usage;
    QTest::newRow("-h, offscreen") << "-h" << true << usage;
    QTest::newRow("--version, no display") << "--version" << false << QStringList{"clipseq " CLIPSEQ_VERSION};
    QTest::newRow("--version, offscreen") << "--version" << true << QStringList{"clipseq " CLIPSEQ_VERSION};
}

void CommandLineTest::helpAndVersionAnswerWithoutADisplay()
{
    QFETCH(QString, option);
    QFETCH(bool, display);
    QFETCH(QStringList, said);
    const Finished done = run({option}, display, m_dir->path());
    QCOMPARE(done.status, 0);
    for (const QString &words : said)
        QVERIFY2(done.out.contains(words), qPrintable(words + " not in: " + done.out));
}

void CommandLineTest::commandLineSpeaksTheUsersLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // The text must start the stream, e.g. "Aufruf: clipseq …" as the very first output in German.
    QTest::addColumn<QString>("said"); // on stdout, or on stderr when the status is not 0
    const QStringList help{"--help"};
    // The German error message uses the typographic German quotation marks, not plain ones.
    QTest::newRow("German help") << "de_DE.UTF-8" << help << 0
                                 << "Aufruf: clipseq [Optionen] [FOLDER]\nEinen Satz eintippen";
    QTest::newRow("German error") << "de_DE.UTF-8" << QStringList{"nirgends"} << 2
                                  << "clipseq: Es gibt keinen Ordner \u201Enirgends\u201C.\n";
    // The C locale gives the same English text as an English locale.
    QTest::newRow("C help") << "C" << help << 0 << "Usage: clipseq [options] [FOLDER]\nType a phrase";
    QTest::newRow("English error") << "en_US.UTF-8" << QStringList{"nowhere"} << 2
                                   << "clipseq: There is no folder \"nowhere\".\n";
}

void CommandLineTest::commandLineSpeaksTheUsersLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    // Run with no display, so the answer must come before any window is attempted.
    const Finished done = run(arguments, false, m_dir->path(), {}, locale);
    QCOMPARE(done.status, status);
    const QString &where = status == 0 ? done.out : done.err;
    QVERIFY2(where.startsWith(said), qPrintable(where));
}

void CommandLineTest::wrongCommandLineEndsBeforeAnyWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said");
    // An absolute path that is not created, expected back word for word in the message.
    const QString missing = QDir::tempPath() + "/clipseq-no-such-folder";
    QTest::newRow("missing folder, offscreen") << QStringList{missing} << true << 2
                                               << QStringList{"There is no folder", missing};
    QTest::newRow("missing folder, no display") << QStringList{missing} << false << 2
                                                << QStringList{"There is no folder", missing};
    // "file" and "locked" are made by the test in the working folder before each run.
    QTest::newRow("a file, not a folder") << QStringList{"file"} << true << 2
                                          << QStringList{"\"file\" is not a folder"};
    // The folder has no execute bit, so it cannot be entered; the message must carry the system's
    // reason.
    QTest::newRow("a folder that cannot be entered") << QStringList{"locked"} << true << 2
                                                     << QStringList{"locked", "Permission denied"};
    QTest::newRow("two folders") << QStringList{".", "."} << true << 2 << QStringList{"One clip folder at most"};
    QTest::newRow("unknown option") << QStringList{"--loud"} << true << 2 << QStringList{"loud", "--help"};
    // Usage errors are told on stderr alone, from the desktop's menu too: no window waits for a click.
    QTest::newRow("unknown option, from the launcher")
        << QStringList{"--from-launcher", "--loud"} << true << 2 << QStringList{"loud", "--help"};
    QTest::newRow("two folders, from the launcher")
        << QStringList{"--from-launcher", ".", "."} << true << 2 << QStringList{"One clip folder at most"};
    // A good folder with no display ends with 1, not the 2 used for command-line errors.
    QTest::newRow("good folder, no display") << QStringList{"."} << false << 1 << QStringList{"no graphical display"};
}

void CommandLineTest::wrongCommandLineEndsBeforeAnyWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    writeBytes(path("file"), "x");
    QVERIFY(QDir().mkdir(path("locked")));
    QVERIFY(QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::WriteOwner));
    if (arguments == QStringList{"locked"} && geteuid() == 0)
        QSKIP("root enters any folder");
    const Finished done = run(arguments, display, m_dir->path());
    // The execute bit is given back before any check, since a failed check returns at once and the
    // folder must be removable in cleanup.
    QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(done.status, status);
    QVERIFY2(done.err.contains("clipseq: "), qPrintable(done.err));
    for (const QString &words : said)
        QVERIFY2(done.err.contains(words), qPrintable(words + " not in: " + done.err));
    // Errors leave stdout empty.
    QCOMPARE(done.out, QString());
    // Nothing was remembered or copied on the way out.
    QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/clipseq/demo"));
}

// Each case runs against an X display nobody answers; reaching it would end the program with other
// output, so the expected answer shows the command line was handled first.
void CommandLineTest::commandLineIsAnsweredBeforeTheDisplayIsReached_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString nothing;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QString("Usage: clipseq") << nothing;
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QString("clipseq " CLIPSEQ_VERSION "\n") << nothing;
    QTest::newRow("unknown option") << QStringList{"--loud"} << 2 << nothing
                                    << QString("clipseq: Unknown option 'loud'.");
    QTest::newRow("two folders") << QStringList{".", "."} << 2 << nothing
                                 << QString("clipseq: One clip folder at most.");
    QTest::newRow("missing folder") << QStringList{"no-such-folder"} << 2 << nothing
                                    << QString("clipseq: There is no folder \"no-such-folder\".");
}

void CommandLineTest::commandLineIsAnsweredBeforeTheDisplayIsReached()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Finished done = run(arguments, false, m_dir->path(), UnreachableDisplay);
    QCOMPARE(done.status, status);
    QVERIFY2(done.out.startsWith(out), qPrintable(done.out));
    QVERIFY2(done.err.startsWith(err), qPrintable(done.err));
    // An empty expectation means that stream must be empty, since startsWith of an empty string
    // always holds.
    if (out.isEmpty())
        QCOMPARE(done.out, QString());
    if (err.isEmpty())
        QCOMPARE(done.err, QString());
}

void CommandLineTest::startUntil(QProcess &program, const QString &executable, const QStringList &arguments,
                                 const QString &sign)
{
    // Always offscreen, and always from the "start" folder, which the caller must have made.
    program.setProcessEnvironment(programEnvironment(true));
    program.setWorkingDirectory(path("start"));
    program.start(executable, arguments);
    QVERIFY(program.waitForStarted());
    // Stops waiting as soon as the program has ended, without the full timeout.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(sign) || program.state() == QProcess::NotRunning, FinishMs);
    // A program that ended before `sign` appeared fails the test, showing what it wrote to stderr.
    QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
}

void CommandLineTest::namedFolderIsUsedAndRemembered()
{
    QVERIFY(QDir().mkpath(path("start")));
    writeBytes(path("clips/sounds/a.wav"), "a");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/clipseq/clipseq.conf";
    // Removed first, so the file's appearance shows this start wrote it.
    QFile::remove(config);
    QProcess program;
    // The relative name is resolved from "start", the working folder.
    startUntil(program, QStringLiteral(CLIPSEQ_PROGRAM), {"../clips"}, config); // relative to where it starts
    program.kill();
    program.waitForFinished();
    QSettings settings(config, QSettings::IniFormat);
    // Stored as a canonical absolute path: "../clips" from "start" becomes the test folder's
    // "clips", with any links in it resolved.
    QCOMPARE(settings.value("clipFolder").toString(), QFileInfo(path("clips")).canonicalFilePath());
}

void CommandLineTest::folderNameThatIsNotUtf8IsRefusedAsSuch()
{
    // The last byte cannot stand alone in UTF-8; ::mkdir takes the bytes as they are.
    const QByteArray name = QFile::encodeName(m_dir->path()) + "/caf\xE9";
    QCOMPARE(::mkdir(name.constData(), 0700), 0);
    // The name goes through the shell as bytes: Qt's own process arguments are text.
    QProcess program;
    program.setProcessEnvironment(programEnvironment(true));
    program.setWorkingDirectory(m_dir->path());
    // The shell passes the program's path as $0 and printf writes the same byte in octal; exec
    // lets the program's exit code be the one read.
    program.start("/bin/sh", {"-c", "exec \"$0\" \"$(printf 'caf\\351')\"", QStringLiteral(CLIPSEQ_PROGRAM)});
    QVERIFY(program.waitForFinished(FinishMs));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    // 2, as for other command-line errors, with a message naming the encoding and not a missing
    // folder.
    QCOMPARE(program.exitCode(), 2);
    QVERIFY2(err.contains("is not valid UTF-8; rename it"), qPrintable(err));
    QVERIFY2(!err.contains("There is no folder"), qPrintable(err));
}

void CommandLineTest::settingsFileThatIsNoRegularFileIsLeftAloneAndTold_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a pipe") << "fifo";
    QTest::newRow("a folder") << "folder";
}

// A pipe as the settings file must not block the start: it is neither read nor written.
void CommandLineTest::settingsFileThatIsNoRegularFileIsLeftAloneAndTold()
{
    QFETCH(QString, kind);
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/clipseq/clipseq.conf";
    QFile::remove(config);
    QVERIFY(QDir().mkpath(QFileInfo(config).path()));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(config).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(config));
    QVERIFY(QDir().mkpath(path("start")));
    writeBytes(path("clips/sounds/a.wav"), "a");

    QProcess program;
    program.setProcessEnvironment(programEnvironment(true));
    program.setWorkingDirectory(path("start"));
    program.start(QStringLiteral(CLIPSEQ_PROGRAM), {"../clips"});
    QVERIFY(program.waitForStarted());
    QString err;
    // Each poll drains stderr, so the text is gathered in `err` until the message appears or the
    // program ends.
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromLocal8Bit(program.readAllStandardError())).contains("not be remembered")
                                 || program.state() == QProcess::NotRunning,
                             FinishMs);
    // Whether it still ran is taken before the kill, and the settings path is checked before it is
    // removed.
    const bool running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished();
    const QFileInfo info(config);
    const bool leftAsItWas = kind == "fifo" ? info.exists() && !info.isFile() : info.isDir();
    // Removed before any check fails and returns, since the XDG home outlives this test's
    // temporary folder.
    if (kind == "fifo")
        QFile::remove(config);
    else
        QDir().rmdir(config);
    // The program must keep running despite the settings file, tell the user, and name its path.
    QVERIFY2(running, qPrintable(err));
    QVERIFY2(err.contains(config), qPrintable(err));
    QVERIFY(leftAsItWas);
}

void CommandLineTest::installedProgramStartedWithoutFolderCopiesItsDemo()
{
    // An installation of its own: the program, and a demo it can be told by.
    QVERIFY(QDir().mkpath(path("prefix/bin")));
    // A copy of the built program in prefix/bin finds the demo under prefix/share relative to
    // itself.
    QVERIFY(QFile::copy(QStringLiteral(CLIPSEQ_PROGRAM), path("prefix/bin/clipseq")));
    writeBytes(path("prefix/share/clipseq/demo/sounds/a.wav"), "a");
    // Text found in no other demo, so the copy can be traced to this installation.
    writeBytes(path("prefix/share/clipseq/demo/list.txt"), "from this installation\r\n");
    // A start folder without sounds/ is passed over, so the choice goes to the demo copy.
    QVERIFY(QDir().mkpath(path("start"))); // as the home folder: no sounds/
    // A user who has opened no folder yet and has no copy of the demo.
    QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + "/clipseq/clipseq.conf");
    const QString copy = qEnvironmentVariable("XDG_DATA_HOME") + "/clipseq/demo";
    QDir(copy).removeRecursively();
    // Half copies: one a start cut short left, one of a start still copying (this process).
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + "/clipseq/";
    // A half copy whose name holds no running process id, left by an earlier start, which the
    // program must remove.
    writeBytes(data + ".demo.partial-Ab12Cd/sounds/a.wav", "half");
    // Named with this test's own process id, a process still running, so the program must leave it
    // in place.
    const QString stillCopying = data + ".demo.partial-" + QString::number(QCoreApplication::applicationPid()) + "-Xy34Zw";
    writeBytes(stillCopying + "/list.txt", "half");

    QProcess program;
    // The copy's list appearing is the sign the program has chosen and made it.
    startUntil(program, path("prefix/bin/clipseq"), {}, copy + "/list.txt");
    program.kill();
    program.waitForFinished();
    QFile list(copy + "/list.txt");
    QVERIFY(list.open(QIODevice::ReadOnly));
    // The list comes from this installation's demo, not from the source tree's.
    QCOMPARE(list.readAll(), QByteArray("from this installation\r\n"));
    QVERIFY(QFileInfo::exists(copy + "/sounds/a.wav"));
    QVERIFY(!QFileInfo::exists(data + ".demo.partial-Ab12Cd"));
    QVERIFY(QFileInfo::exists(stillCopying));
    QVERIFY(QDir(stillCopying).removeRecursively());
    // Removed so the next test starts with no copy, as this one did.
    QVERIFY(QDir(copy).removeRecursively()); // the next test's user has none either
}

// Returns what QTest::qExec returns, 0 when every test passed.
int runCommandLineTests(int argc, char *argv[])
{
    CommandLineTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "commandlinetest.moc"
