// How promptly the sink starts, ends and stops a clip, measured at the sink's monitor of a
// private sound server (its sink kept running), side by side with paplay given the same clip,
// on a private PulseAudio and a private PipeWire.
//
//   outputbench [--server pulseaudio|pipewire|both] [CLIPS]
//                          CLIPS per figure (default 40, at least 20); each figure is the
//                          median: the starts spread over a whole rendering cycle
//
// start  play (paplay: its launch) to the clip's first sample at the sink
// end    the clip's last sample at the sink to the ended notice (paplay: its exit)
// stop   stop (paplay: SIGINT) to silence at the sink
// cost   load + play on the caller's thread
// extra  play to the notice (paplay: launch to exit), less the clip's own length; the goal is
//        what the server allows: within 1.25 times a bare stream's extra on the same server
// after the monitor had it
//        the notice after the monitor's read that brought the last sample
// end by the server's timing
//        a bare stream set up as the output's: where the server's timing, asked once the last
//        byte is written, puts the last sample, less where the monitor has it (below 0: early)
// end by the server's last request
//        the same stream: the server's first request for a whole buffer after the last byte is
//        written, which shows it holds none of the clip, less where the monitor has the last sample
// kept   the wakeups of the output's loop thread over 1 s after the last clip, its stream kept
// a bare stream, never corked
//        extra of the stream that the two rows above use: its clips are written as the output's,
//        and it is left running between them, with no thread of the caller's in the way
// alone  extra once the test's keeper stream and the recorder are gone: the output alone on the
//        sink, as on a desktop where nothing else plays, so the sink runs at the pace the
//        output's own stream asks for (the keeper and the recorder ask for the shortest)
// idle   after the last clip and the output's idle time: the playback streams the output
//        still holds at the server, and the wakeups of its loop thread over 10 s
// Each gap between clips has a random part longer than a rendering cycle, so that the clips
// start all over the server's cycle.

#include "sinkplayer.h"
#include "ownserver.h"
#include "pulsesink.h"
#include "recorder.h"
#include "timingprobe.h"
#include "wavbuilder.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;
using testaudio::Clock;

constexpr double ClipMs = 300.0;
constexpr double LongClipMs = 1000.0; // stopped early
const auto Gap = 150ms;               // silence between clips, so each is a segment of its own

// The gap after a clip, and a random part of up to 10 ms, more than a rendering cycle: with a
// fixed gap each clip would start at the same point of the server's cycle after the notice
// before, and the start would measure that point, not the output. Seeded alike for every run.
class GapAfterClip
{
public:
    Clock::duration operator()() { return Gap + std::chrono::microseconds(m_spread(m_random)); }

private:
    std::minstd_rand m_random{20240607};
    std::uniform_int_distribution<int> m_spread{0, 10000};
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Stamps the moment the sink reports a clip's end, then passes the notice on.
class TimedSink final : public AudioSink
{
public:
    explicit TimedSink(AudioSink &inner) : m_inner(inner) {}
    Clock::time_point lastDone() const { return Clock::time_point(Clock::duration(m_doneAt.load())); }

