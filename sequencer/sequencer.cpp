#include "sequencer.h"

#include "clippath.h"
#include "module1.h"

#include <QFile>

namespace {
constexpr int kLastSlot = Sequencer::Slots - 1;
constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;
} // namespace

Sequencer::Sequencer(Module1 &player, SequencerView &view, Timer &timer1, Timer &timerC1, Timer &timerC2,
                     Timer &timerC3)
    : m_player(player), m_view(view), m_poll(timer1), m_pauseTimers{&timerC1, &timerC2, &timerC3}
{
    m_channels[0].tag = QStringLiteral("c1");
    m_channels[1].tag = QStringLiteral("c2");
    m_channels[2].tag = QStringLiteral("c3");
    // Every clip start switches the poll on, whether the output took the clip or not.
    m_player.setPollSwitch([this] { m_poll.setEnabled(true); });
}

void Sequencer::reset()
{
    ScanIndex = 0;
    QueueCount = 0;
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

void Sequencer::add(int n)
{
    const QString text = m_view.channelText(n);
    const QString interval = m_view.intervalText(n);

    // Refused as a whole, before any step: a half-done Add would leave the channel's pause
    // or the queue in a state the user did not ask for.
    const std::optional<int16_t> milliseconds = convertInterval(interval);
    if (!milliseconds) {
        m_view.refuseAdd(n, SequencerView::Field::Interval,
                         QStringLiteral("The pause must be a whole number of milliseconds, at most 32767 "
                                        "(0 for no pause). Nothing was added."));
        return;
    }
    const int room = Slots - QueueCount;
    if (text.size() > room) {
        m_view.refuseAdd(n, SequencerView::Field::Phrase,
                         QStringLiteral("The queue has room for %1 more clips; this phrase has %2 characters. "
                                        "Nothing was added.")
                             .arg(room)
                             .arg(text.size()));
        return;
    }

    Channel &c = channelAt(n);
    c.phraseLen = static_cast<int32_t>(text.size());
    c.phrase = text;
    pauseTimer(n).setInterval(*milliseconds);
    // Exactly "0" means no pause; any other spelling of zero still asks for one.
    c.pause = interval == QLatin1String("0") ? kFalse : kTrue;
    for (int i = 0; i < c.phraseLen; ++i) {
        const int s = QueueCount + i;
        QueueTag[s] = c.tag;
        QueueClip[s] = c.phrase.mid(i, 1);
        ++c.pending;
    }
    QueueCount = static_cast<int16_t>(QueueCount + c.phraseLen);

    if (!anyTimerEnabled() && !QueueTag[0].isEmpty())
        playNext(n);
}

void Sequencer::stop()
{
    for (Channel &c : m_channels)
        c.pending = 0;
    // All slots, not only the counted ones: a stale clip left behind the count would play again later.
    for (ScanIndex = 0; ScanIndex < Slots; ++ScanIndex) {
        QueueTag[ScanIndex].clear();
        QueueClip[ScanIndex].clear();
    }
    QueueCount = 0;
    ScanIndex = 0;
    m_view.setText4(QString());
    m_view.setText5(QString());
    // A pause has nothing left to wait for; left running it would hold back the next Add.
    for (Timer *t : m_pauseTimers)
        t->setEnabled(false);
    m_player.ResetOutput();
}

void Sequencer::playNext(int n)
{
    m_player.LoadClip(QFile::encodeName(clipPath(QueueClip[0])).toStdString());
    m_player.PlayFromFrame = 0;
    m_player.PlayToFrame = m_player.ClipFrames;
    m_view.setScrollPositions(0);
    if (m_player.Playing.load() == 0) {
        m_view.setText4(m_view.channelText(n));
        m_view.setText5(QueueClip[0]);
        m_player.PlayClip(-1);
        --channelAt(n).pending;
        removeHead();
    }
    if (m_player.Playing.load() == kTrue)
        recordHistory(n);
}

void Sequencer::removeHead()
{
    ScanIndex = 0;
    do {
        QueueTag[ScanIndex] = QueueTag[ScanIndex + 1];
        QueueClip[ScanIndex] = QueueClip[ScanIndex + 1];
        ++ScanIndex;
    } while (!QueueTag[ScanIndex].isEmpty() && ScanIndex != kLastSlot);
    // A full queue moved its last clip down a slot; empty the slot it left, or it would play twice.
    if (ScanIndex == kLastSlot) {
        QueueTag[kLastSlot].clear();
        QueueClip[kLastSlot].clear();
    }
    --QueueCount;
}

void Sequencer::recordHistory(int n)
{
    const QString text = m_view.channelText(n);
    bool found = false;
    for (ScanIndex = 0; ScanIndex < m_view.historyCount(n); ++ScanIndex) {
        if (m_view.historyItem(n, ScanIndex) == text)
            found = true;
    }
    if (!found)
        m_view.appendHistory(n, text);
}

void Sequencer::pollTick()
{
    if (m_player.Playing.load() == 0) {
        m_player.CloseOutput();
        m_poll.setEnabled(false);
    }
    if (m_poll.isEnabled())
        return;

    m_view.setText5(QString());
    if (QueueTag[0].isEmpty()) {
        m_view.setText4(QString());
        return;
    }
    const int n = channelOfTag(QueueTag[0]);
    if (n == 0 || channelAt(n).pending <= 0)
        return; // stalled: the clips wait for the next Add
    if (channelAt(n).pause == kFalse)
        playNext(n);
    else
        pauseTimer(n).setEnabled(true);
}

void Sequencer::pauseTick(int n)
{
    pauseTimer(n).setEnabled(false);
    m_view.setText5(QString());
    if (channelAt(n).pending > 0)
        playNext(n);
}

int Sequencer::channelOfTag(const QString &tag) const
{
    for (int n = 1; n <= Channels; ++n) {
        if (channel(n).tag == tag)
            return n;
    }
    return 0;
}

bool Sequencer::anyTimerEnabled() const
{
    if (m_poll.isEnabled())
        return true;
    for (const Timer *t : m_pauseTimers) {
        if (t->isEnabled())
            return true;
    }
    return false;
}
