#include "fallbacksink.h"

#include <atomic>
#include <utility>

namespace {

// One play's ended notice, told to the caller at most once whichever sink sends it. A preferred
// sink that refused the clip sends none; should it still, once it has refused, the notice would
// end the clip the fallback plays, so it is passed over.
class Notice
{
public:
    explicit Notice(AudioSink::Ended ended) : m_ended(std::move(ended)) {}

    void preferredEnded()
    {
        if (!m_refused.load())
            tell();
    }
    void refusedByPreferred() { m_refused.store(true); }
    void tell()
    {
        if (!m_told.exchange(true) && m_ended)
            m_ended();
    }

private:
    AudioSink::Ended m_ended;
    std::atomic<bool> m_refused{false};
    std::atomic<bool> m_told{false};
};

} // namespace

FallbackSink::FallbackSink(std::unique_ptr<AudioSink> preferred, SinkMaker makeFallback, FellBack fellBack)
    : m_preferred(std::move(preferred)), m_makeFallback(std::move(makeFallback)), m_fellBack(std::move(fellBack))
{
}

FallbackSink::~FallbackSink() = default;

SinkResult FallbackSink::play(const Clip &clip, PlayWindow window, Ended ended)
{
    return start([&](AudioSink &sink, Ended told) { return sink.play(clip, window, std::move(told)); },
                 std::move(ended));
}

SinkResult FallbackSink::queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended)
{
    // A queue that meets the failure plays on the fallback as the first of its clips: those
    // queued before it went with the preferred sink, their notices told by its stop.
    return start([&](AudioSink &sink, Ended told) { return sink.queue(clip, window, pauseMs, std::move(told)); },
                 std::move(ended));
}

SinkResult FallbackSink::start(const Start &start, Ended ended)
{
    if (m_fallback)
        return start(*m_fallback, std::move(ended));
    const auto notice = std::make_shared<Notice>(std::move(ended));
    const SinkResult played = start(*m_preferred, [notice] { notice->preferredEnded(); });
    if (played != SinkResult::Error)
        return played;
    notice->refusedByPreferred();
    // Silenced before it goes, so that a clip it still held is told ended now, and only once.
    m_preferred->stop();
    m_preferred.reset();
    m_fallback = m_makeFallback();
    if (m_fellBack)
        m_fellBack();
    return start(*m_fallback, [notice] { notice->tell(); });
}

void FallbackSink::stop()
{
    (m_fallback ? m_fallback : m_preferred)->stop();
}

uint64_t FallbackSink::underflows() const
{
    return (m_fallback ? m_fallback : m_preferred)->underflows();
}

uint32_t FallbackSink::preferredRate() const
{
    return (m_fallback ? m_fallback : m_preferred)->preferredRate();
}