    SinkResult play(const Clip &clip, PlayWindow window, Ended ended) override
    {
        return m_inner.play(clip, window, [this, ended = std::move(ended)] {
            m_doneAt.store(Clock::now().time_since_epoch().count());
            ended();
        });
    }
    void stop() override { m_inner.stop(); }

private:
    AudioSink &m_inner;
    std::atomic<Clock::rep> m_doneAt{0};
};

// What happened on the caller's side of one clip; the sink's side comes from the recording.
struct Event {
    Clock::time_point start; // play or launch
    Clock::time_point end;   // notice or exit
    std::optional<Clock::time_point> stop;
    double costMs = 0;
    std::optional<Clock::time_point> estimate; // the last sample played, by the server's timing
    std::optional<Clock::time_point> emptied;  // the server's request once it held none of the clip
};

struct Figures {
    std::vector<double> start, end, stop, cost, extra;
    std::vector<double> afterMonitor; // the notice after the monitor had the last sample
    std::vector<double> estimate;     // the timing's last sample after the monitor's
    std::vector<double> emptied;      // the request once the clip was read, after the last sample
};

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool waitForEnd(const SinkPlayer &m)
{
    const auto deadline = Clock::now() + 10s;
    while (m.isPlaying()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

std::vector<Event> runOutput(PulseSink &pulse, const std::string &clip, const std::string &longClip, int count)
{
    TimedSink output(pulse);
    SinkPlayer m(output);
    std::vector<Event> events;
    GapAfterClip gap;
    // One unmeasured clip first: the connection is made once, at the first open.
    for (int i = -1; i < 2 * count; ++i) {
        const bool stopping = i >= count;
        const auto before = Clock::now();
        m.loadClip(stopping ? longClip : clip);
        m.setPlayWindow(0, m.clip().frames);
        const auto start = Clock::now();
        m.playClip();
        Event e;
        e.start = start;
        e.costMs = ms(Clock::now() - before);
        if (m.lastPlayResult() != SinkResult::Ok) {
            std::fprintf(stderr, "outputbench: the output refused the clip: %s\n",
                         AudioSink::describe(m.lastPlayResult()));
            std::exit(1);
        }
        if (stopping) {
            std::this_thread::sleep_for(Gap);
            e.stop = Clock::now();
            m.stop();
        }
        if (!waitForEnd(m)) {
            std::fprintf(stderr, "outputbench: no completion notice\n");
            std::exit(1);
        }
        e.end = output.lastDone();
        if (i >= 0)
            events.push_back(e);
        std::this_thread::sleep_for(gap());
    }
    return events;
}

std::vector<Event> runPaplay(const std::string &clip, const std::string &longClip, int count)
{
    std::vector<Event> events;
    GapAfterClip gap;
    for (int i = -1; i < 2 * count; ++i) {
        const bool stopping = i >= count;
        const std::string &path = stopping ? longClip : clip;
        char *argv[] = {const_cast<char *>("paplay"), const_cast<char *>(path.c_str()), nullptr};
        Event e;
        e.start = Clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "outputbench: cannot run paplay (apt-get install pulseaudio-utils)\n");
            std::exit(1);
        }
        if (stopping) {
            std::this_thread::sleep_for(Gap);
            e.stop = Clock::now();
            ::kill(pid, SIGINT);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        e.end = Clock::now();
        if (i >= 0)
            events.push_back(e);
        std::this_thread::sleep_for(gap());
    }
    return events;
}

// When the monitor handed over a frame: the read that brought it.
Clock::time_point deliveredAt(const testaudio::Recording &r, size_t frame)
{
    const auto it = std::lower_bound(r.reads.begin(), r.reads.end(), frame + 1,
                                     [](const testaudio::Recording::Read &read, size_t f) { return read.frames < f; });
    return it == r.reads.end() ? r.reads.back().at : it->at;
}

// The clip on a bare stream that estimates each end from the server's timing.
std::vector<Event> runTimingProbe(int count)
{
    const testaudio::Tone tone{.hz = 440, .ms = ClipMs};
    const pa_sample_spec spec{PA_SAMPLE_S16LE, tone.rate, static_cast<uint8_t>(tone.channels)};
    TimingProbe probe;
    if (!probe.open(spec)) {
        std::fprintf(stderr, "outputbench: the timing probe cannot open a stream\n");
        return {};
    }
    GapAfterClip gap;
    std::vector<Event> events;
    for (const TimingProbe::Clip &clip : probe.play(testaudio::toneSamples(tone), count, gap)) {
        Event e;
        e.start = clip.start;
        e.end = *clip.drained;
        e.estimate = clip.estimate;
        e.emptied = clip.emptied;
        events.push_back(e);
    }
    return events;
}

// Pairs each event with the segment that it sounded: the first one to begin after its start.
Figures measure(const std::vector<Event> &events, const testaudio::Recording &r, double clipMs)
{
    const std::vector<float> x = r.mono();
    const auto segments = testaudio::soundingSegments(x);
    Figures f;
    size_t next = 0;
    for (const Event &e : events) {
        // The recording's clock is good to a few ms; the clip before ended more than Gap earlier.
        const size_t from = r.frameAt(e.start - Gap / 3);
        while (next < segments.size() && segments[next].begin < from)
            ++next;
        if (next == segments.size())
            break;
        const testaudio::Segment &s = segments[next++];
        f.start.push_back(ms(r.timeOf(s.begin) - e.start));
        if (e.stop) {
            f.stop.push_back(ms(r.timeOf(s.end) - *e.stop));
        } else {
            f.end.push_back(ms(e.end - r.timeOf(s.end)));
            f.afterMonitor.push_back(ms(e.end - deliveredAt(r, s.end - 1)));
            f.extra.push_back(ms(e.end - e.start) - clipMs);
            if (e.estimate)
                f.estimate.push_back(ms(*e.estimate - r.timeOf(s.end)));
            if (e.emptied)
                f.emptied.push_back(ms(*e.emptied - r.timeOf(s.end)));
            if (e.costMs > 0)
                f.cost.push_back(e.costMs);
        }
    }
    return f;
}

// Context switches so far of this process's thread with the given name, or -1 without one.
long long contextSwitches(const std::string &threadName)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        if (!std::getline(std::ifstream(task.path() / "comm"), name) || name != threadName)
            continue;
        std::ifstream status(task.path() / "status");
        long long total = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::atoll(line.c_str() + line.find(':') + 1);
        }
        return total;
    }
    return -1;
}

