#pragma once

// A recorder of a PipeWire sink's monitor through PipeWire's own client library. PipeWire's
// PulseAudio service hands a capture stream its samples on the service's own data thread,
// which a busy machine runs late; here the samples come straight from the graph to a data
// thread of this process, real time where the system grants it.
//
// Every block is placed by the graph's clock: the cycle that brought it tells both when the
// sink had played it and where it sits in the sink's stream of frames. So a cycle this
// recorder missed is a hole it knows, at its place; it is filled with silence (what follows
// keeps its time) and told in the recording (Recording::holes, overflows, lostMs()).

#include "recorder.h"

#include <memory>
#include <string>

namespace testaudio {

class PipeWireRecorder
{
public:
    PipeWireRecorder();
    ~PipeWireRecorder();
    PipeWireRecorder(const PipeWireRecorder &) = delete;
    PipeWireRecorder &operator=(const PipeWireRecorder &) = delete;

    // Records the monitor of the named sink of the daemon PIPEWIRE_RUNTIME_DIR and
    // PIPEWIRE_REMOTE name. It asks for no latency of its own, so the graph keeps the cycle
    // that the streams it measures (and the server's own) set. Returns once samples arrive;
    // false (with error()) when they do not.
    bool start(const std::string &sink = "test");
    // Stops once the recording reaches what the sink had played by the call, and hands back
    // everything recorded since start.
    Recording stop();
    const std::string &error() const { return m_error; }

    // The data thread's name while it records, so that a test can find it.
    static constexpr const char *DataThreadName = "test-rec-data";

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::string m_error;
};

} // namespace testaudio
