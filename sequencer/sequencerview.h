#pragma once

#include "voice.h"

#include <QString>

// What the sequencer needs of the window, in roles: each channel's phrase, pause text and
// history, the two displays, the position bars, and ways to tell the user why an Add was
// refused or why clips are silent. Channels are numbered from 1 to the sequencer's count.
class SequencerView
{
public:
    enum class Field { Phrase, Pause };

    virtual ~SequencerView() = default;

    virtual QString phraseText(int channel) const = 0; // the phrase box's edit text
    virtual QString pauseText(int channel) const = 0;  // the pause field's text
    // The channel's voice, taken at each Add. A window that sets none plays every channel as is.
    virtual Voice voice(int channel) const
    {
        static_cast<void>(channel);
        return {};
    }
    virtual bool historyContains(int channel, const QString &phrase) const = 0;
    virtual void appendHistory(int channel, const QString &phrase) = 0;

    virtual void showPlayingPhrase(const QString &phrase) = 0;
    virtual void showSoundingClip(const QString &clip) = 0;
    virtual void resetPositionBars() = 0;

    // A non-blocking notice at the channel's field; nothing of the Add has happened.
    virtual void refuseAdd(int channel, Field field, const QString &message) = 0;

    // Why clips are silent, told without blocking anything; the sequencer tells each cause
    // once, and clears the notice when a clip sounds again.
    virtual void showSilenceNotice(const QString &message) = 0;
    virtual void clearSilenceNotice() = 0;
};

// A window timer as the sequencer drives it.
class Timer
{
public:
    virtual ~Timer() = default;
    virtual bool isEnabled() const = 0;
    // Enabling a running timer changes nothing; disabling a stopped one neither.
    virtual void setEnabled(bool enabled) = 0;
    // Milliseconds; a running timer starts counting anew. Below 0 counts as 0.
    virtual void setInterval(int milliseconds) = 0;
};