struct Idle {
    std::optional<int> streams; // ours, left at the server
    long long wakeups = -1;     // of the loop thread over IdleWatch
    long long keptWakeups = -1; // of the loop thread over KeptWatch, with the last stream kept
};
const auto KeptWatch = 1s; // within the output's idle time, from the last clip's close
const auto IdleWait = 3s;  // past the output's idle time
const auto IdleWatch = 10s;

// The wakeups of the loop thread with the given name over a time, or -1 without the thread.
long long wakeupsOver(const std::string &threadName, Clock::duration watch)
{
    const long long before = contextSwitches(threadName);
    std::this_thread::sleep_for(watch);
    const long long after = contextSwitches(threadName);
    return before >= 0 && after >= 0 ? after - before : -1;
}

// What the output holds and does once it has had nothing to play for a while.
Idle watchIdle(std::optional<int> streamsWithoutUs)
{
    std::this_thread::sleep_for(IdleWait);
    Idle idle;
    if (const std::optional<int> now = testaudio::playbackStreamCount(); now && streamsWithoutUs)
        idle.streams = *now - *streamsWithoutUs;
    idle.wakeups = wakeupsOver("clipseq-pulse", IdleWatch);
    return idle;
}

struct Result {
    Figures ours, theirs;
    Figures alone; // the output alone on the sink: its extra only
    Figures timed; // the bare stream with the timing's estimates
    Idle idle;
    double blockMs = NAN; // what the sink hands its monitor at a time: its rendering cycle
};

double renderBlockMs(const testaudio::Recording &r)
{
    std::vector<double> blocks;
    for (size_t i = 1; i < r.reads.size(); ++i)
        if (r.reads[i].frames > r.reads[i - 1].frames)
            blocks.push_back(1000.0 * static_cast<double>(r.reads[i].frames - r.reads[i - 1].frames) /
                             testaudio::Recording::Rate);
    return median(blocks);
}

