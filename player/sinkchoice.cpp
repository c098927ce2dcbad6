#include "sinkchoice.h"

#include "pipewiresink.h"
#include "pulsesink.h"

#include <cstdlib>
#include <utility>
#include <string>

SinkChoice SinkChoice::fromEnvironment()
{
    const char *asked = std::getenv("CLIPSEQ_SINK");
    const std::string sink = asked ? asked : "";
    if (sink == "pipewire") {
        if (PipeWireSink::daemonAnswers())
            return {Kind::PipeWire, Reason::AskedFor};
        return {Kind::PulseAudio, Reason::NoPipeWireDaemon};
    }
    if (sink == "pulse")
        return {Kind::PulseAudio, Reason::AskedFor};
    return {Kind::PulseAudio, sink.empty() ? Reason::Default : Reason::UnknownSinkAsked};
}

uint32_t SinkChoice::pipewireQuantumFromEnvironment()
{
    const char *asked = std::getenv("CLIPSEQ_PIPEWIRE_QUANTUM");
    if (!asked || !*asked)
        return PipeWireSink::DefaultQuantum;
    char *end = nullptr;
    const unsigned long frames = std::strtoul(asked, &end, 10);
    if (*end != '\0' || frames < 32 || frames > 8192)
        return PipeWireSink::DefaultQuantum;
    return static_cast<uint32_t>(frames);
}

std::unique_ptr<AudioSink> SinkChoice::makeSink(SinkIdentity identity) const
{
    if (kind == Kind::PipeWire)
        return std::make_unique<PipeWireSink>(std::move(identity), pipewireQuantumFromEnvironment());
    return std::make_unique<PulseSink>(std::move(identity));
}

const char *SinkChoice::name() const
{
    return kind == Kind::PipeWire ? "pipewire" : "pulseaudio";
}

const char *SinkChoice::because() const
{
    switch (reason) {
    case Reason::Default: return "the default";
    case Reason::AskedFor: return "CLIPSEQ_SINK asks for it";
    case Reason::NoPipeWireDaemon: return "CLIPSEQ_SINK asks for pipewire, but no PipeWire daemon answers";
    case Reason::UnknownSinkAsked: return "CLIPSEQ_SINK names no known sink (pulse or pipewire)";
    }
    return "";
}
