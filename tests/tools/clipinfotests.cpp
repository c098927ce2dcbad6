// clipinfo as users run it: the exact line of each file, the state a missing file carries
// over, and with --play what the output made of each clip.

#include "ownserver.h"
#include "recorder.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Output {
    int status = -1;
    std::vector<std::string> lines; // one per file
    std::vector<std::string> sinks; // with --play: the sink that plays and why, "sink=... reason=..."
};

// Runs clipinfo with the arguments (each quoted) and an optional environment prefix; what it
// writes to stderr goes to `errors` when named.
Output clipinfo(const std::vector<std::string> &args, const std::string &env = {}, const std::string &errors = {})
{
    std::string command = env + " " + CLIPINFO_PATH;
    for (const std::string &a : args)
        command += " '" + a + "'";
    command += " 2>" + (errors.empty() ? std::string("/dev/null") : "'" + errors + "'");
    Output run;
    FILE *out = ::popen(command.c_str(), "r");
    if (!out)
        return run;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
        text.append(buffer, n);
    const int status = ::pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        (line.starts_with("sink=") ? run.sinks : run.lines).push_back(line);
    return run;
}

class ClipinfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "clipinfotests-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string file(const std::string &name, const testwav::Bytes &bytes)
    {
        const std::string path = (m_dir / name).string();
        testwav::writeFile(path, bytes);
        return path;
    }
    std::string missing(const std::string &name) const { return (m_dir / name).string(); }
    std::string fifo(const std::string &name)
    {
        const std::string path = (m_dir / name).string();
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    // A file of that size that takes no room on the disk: zeros throughout.
    std::string sparse(const std::string &name, off_t size)
    {
        const std::string path = (m_dir / name).string();
        EXPECT_EQ(::truncate(file(name, {}).c_str(), size), 0);
        return path;
    }
    // A clip made by sox, which writes the extensible format for more than 16 bits or 2 channels.
    std::string soxClip(const std::string &name, const std::string &options)
    {
        const std::string path = (m_dir / name).string();
        const std::string command = std::string(SOX_PATH) + " -R -V1 -n " + options + " '" + path + "' synth 9600s sine 440";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    std::filesystem::path m_dir;
};

// The sink line of a run in the test's configuration, which names its sink in CLIPSEQ_SINK.
std::string sinkAskedFor()
{
    const char *sink = std::getenv("CLIPSEQ_SINK");
    return std::string("sink=") + (sink && std::string(sink) == "pipewire" ? "pipewire" : "pulseaudio") + " reason=asked";
}

int playedMs(const std::string &line)
{
    const size_t at = line.rfind(" played_ms=");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + 11));
}

testwav::Format format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    testwav::Format f;
    f.tag = tag;
    f.channels = channels;
    f.rate = rate;
    f.bits = bits;
    return f;
}

