// SPDX-License-Identifier: MIT
#include "applicationicon.h"
#include "applicationid.h"
#include "clipfolder.h"
#include "mainwindow.h"
#include "sinkchoice.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr int UsageError = 2;

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

void printError(const QString &message)
{
    std::fprintf(stderr, "clipseq: %s\n", qPrintable(message));
}

// Options the window's application takes for itself (Qt's own). They are accepted here and left
// to it, and kept out of the help.
void acceptQtOptions(QCommandLineParser &parser)
{
    const char *const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                     "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style",
                                     "stylesheet", "qmljsdebugger"};
    const char *const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char *name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Reads the command line into *folder (empty when none is named); returns the exit status when
// the program ends here (help, version, a usage error). It runs before any application object
// exists: the window's would connect to the display first, and one that does not answer would
// end the program before it could even print its help.
std::optional<int> readCommandLine(const QStringList &arguments, QString *folder)
{
    QCommandLineParser parser;
    // Qt's options are words after one dash (-platform xcb), as Qt programs take them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Type a phrase and hear one sound clip per character.\n\n"
        "The program works in a clip folder: its sounds/ folder holds the clips, its list.txt the\n"
        "phrases. Without FOLDER it works in the folder it was started in when that has a sounds/\n"
        "folder; else in the folder last opened; else in its own copy of the demo folder."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The clip folder to work in."),
                                 QStringLiteral("[FOLDER]"));
    acceptQtOptions(parser);
    if (!parser.parse(arguments)) {
        printError(parser.errorText() + QStringLiteral(" Try \"clipseq --help\"."));
        return UsageError;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")) || parser.isSet(version)) {
        // Qt prints these only while an application object exists; a plain one needs no display.
        // Made with the program's plain name, so the usage line shows no path.
        int argc = 1;
        char name[] = "clipseq";
        char *argv[] = {name, nullptr};
        const QCoreApplication answering(argc, argv);
        parser.process(arguments); // prints what was asked for and ends the program
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        printError(QStringLiteral("One clip folder at most. Try \"clipseq --help\"."));
        return UsageError;
    }
    *folder = positional.value(0);
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("clipseq"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLIPSEQ_VERSION));

    // A name Qt cannot decode cannot be opened through it either: say so rather than "no folder".
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        if (QFile::encodeName(QFile::decodeName(raw)) != raw) {
            printError(QStringLiteral("\"%1\" is not valid UTF-8; rename it.").arg(QFile::decodeName(raw)));
            return UsageError;
        }
    }
    // The usage line names the program as users call it, not by the path it was started from.
    QStringList arguments{QStringLiteral("clipseq")};
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    QString named;
    if (const std::optional<int> status = readCommandLine(arguments, &named))
        return *status;

    // A folder that cannot be worked in is a usage error too, told before the display is reached.
    const QString startedIn = QDir::currentPath();
    if (!named.isEmpty()) {
        QString error;
        if (!ClipFolder::check(named, &error)) {
            printError(error);
            return UsageError;
        }
    }
    if (!isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        printError(QStringLiteral("no graphical display to open a window on (neither DISPLAY nor "
                                  "WAYLAND_DISPLAY is set). Start it from a desktop session."));
        return 1;
    }
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ApplicationId));

    QString folder = named;
    if (!named.isEmpty()) {
        ClipFolder::remember(QFileInfo(named).absoluteFilePath());
    } else {
        const ClipFolder::Choice choice = ClipFolder::choose(ClipFolder::places());
        if (!choice.problem.isEmpty())
            qWarning("%s", qPrintable(choice.problem));
        QString error;
        folder = choice.path;
        if (!ClipFolder::check(folder, &error)) {
            qWarning("%s The program works in \"%s\".", qPrintable(error), qPrintable(startedIn));
            folder = startedIn;
        }
    }
    if (const QString problem = ClipFolder::settingsProblem(); !problem.isEmpty())
        qWarning("%s", qPrintable(problem));

    QApplication::setWindowIcon(applicationIcon());
    // Outlives the window, whose sequencer may still be sounding. The server's mixers show the
    // program by the desktop's name, id and icon for it.
    const SinkChoice choice = SinkChoice::fromEnvironment();
    if (choice.reason == SinkChoice::Reason::NoPipeWireDaemon || choice.reason == SinkChoice::Reason::UnknownSinkAsked)
        qWarning("Sound plays on %s: %s.", choice.name(), choice.because());
    const std::unique_ptr<AudioSink> sink = choice.makeSink(SinkIdentity{"Clip sequencer", ApplicationId, ApplicationId});
    MainWindow window(*sink);
    window.setWindowIcon(QApplication::windowIcon());
    window.prepareFirstShow(startedIn, folder);
    window.show();
    return QApplication::exec();
}
