/*
 * Decides which audio sink plays, from two environment variables and a probe of the PipeWire
 * daemon, then builds that sink. choose holds the rules and takes its inputs as arguments.
 * fromEnvironment feeds it the real environment and a probe limited to ProbeWait. makeSink turns
 * the choice into a sink, wrapping PipeWire's sink so that PulseAudio can take over when it fails.
 */
#include "sinkchoice.h"

#include "fallbacksink.h"
#include "pipewireprobe.h"
#include "pipewiresink.h"
#include "pulsesink.h"

#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

// A live daemon answers a round trip in a few milliseconds, also on a busy machine; a frozen
// one never does, and the window waits for this before it shows.
constexpr std::chrono::milliseconds ProbeWait{400};

std::optional<std::string> variable(const char *name)
{
    const char *value = std::getenv(name);
    // An empty value counts as unset, as the choice expects.
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

} // namespace

SinkChoice SinkChoice::choose(const Environment &environment, const DaemonProbe &daemonAnswers)
{
    // Names are compared exactly, so "PipeWire" or "pulseaudio" names no sink and ends up in
    // ignoredAsk.
    if (environment.sinkAsked == "pipewire") {
        if (daemonAnswers())
            return {.kind = Kind::PipeWire, .reason = Reason::AskedFor, .ignoredAsk = {}};
        return {.kind = Kind::PulseAudio, .reason = Reason::AskedButNoDaemon, .ignoredAsk = {}};
    }
    if (environment.sinkAsked == "pulse")
        return {.kind = Kind::PulseAudio, .reason = Reason::AskedFor, .ignoredAsk = {}};
    SinkChoice choice;
    if (environment.sinkAsked && !environment.sinkAsked->empty())
        choice.ignoredAsk = *environment.sinkAsked;
    // The probe runs only when it decides something: asking for pulse or setting PULSE_SERVER
    // skips its wait.
    if (environment.pulseServer && !environment.pulseServer->empty()) {
        choice.kind = Kind::PulseAudio;
        choice.reason = Reason::PulseServerSet;
    } else if (daemonAnswers()) {
        choice.kind = Kind::PipeWire;
        choice.reason = Reason::DaemonAnswers;
    } else {
        choice.kind = Kind::PulseAudio;
        choice.reason = Reason::NoDaemon;
    }
    return choice;
}

SinkChoice SinkChoice::fromEnvironment()
{
    return choose({variable("CLIPSEQ_SINK"), variable("PULSE_SERVER")},
                  [] { return PipeWireProbe::daemonAnswers(ProbeWait); });
}

uint32_t SinkChoice::pipewireQuantumFromEnvironment()
{
    const char *asked = std::getenv("CLIPSEQ_PIPEWIRE_QUANTUM");
    if (!asked || !*asked)
        return PipeWireSink::DefaultQuantum;
    char *end = nullptr;
    const unsigned long frames = std::strtoul(asked, &end, 10);
    // The whole value must be a number in range: "256" is taken, while "256k", "16" and "10000"
    // all give the default.
    if (*end != '\0' || frames < 32 || frames > 8192)
        return PipeWireSink::DefaultQuantum;
    return static_cast<uint32_t>(frames);
}

std::unique_ptr<AudioSink> SinkChoice::makeSink(SinkIdentity identity, FellBack fellBack) const
{
    switch (kind) {
    case Kind::PulseAudio: return std::make_unique<PulseSink>(std::move(identity));
    case Kind::PipeWire: {
        // identity is not moved here, because the fallback lambda still captures its own copy for
        // the PulseAudio sink it makes later.
        auto preferred = std::make_unique<PipeWireSink>(identity, pipewireQuantumFromEnvironment());
        return std::make_unique<FallbackSink>(
            std::move(preferred), [identity] { return std::make_unique<PulseSink>(identity); }, std::move(fellBack));
    }
    }
    return nullptr;
}

const char *SinkChoice::name() const
{
    switch (kind) {
    case Kind::PulseAudio: return "pulseaudio";
    case Kind::PipeWire: return "pipewire";
    }
    return "";
}

const char *SinkChoice::reasonWord() const
{
    switch (reason) {
    case Reason::AskedFor: return "asked";
    case Reason::AskedButNoDaemon: return "asked-no-daemon";
    case Reason::PulseServerSet: return "pulse-server";
    case Reason::DaemonAnswers: return "daemon-answers";
    case Reason::NoDaemon: return "no-daemon";
    case Reason::PipeWireFailed: return "pipewire-failed";
    }
    return "";
}
