#pragma once

// The stream of the last closed output, kept for the next open of the same format. On PipeWire
// each new stream is a new node in the graph that the session manager must link, some 15 ms
// before it can play, and its first clip then starts late by as much; a kept stream plays the
// next clip at once. Closed after a short idle time, so an idle program holds no stream at the
// server and has nothing woken for it.

#include "pulsehandles.h"

#include <memory>

class PulseConnection;
class PulseStream;

class PulseStreamKeeper
{
public:
    explicit PulseStreamKeeper(PulseConnection &connection);
    // With the loop's lock held, as every call here.
    ~PulseStreamKeeper();
    PulseStreamKeeper(const PulseStreamKeeper &) = delete;
    PulseStreamKeeper &operator=(const PulseStreamKeeper &) = delete;

    // The kept stream when it is ready and plays spec; otherwise closes it and gives none.
    std::unique_ptr<PulseStream> take(const pa_sample_spec &spec);
    // Keeps a stream with no clip in play, in place of the one kept before, for IdleTime; one
    // that is no longer ready is closed at once.
    void keep(std::unique_ptr<PulseStream> stream);
    void clear();

private:
    static void onIdle(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *userdata);

    PulseConnection &m_connection;
    std::unique_ptr<PulseStream> m_stream;
    TimeEventPtr m_idle;
};
