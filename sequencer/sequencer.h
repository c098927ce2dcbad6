#pragma once

#include "clipindex.h"
#include "sequencerview.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

class ClipPlayer;

// The shared play queue of the three channels, and the pacing that starts each clip
// when the one before it has ended. It keeps no idle/sounding/pausing state of its own:
// that is the four timers' enabled flags together with the player's playing flag.
// Runs on the window thread only.
class Sequencer
{
    Q_DECLARE_TR_FUNCTIONS(Sequencer)

public:
    static constexpr int SlotCount = 501; // slots 0 to 500
    static constexpr int ChannelCount = 3;

    // One queued clip: its channel's tag and its character (what a reader counts as one, so it may be
    // several code points). An empty tag marks an empty slot.
    struct Slot {
        QString tag;
        QString clip;
        bool isEmpty() const { return tag.isEmpty(); }
    };

    struct Channel {
        QString tag;
        int32_t pending = 0;      // queued clips of this channel not yet started
        int32_t phraseLength = 0; // characters in the text of the channel's last Add
        QString phrase;           // the text of the channel's last Add
        bool pauses = false;      // waits for its pause timer before each clip that follows another
    };

    // The timers are the window's: the 100 ms completion poll and the channels' pauses.
    Sequencer(ClipPlayer &player, SequencerView &view, Timer &pollTimer,
              const std::array<Timer *, ChannelCount> &pauseTimers);

    // Empties the queue's count and the channels' pending counts (the state at start).
    void resetQueue();
    // The Add of a channel: the enqueue, then the start test.
    void add(int channel);
    // Empties the queue, ends any pause and silences the output.
    void stop();
    // Starts the head clip on behalf of a channel.
    void playNext(int channel);
    // The completion poll's tick.
    void pollTick();
    // A channel's pause timer's tick.
    void pauseTick(int channel);

    // The clip folder, whose "sounds/" holds the clips; the working directory until one is set.
    void setClipFolder(const QString &folder) { m_clips.setFolder(folder); }

    // A phrase's characters as the queue takes them: NFC-normalised, one per grapheme cluster.
    static QStringList splitCharacters(const QString &text);

    // A plain decimal integer from -32768 to 32767, blanks around it and a sign allowed.
    static std::optional<int16_t> convertInterval(const QString &text);

    const Channel &channel(int n) const { return m_channels.at(static_cast<size_t>(n - 1)); }
    const Slot &slot(int index) const { return m_slots.at(static_cast<size_t>(index)); }
    int queueCount() const { return m_queueCount; }

private:
    Channel &channelAt(int n) { return m_channels.at(static_cast<size_t>(n - 1)); }
    Timer &pauseTimer(int n) { return *m_pauseTimers.at(static_cast<size_t>(n - 1)); }
    int channelOfTag(const QString &tag) const;
    bool anyTimerEnabled() const;
    void removeHead();
    void recordHistory(int channel, const QString &phrase);
    // After each clip start: tells the user once why clips are silent, or clears that once one sounds.
    void reportSilence(const QString &clipFile);

    ClipPlayer &m_player;
    SequencerView &m_view;
    Timer &m_pollTimer;
    std::array<Timer *, ChannelCount> m_pauseTimers;
    std::array<Channel, ChannelCount> m_channels;
    std::array<Slot, SlotCount> m_slots;
    int16_t m_queueCount = 0;
    QString m_silenceNotice; // the notice last shown, so that each is shown once
    ClipIndex m_clips;
};
