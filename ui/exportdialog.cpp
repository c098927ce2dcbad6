#include "exportdialog.h"

#include "exporttarget.h"
#include "noticeannouncer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace {
// Exports shorter than this end before a progress bar could tell anything.
constexpr int ProgressDelayMs = 500;
// A cancelled export ends within one bounded piece of work; one that has not by then is stuck
// in the system, and closing the program does not wait for it.
constexpr int EndWaitMs = 2000;
} // namespace

// What the export's thread and the dialog share: the cancel request one way, and the thread's
// reports the other, which stop once the dialog is gone.
class ExportHandover
{
public:
    explicit ExportHandover(ExportDialog *dialog) : m_dialog(dialog) {}

    const std::atomic<bool> *cancelFlag() const { return &m_cancel; }
    void cancel() { m_cancel.store(true); }

    // From the export's thread: runs call on the dialog's thread, unless the dialog is gone.
    template<typename Call>
    void post(Call call)
    {
        const std::lock_guard lock(m_mutex);
        if (m_dialog)
            QMetaObject::invokeMethod(m_dialog, std::move(call), Qt::QueuedConnection);
    }
    // From the dialog's destructor: nothing is posted to it after this.
    void detach()
    {
        const std::lock_guard lock(m_mutex);
        m_dialog = nullptr;
    }

private:
    std::atomic<bool> m_cancel = false;
    std::mutex m_mutex;
    ExportDialog *m_dialog = nullptr; // guarded by m_mutex
};

