#pragma once

#include "folderfile.h"
#include "voice.h"

#include <QCoreApplication>
#include <QString>

#include <vector>

// The voices of the channels, kept with the clip folder in its voices file: read when a folder is
// opened, written whenever a voice changes, under the rules of the phrase list. A file that cannot
// be read or used is told and the channels play with the default voice; it is moved aside (never
// replaced) before the first write. A file another program wrote since it was read here is not
// replaced unseen: the first write after that is skipped and told. When the file cannot be
// written the voices still hold until the program ends. Each call returns the notice to show, or
// an empty string when there is nothing to tell.
class VoiceStore
{
    Q_DECLARE_TR_FUNCTIONS(VoiceStore)

public:
    explicit VoiceStore(int channelCount) : m_voices(static_cast<size_t>(channelCount)) {}

    QString open(const QString &folder);
    // Channels are numbered from 1.
    const Voice &voice(int channel) const { return m_voices.at(static_cast<size_t>(channel - 1)); }
    QString setVoice(int channel, const Voice &voice);

private:
    QString save();

    QString m_folder;
    std::vector<Voice> m_voices;
    FolderFile::Stamp m_stamp; // the file as last read or written here
    bool m_moveAsideFirst = false;
};
