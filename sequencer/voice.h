#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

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

    // A pitch as written on a command line, "-12" to "12" semitones with at most one decimal
    // ("3.5", "-0.5", "+2"), in tenths; nothing for any other text.
    static std::optional<int32_t> pitchTenthsOf(QStringView text);

    bool isValid() const
    {
        return pitchTenths >= MinPitchTenths && pitchTenths <= MaxPitchTenths && variationCents >= 0 &&
               variationCents <= MaxVariationCents;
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
