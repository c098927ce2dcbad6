#pragma once

#include <QCoreApplication>
#include <QString>

// The clip folder: the folder the program works in, whose "sounds/" holds the clips and whose
// "list.txt" the phrases. Which folder that is when none is named, and the user's own copy of the
// demo folder, are plain functions over paths, so they are tested without a window.
class ClipFolder
{
    Q_DECLARE_TR_FUNCTIONS(ClipFolder)

public:
    // Why a folder was chosen.
    enum class Source {
        StartDirectory,   // the program was started in a folder with clips
        Remembered,       // the folder last opened
        DemoCopy,         // the user's own copy of the demo folder
        NothingBetter,    // the start directory all the same: no other folder could be had
    };

    struct Choice {
        QString path;
        Source source = Source::StartDirectory;
        QString problem; // for NothingBetter: why the demo copy could not be had
    };

    // What the choice looks at; places() gathers them for this user and installation.
    struct Places {
        QString startDirectory; // where the program was started
        QString remembered;     // the folder last opened; empty when none
        QString installedDemo;  // the demo folder that came with the program; empty when none was found
        QString demoCopy;       // the user's own copy of it; empty when the user has no data folder
    };

    // The folder to work in when none is named: the start directory when it has a "sounds/" folder;
    // else the folder last opened, while it is still there; else the user's copy of the demo, made
    // on first use; else the start directory all the same.
    static Choice choose(const Places &places);
    static Places places();

    static bool hasClips(const QString &folder);

    // Copies the folder `demo` to `copy`, unless something is already at `copy`: a copy the user
    // may have changed is theirs, used as it is. All or nothing: a copy cut short leaves nothing at
    // `copy`, and a half copy that a start cut short left beside it is removed. Copied files are
    // writable by the user, so Save works in the copy.
    static bool ensureCopy(const QString &demo, const QString &copy, QString *error = nullptr);

    // Whether `folder` can be worked in: a folder that is there and may be entered. *error says why not.
    static bool check(const QString &folder, QString *error = nullptr);

    // The folder last opened, kept in the user's settings ($XDG_CONFIG_HOME/clipseq/clipseq.conf).
    // A settings file that is not a regular file (a pipe would block) is neither read nor written
    // during the run: nothing is remembered, and settingsProblem() says so for the user.
    static QString remembered();
    static void remember(const QString &folder);
    static QString settingsProblem();

    // The demo folder installed beside the program (<bindir>/../share/clipseq/demo), or, for a
    // program run from its build tree, the one in the source tree; empty when neither is there.
    static QString installedDemo();
    // $XDG_DATA_HOME/clipseq/demo, usually ~/.local/share/clipseq/demo.
    static QString demoCopy();
};
