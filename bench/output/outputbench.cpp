// How promptly the output starts, ends and stops a clip, measured at the sink's monitor of a
// private sound server (its sink kept running), side by side with paplay given the same clip.
//
//   outputbench [CLIPS]    CLIPS per figure (default 20); each figure is the median
//
// start  playClip (paplay: its launch) to the clip's first sample at the sink
// end    the clip's last sample at the sink to the notice (paplay: its exit)
// stop   resetOutput (paplay: SIGINT) to silence at the sink
// cost   closeOutput + loadClip + playClip on the caller's thread
// extra  playClip to the notice (paplay: launch to exit), less the clip's own length

#include "clipplayer.h"
#include "pulseoutput.h"
#include "recorder.h"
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
#include <optional>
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

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Stamps the moment the output reports a buffer done, then passes the notice on.
class TimedOutput final : public AudioOutput
{
public:
    explicit TimedOutput(AudioOutput &inner) : m_inner(inner) {}
    Clock::time_point lastDone() const { return Clock::time_point(Clock::duration(m_doneAt.load())); }

    OutputResult open(OutputHandle *handle, uint32_t deviceId, const WaveFormat &format, OutputCallback callback,
                      void *context) override
    {
        m_callback = callback;
        m_context = context;
        return m_inner.open(handle, deviceId, format, &TimedOutput::notice, this);
    }
    OutputResult prepare(OutputHandle h, OutputBuffer *b) override { return m_inner.prepare(h, b); }
    OutputResult write(OutputHandle h, OutputBuffer *b) override { return m_inner.write(h, b); }
    OutputResult reset(OutputHandle h) override { return m_inner.reset(h); }
    OutputResult unprepare(OutputHandle h, OutputBuffer *b) override { return m_inner.unprepare(h, b); }
    OutputResult close(OutputHandle h) override { return m_inner.close(h); }

private:
    static void notice(OutputHandle h, OutputNotice notice, void *context)
    {
        auto *self = static_cast<TimedOutput *>(context);
        if (notice == OutputNotice::Done)
            self->m_doneAt.store(Clock::now().time_since_epoch().count());
        self->m_callback(h, notice, self->m_context);
    }

    AudioOutput &m_inner;
    OutputCallback m_callback = nullptr;
    void *m_context = nullptr;
    std::atomic<Clock::rep> m_doneAt{0};
};

// What happened on the caller's side of one clip; the sink's side comes from the recording.
struct Event {
    Clock::time_point start; // playClip or launch
    Clock::time_point end;   // notice or exit
    std::optional<Clock::time_point> stop;
    double costMs = 0;
};

