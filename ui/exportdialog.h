#pragma once

#include "phraseexporter.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class ExportHandover;
class QComboBox;
class QDialogButtonBox;
class QFileDialog;
class NoticeAnnouncer;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThread;

// File > Export Phrase: writes a channel's current phrase and pause in its voice as one WAV file. Not modal:
// the export runs on a thread of its own and reports by queued calls, so the window goes on
// playing and answering; an export longer than half a second shows its progress and Cancel.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    // What the dialog reads of the window when an export starts: a channel's phrase, pause text
    // and voice (none: the default), and the clip folder.
    struct Source {
        int channelCount = 0;
        std::function<QString(int channel)> phrase;
        std::function<QString(int channel)> pause;
        std::function<Voice(int channel)> voice;
        std::function<QString()> folder;
    };

    explicit ExportDialog(Source source, QWidget *parent = nullptr);
    // Cancels an export under way and waits a moment for its end; one stuck in the system
    // (a write to a file system that does not answer) is left behind, never waited on.
    ~ExportDialog() override;

    // The channel the next export takes, 1 to the count.
    void setChannel(int channel);
    void setTarget(const QString &file);
    bool isExporting() const { return m_thread != nullptr; }

public slots:
    void startExport();
    void cancelExport();

signals:
    // The export has ended, well or not; message is what the dialog shows.
    void exportEnded(bool done, const QString &message);

private:
    void chooseTarget();
    // Sets the pacing box to the chosen channel's voice; the user may change it for this export.
    void takeChannelsPacing();
    void finishExport(const PhraseExporter::Result &result);
    void showProgress(int64_t done, int64_t total);
    // Shows a result or refusal and has a screen reader announce it.
    void tell(const QString &message);

    Source m_source;
    // Owned by the layouts.
    QComboBox *m_channelBox = nullptr;
    QComboBox *m_pacingBox = nullptr;
    QLineEdit *m_targetField = nullptr;
    QPushButton *m_browseButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_cancelButton = nullptr;
    NoticeAnnouncer *m_statusLabel = nullptr; // results and refusals, also told to a screen reader
    QDialogButtonBox *m_buttons = nullptr;
    QPushButton *m_exportButton = nullptr;
    QFileDialog *m_fileDialog = nullptr; // a child window, made on first use

    QThread *m_thread = nullptr; // the export under way, if any
    QString m_exportingTo;       // its file, relative names resolved
    std::shared_ptr<ExportHandover> m_handover; // shared with the export's thread
};
