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
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

bool canBeAFileName(const QString &character)
{
    if (character.isEmpty() || !character.isValidUtf16() || character.contains(u'/') || character.contains(QChar()))
        return false;
    return (character + Extension).toUtf8().size() <= NAME_MAX;
}

// The number of a variant's name "<character>~<number>": 2 to 999, no leading zero; 1 for any other
// name, which is a character's first clip.
int variantNumber(QStringView stem)
{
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
    m_indexed = false;
}

bool ClipIndex::folderExists() const
{
    return QFileInfo(m_folder).isDir();
}

QString ClipIndex::clipName(const QString &character, const Variants **variants) const
{
    const qsizetype first = !character.isEmpty() && character.front().isHighSurrogate() ? 2 : 1;
    for (const QString &name : {character, character.left(first)}) {
        if (!canBeAFileName(name))
            continue;
        const auto it = m_names.constFind(folded(name));
        *variants = it == m_names.cend() ? nullptr : &*it;
        // A file the index does not hold (in a folder that cannot be listed) is a clip all the same.
        if (*variants || exists(SoundsFolder + u'/' + name + Extension))
            return name;
        if (character.size() <= first)
            break;
    }
    return {};
}

QString ClipIndex::find(const QString &character, uint32_t variant)
{
    refresh();
    const Variants *variants = nullptr;
    const QString name = clipName(character, &variants);
    if (name.isEmpty())
        return canBeAFileName(character) ? SoundsFolder + u'/' + character + Extension : QString();
    if (!variants)
        return SoundsFolder + u'/' + name + Extension;
    const Numbered &chosen = variants->at(static_cast<qsizetype>(variant % static_cast<uint32_t>(variants->size())));
    const QString number = chosen.number == 1 ? QString() : QStringLiteral("~%1").arg(chosen.number);
    const QString exact = name + number + Extension;
    // The index is fresh: when it lists the exact name, that file is there without asking again.
    if (chosen.name == exact || exists(SoundsFolder + u'/' + exact))
        return SoundsFolder + u'/' + exact;
    return SoundsFolder + u'/' + chosen.name;
}

uint32_t ClipIndex::countOf(const QString &character) const
{
    const Variants *variants = nullptr;
    if (clipName(character, &variants).isEmpty())
        return 0;
    return variants ? static_cast<uint32_t>(variants->size()) : 1;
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
    if (::stat(sounds.constData(), &info) != 0) {
        m_names.clear();
        m_indexed = false;
        return;
    }
    const int64_t modified = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    if (m_indexed && info.st_dev == m_device && info.st_ino == m_inode && modified == m_modifiedNs)
        return;
    m_indexed = true;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_modifiedNs = modified;
    ++m_rebuilds;
    m_names.clear();
    // readdir, not QDir: no sorting, no file information per entry.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(sounds.constData()));
    if (!dir)
        return;
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    while (const dirent *entry = ::readdir(dir.get())) {
        if (entry->d_type == DT_DIR)
            continue;
        const QByteArrayView raw(entry->d_name);
        const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
        const QString name = ascii ? QString::fromLatin1(raw) : utf8.decode(raw);
        // A name that is no UTF-8 cannot be any character's.
        if (utf8.hasError()) {
            utf8.resetState();
            continue;
        }
        if (!name.endsWith(Extension, Qt::CaseInsensitive))
            continue;
        QStringView stem = QStringView(name).chopped(Extension.size());
        const int number = variantNumber(stem);
        if (number > 1)
            stem = stem.left(stem.lastIndexOf(u'~'));
        Variants &variants = m_names[ascii ? stem.toString().toLower() : folded(stem.toString())];
        const auto at = std::lower_bound(variants.begin(), variants.end(), number,
                                         [](const Numbered &v, int n) { return v.number < n; });
        if (at == variants.end() || at->number != number)
            variants.insert(at, Numbered{number, name});
        // Several spellings of one name: the least, so the same one plays every time.
        else if (name < at->name)
            at->name = name;
    }
}