TEST_F(ClipinfoTest, PrintsOneExactLinePerFileInOrder)
{
    // What the ramp clip leaves over silence for the loads that fail after it.
    const std::string carried = "tag=1 channels=2 rate=22050 avgbytes=88200 align=4 bits=16 cbsize=0x6164 bytes=8 "
                                "frames=2 fnv1a=a8c7f832281a39c5";
    testwav::Format negativeAlign = format(1, 1, 8000, 16);
    negativeAlign.blockAlign = 0xFFFE;
    negativeAlign.avgBytes = 16000;

    struct Row {
        std::string path;
        std::string expected; // the line after the path
    };
    const std::vector<Row> rows = {
        // Before any clip: nothing loaded, no bytes, the hash of nothing is the offset basis.
        {missing("none.wav"), "load=missing tag=0 channels=0 rate=0 avgbytes=0 align=0 bits=0 cbsize=0x0000 bytes=0 frames=0 "
                              "fnv1a=cbf29ce484222325"},
        // A plain 16-byte format chunk: cbSize is the next chunk's "da".
        {file("a.wav", testwav::canonical(format(1, 1, 8000, 8), {'a'})),
         "load=loaded tag=1 channels=1 rate=8000 avgbytes=8000 align=1 bits=8 cbsize=0x6164 bytes=1 frames=1 "
         "fnv1a=af63dc4c8601ec8c"},
        {file("float.wav",
              testwav::WavBuilder().fmt(format(3, 2, 44100, 32), uint16_t{0}).data(testwav::Bytes(16, 0)).build()),
         "load=loaded tag=3 channels=2 rate=44100 avgbytes=352800 align=8 bits=32 cbsize=0x0000 bytes=16 frames=2 "
         "fnv1a=88201fb960ff6465"},
        // A ragged size: frames round half to even, the hash covers the declared bytes only.
        {file("ragged.wav", testwav::canonical(format(1, 1, 8000, 16), testwav::Bytes(3, 0x7f))),
         "load=loaded tag=1 channels=1 rate=8000 avgbytes=16000 align=2 bits=16 cbsize=0x6164 bytes=3 frames=2 "
         "fnv1a=a32734196f09ea94"},
        // Read as it is, and told unusable: a negative frame size.
        {file("signed.wav", testwav::canonical(negativeAlign, testwav::Bytes(10, 0))),
         "load=bad-format tag=1 channels=1 rate=8000 avgbytes=16000 align=-2 bits=16 cbsize=0x6164 bytes=10 frames=-5 "
         "fnv1a=69d307cc20f6ef8d"},
        {file("empty.wav", testwav::canonical(format(1, 2, 48000, 16), {})),
         "load=loaded tag=1 channels=2 rate=48000 avgbytes=192000 align=4 bits=16 cbsize=0x6164 bytes=0 frames=0 "
         "fnv1a=cbf29ce484222325"},
        {file("ramp.wav", testwav::canonical(format(1, 2, 22050, 16), testwav::ramp(8))),
         "load=loaded tag=1 channels=2 rate=22050 avgbytes=88200 align=4 bits=16 cbsize=0x6164 bytes=8 frames=2 "
         "fnv1a=247823416cac7435"},
        // Missing after a clip: the last clip's format and size over zero bytes, as it would play.
        {missing("gone.wav"), "load=missing " + carried},
        // Each reason a file gives no clip, with the same state carried over.
        {fifo("q.wav"), "load=not-a-regular-file " + carried},
        {"/dev/zero", "load=not-a-regular-file " + carried},
        {sparse("z.wav", off_t{3} << 30), "load=too-large " + carried},
        {file("text.wav", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'l', 'i', 'p'}), "load=not-a-clip " + carried},
        // A header declaring 2 GiB of data: only the 8 bytes there, as the ramp clip.
        {file("cut.wav", testwav::WavBuilder().fmt(format(1, 2, 22050, 16)).data(testwav::ramp(8), 0x7FFF0000u).build()),
         "load=loaded tag=1 channels=2 rate=22050 avgbytes=88200 align=4 bits=16 cbsize=0x6164 bytes=8 frames=2 "
         "fnv1a=247823416cac7435"},
    };
    std::vector<std::string> args;
    for (const Row &r : rows)
        args.push_back(r.path);

    const Output run = clipinfo(args);
    EXPECT_EQ(run.status, 0) << "a missing file is no error";
    ASSERT_EQ(run.lines.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(run.lines[i], rows[i].path + " " + rows[i].expected);
}

TEST_F(ClipinfoTest, APitchShowsEachClipAsTheVoicePlaysIt)
{
    // 100 ms at 44.1 kHz: an octave up is half as long, in float at the clip's own rate; an
    // octave down twice as long; a clip below the rates that play is shown as it is.
    const std::string clip = file("tone.wav", testaudio::toneClip({.rate = 44100, .ms = 100}));
    const std::string slow = file("slow.wav", testwav::canonical(format(1, 1, 4000, 16), testwav::Bytes(800, 0)));
    const Output up = clipinfo({"--pitch", "12", clip, slow});
    ASSERT_EQ(up.lines.size(), 2u);
    EXPECT_TRUE(up.lines[0].starts_with(clip + " load=loaded tag=3 channels=1 rate=44100 avgbytes=176400 align=4 "
                                              "bits=32 cbsize=0x0000 bytes=8820 frames=2205 "))
        << up.lines[0];
    EXPECT_TRUE(up.lines[1].starts_with(slow + " load=loaded tag=1 channels=1 rate=4000 ")) << up.lines[1];
    EXPECT_TRUE(up.lines[1].ends_with(" unconverted")) << up.lines[1];
    const Output down = clipinfo({"--pitch=-12.0", clip});
    ASSERT_EQ(down.lines.size(), 1u);
    EXPECT_NE(down.lines[0].find(" frames=8820 "), std::string::npos) << down.lines[0];
}

