#pragma once

#include "cliploader.h"

#include <cstdint>
#include <string>

// Where the sequencer gets a clip to play, at the pitch drawn for it. This one loads the file as it
// is and ignores the pitch and the rate; PitchedClipSource resamples, and the sequencer is given it
// with Sequencer::setClipSource.
class ClipSource
{
public:
    virtual ~ClipSource() = default;

    // The clip at `path` (empty: a character without a clip) shifted by `cents`, pitch and length
    // together (+1200 an octave higher and half as long), at `toRate` (the rate the sink plays
    // without converting; 0: the clip's own), as ClipLoader::load gives it otherwise: whatever
    // happens, a clip to play. 0 cents at the clip's own rate must give the clip unchanged.
    virtual LoadOutcome load(const std::string &path, int32_t cents, uint32_t toRate, const Clip &previous)
    {
        static_cast<void>(cents);
        static_cast<void>(toRate);
        return ClipLoader::load(path, previous);
    }
};
