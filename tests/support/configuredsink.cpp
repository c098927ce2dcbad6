/*
 * Picks the sink a sound test runs on from CLIPSEQ_SINK: only the exact value pipewire gives the
 * PipeWire sink, and anything else, or nothing set, gives the PulseAudio sink.
 */
#include "configuredsink.h"

#include "pipewiresink.h"
#include "pulsesink.h"

#include <cstdlib>
#include <string>

namespace testaudio {

bool pipewireSinkConfigured()
{
    const char *sink = std::getenv("CLIPSEQ_SINK");
    return sink && std::string(sink) == "pipewire";
}

std::unique_ptr<AudioSink> makeConfiguredSink(SinkIdentity identity)
{
    if (pipewireSinkConfigured())
        return std::make_unique<PipeWireSink>(std::move(identity));
    return std::make_unique<PulseSink>(std::move(identity));
}

} // namespace testaudio
