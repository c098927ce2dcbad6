#pragma once

// A sink that plays on a preferred sink until that sink itself fails (it could not start, or
// could not open a stream: SinkResult::Error), then on a fallback for the rest of the run. The
// clip that met the failure plays again on the fallback, and the owner is told once. A server
// that is gone, an output that is missing or a format refused are told as they are: the
// fallback would meet them too. So is a play from the sink's own thread, the caller's mistake.

#include "audiosink.h"

#include <functional>
#include <memory>

class FallbackSink final : public AudioSink
{
public:
    using SinkMaker = std::function<std::unique_ptr<AudioSink>()>;
    // Called on the playing thread, inside the play that fell back.
    using FellBack = std::function<void()>;

    FallbackSink(std::unique_ptr<AudioSink> preferred, SinkMaker makeFallback, FellBack fellBack);
    ~FallbackSink() override;
    FallbackSink(const FallbackSink &) = delete;
    FallbackSink &operator=(const FallbackSink &) = delete;

    SinkResult play(const Clip &clip, PlayWindow window, Ended ended) override;
    SinkResult queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended) override;
    void stop() override;
    uint64_t underflows() const override;
    uint32_t preferredRate() const override;

private:
    std::unique_ptr<AudioSink> m_preferred; // until it fails
    std::unique_ptr<AudioSink> m_fallback;  // made when it does

    using Start = std::function<SinkResult(AudioSink &, Ended)>;
    SinkResult start(const Start &start, Ended ended);
    SinkMaker m_makeFallback;
    FellBack m_fellBack;
};
