/*
 * Keeps the channels' voices in step with the voices file of a clip folder. open resets every
 * voice to the default, reads and decodes the file, and when the file exists but cannot be used,
 * marks it to be moved aside before the next write. setVoice changes one voice and calls save.
 * save compares the file's stamp with the one from the last read or write, sets an unusable file
 * aside once, writes every voice and takes a new stamp. Each call returns the notice to show, or
 * an empty string.
 */
#include "voicestore.h"

#include "voicefile.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace {
const QString AsideSuffix = QStringLiteral(".unreadable");
} // namespace

QString VoiceStore::open(const QString &folder)
{
    m_folder = folder;
    // Defaults come first, so every return below leaves the default voice in each channel unless
    // decoding succeeds.
    std::fill(m_voices.begin(), m_voices.end(), Voice{});
    m_moveAsideFirst = false;
    const FolderFile::Read file = FolderFile::read(folder, VoiceFile::FileName, VoiceFile::MaxBytes);
    // The stamp is taken right after the read so that save can tell a later write by another
    // program.
    m_stamp = FolderFile::stamp(folder, VoiceFile::FileName);
    const QString name = VoiceFile::FileName;
    const QString defaults = tr(" Every channel plays with the default voice; the next change of a voice first "
                                "moves that file aside (to %1%2 or the next free name).")
                                 .arg(name, AsideSuffix);
    QString why;
    using Status = FolderFile::Read::Status;
    switch (file.status) {
    case Status::Missing:
        // A missing file is no error: the default voices hold, and the first save creates the
        // file.
        return {};
    case Status::LinkOutside:
        // Nothing is written there either, so there is nothing to move aside.
        return tr("\u201C%1\u201D is a link to \u201C%2\u201D, outside the clip folder, so it is not read and no "
                  "voice is saved there. Every channel plays with the default voice.")
            .arg(name, file.target);
    case Status::NotRegular:
        why = tr("it is not a regular file (a pipe, device or folder)");
        break;
    case Status::Failed:
        why = qt_error_string(file.cause);
        break;
    case Status::Read: {
        // A file over MaxBytes is refused without decoding; with 64 << 10 bytes the message says
        // 64 KiB.
        const VoiceFile::Decoded decoded = file.bytes.size() > VoiceFile::MaxBytes
            ? VoiceFile::Decoded{{}, tr("it is larger than %1 KiB").arg(VoiceFile::MaxBytes >> 10)}
            : VoiceFile::decode(file.bytes, static_cast<int>(m_voices.size()));
        if (decoded.error.isEmpty()) {
            m_voices = decoded.voices;
            return {};
        }
        m_moveAsideFirst = true;
        return tr("The voices in \u201C%1\u201D cannot be used: %2.").arg(name, decoded.error) + defaults;
    }
    }
    // Only NotRegular and Failed reach here; each other case returns inside the switch.
    m_moveAsideFirst = true;
    return tr("Could not read the voices \u201C%1\u201D: %2.").arg(name, why) + defaults;
}

QString VoiceStore::setVoice(int channel, const Voice &voice)
{
    if (!voice.isValid())
        return tr("A voice's pitch is from -12 to 12 semitones and its variation from 0 to 200 cents; the voice "
                  "was not changed.");
    // at() throws std::out_of_range for a channel outside 1 to the channel count, such as 0.
    Voice &kept = m_voices.at(static_cast<size_t>(channel - 1));
    // An unchanged voice writes nothing and tells nothing.
    if (kept == voice)
        return {};
    kept = voice;
    return save();
}

QString VoiceStore::save()
{
    const QString name = VoiceFile::FileName;
    const QString forTheRun = tr(" The voices hold until the program ends.");
    // Another window or program wrote the voices since they were read here: its settings would be
    // lost unseen. Told once; the next change writes.
    const FolderFile::Stamp now = FolderFile::stamp(m_folder, name);
    // The check is skipped while a move aside is pending. Storing the new stamp makes the next
    // change write over the file.
    if (!m_moveAsideFirst && now.exists && now != m_stamp) {
        m_stamp = now;
        return tr("\u201C%1\u201D was changed by another program since it was read here, so the voices were not "
                  "saved. The next change of a voice replaces it.")
                   .arg(name)
            + forTheRun;
    }
    QString keptAside;
    if (m_moveAsideFirst) {
        const QFileInfo there(m_folder + u'/' + name);
        // isSymLink also catches a dangling link, for which exists() is false.
        if (there.exists() || there.isSymLink()) {
            int cause = 0;
            const std::optional<QString> aside = FolderFile::setAside(m_folder, name, AsideSuffix, &cause);
            if (!aside) {
                const QString why = cause == EEXIST
                    ? tr("\u201C%1%2\u201D to \u201C%1%2-%3\u201D are all taken")
                          .arg(name, AsideSuffix)
                          .arg(FolderFile::SetAsideNames)
                    : qt_error_string(cause);
                return tr("Could not move the voices \u201C%1\u201D aside: %2. Nothing was saved, so that file is not "
                          "lost.")
                           .arg(name, why)
                    + forTheRun;
            }
            keptAside = tr("The voices that could not be used are kept as \u201C%1\u201D.").arg(*aside);
        }
        // Cleared even when no file was there to move.
        m_moveAsideFirst = false;
    }
    if (const std::optional<QString> why = FolderFile::write(m_folder, name, VoiceFile::encode(m_voices))) {
        const QString failed = tr("Could not save the voices to \u201C%1\u201D: %2.").arg(name, *why) + forTheRun;
        return keptAside.isEmpty() ? failed : keptAside + u' ' + failed;
    }
    // Restamped after our own write, so it is not later taken for another program's.
    m_stamp = FolderFile::stamp(m_folder, name);
    return keptAside;
}
