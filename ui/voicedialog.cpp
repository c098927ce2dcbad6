/*
 * A non-modal editor of each channel's voice in a VoiceStore: one column of fields per channel,
 * one row per setting, with row labels whose access keys follow the column that holds the focus.
 * Arrow steps in the pitch and variation boxes are gathered in m_pending and committed together by
 * the single-shot step timer, while Return, leaving a field, choosing a pacing or hiding the
 * dialog commit at once. commit reads a column into a Voice, keeps the stored value of any field
 * it refuses, hands the Voice to the store and refills the column from what the store then holds.
 * Refusals and the store's own messages are announced in the status line below the fields.
 * showFolder drops pending steps, refills every column and names the voice file of the given
 * folder.
 */
#include "voicedialog.h"

#include "noticeannouncer.h"
#include "sequencer.h"
#include "voicefile.h"
#include "voicestore.h"

#include <QApplication>
#include <QComboBox>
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

// For example, numbered("pitchBox", 2) gives "pitchBox2", one object name per channel's field.
QString numbered(const char *name, int n)
{
    return QLatin1String(name) + QString::number(n);
}

// The silent characters as the field shows them: side by side, as they would be typed.
QString silentText(const Voice &voice)
{
    // No separator: a silent list of " " and "-" shows as " -", which is also the text commit
    // compares against to tell whether the field was edited.
    return voice.silent.join(QString());
}

// An unset pause shows as an empty field, which commit reads back as unset.
QString pauseText(const std::optional<int32_t> &ms)
{
    return ms ? QString::number(*ms) : QString();
}

} // namespace

VoiceDialog::VoiceDialog(VoiceStore &store, int channelCount, QWidget *parent)
    : QDialog(parent), m_store(store), m_columns(static_cast<size_t>(channelCount))
{
    setObjectName(QStringLiteral("voiceDialog"));
    setWindowTitle(tr("Voices"));
    setModal(false);

    // Row 0 holds the channel headers and rows 1 to 7 the settings; column 0 holds the row labels
    // and grid column n channel n's fields.
    auto *grid = new QGridLayout;
    m_pitchLabel = new QLabel(tr("&Pitch:"));
    m_pitchLabel->setObjectName(QStringLiteral("pitchLabel"));
    m_variationLabel = new QLabel(tr("Va&riation:"));
    m_variationLabel->setObjectName(QStringLiteral("variationLabel"));
    m_seedLabel = new QLabel(tr("&Seed:"));
    m_seedLabel->setObjectName(QStringLiteral("seedLabel"));
    m_seedLabel->setToolTip(tr("With a seed a phrase draws the same variation and variants each time it is added; "
                               "empty, the draws are new at each Add."));
    m_pacingLabel = new QLabel(tr("P&acing:"));
    m_pacingLabel->setObjectName(QStringLiteral("pacingLabel"));
    m_pacingLabel->setToolTip(tr("As played: each clip at the first tick after the one before has ended. Back to "
                                 "back: each clip right after the one before. Then the pause."));
    m_wordPauseLabel = new QLabel(tr("&Word pause:"));
    m_wordPauseLabel->setObjectName(QStringLiteral("wordPauseLabel"));
    m_wordPauseLabel->setToolTip(tr("The pause after a space, in place of the channel's pause there; empty, the "
                                    "channel's pause."));
    m_punctuationPauseLabel = new QLabel(tr("P&unctuation pause:"));
    m_punctuationPauseLabel->setObjectName(QStringLiteral("punctuationPauseLabel"));
    m_punctuationPauseLabel->setToolTip(tr("The pause after . , ; : ! ? \u2026 and their forms in other scripts, in "
                                           "place of the channel's pause there; empty, the channel's pause."));
    m_silentLabel = new QLabel(tr("Si&lent characters:"));
    m_silentLabel->setObjectName(QStringLiteral("silentLabel"));
    m_silentLabel->setToolTip(tr("Characters that sound no clip and take no time, as a space between words."));
    // This order must match Column::fields, since the r-th label and each column's r-th field
    // share grid row r + 1.
    const QList<QLabel *> rowLabels = {m_pitchLabel,  m_variationLabel,        m_seedLabel,  m_pacingLabel,
                                       m_wordPauseLabel, m_punctuationPauseLabel, m_silentLabel};
    for (int row = 0; row < rowLabels.size(); ++row)
        grid->addWidget(rowLabels[row], row + 1, 0);
    for (int n = 1; n <= channelCount; ++n) {
        buildColumn(n);
        const Column &c = column(n);
        grid->addWidget(c.header, 0, n, Qt::AlignHCenter);
        const std::vector<QWidget *> fields = c.fields();
        for (size_t row = 0; row < fields.size(); ++row)
            grid->addWidget(fields[row], static_cast<int>(row) + 1, n);
    }

    m_whereLabel = new QLabel;
    m_whereLabel->setObjectName(QStringLiteral("whereLabel"));
    m_whereLabel->setTextFormat(Qt::PlainText); // a folder's name as it is spelled, never markup
    m_whereLabel->setWordWrap(true);
    m_whereLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shown, unlike the main window's hidden announcer: here the notice is read as a status line
    // under the fields as well as spoken.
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
    // The fields follow Column::fields order within each column, so channel 1's seven fields come
    // before channel 2's.
    for (const Column &c : m_columns) {
        for (QWidget *w : c.fields()) {
            if (previous)
                setTabOrder(previous, w);
            previous = w;
        }
    }
    // The last field of the last column leads on to Close.
    setTabOrder(previous, close);

    // Single-shot and restarted by each step, so a run of arrow presses commits once, StepCommitMs
    // after the last of them.
    m_stepTimer = new QTimer(this);
    m_stepTimer->setObjectName(QStringLiteral("stepTimer"));
    m_stepTimer->setSingleShot(true);
    m_stepTimer->setInterval(StepCommitMs);
    connect(m_stepTimer, &QTimer::timeout, this, &VoiceDialog::commitPending);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    // The connection is kept so the destructor can cut it: the signal comes from the application
    // object, which outlives this dialog.
    m_focusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { followFocus(now); });
    // Until a field has the focus, the row labels' access keys reach channel 1's column; no buddy
    // is set yet, so followFocus sets all seven.
    followFocus(m_columns.front().pitchBox);
}

