#pragma once

#include <QHash>
#include <QString>

#include <cstdint>

// Finds the clip file of a character in a clip folder: "sounds/<character>.wav", the name in UTF-8.
// The exact name is taken first; else a name in "sounds/" that is equal after Unicode NFC
// normalisation and case folding, so folders made on case-blind file systems or by tools that
// store decomposed names work unchanged. A character of several code points (an emoji with its
// variation selector, a letter with a combining accent) falls back to the clip of its first code
// point. The names are looked up in an index of the folder, read once and read again only when
// the folder changes (its modification time), so a large folder costs nothing per character.
class ClipIndex
{
public:
    // The clip folder, which holds "sounds/". No file is touched until a lookup.
    void setFolder(const QString &folder);
    const QString &folder() const { return m_folder; }

    // The clip's file relative to the clip folder ("sounds/a.wav"), as the user would name it; a
    // missing clip gives the exact name, which then opens as missing. Empty for a character that
    // cannot be part of a file name ('/', NUL, half a surrogate pair, a name too long for a file).
    // No character can lead outside "sounds/".
    QString find(const QString &character);
    // The file itself, for opening.
    QString path(const QString &relative) const { return m_folder + u'/' + relative; }

    bool folderExists() const;
    // How often the index was read from the folder.
    int rebuilds() const { return m_rebuilds; }

private:
    QString findName(const QString &name);
    void refresh();

    QString m_folder = QStringLiteral(".");
    QHash<QString, QString> m_names; // folded name -> the file's own name
    bool m_indexed = false;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    int64_t m_modifiedNs = 0;
    int m_rebuilds = 0;
};
