#pragma once

#include <chrono>

// Whether a PipeWire daemon answers on the user's socket (PIPEWIRE_REMOTE, else the default one
// in PipeWire's runtime folder): a connection and one round trip, on the caller's thread, in no
// more than the wait given. A frozen daemon takes the socket's connection but never answers.
class PipeWireProbe
{
public:
    static bool daemonAnswers(std::chrono::milliseconds wait);
};
