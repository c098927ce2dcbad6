#pragma once

#include "clip.h"

#include <cstdint>
#include <span>
#include <vector>

struct soxr;

// The one place clips change rate, and pitch with it: libsoxr at high quality over interleaved
// 32-bit floats. Each channel is converted on its own, and the result does not depend on how the
// input is cut into pieces, so a clip converted whole (to play) and streamed (to export) gives
// the same samples.
class Resampler
{
public:
    // Rates further apart are refused: far beyond what sound takes (8 kHz beside 384 kHz is 48),
    // and well short of the ratios the resampler takes minutes over or never ends.
    static constexpr uint32_t LargestRatio = 1024;
    // A converted clip may take this much: four times the largest clip's data, so any clip the
    // loader takes may be made float and slower by an octave.
    static constexpr uint64_t LargestOutput = uint64_t{128} << 20;

    // The rate a clip of `rate` is taken at to sound `cents` higher once played at its own rate.
    static double pitchedRate(uint32_t rate, int32_t cents);
    // The frames `frames` at `fromRate` give at `toRate`, to the nearest (half up).
    static int64_t framesAt(int64_t frames, double fromRate, uint32_t toRate);
    // Whether rates this far apart are converted at all.
    static bool withinRatio(double fromRate, double toRate);

    Resampler(double fromRate, double toRate, unsigned channels);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    bool ready() const { return m_soxr != nullptr; }
    // Output frames for each input frame.
    double ratio() const { return m_ratio; }
    // Converts the frames in `in`, appending to `out` what the resampler gives for them; an empty
    // `in` ends the input and appends what it still holds. False when libsoxr failed.
    bool process(std::span<const float> in, std::vector<float> &out);

    // Whole frames of `format` in `bytes`, taken at `fromRate`, as floats at `toRate`: exactly
    // framesAt(their frames) of them, the last padded with silence. False when they cannot be.
    static bool convertFrames(const WaveFormat &format, double fromRate, uint32_t toRate,
                              std::span<const uint8_t> bytes, std::vector<float> &out);

    // How a whole clip's conversion went.
    enum class Result {
        Unchanged, // nothing to change: the clip itself
        Converted,
        Refused,   // no samples to convert, a format or rate outside what plays, rates too far apart,
                   // or a result over LargestOutput: the clip itself
        Failed,    // libsoxr failed: the clip itself
    };
    struct Outcome {
        Clip clip;
        Result result = Result::Unchanged;
    };
    // The clip `cents` higher, pitch and length together (+1200: an octave higher and half as
    // long), at `toRate` (0: its own rate), in one pass, as 32-bit float; its channels and their
    // speakers as they were. 0 cents at its own rate give the clip itself, bytes and format.
    static Outcome convert(const Clip &clip, int32_t cents, uint32_t toRate);

private:
    soxr *m_soxr = nullptr;
    unsigned m_channels = 1;
    double m_ratio = 1.0;
};
