#include "schedule.h"

#include <cstddef>
#include <numeric>

namespace {

__extension__ typedef __int128 Wide;

// A time as an exact fraction of a second over one denominator that every clip's rate and the
// millisecond divide; when no such denominator fits, nanoseconds (off by under a nanosecond a clip).
struct Clock {
    int64_t perSecond = 1'000'000'000;

    explicit Clock(const std::vector<Schedule::Length> &clips)
    {
        int64_t d = 1000;
        for (const Schedule::Length &c : clips) {
            if (c.rate == 0)
                continue;
            d = std::lcm(d, int64_t{c.rate});
            if (d > (int64_t{1} << 40))
                return;
        }
        perSecond = d;
    }
    Wide ofMs(int64_t ms) const { return Wide{ms} * perSecond / 1000; }
    Wide ofFrames(Schedule::Length c) const
    {
        if (c.rate == 0)
            return 0;
        return (Wide{c.frames} * perSecond * 2 + c.rate) / (2 * Wide{c.rate});
    }
    int64_t toFrames(Wide t, uint32_t rate) const
    {
        return static_cast<int64_t>((t * rate * 2 + perSecond) / (2 * Wide{perSecond}));
    }
};

} // namespace

int64_t Schedule::tickAfter(Length clip)
{
    // Strictly after the end: a clip of exactly one tick moves on at the second.
    const int64_t ticks = clip.rate == 0 ? 0 : clip.frames * 1000 / PollTickMs / clip.rate;
    return (ticks + 1) * PollTickMs;
}

std::vector<int64_t> Schedule::starts(const std::vector<Length> &clips, Pacing pacing, int pauseMs,
                                      uint32_t outputRate)
{
    return starts(clips, std::vector<int32_t>(clips.size(), pauseMs), pacing, outputRate);
}

std::vector<int64_t> Schedule::starts(const std::vector<Length> &clips, const std::vector<int32_t> &pausesMs,
                                      Pacing pacing, uint32_t outputRate)
{
    const Clock clock(clips);
    std::vector<int64_t> result;
    result.reserve(clips.size() + 1);
    Wide t = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (i > 0)
            t += clock.ofMs(i < pausesMs.size() ? pausesMs[i] : 0);
        result.push_back(clock.toFrames(t, outputRate));
        if (i + 1 == clips.size() || pacing == Pacing::BackToBack)
            t += clock.ofFrames(clips[i]);
        else
            t += clock.ofMs(tickAfter(clips[i]));
    }
    result.push_back(clock.toFrames(t, outputRate));
    return result;
}
