#pragma once

#include "voice.h"

#include <cstdint>
#include <vector>

// When each clip of a phrase starts, by the pacing rules the window runs live: its poll timer
// restarts with each clip and moves on at the first tick strictly after the clip's end; a
// channel that pauses then waits its pause; no pause comes after the last clip. Times are exact
// from the phrase's start and rounded to an output frame once, so nothing drifts.
class Schedule
{
public:
    static constexpr int64_t PollTickMs = 100;

    struct Length {
        int64_t frames = 0;
        uint32_t rate = 0; // 0: no sound at all (a first character without a clip)
    };

    // For each clip its first output frame, then one more: the end of the last clip.
    // pauseMs is the pause between clips (0 for none).
    static std::vector<int64_t> starts(const std::vector<Length> &clips, Pacing pacing, int pauseMs,
                                       uint32_t outputRate);
    // The same with a pause of its own before each clip (pausesMs[i] before clips[i]; the first
    // is not waited for), as the voice's pause rules give them.
    static std::vector<int64_t> starts(const std::vector<Length> &clips, const std::vector<int32_t> &pausesMs,
                                       Pacing pacing, uint32_t outputRate);

    // Milliseconds from a clip's start to the poll tick that moves on from it.
    static int64_t tickAfter(Length clip);
};