ExportDialog::ExportDialog(Source source, QWidget *parent) : QDialog(parent), m_source(std::move(source))
{
    setObjectName(QStringLiteral("exportDialog"));
    setWindowTitle(tr("Export Phrase"));
    setModal(false);

    m_channelBox = new QComboBox;
    m_channelBox->setObjectName(QStringLiteral("channelBox"));
    m_channelBox->setAccessibleName(tr("Channel"));
    for (int n = 1; n <= m_source.channelCount; ++n)
        m_channelBox->addItem(tr("Channel %1").arg(n), n);
    m_pacingBox = new QComboBox;
    m_pacingBox->setObjectName(QStringLiteral("pacingBox"));
    m_pacingBox->setAccessibleName(tr("Pacing"));
    m_pacingBox->addItem(tr("As played"), static_cast<int>(Pacing::AsPlayed));
    m_pacingBox->addItem(tr("Back to back"), static_cast<int>(Pacing::BackToBack));
    m_targetField = new QLineEdit;
    m_targetField->setObjectName(QStringLiteral("targetField"));
    m_targetField->setAccessibleName(tr("File"));
    m_targetField->setMinimumWidth(280);
    m_browseButton = new QPushButton(tr("&Browse\u2026"));
    m_browseButton->setObjectName(QStringLiteral("browseButton"));
    m_browseButton->setAccessibleName(tr("Browse"));
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_targetField);
    fileRow->addWidget(m_browseButton);

    auto *form = new QFormLayout;
    form->addRow(tr("&Channel:"), m_channelBox);
    form->addRow(tr("&Pacing:"), m_pacingBox);
    // A row of two widgets gets no buddy from the form: the label names the field itself.
    auto *fileLabel = new QLabel(tr("&File:"));
    fileLabel->setBuddy(m_targetField);
    form->addRow(fileLabel, fileRow);

    m_progressBar = new QProgressBar;
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setAccessibleName(tr("Export progress"));
    m_cancelButton = new QPushButton(tr("Cancel"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(tr("Cancel export"));
    auto *progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progressBar);
    progressRow->addWidget(m_cancelButton);
    m_progressBar->hide();
    m_cancelButton->hide();

    m_statusLabel = new NoticeAnnouncer(NoticeAnnouncer::Look::Shown, this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    m_exportButton = m_buttons->addButton(tr("&Export"), QDialogButtonBox::AcceptRole);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setAccessibleName(tr("Export"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(progressRow);
    layout->addWidget(m_statusLabel);
    layout->addWidget(m_buttons);
    // Only now that the box is the dialog's does Export stay the button Return presses: made
    // default before, it loses that to the first button the focus passes over.
    m_exportButton->setDefault(true);

    connect(m_channelBox, &QComboBox::currentIndexChanged, this, &ExportDialog::takeChannelsPacing);
    connect(m_browseButton, &QPushButton::clicked, this, &ExportDialog::chooseTarget);
    connect(m_cancelButton, &QPushButton::clicked, this, &ExportDialog::cancelExport);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &ExportDialog::startExport);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
}

ExportDialog::~ExportDialog()
{
    if (!m_thread)
        return;
    m_handover->detach();
    m_handover->cancel();
    if (m_thread->wait(QDeadlineTimer(EndWaitMs))) {
        delete m_thread;
        return;
    }
    // Left to run until the program ends; its half-written file goes now.
    qWarning("The export to %s does not end; it is left behind.", qPrintable(m_exportingTo));
    ExportTarget::removeTemporaries();
}

void ExportDialog::setChannel(int channel)
{
    const int index = m_channelBox->findData(channel);
    if (index < 0 || isExporting())
        return;
    m_channelBox->setCurrentIndex(index);
    // The voice may have changed since the dialog last showed that channel.
    takeChannelsPacing();
}

void ExportDialog::takeChannelsPacing()
{
    if (!m_source.voice || isExporting())
        return;
    const int index = m_pacingBox->findData(static_cast<int>(m_source.voice(m_channelBox->currentData().toInt()).pacing));
    if (index >= 0)
        m_pacingBox->setCurrentIndex(index);
}

void ExportDialog::setTarget(const QString &file)
{
    m_targetField->setText(file);
}

void ExportDialog::chooseTarget()
{
    if (!m_fileDialog) {
        m_fileDialog = new QFileDialog(this, tr("Export Phrase To"), m_source.folder(), tr("WAV files (*.wav)"));
        m_fileDialog->setObjectName(QStringLiteral("exportFileDialog"));
        m_fileDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_fileDialog->setDefaultSuffix(QStringLiteral("wav"));
        connect(m_fileDialog, &QFileDialog::fileSelected, m_targetField, &QLineEdit::setText);
    }
    m_fileDialog->open();
}

void ExportDialog::startExport()
{
    if (m_thread)
        return;
    const QString named = m_targetField->text();
    if (named.isEmpty() || named == QLatin1String("-")) {
        tell(tr("Choose the file to write."));
        return;
    }
    // A bare name lands in the folder Browse shows, not in the program's working directory.
    const QString target = QDir(m_source.folder()).absoluteFilePath(named);
    const int channel = m_channelBox->currentData().toInt();
    PhraseExporter::Request request;
    request.folder = m_source.folder();
    request.phrase = m_source.phrase(channel);
    request.pause = m_source.pause(channel);
    if (m_source.voice)
        request.voice = m_source.voice(channel);
    request.pacing = static_cast<Pacing>(m_pacingBox->currentData().toInt());
    request.target = target;
    m_exportingTo = target;

    m_handover = std::make_shared<ExportHandover>(this);
    m_statusLabel->announce(tr("Exporting\u2026"));
    m_progressBar->setRange(0, 1000);
    m_progressBar->setValue(0);
    // The focus waits in the file field, read-only meanwhile: sent from one disabled control to
    // the next, it would leave a screen reader reading the whole dialog again with the result.
    m_targetField->setFocus();
    m_targetField->setReadOnly(true);
    m_exportButton->setEnabled(false);
    m_channelBox->setEnabled(false);
    m_pacingBox->setEnabled(false);
    m_browseButton->setEnabled(false);

    // The export reaches the dialog only by queued calls; the dialog outlives the thread.
    m_thread = QThread::create([this, request, handover = m_handover] {
        const PhraseExporter::Result result = PhraseExporter::run(
            request,
            [this, &handover](int64_t done, int64_t total) {
                handover->post([this, done, total] { showProgress(done, total); });
            },
            handover->cancelFlag());
        handover->post([this, result] { finishExport(result); });
    });
    m_thread->start();
    QTimer::singleShot(ProgressDelayMs, this, [this, handover = m_handover] {
        if (m_thread && handover == m_handover) {
            m_progressBar->show();
            m_cancelButton->show();
        }
    });
}

void ExportDialog::cancelExport()
{
    if (m_handover)
        m_handover->cancel();
}

void ExportDialog::showProgress(int64_t done, int64_t total)
{
    if (total > 0)
        m_progressBar->setValue(static_cast<int>(done * 1000 / total));
}

void ExportDialog::finishExport(const PhraseExporter::Result &result)
{
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_progressBar->hide();
    m_cancelButton->hide();
    m_exportButton->setEnabled(true);
    m_channelBox->setEnabled(true);
    m_pacingBox->setEnabled(true);
    m_targetField->setReadOnly(false);
    m_browseButton->setEnabled(true);
    const bool done = result.status == PhraseExporter::Status::Done;
    const QString message = done ? tr("Exported to %1.").arg(m_exportingTo) : result.message;
    // Wherever the focus went meanwhile, back in the file field a second Return exports again
    // rather than closing the dialog.
    m_targetField->setFocus();
    tell(message);
    emit exportEnded(done, message);
}

void ExportDialog::tell(const QString &message)
{
    m_statusLabel->announce(message);
    // A long message needs more lines at this width: the dialog grows rather than squeeze the
    // fields above it.
    layout()->activate();
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height())
        resize(width(), needed);
}