TEST_F(ClipinfoTest, ExtensibleClipsFromSoxLoadAsTheirPlainFormat)
{
    if (std::string(SOX_PATH).empty())
        GTEST_SKIP() << "no sox";
    const std::string clip = soxClip("x.wav", "-b 24 -c 4 -r 48000");
    const Output run = clipinfo({clip});
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(run.lines[0].starts_with(clip + " load=loaded tag=1 channels=4 rate=48000 avgbytes=576000 align=12 "
                                                "bits=24 cbsize=0x0016 bytes=115200 frames=9600 "))
        << run.lines[0];
}

TEST_F(ClipinfoTest, HelpVersionAndUsageErrorsGoWhereGnuProgramsPutThem)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string firstLine; // of stdout
        std::string error;     // the whole of stderr
    };
    const std::string tryHelp = "Try \"clipinfo --help\".\n";
    const Case cases[] = {
        {{"--help"}, 0, "Usage: clipinfo [--play] [--pitch ST] FILE...", ""},
        {{"-h", "x.wav"}, 0, "Usage: clipinfo [--play] [--pitch ST] FILE...", ""},
        {{"--version"}, 0, "clipinfo " CLIPSEQ_VERSION, ""},
        {{}, 2, "", "clipinfo: no clip file given.\n" + tryHelp},
        {{"--play"}, 2, "", "clipinfo: no clip file given.\n" + tryHelp},
        {{"--volume", "x.wav"}, 2, "", "clipinfo: unknown option --volume.\n" + tryHelp},
        {{"x.wav", "--pitch"}, 2, "", "clipinfo: --pitch needs a number of semitones.\n" + tryHelp},
        {{"--pitch", "12.5", "x.wav"}, 2, "",
         "clipinfo: --pitch is semitones from -12 to 12 with one decimal at most, not \"12.5\".\n" + tryHelp},
        {{"--pitch=0.25", "x.wav"}, 2, "",
         "clipinfo: --pitch is semitones from -12 to 12 with one decimal at most, not \"0.25\".\n" + tryHelp},
        // After "--" an option's name is a file's.
        {{"--", "--help"}, 0, "--help load=missing", ""},
    };
    const std::string errors = missing("stderr");
    for (const Case &c : cases) {
        std::string named;
        for (const std::string &a : c.args)
            named += a + " ";
        SCOPED_TRACE(named);
        const Output run = clipinfo(c.args, "PULSE_SERVER=unix:" + missing("native"), errors);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.lines.empty() ? "" : run.lines[0].substr(0, c.firstLine.size()), c.firstLine);
        std::ifstream written(errors);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), c.error);
    }
}

TEST_F(ClipinfoTest, WithoutAServerEveryClipIsRefusedForWantOfADevice)
{
    const std::string clip = file("tone.wav", testaudio::toneClip({.ms = 100}));
    const Output run = clipinfo({"--play", clip}, "PULSE_SERVER=unix:" + missing("native"));
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(run.lines[0].ends_with(" refused=no-server")) << run.lines[0];
}

// What a run prefixes to choose its sink as on a desktop where nothing is set: PipeWire's daemon
// looked for in `pipewireDir` only, and PulseAudio clients that meet only the default server
// `pulseAddress` (and start none), so that no server of the machine is reached.
std::string unasked(const std::string &pipewireDir, const std::string &pulseAddress, const std::string &clientConfig)
{
    std::ofstream(clientConfig) << "autospawn = no\ndefault-server = " << pulseAddress << "\n";
    return "env -u CLIPSEQ_SINK -u PULSE_SERVER -u PIPEWIRE_REMOTE -u DISPLAY PIPEWIRE_RUNTIME_DIR=" + pipewireDir
           + " PULSE_CLIENTCONFIG=" + clientConfig;
}

