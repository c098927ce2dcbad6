#pragma once

// Owners for the client library's handles, one deleter each, and the log category of the
// sound-server layer. The files of this folder include it, and so do the output benchmark,
// whose probe sets up a stream as the output does, and the tests' stream counter.

#include <QLoggingCategory>

#include <pulse/pulseaudio.h>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcPulse)

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop *loop) const
    {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

struct ContextDeleter {
    // Detached first: a context that goes away tells nobody.
    void operator()(pa_context *context) const
    {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

struct StreamDeleter {
    void operator()(pa_stream *stream) const { pa_stream_unref(stream); }
};

struct OperationDeleter {
    // Cancelled first: its callback must never run for an owner that dropped it.
    void operator()(pa_operation *op) const
    {
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
};

// Events belong to the main loop whose api made them; freed with the loop's lock held.
struct DeferEventDeleter {
    pa_mainloop_api *api = nullptr;
    void operator()(pa_defer_event *event) const { api->defer_free(event); }
};

struct TimeEventDeleter {
    pa_mainloop_api *api = nullptr;
    void operator()(pa_time_event *event) const { api->time_free(event); }
};

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;
using DeferEventPtr = std::unique_ptr<pa_defer_event, DeferEventDeleter>;
using TimeEventPtr = std::unique_ptr<pa_time_event, TimeEventDeleter>;

// A completed operation is let go of, not cancelled.
inline void releaseCompleted(OperationPtr &op)
{
    if (pa_operation *done = op.release())
        pa_operation_unref(done);
}
