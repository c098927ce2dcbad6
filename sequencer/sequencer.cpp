#include "sequencer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {
constexpr size_t LastSlot = Sequencer::SlotCount - 1;

double lengthMs(const Clip &clip)
{
    return clip.format.sampleRate == 0 ? 0.0 : 1000.0 * clip.frames / clip.format.sampleRate;
}
} // namespace

Sequencer::Sequencer(int channelCount, AudioSink &sink, SequencerView &view, Timer &pollTimer,
                     const PauseTimerMaker &makePauseTimer)
    : m_sink(sink), m_view(view), m_pollTimer(pollTimer), m_channels(static_cast<size_t>(channelCount))
{
    for (int n = 1; n <= channelCount; ++n) {
        Channel &c = channelAt(n);
        c.tag = QStringLiteral("c%1").arg(n);
        m_pauseTimers.push_back(makePauseTimer(n));
    }
}

Sequencer::~Sequencer()
{
    m_sink.stop();
}

void Sequencer::resetQueue()
{
    m_queueCount = 0;
    for (Channel &c : m_channels)
        c.pending = 0;
}

std::optional<int16_t> Sequencer::convertInterval(const QString &text)
{
    qsizetype i = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (i < end && blank(text[i]))
        ++i;
    while (end > i && blank(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    if (i == end)
        return std::nullopt;
    int32_t value = 0;
    for (; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > 32768)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 32767)
        return std::nullopt;
    return static_cast<int16_t>(value);
}

QStringList Sequencer::splitCharacters(const QString &text)
{
    // What a reader counts as one character: a letter with its accents, an emoji with its modifiers.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QStringList characters;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, composed);
    qsizetype start = 0;
    while (graphemes.toNextBoundary() != -1) {
        characters.append(composed.mid(start, graphemes.position() - start));
        start = graphemes.position();
    }
    return characters;
}

void Sequencer::add(int n)
{
    const QString text = m_view.phraseText(n);
    const QString pause = m_view.pauseText(n);

    // Refused as a whole, before any step: a half-done Add would leave the channel's pause
    // or the queue in a state the user did not ask for.
    const std::optional<int16_t> milliseconds = convertInterval(pause);
    if (!milliseconds) {
        m_view.refuseAdd(n, SequencerView::Field::Pause,
                         tr("The pause must be a whole number of milliseconds, at most 32767 "
                            "(0 for no pause). Nothing was added."));
        return;
    }
    const QStringList characters = splitCharacters(text);
    const int room = SlotCount - m_queueCount;
    if (characters.size() > room) {
        // Two sentences, each with its own count's plural.
        m_view.refuseAdd(n, SequencerView::Field::Phrase,
                         tr("The queue has room for %n more clips.", nullptr, room) + u' '
                             + tr("This phrase has %n characters, so nothing was added.", nullptr,
                                  static_cast<int>(characters.size())));
        return;
    }

    Channel &c = channelAt(n);
    c.phraseLength = static_cast<int32_t>(characters.size());
    c.phrase = text;
    pauseTimer(n).setInterval(*milliseconds);
    // Exactly "0" means no pause; any other spelling of zero still asks for one.
    c.pauses = pause != QLatin1String("0");
    c.pauseMs = *milliseconds;
    // Drawn now and kept with the slots, so that a seeded phrase sounds the same however long it waits.
    const Voice voice = m_view.voice(n);
    c.voice = voice;
    const uint64_t seed = voice.seed ? *voice.seed : QRandomGenerator::global()->generate64();
    const std::vector<ClipDraw> draws = voice.draw(seed, characters, m_clips.variantCounts(characters));
    for (int i = 0; i < c.phraseLength; ++i) {
        Slot &s = m_slots[static_cast<size_t>(m_queueCount + i)];
        s.tag = c.tag;
        s.clip = characters[i];
        s.draw = draws[static_cast<size_t>(i)];
        ++c.pending;
    }
    m_queueCount = static_cast<int16_t>(m_queueCount + c.phraseLength);

    if (m_state == State::Idle && !m_slots[0].isEmpty())
        startHead(n);
    else
        topUp(); // a clip in play may already be followed by these
}

void Sequencer::stop()
{
    for (Channel &c : m_channels)
        c.pending = 0;
    // All slots, not only the counted ones: a stale clip left behind the count would play again later.
    m_slots.fill(Slot{});
    m_queueCount = 0;
    m_view.showPlayingPhrase(QString());
    m_view.showSoundingClip(QString());
    // A pause has nothing left to wait for; left running it would hold back the next Add.
    for (const std::unique_ptr<Timer> &t : m_pauseTimers)
        t->setEnabled(false);
    if (m_state == State::Pausing) {
        m_state = State::Idle;
        m_pausingChannel = 0;
    }
    // Every clip handed over ends here, the queued ones with the one in play; their notices come
    // late, and the next poll tick finds the queue empty.
    m_handed.clear();
    m_gaps = GapRun();
    m_sink.stop();
}

void Sequencer::startHead(int n)
{
    skipSilent();
    if (m_slots[0].isEmpty()) {
        // Nothing but silent characters: nothing sounds, and nothing may stay shown.
        m_view.showPlayingPhrase(QString());
        m_view.showSoundingClip(QString());
        return;
    }
    handHead(n, false, 0);
    topUp();
}

SinkResult Sequencer::handHead(int n, bool queued, uint32_t pauseMs)
{
    // Behind a clip in play this one is shown only once it sounds.
    const bool follows = !m_handed.empty();
    const QString clip = m_slots[0].clip;
    const ClipDraw draw = m_slots[0].draw;
    const QString phrase = m_view.phraseText(n);
    const QString file = m_clips.find(clip, draw.variant);
    // A character that cannot name a file has no clip: it loads as a missing one.
    LoadOutcome loaded =
        m_source->load(file.isEmpty() ? std::string() : QFile::encodeName(m_clips.path(file)).toStdString(),
                       draw.cents, m_sink.preferredRate(), m_clip);
    m_clip = loaded.clip;
    m_lastLoad = loaded.result;
    if (!follows) {
        m_view.resetPositionBars();
        m_view.showPlayingPhrase(phrase);
        m_view.showSoundingClip(clip);
    }

    const SinkResult played = queued ? m_sink.queue(m_clip, m_clip.whole(), pauseMs, m_notices.notice())
                                     : m_sink.play(m_clip, m_clip.whole(), m_notices.notice());
    // Taken or not, the clip has had its turn: a refused one leaves the next to the next tick.
    if (played == SinkResult::Ok)
        m_handed.push_back({++m_taken, n, phrase, clip, (queued ? pauseMs : 0) + lengthMs(m_clip)});
    if (!follows) {
        m_state = State::Sounding;
        m_pollTimer.setEnabled(true);
    }
    --channelAt(n).pending;
    removeHead();
    m_gaps.restart(clip);
    reportSilence(file, loaded, played);
    // Taken by the sink is started, even when a very short clip has already ended.
    if (played == SinkResult::Ok)
        recordHistory(n, phrase);
    return played;
}

void Sequencer::topUp()
{
    while (!m_handed.empty() && leadMs() < LeadMs) {
        skipSilent();
        if (m_slots[0].isEmpty())
            return;
        const int n = channelOfTag(m_slots[0].tag);
        if (n == 0 || channel(n).pending <= 0 || channel(n).voice.pacing != Pacing::BackToBack)
            return;
        const std::optional<int32_t> pause = pauseBefore(n);
        // A refused clip stops the run here: the next is tried at the next notice or tick, as a
        // refused play is, so a sink that refuses everything is not asked for the whole queue at once.
        if (handHead(n, true, pause ? static_cast<uint32_t>(std::max(*pause, 0)) : 0) != SinkResult::Ok)
            return;
    }
}

void Sequencer::skipSilent()
{
    while (!m_slots[0].isEmpty()) {
        const int n = channelOfTag(m_slots[0].tag);
        if (n == 0 || channel(n).pending <= 0 || !channel(n).voice.isSilent(m_slots[0].clip))
            return;
        m_gaps.extend(m_slots[0].clip);
        --channelAt(n).pending;
        removeHead();
    }
}

std::optional<int32_t> Sequencer::pauseBefore(int n) const
{
    const Channel &c = channel(n);
    if (const std::optional<int32_t> rule = c.voice.pauseFor(m_gaps.gap()))
        return *rule > 0 ? rule : std::nullopt;
    return c.pauses ? std::optional<int32_t>(c.pauseMs) : std::nullopt;
}

double Sequencer::leadMs() const
{
    double ms = 0;
    for (auto h = m_handed.begin() + (m_handed.empty() ? 0 : 1); h != m_handed.end(); ++h)
        ms += h->ms;
    return ms;
}

void Sequencer::clipsEnded(uint64_t ended)
{
    bool any = false;
    while (!m_handed.empty() && m_handed.front().number <= ended) {
        m_handed.pop_front();
        any = true;
    }
    if (!any || m_handed.empty())
        return; // the last has ended: the next poll tick moves on
    // The next clip handed over sounds now (after its pause).
    const Handed &now = m_handed.front();
    m_view.resetPositionBars();
    m_view.showPlayingPhrase(now.phrase);
    m_view.showSoundingClip(now.clip);
    // The poll counts from each clip, as when it started the clip itself.
    m_pollTimer.setEnabled(false);
    m_pollTimer.setEnabled(true);
    topUp();
}

void Sequencer::reportSilence(const QString &file, const LoadOutcome &loaded, SinkResult played)
{
    // The notice is its own cause: one per file, and one for the server, which names no file.
    QString message;
    switch (loaded.result) {
    case LoadResult::Loaded:
        break;
    case LoadResult::Missing: // a character without a clip is silent by design, unless every clip is
        if (!m_clips.folderExists()) {
            message = tr("The clip folder \"%1\" no longer exists, so every clip is silent.")
                          .arg(m_clips.folder());
        }
        break;
    case LoadResult::NotRegularFile:
        message = tr("\"%1\" is not a regular file (a pipe, device or folder), so its clip is silent.")
                      .arg(file);
        break;
    case LoadResult::SymlinkLoop:
        message = tr("\"%1\" cannot be opened: symbolic links on its way lead round in a loop, so its "
                     "clip is silent.")
                      .arg(file);
        break;
    case LoadResult::Unreadable:
        message = tr("\"%1\" cannot be read (check its permissions), so its clip is silent.").arg(file);
        break;
    case LoadResult::TooLarge: {
        constexpr double MiB = 1024.0 * 1024.0;
        message = tr("\"%1\" is too large to play: %2 MiB, the limit is %3 MiB, so it is silent.")
                      .arg(file)
                      .arg(static_cast<qulonglong>(std::ceil(static_cast<double>(loaded.refusedBytes) / MiB)))
                      .arg(ClipLoader::LargestClipData >> 20);
        break;
    }
    case LoadResult::NotAClip:
        message = tr("\"%1\" is not a WAV clip, so it is silent.").arg(file);
        break;
    case LoadResult::BadFormat: {
        const WaveFormat &f = loaded.clip.format;
        message = tr("\"%1\" has a format no sound output can play (channels: %2, bits: %3, "
                     "block align: %4, rate: %5 Hz), so it is silent.")
                      .arg(file)
                      .arg(f.channels)
                      .arg(f.bitsPerSample)
                      .arg(f.blockAlign)
                      .arg(f.sampleRate);
        break;
    }
    }
    if (message.isEmpty() && loaded.unconverted && played == SinkResult::Ok) {
        message = tr("\"%1\" cannot be converted to its voice's pitch (its rate or length is out of reach), so "
                     "it plays at its own.")
                      .arg(file);
    }
    // A missing clip plays the clip before's format: whatever the sink thinks of that format
    // is no word about a file that is not there. Only the server's own state is worth telling.
    const bool missing = loaded.result == LoadResult::Missing;
    if (message.isEmpty()) {
        switch (played) {
        case SinkResult::Ok:
            break;
        case SinkResult::NoServer:
            message = tr("No sound output: the sound server (PipeWire or PulseAudio) cannot be "
                         "reached. Clips are skipped in silence until it answers.");
            break;
        case SinkResult::NoSink:
            message = tr("No sound output: the sound server answers, but has no output to play on "
                         "(or none of the name PULSE_SINK asks for). Clips are skipped in silence "
                         "until there is one.");
            break;
        case SinkResult::BadFormat: {
            if (missing)
                break;
            const WaveFormat &f = m_clip.format;
            message = tr("The sound output refuses the format of \"%1\" (format %2, %3-bit, "
                         "%n channels, %4 Hz), so it is silent.",
                         nullptr, f.channels)
                          .arg(file)
                          .arg(f.formatTag)
                          .arg(f.bitsPerSample)
                          .arg(f.sampleRate);
            break;
        }
        case SinkResult::Error:
        case SinkResult::WrongThread: // never from here: the notice only posts
            if (missing)
                break;
            message = tr("The sound output could not play \"%1\" (%2), so it is silent.")
                          .arg(file, QString::fromLatin1(AudioSink::describe(played)));
            break;
        }
    }

    if (message.isEmpty()) {
        // Only a clip that really sounds ends the notice; a missing one is silence all the same.
        if (loaded.result == LoadResult::Loaded && !m_silenceNotice.isEmpty()) {
            m_silenceNotice.clear();
            m_view.clearSilenceNotice();
        }
        return;
    }
    if (message == m_silenceNotice)
        return;
    m_silenceNotice = message;
    m_view.showSilenceNotice(message);
}

void Sequencer::removeHead()
{
    size_t i = 0;
    do {
        m_slots[i] = m_slots[i + 1];
        ++i;
    } while (!m_slots[i].isEmpty() && i != LastSlot);
    // A full queue moved its last clip down a slot; empty the slot it left, or it would play twice.
    if (i == LastSlot)
        m_slots[LastSlot] = Slot{};
    --m_queueCount;
}

void Sequencer::recordHistory(int n, const QString &phrase)
{
    if (!m_view.historyContains(n, phrase))
        m_view.appendHistory(n, phrase);
}

void Sequencer::pollTick()
{
    // While a clip sounds a tick does nothing at all.
    if (m_state != State::Sounding || !m_handed.empty())
        return;
    m_pollTimer.setEnabled(false);
    m_state = State::Idle;

    m_view.showSoundingClip(QString());
    skipSilent();
    if (m_slots[0].isEmpty()) {
        m_view.showPlayingPhrase(QString());
        return;
    }
    const int n = channelOfTag(m_slots[0].tag);
    if (n == 0 || channelAt(n).pending <= 0)
        return; // stalled: the clips wait for the next Add
    const std::optional<int32_t> pause = pauseBefore(n);
    if (channel(n).voice.pacing == Pacing::BackToBack) {
        // The sink writes the pause as silence before the clip.
        handHead(n, true, pause ? static_cast<uint32_t>(std::max(*pause, 0)) : 0);
        topUp();
    } else if (pause) {
        m_state = State::Pausing;
        m_pausingChannel = n;
        pauseTimer(n).setInterval(*pause);
        pauseTimer(n).setEnabled(true);
    } else {
        handHead(n, false, 0);
        topUp();
    }
}

void Sequencer::pauseTick(int n)
{
    pauseTimer(n).setEnabled(false);
    if (m_state == State::Pausing && m_pausingChannel == n) {
        m_state = State::Idle;
        m_pausingChannel = 0;
    }
    m_view.showSoundingClip(QString());
    if (channelAt(n).pending > 0 && m_state == State::Idle)
        startHead(n);
}

int Sequencer::channelOfTag(const QString &tag) const
{
    for (int n = 1; n <= channelCount(); ++n) {
        if (channel(n).tag == tag)
            return n;
    }
    return 0;
}
