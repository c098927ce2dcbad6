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

QString ClipIndex::find(const QString &character)
{
    if (const QString file = findName(character); !file.isEmpty())
        return file;
    const qsizetype first = !character.isEmpty() && character.front().isHighSurrogate() ? 2 : 1;
    if (character.size() > first) {
        if (const QString file = findName(character.left(first)); !file.isEmpty())
            return file;
    }
    return canBeAFileName(character) ? SoundsFolder + u'/' + character + Extension : QString();
}

// The file of one name, exact or from the index; empty when there is none.
QString ClipIndex::findName(const QString &character)
{
    if (!canBeAFileName(character))
        return {};
    const QString name = character + Extension;
    const QString exact = SoundsFolder + u'/' + name;
    if (QFileInfo::exists(path(exact)))
        return exact;
    refresh();
    const auto it = m_names.constFind(folded(name));
    return it == m_names.cend() ? QString() : SoundsFolder + u'/' + *it;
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
        // Several spellings of one name: the least, so the same one plays every time.
        QString &kept = m_names[ascii ? name.toLower() : folded(name)];
        if (kept.isEmpty() || name < kept)
            kept = name;
    }
}
