#pragma once

#include "phrasefile.h"
#include "pitchedclipsource.h"
#include "sequencer.h"
#include "sequencerview.h"
#include "voicestore.h"
#include "windowtimer.h"

#include <QDir>
#include <QMainWindow>
#include <QSet>

#include <array>
#include <memory>

class AudioSink;
class ExportDialog;
class QAction;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;
class NoticeAnnouncer;
class PictureWindow;
class VoiceDialog;
struct SinkChoice;

// The working window: three channel rows, the two displays, Stop and Exit, the menu, and
// the timers that pace playback. Its slots are one-line calls into the sequencer and the
// phrase-list code. Every control's object name is its member's name.
class MainWindow : public QMainWindow, private SequencerView
{
    Q_OBJECT

public:
    // The rows of the layout table; the sequencer gets as many channels.
    static constexpr int ChannelCount = 3;

    explicit MainWindow(AudioSink &sink, QWidget *parent = nullptr);
    ~MainWindow() override;

    // What the window does before it first shows: an empty queue, and the phrase lists
    // filled from "list.txt".
    void resetQueueAndLoadPhraseLists();
    // The same in the program, which was started in `startedIn`: the window also names the clip
    // folder when it is another, and says so when the folder has no clips.
    void prepareFirstShow(const QString &startedIn, const QString &folder);
    // The folder the window works in: its "sounds/" holds the clips, its "list.txt" the phrases.
    const QString &clipFolder() const { return m_folder; }

    Sequencer &sequencer() { return m_sequencer; }
    // The picture window, once the menu has opened it.
    PictureWindow *pictureWindow() const { return m_pictureWindow.get(); }
    // The folder chooser, once the menu has opened it.
    QFileDialog *folderDialog() const { return m_folderDialog; }
    // The export dialog, once the menu has opened it.
    ExportDialog *exportDialog() const { return m_exportDialog; }
    // The voices dialog, once the menu has opened it.
    VoiceDialog *voiceDialog() const { return m_voiceDialog; }
    // How long a notice's balloon stays; tests shorten it.
    void setNoticeTimeout(int ms) { m_noticeMs = ms; }
    // Which sink plays and why, as Stop's hover text; a choice the user would not expect is
    // also logged.
    void showSoundOutput(const SinkChoice &choice);

public slots:
    void addPhrase(int channel) { m_sequencer.add(channel); }
    void savePhraseList(int channel);
    // Empties the queue and silences the channels.
    void stopPlayback();
    // Ends the program at once: no timer tick or other handler runs after it.
    void exitProgram();
    void showPictureWindow();
    // Opens the export dialog for the channel whose controls last had the focus.
    void showExportDialog();
    // Opens the channels' voices of the clip folder, without waiting for the dialog.
    void showVoiceDialog();
    // Opens the folder chooser without waiting for it: a chosen folder comes to openClipFolder.
    void chooseClipFolder();
    // Works in `folder` from now on: stops playback, fills the lists from its "list.txt" and
    // remembers it for the next start. A folder that cannot be entered changes nothing.
    void openClipFolder(const QString &folder);
    // PipeWire's own sink failed and the PulseAudio sink plays from now on: a notice at Stop,
    // which keeps it as its hover text.
    void soundOutputFellBack();

protected:
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // One channel's controls, owned by the widget tree.
    struct ChannelRow {
        QGroupBox *box = nullptr;
        QComboBox *phraseBox = nullptr;
        QLineEdit *pauseField = nullptr;
        QPushButton *addButton = nullptr;
        QPushButton *saveButton = nullptr;
        QSet<QString> history; // the phrase box's items, to tell a new phrase without a scan
    };

    void buildControls();
    void buildChannelRow(int channel);
    // Translated captions wider than their buttons widen the columns they stand in, and the window.
    void widenForCaptions();
    void fitPauseFields();
    void buildMenu();
    std::unique_ptr<Timer> makePauseTimer(int channel);
    void setTabOrder();
    void applyDisplayColours();
    ChannelRow &row(int channel) { return m_rows.at(static_cast<size_t>(channel - 1)); }
    const ChannelRow &row(int channel) const { return m_rows.at(static_cast<size_t>(channel - 1)); }

