#pragma once

// Busy processes beside the benchmark, as a desktop busy with other work: each a child of
// this process that spins without a pause. They are stopped by their own ids when the load
// goes, at exit, and on SIGINT or SIGTERM; each also dies with this process, however it ends.

#include <sys/types.h>

#include <vector>

class BusyLoad
{
public:
    BusyLoad() = default;
    ~BusyLoad();
    BusyLoad(const BusyLoad &) = delete;
    BusyLoad &operator=(const BusyLoad &) = delete;

    // Starts perCore busy processes for each core this process may run on; false (with none
    // left running) when one cannot be started. Start it before any thread: a child of a
    // process with threads may only spin.
    bool start(int perCore);
    void stop();
    int count() const { return static_cast<int>(m_children.size()); }

private:
    std::vector<pid_t> m_children;
};
