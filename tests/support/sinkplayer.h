#pragma once

// Loads clips one after another, each after the one before as the program does, and plays the
// last one through a sink with a flag that its ended notice clears: for tests, benchmarks and
// tools that wait for a clip's end on a thread of their own.

#include "audiosink.h"
#include "cliploader.h"

#include <atomic>
#include <optional>
#include <string>

class SinkPlayer
{
public:
    explicit SinkPlayer(AudioSink &sink) : m_sink(sink) {}
    // Silences the sink: its notice must not come to a player that is gone.
    ~SinkPlayer() { m_sink.stop(); }
    SinkPlayer(const SinkPlayer &) = delete;
    SinkPlayer &operator=(const SinkPlayer &) = delete;

    LoadResult loadClip(const std::string &path) { return take(ClipLoader::load(path, m_clip)); }
    LoadResult loadClip(RiffReader reader) { return take(ClipLoader::load(std::move(reader), m_clip)); }
    const Clip &clip() const { return m_clip; }
    LoadResult lastLoadResult() const { return m_lastLoad; }

    // Plays the window of the loaded clip (the whole clip unless set).
    void setPlayWindow(int32_t fromFrame, int32_t toFrame) { m_window = PlayWindow{fromFrame, toFrame}; }
    void playClip()
    {
        // Set before the play: the notice may come before play returns.
        m_playing.store(true);
        m_lastPlay = m_sink.play(m_clip, m_window.value_or(m_clip.whole()), [this] { m_playing.store(false); });
        if (m_lastPlay != SinkResult::Ok)
            m_playing.store(false);
    }
    void stop() { m_sink.stop(); }
    // True from the play until the sink's ended notice.
    bool isPlaying() const { return m_playing.load(); }
    SinkResult lastPlayResult() const { return m_lastPlay; }

private:
    LoadResult take(LoadOutcome outcome)
    {
        m_clip = std::move(outcome.clip);
        m_lastLoad = outcome.result;
        return m_lastLoad;
    }

    AudioSink &m_sink;
    Clip m_clip;
    LoadResult m_lastLoad = LoadResult::Missing;
    std::optional<PlayWindow> m_window;
    SinkResult m_lastPlay = SinkResult::Ok;
    std::atomic<bool> m_playing{false};
};
