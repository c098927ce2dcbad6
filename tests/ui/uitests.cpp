// Runs the window, clip folder, command line, hostile folder, translation and voice tests in one program, in a home of its own:
// settings and the demo copy they make never touch the user's.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <string>

int runMainWindowTests(int argc, char *argv[]);
int runClipFolderTests(int argc, char *argv[]);
int runCommandLineTests(int argc, char *argv[]);
int runHostileFolderTests(int argc, char *argv[]);
int runTranslationTests(int argc, char *argv[]);
int runVoiceDialogTests(int argc, char *argv[]);

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Before the application exists: QSettings and QStandardPaths read these once.
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(home.path() + u'/' + QString::fromLatin1(name).toLower()));

    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTest::setMainSourcePath(__FILE__);
    // "uitests window|folder|commandline|hostile|translation|voices [Qt Test arguments]" runs one class: a test function named
    // on the command line is then looked for in that class only.
    const std::map<std::string, int (*)(int, char *[])> classes = {
        {"window", runMainWindowTests},
        {"folder", runClipFolderTests},
        {"commandline", runCommandLineTests},
        {"hostile", runHostileFolderTests},
        {"translation", runTranslationTests},
        {"voices", runVoiceDialogTests}};
    if (argc > 1 && classes.count(argv[1])) {
        const auto run = classes.at(argv[1]);
        argv[1] = argv[0];
        return run(argc - 1, argv + 1);
    }
    int failed = 0;
    for (const auto &[name, run] : classes)
        failed |= run(argc, argv);
    return failed;
}
