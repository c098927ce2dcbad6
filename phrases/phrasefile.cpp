#include "phrasefile.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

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

QString systemReason(int cause)
{
    return qt_error_string(cause);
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
        result.message = tr("Could not read the phrase list \"%1\": %2.").arg(name, why);
        return result;
    };
    FolderFile::Read file = FolderFile::read(folder, name, MaxBytes);
    using FileStatus = FolderFile::Read::Status;
    switch (file.status) {
    case FileStatus::Read:
        break;
    case FileStatus::Missing:
        result.status = Status::Missing;
        return result;
    case FileStatus::LinkOutside:
        return unreadable(tr("it is a link to \"%1\", outside the clip folder, so it is not read").arg(file.target));
    case FileStatus::NotRegular:
        return unreadable(tr("it is not a regular file (a pipe, device or folder)"));
    case FileStatus::Failed:
        return unreadable(systemReason(file.cause));
    }
    QByteArray bytes = std::move(file.bytes);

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
        result.message = tr("The phrase list \"%1\" is larger than the program takes (%2 phrases of up "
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
            *error = tr("Could not save the phrase list \"%1\": %2. The file on disk was not changed.")
                         .arg(name, why);
        }
        return false;
    };
    // The save would write through the link, to a file the folder's owner may never have meant to share.
    if (const std::optional<QString> target = linkOutside(folder, name))
        return fail(tr("it is a link to \"%1\", outside the clip folder").arg(*target));
    const QByteArray bytes = encode(phrases);
    if (bytes.size() > MaxBytes)
        return fail(
            tr("the list is larger than %1 MiB, more than the program reads back").arg(MaxBytes >> 20));

    if (const std::optional<QString> why = FolderFile::write(folder, name, bytes))
        return fail(*why);
    return true;
}

std::optional<QString> PhraseFile::setAside(const QString &folder, const QString &name, QString *error)
{
    int cause = 0;
    if (const std::optional<QString> aside = FolderFile::setAside(folder, name, QStringLiteral(".unreadable"), &cause))
        return aside;
    if (error) {
        const QString first = name + QStringLiteral(".unreadable");
        const QString why = cause == EEXIST
            ? tr("\"%1\" to \"%1-%2\" are all taken").arg(first).arg(FolderFile::SetAsideNames)
            : qt_error_string(cause);
        *error = tr("Could not move the unreadable phrase list \"%1\" aside: %2.").arg(name, why);
    }
    return std::nullopt;
}
