#include "busyload.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

// The children's ids as a signal handler may read them: a fixed array, written before the
// handlers are set and cleared slot by slot as each child is reaped.
constexpr size_t MaxChildren = 1024;
std::array<std::atomic<pid_t>, MaxChildren> running{};

void killRunning()
{
    for (std::atomic<pid_t> &slot : running) {
        const pid_t pid = slot.load();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
}

// Only async-signal-safe calls: kill the children, then die of the signal as before.
void onSignal(int signal)
{
    killRunning();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void onExit()
{
    killRunning();
}

[[noreturn]] void spin(pid_t parent)
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the line above took effect.
    if (::getppid() != parent)
        ::_exit(0);
    // The empty statement keeps the compiler from taking the loop away.
    for (;;)
        asm volatile("");
}

} // namespace

BusyLoad::~BusyLoad()
{
    stop();
}

bool BusyLoad::start(int perCore)
{
    static const bool hooked = [] {
        std::atexit(onExit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        return true;
    }();
    (void)hooked;
    cpu_set_t cores;
    const int coreCount = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    const pid_t self = ::getpid();
    for (int i = 0; i < perCore * coreCount; ++i) {
        if (m_children.size() == MaxChildren) {
            stop();
            return false;
        }
        const pid_t pid = ::fork();
        if (pid == 0)
            spin(self);
        if (pid < 0) {
            stop();
            return false;
        }
        running[m_children.size()].store(pid);
        m_children.push_back(pid);
    }
    return true;
}

void BusyLoad::stop()
{
    for (size_t i = 0; i < m_children.size(); ++i) {
        ::kill(m_children[i], SIGKILL);
        int status = 0;
        ::waitpid(m_children[i], &status, 0);
        running[i].store(0);
    }
    m_children.clear();
}
