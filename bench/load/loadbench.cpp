// SPDX-License-Identifier: MIT
// How long the loader takes for the largest clip it loads (ClipLoader::LargestClipData) in the
// page cache, next to a plain read of the same file into freshly allocated memory: the loader
// should add next to nothing to the read. Then what files that are no clips cost it (a FIFO,
// /dev/zero, huge sparse files, a header that lies about its size, a clip past the limit):
// each loaded once in a child process, stopped after 30 s, with the child's peak memory.
// Last, what finding a clip costs in a folder of 100,000 files when the exact name is not
// there (a capital in a lower-case set): the first lookup, which reads the folder, and the
// ones after it. And what a voice's pitch costs a demo clip: its first load at a pitch (a
// conversion), the same from what the clip source keeps, beside the plain load.
//
//   loadbench [REPETITIONS] [DEMO-SOUNDS-FOLDER]

#include "clipindex.h"
#include "cliploader.h"
#include "pitchedclipsource.h"
#include "wavbuilder.h"
#include "wavwriter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t DataBytes = ClipLoader::LargestClipData; // 16-bit stereo: 8.4 million frames

// A canonical clip: 16-bit stereo at 44.1 kHz.
void writeClip(const std::string &path)
{
    WaveFormat format;
    format.formatTag = FormatTag::Pcm;
    format.channels = 2;
    format.sampleRate = 44100;
    format.byteRate = 44100 * 4;
    format.blockAlign = 4;
    format.bitsPerSample = 16;
    std::vector<uint8_t> file = WavWriter::header(format, 0, DataBytes);
    file.reserve(file.size() + DataBytes);
    for (uint32_t i = 0; i < DataBytes; ++i)
        file.push_back(static_cast<uint8_t>(i * 7 + 3));

    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// The yardstick: open, allocate the file's size, read it whole, close, free.
size_t plainRead(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const auto size = static_cast<size_t>(st.st_size);
    auto *buf = static_cast<uint8_t *>(std::malloc(size));
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buf + done, size - done);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    // Look at the bytes, so that the read cannot be left out.
    const size_t seen = done ? done + buf[done - 1] : 0;
    std::free(buf);
    return seen;
}

