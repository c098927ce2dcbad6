#pragma once

// A sink that plays nothing: it records what it is given, answers as told, and ends a clip
// only when the test says so. It has no thread of its own, so its ended notice comes on the
// test's thread, inside finish(), stop() or (if asked) play().

#include "audiosink.h"

#include <deque>
#include <string>
#include <vector>

class FakeSink final : public AudioSink
{
public:
    // What the next plays answer.
    SinkResult playResult = SinkResult::Ok;
    // End the clip inside play itself, before play returns.
    bool endDuringPlay = false;
    // Refuse a clip whose format no sink plays, as every real one does.
    bool refuseInvalidFormats = false;
    // What preferredRate tells.
    uint32_t playsAtRate = 0;

    std::vector<std::string> calls; // "play", "queue", "stop"
    void clearCalls() { calls.clear(); }

    // What the last play that was taken was given.
    Clip lastClip;
    const uint8_t *lastData = nullptr;
    uint32_t lastLength = 0;
    int attempts = 0; // plays asked for
    int plays = 0;    // plays taken
    int ends = 0;
    uint32_t lastPauseMs = 0; // what the last queue taken was given
    // Every clip taken, in order, and the pause a queue gave it (0 for a play).
    struct Taken {
        Clip clip;
        uint32_t pauseMs = 0;
        bool queued = false;
    };
    std::vector<Taken> takenClips;

    // The clip in play has been heard: its ended notice (once per clip); a queued clip follows.
    void finish();
    bool isPlaying() const { return static_cast<bool>(m_ended); }
    // Clips queued behind the one in play.
    size_t queued() const { return m_queued.size(); }

    SinkResult play(const Clip &clip, PlayWindow window, Ended ended) override;
    SinkResult queue(const Clip &clip, PlayWindow window, uint32_t pauseMs, Ended ended) override;
    void stop() override;
    uint32_t preferredRate() const override { return playsAtRate; }

private:
    SinkResult take(const Clip &clip, PlayWindow window);

    Ended m_ended;
    std::deque<Ended> m_queued;
};
