#include "voicedialog.h"

#include "noticeannouncer.h"
#include "voicefile.h"
#include "voicestore.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

QString numbered(const char *name, int n)
{
    return QLatin1String(name) + QString::number(n);
}

} // namespace

VoiceDialog::VoiceDialog(VoiceStore &store, int channelCount, QWidget *parent)
    : QDialog(parent), m_store(store), m_columns(static_cast<size_t>(channelCount))
{
    setObjectName(QStringLiteral("voiceDialog"));
    setWindowTitle(tr("Voices"));
    setModal(false);

    auto *grid = new QGridLayout;
    m_pitchLabel = new QLabel(tr("&Pitch:"));
    m_pitchLabel->setObjectName(QStringLiteral("pitchLabel"));
    m_variationLabel = new QLabel(tr("Va&riation:"));
    m_variationLabel->setObjectName(QStringLiteral("variationLabel"));
    m_seedLabel = new QLabel(tr("&Seed:"));
    m_seedLabel->setObjectName(QStringLiteral("seedLabel"));
    m_seedLabel->setToolTip(tr("With a seed a phrase draws the same variation and variants each time it is added; "
                               "empty, the draws are new at each Add."));
    grid->addWidget(m_pitchLabel, 1, 0);
    grid->addWidget(m_variationLabel, 2, 0);
    grid->addWidget(m_seedLabel, 3, 0);
    for (int n = 1; n <= channelCount; ++n) {
        buildColumn(n);
        const Column &c = column(n);
        grid->addWidget(c.header, 0, n, Qt::AlignHCenter);
        grid->addWidget(c.pitchBox, 1, n);
        grid->addWidget(c.variationBox, 2, n);
        grid->addWidget(c.seedField, 3, n);
    }

    m_whereLabel = new QLabel;
    m_whereLabel->setObjectName(QStringLiteral("whereLabel"));
    m_whereLabel->setTextFormat(Qt::PlainText); // a folder's name as it is spelled, never markup
    m_whereLabel->setWordWrap(true);
    m_whereLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusLabel = new NoticeAnnouncer(NoticeAnnouncer::Look::Shown, this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(tr("Close"));
    // Return commits the field it is pressed in; it must not close the dialog as well.
    close->setAutoDefault(false);
    close->setDefault(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_whereLabel);
    layout->addWidget(m_statusLabel);
    layout->addWidget(buttons);

    // Down each channel's column, then on to the next channel's.
    QWidget *previous = nullptr;
    for (const Column &c : m_columns) {
        for (QWidget *w : {static_cast<QWidget *>(c.pitchBox), static_cast<QWidget *>(c.variationBox),
                           static_cast<QWidget *>(c.seedField)}) {
            if (previous)
                setTabOrder(previous, w);
            previous = w;
        }
    }
    setTabOrder(previous, close);

    m_stepTimer = new QTimer(this);
    m_stepTimer->setObjectName(QStringLiteral("stepTimer"));
    m_stepTimer->setSingleShot(true);
    m_stepTimer->setInterval(StepCommitMs);
    connect(m_stepTimer, &QTimer::timeout, this, &VoiceDialog::commitPending);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    m_focusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { followFocus(now); });
    followFocus(m_columns.front().pitchBox);
}

VoiceDialog::~VoiceDialog()
{
    // The base classes hide the dialog and delete the fields, which moves the focus and ends
    // their editing: nothing of that may reach this class's members, which are gone by then.
    disconnect(m_focusWatch);
    for (const Column &c : m_columns) {
        for (QObject *field : {static_cast<QObject *>(c.pitchBox), static_cast<QObject *>(c.variationBox),
                               static_cast<QObject *>(c.seedField)})
            field->disconnect(this);
    }
    m_stepTimer->disconnect(this);
}