// A header declaring 2 GB of data in a 4 KB file.
void writeClipDeclaring(const std::string &path, uint32_t declared)
{
    // A lie no checked header would tell: the tests' builder writes it.
    std::vector<uint8_t> file =
        testwav::WavBuilder().fmt(testwav::pcm(1, 8000, 16)).data({}, declared).build("WAVE", 4096 - 8);
    file.resize(4096, 0);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

void sparseFile(const std::string &path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// One load in a child process, so that a load that never ends can be stopped and its peak
// memory is its own.
void loadInChild(const char *name, const std::string &path)
{
    constexpr auto Limit = std::chrono::seconds(30);
    std::printf("  %-36s", name);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const Clip clip = ClipLoader::load(path, Clip{}).clip;
        // What the queue would then hold for it: the block, and how long it plays.
        const WaveFormat &f = clip.format;
        const double seconds = f.sampleRate ? double(clip.frames) / f.sampleRate : 0;
        std::printf(" block %10llu B, %8.1f s of sound,", static_cast<unsigned long long>(clip.block().size()),
                    seconds);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    bool stopped = false;
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() - start > Limit) {
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            stopped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (stopped)
        std::printf(" stopped after %.0f ms, peak %ld MB\n", ms, usage.ru_maxrss / 1024);
    else
        std::printf(" %8.1f ms, peak %ld MB\n", ms, usage.ru_maxrss / 1024);
    std::fflush(stdout);
}

template <typename F>
double millis(F &&f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A clip folder whose sounds/ holds `files` empty clips and a.wav.
void makeLargeFolder(const std::string &folder, int files)
{
    std::filesystem::create_directories(folder + "/sounds");
    for (int i = 0; i <= files; ++i) {
        const std::string name = i == files ? "a.wav" : "clip-" + std::to_string(i) + ".wav";
        const int fd = ::open((folder + "/sounds/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::perror(name.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

void lookupCost(const std::string &dir, int reps)
{
    constexpr int Files = 100'000;
    const std::string folder = dir + "/large";
    makeLargeFolder(folder, Files);
    ClipIndex index;
    index.setFolder(QString::fromStdString(folder));
    QString found;
    const double first = millis([&] { found = index.find(QStringLiteral("A")); });
    if (found != QStringLiteral("sounds/a.wav")) {
        std::fprintf(stderr, "the lookup found %s\n", qPrintable(found));
        std::exit(1);
    }
    std::vector<double> later, missing;
    for (int i = 0; i < reps; ++i) {
        later.push_back(millis([&] { found = index.find(QStringLiteral("A")); }));
        missing.push_back(millis([&] { found = index.find(QStringLiteral("?")); }));
    }
    std::printf("Finding a clip by another case in a folder of %d files (%d reads of the folder):\n", Files,
                index.rebuilds());
    std::printf("  first lookup              %8.3f ms\n", first);
    std::printf("  later lookups, median     %8.3f ms\n", median(later));
    std::printf("  a clip that is not there  %8.3f ms\n", median(missing));
}

// The demo's clips, loaded plainly, at a pitch for the first time (each rep a fresh source, so
// each converts), and at that pitch again (kept). Medians over every clip and rep.
void pitchCost(const std::string &sounds, int reps)
{
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::directory_iterator(sounds)) {
        if (entry.path().extension() == ".wav")
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) {
        std::printf("No demo clips in %s (tools/make-demo-clips.sh makes them): pitch not measured.\n", sounds.c_str());
        return;
    }
    constexpr int32_t Cents = 350;
    std::vector<double> plain, first, firstAtRate, kept;
    for (const std::string &path : paths) {
        for (int i = 0; i < reps; ++i) {
            Clip clip;
            plain.push_back(millis([&] { clip = ClipLoader::load(path, Clip{}).clip; }));
            PitchedClipSource source;
            first.push_back(millis([&] { clip = source.load(path, Cents, 0, Clip{}).clip; }));
            kept.push_back(millis([&] { clip = source.load(path, Cents, 0, Clip{}).clip; }));
            PitchedClipSource atRate;
            firstAtRate.push_back(millis([&] { clip = atRate.load(path, Cents, 48000, Clip{}).clip; }));
            if (source.conversions() != 1 || atRate.conversions() != 1) {
                std::fprintf(stderr, "%s was not converted once at a pitch\n", path.c_str());
                std::exit(1);
            }
        }
    }
    std::printf("A demo clip at +%d cents, median over %zu clips x %d:\n", Cents, paths.size(), reps);
    std::printf("  plain load, no pitch             %8.3f ms\n", median(plain));
    std::printf("  first load at the pitch          %8.3f ms  (goal: 1 ms or less)\n", median(first));
    std::printf("  first load at the pitch, 48 kHz  %8.3f ms\n", median(firstAtRate));
    std::printf("  kept, at the pitch again         %8.3f ms  (goal: no more than the plain load)\n", median(kept));
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;

    std::string dir = (std::filesystem::temp_directory_path() / "loadbench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("Files that are no clips, each loaded once (the time includes starting the child):\n");
    const std::string fifo = dir + "/q.wav";
    if (::mkfifo(fifo.c_str(), 0600) == 0)
        loadInChild("FIFO with no writer", fifo);
    const std::string zero = dir + "/d.wav";
    if (::symlink("/dev/zero", zero.c_str()) == 0)
        loadInChild("symlink to /dev/zero", zero);
    sparseFile(dir + "/z.wav", off_t{3} << 30);
    loadInChild("3 GB sparse file of zeros", dir + "/z.wav");
    sparseFile(dir + "/y.wav", (off_t{2} << 30) - 4096);
    loadInChild("2 GB sparse file of zeros (not over)", dir + "/y.wav");
    writeClipDeclaring(dir + "/h.wav", 0x7FFF0000u);
    loadInChild("4 KB file declaring 2 GB of data", dir + "/h.wav");
    // A header that tells the truth about 2000 MiB of data, which the file holds (sparse).
    writeClipDeclaring(dir + "/l.wav", uint32_t{2000} << 20);
    if (::truncate((dir + "/l.wav").c_str(), 44 + (off_t{2000} << 20)) == 0)
        loadInChild("2000 MiB clip, past the limit", dir + "/l.wav");
    std::filesystem::remove(dir + "/l.wav");
    std::filesystem::remove(dir + "/z.wav");
    std::filesystem::remove(dir + "/y.wav");

    const std::string path = dir + "/clip.wav";
    writeClip(path);

    // Warm the page cache (and the allocator) before anything is timed.
    plainRead(path);
    Clip clip = ClipLoader::load(path, Clip{}).clip;
    const auto lastSample = static_cast<uint8_t>((DataBytes - 1) * 7 + 3);
    if (clip.frames != static_cast<int32_t>(DataBytes / 4) || clip.block().data()[DataBytes - 1] != lastSample) {
        std::fprintf(stderr, "the clip did not load whole (%d frames)\n", clip.frames);
        return 1;
    }

    // Interleaved, so that whatever else the machine does falls on both alike. Each load
    // also releases the block of the one before, as the plain read frees its buffer.
    std::vector<double> load, plain;
    volatile size_t sink = 0;
    for (int i = 0; i < reps; ++i) {
        plain.push_back(millis([&] { sink = sink + plainRead(path); }));
        load.push_back(millis([&] { clip = ClipLoader::load(path, clip).clip; }));
    }
    std::filesystem::remove_all(dir);

    const double l = median(load), p = median(plain);
    std::printf("%u MiB clip (the limit) from the page cache, median of %d:\n", DataBytes >> 20, reps);
    std::printf("  load       %8.2f ms\n", l);
    std::printf("  plain read %8.2f ms\n", p);
    std::printf("  ratio      %8.2f  (goal: 1.30 or less)\n", l / p);

    if (!::mkdtemp(dir.replace(dir.size() - 6, 6, "XXXXXX").data())) {
        std::perror("mkdtemp");
        return 1;
    }
    lookupCost(dir, reps);
    std::filesystem::remove_all(dir);
    pitchCost(argc > 2 ? argv[2] : CLIPSEQ_DEMO_SOUNDS, reps);
    return 0;
}
