#pragma once

// The one connection to the sound server that all of an output's streams share: the client
// library's threaded main loop (the thread every stream callback and notice runs on), its
// context, and the loop's lock. It connects at the first open and again after a loss, and
// every wait on the server is bounded.

#include "audiooutput.h"
#include "pulsehandles.h"

#include <functional>

class PulseConnection
{
public:
    PulseConnection() = default;
    // Stops the loop thread; the streams made over it must be gone by then.
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Starts the loop thread, once. Without the lock.
    bool start();
    bool isStarted() const { return m_loop != nullptr; }

    // The loop's lock, a BasicLockable for std::lock_guard. Everything below wants it held.
    void lock() { pa_threaded_mainloop_lock(m_loop.get()); }
    void unlock() { pa_threaded_mainloop_unlock(m_loop.get()); }

    // Ok once the context is ready: made now, at the first call or after a loss, within
    // ConnectTimeout. NoDevice when there is no server or it does not answer in time.
    OutputResult connect();
    pa_context *context() const { return m_context.get(); }
    // For a server that let a bounded wait pass: leaves it, so that it lets go of everything
    // this connection asked for (a stream it had not confirmed yet) once it reads again. The
    // streams over it end their clips; the next connect makes a new one.
    void drop(const char *unanswered);
    pa_mainloop_api *api() const { return pa_threaded_mainloop_get_api(m_loop.get()); }

    // Waits until done() or the timeout, with a timer of the given context; true when done().
    // Every callback that changes what done() looks at calls signal().
    bool waitFor(pa_context *timerContext, const std::function<bool()> &done, pa_usec_t timeout);
    void signal() { pa_threaded_mainloop_signal(m_loop.get(), 0); }
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(m_loop.get()) != 0; }

private:
    static void onContextState(pa_context *context, void *userdata);

    // Declared first so that it is freed last.
    MainloopPtr m_loop;
    ContextPtr m_context;
};
