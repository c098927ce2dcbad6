#include "fakesink.h"

#include "sampleformat.h"

#include <utility>

void FakeSink::finish()
{
    if (!m_ended)
        return;
    ++ends;
    std::exchange(m_ended, nullptr)();
}

SinkResult FakeSink::play(const Clip &clip, PlayWindow window, Ended ended)
{
    calls.push_back("play");
    ++attempts;
    finish(); // one clip at a time
    if (playResult != SinkResult::Ok)
        return playResult;
    if (refuseInvalidFormats && sampleFormatOf(clip.format) == SampleFormat::Invalid)
        return SinkResult::BadFormat;
    ++plays;
    lastClip = clip;
    const std::span<const uint8_t> bytes = clip.bytes(window);
    lastData = bytes.data();
    lastLength = static_cast<uint32_t>(bytes.size());
    m_ended = std::move(ended);
    if (endDuringPlay)
        finish();
    return SinkResult::Ok;
}

void FakeSink::stop()
{
    calls.push_back("stop");
    finish();
}
