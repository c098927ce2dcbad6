#pragma once

// A recorder of the private PipeWire's sink monitor through PipeWire's own client library, for
// the players that talk to PipeWire directly. Each block is placed by the graph's clock of the
// cycle that brought it, not by when it reached this process: through the PulseAudio service a
// monitor's samples arrive in blocks of the service's minimum quantum and a cycle or so late,
// which would make a notice timed to the last sample look early.

#include "recorder.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class PipeWireMonitor
{
public:
    PipeWireMonitor();
    ~PipeWireMonitor();
    PipeWireMonitor(const PipeWireMonitor &) = delete;
    PipeWireMonitor &operator=(const PipeWireMonitor &) = delete;

    // Records the monitor of the named sink of the daemon PIPEWIRE_RUNTIME_DIR and
    // PIPEWIRE_REMOTE name, asking the graph for no shorter cycle than quantum frames; returns
    // once samples arrive, false (with error()) when they do not.
    bool start(const std::string &sink = "test", uint32_t quantum = 256);
    // Stops and hands back everything recorded since start: each read is the moment, by the
    // graph's clock, at which the sink had played the frames up to it.
    testaudio::Recording stop();
    const std::string &error() const { return m_error; }
    // What the last recording lacks, filled with silence: blocks lost to late cycles.
    double lostMs() const { return m_lostMs; }
    // How many times the last recording lost blocks: the monitor's overflows, as it has no
    // other way to tell of them.
    int overflows() const { return m_overflows; }
    // Where the last recording's holes are, in its frames: [begin, end) each.
    const std::vector<std::pair<size_t, size_t>> &holes() const { return m_holes; }

private:
    testaudio::Recording place(const testaudio::Recording &taken);

    struct Impl;
    std::unique_ptr<Impl> d;
    std::string m_error;
    double m_lostMs = 0;
    int m_overflows = 0;
    std::vector<std::pair<size_t, size_t>> m_holes;
};
