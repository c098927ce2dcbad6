#include "pulsestreamkeeper.h"

#include "pulseconnection.h"
#include "pulsestream.h"

namespace {

// Longer than the gap between the clips of a phrase, short enough that an idle program lets go soon.
constexpr pa_usec_t IdleTime = 1500 * PA_USEC_PER_MSEC;

} // namespace

PulseStreamKeeper::PulseStreamKeeper(PulseConnection &connection) : m_connection(connection) {}

PulseStreamKeeper::~PulseStreamKeeper()
{
    clear();
}

std::unique_ptr<PulseStream> PulseStreamKeeper::take(const pa_sample_spec &spec)
{
    m_idle.reset();
    std::unique_ptr<PulseStream> stream = std::move(m_stream);
    if (stream && stream->isReady() && stream->plays(spec))
        return stream;
    return nullptr; // closed here: a format change, or a stream lost with its server
}

void PulseStreamKeeper::keep(std::unique_ptr<PulseStream> stream)
{
    clear();
    if (!stream || !stream->isReady() || stream->isPlaying())
        return;
    pa_context *context = m_connection.context();
    if (!context)
        return;
    m_idle = TimeEventPtr(pa_context_rttime_new(context, pa_rtclock_now() + IdleTime, &PulseStreamKeeper::onIdle, this),
                          TimeEventDeleter{m_connection.api()});
    // Without a timer to close it, it is not kept.
    if (m_idle)
        m_stream = std::move(stream);
}

void PulseStreamKeeper::clear()
{
    m_idle.reset();
    m_stream.reset();
}

// On the loop thread, which holds the lock.
void PulseStreamKeeper::onIdle(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    static_cast<PulseStreamKeeper *>(userdata)->clear();
}