TEST_F(ClipinfoTest, EveryPlaySaysFirstWhichSinkPlaysAndWhy)
{
    struct Case {
        std::string env;
        std::string sink;
        std::string warning; // on stderr
    };
    const std::string pulseServer = "PULSE_SERVER=unix:" + missing("native");
    const Case cases[] = {
        {"", "sink=pulseaudio reason=no-daemon", ""},
        {pulseServer, "sink=pulseaudio reason=pulse-server", ""},
        {"CLIPSEQ_SINK=pulse", "sink=pulseaudio reason=asked", ""},
        {"CLIPSEQ_SINK=pipewire", "sink=pulseaudio reason=asked-no-daemon", ""},
        {"CLIPSEQ_SINK=alsa " + pulseServer, "sink=pulseaudio reason=pulse-server",
         "clipinfo: CLIPSEQ_SINK=alsa names no sink (pulse or pipewire); passed over.\n"},
    };
    const std::string clip = file("tone.wav", testaudio::toneClip({.ms = 100}));
    const std::string env = unasked(missing("runtime"), "unix:" + missing("native"), missing("client.conf"));
    const std::string errors = missing("stderr");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        const Output run = clipinfo({"--play", clip}, env + " " + c.env, errors);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.sinks, std::vector<std::string>{c.sink});
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_TRUE(run.lines[0].ends_with(" refused=no-server")) << run.lines[0];
        std::ifstream written(errors);
        const std::string error(std::istreambuf_iterator<char>(written), {});
        // The warning first; the rest is the sink's own complaint about the missing server.
        if (c.warning.empty())
            EXPECT_EQ(error.find("clipinfo:"), std::string::npos) << error;
        else
            EXPECT_TRUE(error.starts_with(c.warning)) << error;
    }
}

// Needs the private PipeWire: its daemon's answer decides when nothing else does, and a daemon
// that is frozen does not answer.
TEST_F(ClipinfoTest, PlayWithNothingAskedTakesPipeWiresOwnSinkWhenItsDaemonAnswers)
{
    const char *server = std::getenv("CLIPSEQ_SOUND_SERVER");
    const char *runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!server || std::string(server) != "pipewire" || !runtime)
        GTEST_SKIP() << "for the PipeWire server";
    const std::string clip = file("tone.wav", testaudio::toneClip({.ms = 200}));
    const std::string nowhere = "unix:" + missing("native");
    const std::string env = unasked(runtime, nowhere, missing("client.conf"));
    const Output live = clipinfo({"--play", clip}, env);
    EXPECT_EQ(live.sinks, std::vector<std::string>{"sink=pipewire reason=daemon-answers"});
    ASSERT_EQ(live.lines.size(), 1u);
    EXPECT_GE(playedMs(live.lines[0]), 200) << live.lines[0];

    testaudio::OwnServer frozen("pipewire");
    ASSERT_TRUE(frozen.isStarted());
    frozen.freezeDaemon();
    const Output hung = clipinfo({"--play", clip}, unasked(frozen.pipewireRuntimeDir(), nowhere, missing("client.conf")));
    EXPECT_EQ(hung.sinks, std::vector<std::string>{"sink=pulseaudio reason=no-daemon"});
    ASSERT_EQ(hung.lines.size(), 1u);
    EXPECT_TRUE(hung.lines[0].ends_with(" refused=no-server")) << hung.lines[0];
}

