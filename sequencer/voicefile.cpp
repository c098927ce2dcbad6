/*
 * Writes voices as text, one line per channel ("c1 pitch=... variation=..."), and reads them back.
 * encode always writes pitch and variation, but writes seed, the pauses and silent only when set,
 * and pacing only when back-to-back. decode splits the text into lines and words and checks each
 * setting with the helpers above. On the first fault it returns all-default voices with a message;
 * only a file whose every line passes yields its voices, and a channel that no line names keeps
 * the default voice.
 */
#include "voicefile.h"

#include "sequencer.h"

#include <QList>
#include <QStringDecoder>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

bool allDigits(QByteArrayView text)
{
    // Empty text fails, so "pitch=" or a bare "c" is refused.
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "-12" to "12", at most one decimal: in tenths.
std::optional<int32_t> pitchOf(QByteArrayView text)
{
    bool negative = false;
    if (text.startsWith('+') || text.startsWith('-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    // Example: "-3.5" gives whole "3" and tenth "5", so 35, then -35; "7" takes tenth "0" and
    // gives 70. The range test runs before the sign, so "12.1" (121) fails whichever sign it has,
    // and "+-3" fails because "-3" is not all digits.
    const qsizetype dot = text.indexOf('.');
    const QByteArrayView whole = dot < 0 ? text : text.first(dot);
    const QByteArrayView tenth = dot < 0 ? QByteArrayView("0") : text.sliced(dot + 1);
    if (!allDigits(whole) || whole.size() > 2 || tenth.size() != 1 || !allDigits(tenth))
        return std::nullopt;
    int32_t value = 0;
    for (const char c : whole)
        value = value * 10 + (c - '0');
    value = value * 10 + (tenth.front() - '0');
    if (value > Voice::MaxPitchTenths)
        return std::nullopt;
    return negative ? -value : value;
}

std::optional<uint64_t> wholeNumberOf(QByteArrayView text, uint64_t largest)
{
    // Twenty digits already reach the largest uint64_t. The test in the loop keeps value * 10 +
    // digit at or below largest: for 200, "201" stops at 20 > (200 - 1) / 10 = 19, while "200"
    // passes at 20 > 20. digit > largest keeps largest - digit from wrapping when largest is under
    // 9. Leading zeros are accepted.
    if (!allDigits(text) || text.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<uint64_t>(c - '0');
        if (digit > largest || value > (largest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A word of the file as a message shows it: short, and no control character in it.
QString shown(const QByteArray &word)
{
    constexpr qsizetype Longest = 40;
    // Latin-1 turns each byte into one character, so the message never holds invalid text.
    QString text = QString::fromLatin1(word.left(Longest));
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return word.size() > Longest ? text + u'\u2026' : text;
}

QByteArray pitchText(int32_t tenths)
{
    // Example: -35 gives "-3.5", 70 gives "7", -5 gives "-0.5"; each reads back to the same tenths
    // through pitchOf.
    const int32_t magnitude = std::abs(tenths);
    QByteArray text = tenths < 0 ? "-" : "";
    text += QByteArray::number(magnitude / 10);
    if (magnitude % 10 != 0)
        text += '.' + QByteArray::number(magnitude % 10);
    return text;
}

// Each silent character percent-encoded (so a space, '#', '=', ',' or any byte of UTF-8 keeps to
// one word of the line), the characters joined by ','.
QByteArray silentText(const QStringList &characters)
{
    QByteArrayList encoded;
    for (const QString &c : characters)
        encoded << c.toUtf8().toPercentEncoding();
    return encoded.join(',');
}

// Characters as silentText writes them; each must be one character as a phrase splits it. Nothing
// for anything else. The empty text is no character.
std::optional<QStringList> silentOf(QByteArrayView text)
{
    QStringList characters;
    // "silent=" gives no characters rather than a fault.
    if (text.isEmpty())
        return characters;
    for (const QByteArray &part : text.toByteArray().split(',')) {
        QByteArray bytes;
        for (qsizetype i = 0; i < part.size(); ++i) {
            if (part[i] != '%') {
                bytes += part[i];
                continue;
            }
            const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
            // A '%' needs two hex digits inside the part: "%4" at its end fails, and so does
            // "%zz".
            if (i + 2 >= part.size() || !hex(part[i + 1]) || !hex(part[i + 2]))
                return std::nullopt;
            bytes += static_cast<char>(part.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString character = utf8.decode(bytes);
        // Invalid UTF-8, or an empty part such as one left by ",," or a trailing comma, fails the
        // whole list.
        if (utf8.hasError() || character.isEmpty())
            return std::nullopt;
        // Only one grapheme cluster is accepted. It is stored in NFC as splitCharacters returns
        // it, so Voice::isSilent compares like with like.
        const QStringList split = Sequencer::splitCharacters(character);
        if (split.size() != 1)
            return std::nullopt;
        // Repeats are dropped without a fault.
        if (!characters.contains(split.front()))
            characters << split.front();
    }
    return characters;
}

} // namespace

QByteArray VoiceFile::encode(const std::vector<Voice> &voices)
{
    // This first line starts with '#', so decode passes over it.
    QByteArray bytes = "# pitch: semitones, -12 to 12 in tenths; variation: cents, 0 to 200; "
                       "seed: 0 to 18446744073709551615, none for new draws at each Add; pacing: played or "
                       "back-to-back; word-pause, punctuation-pause: ms, 0 to 32767, none for the channel's pause; "
                       "silent: characters in UTF-8, percent-encoded, joined by commas\n";
    for (size_t i = 0; i < voices.size(); ++i) {
        const Voice &v = voices[i];
        // Tags follow the vector's order from c1.
        bytes += 'c' + QByteArray::number(static_cast<qulonglong>(i + 1)) + " pitch=" + pitchText(v.pitchTenths)
            + " variation=" + QByteArray::number(v.variationCents);
        if (v.seed)
            bytes += " seed=" + QByteArray::number(static_cast<qulonglong>(*v.seed));
        switch (v.pacing) {
        case Pacing::AsPlayed:
            break;
        case Pacing::BackToBack:
            bytes += " pacing=back-to-back";
            break;
        }
        if (v.wordPauseMs)
            bytes += " word-pause=" + QByteArray::number(*v.wordPauseMs);
        if (v.punctuationPauseMs)
            bytes += " punctuation-pause=" + QByteArray::number(*v.punctuationPauseMs);
        if (!v.silent.isEmpty())
            bytes += " silent=" + silentText(v.silent);
        bytes += '\n';
    }
    return bytes;
}

VoiceFile::Decoded VoiceFile::decode(const QByteArray &bytes, int channelCount)
{
    // A negative count leaves no channel, so any channel line fails.
    const auto count = static_cast<size_t>(std::max(channelCount, 0));
    // The voices are built apart from result and moved in only at the end, so fail returns default
    // voices and the message, never a half-read file.
    Decoded result{std::vector<Voice>(count), {}};
    std::vector<Voice> voices(count);
    std::vector<bool> seen(count, false);
    const auto fail = [&](const QString &why) {
        result.error = why;
        return result;
    };
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const auto line = static_cast<int>(l + 1);
        // simplified() collapses runs of white space and trims '\r', so CRLF files work; a blank
        // line splits into one empty word and is passed over.
        const QList<QByteArray> words = lines[l].simplified().split(' ');
        if (words.front().isEmpty() || words.front().startsWith('#'))
            continue;
        const QByteArray &tag = words.front();
        // "c0..." is refused so that leading zeros never name a channel, and wholeNumberOf caps
        // the number at count: with four channels, "c5" and "c" both fail.
        const std::optional<uint64_t> channel = tag.startsWith('c') && !tag.startsWith("c0")
            ? wholeNumberOf(QByteArrayView(tag).sliced(1), count)
            : std::nullopt;
        if (!channel || *channel == 0)
            return fail(tr("line %1 names no channel (c1 to c%2)").arg(line).arg(channelCount));
        const size_t n = *channel - 1;
        if (seen[n])
            return fail(tr("line %1 sets channel %2 a second time").arg(line).arg(*channel));
        seen[n] = true;
        Voice &voice = voices[n];
        QList<QByteArray> settings;
        for (qsizetype w = 1; w < words.size(); ++w) {
            const qsizetype equals = words[w].indexOf('=');
            const QByteArray key = words[w].left(equals);
            // Without '=' the value is empty, and the test below fails that word anyway.
            const QByteArrayView value = QByteArrayView(words[w]).sliced(equals < 0 ? words[w].size() : equals + 1);
            static const QByteArrayList Keys = {"pitch", "variation", "seed", "pacing", "word-pause",
                                                "punctuation-pause", "silent"};
            if (equals < 0 || !Keys.contains(key))
                return fail(tr("line %1: \u201C%2\u201D is no setting of a voice").arg(line).arg(shown(words[w])));
            // Each key may appear once per line.
            if (settings.contains(key))
                return fail(tr("line %1 sets %2 twice").arg(line).arg(QString::fromLatin1(key)));
            settings << key;
            if (key == "pitch") {
                const std::optional<int32_t> pitch = pitchOf(value);
                if (!pitch)
                    return fail(tr("line %1: the pitch must be from -12 to 12 semitones, in tenths at most").arg(line));
                voice.pitchTenths = *pitch;
            } else if (key == "variation") {
                const std::optional<uint64_t> cents = wholeNumberOf(value, Voice::MaxVariationCents);
                if (!cents)
                    return fail(tr("line %1: the variation must be a whole number of cents from 0 to 200").arg(line));
                voice.variationCents = static_cast<int32_t>(*cents);
            } else if (key == "pacing") {
                if (value == "played")
                    voice.pacing = Pacing::AsPlayed;
                else if (value == "back-to-back")
                    voice.pacing = Pacing::BackToBack;
                else
                    return fail(tr("line %1: the pacing must be played or back-to-back").arg(line));
            } else if (key == "word-pause" || key == "punctuation-pause") {
                const std::optional<uint64_t> ms = wholeNumberOf(value, Voice::MaxPauseMs);
                if (!ms)
                    return fail(tr("line %1: %2 must be a whole number of milliseconds from 0 to 32767")
                                    .arg(line)
                                    .arg(QString::fromLatin1(key)));
                (key == "word-pause" ? voice.wordPauseMs : voice.punctuationPauseMs) = static_cast<int32_t>(*ms);
            } else if (key == "silent") {
                std::optional<QStringList> silent = silentOf(value);
                if (!silent)
                    return fail(tr("line %1: the silent characters must be UTF-8, percent-encoded where need be, "
                                   "one character between commas")
                                    .arg(line));
                voice.silent = std::move(*silent);
            } else {
                // The branch left over is seed, which may take the full uint64_t range.
                const std::optional<uint64_t> seed = wholeNumberOf(value, std::numeric_limits<uint64_t>::max());
                if (!seed)
                    return fail(
                        tr("line %1: the seed must be a whole number from 0 to 18446744073709551615").arg(line));
                voice.seed = *seed;
            }
        }
    }
    result.voices = std::move(voices);
    return result;
}
