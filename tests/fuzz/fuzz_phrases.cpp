// libFuzzer target: raw bytes into the phrase-list decoder, judged against Qt's own UTF-8
// decoder line by line: a line Qt decodes without error reads as Qt reads it, any other line
// reads byte for character (Windows-1252), no line is lost or split, and what decode gives,
// encoded and decoded again, comes back the same.

#include "phrasefile.h"

#include <QStringDecoder>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, qsizetype line)
{
    std::fprintf(stderr, "phrase decoder invariant broken: %s (line %lld)\n", what, static_cast<long long>(line));
    std::abort();
}

// The lines as the file format has them: CR LF, LF or CR ends one; a final end gives no more.
std::vector<QByteArray> linesOf(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3); // the file's byte-order mark, not part of the first phrase
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        lines.push_back(bytes.mid(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.push_back(bytes.mid(start));
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QStringList phrases = PhraseFile::decode(bytes);
    const std::vector<QByteArray> lines = linesOf(bytes);
    if (static_cast<size_t>(phrases.size()) != lines.size())
        fail("a line lost or split", phrases.size());

    for (size_t i = 0; i < lines.size(); ++i) {
        const auto line = static_cast<qsizetype>(i);
        QStringDecoder utf8(QStringConverter::Utf8,
                            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        const QString asUtf8 = utf8.decode(lines[i]);
        if (!utf8.hasError()) {
            if (phrases[line] != asUtf8)
                fail("a UTF-8 line read otherwise than Qt reads it", line);
        } else if (phrases[line].size() != lines[i].size()) {
            fail("a line that is not UTF-8 not read byte for character", line);
        }
    }

    if (PhraseFile::decode(PhraseFile::encode(phrases)) != phrases)
        fail("decode, encode and decode again changed the phrases", -1);
    return 0;
}