void VoiceDialog::buildColumn(int n)
{
    Column &c = column(n);
    // Its access key reaches the channel's first field; the row labels' keys then stay in its column.
    c.header = new QLabel(tr("Channel &%1").arg(n));
    c.header->setObjectName(numbered("channelLabel", n));

    c.pitchBox = new QDoubleSpinBox;
    c.pitchBox->setObjectName(numbered("pitchBox", n));
    c.pitchBox->setAccessibleName(tr("Pitch, channel %1").arg(n));
    c.pitchBox->setAccessibleDescription(tr("In semitones, from -12 to 12 in tenths"));
    c.pitchBox->setDecimals(1);
    c.pitchBox->setRange(Voice::MinPitchTenths / 10.0, Voice::MaxPitchTenths / 10.0);
    // The arrows step by tenths, Page Up and Down by whole semitones.
    c.pitchBox->setSingleStep(0.1);
    c.pitchBox->setSuffix(tr("\u00a0st"));
    c.pitchBox->setAlignment(Qt::AlignRight);
    c.pitchBox->setKeyboardTracking(false);
    c.header->setBuddy(c.pitchBox);

    c.variationBox = new QSpinBox;
    c.variationBox->setObjectName(numbered("variationBox", n));
    c.variationBox->setAccessibleName(tr("Variation, channel %1").arg(n));
    c.variationBox->setAccessibleDescription(tr("Each clip's pitch varies by up to this many cents either way"));
    c.variationBox->setRange(0, Voice::MaxVariationCents);
    c.variationBox->setPrefix(QStringLiteral("\u00b1"));
    c.variationBox->setSuffix(tr("\u00a0" "cents"));
    c.variationBox->setAlignment(Qt::AlignRight);
    c.variationBox->setKeyboardTracking(false);

    c.seedField = new QLineEdit;
    c.seedField->setObjectName(numbered("seedField", n));
    c.seedField->setAccessibleName(tr("Seed, channel %1").arg(n));
    c.seedField->setAccessibleDescription(tr("Empty: new draws at each Add"));
    c.seedField->setPlaceholderText(tr("New at each Add"));
    c.seedField->setAlignment(Qt::AlignRight);
    // Digits only; one past the largest seed is refused when it is committed.
    c.seedField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,20}")), c.seedField));
    const int widest = c.seedField->fontMetrics().horizontalAdvance(
        QString::number(std::numeric_limits<quint64>::max()));
    c.seedField->setMinimumWidth(widest + 16);

    const auto stepped = [this, n] {
        m_pending.insert(n);
        m_stepTimer->start();
    };
    connect(c.pitchBox, &QDoubleSpinBox::valueChanged, this, stepped);
    connect(c.variationBox, &QSpinBox::valueChanged, this, stepped);
    // Return or leaving the field: at once, and whatever the arrows changed with it.
    connect(c.pitchBox, &QAbstractSpinBox::editingFinished, this, [this, n] { commit(n); });
    connect(c.variationBox, &QAbstractSpinBox::editingFinished, this, [this, n] { commit(n); });
    connect(c.seedField, &QLineEdit::editingFinished, this, [this, n] { commit(n); });
}

void VoiceDialog::showFolder(const QString &folder)
{
    m_stepTimer->stop();
    m_pending.clear();
    for (int n = 1; n <= static_cast<int>(m_columns.size()); ++n)
        showVoice(n);
    m_whereLabel->setText(tr("Kept in %1").arg(QDir::toNativeSeparators(QDir(folder).filePath(VoiceFile::FileName))));
    m_statusLabel->withdraw();
}

void VoiceDialog::commitPending()
{
    m_stepTimer->stop();
    const QSet<int> pending = std::exchange(m_pending, {});
    for (const int n : pending)
        commit(n);
}

void VoiceDialog::hideEvent(QHideEvent *event)
{
    commitPending();
    QDialog::hideEvent(event);
}

void VoiceDialog::commit(int n)
{
    m_pending.remove(n);
    if (m_pending.isEmpty())
        m_stepTimer->stop();
    Column &c = column(n);
    Voice voice;
    voice.pitchTenths = static_cast<int32_t>(std::lround(c.pitchBox->value() * 10));
    voice.variationCents = c.variationBox->value();
    QString told;
    if (const QString seed = c.seedField->text(); !seed.isEmpty()) {
        bool ok = false;
        voice.seed = seed.toULongLong(&ok);
        if (!ok) { // only a number past the largest gets here: the field takes digits alone
            voice.seed = m_store.voice(n).seed;
            told = tr("A seed is a whole number from 0 to %1, so channel %2 keeps its seed.")
                       .arg(std::numeric_limits<quint64>::max())
                       .arg(n);
        }
    }
    // Leaving a field unchanged tells nothing, and keeps what was told before (say, that the
    // folder cannot be written).
    if (told.isEmpty() && voice == m_store.voice(n)) {
        showVoice(n);
        return;
    }
    const QString stored = m_store.setVoice(n, voice);
    told = told.isEmpty() || stored.isEmpty() ? told + stored : told + u' ' + stored;
    showVoice(n);
    if (told.isEmpty()) {
        m_statusLabel->withdraw();
        return;
    }
    m_statusLabel->announce(told);
    // A notice of several lines needs more height at this width: the dialog grows rather than
    // squeeze the fields above it.
    layout()->activate();
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height())
        resize(width(), needed);
}

void VoiceDialog::showVoice(int n)
{
    Column &c = column(n);
    const Voice &voice = m_store.voice(n);
    const QSignalBlocker pitch(c.pitchBox), variation(c.variationBox), seed(c.seedField);
    c.pitchBox->setValue(voice.pitchTenths / 10.0);
    c.variationBox->setValue(voice.variationCents);
    const QString seedText = voice.seed ? QString::number(*voice.seed) : QString();
    if (c.seedField->text() != seedText)
        c.seedField->setText(seedText);
}

void VoiceDialog::followFocus(QWidget *now)
{
    // Elsewhere (Close, another window) the keys stay with the column they had.
    const Column *at = nullptr;
    for (const Column &c : m_columns) {
        for (const QWidget *w : {static_cast<QWidget *>(c.pitchBox), static_cast<QWidget *>(c.variationBox),
                                 static_cast<QWidget *>(c.seedField)}) {
            if (now && (now == w || w->isAncestorOf(now)))
                at = &c;
        }
    }
    if (!at || m_pitchLabel->buddy() == at->pitchBox)
        return;
    m_pitchLabel->setBuddy(at->pitchBox);
    m_variationLabel->setBuddy(at->variationBox);
    m_seedLabel->setBuddy(at->seedField);
}
