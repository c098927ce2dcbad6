#include "folderfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray nativePath(const QString &folder, const QString &name)
{
    return QFile::encodeName(folder + u'/' + name);
}

// Reads at most `limit` + 1 bytes, so the caller can tell a file that is larger.
bool readUpTo(int fd, qint64 limit, qint64 sizeHint, QByteArray *bytes, int *cause)
{
    bytes->reserve(std::min(sizeHint, limit) + 1);
    char chunk[1 << 16];
    while (bytes->size() <= limit) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *cause = errno;
            return false;
        }
        if (n == 0)
            break;
        bytes->append(chunk, static_cast<qsizetype>(std::min<qint64>(n, limit + 1 - bytes->size())));
    }
    return true;
}

} // namespace

FolderFile::Read FolderFile::read(const QString &folder, const QString &name, qint64 limit)
{
    using Status = Read::Status;
    Read result;
    if (const std::optional<QString> target = linkOutside(folder, name)) {
        result.status = Status::LinkOutside;
        result.target = *target;
        return result;
    }
    // Not blocking: opening a pipe for reading would otherwise wait for a writer for ever.
    const int fd = ::open(nativePath(folder, name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.cause = errno;
        result.status = result.cause == ENOENT ? Status::Missing : Status::Failed;
        return result;
    }
    struct stat info = {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool read = regular && readUpTo(fd, limit, info.st_size, &result.bytes, &result.cause);
    ::close(fd);
    if (!regular)
        result.status = Status::NotRegular;
    else
        result.status = read ? Status::Read : Status::Failed;
    return result;
}

std::optional<QString> FolderFile::write(const QString &folder, const QString &name, const QByteArray &bytes)
{
    // The write would go through the link, to a file the folder's owner may never have meant to share.
    if (const std::optional<QString> target = linkOutside(folder, name))
        return tr("it is a link to \u201C%1\u201D, outside the clip folder").arg(*target);
    // QSaveFile never falls back to writing the old file in place (that fallback is off by default),
    // so the only way the old file changes is a complete rename.
    QSaveFile file(folder + u'/' + name);
    // Unbuffered, so a short write (a disk that fills up part way) shows in write()'s count;
    // buffered, it would surface only in the flush, which reports a short write as success.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // A write cut short by a full disk returns the count it managed and records no error; only a
        // write that stores nothing records the system's reason. So the rest is offered again until
        // it all went out or a write fails and says why.
        qsizetype done = 0;
        while (done < bytes.size()) {
            const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += n;
        }
        // No commit after a failed write: commit() would drop the temporary file all the same, but
        // its close clears the recorded reason, leaving "Unknown error". The destructor drops the file.
        if (done == bytes.size() && file.commit())
            return std::nullopt;
    }
    return file.errorString();
}

std::optional<QString> FolderFile::linkOutside(const QString &folder, const QString &name)
{
    QString path = folder + u'/' + name;
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return std::nullopt;
    // Followed link by link, so that a link to nothing is judged by where its end would be made.
    constexpr int MaxLinks = 40; // as the kernel's own limit
    for (int hop = 0;; ++hop) {
        const QByteArray native = QFile::encodeName(path);
        if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        if (hop == MaxLinks)
            return path; // a loop leads nowhere
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(native.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0 || n >= target.size())
            return path;
        target.truncate(n);
        const QString next = QFile::decodeName(target);
        path = QDir::isAbsolutePath(next) ? next : QFileInfo(path).path() + u'/' + next;
    }
    const QFileInfo end(path);
    const QString parent = QFileInfo(end.path()).canonicalFilePath();
    QString resolved;
    if (end.exists())
        resolved = end.canonicalFilePath();
    else if (!parent.isEmpty())
        resolved = parent + u'/' + end.fileName();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (!resolved.isEmpty() && !root.isEmpty() && (resolved == root || resolved.startsWith(root + u'/')))
        return std::nullopt;
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

FolderFile::Stamp FolderFile::stamp(const QString &folder, const QString &name)
{
    struct stat info = {};
    if (::stat(nativePath(folder, name).constData(), &info) != 0)
        return {};
    return {true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            static_cast<int64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<QString> FolderFile::setAside(const QString &folder, const QString &name, const QString &suffix,
                                            int *cause)
{
    const QByteArray from = nativePath(folder, name);
    const QString first = name + suffix;
    int failure = 0;
    for (int n = 1; n <= SetAsideNames; ++n) {
        const QString aside = n == 1 ? first : first + QStringLiteral("-%1").arg(n);
        // Asking first and renaming after could still replace what appears in between, and a check
        // that follows links misses a link to nothing; the kernel's no-replace rename does neither.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, nativePath(folder, aside).constData(),
                        RENAME_NOREPLACE) == 0) {
            return aside;
        }
        failure = errno;
        if (failure != EEXIST)
            break;
    }
    if (cause)
        *cause = failure;
    return std::nullopt;
}
