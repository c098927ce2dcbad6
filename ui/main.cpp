// SPDX-License-Identifier: MIT
#include "applicationicon.h"
#include "applicationid.h"
#include "clipfolder.h"
#include "mainwindow.h"
#include "phraseexporter.h"
#include "sequencer.h"
#include "sinkchoice.h"
#include "starterror.h"
#include "translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr int UsageError = 2;

// The translations' context for this file's texts.
struct CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
};

// What --export asks for; an empty target when it is not given.
struct ExportOptions {
    QString target;
    QString pause = QStringLiteral("0");
    Pacing pacing = Pacing::AsPlayed;
    QString phrase;
    Voice voice;
};

// What the command line asks for.
struct Request {
    QString folder;            // empty when none is named
    bool fromLauncher = false; // started from the desktop's menu: errors are shown, not only printed
    ExportOptions exporting;
};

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

// Reads the command line into *request; returns the exit status when the program ends here (help,
// version, a usage error). It runs before the window's application object exists, which would
// connect to the display first, and one that does not answer would end the program before it
// could even print its help.
std::optional<int> readCommandLine(const QStringList &arguments, Request *request)
{
    QCommandLineParser parser;
    // Qt's options are words after one dash (-platform xcb), as Qt programs take them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        CommandLine::tr("Type a phrase and hear one sound clip per character.\n\n"
           "The program works in a clip folder: its sounds/ folder holds the clips, its list.txt the\n"
           "phrases. Without FOLDER it works in the folder it was started in when that has a sounds/\n"
           "folder; else in the folder last opened; else in its own copy of the demo folder.\n\n"
           "With --export it opens no window: it writes PHRASE as one WAV file, its clips taken from\n"
           "FOLDER (the current folder without it)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption fromLauncher(QStringLiteral("from-launcher"),
                                          CommandLine::tr("Also show in a window why FOLDER cannot be opened (for the "
                                             "desktop's menu, where nobody reads the error output)."));
    parser.addOption(fromLauncher);
    parser.addPositionalArgument(QStringLiteral("FOLDER"), CommandLine::tr("The clip folder to work in."),
                                 QStringLiteral("[FOLDER]"));
    const QCommandLineOption exportOption(
        QStringLiteral("export"), CommandLine::tr("Write PHRASE to FILE as one WAV file (- for standard output)."),
        QStringLiteral("FILE"));
    const QCommandLineOption pauseOption(
        QStringLiteral("pause"),
        CommandLine::tr("With --export: the pause between clips, as the interval field takes it (0: none)."),
        QStringLiteral("MS"));
    const QCommandLineOption pacingOption(
        QStringLiteral("pacing"),
        CommandLine::tr("With --export: \"played\" (as the window plays it, the default) or \"back-to-back\"."),
        QStringLiteral("PACING"));
    const QCommandLineOption pitchOption(
        QStringLiteral("pitch"),
        CommandLine::tr("With --export: the voice's pitch in semitones, -12 to 12 in tenths (0: the clips' own)."),
        QStringLiteral("ST"));
    const QCommandLineOption variationOption(
        QStringLiteral("variation"),
        CommandLine::tr("With --export: a random pitch offset for each clip, from -CENTS to +CENTS (0 to 200)."),
        QStringLiteral("CENTS"));
    const QCommandLineOption seedOption(
        QStringLiteral("seed"),
        CommandLine::tr("With --export: draw the offsets and the variants from N (0 to 18446744073709551615), so "
                        "that every export of the phrase is the same; without it they are drawn anew."),
        QStringLiteral("N"));
    const QCommandLineOption wordPauseOption(
        QStringLiteral("word-pause"),
        CommandLine::tr("With --export: the pause after a space, in place of --pause there (0 to 32767)."),
        QStringLiteral("MS"));
    const QCommandLineOption punctuationPauseOption(
        QStringLiteral("punctuation-pause"),
        CommandLine::tr("With --export: the pause after punctuation (. , ; : ! ? and their forms in other "
                        "scripts), in place of --pause there (0 to 32767)."),
        QStringLiteral("MS"));
    const QCommandLineOption silentOption(
        QStringLiteral("silent"),
        CommandLine::tr("With --export: characters of PHRASE that sound no clip and take no time."),
        QStringLiteral("CHARS"));
    parser.addOptions({exportOption, pauseOption, pacingOption, pitchOption, variationOption, seedOption,
                       wordPauseOption, punctuationPauseOption, silentOption});
    acceptQtOptions(parser);
    if (!parser.parse(arguments)) {
        printError(parser.errorText() + CommandLine::tr(" Try \"clipseq --help\"."));
        return UsageError;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")) || parser.isSet(version))
        parser.process(arguments); // prints what was asked for and ends the program
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(exportOption)) {
        ExportOptions &exporting = request->exporting;
        if (positional.isEmpty() || positional.size() > 2) {
            printError(CommandLine::tr("--export takes [FOLDER] PHRASE. Try \"clipseq --help\"."));
            return UsageError;
        }
        exporting.target = parser.value(exportOption);
        if (exporting.target.isEmpty()) {
            printError(CommandLine::tr("--export needs a file name (- for standard output)."));
            return UsageError;
        }
        if (parser.isSet(pauseOption))
            exporting.pause = parser.value(pauseOption);
        const QString pacing = parser.value(pacingOption);
        if (pacing == QLatin1String("back-to-back")) {
            exporting.pacing = Pacing::BackToBack;
        } else if (!pacing.isEmpty() && pacing != QLatin1String("played")) {
            printError(CommandLine::tr("--pacing is \"played\" or \"back-to-back\", not \"%1\".").arg(pacing));
            return UsageError;
        }
        if (parser.isSet(pitchOption)) {
            const QString pitch = parser.value(pitchOption);
            const std::optional<int32_t> tenths = Voice::pitchTenthsOf(pitch);
            if (!tenths) {
                printError(CommandLine::tr("--pitch is semitones from -12 to 12 with one decimal at most (as 3.5), "
                                           "not \"%1\".")
                               .arg(pitch));
                return UsageError;
            }
            exporting.voice.pitchTenths = *tenths;
        }
        if (parser.isSet(variationOption)) {
            const QString variation = parser.value(variationOption);
            const bool digits = !variation.isEmpty() && variation.size() <= 3
                                && std::all_of(variation.cbegin(), variation.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
            const int cents = digits ? variation.toInt() : -1;
            if (cents < 0 || cents > Voice::MaxVariationCents) {
                printError(CommandLine::tr("--variation is whole cents from 0 to 200, not \"%1\".").arg(variation));
                return UsageError;
            }
            exporting.voice.variationCents = cents;
        }
        if (parser.isSet(seedOption)) {
            const QString seed = parser.value(seedOption);
            bool ok = !seed.isEmpty()
                      && std::all_of(seed.cbegin(), seed.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
            const qulonglong value = ok ? seed.toULongLong(&ok) : 0;
            if (!ok) {
                printError(CommandLine::tr("--seed is a whole number from 0 to 18446744073709551615, not \"%1\".")
                               .arg(seed));
                return UsageError;
            }
            exporting.voice.seed = value;
        }
        for (const auto &[option, ms] : {std::pair{&wordPauseOption, &exporting.voice.wordPauseMs},
                                         std::pair{&punctuationPauseOption, &exporting.voice.punctuationPauseMs}}) {
            if (!parser.isSet(*option))
                continue;
            const QString value = parser.value(*option);
            const bool digits = !value.isEmpty() && value.size() <= 5
                                && std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
            const int pause = digits ? value.toInt() : -1;
            if (pause < 0 || pause > Voice::MaxPauseMs) {
                printError(CommandLine::tr("--%1 is whole milliseconds from 0 to 32767, not \"%2\".")
                               .arg(option->names().constFirst(), value));
                return UsageError;
            }
            *ms = pause;
        }
        if (parser.isSet(silentOption)) {
            for (const QString &character : Sequencer::splitCharacters(parser.value(silentOption))) {
                if (!exporting.voice.isSilent(character))
                    exporting.voice.silent << character;
            }
        }
        exporting.phrase = positional.last();
        request->folder = positional.size() == 2 ? positional.first() : QString();
        return std::nullopt;
    }
    if (parser.isSet(pauseOption) || parser.isSet(pacingOption) || parser.isSet(pitchOption)
        || parser.isSet(variationOption) || parser.isSet(seedOption) || parser.isSet(wordPauseOption)
        || parser.isSet(punctuationPauseOption) || parser.isSet(silentOption)) {
        printError(CommandLine::tr("--pause, --pacing, --pitch, --variation, --seed, --word-pause, "
                                   "--punctuation-pause and --silent go with --export. Try \"clipseq --help\"."));
        return UsageError;
    }
    if (positional.size() > 1) {
        printError(CommandLine::tr("One clip folder at most. Try \"clipseq --help\"."));
        return UsageError;
    }
    request->folder = positional.value(0);
    request->fromLauncher = parser.isSet(fromLauncher);
    return std::nullopt;
}

// The export from the command line: no display, and nothing of the user's changed (no folder
// remembered, no demo copied), so that scripts may run it.
int exportPhrase(const QString &named, const ExportOptions &options)
{
    QString error;
    const QString folder = named.isEmpty() ? QStringLiteral(".") : named;
    if (!ClipFolder::check(folder, &error)) {
        printError(error);
        return UsageError;
    }
    // A reader that goes away is a write error to tell, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    PhraseExporter::Request request;
    request.folder = named;
    request.phrase = options.phrase;
    request.pause = options.pause;
    request.pacing = options.pacing;
    request.target = options.target;
    request.voice = options.voice;
    const PhraseExporter::Result result = PhraseExporter::run(request);
    if (result.status == PhraseExporter::Status::Done)
        return 0;
    printError(result.message);
    return result.status == PhraseExporter::Status::Refused ? UsageError : 1;
}

bool hasDisplay()
{
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

// Everything that is answered before the window's application exists: the command line and the
// named folder. Returns the exit status when the program ends here; *refusal is then what a
// start from the desktop's menu also shows in a window.
std::optional<int> answerCommandLine(int argc, char *argv[], Request *request, QString *refusal)
{
    // A plain application needs no display, and lets the answers speak the user's language. Made
    // with the program's plain name, so the usage line shows no path.
    int plainArgc = 1;
    char name[] = "clipseq";
    char *plainArgv[] = {name, nullptr};
    const QCoreApplication commandLine(plainArgc, plainArgv);
    const Translations translations(QLocale::system());

    // A name Qt cannot decode cannot be opened through it either: say so rather than "no folder".
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        if (QFile::encodeName(QFile::decodeName(raw)) != raw) {
            // Only a file or folder there can be renamed; a phrase is retyped.
            struct stat st {};
            if (::stat(argv[i], &st) == 0)
                printError(CommandLine::tr("\"%1\" is not valid UTF-8; rename it.").arg(QFile::decodeName(raw)));
            else
                printError(CommandLine::tr("\"%1\" is not valid UTF-8.").arg(QFile::decodeName(raw)));
            return UsageError;
        }
    }
    // The usage line names the program as users call it, not by the path it was started from.
    QStringList arguments{QStringLiteral("clipseq")};
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    if (const std::optional<int> status = readCommandLine(arguments, request))
        return status;
    if (!request->exporting.target.isEmpty())
        return exportPhrase(request->folder, request->exporting);

    // A folder that cannot be worked in is a usage error too, told before the display is reached.
    if (!request->folder.isEmpty()) {
        QString error;
        if (!ClipFolder::check(request->folder, &error)) {
            printError(error);
            *refusal = error;
            return UsageError;
        }
    }
    if (!hasDisplay()) {
        printError(CommandLine::tr("no graphical display to open a window on (neither DISPLAY nor "
                      "WAYLAND_DISPLAY is set). Start it from a desktop session."));
        return 1;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    // A closed standard output (">&-") is held by a read-only descriptor, so that no file the
    // program opens takes its number and an export to "-" is refused rather than written there.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF) {
        const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (placeholder >= 0 && placeholder != STDOUT_FILENO) {
            ::dup2(placeholder, STDOUT_FILENO);
            ::close(placeholder);
        }
    }
    QCoreApplication::setApplicationName(QStringLiteral("clipseq"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLIPSEQ_VERSION));

    Request request;
    QString refusal;
    if (const std::optional<int> status = answerCommandLine(argc, argv, &request, &refusal)) {
        // Usage errors and scripts get stderr alone; a refused folder from the menu is shown too.
        if (request.fromLauncher && !refusal.isEmpty() && hasDisplay()) {
            QApplication app(argc, argv);
            const Translations translations(QLocale::system());
            showStartError(refusal);
        }
        return *status;
    }
    const QString &named = request.folder;
    const QString startedIn = QDir::currentPath();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(ApplicationId));
    const Translations translations(QLocale::system());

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
            qWarning("%s", qPrintable(CommandLine::tr("%1 The program works in \"%2\".").arg(error, startedIn)));
            folder = startedIn;
        }
    }
    if (const QString problem = ClipFolder::settingsProblem(); !problem.isEmpty())
        qWarning("%s", qPrintable(problem));

    QApplication::setWindowIcon(applicationIcon());
    const SinkChoice choice = SinkChoice::fromEnvironment();
    MainWindow *told = nullptr; // set before any clip can play
    // Outlives the window, whose sequencer may still be sounding. The server's mixers show the
    // program by the desktop's name, id and icon for it.
    const std::unique_ptr<AudioSink> sink = choice.makeSink(
        SinkIdentity{CommandLine::tr("Clip sequencer").toStdString(), ApplicationId, ApplicationId}, [&told] {
            // Inside the sequencer's play: the window hears of it once that has returned.
            QMetaObject::invokeMethod(told, &MainWindow::soundOutputFellBack, Qt::QueuedConnection);
        });
    MainWindow window(*sink);
    told = &window;
    window.showSoundOutput(choice);
    window.setWindowIcon(QApplication::windowIcon());
    window.prepareFirstShow(startedIn, folder);
    window.show();
    return QApplication::exec();
}
