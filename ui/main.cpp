#include "clipfolder.h"
#include "mainwindow.h"
#include "pulseoutput.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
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
    // A name Qt cannot decode cannot be opened through it either: say so rather than "no folder".
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        if (QFile::encodeName(QFile::decodeName(raw)) != raw) {
            printError(QStringLiteral("\"%1\" is not valid UTF-8; rename it.").arg(QFile::decodeName(raw)));
            return UsageError;
        }
    }
    QString named;
    if (const std::optional<int> status = readCommandLine(QCoreApplication::arguments(), &named))
        return *status;

    const QString startedIn = QDir::currentPath();
    if (!named.isEmpty()) {
        QString error;
        if (!ClipFolder::check(named, &error)) {
            printError(error);
            return UsageError;
        }
    }
    if (!hasDisplay) {
        printError(QStringLiteral("no graphical display to open a window on (neither DISPLAY nor "
                                  "WAYLAND_DISPLAY is set). Start it from a desktop session."));
        return 1;
    }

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

    PulseOutput output; // outlives the window, whose player may still be sounding
    MainWindow window(output);
    window.prepareFirstShow(startedIn, folder);
    window.show();
    return QApplication::exec();
}
