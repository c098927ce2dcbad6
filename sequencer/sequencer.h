#pragma once

#include "sequencerview.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class Module1;

// The shared play queue of the three channels, and the pacing that starts each clip
// when the one before it has ended. It keeps no idle/sounding/pausing state of its own:
// that is the four timers' enabled flags together with the player's Playing flag.
// Runs on the window thread only.
class Sequencer
{
public:
    static constexpr int Slots = 501; // slots 0 to 500
    static constexpr int Channels = 3;

    // The timers are the window's: Timer1 is the 100 ms completion poll, the others the channels' pauses.
    Sequencer(Module1 &player, SequencerView &view, Timer &timer1, Timer &timerC1, Timer &timerC2, Timer &timerC3);

    // The queue reset done when the window loads.
    void reset();
    // The Add of a channel: the enqueue, then the start test.
    void add(int channel);
    // Empties the queue, ends any pause and silences the output.
    void stop();
    // Starts the head clip on behalf of a channel.
    void playNext(int channel);
    // Timer1's tick.
    void pollTick();
    // A channel's pause timer's tick.
    void pauseTick(int channel);

    void PlayNextC1() { playNext(1); }
    void PlayNextC2() { playNext(2); }
    void PlayNextC3() { playNext(3); }

    // A plain decimal integer from -32768 to 32767, blanks around it and a sign allowed.
    static std::optional<int16_t> convertInterval(const QString &text);

    struct Channel {
        QString tag;
        int32_t pending = 0;   // queued clips of this channel not yet started
        int32_t phraseLen = 0; // length of the text of the channel's last Add
        QString phrase;        // the text of the channel's last Add
        int16_t pause = 0;     // -1: wait for the pause timer before each clip that follows another
    };
    const Channel &channel(int n) const { return m_channels.at(static_cast<size_t>(n - 1)); }

    std::array<QString, Slots> QueueTag;
    std::array<QString, Slots> QueueClip;
    int ScanIndex = 0;
    int16_t QueueCount = 0;

private:
    Channel &channelAt(int n) { return m_channels.at(static_cast<size_t>(n - 1)); }
    Timer &pauseTimer(int n) { return *m_pauseTimers.at(static_cast<size_t>(n - 1)); }
    int channelOfTag(const QString &tag) const;
    bool anyTimerEnabled() const;
    void removeHead();
    void recordHistory(int channel);

    Module1 &m_player;
    SequencerView &m_view;
    Timer &m_poll;
    std::array<Timer *, Channels> m_pauseTimers;
    std::array<Channel, Channels> m_channels;
};
