#pragma once

#include "resampler.h"
#include "schedule.h"
#include "voice.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

// Writes a phrase as one WAV file: one clip per character from a clip folder, paced as the
// window plays them or back to back. No window and no sound server: the window's dialog runs it
// on a thread of its own, the command line on its one thread.
//
// Every clip is read once before anything is written, so a clip that cannot be used fails the
// export with nothing written; the samples then stream through a small buffer, so memory stays
// bounded whatever the phrase's length. One format for every clip gives that format, each sample
// as the clip holds it; else one common format that holds them all.
class PhraseExporter
{
    Q_DECLARE_TR_FUNCTIONS(PhraseExporter)

public:
    struct Request {
        QString folder;         // the clip folder, whose sounds/ holds the clips; empty: the current one
        QString phrase;         // split into characters as Add splits it
        QString pause = QStringLiteral("0"); // the channel's interval text, read as Add reads it
        Pacing pacing = Pacing::AsPlayed; // this, not the voice's own: the caller chose it
        QString target;         // the file to write, or "-" for standard output
        // The channel's voice: its pitch, variation and variants drawn as an Add draws them,
        // from its seed or, without one, a fresh one; its pauses by word gap and punctuation and
        // its silent characters, which take no clip and no time (a phrase of only those is an
        // export without sound).
        Voice voice;
    };

    enum class Status {
        Done,
        Refused,   // the request itself: its pause, its phrase
        Failed,    // a clip, the target, the disk, a file too large for WAV
        Cancelled,
    };
    struct Result {
        Status status = Status::Done;
        QString message; // why, for the user
    };

    // Done, total: in output frames. Called from the exporting thread.
    using Progress = std::function<void(int64_t done, int64_t total)>;

    // Clips of rates further apart are refused: far beyond what sound takes (8 kHz beside
    // 384 kHz is 48), and well short of the ratios the resampler takes minutes over or never ends.
    static constexpr uint32_t LargestRateRatio = Resampler::LargestRatio;

    static Result run(const Request &request, const Progress &progress = {},
                      const std::atomic<bool> *cancel = nullptr);
};
