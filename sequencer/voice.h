#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// How a channel's clips follow one another, live and in an export.
enum class Pacing {
    // As the window plays them: each clip starts at the first poll tick after the one before
    // has ended, then the channel's pause.
    AsPlayed,
    // Each clip right after the one before, then the pause.
    BackToBack,
};

// What is drawn for one clip of a phrase when it is added: its pitch in cents (the voice's pitch
// plus this clip's offset) and which of its character's variants plays (0 for the first).
struct ClipDraw {
    int32_t cents = 0;
    uint32_t variant = 0;
    bool operator==(const ClipDraw &) const = default;
};

// How a channel's clips sound: a pitch (pitch and length change together), a random offset of up
// to ± variationCents for each clip, and which variant of a character plays. The default voice
// changes nothing: every clip at its own pitch, every character's first variant.
struct Voice {
    static constexpr int32_t MinPitchTenths = -120; // tenths of a semitone: -12.0
    static constexpr int32_t MaxPitchTenths = 120;
    static constexpr int32_t MaxVariationCents = 200;

    int32_t pitchTenths = 0;
    int32_t variationCents = 0;
    // With a seed a phrase draws the same each time it is added; without one, anew each time.
    std::optional<uint64_t> seed;

    static constexpr int32_t MaxPauseMs = 32767;
    // The pacing of the clips of the channel (that of the next clip's channel decides).
    Pacing pacing = Pacing::AsPlayed;
    // Pauses by what comes between two clips, each in place of the channel's own pause there;
    // none set: the channel's pause everywhere.
    std::optional<int32_t> wordPauseMs;        // after a word gap (a space)
    std::optional<int32_t> punctuationPauseMs; // after punctuation (see gapOf)
    // Characters (as splitCharacters gives them, NFC) that take their place in the queue but
    // sound no clip and take no time.
    QStringList silent;

    // What a character between two clips asks of the pause between them.
    enum class Gap { Plain, Punctuation, Word };
    // Word for a space (any single white-space character), Punctuation for one of
    // . , ; : ! ? … ¡ ¿ 。 、 ， ！ ？ ； ： ؟ ، ؛ । ॥ (and nothing else), Plain for the rest.
    static Gap gapOf(QStringView character);
    bool isSilent(QStringView character) const;
    // The pause before a clip when the characters since the clip that sounded before it (that
    // clip's own and any silent ones after it) hold a gap: the strongest of them (Word over
    // Punctuation) decides. The rule's pause where it is set for that gap; none: the channel's
    // own pause applies.
    std::optional<int32_t> pauseFor(Gap gap) const;

    // A pitch as written on a command line, "-12" to "12" semitones with at most one decimal
    // ("3.5", "-0.5", "+2"), in tenths; nothing for any other text.
    static std::optional<int32_t> pitchTenthsOf(QStringView text);

    bool isValid() const
    {
        const auto pauseValid = [](const std::optional<int32_t> &ms) {
            return !ms || (*ms >= 0 && *ms <= MaxPauseMs);
        };
        return pitchTenths >= MinPitchTenths && pitchTenths <= MaxPitchTenths && variationCents >= 0 &&
               variationCents <= MaxVariationCents && pauseValid(wordPauseMs) && pauseValid(punctuationPauseMs);
    }
    bool operator==(const Voice &) const = default;

    // The draws of a phrase's characters (as Sequencer::splitCharacters gives them), one per
    // character; variantCounts[i] is how many variants characters[i] has (0 or 1: none to choose).
    // `drawSeed` is the voice's own seed, or a fresh random one for a voice without. The draws follow
    // from
    // the seed, the phrase and each character's place alone:
    //   a SplitMix64 seeded with the seed gives one number, XORed with the 64-bit FNV-1a hash of
    //   the phrase's UTF-8; a second SplitMix64 seeded with that gives two numbers per place, in
    //   order: the first picks the variant, the second the pitch offset.
    // The offset is the second number modulo 2 * variationCents + 1, less variationCents. The
    // variant is the first number modulo the count, except after an earlier occurrence of the same
    // character: then it is taken from the other variants only, so no variant plays twice running
    // for a character.
    std::vector<ClipDraw> draw(uint64_t drawSeed, const QStringList &characters,
                               const std::vector<uint32_t> &variantCounts) const;
};
