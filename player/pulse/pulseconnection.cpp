#include "pulseconnection.h"

#include <utility>

Q_LOGGING_CATEGORY(lcPulse, "clipseq.pulse")

namespace {

// A server that accepts the connection but never answers must not hang the window thread.
constexpr pa_usec_t ConnectTimeout = 2 * PA_USEC_PER_SEC;

const char *errorText(pa_context *context)
{
    return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN);
}

struct Deadline {
    pa_threaded_mainloop *loop = nullptr;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    auto *deadline = static_cast<Deadline *>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

} // namespace

PulseConnection::~PulseConnection()
{
    if (!m_loop)
        return;
    {
        std::lock_guard guard(*this);
        m_retry.reset();
        m_context.reset();
    }
    m_loop.reset();
}

bool PulseConnection::start()
{
    if (m_loop)
        return true;
    MainloopPtr created(pa_threaded_mainloop_new());
    if (!created) {
        qCWarning(lcPulse) << "cannot create the sound server's main loop";
        return false;
    }
    pa_threaded_mainloop_set_name(created.get(), "clipseq-pulse");
    pa_mainloop_api *loopApi = pa_threaded_mainloop_get_api(created.get());
    DeferEventPtr retry(loopApi->defer_new(loopApi, &PulseConnection::onRetry, this), DeferEventDeleter{loopApi});
    if (!retry) {
        qCWarning(lcPulse) << "cannot create an event on the sound server's main loop";
        pa_threaded_mainloop_free(created.release()); // never started: nothing to stop
        return false;
    }
    loopApi->defer_enable(retry.get(), 0);
    if (pa_threaded_mainloop_start(created.get()) < 0) {
        qCWarning(lcPulse) << "cannot start the sound server's main loop";
        retry.reset();
        pa_threaded_mainloop_free(created.release());
        return false;
    }
    m_loop = std::move(created);
    m_retry = std::move(retry);
    return true;
}

// Makes a new context and starts connecting it, leaving the old one.
bool PulseConnection::beginConnect()
{
    m_context.reset();
    m_wasReady = false;
    // Who is playing, for the server's mixers: without it they show a bare name and no icon.
    const std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> properties(pa_proplist_new(), &pa_proplist_free);
    const std::pair<const char *, const std::string &> told[] = {
        {PA_PROP_APPLICATION_NAME, m_identity.applicationName},
        {PA_PROP_APPLICATION_ID, m_identity.applicationId},
        {PA_PROP_APPLICATION_ICON_NAME, m_identity.iconName},
    };
    for (const auto &[key, value] : told) {
        if (!value.empty())
            pa_proplist_sets(properties.get(), key, value.c_str());
    }
    const char *name = m_identity.applicationName.empty() ? "clipseq" : m_identity.applicationName.c_str();
    ContextPtr created(pa_context_new_with_proplist(api(), name, properties.get()));
    if (!created) {
        qCWarning(lcPulse) << "cannot create a sound server context";
        return false;
    }
    pa_context_set_state_callback(created.get(), &PulseConnection::onContextState, this);
    // No autospawn: a machine without a running server has no device, it does not get one.
    if (pa_context_connect(created.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        qCWarning(lcPulse) << "cannot connect to the sound server:" << errorText(created.get());
        return false;
    }
    m_context = std::move(created);
    return true;
}

void PulseConnection::onContextState(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    const pa_context_state_t st = pa_context_get_state(context);
    if (st == PA_CONTEXT_READY) {
        self->m_wasReady = true;
        if (self->m_givenUp.exchange(false))
            qCInfo(lcPulse) << "the sound server answers again";
    } else if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        if (!self->m_givenUp) {
            // The streams hear of a loss through their own state: each ends its clip.
            if (std::exchange(self->m_wasReady, false))
                qCWarning(lcPulse) << "connection to the sound server lost:" << errorText(context);
        } else if (pa_context_errno(context) == PA_ERR_TIMEOUT) {
            self->api()->defer_enable(self->m_retry.get(), 1); // still silent: ask again
        } else {
            self->m_givenUp = false; // gone rather than silent: an open finds that out at once
        }
    }
    self->signal();
}

// On the loop thread, outside the old context's own callbacks, so it can be let go of there.
void PulseConnection::onRetry(pa_mainloop_api *api, pa_defer_event *event, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    api->defer_enable(event, 0);
    if (self->m_givenUp && !self->beginConnect())
        self->m_givenUp = false; // nothing to listen with: the next open tries by itself
}

bool PulseConnection::waitFor(pa_context *timerContext, const std::function<bool()> &done, pa_usec_t timeout)
{
    if (done())
        return true;
    Deadline deadline{m_loop.get()};
    const TimeEventPtr timer(pa_context_rttime_new(timerContext, pa_rtclock_now() + timeout, deadlinePassed, &deadline),
                             TimeEventDeleter{api()});
    if (!timer) {
        qCWarning(lcPulse) << "cannot set a timer:" << errorText(timerContext);
        return false;
    }
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(m_loop.get());
    return done();
}

SinkResult PulseConnection::connect()
{
    if (m_givenUp)
        return SinkResult::NoServer;
    if (m_context && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY)
        return SinkResult::Ok;
    if (!beginConnect())
        return SinkResult::NoServer;
    pa_context *c = m_context.get();
    const bool settled = waitFor(
        c,
        [c] {
            const pa_context_state_t st = pa_context_get_state(c);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        },
        ConnectTimeout);
    if (!settled) {
        giveUp("a new connection");
        return SinkResult::NoServer;
    }
    if (pa_context_get_state(c) != PA_CONTEXT_READY) {
        qCWarning(lcPulse) << "no sound server:" << errorText(c);
        m_context.reset();
        return SinkResult::NoServer;
    }
    return SinkResult::Ok;
}

void PulseConnection::giveUp(const char *unanswered)
{
    qCWarning(lcPulse) << "the sound server does not answer" << unanswered << "- refusing opens until it does";
    m_givenUp = true;
    // A connection still being made is kept: it tells when the server answers.
    const pa_context_state_t st = m_context ? pa_context_get_state(m_context.get()) : PA_CONTEXT_UNCONNECTED;
    const bool connecting =
        st == PA_CONTEXT_CONNECTING || st == PA_CONTEXT_AUTHORIZING || st == PA_CONTEXT_SETTING_NAME;
    if (!connecting && !beginConnect())
        m_givenUp = false; // nothing to listen with: the next open tries by itself
}
