// SPDX-License-Identifier: MIT
// clipinfo FILE...         what the player makes of each clip file, one line each
// clipinfo --play FILE...  also plays each on the default output and says how it went
// clipinfo --pitch ST ...   each clip as a voice of that pitch plays it
//
// Every file goes through the very same loader in one process, each after the one before, so a
// file that cannot be loaded shows the clip it leaves in its place, exactly as the program plays it.

#include "cliploader.h"
#include "pitchedclipsource.h"
#include "sinkchoice.h"
#include "voice.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

uint64_t fnv1a(const uint8_t *data, uint64_t n)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint64_t i = 0; i < n; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string describeClip(const std::string &path, const LoadOutcome &loaded)
{
    const Clip &clip = loaded.clip;
    const WaveFormat &f = clip.format;
    // The size the load took; only the block's bytes exist (a size the load refused left none).
    const uint64_t bytes = clip.dataSize;
    const uint64_t hashed = std::min<uint64_t>(bytes, clip.block().size());
    char line[256];
    std::snprintf(line, sizeof line,
                  " load=%s tag=%u channels=%u rate=%" PRIu32 " avgbytes=%" PRIu32 " align=%d bits=%u cbsize=0x%04x"
                  " bytes=%" PRIu64 " frames=%" PRId32 " fnv1a=%016" PRIx64,
                  ClipLoader::describe(loaded.result), unsigned{f.formatTag}, unsigned{f.channels}, f.sampleRate,
                  f.byteRate, int{static_cast<int16_t>(f.blockAlign)}, unsigned{f.bitsPerSample}, unsigned{f.extraSize},
                  bytes, clip.frames, fnv1a(clip.block().data(), hashed));
    return path + line;
}

// Plays the clip whole, as the program does, and waits for its ended notice.
std::string play(AudioSink &sink, const Clip &clip)
{
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> playing{true}; // set before the play: the notice may come before it returns
    const auto started = Clock::now();
    const SinkResult played = sink.play(clip, clip.whole(), [&playing] { playing.store(false); });
    if (played != SinkResult::Ok)
        return std::string(" refused=") + AudioSink::describe(played);
    while (playing.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return " played_ms=" + std::to_string(std::llround(ms));
}

// The sink's line, before the clips' lines it plays; again when it changes.
void printSink(const SinkChoice &choice)
{
    std::printf("sink=%s reason=%s\n", choice.name(), choice.reasonWord());
    std::fflush(stdout);
}

void printHelp()
{
    std::fputs("Usage: clipinfo [--play] [--pitch ST] FILE...\n"
               "Prints what the clip sequencer's player makes of each WAV clip, one line per file:\n"
               "  path load tag channels rate avgbytes align bits cbsize bytes frames fnv1a\n"
               "  load    loaded, or why not: missing, not-a-regular-file, symlink-loop, unreadable,\n"
               "          too-large, not-a-clip (the rest is then the clip it leaves, as it would play),\n"
               "          bad-format (read as it is, but no sink plays it)\n"
               "\n"
               "Options:\n"
               "  --play     also play each clip on the default sound output, one after another,\n"
               "             and add played_ms=<ms until its end was reported> or refused=<reason>;\n"
               "             a line sink=<pipewire|pulseaudio> reason=<why> comes first, and again\n"
               "             when PipeWire's own sink fails and PulseAudio's plays on. The reasons:\n"
               "               asked            CLIPSEQ_SINK names that sink\n"
               "               asked-no-daemon  CLIPSEQ_SINK=pipewire, but no PipeWire daemon answers\n"
               "               pulse-server     PULSE_SERVER is set\n"
               "               daemon-answers   a PipeWire daemon answers on the user's socket\n"
               "               no-daemon        no PipeWire daemon answers\n"
               "               pipewire-failed  PipeWire's own sink failed\n"
               "  --pitch ST each clip as a voice of ST semitones (-12 to 12, one decimal at most)\n"
               "             plays it: pitch and length together, converted to the rate the sound\n"
               "             output plays (with --play), else at the clip's own; 32-bit float\n"
               "  --         take every argument after it as a file\n"
               "  -h, --help show this help and exit\n"
               "  --version  show the version and exit\n",
               stdout);
}

int usageError(const std::string &message)
{
    std::fprintf(stderr, "clipinfo: %s\nTry \"clipinfo --help\".\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool playing = false;
    bool pitched = false;
    int32_t cents = 0;
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--play") {
            playing = true;
        } else if (arg == "--pitch" || arg.starts_with("--pitch=")) {
            std::string value;
            if (arg == "--pitch") {
                if (++i == argc)
                    return usageError("--pitch needs a number of semitones.");
                value = argv[i];
            } else {
                value = arg.substr(std::strlen("--pitch="));
            }
            const std::optional<int32_t> tenths = Voice::pitchTenthsOf(QString::fromLocal8Bit(value));
            if (!tenths)
                return usageError("--pitch is semitones from -12 to 12 with one decimal at most, not \"" + value + "\".");
            cents = *tenths * 10;
            pitched = true;
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-h" || arg == "--help") {
            printHelp();
            return 0;
        } else if (arg == "--version") {
            std::printf("clipinfo %s\n", CLIPSEQ_VERSION);
            return 0;
        } else {
            return usageError("unknown option " + arg + ".");
        }
    }
    if (files.empty())
        return usageError("no clip file given.");

    std::unique_ptr<AudioSink> sink;
    if (playing) {
        const SinkChoice choice = SinkChoice::fromEnvironment();
        if (!choice.ignoredAsk.empty())
            std::fprintf(stderr, "clipinfo: CLIPSEQ_SINK=%s names no sink (pulse or pipewire); passed over.\n",
                         choice.ignoredAsk.c_str());
        printSink(choice);
        sink = choice.makeSink({}, [] { printSink(SinkChoice::fallenBack()); });
    }
    // The program's own way to a clip at a pitch, the sink's rate with it.
    PitchedClipSource source;
    const uint32_t rate = sink && pitched ? sink->preferredRate() : 0;
    Clip previous;
    for (const std::string &path : files) {
        const LoadOutcome loaded = source.load(path, cents, rate, previous);
        previous = loaded.clip;
        std::string line = describeClip(path, loaded);
        if (loaded.unconverted)
            line += " unconverted";
        if (playing)
            line += play(*sink, loaded.clip);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0; // a missing file is a normal case, as it is for the program
}
