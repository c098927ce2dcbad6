#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The phrase-list file "list.txt": one phrase per line. Plain code over bytes and strings, so the
// window code only decides what to do with the result.
class PhraseFile
{
public:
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

    // The phrases of the file, or nullopt when it is missing or cannot be read; *error then says why,
    // in a short sentence for the user (with the file name and the system's reason, so a missing file
    // and an unreadable one read differently). A caller that must act on the difference (a save would
    // replace an unreadable list: see setAside) asks QFileInfo::exists.
    static std::optional<QStringList> read(const QString &path, QString *error = nullptr);

    // Replaces the file as a whole (a new file is written beside it and renamed over the old one),
    // so a failed write never leaves a truncated or half-written list: on failure the old file is
    // untouched, false is returned and *error says why, for the user.
    static bool write(const QString &path, const QStringList &phrases, QString *error = nullptr);

    // Moves whatever is at `path` (a list that could not be read, so a save would replace what was
    // never shown) out of the way, beside it: renamed to "<path>.unreadable", or when that name is
    // taken "<path>.unreadable-2", "-3", ... up to "-100", the first name not taken. Never replaces
    // anything (not even a link to nothing), and a rename keeps the bytes even of a file nobody may
    // read. Returns the new name, or nullopt when nothing was moved (missing, the folder refuses,
    // every name taken); *error then says why, for the user.
    static std::optional<QString> setAside(const QString &path, QString *error = nullptr);
};
