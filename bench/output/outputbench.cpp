// How promptly the sinks start, end and stop a clip, measured at the sink's monitor of a
// private sound server (its sink kept running), side by side with the server's own command-line
// players given the same clip: on a private PulseAudio the PulseAudio sink beside paplay; on a
// private PipeWire the PulseAudio sink (through PipeWire's PulseAudio service) beside paplay,
// and PipeWire's own sink, asking for a quantum of 256 and of 128 frames, beside pw-play.
//
//   outputbench [--server pulseaudio|pipewire|both] [--load N] [CLIPS]
//                          CLIPS per figure (default 40, at least 20); each figure is the
//                          median: the starts spread over a whole rendering cycle
//   --load N               N busy processes per core beside the benchmark, as on a busy
//                          desktop, and only whether clips arrive whole: CLIPS (default 200)
//                          whole clips per column, in a table of its own (below)
//
// The table is Markdown, a column for each player on each server:
// start  play (a tool: its launch) to the clip's first sample at the sink
// end    the clip's last sample at the sink to the ended notice (a tool: its exit)
// notices before the last sample
//        the clips whose notice came before their last sample had been played: must be none
// after the monitor had it
//        the PulseAudio sink: the notice after the monitor's read that brought the last sample
// end by the server's timing
//        a bare stream set up as the PulseAudio sink's: where the server's timing, asked once
//        the last byte is written, puts the last sample, less where the monitor has it (below
//        0: early)
// end by the server's last request
//        the same stream: the server's first request for a whole buffer after the last byte is
//        written, which shows it holds none of the clip, less where the monitor has the last sample
// heard  the length of a clip at the sink; a clip cut by a gap (in what the sink played, or
//        in the recording: its own gaps are counted apart) is left out of end and stop
// underflows
//        the times the sink's streams ran dry over the column's clips, by the sink's own count
// overflows
//        the times the recorder lost what the monitor gave: a cut it explains is not the sink's
// stop   stop (a tool: SIGINT) to silence at the sink
// cost   load + play on the caller's thread (the window's, in the program)
// extra  play to the notice (a tool: launch to exit), less the clip's own length; the goal is
//        what the server allows: for the PulseAudio sink within 1.25 times a bare stream's extra
//        on the same server, for PipeWire's own sink 3 ms
// a bare stream, never corked
//        extra of the stream that the two "end by" rows use: its clips are written as the
//        PulseAudio sink's, and it is left running between them, with no thread of the
//        caller's in the way
// alone  extra once the test's keeper stream and the recorder are gone: the sink alone on the
//        server, as on a desktop where nothing else plays, so it runs at the pace the sink's
//        own stream asks for (the keeper and the recorder ask for the shortest)
// server CPU
//        the sound server's CPU time (utime + stime of the daemon's process) over the column's
//        clips, in % of one core; on PipeWire the daemon and, a row of its own, its PulseAudio
//        service
// graph quantum
//        the frames per cycle PipeWire's graph ran at while the sink played, by PipeWire's
//        profiler (run apart from the measured clips)
// read block
//        what the monitor's recording got at a time
// kept   the wakeups of the sink's threads over 1 s after the last clip, its stream kept
// idle   after the last clip and the sink's idle time: the playback streams the sink still
//        holds at the server (PipeWire's own sink: this process's output nodes at the daemon),
//        and the wakeups of its threads over 10 s: the PulseAudio sink's loop thread, or every
//        thread that started with PipeWire's own sink (its loop thread and the data thread of
//        PipeWire's client library)
// at 44,100 and 22,050 Hz
//        start, length heard, end, stop, extra and the clips cut, of the same clips at those
//        rates, played after the column's 48,000 Hz clips in the same recording
// The clips start at planned moments, spread evenly over the server's cycle.
//
// A table of its own, back to back: 100 clips of 50 ms through the sink's queue, fed as the
// sequencer feeds them (about two queued ahead, the next from each notice), in a recording of
// their own: each onset at the monitor against n x 50 ms from the first (the export's timing),
// its largest and median deviation, the drift from the first clip to the last, and the clips
// a second from the first clip's first sample to the last one's last. On PipeWire both the PulseAudio sink
// (through the PulseAudio service) and PipeWire's own sink.
//
// Under load the columns are the PulseAudio sink and paplay on either server, PipeWire's own
// sink at its default quantum and pw-play; each plays whole clips in a recording of its own
// and counts the clips cut by a gap, the sink's underflows and the recorder's overflows.

#include "backtoback.h"
#include "busyload.h"
#include "sinkplayer.h"
#include "ownserver.h"
#include "pipewirerecorder.h"
#include "pipewiresink.h"
#include "pulsesink.h"
#include "recorder.h"
#include "timingprobe.h"
#include "wavbuilder.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <fcntl.h>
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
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
constexpr uint32_t NativeQuanta[] = {256, 128};
// Clip rates beside the sink's own 48,000 Hz: the demo's clips, and many recordings.
constexpr uint32_t OtherRates[] = {44100, 22050};
constexpr double NativeExtraGoalMs = 3.0;

