#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QList>

#include <cstdint>
#include <vector>

// Finds the clip file of a character in a clip folder: "sounds/<character>.wav", the name in UTF-8.
// The exact name is taken first; else a name in "sounds/" that is equal after Unicode NFC
// normalisation and case folding, so folders made on case-blind file systems or by tools that
// store decomposed names work unchanged. A character of several code points (an emoji with its
// variation selector, a letter with a combining accent) falls back to the clip of its first code
// point. The names are looked up in an index of the folder, read once and read again only when
// the folder changes (its modification time), so a large folder costs nothing per character.
//
// A character may have several clips, its variants: "<character>.wav" is the first, and
// "<character>~2.wav", "<character>~3.wav", ... up to "~999" (no leading zero) the others, in the
// order of their numbers; any of them may be missing. No character ends in '~' and digits (the
// digits would be characters of their own), so the names are never ambiguous, also for "~" itself
// ("~.wav", "~~2.wav") and "." ("..wav", ".~2.wav"). Each number is found by the rule above,
// as if "<character>~2" were a character of its own: its exact name, else the first of the names
// equal to it after NFC and case folding. So the variants of "a" and of "A" are the numbers any
// spelling of them has: beside "a~2.wav", "A.WAV" is the first variant of both.
class ClipIndex
{
public:
    // Numbers of variants after the first run from 2 to this.
    static constexpr int LastVariantNumber = 999;

    // The clip folder, which holds "sounds/". No file is touched until a lookup.
    void setFolder(const QString &folder);
    const QString &folder() const { return m_folder; }

    // The file of a character's variant (0 for the first; counted modulo the variants there are)
    // relative to the clip folder ("sounds/a.wav"), as the user would name it; a missing clip gives
    // the exact name, which then opens as missing. Empty for a character that cannot be part of a
    // file name ('/', NUL, half a surrogate pair, a name too long for a file). No character can lead
    // outside "sounds/".
    QString find(const QString &character, uint32_t variant = 0);
    // How many variants the character has: 0 for a character without a clip.
    uint32_t variantCount(const QString &character);
    // The counts of a phrase's characters, for Voice::draw.
    std::vector<uint32_t> variantCounts(const QStringList &characters);
    // The file itself, for opening.
    QString path(const QString &relative) const { return m_folder + u'/' + relative; }

    bool folderExists() const;
    // How often the index was read from the folder.
    int rebuilds() const { return m_rebuilds; }

private:
    struct Numbered {
        int number = 2;
        QString name; // the least of the spellings of this number in the folder
    };
    // A spelling's clips in the index: its first ("a.wav"), and its numbered ones ("a~2.wav") in
    // the order of their numbers; either may be missing.
    struct Entry {
        const QString *first = nullptr;
        const QList<Numbered> *numbered = nullptr;
        uint32_t count() const
        {
            return (first ? 1U : 0U) + (numbered ? static_cast<uint32_t>(numbered->size()) : 0U);
        }
    };

    // The spelling whose clips serve the character: itself, else its first code point; empty for
    // none. *entry is what the index holds of it: nothing for a clip the index does not hold. Reads
    // the index as it is: the caller refreshes it first.
    QString clipName(const QString &character, Entry *entry) const;
    uint32_t countOf(const QString &character) const;
    bool exists(const QString &relative) const;
    void refresh();

    QString m_folder = QStringLiteral(".");
    // Folded file name -> the file's own name; numbered variants under the folded name of their
    // first ("a.wav"), apart, so that a folder without them costs no more than without variants.
    QHash<QString, QString> m_names;
    QHash<QString, QList<Numbered>> m_numbered;
    bool m_indexed = false;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    int64_t m_modifiedNs = 0;
    int m_rebuilds = 0;
};
