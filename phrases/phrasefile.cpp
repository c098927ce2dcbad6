#include "phrasefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): anything looser is
// more likely a Windows-1252 file that happens to decode.
bool isValidUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        qsizetype length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (qsizetype i = 2; i < length; ++i) {
            if (!cont(p[i]))
                return false;
        }
        p += length;
    }
    return true;
}

// 0x80-0x9F of Windows-1252. The five bytes it leaves undefined map to the C1 controls of the same
// value, as Windows itself converts them, so no byte of an old list is lost.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromCp1252(const char *data, qsizetype size)
{
    QString text(size, Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out[i] = (b >= 0x80 && b <= 0x9F) ? QChar(Cp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

// Strict UTF-8 is taken as UTF-8; anything else is a line a Windows editor wrote.
QString decodeLine(const char *data, qsizetype size)
{
    if (!isValidUtf8(data, size))
        return fromCp1252(data, size);
    // QString::fromUtf8 would drop a U+FEFF that opens any line; only the file's own mark goes,
    // and that is gone before the lines are split.
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return utf8.decode(QByteArrayView(data, size));
}

// Names tried for a list set aside: "<path>.unreadable", then "-2" up to this.
constexpr int SetAsideNames = 100;

} // namespace

QStringList PhraseFile::decode(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype n = bytes.size();
    // The mark is dropped before any line's encoding is chosen: a list saved as UTF-8 with a mark
    // and later touched by a Windows-1252 editor still loses it.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        data += 3;
        n -= 3;
    }
    // Split the bytes, then decode each line on its own: one line typed in a Windows editor must not
    // turn the UTF-8 lines around it into mojibake. Neither encoding puts a CR or LF byte inside a
    // character, so the line ends are found the same way in both.
    QStringList phrases;
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        phrases.append(decodeLine(data + start, i - start));
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // The end of the file ends a last line that has no line end; after a line end it adds nothing.
    if (start < n)
        phrases.append(decodeLine(data + start, n - start));
    return phrases;
}

QByteArray PhraseFile::encode(const QStringList &phrases)
{
    QByteArray bytes;
    // A first phrase that opens with U+FEFF would be read back as the file's byte-order mark and
    // lose it: a mark of the file's own in front keeps it.
    if (!phrases.isEmpty() && phrases.front().startsWith(QChar(0xFEFF)))
        bytes += "\xEF\xBB\xBF";
    for (const QString &phrase : phrases) {
        if (phrase.contains(u'\r') || phrase.contains(u'\n')) {
            QString line = phrase;
            line.replace(QLatin1String("\r\n"), QLatin1String(" "));
            line.replace(u'\r', u' ');
            line.replace(u'\n', u' ');
            bytes += line.toUtf8();
        } else {
            bytes += phrase.toUtf8();
        }
        bytes += "\r\n";
    }
    return bytes;
}

namespace {

QByteArray nativePath(const QString &folder, const QString &name)
{
    return QFile::encodeName(folder + u'/' + name);
}

QString systemReason(int cause)
{
    return qt_error_string(cause);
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

// Each line cut to at most `limit` bytes, at the start of a character, so that a line of many
// megabytes costs no more to decode than one just over what a phrase takes.
QByteArray capLines(const QByteArray &bytes, qsizetype limit)
{
    QByteArray capped;
    const char *data = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && data[end] != '\r' && data[end] != '\n')
            ++end;
        qsizetype keep = std::min(end - start, limit);
        while (keep < end - start && keep > 0 && (static_cast<unsigned char>(data[start + keep]) & 0xC0) == 0x80)
            --keep;
        capped.append(data + start, keep);
        qsizetype next = end;
        if (next < n && data[next] == '\r' && next + 1 < n && data[next + 1] == '\n')
            ++next;
        if (next < n)
            ++next;
        capped.append(data + end, next - end);
        start = next;
    }
    return capped;
}

// Where the bytes of the first `lines` lines end (their last line end included).
qsizetype endOfLines(const QByteArray &bytes, int lines)
{
    const char *data = bytes.constData();
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (data[i] != '\r' && data[i] != '\n')
            continue;
        if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        if (--lines == 0)
            return i + 1;
    }
    return n;
}

} // namespace

