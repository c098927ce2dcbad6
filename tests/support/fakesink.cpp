/*
 * Fakes a sink for tests that keeps one ended callback for the clip in play and a queue of
 * callbacks for clips behind it. finish() ends the clip in play and moves the next queued one up.
 * play() first ends everything outstanding, while queue() only appends.
 */
#include "fakesink.h"

#include "sampleformat.h"

#include <utility>

void FakeSink::finish()
{
    if (!m_ended)
        return;
    ++ends;
    // The next clip is put in play before the callback runs, so a callback that checks isPlaying
    // or queues again sees the state after this end.
    Ended ended = std::exchange(m_ended, nullptr);
    if (!m_queued.empty()) {
        m_ended = std::move(m_queued.front());
        m_queued.pop_front();
    }
    ended();
}

SinkResult FakeSink::play(const Clip &clip, PlayWindow window, Ended ended)
{
    calls.push_back("play");
    ++attempts;
    // One clip at a time: what was queued goes with the clip in play.
    while (m_ended)
        finish();
    const SinkResult taken = take(clip, window);
    if (taken != SinkResult::Ok)
        return taken;
    m_ended = std::move(ended);
    takenClips.push_back({clip, 0, false});
    if (endDuringPlay)
        finish();
    return SinkResult::Ok;
}

SinkResult FakeSink::queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended)
{
    calls.push_back("queue");
    ++attempts;
    // A refused clip adds nothing to takenClips and gets no ended notice; attempts still counts
    // it.
    const SinkResult taken = take(clip, window);
    if (taken != SinkResult::Ok)
        return taken;
    lastPauseMs = pauseMs;
    takenClips.push_back({clip, pauseMs, true});
    if (m_ended)
        m_queued.push_back(std::move(ended));
    else
        m_ended = std::move(ended);
    if (endDuringPlay)
        finish();
    return SinkResult::Ok;
}

SinkResult FakeSink::take(const Clip &clip, PlayWindow window)
{
    if (playResult != SinkResult::Ok)
        return playResult;
    if (refuseInvalidFormats && sampleFormatOf(clip.format) == SampleFormat::Invalid)
        return SinkResult::BadFormat;
    ++plays;
    lastClip = clip;
    const std::span<const uint8_t> bytes = clip.bytes(window);
    lastData = bytes.data();
    lastLength = static_cast<uint32_t>(bytes.size());
    return SinkResult::Ok;
}

void FakeSink::stop()
{
    calls.push_back("stop");
    // Each clip still in play or queued gets its ended notice here, in order.
    while (m_ended)
        finish();
}
