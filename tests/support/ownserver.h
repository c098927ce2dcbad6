#pragma once

// A private sound server of a test's own, of the kind the test runs on (CLIPSEQ_SOUND_SERVER:
// pulseaudio or pipewire) or of a kind named, to kill, freeze and start again; and a way to
// point what a test makes from then on at another server.

#include "tempdir.h"

#include <optional>
#include <string>

namespace testaudio {

class OwnServer
{
public:
    OwnServer();
    explicit OwnServer(const std::string &kind);
    ~OwnServer();
    OwnServer(const OwnServer &) = delete;
    OwnServer &operator=(const OwnServer &) = delete;

    bool start();
    // Whether the last start succeeded.
    bool isStarted() const { return m_started; }
    // What PULSE_SERVER must say to reach it.
    std::string address() const;
    // The folder of PipeWire's socket, for PIPEWIRE_RUNTIME_DIR (a PipeWire server only).
    std::string pipewireRuntimeDir() const { return m_dir.path("runtime"); }
    // Its folder, which also has room for a test's own files.
    const TempDir &dir() const { return m_dir; }
    // Stops the silent stream that keeps the sink running: then only what the test plays runs
    // it, as on a desktop where nothing else plays. False when there was none.
    bool stopKeeper();
    // Dies as in a crash: no goodbye to the clients. On PipeWire, the process the test's sink
    // talks to: the daemon for PipeWire's own sink (CLIPSEQ_SINK=pipewire), else its
    // PulseAudio service.
    void kill();
    // Hangs: the server takes connections into its socket's queue and answers nothing.
    void freeze();
    // The same for PipeWire's daemon itself, whichever sink the test uses (a PipeWire server only).
    void freezeDaemon();
    void thaw();

private:
    void signalServer(int signal, bool daemon = false);
    bool run(const std::string &what);

    std::string m_kind;
    TempDir m_dir;
    bool m_started = false;
    bool m_frozen = false;
};

// Points the outputs and recorders made from here on at another server, and back afterwards:
// PulseAudio clients at server, PipeWire's own at the socket pipewireRemote in pipewireDir.
class ServerOverride
{
public:
    explicit ServerOverride(const std::string &server, const std::string &pipewireDir = {},
                            const std::string &pipewireRemote = "pipewire-0");
    ~ServerOverride();
    ServerOverride(const ServerOverride &) = delete;
    ServerOverride &operator=(const ServerOverride &) = delete;

private:
    static constexpr const char *Variables[] = {"PULSE_SERVER", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"};
    std::optional<std::string> m_old[std::size(Variables)];
};

} // namespace testaudio