VoiceDialog::~VoiceDialog()
{
    // The base classes hide the dialog and delete the fields, which moves the focus and ends
    // their editing: nothing of that may reach this class's members, which are gone by then.
    disconnect(m_focusWatch);
    // disconnect(this) cuts every connection from the field to this dialog, the commit lambdas
    // included.
    for (const Column &c : m_columns) {
        for (QWidget *field : c.fields())
            field->disconnect(this);
    }
    m_stepTimer->disconnect(this);
}

// Grid row order and tab order both come from this list, as does followFocus's search for the
// focused column.
std::vector<QWidget *> VoiceDialog::Column::fields() const
{
    return {pitchBox, variationBox, seedField, pacingBox, wordPauseField, punctuationPauseField, silentField};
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
    // The store keeps tenths of a semitone; the box shows semitones with one decimal, and commit
    // multiplies by 10 and rounds back to tenths.
    c.pitchBox->setRange(Voice::MinPitchTenths / 10.0, Voice::MaxPitchTenths / 10.0);
    // The arrows step by tenths, Page Up and Down by whole semitones.
    c.pitchBox->setSingleStep(0.1);
    c.pitchBox->setSuffix(tr("\u00a0st"));
    c.pitchBox->setAlignment(Qt::AlignRight);
    // Typed digits then emit valueChanged only on Return or leaving the box, so typing does not
    // start the step timer at each key.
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
    // The field is made wide enough for the largest quint64, 18446744073709551615, with room for
    // the frame.
    const int widest = c.seedField->fontMetrics().horizontalAdvance(
        QString::number(std::numeric_limits<quint64>::max()));
    c.seedField->setMinimumWidth(widest + 16);

    c.pacingBox = new QComboBox;
    c.pacingBox->setObjectName(numbered("pacingBox", n));
    c.pacingBox->setAccessibleName(tr("Pacing, channel %1").arg(n));
    // Each item carries its Pacing as int data; commit and showVoice map through that data, never
    // through the item's index.
    c.pacingBox->addItem(tr("As played"), static_cast<int>(Pacing::AsPlayed));
    c.pacingBox->addItem(tr("Back to back"), static_cast<int>(Pacing::BackToBack));

    const auto pauseField = [&](const char *name, const QString &accessibleName, const QString &description) {
        auto *field = new QLineEdit;
        field->setObjectName(numbered(name, n));
        field->setAccessibleName(accessibleName);
        field->setAccessibleDescription(description);
        field->setPlaceholderText(tr("Channel's pause"));
        field->setAlignment(Qt::AlignRight);
        // Digits only; past the largest pause is refused when it is committed.
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), field));
        return field;
    };
    c.wordPauseField = pauseField("wordPauseField", tr("Word pause, channel %1").arg(n),
                                  tr("Milliseconds after a space, 0 to 32767; empty: the channel's pause"));
    c.punctuationPauseField = pauseField("punctuationPauseField", tr("Punctuation pause, channel %1").arg(n),
                                         tr("Milliseconds after punctuation, 0 to 32767; empty: the channel's pause"));

    c.silentField = new QLineEdit;
    c.silentField->setObjectName(numbered("silentField", n));
    c.silentField->setAccessibleName(tr("Silent characters, channel %1").arg(n));
    c.silentField->setAccessibleDescription(
        tr("Each character typed here, a space too, is silent: it takes its place in the queue but sounds no clip "
           "and takes no time. Empty: every character sounds."));
    c.silentField->setPlaceholderText(tr("None"));
    c.silentField->setMaxLength(MaxSilentLength);

    // An arrow or wheel step is only noted: the channel joins m_pending and the timer starts over.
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
    // activated fires only on a user's choice, not on showVoice's setCurrentIndex, so refilling a
    // column commits nothing.
    connect(c.pacingBox, &QComboBox::activated, this, [this, n] { commit(n); });
    for (QLineEdit *field : {c.wordPauseField, c.punctuationPauseField, c.silentField})
        connect(field, &QLineEdit::editingFinished, this, [this, n] { commit(n); });
}

