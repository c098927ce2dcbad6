/*
 * Looks up the clip files of characters through an index of the "sounds" folder held in two
 * hashes: plain names under their folded form, and numbered variants "<stem>~N.wav" under the
 * folded name of their plain file, sorted by number. refresh rebuilds both when the folder's
 * device, inode or nanosecond modification time differs from the last build, and empties them when
 * the folder cannot be stat'ed. clipName only reads the index, so find, variantCount and
 * variantCounts call refresh before it.
 */
#include "clipindex.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

const QString SoundsFolder = QStringLiteral("sounds");
const QString Extension = QStringLiteral(".wav");

QString folded(const QString &name)
{
    // NFC first, then case folding, so a composed and a decomposed spelling, in either case, fold
    // to one key.
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

bool canBeAFileName(const QString &character)
{
    if (character.isEmpty() || !character.isValidUtf16() || character.contains(u'/') || character.contains(QChar()))
        return false;
    // NAME_MAX bounds a single path component in bytes, so the UTF-8 length of the whole file
    // name, extension included, is checked.
    return (character + Extension).toUtf8().size() <= NAME_MAX;
}

// The number of a variant's name "<character>~<number>": 2 to 999, no leading zero; 1 for any other
// name, which is a character's first clip.
int variantNumber(QStringView stem)
{
    // Traces: "a~12" gives tilde 1, two digits, 12; "~" gives tilde 0 and returns 1, so "~.wav" is
    // a plain name; a stem without '~' gives tilde -1 and also returns 1.
    const qsizetype tilde = stem.lastIndexOf(u'~');
    const qsizetype digits = stem.size() - tilde - 1;
    if (tilde < 1 || digits < 1 || digits > 3 || stem[tilde + 1] == u'0')
        return 1;
    int number = 0;
    for (const QChar c : stem.mid(tilde + 1)) {
        if (c < u'0' || c > u'9')
            return 1;
        number = number * 10 + (c.unicode() - u'0');
    }
    // "a~1" yields 1, so "a~1.wav" counts as the first clip of the name "a~1", not as a variant of
    // "a".
    return number >= 2 ? number : 1;
}

struct DirCloser {
    void operator()(DIR *d) const { ::closedir(d); }
};

} // namespace

void ClipIndex::setFolder(const QString &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    m_names.clear();
    m_numbered.clear();
    m_indexed = false;
}

bool ClipIndex::folderExists() const
{
    return QFileInfo(m_folder).isDir();
}

QString ClipIndex::clipName(const QString &character, Entry *entry) const
{
    // A leading high surrogate means the first code point takes two UTF-16 units, so the fallback
    // never splits a pair.
    const qsizetype first = !character.isEmpty() && character.front().isHighSurrogate() ? 2 : 1;
    for (const QString &name : {character, character.left(first)}) {
        if (!canBeAFileName(name))
            continue;
        const QString key = folded(name + Extension);
        const auto plain = m_names.constFind(key);
        // These point into the hashes' values and stay valid only until the next refresh rebuilds
        // them.
        entry->first = plain == m_names.cend() ? nullptr : &*plain;
        const auto numbered = m_numbered.isEmpty() ? m_numbered.cend() : m_numbered.constFind(key);
        entry->numbered = numbered == m_numbered.cend() ? nullptr : &*numbered;
        // A file the index does not hold (in a folder that cannot be listed) is a clip all the same.
        if (entry->count() > 0 || exists(SoundsFolder + u'/' + name + Extension))
            return name;
        // A single code point would try the same name again as its fallback.
        if (character.size() <= first)
            break;
    }
    return {};
}

QString ClipIndex::find(const QString &character, uint32_t variant)
{
    refresh();
    Entry entry;
    const QString name = clipName(character, &entry);
    if (name.isEmpty())
        return canBeAFileName(character) ? SoundsFolder + u'/' + character + Extension : QString();
    if (entry.count() == 0)
        return SoundsFolder + u'/' + name + Extension;
    // Example: "a.wav", "a~2.wav", "a~5.wav" give count 3; variant 4 picks 1, the first numbered
    // one ("a~2"). Without "a.wav", 0 already picks the first numbered one.
    uint32_t chosen = variant % entry.count();
    QString exact = name + Extension;
    const QString *listed = entry.first;
    if (!entry.first || chosen > 0) {
        const Numbered &n = entry.numbered->at(static_cast<qsizetype>(chosen - (entry.first ? 1 : 0)));
        // Built from the asked spelling, so "A" tries "A~2.wav" before the indexed "a~2.wav".
        exact = name + QStringLiteral("~%1").arg(n.number) + Extension;
        listed = &n.name;
    }
    // The index is fresh: when it lists the exact name, that file is there without asking again.
    if (*listed == exact || exists(SoundsFolder + u'/' + exact))
        return SoundsFolder + u'/' + exact;
    return SoundsFolder + u'/' + *listed;
}

