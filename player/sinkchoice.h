#pragma once

// Which sink plays the program's clips, chosen once at start, and why: tools print the reason,
// the window shows it.

#include "audiosink.h"

#include <memory>

struct SinkChoice {
    enum class Kind { PulseAudio, PipeWire };
    enum class Reason {
        Default,           // nothing asked for another
        AskedFor,          // CLIPSEQ_SINK named it
        NoPipeWireDaemon,  // CLIPSEQ_SINK=pipewire, but no PipeWire daemon answers: PulseAudio instead
        UnknownSinkAsked,  // CLIPSEQ_SINK named no sink there is: the default instead
    };
    Kind kind = Kind::PulseAudio;
    Reason reason = Reason::Default;

    // From CLIPSEQ_SINK (pulse or pipewire); PipeWire's own sink only when its daemon answers.
    // PipeWire's own sink is not the default: its process callback runs on the stream's data
    // thread, unlocked beside the loop thread (ThreadSanitizer reports it), and it leaves gaps
    // in a clip on a busy machine.
    static SinkChoice fromEnvironment();
    // The graph quantum PipeWire's sink asks for: CLIPSEQ_PIPEWIRE_QUANTUM (32 to 8192 frames at
    // 48 kHz), else the sink's default.
    static uint32_t pipewireQuantumFromEnvironment();

    std::unique_ptr<AudioSink> makeSink(SinkIdentity identity) const;
    // "pipewire" or "pulseaudio", and a few words on why, as tools print them.
    const char *name() const;
    const char *because() const;
};