void VoiceDialog::showFolder(const QString &folder)
{
    // Pending steps are dropped rather than committed: the columns are refilled from the store as
    // it now stands.
    m_stepTimer->stop();
    m_pending.clear();
    for (int n = 1; n <= static_cast<int>(m_columns.size()); ++n)
        showVoice(n);
    // The full path of VoiceFile::FileName inside the folder, with the platform's separators.
    m_whereLabel->setText(tr("Kept in %1").arg(QDir::toNativeSeparators(QDir(folder).filePath(VoiceFile::FileName))));
    m_statusLabel->withdraw();
}

void VoiceDialog::commitPending()
{
    m_stepTimer->stop();
    // Iterating over a copy taken with std::exchange keeps the loop valid while each commit
    // removes its channel from m_pending.
    const QSet<int> pending = std::exchange(m_pending, {});
    for (const int n : pending)
        commit(n);
}

void VoiceDialog::hideEvent(QHideEvent *event)
{
    // Steps still waiting on the timer are stored before the dialog goes, so closing it within
    // StepCommitMs loses none.
    commitPending();
    QDialog::hideEvent(event);
}

void VoiceDialog::commit(int n)
{
    // With n removed and nothing else waiting, stopping the timer keeps a later tick from
    // committing this channel a second time.
    m_pending.remove(n);
    if (m_pending.isEmpty())
        m_stepTimer->stop();
    Column &c = column(n);
    const Voice before = m_store.voice(n);
    Voice voice;
    // Rounding, not truncation: 2.3 times 10 may come out as 22.999..., which lround makes 23
    // tenths rather than 22.
    voice.pitchTenths = static_cast<int32_t>(std::lround(c.pitchBox->value() * 10));
    voice.variationCents = c.variationBox->value();
    QString told;
    if (const QString seed = c.seedField->text(); !seed.isEmpty()) {
        bool ok = false;
        // Twenty digits reach past 18446744073709551615; toULongLong then fails, the stored seed
        // stays and the refusal is told.
        voice.seed = seed.toULongLong(&ok);
        if (!ok) { // only a number past the largest gets here: the field takes digits alone
            voice.seed = m_store.voice(n).seed;
            told = tr("A seed is a whole number from 0 to %1, so channel %2 keeps its seed.")
                       .arg(std::numeric_limits<quint64>::max())
                       .arg(n);
        }
    }
    voice.pacing = static_cast<Pacing>(c.pacingBox->currentData().toInt());
    // Empty text unsets the pause and a value from 0 to MaxPauseMs is taken; anything else keeps
    // the stored value and appends its refusal to told, so two bad pauses give both refusals in
    // one notice, separated by a space.
    const auto readPause = [&](QLineEdit *field, const std::optional<int32_t> &kept, const QString &refusal) {
        const QString text = field->text();
        if (text.isEmpty())
            return std::optional<int32_t>();
        bool ok = false;
        const int ms = text.toInt(&ok);
        if (ok && ms >= 0 && ms <= Voice::MaxPauseMs)
            return std::optional<int32_t>(ms);
        told = told.isEmpty() ? refusal : told + u' ' + refusal;
        return kept;
    };
    voice.wordPauseMs = readPause(c.wordPauseField, before.wordPauseMs,
                                  tr("A word pause is 0 to %1 milliseconds, so channel %2 keeps its word pause.")
                                      .arg(Voice::MaxPauseMs)
                                      .arg(n));
    voice.punctuationPauseMs =
        readPause(c.punctuationPauseField, before.punctuationPauseMs,
                  tr("A punctuation pause is 0 to %1 milliseconds, so channel %2 keeps its punctuation pause.")
                      .arg(Voice::MaxPauseMs)
                      .arg(n));
    // Read again only when edited: the characters side by side may not split back as they were
    // kept (a lone combining mark joins the character before it).
    if (c.silentField->text() == silentText(before)) {
        voice.silent = before.silent;
    } else {
        // A character the voice already counts silent is not added again, so typing "aa" keeps a
        // single "a".
        for (const QString &character : Sequencer::splitCharacters(c.silentField->text())) {
            if (!voice.isSilent(character))
                voice.silent << character;
        }
    }
    // Leaving a field unchanged tells nothing, and keeps what was told before (say, that the
    // folder cannot be written).
    if (told.isEmpty() && voice == before) {
        showVoice(n);
        return;
    }
    // The store's message, empty when it has nothing to tell, follows any refusal after a space;
    // either alone stands without one.
    const QString stored = m_store.setVoice(n, voice);
    told = told.isEmpty() || stored.isEmpty() ? told + stored : told + u' ' + stored;
    // Refilling from the store puts refused fields back to the values kept, so the screen always
    // shows what is stored.
    showVoice(n);
    if (told.isEmpty()) {
        // A change that went through with nothing to tell withdraws the notice of an earlier one.
        m_statusLabel->withdraw();
        return;
    }
    m_statusLabel->announce(told);
    // A notice of several lines needs more height at this width: the dialog grows rather than
    // squeeze the fields above it.
    layout()->activate();
    // Asked after the layout is activated, the height for this width includes the new notice's
    // wrapped lines.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height())
        resize(width(), needed);
}

