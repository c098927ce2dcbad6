// A 500-character phrase of the demo clips exported back to back, beside sox joining the same
// 500 files in one run: wall time and peak memory of each, medians of a few runs, each run in a
// process of its own so that its peak is its own.
//   exportbench [DEMO-FOLDER] [RUNS]

#include "phraseexporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Figures {
    double ms = 0;
    double peakMiB = 0;
};

// Runs body in a child and measures it there: wall time from fork to exit, the child's peak RSS.
template<typename Body>
Figures measure(Body body)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "exportbench: a run failed (status %d)\n", status);
    return {std::chrono::duration<double, std::milli>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const QString demo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(CLIPSEQ_DEMO_FOLDER);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QStringList names = QDir(demo + QStringLiteral("/sounds")).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) {
        std::fprintf(stderr, "exportbench: no clips in %s/sounds\n", qPrintable(demo));
        return 1;
    }
    QString phrase;
    std::vector<std::string> soxArguments{"sox"};
    for (int i = 0; i < 500; ++i) {
        const QString name = names[i % names.size()];
        phrase += name.chopped(4);
        soxArguments.push_back(QFile::encodeName(demo + QStringLiteral("/sounds/") + name).toStdString());
    }
    QTemporaryDir dir;
    const std::string soxTarget = QFile::encodeName(dir.filePath(QStringLiteral("sox.wav"))).toStdString();
    soxArguments.push_back(soxTarget);

    std::vector<double> exportMs, exportMiB, soxMs, soxMiB;
    for (int run = 0; run < runs; ++run) {
        const Figures e = measure([&] {
            PhraseExporter::Request request;
            request.folder = demo;
            request.phrase = phrase;
            request.pacing = Pacing::BackToBack;
            request.target = dir.filePath(QStringLiteral("export.wav"));
            return PhraseExporter::run(request).status == PhraseExporter::Status::Done ? 0 : 1;
        });
        exportMs.push_back(e.ms);
        exportMiB.push_back(e.peakMiB);
        const Figures s = measure([&] {
            std::vector<char *> args;
            for (std::string &a : soxArguments)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp("sox", args.data());
            return 127;
        });
        soxMs.push_back(s.ms);
        soxMiB.push_back(s.peakMiB);
    }
    std::printf("500 demo clips back to back, median of %d runs\n", runs);
    std::printf("%-10s %10s %14s\n", "", "time (ms)", "peak RSS (MiB)");
    std::printf("%-10s %10.1f %14.1f\n", "export", median(exportMs), median(exportMiB));
    std::printf("%-10s %10.1f %14.1f\n", "sox", median(soxMs), median(soxMiB));
    return 0;
}
