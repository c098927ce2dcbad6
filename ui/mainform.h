#pragma once

#include "module1.h"
#include "sequencer.h"
#include "sequencerview.h"
#include "windowtimer.h"

#include <QMainWindow>

#include <array>
#include <memory>

class AudioOutput;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class Vundra;

// The working window: three channel rows, the display fields, Stop and Exit, the menu,
// and the four timers. Its handlers are one-line calls into the sequencer and the
// phrase-list code. Every control carries its name as its object name.
class MainForm : public QMainWindow, private SequencerView
{
    Q_OBJECT

public:
    explicit MainForm(AudioOutput &output, QWidget *parent = nullptr);
    ~MainForm() override;

    // The queue reset, then the phrase lists from "list.txt".
    void Form_Load();

    Sequencer &sequencer() { return m_sequencer; }
    Module1 &player() { return m_player; }
    // The picture window, once the menu has opened it.
    Vundra *pictureWindow() const { return m_vundra.get(); }

private:
    struct Row {
        QGroupBox *frame = nullptr;
        QComboBox *combo = nullptr;
        QLineEdit *interval = nullptr;
        QPushButton *add = nullptr;
        QPushButton *save = nullptr;
    };

    void buildControls();
    void buildMenu();
    void setTabOrder();
    void applyDisplayColours();
    Row &row(int channel) { return m_rows.at(static_cast<size_t>(channel - 1)); }
    const Row &row(int channel) const { return m_rows.at(static_cast<size_t>(channel - 1)); }

    // Handlers.
    void Add1_Click() { m_sequencer.add(1); }
    void Add2_Click() { m_sequencer.add(2); }
    void Add3_Click() { m_sequencer.add(3); }
    void Save1_Click() { savePhraseList(1); }
    void Save2_Click() { savePhraseList(2); }
    void Save3_Click() { savePhraseList(3); }
    void Stop_Click() { m_sequencer.stop(); }
    void Exit_Click();
    void Timer1_Timer() { m_sequencer.pollTick(); }
    void TimerC1_Timer() { m_sequencer.pauseTick(1); }
    void TimerC2_Timer() { m_sequencer.pauseTick(2); }
    void TimerC3_Timer() { m_sequencer.pauseTick(3); }
    void smExit_Click(int index);
    void smVUNDRA_Click(int index);

    void savePhraseList(int channel);
    // Empties the three lists, keeping each edit text, and fills them from "list.txt"; when the
    // file cannot be read back, from the phrases just saved.
    void ReloadPhraseLists(const QStringList &saved);
    void fillPhraseLists(const QStringList &phrases);
    static void appendKeepingEditText(QComboBox *combo, const QStringList &items);

    // A notice that blocks nothing: a balloon at the control, and the control marked until it is edited.
    void showNotice(QWidget *at, const QString &message, QLineEdit *mark);

    // SequencerView
    QString channelText(int channel) const override;
    QString intervalText(int channel) const override;
    int historyCount(int channel) const override;
    QString historyItem(int channel, int index) const override;
    void appendHistory(int channel, const QString &phrase) override;
    void setText4(const QString &text) override;
    void setText5(const QString &text) override;
    void setScrollPositions(int value) override;
    void refuseAdd(int channel, Field field, const QString &message) override;

protected:
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Controls, owned by the widget tree.
    QGroupBox *Frame1 = nullptr;
    QLineEdit *Text4 = nullptr;
    QLineEdit *Text5 = nullptr;
    QLabel *Label1 = nullptr;
    QScrollBar *HScroll1 = nullptr;
    QScrollBar *HScroll2 = nullptr;
    QPushButton *Stop = nullptr;
    QPushButton *Exit = nullptr;
    std::array<Row, 3> m_rows;

    // The timers come first: the sequencer is built over them. QObject children of this window.
    QTimer *Timer1 = new QTimer(this);
    std::array<QTimer *, 3> m_pauseTimers{new QTimer(this), new QTimer(this), new QTimer(this)};
    WindowTimer m_poll{Timer1};
    std::array<WindowTimer, 3> m_pause{WindowTimer(m_pauseTimers[0]), WindowTimer(m_pauseTimers[1]),
                                       WindowTimer(m_pauseTimers[2])};
    Module1 m_player;
    Sequencer m_sequencer;
    std::unique_ptr<Vundra> m_vundra; // a window of its own, not owned by this one's widget tree
    QString m_startNotice;            // told once the window shows
};
