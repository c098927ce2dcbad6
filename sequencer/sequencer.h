#pragma once

#include "clipindex.h"
#include "clipsource.h"
#include "audiosink.h"
#include "cliploader.h"
#include "endednotices.h"
#include "gaprun.h"
#include "sequencerview.h"
#include "voice.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The shared play queue of the channels, and the pacing that starts each clip when the one
// before it has ended. Its state is its own: idle, sounding (a clip plays, or has ended and
// the next poll tick moves on), or pausing one channel. A clip of a channel paced back to back
// is handed to the sink ahead of time, to follow the clips it holds without a gap. Runs on the
// window thread only; the sink's notices that clips have ended reach it as events on that thread.
class Sequencer
{
    Q_DECLARE_TR_FUNCTIONS(Sequencer)

public:
    static constexpr int SlotCount = 501; // slots 0 to 500

    enum class State { Idle, Sounding, Pausing };

    // One queued clip: its channel's tag, its character (what a reader counts as one, so it may be
    // several code points) and what its channel's voice drew for it at the Add. An empty tag marks
    // an empty slot.
    struct Slot {
        QString tag;
        QString clip;
        ClipDraw draw;
        bool isEmpty() const { return tag.isEmpty(); }
    };

    struct Channel {
        QString tag;              // "c1", "c2", ...
        int32_t pending = 0;      // queued clips of this channel not yet started
        int32_t phraseLength = 0; // characters in the text of the channel's last Add
        QString phrase;           // the text of the channel's last Add
        bool pauses = false;      // waits for its pause timer before each clip that follows another
        int32_t pauseMs = 0;      // the pause of the channel's last Add, as its timer was given it
        Voice voice;              // the channel's voice at its last Add
    };

    // Makes the pause timer of a channel (1 to the count); its tick must come to pauseTick.
    using PauseTimerMaker = std::function<std::unique_ptr<Timer>(int channel)>;

    // Channels are numbered 1 to channelCount. The poll timer is the window's 100 ms completion
    // poll; its tick must come to pollTick.
    Sequencer(int channelCount, AudioSink &sink, SequencerView &view, Timer &pollTimer,
              const PauseTimerMaker &makePauseTimer);
    // Silences the sink: no notice of its comes here afterwards.
    ~Sequencer();
    Sequencer(const Sequencer &) = delete;
    Sequencer &operator=(const Sequencer &) = delete;

    // Empties the queue's count and the channels' pending counts (the state at start).
    void resetQueue();
    // The Add of a channel: the enqueue, then the start test.
    void add(int channel);
    // Empties the queue, ends any pause and silences the sink.
    void stop();
    // The completion poll's tick: once the clip has ended, the next clip or its pause.
    void pollTick();
    // A channel's pause timer's tick.
    void pauseTick(int channel);

    // The clip folder, whose "sounds/" holds the clips; the working directory until one is set.
    void setClipFolder(const QString &folder) { m_clips.setFolder(folder); }
    // Where clips are loaded from at their pitch; it must outlive the sequencer. Until one is set,
    // clips play at their own pitch.
    void setClipSource(ClipSource &source) { m_source = &source; }

    // A phrase's characters as the queue takes them: NFC-normalised, one per grapheme cluster.
    static QStringList splitCharacters(const QString &text);

    // A plain decimal integer from -32768 to 32767, blanks around it and a sign allowed.
    static std::optional<int16_t> convertInterval(const QString &text);

    int channelCount() const { return static_cast<int>(m_channels.size()); }
    const Channel &channel(int n) const { return m_channels.at(static_cast<size_t>(n - 1)); }
    const Slot &slot(int index) const { return m_slots.at(static_cast<size_t>(index)); }
    int queueCount() const { return m_queueCount; }
    State state() const { return m_state; }
    // The channel whose pause runs, while Pausing.
    int pausingChannel() const { return m_pausingChannel; }
    // How the last clip's load went.
    LoadResult lastLoadResult() const { return m_lastLoad; }

    // How much of what the sink holds beyond the clip in play a channel paced back to back keeps
    // handed over: more than a poll interval, so that a window thread held up as long as the
    // poll would be still leaves no gap, and a 50 ms clip is three ahead, not one.
    static constexpr double LeadMs = 150;

private:
    // A clip the sink took and has not yet told the end of, in the order it took them.
    struct Handed {
        uint64_t number = 0; // the how-manieth clip the sink took, as its ended notices count
        int channel = 0;
        QString phrase;
        QString clip;
        double ms = 0; // its pause and its length
    };

    Channel &channelAt(int n) { return m_channels.at(static_cast<size_t>(n - 1)); }
    Timer &pauseTimer(int n) { return *m_pauseTimers.at(static_cast<size_t>(n - 1)); }
    // Starts the head clip on behalf of a channel, after any silent ones before it. Only when idle.
    void startHead(int channel);
    // Hands the head clip to the sink on behalf of a channel: played at once, or queued to follow
    // what the sink holds after the pause.
    SinkResult handHead(int channel, bool queued, uint32_t pauseMs);
    // Hands clips of channels paced back to back ahead, while a clip is in play.
    void topUp();
    // Silent characters at the head take their slots and no time: passed over as they are reached.
    void skipSilent();
    // The pause before the head clip of a channel, by what came since the clip before; none: no pause.
    std::optional<int32_t> pauseBefore(int channel) const;
    double leadMs() const;
    void clipsEnded(uint64_t ended);
    int channelOfTag(const QString &tag) const;
    void removeHead();
    void recordHistory(int channel, const QString &phrase);
    // After each clip start: tells the user once why clips are silent, or clears that once one sounds.
    void reportSilence(const QString &clipFile, const LoadOutcome &loaded, SinkResult played);

    AudioSink &m_sink;
    SequencerView &m_view;
    Timer &m_pollTimer;
    std::vector<Channel> m_channels;
    std::vector<std::unique_ptr<Timer>> m_pauseTimers; // one per channel
    std::array<Slot, SlotCount> m_slots;
    int16_t m_queueCount = 0;

    State m_state = State::Idle;
    int m_pausingChannel = 0;
    // What the sink holds: the first is in play. Empty: the clip last handed over has ended (or
    // never started, or was stopped), and the next poll tick moves on.
    std::deque<Handed> m_handed;
    uint64_t m_taken = 0; // clips the sink took; a late notice of one stopped before is passed over
    // The characters since the clip last handed over: what the pause before the next follows.
    GapRun m_gaps;
    // The clip last loaded: a character without a clip after it plays its length in silence.
    Clip m_clip;
    LoadResult m_lastLoad = LoadResult::Missing;
    QString m_silenceNotice; // the notice last shown, so that each is shown once
    ClipIndex m_clips;
    ClipSource m_plainSource;
    ClipSource *m_source = &m_plainSource; // not owned, unless it is m_plainSource
    // Receives the sink's ended notices on the window thread; with it go those still on the way.
    EndedNotices m_notices{[this](uint64_t ended) { clipsEnded(ended); }};
};
