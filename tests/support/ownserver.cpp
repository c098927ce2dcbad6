/*
 * Runs a private sound server through an outside script in a temp folder, which the script fills
 * with a pid list and addresses. The server is started on construction and stopped on destruction,
 * and it is killed, frozen and thawed by signalling one process from that list. ServerOverride
 * saves and sets the server environment variables and restores them when it goes.
 */
#include "ownserver.h"

#include "configuredsink.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include <sys/types.h>

namespace testaudio {

namespace {

std::string kindTestedOn()
{
    const char *kind = std::getenv("CLIPSEQ_SOUND_SERVER");
    return kind ? kind : "pulseaudio";
}

} // namespace

OwnServer::OwnServer() : OwnServer(kindTestedOn()) {}

OwnServer::OwnServer(const std::string &kind) : m_kind(kind)
{
    // A failed start does not throw; isStarted() tells the test.
    start();
}

OwnServer::~OwnServer()
{
    // The server is thawed first, so no stopped process is left when the script's stop runs.
    thaw();
    run("stop");
}

bool OwnServer::start()
{
    m_started = run("start " + m_kind);
    return m_started;
}

std::string OwnServer::address() const
{
    std::ifstream file(m_dir.path("server"));
    std::string server;
    // The first word of the server file is used when there is one; otherwise the native socket in
    // the folder is used.
    return file >> server ? server : "unix:" + m_dir.path("native");
}

void OwnServer::kill()
{
    signalServer(SIGKILL);
}

void OwnServer::freeze()
{
    signalServer(SIGSTOP);
    m_frozen = true;
}

void OwnServer::freezeDaemon()
{
    signalServer(SIGSTOP, true);
    m_frozen = true;
}

void OwnServer::thaw()
{
    if (std::exchange(m_frozen, false)) {
        // Both the process freeze() picks and the daemon get SIGCONT, since either may have been
        // stopped.
        signalServer(SIGCONT);
        signalServer(SIGCONT, true);
    }
}

// The process that serves PulseAudio clients comes first in the list; PipeWire's own clients
// talk to the process named pipewire.
void OwnServer::signalServer(int signal, bool daemon)
{
    // Only one process is signalled. Outside the PipeWire daemon case, that is the first positive
    // pid in the list; in that case it is the first pid whose command name is pipewire.
    const bool native = m_kind == "pipewire" && (daemon || pipewireSinkConfigured());
    std::ifstream pids(m_dir.path("pids"));
    for (pid_t pid = 0; pids >> pid;) {
        std::string name;
        if (pid <= 0)
            continue;
        if (native && (!std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name) || name != "pipewire"))
            continue;
        ::kill(pid, signal);
        return;
    }
}

// The keeper is the one pacat the server's script started.
bool OwnServer::stopKeeper()
{
    std::ifstream pids(m_dir.path("pids"));
    for (pid_t pid = 0; pids >> pid;) {
        std::string name;
        if (pid <= 0 || !std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name) || name != "pacat")
            continue;
        if (::kill(pid, SIGTERM) != 0)
            return false;
        // This waits at most 100 × 10 ms, one second, for the keeper to exit, and answers true
        // even if it still runs after that.
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    }
    return false;
}

bool OwnServer::run(const std::string &what)
{
    const std::string command = std::string(CLIPSEQ_SOUNDSERVER_SCRIPT) + " " + what + " " + m_dir.root() + " >/dev/null";
    // Only an exit status of 0 from the script counts as success, and its output is discarded.
    return std::system(command.c_str()) == 0;
}

ServerOverride::ServerOverride(const std::string &server, const std::string &pipewireDir,
                               const std::string &pipewireRemote)
{
    const std::string values[] = {server, pipewireDir, pipewireRemote};
    for (size_t i = 0; i < std::size(Variables); ++i) {
        if (const char *old = std::getenv(Variables[i]))
            m_old[i] = old;
        // PULSE_SERVER is always set. The PipeWire variables are set only when a folder is given,
        // but all three are saved so that the destructor puts each back or unsets it.
        if (i == 0 || !pipewireDir.empty())
            ::setenv(Variables[i], values[i].c_str(), 1);
    }
}

ServerOverride::~ServerOverride()
{
    for (size_t i = 0; i < std::size(Variables); ++i) {
        if (m_old[i])
            ::setenv(Variables[i], m_old[i]->c_str(), 1);
        else
            ::unsetenv(Variables[i]);
    }
}

} // namespace testaudio
