#pragma once

#include "folderfile.h"

#include <QCoreApplication>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The phrase-list file "list.txt": one phrase per line. Plain code over bytes and strings, so the
// window code only decides what to do with the result. A list file is named by its folder and its
// name in it: messages name it as the user sees it there, and nothing is ever written outside it.
class PhraseFile
{
    Q_DECLARE_TR_FUNCTIONS(PhraseFile)

public:
    // A list holds at most this many phrases (its items are counted in 16 bits).
    static constexpr int MaxPhrases = 32767;
    // A line longer than an edit box takes is cut to this many characters.
    static constexpr int MaxPhraseLength = 32767;
    // Bytes read at most: more than a full list of 501-character phrases takes, so a list the program
    // saved is never cut, and a file that is far larger (a link to a device, a log) costs no more.
    static constexpr qint64 MaxBytes = qint64{64} << 20;

    // Bytes of a list file to its phrases: one per line; CR LF, a lone LF and a lone CR each end a line;
    // a last line without a line end is a phrase too; a final line end gives no extra phrase; empty
    // phrases and duplicates kept; a leading UTF-8 byte-order mark is not part of the first phrase.
    // Each line is decoded on its own: as UTF-8 where the line is valid (strict) UTF-8, else as
    // Windows-1252 (every byte maps to a character: nothing dropped or replaced), so a UTF-8 list
    // with a few lines from a Windows editor reads right throughout and saves back undamaged.
    static QStringList decode(const QByteArray &bytes);

    // UTF-8, CR LF after every phrase, the last one included; no phrases gives zero bytes.
    // A line break inside a phrase (CR LF, CR or LF) is written as one space, so every phrase
    // stays one line and the list reads back with the same number of phrases.
    static QByteArray encode(const QStringList &phrases);

    struct Loaded {
        enum class Status {
            Read,       // the whole list
            Missing,    // no file of that name
            Cut,        // its first phrases only: the file is beyond a limit
            Unreadable, // nothing could be read: no regular file, no permission, or a link out of the folder
        };
        Status status = Status::Missing;
        QStringList phrases;
        QString message; // for Cut and Unreadable: what the user should be told, naming the file
    };

    // Reads `name` in `folder`. Only a regular file is read, opened without blocking (a pipe or a
    // device under that name never holds the caller), and only one inside `folder`: a symbolic link
    // that leads out of it is refused. At most MaxBytes, MaxPhrases phrases and MaxPhraseLength
    // characters a phrase are taken.
    static Loaded read(const QString &folder, const QString &name);

    // Replaces the file as a whole (a new file is written beside it and renamed over the old one),
    // so a failed write never leaves a truncated or half-written list: on failure the old file is
    // untouched, false is returned and *error says why, for the user. Refuses a name that is a
    // symbolic link leading out of `folder`, and a list larger than read() would take back.
    static bool write(const QString &folder, const QString &name, const QStringList &phrases,
                      QString *error = nullptr);

    // Where `name` in `folder` leads when it is a symbolic link whose end lies outside the folder
    // (or cannot be found: a loop, a folder that is not there); nullopt for anything else.
    static std::optional<QString> linkOutside(const QString &folder, const QString &name)
    {
        return FolderFile::linkOutside(folder, name);
    }

    // Moves whatever is at `name` (a list that could not be read, so a save would replace what was
    // never shown) out of the way, beside it: renamed to "<name>.unreadable", or when that name is
    // taken "<name>.unreadable-2", "-3", ... up to "-100", the first name not taken. Never replaces
    // anything (not even a link to nothing), and a rename keeps the bytes even of a file nobody may
    // read. Returns the new name in the folder, or nullopt when nothing was moved (missing, the
    // folder refuses, every name taken); *error then says why, for the user.
    static std::optional<QString> setAside(const QString &folder, const QString &name, QString *error = nullptr);

    // Equal stamps: nobody wrote the file in between.
    using Stamp = FolderFile::Stamp;
    static Stamp stamp(const QString &folder, const QString &name) { return FolderFile::stamp(folder, name); }
};
