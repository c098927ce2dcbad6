/*
 * Classifies characters for pauses, parses a written pitch and draws each clip's pitch offset and
 * variant for a phrase. gapOf looks at single code units only, and pauseFor turns its class into
 * the voice's override, if one is set. draw feeds one SplitMix64 from the seed, then mixes its
 * first number with an FNV-1a hash of the phrase to seed a second generator. That generator gives
 * two numbers per character, and a hash of the character's last variant keeps the variant from
 * repeating.
 */
#include "voice.h"

#include "splitmix64.h"

#include <QHash>

#include <algorithm>
#include <string_view>

namespace {

// Each byte is widened as unsigned before the XOR, so the bytes of non-ASCII UTF-8 do not
// sign-extend into the upper bits.
uint64_t fnv1a(const QByteArray &bytes)
{
    uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

} // namespace

Voice::Gap Voice::gapOf(QStringView character)
{
    // Only a one-unit character can be Word or Punctuation; a cluster of several code units is
    // always Plain.
    if (character.size() == 1 && character.front().isSpace())
        return Gap::Word;
    // An explicit set: Unicode's punctuation also holds quotes, dashes and brackets, which
    // nobody pauses after.
    static constexpr char16_t Punctuation[] = u".,;:!?\u2026\u00A1\u00BF\u3002\u3001\uFF0C\uFF01\uFF1F\uFF1B\uFF1A"
                                              u"\u061F\u060C\u061B\u0964\u0965";
    if (character.size() == 1 && std::u16string_view(Punctuation).find(character.front().unicode()) != std::u16string_view::npos)
        return Gap::Punctuation;
    return Gap::Plain;
}

bool Voice::isSilent(QStringView character) const
{
    // An exact string match: a silent entry that is not in NFC form never matches what
    // splitCharacters yields.
    return std::any_of(silent.cbegin(), silent.cend(), [&](const QString &s) { return s == character; });
}

std::optional<int32_t> Voice::pauseFor(Gap gap) const
{
    switch (gap) {
    case Gap::Word:
        return wordPauseMs;
    case Gap::Punctuation:
        return punctuationPauseMs;
    case Gap::Plain:
        break;
    }
    // Plain has no override, so the channel's own pause stays.
    return std::nullopt;
}

std::optional<int32_t> Voice::pitchTenthsOf(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int32_t tenths = 0;
    int digits = 0;
    // At most three digits are read. A fourth leaves i short of the end and fails the end check,
    // and "123" reaches 1230 and fails the range, so tenths never overflows.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 3; ++i, ++digits)
        tenths = tenths * 10 + (text[i].unicode() - u'0');
    if (digits == 0)
        return std::nullopt;
    tenths *= 10;
    // The decimal must be one digit and the last one: "3." and "3.55" fail, while "+3.5" gives 30
    // + 5 = 35.
    if (i < text.size() && text[i] == u'.') {
        if (i + 2 != text.size() || text[i + 1] < u'0' || text[i + 1] > u'9')
            return std::nullopt;
        tenths += text[i + 1].unicode() - u'0';
        i += 2;
    }
    if (i != text.size())
        return std::nullopt;
    if (negative)
        tenths = -tenths;
    if (tenths < MinPitchTenths || tenths > MaxPitchTenths)
        return std::nullopt;
    return tenths;
}

std::vector<ClipDraw> Voice::draw(uint64_t drawSeed, const QStringList &characters,
                                  const std::vector<uint32_t> &variantCounts) const
{
    SplitMix64 keyed(drawSeed);
    SplitMix64 numbers(keyed.next() ^ fnv1a(characters.join(QString()).toUtf8()));
    // Clamped, so that a voice out of range still draws within what a voice may ask.
    const int32_t pitch = std::clamp(pitchTenths, MinPitchTenths, MaxPitchTenths);
    const int32_t variation = std::clamp(variationCents, 0, MaxVariationCents);
    // Example: a variation of 50 gives span 101, so forPitch % 101 less 50 lies from -50 to 50.
    // Tenths of a semitone times 10 are cents, so a pitch of 35 with an offset of -20 gives 330.
    const auto span = static_cast<uint64_t>(2 * variation + 1);
    QHash<QString, uint32_t> previous; // a character's variant at its last occurrence
    std::vector<ClipDraw> draws(static_cast<size_t>(characters.size()));
    for (size_t i = 0; i < draws.size(); ++i) {
        // Both numbers are taken whatever is used, so the variants do not change with the variation.
        const uint64_t forVariant = numbers.next();
        const uint64_t forPitch = numbers.next();
        ClipDraw &d = draws[i];
        d.cents = pitch * 10 + static_cast<int32_t>(forPitch % span) - variation;
        // Places past variantCounts count as 0. Below 2, the variant stays 0 and the character is
        // not recorded in previous.
        const uint32_t count = i < variantCounts.size() ? variantCounts[i] : 0;
        if (count < 2)
            continue;
        const QString &character = characters[static_cast<qsizetype>(i)];
        const auto last = previous.constFind(character);
        // A last variant at or above this place's count excludes nothing, so the full range is
        // drawn.
        if (last == previous.cend() || *last >= count) {
            d.variant = static_cast<uint32_t>(forVariant % count);
        } else {
            // Example: count 3, last 1. forVariant % 2 gives 0 or 1; 0 stays, 1 moves up to 2, so
            // 1 is never drawn twice running.
            d.variant = static_cast<uint32_t>(forVariant % (count - 1));
            if (d.variant >= *last)
                ++d.variant;
        }
        previous.insert(character, d.variant);
    }
    return draws;
}