PhraseFile::Loaded PhraseFile::read(const QString &folder, const QString &name)
{
    using Status = Loaded::Status;
    Loaded result;
    const auto unreadable = [&](const QString &why) {
        result.status = Status::Unreadable;
        result.message = QStringLiteral("Could not read the phrase list \"%1\": %2.").arg(name, why);
        return result;
    };
    if (const std::optional<QString> target = linkOutside(folder, name)) {
        return unreadable(QStringLiteral("it is a link to \"%1\", outside the clip folder, so it is not read")
                              .arg(*target));
    }
    // Not blocking: opening a pipe for reading would otherwise wait for a writer for ever.
    const int fd = ::open(nativePath(folder, name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int cause = errno;
        if (cause == ENOENT) {
            result.status = Status::Missing;
            return result;
        }
        return unreadable(systemReason(cause));
    }
    struct stat info = {};
    QByteArray bytes;
    int cause = 0;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool read = regular && readUpTo(fd, MaxBytes, info.st_size, &bytes, &cause);
    ::close(fd);
    if (!regular)
        return unreadable(QStringLiteral("it is not a regular file (a pipe, device or folder)"));
    if (!read)
        return unreadable(systemReason(cause));

    bool cut = false;
    if (bytes.size() > MaxBytes) {
        // The line the limit cuts through is kept as far as it goes, but not half a character of it.
        qsizetype end = MaxBytes;
        while (end > MaxBytes - 3 && (static_cast<unsigned char>(bytes.at(end)) & 0xC0) == 0x80)
            --end;
        bytes.truncate(end);
        cut = true;
    }
    // Lines past the last one a list takes are never decoded.
    if (const qsizetype end = endOfLines(bytes, MaxPhrases); end < bytes.size()) {
        bytes.truncate(end);
        cut = true;
    }
    // Three bytes a character at most in UTF-8 (four for two UTF-16 units), one in Windows-1252: a
    // line cut to this still holds more characters than a phrase takes, and the cut below shows.
    constexpr qsizetype LineBytes = 3 * qsizetype{MaxPhraseLength} + 3;
    if (bytes.size() > LineBytes)
        bytes = capLines(bytes, LineBytes);
    result.phrases = decode(bytes);
    for (QString &phrase : result.phrases) {
        if (phrase.size() <= MaxPhraseLength)
            continue;
        // Never half a surrogate pair at the cut.
        phrase.truncate(phrase.at(MaxPhraseLength - 1).isHighSurrogate() ? MaxPhraseLength - 1 : MaxPhraseLength);
        phrase.squeeze(); // the lists would otherwise keep the whole line's memory
        cut = true;
    }
    result.status = cut ? Status::Cut : Status::Read;
    if (cut) {
        result.message = QStringLiteral("The phrase list \"%1\" is larger than the program takes (%2 phrases of up "
                                        "to %3 characters, %4 MiB in all): only its first %5 phrases are loaded, "
                                        "longer ones cut.")
                             .arg(name)
                             .arg(MaxPhrases)
                             .arg(MaxPhraseLength)
                             .arg(MaxBytes >> 20)
                             .arg(result.phrases.size());
    }
    return result;
}

bool PhraseFile::write(const QString &folder, const QString &name, const QStringList &phrases, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error) {
            *error = QStringLiteral("Could not save the phrase list \"%1\": %2. The file on disk was not changed.")
                         .arg(name, why);
        }
        return false;
    };
    // The save would write through the link, to a file the folder's owner may never have meant to share.
    if (const std::optional<QString> target = linkOutside(folder, name))
        return fail(QStringLiteral("it is a link to \"%1\", outside the clip folder").arg(*target));
    const QByteArray bytes = encode(phrases);
    if (bytes.size() > MaxBytes)
        return fail(
            QStringLiteral("the list is larger than %1 MiB, more than the program reads back").arg(MaxBytes >> 20));

    // QSaveFile never falls back to writing the old file in place (that fallback is off by default),
    // so the only way the old list changes is a complete rename.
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
            return true;
    }
    return fail(file.errorString());
}

std::optional<QString> PhraseFile::linkOutside(const QString &folder, const QString &name)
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

PhraseFile::Stamp PhraseFile::stamp(const QString &folder, const QString &name)
{
    struct stat info = {};
    if (::stat(nativePath(folder, name).constData(), &info) != 0)
        return {};
    return {true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            static_cast<int64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<QString> PhraseFile::setAside(const QString &folder, const QString &name, QString *error)
{
    const QByteArray from = nativePath(folder, name);
    const QString first = name + QStringLiteral(".unreadable");
    int cause = 0;
    for (int n = 1; n <= SetAsideNames; ++n) {
        const QString aside = n == 1 ? first : first + QStringLiteral("-%1").arg(n);
        // Asking first and renaming after could still replace what appears in between, and a check
        // that follows links misses a link to nothing; the kernel's no-replace rename does neither.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, nativePath(folder, aside).constData(),
                        RENAME_NOREPLACE) == 0) {
            return aside;
        }
        cause = errno;
        if (cause != EEXIST)
            break;
    }
    if (error) {
        const QString why = cause == EEXIST
            ? QStringLiteral("\"%1\" to \"%1-%2\" are all taken").arg(first).arg(SetAsideNames)
            : qt_error_string(cause);
        *error = QStringLiteral("Could not move the unreadable phrase list \"%1\" aside: %2.").arg(name, why);
    }
    return std::nullopt;
}
