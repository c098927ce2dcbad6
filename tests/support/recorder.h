#pragma once

// What the sound server really played: a recorder of the private server's sink monitor, a few
// measurements over a recording, and tone clips in every sample format the output accepts.

#include "wavbuilder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testaudio {

using Clock = std::chrono::steady_clock;

// Two channels of float samples at Rate, as the monitor delivered them.
struct Recording {
    static constexpr int Rate = 48000;
    std::vector<float> left, right;
    // When each read returned, and how many frames had arrived by then.
    struct Read {
        size_t frames;
        Clock::time_point at;
    };
    std::vector<Read> reads;
    // How far ahead of playing its samples the sink renders, and so hands them to its monitor.
    Clock::duration renderAhead{};
    // Times a piece the sink played never reached the recording: the server dropped samples
    // the recorder had not read in time, or on PipeWire the recorder missed the graph's cycles
    // (or the graph skipped them after a stall of the server's; then the sink counts them as
    // underflows too). A gap heard there is not the sink's alone.
    int overflows = 0;
    // Where those pieces were, in the recording's frames [begin, end), filled with silence so
    // that what follows keeps its time; known (holesKnown) only to a recorder that follows the
    // graph's clock.
    struct Hole {
        size_t begin = 0, end = 0;
    };
    std::vector<Hole> holes;
    bool holesKnown = false;
    // Whether the recorder's data thread ran in real time, where it can tell.
    std::optional<bool> realTime;

    size_t frames() const { return left.size(); }
    // Both channels mixed, for measurements that do not care about the channel.
    std::vector<float> mono() const;
    // Clock time at which the sink played a frame, good to a millisecond or two: from the
    // reads within a second of it, taking the earliest (a read never comes before its data),
    // plus renderAhead. Local, because the sink's sample clock drifts from this one by a
    // fraction of a millisecond a second.
    Clock::time_point timeOf(size_t frame) const;
    // The frame at a clock time (clamped to the recording).
    size_t frameAt(Clock::time_point t) const;
    // Milliseconds of what the sink played that never reached the recording: the holes, and
    // what a capture client late for a cycle lost without a gap, which shows as frame 0 sitting
    // later by the reads of the last 100 ms than by those of the first. A few tenths for clock
    // drift.
    double lostMs() const;
    // The recorder's own losses in words, for a failure message: a gap heard with none of
    // them is the sink's.
    std::string losses() const;
};

// Records the monitor of a sink of the server PULSE_SERVER names (by default the private
// server's) through libpulse, on the client library's thread. Its fragments are no shorter
// than the sink's cycle, so that it neither sets the timing it measures nor drops a cycle it
// was late for; timing comes from the earliest reads, which a longer fragment does not delay.
class PulseRecorder
{
public:
    PulseRecorder();
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder &) = delete;
    PulseRecorder &operator=(const PulseRecorder &) = delete;

    // Returns once samples arrive, so that nothing played afterwards is missed; false (with
    // error()) when the server or the sink's monitor cannot be had.
    bool start(const std::string &sink = "test");
    // Stops and hands back everything recorded since start.
    Recording stop();
    const std::string &error() const { return m_error; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::string m_error;
};

class PipeWireRecorder;

// The recorder of the server a test runs on (CLIPSEQ_SOUND_SERVER): on PipeWire its own
// client library's, whichever sink is tested (its PulseAudio service runs a capture client
// on the service's thread, late on a busy machine, and cannot tell where it lost a piece);
// else libpulse's.
class MonitorRecorder
{
public:
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    bool start(const std::string &sink = "test");
    Recording stop();
    const std::string &error() const;

private:
    PulseRecorder m_pulse;
    std::unique_ptr<PipeWireRecorder> m_pipewire; // on a PipeWire server only
};

// How many of MonitorRecorder's recordings so far lost enough of what was played that they cannot
// judge a clip: an overflow, or 2.5 ms or more lost. A sound test that fails over such a recording
// meets a stall of the machine (the graph or the recorder missed cycles) as much as any fault of
// the sink's; the sound tests' main programs tell those failures apart (soundtestmain.h).
uint64_t recordingsThatCannotTell();

// The playback streams (sink inputs, by index) the server PULSE_SERVER names has now, or
// nothing when it does not answer within the timeout.
std::optional<std::vector<uint32_t>> playbackStreams(std::chrono::milliseconds timeout = std::chrono::seconds(5));
std::optional<int> playbackStreamCount(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// What the server tells of a playback stream: where each channel goes ("front-left", ...) and
// who plays it, from the properties its client gave.
struct PlaybackStream {
    uint32_t index = 0;
    std::vector<std::string> positions;
    std::string applicationName, applicationId, iconName;
};
std::optional<std::vector<PlaybackStream>> playbackStreamDetails(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A stretch of non-silence, in frames: [begin, end).
struct Segment {
    size_t begin = 0;
    size_t end = 0;
    size_t length() const { return end - begin; }
    double ms(int rate = Recording::Rate) const { return 1000.0 * static_cast<double>(length()) / rate; }
};

// The stretches where |sample| exceeds threshold, with gaps shorter than mergeGapMs joined
// (a tone dips below any threshold near each zero crossing).
std::vector<Segment> soundingSegments(std::span<const float> samples, float threshold = 0.02f,
                                      double mergeGapMs = 4.0, int rate = Recording::Rate);
// The frequency of the tone in a span, from its zero crossings (interpolated); 0 without one.
double dominantFrequency(std::span<const float> samples, int rate = Recording::Rate);
double rms(std::span<const float> samples);
// The middle part of a segment, where a tone is steady (trims ms at both ends).
std::span<const float> inner(std::span<const float> samples, const Segment &s, double trimMs = 10.0,
                             int rate = Recording::Rate);

// Sample formats a clip can have.
enum class Sample { U8, S16, S24, S32, Float32, Float64, ALaw, MuLaw };
const char *name(Sample s);

struct Tone {
    Sample sample = Sample::S16;
    uint16_t channels = 1;
    uint32_t rate = 48000;
    double hz = 440.0;
    double ms = 200.0;
    double amplitude = 0.5;              // of full scale
    uint32_t channelMask = 0xFFFFFFFFu;  // channels that carry the tone; the others are silent
};

// The format record of a tone's clip (tag, bits and the derived fields).
testwav::Format formatOf(const Tone &t);
// The sample bytes of a tone, starting at phase 0.
testwav::Bytes toneSamples(const Tone &t);
// A whole WAV file with the tone: a 16-byte 'fmt ' chunk for PCM, 18 bytes (cbSize 0) otherwise.
testwav::Bytes toneClip(const Tone &t);

} // namespace testaudio
