#pragma once

#include <QString>

// What the sequencer needs of the window, and nothing more: the channels' texts and
// history lists, the two display fields, the scroll bars, and a way to tell the user
// why an Add was refused. Channels are numbered 1 to 3.
class SequencerView
{
public:
    enum class Field { Phrase, Interval };

    virtual ~SequencerView() = default;

    virtual QString channelText(int channel) const = 0;  // the drop-down's edit text
    virtual QString intervalText(int channel) const = 0; // the interval field
    virtual int historyCount(int channel) const = 0;
    virtual QString historyItem(int channel, int index) const = 0;
    virtual void appendHistory(int channel, const QString &phrase) = 0;

    virtual void setText4(const QString &text) = 0; // the phrase now playing
    virtual void setText5(const QString &text) = 0; // the character now sounding
    virtual void setScrollPositions(int value) = 0; // both scroll bars

    // A non-blocking notice at the channel's field; nothing of the Add has happened.
    virtual void refuseAdd(int channel, Field field, const QString &message) = 0;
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