// When the next clip starts: at least Gap after the last one ended, at a moment planned on the
// monotonic clock that the server's cycle runs by, not a fixed time after the notice: with a
// fixed gap each clip would start at the same point of the cycle, and the start would measure
// that point, not the sink. The planned moments step through a span of six of PipeWire's cycles
// at 256 frames (twelve at 128) by the golden ratio, so that the starts of any run of clips
// spread evenly over the cycle rather than by chance; a clip that ends late starts whole spans
// later, at the same point of the cycle. The start's median is then half a cycle plus what the
// sink adds. (A random gap of up to 10 ms after the notice, not quite two cycles at 256, brought
// the first 4.7 ms of the cycle twice as often as the rest, and with 40 clips chance and the
// notice's own jitter moved the median by a few tenths of a millisecond.)
class StartPlan
{
public:
    Clock::time_point next()
    {
        m_step = std::fmod(m_step + GoldenRatioConjugate, 1.0);
        const Clock::time_point planned =
            m_origin + std::chrono::duration_cast<Clock::duration>(m_step * std::chrono::duration<double>(Span));
        const Clock::duration late = Clock::now() + Gap - planned;
        const auto spans = late > Clock::duration::zero() ? (late + Span - Clock::duration(1)) / Span : 0;
        return planned + spans * Span;
    }

private:
    static constexpr double GoldenRatioConjugate = 0.6180339887498949;
    static constexpr Clock::duration Span = std::chrono::microseconds(32000);
    const Clock::time_point m_origin = Clock::now();
    double m_step = 0;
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
    SinkResult queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended) override
    {
        return m_inner.queue(clip, window, pauseMs, [this, ended = std::move(ended)] {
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
    bool hung = false;                         // a tool killed, as it did not exit in time
    const char *refused = nullptr;             // why the sink refused the clip
};
const auto ToolDeadline = 10s;

// A clip heard shorter than this is cut by a gap (at the sink, or in the recording).
constexpr double BrokenMs = 5.0;

struct Figures {
    std::vector<double> start, end, stop, cost, extra;
    std::vector<double> heard;        // the length heard of each clip played to its end
    int broken = 0;                   // clips cut by a gap, left out of end and stop
    int played = 0;                   // of them all, found in the recording or not
    int hung = 0;                     // tools killed, as they did not exit in time
    std::map<std::string, int> refused; // clips the sink refused, by its reason
    std::vector<std::pair<size_t, size_t>> cuts; // the frames each cut clip should have filled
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

// whole clips played to their end, then stopped long clips.
std::vector<Event> runSink(AudioSink &sink, const std::string &clip, const std::string &longClip, int whole,
                           int stopped)
{
    TimedSink output(sink);
    SinkPlayer m(output);
    std::vector<Event> events;
    StartPlan plan;
    // One unmeasured clip first: the connection is made once, at the first open.
    for (int i = -1; i < whole + stopped; ++i) {
        const bool stopping = i >= whole;
        const auto before = Clock::now();
        m.loadClip(stopping ? longClip : clip);
        m.setPlayWindow(0, m.clip().frames);
        const auto start = Clock::now();
        m.playClip();
        Event e;
        e.start = start;
        e.costMs = ms(Clock::now() - before);
        // A busy server may be refused for a while: the clip is counted, not the run ended.
        if (m.lastPlayResult() != SinkResult::Ok) {
            e.refused = AudioSink::describe(m.lastPlayResult());
            if (i >= 0)
                events.push_back(e);
            std::this_thread::sleep_until(plan.next());
            continue;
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
        std::this_thread::sleep_until(plan.next());
    }
    return events;
}

// Starts a program with its output thrown away, in a folder of its choice; 0 when it cannot.
pid_t launch(std::vector<std::string> args, const std::string &folder = {})
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

// The same clips through a command-line player, stopped with SIGINT as a user would.
std::vector<Event> runTool(const std::string &program, const std::string &clip, const std::string &longClip,
                           int whole, int stopped)
{
    std::vector<Event> events;
    StartPlan plan;
    for (int i = -1; i < whole + stopped; ++i) {
        const bool stopping = i >= whole;
        Event e;
        e.start = Clock::now();
        const pid_t pid = launch({program, stopping ? longClip : clip});
        if (pid == 0) {
            std::fprintf(stderr, "outputbench: cannot run %s (tools/deps.sh test installs it)\n", program.c_str());
            std::exit(1);
        }
        if (stopping) {
            std::this_thread::sleep_for(Gap);
            e.stop = Clock::now();
            ::kill(pid, SIGINT);
        }
        // A player that never exits would hold up the whole run: it is killed and counted.
        int status = 0;
        for (const auto deadline = Clock::now() + ToolDeadline; ::waitpid(pid, &status, WNOHANG) == 0;) {
            if (Clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                e.hung = true;
                break;
            }
            std::this_thread::sleep_for(200us);
        }
        e.end = Clock::now();
        if (i >= 0)
            events.push_back(e);
        std::this_thread::sleep_until(plan.next());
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
    StartPlan plan;
    std::vector<Event> events;
    for (const TimingProbe::Clip &clip : probe.play(testaudio::toneSamples(tone), count, [&plan] { return plan.next(); })) {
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
    f.played = static_cast<int>(events.size());
    f.hung = static_cast<int>(std::count_if(events.begin(), events.end(), [](const Event &e) { return e.hung; }));
    size_t next = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event &e = events[i];
        if (e.refused) {
            ++f.refused[e.refused];
            continue;
        }
        // The recording's clock is good to a few ms; the clip before ended more than Gap earlier.
        const size_t from = r.frameAt(e.start - Gap / 3);
        while (next < segments.size() && segments[next].begin < from)
            ++next;
        if (next == segments.size())
            break;
        // A clip that never sounded has no segment: the next one is the next clip's.
        if (i + 1 < events.size() && segments[next].begin >= r.frameAt(events[i + 1].start - Gap / 3))
            continue;
        const testaudio::Segment &s = segments[next++];
        f.start.push_back(ms(r.timeOf(s.begin) - e.start));
        if (e.stop) {
            // A stopped clip falls silent at the stop at the earliest.
            if (r.timeOf(s.end) < *e.stop - std::chrono::duration<double, std::milli>(BrokenMs)) {
                ++f.broken;
                f.cuts.emplace_back(s.begin, std::max(s.end, r.frameAt(*e.stop)));
                continue;
            }
            f.stop.push_back(ms(r.timeOf(s.end) - *e.stop));
            continue;
        }
        if (!e.hung)
            f.extra.push_back(ms(e.end - e.start) - clipMs);
        if (e.costMs > 0)
            f.cost.push_back(e.costMs);
        f.heard.push_back(s.ms());
        if (s.ms() < clipMs - BrokenMs) {
            ++f.broken; // the end of the part before the gap says nothing of the notice
            f.cuts.emplace_back(s.begin, s.begin + static_cast<size_t>(clipMs * testaudio::Recording::Rate / 1000));
            continue;
        }
        if (e.hung)
            continue;
        f.end.push_back(ms(e.end - r.timeOf(s.end)));
        f.afterMonitor.push_back(ms(e.end - deliveredAt(r, s.end - 1)));
        if (e.estimate)
            f.estimate.push_back(ms(*e.estimate - r.timeOf(s.end)));
        if (e.emptied)
            f.emptied.push_back(ms(*e.emptied - r.timeOf(s.end)));
    }
    return f;
}

// This process's threads, by id, and each one's name.
std::map<pid_t, std::string> threads()
{
    std::map<pid_t, std::string> out;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        if (std::getline(std::ifstream(task.path() / "comm"), name))
            out.emplace(static_cast<pid_t>(std::atoi(task.path().filename().c_str())), name);
    }
    return out;
}

using ThreadSet = std::function<std::vector<pid_t>()>;

// The threads with a name, as the PulseAudio sink names its loop thread.
ThreadSet threadsNamed(const std::string &name)
{
    return [name] {
        std::vector<pid_t> out;
        for (const auto &[id, threadName] : threads())
            if (threadName == name)
                out.push_back(id);
        return out;
    };
}

// The threads started since a moment: PipeWire's client library starts a data thread of its
// own beside the sink's loop thread, and names it as its release does.
ThreadSet threadsSince(const std::map<pid_t, std::string> &before)
{
    return [before] {
        std::vector<pid_t> out;
        for (const auto &[id, name] : threads())
            if (!before.contains(id))
                out.push_back(id);
        return out;
    };
}

// Context switches so far of the given threads of this process, or -1 without one alive.
long long contextSwitches(const std::vector<pid_t> &ids)
{
    long long total = -1;
    for (const pid_t id : ids) {
        std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
        if (!status)
            continue;
        total = std::max(total, 0LL);
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    return total;
}

// The wakeups of the threads over a time, or -1 without them.
long long wakeupsOver(const ThreadSet &threadSet, Clock::duration watch)
{
    const std::vector<pid_t> ids = threadSet();
    const long long before = contextSwitches(ids);
    std::this_thread::sleep_for(watch);
    const long long after = contextSwitches(ids);
    return before >= 0 && after >= 0 ? after - before : -1;
}

// This process's playback streams at the PipeWire daemon, by its own view: nodes of clients
// whose socket belongs to this process. Nothing when pw-dump does not answer.
std::optional<int> ownPipeWireStreams()
{
    FILE *pipe = ::popen("pw-dump 2>/dev/null", "r");
    if (!pipe)
        return std::nullopt;
    QByteArray json;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        json.append(buffer, static_cast<qsizetype>(n));
    if (::pclose(pipe) != 0)
        return std::nullopt;
    const QJsonDocument dump = QJsonDocument::fromJson(json);
    if (!dump.isArray())
        return std::nullopt;
    const auto props = [](const QJsonValue &object) { return object[QLatin1String("info")][QLatin1String("props")]; };
    QSet<qint64> ourClients;
    for (const QJsonValue &object : dump.array())
        if (object[QLatin1String("type")] == QLatin1String("PipeWire:Interface:Client") &&
            props(object)[QLatin1String("pipewire.sec.pid")].toInteger() == ::getpid())
            ourClients.insert(object[QLatin1String("id")].toInteger());
    int streams = 0;
    for (const QJsonValue &object : dump.array())
        if (object[QLatin1String("type")] == QLatin1String("PipeWire:Interface:Node") &&
            props(object)[QLatin1String("media.class")].toString().startsWith(QLatin1String("Stream/Output")) &&
            ourClients.contains(props(object)[QLatin1String("client.id")].toInteger()))
            ++streams;
    return streams;
}

struct Idle {
    std::optional<int> streams; // ours, left at the server
    long long wakeups = -1;     // of the sink's threads over IdleWatch
    long long keptWakeups = -1; // of the sink's threads over KeptWatch, with the last stream kept
};
const auto KeptWatch = 1s; // within the sink's idle time, from the last clip's close
const auto IdleWait = 3s;  // past the sink's idle time
const auto IdleWatch = 10s;

// What the sink holds and does once it has had nothing to play for a while.
Idle watchIdle(const std::function<std::optional<int>()> &streamsHeld, const ThreadSet &threads)
{
    std::this_thread::sleep_for(IdleWait);
    Idle idle;
    idle.streams = streamsHeld();
    idle.wakeups = wakeupsOver(threads, IdleWatch);
    return idle;
}

// CPU time so far, in seconds, of the server's processes with the given name (utime + stime
// of all their threads), or nothing without one.
std::optional<double> cpuSeconds(const testaudio::OwnServer &server, const std::string &processName)
{
    std::ifstream pids(server.dir().path("pids"));
    for (pid_t pid = 0; pids >> pid;) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::string name, stat;
        if (pid <= 0 || !std::getline(std::ifstream(proc + "/comm"), name) || name != processName ||
            !std::getline(std::ifstream(proc + "/stat"), stat))
            continue;
        // The fields after the name, which may hold spaces: state, then utime and stime at 12 and 13.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> field;
        for (std::string f; field.size() < 13 && fields >> f;)
            field.push_back(f);
        if (field.size() < 13)
            return std::nullopt;
        return static_cast<double>(std::atoll(field[11].c_str()) + std::atoll(field[12].c_str())) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
}

// The share of a core a server process used over a stretch of the run.
class CpuWatch
{
public:
    CpuWatch(const testaudio::OwnServer &server, std::string processName)
        : m_server(server), m_name(std::move(processName)), m_from(cpuSeconds(server, m_name)), m_start(Clock::now())
    {
    }
    std::optional<double> percent() const
    {
        const std::optional<double> to = cpuSeconds(m_server, m_name);
        const double wall = std::chrono::duration<double>(Clock::now() - m_start).count();
        if (!m_from || !to || wall <= 0)
            return std::nullopt;
        return 100.0 * (*to - *m_from) / wall;
    }

private:
    const testaudio::OwnServer &m_server;
    std::string m_name;
    std::optional<double> m_from;
    Clock::time_point m_start;
};

// The quantum the PipeWire graph runs at while the sink plays a long clip: the period of its
// cycles by PipeWire's profiler (run apart from the measured clips, as profiling costs the
// daemon time). Nothing when the profiler cannot tell.
std::optional<uint32_t> graphQuantum(AudioSink &sink, const std::string &longClip, const TempDir &dir)
{
    const std::string log = dir.path("profiler.log");
    std::filesystem::remove(log);
    {
        SinkPlayer m(sink);
        m.loadClip(longClip);
        m.playClip();
        if (m.lastPlayResult() != SinkResult::Ok)
            return std::nullopt;
        std::this_thread::sleep_for(100ms);
        const pid_t profiler = launch({"pw-profiler", "-o", log}, dir.root());
        if (profiler == 0)
            return std::nullopt;
        std::this_thread::sleep_for(600ms);
        ::kill(profiler, SIGINT);
        int status = 0;
        ::waitpid(profiler, &status, 0);
        waitForEnd(m);
    }
    // Each line is a cycle; its fourth field is the cycle's period in microseconds.
    std::vector<double> periods;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        long long field = 0;
        for (int i = 0; i < 4 && fields >> field; ++i) {
        }
        if (fields)
            periods.push_back(static_cast<double>(field));
    }
    if (periods.empty())
        return std::nullopt;
    return static_cast<uint32_t>(std::lround(median(periods) * testaudio::Recording::Rate / 1e6));
}

enum class Player { PulseSink, PipeWireSink, Tool };

// One column of the table: one player on one server.
struct Column {
    Column(std::string server, std::string name, Player player)
        : server(std::move(server)), name(std::move(name)), player(player)
    {
    }
    std::string server;
    std::string name;
    Player player = Player::Tool;
    Figures figures;
    Figures timed;              // the bare stream beside the PulseAudio sink
    std::vector<double> alone;  // extra with neither keeper nor recorder
    std::optional<Idle> idle;
    std::optional<double> serverCpu, serviceCpu;
    std::optional<uint32_t> quantum; // PipeWire's graph while the sink played
    double blockMs = NAN;            // what the monitor was read in at a time
    std::vector<std::string> threadNames; // the sink's threads that the wakeups count
    std::optional<double> lostMs;         // of the monitor, by PipeWire's clock
    std::map<uint32_t, Figures> atRate;   // the same clips at OtherRates
    std::optional<uint64_t> underflows;   // the sink's, over the column's clips
    std::optional<int> overflows;         // the recorder's, over the column's recording
    std::optional<int> cutAtHoles;        // cut clips with a hole of the recorder's in them
    int matched = 0, played = 0;     // clips found in the recording, of those played
};

bool isSink(const Column &c)
{
    return c.player != Player::Tool;
}

double renderBlockMs(const testaudio::Recording &r)
{
    std::vector<double> blocks;
    for (size_t i = 1; i < r.reads.size(); ++i)
        if (r.reads[i].frames > r.reads[i - 1].frames)
            blocks.push_back(1000.0 * static_cast<double>(r.reads[i].frames - r.reads[i - 1].frames) /
                             testaudio::Recording::Rate);
    return median(blocks);
}

void finish(Column &c, const std::vector<Event> &events, const testaudio::Recording &recording,
            std::optional<double> lostMs = std::nullopt,
            const std::map<uint32_t, std::vector<Event>> &atRates = {})
{
    c.figures = measure(events, recording, ClipMs);
    for (const auto &[rate, rated] : atRates)
        c.atRate[rate] = measure(rated, recording, ClipMs);
    c.blockMs = renderBlockMs(recording);
    c.played = static_cast<int>(events.size());
    c.matched = static_cast<int>(c.figures.start.size());
    c.lostMs = lostMs;
}

// The cut clips that the recorder may have cut itself, where it knows its holes (PipeWire's
// own client library's does, by the graph's clock; the libpulse one only knows how much).
std::optional<int> cutAtHolesOf(const testaudio::Recording &r, const Figures &f)
{
    if (!r.holesKnown)
        return std::nullopt;
    return static_cast<int>(std::count_if(f.cuts.begin(), f.cuts.end(), [&r](const std::pair<size_t, size_t> &cut) {
        return std::any_of(r.holes.begin(), r.holes.end(), [&cut](const testaudio::Recording::Hole &hole) {
            return hole.begin < cut.second && cut.first < hole.end;
        });
    }));
}

constexpr size_t BackToBackClips = 100;

// Clips through the sink's queue, one after another without a gap.
struct BackToBack {
    std::string server, name;
    Player player = Player::PulseSink;
    std::vector<double> deviationMs; // of each onset but the first's from n x 50 ms after it
    std::optional<double> driftMs;   // the last clip's deviation
    double clipsPerSecond = NAN;
    size_t found = 0;                // clips found whole in the recording
    uint64_t underflows = 0;
    int overflows = 0;
    double lostMs = 0.0;             // the recording's own gaps
    size_t late = 0;                 // clips queued after the ones before had all ended
    SinkResult refused = SinkResult::Ok;
};

using Played = std::function<std::vector<Event>(const std::string &clip, const std::string &longClip)>;

// Everything played on one server, while its monitor is recorded, column by column.
class ServerRun
{
public:
    ServerRun(std::string kind, int count) : m_kind(std::move(kind)), m_count(count), m_server(m_kind) {}

    const std::vector<BackToBack> &backToBack() const { return m_backToBack; }

    std::optional<std::vector<Column>> run()
    {
        if (!writeClips())
            return std::nullopt;
        const bool pipewire = m_kind == "pipewire";
        const testaudio::ServerOverride pointed(m_server.address(),
                                                pipewire ? m_server.pipewireRuntimeDir() : std::string());
        m_streamsWithoutUs = testaudio::playbackStreamCount();

        std::vector<Column> columns;
        PulseSink pulse;
        if (!runPulse(pulse, columns) || !runBackToBack<testaudio::PulseRecorder>("PulseSink", Player::PulseSink, pulse))
            return std::nullopt;
        if (pipewire) {
            for (const uint32_t quantum : NativeQuanta) {
                if (!runNative(quantum, columns))
                    return std::nullopt;
            }
            {
                PipeWireSink native;
                if (!runBackToBack<testaudio::PipeWireRecorder>("PipeWireSink", Player::PipeWireSink, native))
                    return std::nullopt;
            }
            if (!runToolColumn("pw-play", columns))
                return std::nullopt;
        }

        // Alone: every sink again once the keeper is gone, the recorder too.
        if (!m_server.stopKeeper()) {
            std::fprintf(stderr, "outputbench: %s: found no keeper stream to stop\n", m_kind.c_str());
            return columns;
        }
        const auto alone = [&](AudioSink &sink, Column &c) {
            for (const Event &e : runSink(sink, m_clip, m_longClip, m_count, m_count))
                if (!e.stop)
                    c.alone.push_back(ms(e.end - e.start) - ClipMs);
        };
        for (Column &c : columns) {
            if (c.player == Player::PulseSink)
                alone(pulse, c);
        }
        size_t nativeColumn = 0;
        for (Column &c : columns) {
            if (c.player == Player::PipeWireSink) {
                PipeWireSink native({}, NativeQuanta[nativeColumn++]);
                alone(native, c);
            }
        }
        reportUnmatched(columns);
        return columns;
    }

    // Whole clips only, each column in a recording of its own, so that the recorder's
    // overflows are the column's: what a busy machine breaks, and whose fault it is.
    std::optional<std::vector<Column>> runLoaded()
    {
        if (!writeClips())
            return std::nullopt;
        const bool pipewire = m_kind == "pipewire";
        const testaudio::ServerOverride pointed(m_server.address(),
                                                pipewire ? m_server.pipewireRuntimeDir() : std::string());
        std::vector<Column> columns;
        PulseSink pulse;
        if (!runLoadedColumn<testaudio::PulseRecorder>({m_kind, "PulseSink", Player::PulseSink}, &pulse,
                                                         sinkPlays(pulse, 0), columns) ||
            !runLoadedColumn<testaudio::PulseRecorder>({m_kind, "paplay", Player::Tool}, nullptr,
                                                         toolPlays("paplay", 0), columns))
            return std::nullopt;
        if (pipewire) {
            PipeWireSink native;
            if (!runLoadedColumn<testaudio::PipeWireRecorder>({m_kind, "PipeWireSink", Player::PipeWireSink}, &native,
                                                  sinkPlays(native, 0), columns) ||
                !runLoadedColumn<testaudio::PipeWireRecorder>({m_kind, "pw-play", Player::Tool}, nullptr, toolPlays("pw-play", 0),
                                                  columns))
                return std::nullopt;
        }
        reportUnmatched(columns);
        return columns;
    }

private:
    bool writeClips()
    {
        if (!m_server.isStarted()) {
            std::fprintf(stderr, "outputbench: the private %s server did not start\n", m_kind.c_str());
            return false;
        }
        const auto write = [this](uint32_t rate) {
            const std::string name = rate == testaudio::Recording::Rate ? "" : std::to_string(rate);
            const std::pair<std::string, std::string> paths{m_server.dir().path("clip" + name + ".wav"),
                                                            m_server.dir().path("long" + name + ".wav")};
            testwav::writeFile(paths.first, testaudio::toneClip({.rate = rate, .hz = 440, .ms = ClipMs}));
            testwav::writeFile(paths.second, testaudio::toneClip({.rate = rate, .hz = 440, .ms = LongClipMs}));
            return paths;
        };
        std::tie(m_clip, m_longClip) = write(testaudio::Recording::Rate);
        for (const uint32_t rate : OtherRates)
            m_clipsAt[rate] = write(rate);
        return true;
    }

    void reportUnmatched(const std::vector<Column> &columns) const
    {
        for (const Column &c : columns) {
            if (c.matched != c.played)
                std::fprintf(stderr, "outputbench: %s: %s: matched %d of %d clips to their sound\n", m_kind.c_str(),
                             c.name.c_str(), c.matched, c.played);
        }
    }

    // Plays a clip and, unless stopped is 0, as many long ones that it stops.
    Played sinkPlays(AudioSink &sink, int stopped) const
    {
        return [this, &sink, stopped](const std::string &clip, const std::string &longClip) {
            return runSink(sink, clip, longClip, m_count, stopped);
        };
    }
    Played toolPlays(const std::string &program, int stopped) const
    {
        return [this, program, stopped](const std::string &clip, const std::string &longClip) {
            return runTool(program, clip, longClip, m_count, stopped);
        };
    }

    // The same clips at the other rates, in the recording that runs.
    std::map<uint32_t, std::vector<Event>> playOtherRates(const Played &play) const
    {
        std::map<uint32_t, std::vector<Event>> out;
        for (const auto &[rate, paths] : m_clipsAt)
            out[rate] = play(paths.first, paths.second);
        return out;
    }

    template <typename Recorder>
    bool runLoadedColumn(Column c, AudioSink *sink, const Played &play, std::vector<Column> &columns)
    {
        Recorder recorder;
        if (!startRecording(recorder))
            return false;
        const uint64_t underflowsBefore = sink ? sink->underflows() : 0;
        const std::vector<Event> events = play(m_clip, m_longClip);
        if (sink)
            c.underflows = sink->underflows() - underflowsBefore;
        const testaudio::Recording recording = recorder.stop();
        finish(c, events, recording, recording.lostMs());
        c.overflows = recording.overflows;
        c.cutAtHoles = cutAtHolesOf(recording, c.figures);
        columns.push_back(std::move(c));
        return true;
    }

    template <typename Recorder>
    bool startRecording(Recorder &recorder)
    {
        if (!recorder.start()) {
            std::fprintf(stderr, "outputbench: cannot record the monitor: %s\n", recorder.error().c_str());
            return false;
        }
        std::this_thread::sleep_for(100ms);
        return true;
    }

    void takeCpu(Column &c, const CpuWatch &server, const std::optional<CpuWatch> &service)
    {
        c.serverCpu = server.percent();
        if (service)
            c.serviceCpu = service->percent();
    }
    CpuWatch serverCpu() const { return {m_server, m_kind == "pipewire" ? "pipewire" : "pulseaudio"}; }
    std::optional<CpuWatch> serviceCpu() const
    {
        if (m_kind != "pipewire")
            return std::nullopt;
        return CpuWatch(m_server, "pipewire-pulse");
    }

    // The PulseAudio sink, the bare stream beside it and paplay, in one recording.
    bool runPulse(PulseSink &pulse, std::vector<Column> &columns)
    {
        Column sink(m_kind, "PulseSink", Player::PulseSink);
        Column paplay(m_kind, "paplay", Player::Tool);
        testaudio::PulseRecorder recorder;
        if (!startRecording(recorder))
            return false;
        if (m_kind == "pipewire")
            sink.quantum = graphQuantum(pulse, m_longClip, m_server.dir());
        std::vector<Event> ours, timed, theirs;
        const uint64_t underflowsBefore = pulse.underflows();
        {
            const CpuWatch server = serverCpu();
            const std::optional<CpuWatch> service = serviceCpu();
            ours = runSink(pulse, m_clip, m_longClip, m_count, m_count);
            takeCpu(sink, server, service);
        }
        const auto oursAtRates = playOtherRates(sinkPlays(pulse, m_count));
        sink.underflows = pulse.underflows() - underflowsBefore;
        const long long keptWakeups = wakeupsOver(threadsNamed("clipseq-pulse"), KeptWatch);
        timed = runTimingProbe(m_count);
        {
            const CpuWatch server = serverCpu();
            const std::optional<CpuWatch> service = serviceCpu();
            theirs = runTool("paplay", m_clip, m_longClip, m_count, m_count);
            takeCpu(paplay, server, service);
        }
        const auto theirsAtRates = playOtherRates(toolPlays("paplay", m_count));
        const testaudio::Recording recording = recorder.stop();
        sink.idle = watchIdle(
            [this]() -> std::optional<int> {
                const std::optional<int> now = testaudio::playbackStreamCount();
                if (!now || !m_streamsWithoutUs)
                    return std::nullopt;
                return *now - *m_streamsWithoutUs;
            },
            threadsNamed("clipseq-pulse"));
        sink.idle->keptWakeups = keptWakeups;
        finish(sink, ours, recording, std::nullopt, oursAtRates);
        finish(paplay, theirs, recording, std::nullopt, theirsAtRates);
        // One recording for both: its overflows show in either column.
        sink.overflows = paplay.overflows = recording.overflows;
        sink.timed = measure(timed, recording, ClipMs);
        columns.push_back(std::move(sink));
        columns.push_back(std::move(paplay));
        return true;
    }

    // PipeWire's own sink, asking for a quantum, in a recording of its own; the sink is gone
    // before the next column's, so that the threads watched are only its.
    bool runNative(uint32_t quantum, std::vector<Column> &columns)
    {
        Column c(m_kind, "PipeWireSink " + std::to_string(quantum), Player::PipeWireSink);
        testaudio::PipeWireRecorder recorder;
        if (!startRecording(recorder))
            return false;
        // The sink's threads are the ones that start from here on.
        const std::map<pid_t, std::string> before = threads();
        PipeWireSink native({}, quantum);
        c.quantum = graphQuantum(native, m_longClip, m_server.dir());
        std::vector<Event> events;
        const uint64_t underflowsBefore = native.underflows();
        {
            const CpuWatch server = serverCpu();
            const std::optional<CpuWatch> service = serviceCpu();
            events = runSink(native, m_clip, m_longClip, m_count, m_count);
            takeCpu(c, server, service);
        }
        const auto atRates = playOtherRates(sinkPlays(native, m_count));
        c.underflows = native.underflows() - underflowsBefore;
        const ThreadSet sinkThreads = threadsSince(before);
        const long long keptWakeups = wakeupsOver(sinkThreads, KeptWatch);
        const testaudio::Recording recording = recorder.stop();
        const std::map<pid_t, std::string> now = threads();
        for (const pid_t id : sinkThreads())
            c.threadNames.push_back(now.at(id));
        c.idle = watchIdle(ownPipeWireStreams, sinkThreads);
        c.idle->keptWakeups = keptWakeups;
        finish(c, events, recording, recording.lostMs(), atRates);
        c.overflows = recording.overflows;
        columns.push_back(std::move(c));
        return true;
    }

    bool runToolColumn(const std::string &program, std::vector<Column> &columns)
    {
        Column c(m_kind, program, Player::Tool);
        testaudio::PipeWireRecorder recorder;
        if (!startRecording(recorder))
            return false;
        std::vector<Event> events;
        {
            const CpuWatch server = serverCpu();
            const std::optional<CpuWatch> service = serviceCpu();
            events = runTool(program, m_clip, m_longClip, m_count, m_count);
            takeCpu(c, server, service);
        }
        const auto atRates = playOtherRates(toolPlays(program, m_count));
        const testaudio::Recording recording = recorder.stop();
        finish(c, events, recording, recording.lostMs(), atRates);
        c.overflows = recording.overflows;
        columns.push_back(std::move(c));
        return true;
    }

    // 100 clips of 50 ms fed through the sink's queue, in a recording of their own.
    template <typename Recorder>
    bool runBackToBack(const std::string &name, Player player, AudioSink &sink)
    {
        BackToBack b;
        b.server = m_kind;
        b.name = name;
        b.player = player;
        std::vector<testaudio::QueueFeeder::Item> items;
        for (size_t n = 0; n < BackToBackClips; ++n)
            items.push_back({testaudio::Sweep{n}.clip(), 0});
        Recorder recorder;
        if (!startRecording(recorder))
            return false;
        const uint64_t underflowsBefore = sink.underflows();
        {
            testaudio::QueueFeeder feeder(sink, std::move(items));
            if (!feeder.runToEnd())
                b.refused = feeder.lastResult() == SinkResult::Ok ? SinkResult::NoServer : feeder.lastResult();
            b.late = feeder.late();
        }
        b.underflows = sink.underflows() - underflowsBefore;
        std::this_thread::sleep_for(50ms);
        const testaudio::Recording recording = recorder.stop();
        b.overflows = recording.overflows;
        b.lostMs = recording.lostMs();
        const std::vector<float> x = recording.mono();
        const std::vector<testaudio::Found> found = testaudio::locateSweeps(x, BackToBackClips);
        b.found = found.empty() ? 0 : 1;
        for (size_t n = 1; n < found.size(); ++n) {
            if (found[n].match < 0.9)
                continue;
            ++b.found;
            b.deviationMs.push_back(1000.0 * (double(found[n].at) - double(found[0].at + n * testaudio::Sweep::Frames))
                                    / testaudio::Recording::Rate);
            if (n + 1 == BackToBackClips)
                b.driftMs = b.deviationMs.back();
        }
        // The pace heard: from the first clip's first sample to the last one's last.
        if (b.found == BackToBackClips)
            b.clipsPerSecond = double(BackToBackClips) * testaudio::Recording::Rate
                               / double(found.back().at + testaudio::Sweep::Frames - found.front().at);
        m_backToBack.push_back(std::move(b));
        return true;
    }

    std::string m_kind;
    int m_count;
    testaudio::OwnServer m_server;
    std::string m_clip, m_longClip;                                         // at the sink's rate
    std::map<uint32_t, std::pair<std::string, std::string>> m_clipsAt; // at OtherRates
    std::optional<int> m_streamsWithoutUs;
    std::vector<BackToBack> m_backToBack;
};

std::string number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string number(const std::optional<double> &value, int decimals)
{
    return value ? number(*value, decimals) : "?";
}

std::string count(long long value)
{
    return value >= 0 ? std::to_string(value) : "?";
}

constexpr int NameWidth = 46;
constexpr int CellWidth = 16;

void printRow(const std::string &name, const std::vector<std::string> &cells, const std::string &goal)
{
    std::printf("| %-*s |", NameWidth, name.c_str());
    for (const std::string &cell : cells)
        std::printf(" %*s |", CellWidth, cell.c_str());
    std::printf(" %s |\n", goal.c_str());
}

// A table's first two lines: the column names, and Markdown's rule that aligns the figures right.
void printHeader(const std::vector<std::string> &names)
{
    printRow("", names, "goal");
    std::printf("|%s|", std::string(NameWidth + 2, '-').c_str());
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("%s:|", std::string(CellWidth + 1, '-').c_str());
    std::printf("------|\n");
}

// The back-to-back table; false when a goal is not met. Onsets are held to 1 ms, through
// PipeWire's PulseAudio service to its shortest cycle (256 frames); the drift alike.
bool printBackToBack(const std::vector<BackToBack> &runs)
{
    std::printf("\nback to back: %zu clips of 50 ms through the sink's queue, onsets at the monitor against "
                "n x 50 ms from the first\n\n",
                BackToBackClips);
    const auto cells = [&](const std::function<std::string(const BackToBack &)> &cell) {
        std::vector<std::string> out;
        for (const BackToBack &b : runs)
            out.push_back(cell(b));
        return out;
    };
    const auto limitOf = [](const BackToBack &b) {
        return b.server == "pipewire" && b.player == Player::PulseSink ? 1000.0 * 256 / testaudio::Recording::Rate : 1.0;
    };
    const auto worst = [](const BackToBack &b) {
        double w = b.deviationMs.empty() ? NAN : 0.0;
        for (const double d : b.deviationMs)
            w = std::max(w, std::abs(d));
        return w;
    };
    bool met = true;
    printHeader(cells([](const BackToBack &b) { return b.name; }));
    printRow("server", cells([](const BackToBack &b) { return b.server; }), "");
    printRow("refused by the sink", cells([&](const BackToBack &b) {
                 met = met && b.refused == SinkResult::Ok;
                 return b.refused == SinkResult::Ok ? std::string("-") : std::string(AudioSink::describe(b.refused));
             }),
             "-");
    printRow("clips found whole", cells([&](const BackToBack &b) {
                 met = met && b.found == BackToBackClips;
                 return std::to_string(b.found) + " of " + std::to_string(BackToBackClips);
             }),
             "all");
    printRow("largest onset deviation (ms)", cells([&](const BackToBack &b) {
                 met = met && worst(b) <= limitOf(b);
                 return number(worst(b), 2);
             }),
             "1; 5.33 through the service");
    printRow("median onset deviation (ms)", cells([](const BackToBack &b) {
                 std::vector<double> magnitudes;
                 for (const double d : b.deviationMs)
                     magnitudes.push_back(std::abs(d));
                 return number(median(magnitudes), 2);
             }),
             "-");
    printRow("drift, first to last (ms)", cells([&](const BackToBack &b) {
                 met = met && b.driftMs && std::abs(*b.driftMs) <= limitOf(b);
                 return number(b.driftMs, 2);
             }),
             "as the largest");
    printRow("clips a second", cells([&](const BackToBack &b) {
                 met = met && b.clipsPerSecond >= 20.0;
                 return number(b.clipsPerSecond, 1);
             }),
             ">= 20");
    printRow("sink's underflows", cells([](const BackToBack &b) { return std::to_string(b.underflows); }), "-");
    printRow("clips queued after the ones before had ended", cells([](const BackToBack &b) {
                 return std::to_string(b.late);
             }),
             "-");
    printRow("recorder's overflows", cells([](const BackToBack &b) { return std::to_string(b.overflows); }), "-");
    printRow("  the recording's own gaps (ms)", cells([](const BackToBack &b) { return number(b.lostMs, 1); }), "-");
    std::printf("\nA clip is found whole where the recording matches it (normalised correlation 0.9 or more) within\n"
                "10 ms of where the clips before it put it. A clip queued late, or a gap of the recorder's, is\n"
                "not the sink's.\n");
    return met;
}

std::string loadAverage()
{
    std::string line;
    std::getline(std::ifstream("/proc/loadavg"), line);
    std::istringstream fields(line);
    std::string one, five, fifteen;
    fields >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string cutCell(const Figures &f)
{
    const int cut = f.broken + f.played - static_cast<int>(f.start.size());
    return std::to_string(cut) + " of " + std::to_string(f.played);
}

int refusedCount(const Figures &f)
{
    int n = 0;
    for (const auto &[reason, count] : f.refused)
        n += count;
    return n;
}

std::string refusedCell(const Column &c)
{
    if (!isSink(c))
        return "-";
    // The reason too where there is one; the cell has no room for more.
    const std::string total = std::to_string(refusedCount(c.figures));
    return c.figures.refused.size() == 1 ? total + " " + c.figures.refused.begin()->first : total;
}

int cutCount(const Column &c)
{
    return c.figures.broken + c.played - c.matched;
}

// Under load the question is only whether clips arrive whole, and who broke those that did not.
int printLoaded(const std::vector<Column> &columns, int clips, int busy, const std::string &loadBefore)
{
    std::printf("output benchmark under load: %d busy processes beside it (load average %s before, %s after), "
                "%d clips of %.0f ms per column, each column in a recording of its own\n\n",
                busy, loadBefore.c_str(), loadAverage().c_str(), clips, ClipMs);
    const auto cells = [&](const std::function<std::string(const Column &)> &cell) {
        std::vector<std::string> out;
        for (const Column &c : columns)
            out.push_back(cell(c));
        return out;
    };
    printHeader(cells([](const Column &c) { return c.name; }));
    printRow("server", cells([](const Column &c) { return c.server; }), "");
    bool met = true;
    // The native sink is held to what PipeWire's own player loses beside it.
    const auto toolOn = [&](const std::string &server, const std::string &program) -> const Column * {
        for (const Column &c : columns)
            if (c.server == server && c.name == program)
                return &c;
        return nullptr;
    };
    printRow("clips cut by a gap", cells([&](const Column &c) {
                 switch (c.player) {
                 case Player::PulseSink:
                     met = met && cutCount(c) == 0;
                     break;
                 case Player::PipeWireSink: {
                     const Column *tool = toolOn(c.server, "pw-play");
                     met = met && tool && cutCount(c) <= cutCount(*tool);
                     break;
                 }
                 case Player::Tool:
                     break;
                 }
                 return std::to_string(cutCount(c)) + " of " + std::to_string(c.played);
             }),
             "PulseSink 0; PipeWireSink <= pw-play");
    printRow("  refused by the sink", cells(refusedCell), "-");
    printRow("  not found in the recording at all", cells([](const Column &c) {
                 return std::to_string(c.played - c.matched - refusedCount(c.figures));
             }),
             "-");
    printRow("  with a hole of the recorder's in them", cells([](const Column &c) {
                 return c.cutAtHoles ? std::to_string(*c.cutAtHoles) : std::string("?");
             }),
             "-");
    printRow("players killed, no exit within 10 s", cells([](const Column &c) {
                 return isSink(c) ? std::string("-") : std::to_string(c.figures.hung);
             }),
             "-");
    printRow("sink's underflows", cells([](const Column &c) {
                 return c.underflows ? std::to_string(*c.underflows) : std::string("-");
             }),
             "-");
    printRow("recorder's overflows", cells([](const Column &c) {
                 return c.overflows ? std::to_string(*c.overflows) : std::string("-");
             }),
             "-");
    printRow("  the recording's own gaps (ms)", cells([](const Column &c) {
                 return c.lostMs ? number(*c.lostMs, 1) : std::string("-");
             }),
             "-");
    printRow("shortest length heard of a clip (ms)", cells([](const Column &c) {
                 const auto &heard = c.figures.heard;
                 return heard.empty() ? std::string("-") : number(*std::min_element(heard.begin(), heard.end()), 1);
             }),
             "-");
    printRow("start latency (ms)", cells([](const Column &c) { return number(median(c.figures.start), 1); }), "-");
    printRow("extra time of a whole clip (ms)", cells([](const Column &c) { return number(median(c.figures.extra), 1); }),
             "-");
    std::printf(
        "\n"
        "A clip is cut when the recording has it shorter than its length by more than %.0f ms, or\n"
        "not at all. The sink's underflows are its streams' own count of running dry (0 where a\n"
        "sink does not count them); the recorder's are its server's overflows on the libpulse\n"
        "recorder, and on PipeWire's own (its sink's and pw-play's columns) the times it lost\n"
        "blocks to late cycles, whose length is \"the recording's own gaps\"; where it knows\n"
        "where, the cut clips with such a hole in them are counted apart (\"?\": the libpulse\n"
        "recorder does not tell). A cut with neither is a gap in what the server played.\n",
        BrokenMs);
    std::printf("\ngoals %s\n", met ? "met" : "NOT met");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *usage = "usage: outputbench [--server pulseaudio|pipewire|both] [--load N] [CLIPS]\n";
    std::vector<std::string> kinds{"pulseaudio", "pipewire"};
    std::optional<int> clips;
    int perCore = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--server" && i + 1 < argc) {
            const std::string kind = argv[++i];
            if (kind != "both")
                kinds = {kind};
        } else if (arg == "--load" && i + 1 < argc) {
            perCore = std::atoi(argv[++i]);
            if (perCore < 1 || perCore > 64) {
                std::fprintf(stderr, "outputbench: --load takes 1 to 64 busy processes per core\n");
                return 2;
            }
        } else if (arg == "--help") {
            std::printf("%s", usage);
            return 0;
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "%s", usage);
            return 2;
        } else {
            clips = std::max(20, std::atoi(arg.c_str()));
        }
    }

    if (perCore > 0) {
        const std::string loadBefore = loadAverage();
        // Before any thread starts, so that each child is a plain copy that only spins.
        BusyLoad load;
        if (!load.start(perCore)) {
            std::fprintf(stderr, "outputbench: cannot start the busy processes\n");
            return 1;
        }
        std::vector<Column> columns;
        for (const std::string &kind : kinds) {
            std::optional<std::vector<Column>> run = ServerRun(kind, clips.value_or(200)).runLoaded();
            if (!run)
                return 1;
            columns.insert(columns.end(), run->begin(), run->end());
        }
        const int busy = load.count();
        load.stop();
        return printLoaded(columns, clips.value_or(200), busy, loadBefore);
    }

    std::vector<Column> columns;
    std::vector<BackToBack> backToBack;
    for (const std::string &kind : kinds) {
        ServerRun server(kind, clips.value_or(40));
        std::optional<std::vector<Column>> run = server.run();
        if (!run)
            return 1;
        columns.insert(columns.end(), run->begin(), run->end());
        backToBack.insert(backToBack.end(), server.backToBack().begin(), server.backToBack().end());
    }

    std::printf("output benchmark: %.0f ms clip (stops: %.0f ms clip reset after %lld ms), medians of %d, "
                "at the sink's monitor\n\n",
                ClipMs, LongClipMs, static_cast<long long>(Gap.count()), clips.value_or(40));
    const auto cells = [&](const std::function<std::string(const Column &)> &cell) {
        std::vector<std::string> out;
        for (const Column &c : columns)
            out.push_back(cell(c));
        return out;
    };
    printHeader(cells([](const Column &c) { return c.name; }));
    printRow("server", cells([](const Column &c) { return c.server; }), "");

    bool met = true;
    // A figure of every column; its goal binds the sinks only (NaN, nothing measured, is not met).
    const auto row = [&](const std::string &name, std::vector<double> Figures::*figure, int decimals,
                         const std::function<bool(const Column &, double)> &goal, const std::string &goalText,
                         bool toolsToo = true) {
        printRow(name, cells([&](const Column &c) {
                     if (!toolsToo && !isSink(c))
                         return std::string("-");
                     const double value = median(c.figures.*figure);
                     if (isSink(c) && goal && !goal(c, value))
                         met = false;
                     return number(value, decimals);
                 }),
                 goalText);
    };
    // A figure of the PulseAudio sink's alone: where its end goes.
    const auto pulseOnly = [&](const std::string &name, const std::function<double(const Column &)> &value) {
        printRow(name, cells([&](const Column &c) {
                     return c.player == Player::PulseSink ? number(value(c), 1) : std::string("-");
                 }),
                 "-");
    };
    const auto atMost = [](double limit) { return [limit](const Column &, double v) { return v <= limit; }; };
    row("start latency (ms)", &Figures::start, 1, atMost(10), "<= 10");
    row("end latency (ms)", &Figures::end, 1, {}, "-");
    printRow("  notices before the last sample", cells([&](const Column &c) {
                 if (!isSink(c))
                     return std::string("-");
                 const auto early =
                     std::count_if(c.figures.end.begin(), c.figures.end.end(), [](double v) { return v < 0; });
                 met = met && early == 0 && !c.figures.end.empty();
                 return std::to_string(early) + " of " + std::to_string(c.figures.end.size());
             }),
             "0");
    pulseOnly("  after the monitor had it (ms)", [](const Column &c) { return median(c.figures.afterMonitor); });
    pulseOnly("  end by the server's timing (ms)", [](const Column &c) { return median(c.timed.estimate); });
    pulseOnly("  end by the server's last request (ms)", [](const Column &c) { return median(c.timed.emptied); });
    row("length heard of a clip (ms)", &Figures::heard, 1, {}, "-");
    printRow("clips cut by a gap (left out of end and stop)", cells([](const Column &c) {
                 return std::to_string(c.figures.broken) + " of " + std::to_string(c.matched);
             }),
             "-");
    printRow("  the recording's own gaps (ms)", cells([](const Column &c) {
                 return c.lostMs ? number(*c.lostMs, 1) : std::string("-");
             }),
             "-");
    printRow("  refused by the sink", cells([&](const Column &c) {
                 met = met && refusedCount(c.figures) == 0;
                 return refusedCell(c);
             }),
             "0");
    printRow("  sink's underflows", cells([](const Column &c) {
                 return c.underflows ? std::to_string(*c.underflows) : std::string("-");
             }),
             "-");
    printRow("  recorder's overflows", cells([](const Column &c) {
                 return c.overflows ? std::to_string(*c.overflows) : std::string("-");
             }),
             "-");
    printRow("  players killed, no exit within 10 s", cells([](const Column &c) {
                 return isSink(c) ? std::string("-") : std::to_string(c.figures.hung);
             }),
             "-");
    row("stop latency (ms)", &Figures::stop, 1, atMost(20), "<= 20");
    row("load + play (ms)", &Figures::cost, 2, atMost(2), "<= 2", false);
    row("extra time of a whole clip (ms)", &Figures::extra, 1,
        [](const Column &c, double v) {
            return c.player == Player::PulseSink ? v <= 1.25 * median(c.timed.extra) : v <= NativeExtraGoalMs;
        },
        "PulseSink <= 1.25 x a bare stream's; PipeWireSink <= 3");
    pulseOnly("  a bare stream, never corked (ms)", [](const Column &c) { return median(c.timed.extra); });
    printRow("  alone on the sink (ms)", cells([](const Column &c) {
                 return isSink(c) ? number(median(c.alone), 1) : std::string("-");
             }),
             "-");
    // The same clips at the other rates: the sink's own rate is no advantage a clip can count on.
    for (const uint32_t rate : OtherRates) {
        char at[32];
        std::snprintf(at, sizeof at, ", %u,%03u Hz", rate / 1000, rate % 1000);
        const auto rated = [&](const std::string &name, std::vector<double> Figures::*figure) {
            printRow(name + at + " (ms)", cells([&](const Column &c) {
                         const auto it = c.atRate.find(rate);
                         return it == c.atRate.end() ? std::string("-") : number(median(it->second.*figure), 1);
                     }),
                     "-");
        };
        rated("start latency", &Figures::start);
        rated("length heard of a clip", &Figures::heard);
        rated("end latency", &Figures::end);
        rated("stop latency", &Figures::stop);
        printRow(std::string("extra time") + at + " (ms)", cells([&](const Column &c) {
                     const auto it = c.atRate.find(rate);
                     if (it == c.atRate.end())
                         return std::string("-");
                     const double value = median(it->second.extra);
                     if (c.player == Player::PipeWireSink && !(value <= median(c.figures.extra) + 1))
                         met = false;
                     return number(value, 1);
                 }),
                 "PipeWireSink <= its 48,000 Hz extra + 1");
        printRow(std::string("  clips cut by a gap") + at, cells([&](const Column &c) {
                     const auto it = c.atRate.find(rate);
                     return it == c.atRate.end() ? std::string("-") : cutCell(it->second);
                 }),
                 "-");
    }
    printRow("server CPU while playing (% of a core)",
             cells([](const Column &c) { return number(c.serverCpu, 1); }), "-");
    printRow("  its PulseAudio service (% of a core)", cells([](const Column &c) {
                 return c.server == "pipewire" ? number(c.serviceCpu, 1) : std::string("-");
             }),
             "-");
    printRow("graph quantum while the sink played (frames)", cells([](const Column &c) {
                 if (c.server != "pipewire" || !isSink(c))
                     return std::string("-");
                 return c.quantum ? std::to_string(*c.quantum) : std::string("?");
             }),
             "-");
    printRow("monitor's read block (ms)", cells([](const Column &c) { return number(c.blockMs, 2); }), "-");
    printRow("streams held when idle", cells([&](const Column &c) {
                 if (!c.idle)
                     return std::string("-");
                 met = met && c.idle->streams == 0;
                 return c.idle->streams ? std::to_string(*c.idle->streams) : std::string("?");
             }),
             "0");
    printRow("sink's thread wakeups in 1 s kept", cells([](const Column &c) {
                 return c.idle ? count(c.idle->keptWakeups) : std::string("-");
             }),
             "-");
    printRow("sink's thread wakeups in 10 s idle", cells([&](const Column &c) {
                 if (!c.idle)
                     return std::string("-");
                 met = met && c.idle->wakeups == 0;
                 return count(c.idle->wakeups);
             }),
             "0");

    for (const Column &c : columns) {
        if (c.player != Player::PipeWireSink)
            continue;
        std::string names;
        for (const std::string &name : c.threadNames)
            names += (names.empty() ? "" : ", ") + name;
        std::printf("\n%s's threads, whose wakeups are counted: %s", c.name.c_str(), names.empty() ? "?" : names.c_str());
    }
    std::printf(
        "\n\n"
        "extra is start + end. start waits for the server's next rendering cycle, up to one cycle.\n"
        "For the PulseAudio sink, end is the server's drain acknowledgement, which the notice\n"
        "follows at once. Of it, \"after the monitor had it\" comes after the sink handed its\n"
        "monitor the block with the last sample; the rest is that block's silence after the last\n"
        "sample. On PipeWire 0.3.65 the acknowledgement comes a whole cycle after that block: end\n"
        "is two cycles less the last sample's place in its block.\n"
        "A libpulse client hears of its stream at two earlier moments, the two rows below it. On\n"
        "PipeWire both come before the last sample is at the monitor (below zero), and the request\n"
        "does on PulseAudio too: a notice on either would come before the clip had been heard.\n"
        "\"end by the server's timing\" is where the stream's own clock (pa_stream_get_time, asked\n"
        "once the last byte is written) puts the last sample: PipeWire's service reports no sink\n"
        "latency and counts a byte played once its stream hands it on. \"end by the server's last\n"
        "request\" is the server's first request for a whole buffer after the last byte is\n"
        "written, which it sends once it holds none of the clip: when the sink takes the last\n"
        "block, before it plays it.\n"
        "PipeWire's cycle is the shortest latency any stream asks for, but a PulseAudio client's\n"
        "never below the service's pulse.min.quantum, 256/48000 (5.33 ms) by default: with the\n"
        "keeper and the recorder that is what the graph runs at for the PulseAudio columns. A\n"
        "clip's extra there is the wait for its first cycle plus end, on median half a cycle plus\n"
        "two cycles less half a cycle: two cycles, 10.7 ms, is the floor of extra through the\n"
        "service; \"a bare stream, never corked\" shows how near a client comes to it.\n"
        "PipeWire's own sink times its notice from the stream's clock instead, a fraction of a\n"
        "cycle after the last sample; its stream asks for the quantum in its column's name, which\n"
        "the graph runs at while it plays, as no other stream asks for less (\"graph quantum\").\n"
        "The columns of PipeWire's own clients (its sink, pw-play) record the monitor with\n"
        "PipeWire's own library, each block placed by the graph's clock of the cycle that brought\n"
        "it: through the PulseAudio service the monitor comes in blocks of the service's minimum\n"
        "and later, which would make a notice timed to the last sample look early. \"notices\n"
        "before the last sample\" counts the clips whose notice came before the last sample had\n"
        "been played, by that clock. Between clips at 128 frames the graph goes back to the\n"
        "keeper's 256; where it turns to the shorter cycle the monitor passes on the last long\n"
        "cycle a short one at a time, which is no loss. Cycles the recorder missed (late, or\n"
        "skipped by the graph after a stall of the server's) are silence in the recording (\"the\n"
        "recording's own gaps\"), and may cut a clip (\"clips cut by a gap\"), as a gap in what\n"
        "the sink played does. A cut clip's end and stop are left out. \"alone on the sink\" runs\n"
        "at the sink's own pace. The server's CPU counts everything it served over the column's\n"
        "clips, the keeper and the recorder too.\n");
    met = printBackToBack(backToBack) && met;
    std::printf("\ngoals %s\n", met ? "met" : "NOT met");
    return 0;
}
