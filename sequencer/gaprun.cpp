/*
 * Ranks gaps so a run keeps the strongest of them, and turns a phrase into one optional pause per
 * character by walking it once with a GapRun.
 */
#include "gaprun.h"

namespace {

int strength(Voice::Gap gap)
{
    switch (gap) {
    case Voice::Gap::Plain:
        return 0;
    case Voice::Gap::Punctuation:
        return 1;
    case Voice::Gap::Word:
        return 2;
    }
    // Only a value outside the listed cases gets here; it ranks as plain.
    return 0;
}

} // namespace

void GapRun::extend(QStringView character)
{
    const Voice::Gap gap = Voice::gapOf(character);
    // Strictly greater, so of two gaps of equal rank the earlier stays.
    if (strength(gap) > strength(m_gap))
        m_gap = gap;
}

std::vector<std::optional<int32_t>> GapRun::pausesOf(const Voice &voice, const QStringList &characters,
                                                     int32_t channelPauseMs)
{
    std::vector<std::optional<int32_t>> pauses;
    pauses.reserve(static_cast<size_t>(characters.size()));
    GapRun run;
    bool sounded = false;
    for (const QString &c : characters) {
        if (voice.isSilent(c)) {
            run.extend(c);
            pauses.push_back(std::nullopt);
            continue;
        }
        // The run is what lay between the previous sounding clip and this one.
        pauses.push_back(sounded ? run.pauseBefore(voice, channelPauseMs) : 0);
        run.restart(c);
        sounded = true;
    }
    return pauses;
}
