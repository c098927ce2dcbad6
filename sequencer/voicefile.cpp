#include "voicefile.h"

#include <QList>

#include <cstdlib>
#include <limits>
#include <optional>

namespace {

bool allDigits(QByteArrayView text)
{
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
    QString text = QString::fromLatin1(word.left(Longest));
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return word.size() > Longest ? text + u'\u2026' : text;
}

QByteArray pitchText(int32_t tenths)
{
    const int32_t magnitude = std::abs(tenths);
    QByteArray text = tenths < 0 ? "-" : "";
    text += QByteArray::number(magnitude / 10);
    if (magnitude % 10 != 0)
        text += '.' + QByteArray::number(magnitude % 10);
    return text;
}

} // namespace

QByteArray VoiceFile::encode(const std::vector<Voice> &voices)
{
    QByteArray bytes = "# pitch: semitones, -12 to 12 in tenths; variation: cents, 0 to 200; "
                       "seed: 0 to 18446744073709551615, none for new draws at each Add\n";
    for (size_t i = 0; i < voices.size(); ++i) {
        const Voice &v = voices[i];
        bytes += 'c' + QByteArray::number(static_cast<qulonglong>(i + 1)) + " pitch=" + pitchText(v.pitchTenths)
            + " variation=" + QByteArray::number(v.variationCents);
        if (v.seed)
            bytes += " seed=" + QByteArray::number(static_cast<qulonglong>(*v.seed));
        bytes += '\n';
    }
    return bytes;
}

VoiceFile::Decoded VoiceFile::decode(const QByteArray &bytes, int channelCount)
{
    const auto count = static_cast<size_t>(std::max(channelCount, 0));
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
        const QList<QByteArray> words = lines[l].simplified().split(' ');
        if (words.front().isEmpty() || words.front().startsWith('#'))
            continue;
        const QByteArray &tag = words.front();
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
            const QByteArrayView value = QByteArrayView(words[w]).sliced(equals < 0 ? words[w].size() : equals + 1);
            if (equals < 0 || (key != "pitch" && key != "variation" && key != "seed"))
                return fail(tr("line %1: \u201C%2\u201D is no setting of a voice").arg(line).arg(shown(words[w])));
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
            } else {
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
