#include "applicationid.h"
#include "clipfolder.h"
#include "mainwindow.h"
#include "pulsesink.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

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

// Reads the command line into *folder (empty when none is named); returns the exit status when
// the program ends here (help, version, a usage error).
std::optional<int> readCommandLine(const QStringList &arguments, QString *folder)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Type a phrase and hear one sound clip per character.\n\n"
        "The program works in a clip folder: its sounds/ folder holds the clips, its list.txt the\n"
        "phrases. Without FOLDER it works in the folder it was started in when that has a sounds/\n"
        "folder; else in the folder last opened; else in its own copy of the demo folder."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The clip folder to work in."),
                                 QStringLiteral("[FOLDER]"));
    if (!parser.parse(arguments)) {
        printError(parser.errorText() + QStringLiteral(" Try \"clipseq --help\"."));
        return UsageError;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")) || parser.isSet(version))
        parser.process(arguments); // prints what was asked for and ends the program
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

    // The window needs a display before its application can even be made; without one, a plain
    // application still answers --help and a wrong folder, as a program run in a terminal should.
    const bool hasDisplay = isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
    const std::unique_ptr<QCoreApplication> app = hasDisplay ? std::make_unique<QApplication>(argc, argv)
                                                             : std::make_unique<QCoreApplication>(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("clipseq"));
    QString named;
    if (const std::optional<int> status = readCommandLine(QCoreApplication::arguments(), &named))
        return *status;

    const QString startedIn = QDir::currentPath();
    if (!named.isEmpty()) {
        QString error;
        if (!ClipFolder::enter(named, &error)) {
            printError(error);
            return UsageError;
        }
    }
    if (!hasDisplay) {
        printError(QStringLiteral("no graphical display to open a window on (neither DISPLAY nor "
                                  "WAYLAND_DISPLAY is set). Start it from a desktop session."));
        return 1;
    }

    if (!named.isEmpty()) {
        ClipFolder::remember(QDir::currentPath());
    } else {
        const ClipFolder::Choice choice = ClipFolder::choose(ClipFolder::places());
        if (!choice.problem.isEmpty())
            qWarning("%s", qPrintable(choice.problem));
        QString error;
        if (!ClipFolder::enter(choice.path, &error))
            qWarning("%s The program works in \"%s\".", qPrintable(error), qPrintable(startedIn));
    }

    // Outlives the window, whose sequencer may still be sounding. The server's mixers show the
    // program by the desktop's name, id and icon for it.
    PulseSink sink(SinkIdentity{"Clip sequencer", ApplicationId, ApplicationId});
    MainWindow window(sink);
    window.prepareFirstShow(startedIn);
    window.show();
    return QApplication::exec();
}
