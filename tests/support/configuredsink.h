#pragma once

// The sink a test that plays sound runs on: the configuration names it in CLIPSEQ_SINK
// (pipewire for PipeWire's own sink, else the PulseAudio sink), without the program's choice
// at start, so that a configuration never silently tests the other sink.

#include "audiosink.h"

#include <memory>

namespace testaudio {

bool pipewireSinkConfigured();
std::unique_ptr<AudioSink> makeConfiguredSink(SinkIdentity identity = {});

} // namespace testaudio
