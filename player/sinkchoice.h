#pragma once

// Which sink plays the program's clips, chosen once at start, and why: tools print the reason,
// the window shows it.

#include "audiosink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct SinkChoice {
    enum class Kind { PulseAudio, PipeWire };
    enum class Reason {
        AskedFor,         // CLIPSEQ_SINK named it
        AskedButNoDaemon, // CLIPSEQ_SINK=pipewire, but no PipeWire daemon answers
        PulseServerSet,   // PULSE_SERVER names a server, so the user means PulseAudio's protocol
        DaemonAnswers,    // nothing asked: a PipeWire daemon answers on the user's socket
        NoDaemon,         // nothing asked, and no PipeWire daemon answers
        PipeWireFailed,   // PipeWire's own sink failed while playing: PulseAudio for the rest of the run
    };
    // The variables the choice reads; unset and empty are alike.
    struct Environment {
        std::optional<std::string> sinkAsked;   // CLIPSEQ_SINK
        std::optional<std::string> pulseServer; // PULSE_SERVER
    };
    // Whether a PipeWire daemon answers on the user's socket.
    using DaemonProbe = std::function<bool()>;
    // Told once, on the thread that plays, when PipeWire's own sink failed and the PulseAudio
    // sink took over.
    using FellBack = std::function<void()>;

    Kind kind = Kind::PulseAudio;
    Reason reason = Reason::NoDaemon;
    // A CLIPSEQ_SINK that names no sink, passed over; empty when none.
    std::string ignoredAsk;

    // CLIPSEQ_SINK=pulse|pipewire first (pipewire only when its daemon answers); else PULSE_SERVER
    // chooses PulseAudio; else PipeWire's own sink when its daemon answers, else PulseAudio.
    static SinkChoice choose(const Environment &environment, const DaemonProbe &daemonAnswers);
    // The same from the process's environment and the daemon on the user's socket, which is
    // given a short wait: a frozen daemon must not hold up the start.
    static SinkChoice fromEnvironment();
    // The graph quantum PipeWire's sink asks for: CLIPSEQ_PIPEWIRE_QUANTUM (32 to 8192 frames at
    // 48 kHz), else the sink's default.
    static uint32_t pipewireQuantumFromEnvironment();
    // What plays once PipeWire's own sink has failed.
    static SinkChoice fallenBack()
    {
        return {.kind = Kind::PulseAudio, .reason = Reason::PipeWireFailed, .ignoredAsk = {}};
    }

    // PipeWire's own sink comes wrapped: when it fails, the PulseAudio sink plays instead and
    // `fellBack` is told.
    std::unique_ptr<AudioSink> makeSink(SinkIdentity identity, FellBack fellBack = {}) const;
    // "pipewire" or "pulseaudio", and a short word for the reason, as tools print them.
    const char *name() const;
    const char *reasonWord() const;
};
