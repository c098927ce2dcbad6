#pragma once

// The one connection to the sound server that all of an output's streams share: the client
// library's threaded main loop (the thread every stream callback and notice runs on), its
// context, and the loop's lock. It connects at the first open and again after a loss, and
// every wait on the server is bounded. A server that lets one wait pass is given up: opens are
// refused at once, so that a hung server costs the caller one timeout, not one per clip, until
// a connection made in the background finds that it answers again.

#include "audiosink.h"
#include "pulsehandles.h"

#include <atomic>
#include <functional>

class PulseConnection
{
public:
    // The identity is what the server shows of the program in its mixers.
    explicit PulseConnection(SinkIdentity identity = {}) : m_identity(std::move(identity)) {}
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
    // ConnectTimeout. NoServer when there is no server, it does not answer in time, or it is
    // given up; the last without waiting.
    SinkResult connect();
    pa_context *context() const { return m_context.get(); }
    // For a server that let a bounded wait pass: leaves a ready connection, so that the server
    // lets go of everything it asked for (a stream it had not confirmed yet) once it reads
    // again, and the streams over it end their clips. Opens are refused until a new connection,
    // made without waiting for it, is ready.
    void giveUp(const char *unanswered);
    pa_mainloop_api *api() const { return pa_threaded_mainloop_get_api(m_loop.get()); }

    // Waits until done() or the timeout, with a timer of the given context; true when done().
    // Every callback that changes what done() looks at calls signal().
    bool waitFor(pa_context *timerContext, const std::function<bool()> &done, pa_usec_t timeout);
    void signal() { pa_threaded_mainloop_signal(m_loop.get(), 0); }
    // Waits for the next signal() without a bound: only for work of the loop thread itself,
    // which never waits on the server.
    void wait() { pa_threaded_mainloop_wait(m_loop.get()); }
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(m_loop.get()) != 0; }

private:
    bool beginConnect();
    static void onContextState(pa_context *context, void *userdata);
    static void onRetry(pa_mainloop_api *api, pa_defer_event *event, void *userdata);

    SinkIdentity m_identity;
    // Declared before the context so that it is freed after it.
    MainloopPtr m_loop;
    ContextPtr m_context;
    DeferEventPtr m_retry; // a new connection to a given-up server, made on the loop thread
    std::atomic<bool> m_givenUp{false};
    bool m_wasReady = false; // of the current context: a failure after it is a loss worth a word
};