// Needs the private PipeWire: PipeWire's own sink that cannot start (here its client
// configuration names a module there is not, while the daemon answers) gives way to the
// PulseAudio sink, which plays the clip.
TEST_F(ClipinfoTest, PlayFallsBackToPulseAudioWhenPipeWiresOwnSinkFails)
{
    const char *server = std::getenv("CLIPSEQ_SOUND_SERVER");
    const char *runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    const char *pulse = std::getenv("PULSE_SERVER");
    if (!server || std::string(server) != "pipewire" || !runtime || !pulse)
        GTEST_SKIP() << "for the PipeWire server";
    const std::filesystem::path config = m_dir / "pipewire";
    std::filesystem::create_directory(config);
    std::ofstream(config / "client.conf") << "context.properties = { log.level = 0 }\n"
                                             "context.modules = [ { name = libpipewire-module-protocol-native } ]\n";
    std::ofstream(config / "client-rt.conf") << "context.properties = { log.level = 0 }\n"
                                                "context.modules = [ { name = libpipewire-module-not-there } ]\n";
    const std::vector<std::string> clips = {file("first.wav", testaudio::toneClip({.ms = 200})),
                                            file("second.wav", testaudio::toneClip({.hz = 700, .ms = 300}))};
    const Output run = clipinfo({"--play", clips[0], clips[1]},
                                unasked(runtime, pulse, missing("client.conf")) + " PIPEWIRE_CONFIG_DIR=" + config.string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.sinks, (std::vector<std::string>{"sink=pipewire reason=daemon-answers",
                                                   "sink=pulseaudio reason=pipewire-failed"}));
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_GE(playedMs(run.lines[0]), 200) << run.lines[0];
    EXPECT_GE(playedMs(run.lines[1]), 300) << run.lines[1];
}

// Needs the private sound server.
TEST_F(ClipinfoTest, PlayTellsHowLongEachClipTookOrWhyItWasRefused)
{
    testwav::Format adpcm = format(2, 1, 8000, 4);
    adpcm.blockAlign = 256;
    adpcm.avgBytes = 4096;
    const std::vector<std::string> clips = {
        file("first.wav", testaudio::toneClip({.hz = 500, .ms = 200})),
        file("adpcm.wav", testwav::canonical(adpcm, testwav::Bytes(512, 0x11))),
        file("third.wav",
             testaudio::toneClip({.sample = testaudio::Sample::Float32, .channels = 2, .hz = 700, .ms = 300})),
    };
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), clips.begin(), clips.end());
    const Output run = clipinfo(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.sinks, std::vector<std::string>{sinkAskedFor()});
    ASSERT_EQ(run.lines.size(), 3u);

    // The notice comes once the clip has sounded, never sooner.
    EXPECT_GE(playedMs(run.lines[0]), 200) << run.lines[0];
    EXPECT_LT(playedMs(run.lines[0]), 2000) << run.lines[0];
    EXPECT_TRUE(run.lines[1].ends_with(" refused=bad-format")) << run.lines[1];
    EXPECT_GE(playedMs(run.lines[2]), 300) << run.lines[2];
    EXPECT_LT(playedMs(run.lines[2]), 2000) << run.lines[2];
    EXPECT_TRUE(run.lines[2].starts_with(clips[2] + " load=loaded tag=3 channels=2 rate=48000")) << run.lines[2];
}

// Needs the private sound server: the output must take what the loader makes of extensible files.
TEST_F(ClipinfoTest, PlaysExtensibleClipsAsTheirPlainFormatAndRefusesUnknownOnes)
{
    if (std::string(SOX_PATH).empty())
        GTEST_SKIP() << "no sox";
    const auto patched = [&](const std::string &name, const std::string &from, size_t offset, uint8_t value) {
        std::ifstream in(from, std::ios::binary);
        testwav::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.at(offset) = value;
        return file(name, bytes);
    };
    const std::string int32 = soxClip("int32.wav", "-b 32 -e signed -c 2 -r 48000");
    const std::vector<std::string> clips = {
        soxClip("x.wav", "-b 24 -c 4 -r 48000"),
        patched("valid24in32.wav", int32, 38, 24),   // validBitsPerSample
        patched("adpcmsub.wav", int32, 44, 0x02),    // the sub-format GUID's tag: ADPCM
    };
    std::vector<std::string> args = {"--play"};
    args.insert(args.end(), clips.begin(), clips.end());
    const Output run = clipinfo(args);
    ASSERT_EQ(run.lines.size(), 3u);
    for (size_t i : {0u, 1u}) {
        EXPECT_NE(run.lines[i].find(" load=loaded tag=1 "), std::string::npos) << run.lines[i];
        EXPECT_NE(run.lines[i].find(" played_ms="), std::string::npos) << run.lines[i];
    }
    EXPECT_NE(run.lines[2].find(" load=loaded tag=65534 "), std::string::npos) << run.lines[2];
    EXPECT_TRUE(run.lines[2].ends_with(" refused=bad-format")) << run.lines[2];
}

} // namespace
