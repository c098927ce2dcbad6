#pragma once

#include <QDialog>
#include <QSet>

#include <vector>

class NoticeAnnouncer;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimer;
class VoiceStore;

// File > Voices: each channel's pitch, variation, seed, pacing and pause rules, side by side. Not modal: the window
// goes on playing meanwhile. A value counts once it is committed (Return, leaving the field, or
// a pause after stepping with the arrows); then the store writes the clip folder's voices file and
// whatever it tells is shown here and spoken.
class VoiceDialog : public QDialog
{
    Q_OBJECT

public:
    // A pause this long after the last arrow step commits a stepped value: holding an arrow down
    // writes the file once, not at every step.
    static constexpr int StepCommitMs = 500;
    // Silent characters a channel takes, in UTF-16 units: percent-encoded, three channels of them
    // stay well inside the largest voices file that is read back.
    static constexpr int MaxSilentLength = 1000;

    // The store belongs to the window and outlives the dialog; channels are 1 to channelCount.
    VoiceDialog(VoiceStore &store, int channelCount, QWidget *parent = nullptr);
    ~VoiceDialog() override;

    // Shows the voices of the folder the store has just opened; a change still waiting is dropped
    // (commitPending first to keep it).
    void showFolder(const QString &folder);
    // Commits the values still waiting for their step pause.
    void commitPending();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    // One channel's column, owned by the layout.
    struct Column {
        QLabel *header = nullptr;
        QDoubleSpinBox *pitchBox = nullptr;
        QSpinBox *variationBox = nullptr;
        QLineEdit *seedField = nullptr;
        QComboBox *pacingBox = nullptr;
        QLineEdit *wordPauseField = nullptr;        // empty: the channel's pause
        QLineEdit *punctuationPauseField = nullptr; // likewise
        QLineEdit *silentField = nullptr;
        // The fields top to bottom: the order of the tab key and of the row labels.
        std::vector<QWidget *> fields() const;
    };

    void buildColumn(int channel);
    void commit(int channel);
    void showVoice(int channel);
    // The row labels' access keys reach the row's field in the column that holds the focus.
    void followFocus(QWidget *now);
    Column &column(int channel) { return m_columns.at(static_cast<size_t>(channel - 1)); }

    VoiceStore &m_store;
    std::vector<Column> m_columns;
    // Owned by the layout.
    QLabel *m_pitchLabel = nullptr;
    QLabel *m_variationLabel = nullptr;
    QLabel *m_seedLabel = nullptr;
    QLabel *m_pacingLabel = nullptr;
    QLabel *m_wordPauseLabel = nullptr;
    QLabel *m_punctuationPauseLabel = nullptr;
    QLabel *m_silentLabel = nullptr;
    QLabel *m_whereLabel = nullptr;
    NoticeAnnouncer *m_statusLabel = nullptr; // what the store told, also told to a screen reader
    QTimer *m_stepTimer = nullptr;
    QSet<int> m_pending; // channels whose stepped values wait for the step pause
    QMetaObject::Connection m_focusWatch;
};