void VoiceDialog::showVoice(int n)
{
    Column &c = column(n);
    const Voice &voice = m_store.voice(n);
    // Blocking keeps these setters from starting the step timer or committing; the line edits need
    // no blocker, as setText does not emit editingFinished.
    const QSignalBlocker pitch(c.pitchBox), variation(c.variationBox), seed(c.seedField), pacing(c.pacingBox);
    c.pitchBox->setValue(voice.pitchTenths / 10.0);
    c.variationBox->setValue(voice.variationCents);
    const QString seedText = voice.seed ? QString::number(*voice.seed) : QString();
    if (c.seedField->text() != seedText)
        c.seedField->setText(seedText);
    c.pacingBox->setCurrentIndex(c.pacingBox->findData(static_cast<int>(voice.pacing)));
    // A space or a tab in the field cannot be seen: the tip names each character.
    QStringList names;
    // For example, a silent space and tab give the tip "Silent: space, U+0009".
    for (const QString &character : voice.silent) {
        if (character == QLatin1String(" "))
            names << tr("space");
        else if (character.size() == 1 && (character.front().isSpace() || !character.front().isPrint()))
            names << QStringLiteral("U+%1").arg(character.front().unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            names << character;
    }
    c.silentField->setToolTip(names.isEmpty() ? QString() : tr("Silent: %1").arg(names.join(QStringLiteral(", "))));
    // Set only when it differs, so that the cursor stays where it was.
    for (const auto &[field, text] : {std::pair{c.wordPauseField, pauseText(voice.wordPauseMs)},
                                      std::pair{c.punctuationPauseField, pauseText(voice.punctuationPauseMs)},
                                      std::pair{c.silentField, silentText(voice)}}) {
        if (field->text() != text)
            field->setText(text);
    }
}

void VoiceDialog::followFocus(QWidget *now)
{
    // Elsewhere (Close, another window) the keys stay with the column they had.
    const Column *at = nullptr;
    for (const Column &c : m_columns) {
        for (const QWidget *w : c.fields()) {
            // The focus may land inside a field rather than on it, so a field that is an ancestor
            // of the focused widget counts as well.
            if (now && (now == w || w->isAncestorOf(now)))
                at = &c;
        }
    }
    // m_pitchLabel's buddy stands for all seven, since they are always set together; an unchanged
    // column leaves them all as they are.
    if (!at || m_pitchLabel->buddy() == at->pitchBox)
        return;
    m_pitchLabel->setBuddy(at->pitchBox);
    m_variationLabel->setBuddy(at->variationBox);
    m_seedLabel->setBuddy(at->seedField);
    m_pacingLabel->setBuddy(at->pacingBox);
    m_wordPauseLabel->setBuddy(at->wordPauseField);
    m_punctuationPauseLabel->setBuddy(at->punctuationPauseField);
    m_silentLabel->setBuddy(at->silentField);
}
