/*
 * Probes a PipeWire daemon by building a private loop, context and core connection, sending one
 * core sync, and iterating the loop until the matching done event, a core error or the deadline
 * arrives. The deleters tie each library object to a scope, so every early return releases what
 * was made, core first. Answer is the state the two callbacks fill in.
 */
#include "pipewireprobe.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <memory>

// The library's loop macros expand to GNU statement expressions (see the sink).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif

namespace {

struct LoopDeleter {
    void operator()(pw_loop *loop) const { pw_loop_destroy(loop); }
};
struct ContextDeleter {
    void operator()(pw_context *context) const { pw_context_destroy(context); }
};
struct CoreDeleter {
    void operator()(pw_core *core) const { pw_core_disconnect(core); }
};

// Filled by the callbacks while pw_loop_iterate runs on the caller's thread; seq is the number our
// sync was given.
struct Answer {
    int seq = 0;
    bool done = false;
    bool failed = false;
};

// Only the done for the core carrying our sync's number counts.
void onDone(void *data, uint32_t id, int seq)
{
    auto *answer = static_cast<Answer *>(data);
    if (id == PW_ID_CORE && seq == answer->seq)
        answer->done = true;
}

void onError(void *data, uint32_t id, int, int, const char *)
{
    if (id == PW_ID_CORE)
        static_cast<Answer *>(data)->failed = true;
}

} // namespace

bool PipeWireProbe::daemonAnswers(std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    // Taken before connecting, so the connection counts against the wait too.
    const Clock::time_point until = Clock::now() + wait;
    pw_init(nullptr, nullptr);
    const std::unique_ptr<pw_loop, LoopDeleter> loop(pw_loop_new(nullptr));
    if (!loop)
        return false;
    // The plain client configuration: no real-time module, which may ask the desktop's bus.
    const std::unique_ptr<pw_context, ContextDeleter> context(pw_context_new(loop.get(), nullptr, 0));
    if (!context)
        return false;
    // Declared after the context, so disconnected before it goes.
    const std::unique_ptr<pw_core, CoreDeleter> core(pw_context_connect(context.get(), nullptr, 0));
    if (!core)
        return false; // no socket there, or nobody listening
    Answer answer;
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &onDone;
    events.error = &onError;
    spa_hook listener{};
    pw_core_add_listener(core.get(), &listener, &events, &answer);
    answer.seq = pw_core_sync(core.get(), PW_ID_CORE, 0);

    pw_loop_enter(loop.get());
    while (!answer.done && !answer.failed) {
        // Rounded up, so 0.4 ms left iterates for 1 ms instead of ending the probe early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            break;
        // A signal interrupting the wait retries; any other failure ends the probe.
        if (const int r = pw_loop_iterate(loop.get(), static_cast<int>(left)); r < 0 && r != -EINTR)
            break;
    }
    pw_loop_leave(loop.get());
    spa_hook_remove(&listener);
    // A core error counts as no answer, even if the done also came.
    return answer.done && !answer.failed;
}
