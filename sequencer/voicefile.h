#pragma once

#include "voice.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <vector>

// The channels' voices as the clip folder keeps them, in "voices.txt" beside "list.txt": one line a
// channel, its tag and its settings, for example
//   c2 pitch=-2.5 variation=30 seed=12345 pacing=back-to-back word-pause=250 silent=%20,-
// pitch in semitones from -12 to +12 in tenths, variation in whole cents from 0 to 200, seed a whole
// number from 0 to 18446744073709551615 (none: the draws are new at each Add), pacing "played" or
// "back-to-back", word-pause and punctuation-pause whole milliseconds from 0 to 32767 (none: the
// channel's pause), silent the characters that sound nothing, each as UTF-8 percent-encoded where
// need be, joined by ',' (so any character keeps to one word of the line). A setting left out
// has its default, a channel left out the default voice; blank lines and lines opening with '#' are
// passed over. Anything else makes the file unusable as a whole: half a file's voices would play
// something nobody set.
class VoiceFile
{
    Q_DECLARE_TR_FUNCTIONS(VoiceFile)

public:
    static inline const QString FileName = QStringLiteral("voices.txt");
    // Far more than the voices of many channels take.
    static constexpr qint64 MaxBytes = qint64{64} << 10;

    // One line per voice, c1 first, in LF-ended lines under a line that says what the settings are.
    static QByteArray encode(const std::vector<Voice> &voices);

    struct Decoded {
        std::vector<Voice> voices; // channelCount voices; the defaults when the file cannot be used
        QString error;             // why it cannot be used, naming the line; empty when it can
    };
    static Decoded decode(const QByteArray &bytes, int channelCount);
};
