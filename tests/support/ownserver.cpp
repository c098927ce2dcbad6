#include "ownserver.h"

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
    start();
}

OwnServer::~OwnServer()
{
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

void OwnServer::thaw()
{
    if (std::exchange(m_frozen, false))
        signalServer(SIGCONT);
}

// The process that serves the clients comes first in the list.
void OwnServer::signalServer(int signal)
{
    std::ifstream pids(m_dir.path("pids"));
    pid_t pid = 0;
    if (pids >> pid && pid > 0)
        ::kill(pid, signal);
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
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    }
    return false;
}

bool OwnServer::run(const std::string &what)
{
    const std::string command = std::string(CLIPSEQ_SOUNDSERVER_SCRIPT) + " " + what + " " + m_dir.root() + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

ServerOverride::ServerOverride(const std::string &server)
{
    if (const char *old = std::getenv("PULSE_SERVER"))
        m_old = old;
    ::setenv("PULSE_SERVER", server.c_str(), 1);
}

ServerOverride::~ServerOverride()
{
    if (m_old)
        ::setenv("PULSE_SERVER", m_old->c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

} // namespace testaudio
