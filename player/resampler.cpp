/*
 * Changes a clip's pitch and sample rate by resampling it with soxr into interleaved 32-bit float
 * samples. convert checks the request and builds the new clip. convertFrames decodes the source
 * into floats a piece at a time and feeds each piece to a Resampler, then sends an empty piece to
 * drain what the filter still holds. Pitch is changed by treating the samples as if recorded at a
 * shifted rate and converting from that rate to the target.
 */
#include "resampler.h"

#include "sampleformat.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Reading the samples as recorded at this rate raises the pitch by cents: 22050 at +1200 gives
// 44100, so converting to 22050 halves the frames and plays them an octave higher.
double Resampler::pitchedRate(uint32_t rate, int32_t cents)
{
    return cents == 0 ? static_cast<double>(rate) : static_cast<double>(rate) * std::exp2(cents / 1200.0);
}

// Rounds to the nearest frame: 1000 frames from 22050 to 44100 gives (44100000 + 11025) / 22050 =
// 2000. A rate of zero or below gives no frames.
int64_t Resampler::framesAt(int64_t frames, double fromRate, uint32_t toRate)
{
    if (fromRate <= 0.0)
        return 0;
    // Whole rates in integers, so that an unpitched conversion rounds as it always has.
    const auto whole = static_cast<int64_t>(fromRate);
    if (static_cast<double>(whole) == fromRate)
        return (frames * int64_t{toRate} + whole / 2) / whole;
    return static_cast<int64_t>(std::floor(static_cast<double>(frames) * toRate / fromRate + 0.5));
}

bool Resampler::withinRatio(double fromRate, double toRate)
{
    if (fromRate <= 0.0 || toRate <= 0.0)
        return false;
    return std::max(fromRate, toRate) / std::min(fromRate, toRate) <= LargestRatio;
}

// The channel count is at least 1, so process never divides by zero. A ratio out of range leaves
// this without a soxr handle, and process then refuses every piece.
Resampler::Resampler(double fromRate, double toRate, unsigned channels)
    : m_channels(std::max(channels, 1U)), m_ratio(toRate / fromRate)
{
    if (!withinRatio(fromRate, toRate))
        return;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    m_soxr = soxr_create(fromRate, toRate, m_channels, &error, &io, &quality, nullptr);
    // A handle soxr gives back along with an error is not used.
    if (error && m_soxr) {
        soxr_delete(m_soxr);
        m_soxr = nullptr;
    }
}

Resampler::~Resampler()
{
    if (m_soxr)
        soxr_delete(m_soxr);
}

// An empty piece flushes the filter, turning until soxr produces nothing more. Otherwise it turns
// until every frame is taken. Each turn grows out by room and then shrinks it to what was
// produced.
bool Resampler::process(std::span<const float> in, std::vector<float> &out)
{
    if (!m_soxr)
        return false;
    const size_t frames = in.size() / m_channels;
    const bool last = frames == 0;
    // Room for what this piece gives, and a margin for what the filter held back; bounded, so
    // that a large ratio or the flush of one does not reserve more than it fills.
    constexpr size_t LargestRoom = 16384;
    // At ratio 2, a piece of 4096 frames gets 8192 + 64 = 8256 frames of room. At ratio 5 the room
    // would be 20544, so it is capped at 16384 and takes more turns.
    const size_t room =
        std::min(static_cast<size_t>(std::ceil(static_cast<double>(frames) * m_ratio)) + 64, LargestRoom);
    size_t consumed = 0;
    for (;;) {
        const size_t at = out.size();
        out.resize(at + room * m_channels);
        size_t done = 0, produced = 0;
        // A null input with length 0 tells soxr that the input has ended.
        const soxr_error_t error = soxr_process(m_soxr, last ? nullptr : in.data() + consumed * m_channels,
                                                last ? 0 : frames - consumed, &done, out.data() + at, room, &produced);
        out.resize(at + produced * m_channels);
        if (error)
            return false;
        consumed += done;
        if (last ? produced == 0 : consumed >= frames)
            return true;
        // Neither taking nor giving: another turn would do the same for ever.
        if (done == 0 && produced == 0)
            return false;
    }
}