std::optional<Result> runOn(const std::string &kind, int count)
{
    testaudio::OwnServer server(kind);
    if (!server.isStarted()) {
        std::fprintf(stderr, "outputbench: the private %s server did not start\n", kind.c_str());
        return std::nullopt;
    }
    const testaudio::ServerOverride pointed(server.address());

    const std::string clip = server.dir().path("clip.wav");
    const std::string longClip = server.dir().path("long.wav");
    testwav::writeFile(clip, testaudio::toneClip({.hz = 440, .ms = ClipMs}));
    testwav::writeFile(longClip, testaudio::toneClip({.hz = 440, .ms = LongClipMs}));

    const std::optional<int> streamsWithoutUs = testaudio::playbackStreamCount();
    testaudio::MonitorRecorder recorder;
    if (!recorder.start()) {
        std::fprintf(stderr, "outputbench: cannot record the monitor: %s\n", recorder.error().c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(100ms);
    Result result;
    PulseSink output;
    const std::vector<Event> ours = runOutput(output, clip, longClip, count);
    const long long keptWakeups = wakeupsOver("clipseq-pulse", KeptWatch);
    const std::vector<Event> timed = runTimingProbe(count);
    const std::vector<Event> theirs = runPaplay(clip, longClip, count);
    const testaudio::Recording recording = recorder.stop();
    result.idle = watchIdle(streamsWithoutUs);
    result.idle.keptWakeups = keptWakeups;
    if (server.stopKeeper()) {
        for (const Event &e : runOutput(output, clip, longClip, count))
            if (!e.stop)
                result.alone.extra.push_back(ms(e.end - e.start) - ClipMs);
    } else {
        std::fprintf(stderr, "outputbench: %s: found no keeper stream to stop\n", kind.c_str());
    }
    result.blockMs = renderBlockMs(recording);

    result.ours = measure(ours, recording, ClipMs);
    result.theirs = measure(theirs, recording, ClipMs);
    result.timed = measure(timed, recording, ClipMs);
    if (result.ours.start.size() != 2u * count || result.theirs.start.size() != 2u * count)
        std::fprintf(stderr, "outputbench: %s: matched %zu and %zu of %d clips to their sound\n", kind.c_str(),
                     result.ours.start.size(), result.theirs.start.size(), 2 * count);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> kinds{"pulseaudio", "pipewire"};
    int count = 40;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--server" && i + 1 < argc) {
            const std::string kind = argv[++i];
            if (kind != "both")
                kinds = {kind};
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "usage: outputbench [--server pulseaudio|pipewire|both] [CLIPS]\n");
            return 2;
        } else {
            count = std::max(20, std::atoi(arg.c_str()));
        }
    }

    std::vector<std::pair<std::string, Result>> results;
    for (const std::string &kind : kinds) {
        std::optional<Result> r = runOn(kind, count);
        if (!r)
            return 1;
        results.emplace_back(kind, std::move(*r));
    }

    std::printf("output benchmark: %.0f ms clip (stops: %.0f ms clip reset after %lld ms), medians of %d, "
                "at the sink's monitor\n\n",
                ClipMs, LongClipMs, static_cast<long long>(Gap.count()), count);
    std::printf("%-40s", "");
    for (const auto &[kind, r] : results)
        std::printf(" %23s", kind.c_str());
    std::printf("   goal\n%-40s", "");
    for (size_t i = 0; i < results.size(); ++i)
        std::printf(" %11s %11s", "PulseSink", "paplay");
    std::printf("\n");
    bool met = true;
    const auto row = [&](const char *name, std::vector<double> Figures::*figure, double goal, const char *goalText,
                         bool paplayToo = true) {
        std::printf("%-40s", name);
        for (const auto &[kind, r] : results) {
            const double ours = median(r.ours.*figure);
            met = met && ours <= goal; // NaN, nothing measured, is not met
            if (paplayToo)
                std::printf(" %11.1f %11.1f", ours, median(r.theirs.*figure));
            else
                std::printf(" %11.2f %11s", ours, "-");
        }
        std::printf("   %s\n", goalText);
    };
    // Where the end goes; no goal.
    const auto part = [&](const char *name, Figures Result::*who, std::vector<double> Figures::*figure) {
        std::printf("%-40s", name);
        for (const auto &[kind, r] : results)
            std::printf(" %11.1f %11s", median(r.*who.*figure), "-");
        std::printf("   -\n");
    };
    row("start latency (ms)", &Figures::start, 10, "<= 10");
    row("end latency (ms)", &Figures::end, INFINITY, "-");
    part("  after the monitor had it (ms)", &Result::ours, &Figures::afterMonitor);
    part("  end by the server's timing (ms)", &Result::timed, &Figures::estimate);
    part("  end by the server's last request (ms)", &Result::timed, &Figures::emptied);
    row("stop latency (ms)", &Figures::stop, 20, "<= 20");
    row("load + play (ms)", &Figures::cost, 2, "<= 2", false);
    row("extra time of a whole clip (ms)", &Figures::extra, INFINITY, "<= 1.25 x a bare stream's");
    for (const auto &[kind, r] : results) {
        if (!(median(r.ours.extra) <= 1.25 * median(r.timed.extra)))
            met = false; // NaN, nothing measured, is not met
    }
    part("  a bare stream, never corked (ms)", &Result::timed, &Figures::extra);
    part("  alone on the sink (ms)", &Result::alone, &Figures::extra);

    std::printf("%-40s", "streams held when idle");
    for (const auto &[kind, r] : results) {
        std::printf(" %11s %11s", r.idle.streams ? std::to_string(*r.idle.streams).c_str() : "?", "-");
        met = met && r.idle.streams == 0;
    }
    std::printf("   0\n%-40s", "loop thread wakeups in 1 s kept");
    for (const auto &[kind, r] : results)
        std::printf(" %11lld %11s", r.idle.keptWakeups, "-");
    std::printf("   -\n%-40s", "loop thread wakeups in 10 s idle");
    for (const auto &[kind, r] : results)
        std::printf(" %11lld %11s", r.idle.wakeups, "-");
    std::printf("   -\n%-40s", "sink's rendering cycle (ms)");
    for (const auto &[kind, r] : results)
        std::printf(" %11.2f %11s", r.blockMs, "-");
    std::printf("   -\n\n"
                "extra is start + end. start waits for the server's next rendering cycle, up to one cycle.\n"
                "end is the server's drain acknowledgement, which the notice follows at once. Of it, \"after\n"
                "the monitor had it\" comes after the sink handed its monitor the block with the last\n"
                "sample; the rest is that block's silence after the last sample. On PipeWire 0.3.65 the\n"
                "acknowledgement comes a whole cycle after that block: end is two cycles less the last\n"
                "sample's place in its block.\n"
                "A client hears of its stream at two earlier moments, the two rows below it. On PipeWire\n"
                "both come before the last sample is at the monitor (below zero), and the request does on\n"
                "PulseAudio too: a notice on either would come before the clip had been heard. \"end by\n"
                "the server's timing\" is where the stream's own clock (pa_stream_get_time, asked once the\n"
                "last byte is written) puts the last sample: PipeWire's service reports no sink latency\n"
                "and counts a byte played once its stream hands it on. \"end by the server's last\n"
                "request\" is the server's first request for a whole buffer after the last byte is\n"
                "written, which it sends once it holds none of the clip: when the sink takes the last\n"
                "block, before it plays it.\n"
                "PipeWire's cycle is the shortest latency any stream asks for, but never below its\n"
                "PulseAudio service's pulse.min.quantum, 256/48000 (5.33 ms) by default: with the keeper\n"
                "and the recorder that is what it runs at. A clip's extra there is the wait for its first\n"
                "cycle plus end, on median half a cycle plus two cycles less half a cycle: two cycles,\n"
                "10.7 ms, is the floor of extra on PipeWire; \"a bare stream, never corked\" shows how near\n"
                "a client comes to it. \"alone on the sink\" runs at the output's own pace.\n");
    std::printf("\ngoals %s\n", met ? "met" : "NOT met");
    return 0;
}
