#pragma once

#include "voice.h"

#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

// What lies between the clip that sounded last and the next one: that clip's own character and
// any silent ones after it. The strongest gap among them picks the pause before the next clip,
// by the next clip's channel. A character without a clip file takes a clip's time, so it counts
// as a clip that sounded.
class GapRun
{
public:
    // A clip sounded: the run starts anew from its character.
    void restart(QStringView character) { m_gap = Voice::gapOf(character); }
    // A silent character passed.
    void extend(QStringView character);
    Voice::Gap gap() const { return m_gap; }
    // The pause before the next clip: its voice's rule for the gap where set, else its channel's.
    int32_t pauseBefore(const Voice &next, int32_t channelPauseMs) const
    {
        return next.pauseFor(m_gap).value_or(channelPauseMs);
    }

    // One channel's phrase (as splitCharacters gives it) in its voice: for each character none
    // when it is silent, else the pause before its clip; 0 before the first that sounds.
    static std::vector<std::optional<int32_t>> pausesOf(const Voice &voice, const QStringList &characters,
                                                        int32_t channelPauseMs);

private:
    Voice::Gap m_gap = Voice::Gap::Plain;
};