// Bytes after the last whole block are ignored, and any block padding past the channels' samples
// is skipped.
bool Resampler::convertFrames(const WaveFormat &format, double fromRate, uint32_t toRate,
                              std::span<const uint8_t> bytes, std::vector<float> &out)
{
    const SampleFormat encoding = sampleFormatOf(format);
    const size_t sampleBytes = static_cast<size_t>(traitsOf(encoding).bytes);
    const size_t channels = format.channels;
    out.clear();
    if (sampleBytes == 0 || channels == 0 || format.blockAlign < channels * sampleBytes)
        return false;
    Resampler resampler(fromRate, toRate, format.channels);
    if (!resampler.ready())
        return false;
    const size_t inFrames = bytes.size() / format.blockAlign;
    const auto frames = static_cast<size_t>(framesAt(static_cast<int64_t>(inFrames), fromRate, toRate));
    out.reserve(frames * channels + 64 * channels);
    // In pieces, so that only one piece is decoded at a time.
    constexpr size_t Piece = 4096;
    std::vector<float> piece(Piece * channels);
    for (size_t at = 0; at < inFrames; at += Piece) {
        const size_t n = std::min(Piece, inFrames - at);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t *frame = bytes.data() + (at + i) * format.blockAlign;
            for (size_t c = 0; c < channels; ++c)
                piece[i * channels + c] = decodeFloat(encoding, frame + c * sampleBytes);
        }
        if (!resampler.process(std::span<const float>(piece.data(), n * channels), out))
            return false;
    }
    if (!resampler.process({}, out))
        return false;
    // Cuts what the filter gave past the expected count, or pads with silence, so the length
    // always equals framesAt.
    out.resize(frames * channels, 0.0f);
    return true;
}

// A toRate of 0 keeps the clip's own rate. With no pitch change either, the clip is given back as
// it is.
Resampler::Outcome Resampler::convert(const Clip &clip, int32_t cents, uint32_t toRate)
{
    const WaveFormat &f = clip.format;
    const uint32_t target = toRate == 0 ? f.sampleRate : toRate;
    if (cents == 0 && target == f.sampleRate)
        return {clip, Result::Unchanged};
    const SampleFormat encoding = sampleFormatOf(f);
    const double from = pitchedRate(f.sampleRate, cents);
    const int64_t frames = framesAt(clip.frames, from, target);
    // The output size is known before any work, so an oversized request is refused cheaply: 1000
    // stereo frames from 22050 to 44100 gives 2000 × 2 × 4 = 16000 bytes.
    const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(frames, 0)) * f.channels * sizeof(float);
    if (encoding == SampleFormat::Invalid || !clip.samples || clip.frames <= 0 || !isPlayableRate(f.sampleRate)
        || !isPlayableRate(target) || !withinRatio(from, target) || bytes > LargestOutput)
        return {clip, Result::Refused};

    std::vector<float> out;
    if (!convertFrames(f, from, target, clip.bytes(clip.whole()), out))
        return {clip, Result::Failed};

    // Every converted clip is float: a stereo clip at 44100 has a blockAlign of 8 and a byteRate
    // of 352800.
    Clip converted;
    converted.format.formatTag = FormatTag::IeeeFloat;
    converted.format.channels = f.channels;
    converted.format.sampleRate = target;
    converted.format.blockAlign = static_cast<uint16_t>(f.channels * sizeof(float));
    converted.format.byteRate = target * converted.format.blockAlign;
    converted.format.bitsPerSample = 32;
    converted.channelMask = clip.channelMask;
    converted.dataSize = static_cast<uint32_t>(out.size() * sizeof(float));
    converted.frames = static_cast<int32_t>(out.size() / f.channels);
    ClipBlock block = ClipBlock::allocate(converted.dataSize);
    // On a failed allocation the original clip is handed back with Failed.
    if (!block.isAllocated())
        return {clip, Result::Failed};
    if (!out.empty())
        std::memcpy(block.data(), out.data(), converted.dataSize);
    converted.samples = std::make_shared<const ClipBlock>(std::move(block));
    return {std::move(converted), Result::Converted};
}