    // Replaces the three lists' items with the phrases of "list.txt", keeping each edit text.
    // Returns what the user should be told: nothing when the list was read or is not there.
    QString loadPhraseLists();
    // The same after a save; when the file cannot be read back, from the phrases just saved.
    void reloadPhraseLists(const QStringList &saved);
    void clearPhraseLists();
    void fillPhraseLists(const QStringList &phrases);
    static void appendKeepingEditText(QComboBox *box, const QStringList &items);
    // Names the clip folder where the user can see it when it is not the start directory;
    // returns the notice for a folder without clips.
    QString showClipFolder();
    // Why a Save must not write "list.txt" now (the folder is gone, the list leads out of it,
    // another writer changed it); empty when it may.
    QString reasonNotToSave();
    void setClipFolder(const QString &folder);
    // Reads the clip folder's voices; returns what the user should be told about them.
    QString openVoices();
    static QString describeSoundOutput(const SinkChoice &choice);

    // A notice that blocks nothing: a balloon at the control, and the control marked until it is edited.
    void showNotice(QWidget *at, const QString &message, QLineEdit *mark);
    void showBalloon(QWidget *at, const QString &message);
    // Keeps a notice as `owner`'s tooltip and accessible description until clearNotice(owner)
    // says its cause has gone, and has a screen reader announce it.
    void holdNotice(QWidget *owner, const QString &message);
    void clearNotice(QWidget *owner);
    // A notice for the first phrase box, whose balloon shows once the window is active.
    void setPendingNotice(const QString &notice);

    // SequencerView
    QString phraseText(int channel) const override;
    QString pauseText(int channel) const override;
    Voice voice(int channel) const override { return m_voices.voice(channel); }
    bool historyContains(int channel, const QString &phrase) const override;
    void appendHistory(int channel, const QString &phrase) override;
    void showPlayingPhrase(const QString &phrase) override;
    void showSoundingClip(const QString &clip) override;
    void resetPositionBars() override;
    void refuseAdd(int channel, Field field, const QString &message) override;
    void showSilenceNotice(const QString &message) override;
    void clearSilenceNotice() override;

    // Controls, owned by the widget tree.
    QGroupBox *m_panel = nullptr; // the bordered box that holds every control
    std::array<ChannelRow, ChannelCount> m_rows;
    QLineEdit *m_playingPhraseDisplay = nullptr;
    QLineEdit *m_soundingClipDisplay = nullptr;
    QLabel *m_captionLabel = nullptr;
    std::array<QScrollBar *, 2> m_positionBars{};
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_exitButton = nullptr;
    QMenu *m_fileMenu = nullptr;
    QAction *m_exitAction = nullptr;
    QAction *m_pictureAction = nullptr;
    QAction *m_openFolderAction = nullptr;
    QAction *m_exportAction = nullptr;
    ExportDialog *m_exportDialog = nullptr; // a child window, made on first use
    QAction *m_voicesAction = nullptr;
    VoiceDialog *m_voiceDialog = nullptr; // a child window, made on first use
    int m_focusedChannel = 1;               // the channel whose controls last had the focus
    QFileDialog *m_folderDialog = nullptr; // a child window, made on first use
    NoticeAnnouncer *m_announcer = nullptr; // tells a screen reader of each notice
    QWidget *m_noticeOwner = nullptr;       // the control whose notice was announced last
    int m_noticeMs = 10000;

    // The poll timer comes first: the sequencer is built over it. A QObject child of this window,
    // as the pause timers the sequencer makes are.
    QTimer *m_pollTimer = new QTimer(this); // notices the end of a clip
    WindowTimer m_poll{m_pollTimer};
    PitchedClipSource m_clipSource; // the sequencer's: it must outlive it
    Sequencer m_sequencer;
    std::unique_ptr<PictureWindow> m_pictureWindow; // a window of its own, not in this one's widget tree
    QString m_pendingNotice;                        // told once the window is active again
    QString m_startedIn = QDir::currentPath();      // where the program was started
    QString m_folder = QDir::currentPath();         // the clip folder
    // The "list.txt" loaded was there but could not be read: the lists never showed its phrases,
    // so a save sets it aside instead of replacing it.
    bool m_listUnreadable = false;
    PhraseFile::Stamp m_listStamp; // "list.txt" as last read or written here
    VoiceStore m_voices{ChannelCount}; // the clip folder's voices, which the dialog changes
};