struct Figures {
    std::vector<double> start, end, stop, cost, extra;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool waitForEnd(const ClipPlayer &m)
{
    const auto deadline = Clock::now() + 10s;
    while (m.isPlaying()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

std::vector<Event> runOutput(const std::string &clip, const std::string &longClip, int count)
{
    PulseOutput pulse;
    TimedOutput output(pulse);
    ClipPlayer m(output);
    std::vector<Event> events;
    // One unmeasured clip first: the connection is made once, at the first open.
    for (int i = -1; i < 2 * count; ++i) {
        const bool stopping = i >= count;
        const auto before = Clock::now();
        m.closeOutput();
        m.loadClip(stopping ? longClip : clip);
        m.setPlayWindow(0, m.clipFrames());
        const auto start = Clock::now();
        m.playClip();
        Event e;
        e.start = start;
        e.costMs = ms(Clock::now() - before);
        if (m.lastOutputResult() != OutputResult::Ok) {
            std::fprintf(stderr, "outputbench: the output refused the clip: %s\n",
                         AudioOutput::describe(m.lastOutputResult()));
            std::exit(1);
        }
        if (stopping) {
            std::this_thread::sleep_for(Gap);
            e.stop = Clock::now();
            m.resetOutput();
        }
        if (!waitForEnd(m)) {
            std::fprintf(stderr, "outputbench: no completion notice\n");
            std::exit(1);
        }
        e.end = output.lastDone();
        if (i >= 0)
            events.push_back(e);
        std::this_thread::sleep_for(Gap);
    }
    m.closeOutput();
    return events;
}

std::vector<Event> runPaplay(const std::string &clip, const std::string &longClip, int count)
{
    std::vector<Event> events;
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
        std::this_thread::sleep_for(Gap);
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
        const size_t from = r.frameAt(e.start - 5ms); // the recording's clock is good to a few ms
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
            f.extra.push_back(ms(e.end - e.start) - clipMs);
            if (e.costMs > 0)
                f.cost.push_back(e.costMs);
        }
    }
    return f;
}

struct Server {
    std::filesystem::path dir;
    bool run(const char *what) const
    {
        const std::string command =
            std::string(CLIPSEQ_SOUNDSERVER_SCRIPT) + " " + what + " " + dir.string() + " >/dev/null";
        return std::system(command.c_str()) == 0;
    }
    ~Server()
    {
        run("stop");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(20, std::atoi(argv[1])) : 20;

    std::string pattern = (std::filesystem::temp_directory_path() / "outputbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("outputbench: temp dir");
        return 1;
    }
    Server server{pattern};
    if (!server.run("start")) {
        std::fprintf(stderr, "outputbench: the private sound server did not start\n");
        return 1;
    }
    ::setenv("PULSE_SERVER", ("unix:" + server.dir.string() + "/native").c_str(), 1);

    const std::string clip = (server.dir / "clip.wav").string();
    const std::string longClip = (server.dir / "long.wav").string();
    testwav::writeFile(clip, testaudio::toneClip({.hz = 440, .ms = ClipMs}));
    testwav::writeFile(longClip, testaudio::toneClip({.hz = 440, .ms = LongClipMs}));

    testaudio::MonitorRecorder recorder;
    if (!recorder.start()) {
        std::fprintf(stderr, "outputbench: cannot record the monitor: %s\n", recorder.error().c_str());
        return 1;
    }
    std::this_thread::sleep_for(100ms);
    const std::vector<Event> ours = runOutput(clip, longClip, count);
    const std::vector<Event> theirs = runPaplay(clip, longClip, count);
    const testaudio::Recording recording = recorder.stop();

    const Figures a = measure(ours, recording, ClipMs);
    const Figures b = measure(theirs, recording, ClipMs);
    if (a.start.size() != 2u * count || b.start.size() != 2u * count)
        std::fprintf(stderr, "outputbench: matched %zu and %zu of %d clips to their sound\n", a.start.size(),
                     b.start.size(), 2 * count);

    std::printf("output benchmark: %.0f ms clip (stops: %.0f ms clip reset after %lld ms), medians of %d, "
                "at the sink's monitor\n\n",
                ClipMs, LongClipMs, static_cast<long long>(Gap.count()), count);
    std::printf("%-34s %10s %10s   %s\n", "", "PulseOutput", "paplay", "goal");
    const auto row = [](const char *name, double ours, double theirs, const char *goal) {
        std::printf("%-34s %10.1f %10.1f   %s\n", name, ours, theirs, goal);
    };
    row("start latency (ms)", median(a.start), median(b.start), "< 30");
    row("end latency (ms)", median(a.end), median(b.end), "< 30");
    row("stop latency (ms)", median(a.stop), median(b.stop), "< 20");
    std::printf("%-34s %10.2f %10s\n", "closeOutput+loadClip+playClip (ms)", median(a.cost), "-");
    const double extra = median(a.extra), paplayExtra = median(b.extra);
    row("extra time of a whole clip (ms)", extra, paplayExtra, "< half of paplay's");

    const bool met = median(a.start) < 30 && median(a.end) < 30 && median(a.stop) < 20 && extra < paplayExtra / 2;
    std::printf("\ngoals %s\n", met ? "met" : "NOT met");
    return 0;
}