uint32_t ClipIndex::countOf(const QString &character) const
{
    Entry entry;
    if (clipName(character, &entry).isEmpty())
        return 0;
    // A clip found outside the index counts as one variant.
    return std::max(entry.count(), 1U);
}

uint32_t ClipIndex::variantCount(const QString &character)
{
    refresh();
    return countOf(character);
}

std::vector<uint32_t> ClipIndex::variantCounts(const QStringList &characters)
{
    // One look at the folder for the whole phrase.
    refresh();
    std::vector<uint32_t> counts;
    counts.reserve(static_cast<size_t>(characters.size()));
    for (const QString &character : characters)
        counts.push_back(countOf(character));
    return counts;
}

bool ClipIndex::exists(const QString &relative) const
{
    return QFileInfo::exists(path(relative));
}

void ClipIndex::refresh()
{
    const QByteArray sounds = QFile::encodeName(path(SoundsFolder));
    struct stat info = {};
    // A vanished folder empties the index and clears m_indexed, so the folder's return forces a
    // rebuild.
    if (::stat(sounds.constData(), &info) != 0) {
        m_names.clear();
        m_numbered.clear();
        m_indexed = false;
        return;
    }
    // Device and inode are compared too, so a folder replaced by another with the same time is
    // still read again.
    const int64_t modified = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    if (m_indexed && info.st_dev == m_device && info.st_ino == m_inode && modified == m_modifiedNs)
        return;
    m_indexed = true;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_modifiedNs = modified;
    ++m_rebuilds;
    m_names.clear();
    m_numbered.clear();
    // readdir, not QDir: no sorting, no file information per entry.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(sounds.constData()));
    // The identity is already recorded, so a folder that cannot be opened stays empty in the index
    // until it changes; lookups then fall back to asking for each file.
    if (!dir)
        return;
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    while (const dirent *entry = ::readdir(dir.get())) {
        // Only entries known to be folders are skipped; DT_UNKNOWN entries and links are kept.
        if (entry->d_type == DT_DIR)
            continue;
        const QByteArrayView raw(entry->d_name);
        // Pure ASCII names skip the decoder and get the cheaper lower-case key.
        const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
        const QString name = ascii ? QString::fromLatin1(raw) : utf8.decode(raw);
        // A name that is no UTF-8 cannot be any character's.
        if (utf8.hasError()) {
            // Cleared so the error does not count against the next name.
            utf8.resetState();
            continue;
        }
        if (!name.endsWith(Extension, Qt::CaseInsensitive))
            continue;
        const QStringView stem = QStringView(name).chopped(Extension.size());
        const int number = variantNumber(stem);
        if (number == 1) {
            // Several spellings of one name: the least, so the same one plays every time. The key is
            // the whole name, which shares the name's own text when it is lower case already.
            QString &kept = m_names[ascii ? name.toLower() : folded(name)];
            // Comparison by UTF-16 code units: "A.WAV" wins over "a.wav".
            if (kept.isEmpty() || name < kept)
                kept = name;
            continue;
        }
        // "A~2.wav" gives "A.wav", whose key is that of the plain file, so a variant is found
        // under its first clip's name.
        const QString plain = stem.left(stem.lastIndexOf(u'~')).toString() + Extension;
        QList<Numbered> &numbered = m_numbered[ascii ? plain.toLower() : folded(plain)];
        const auto at = std::lower_bound(numbered.begin(), numbered.end(), number,
                                         [](const Numbered &v, int n) { return v.number < n; });
        // Several spellings of one number, say "a~2.wav" and "A~2.WAV", make one entry holding the
        // least.
        if (at == numbered.end() || at->number != number)
            numbered.insert(at, Numbered{number, name});
        else if (name < at->name)
            at->name = name;
    }
}
