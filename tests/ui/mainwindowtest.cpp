// The main window and the picture window on the offscreen platform: the layout, the
// wiring of the handlers and timers, the phrase-list flows and the notices.

#include "clipfolder.h"
#include "exportdialog.h"
#include "fakesink.h"
#include "fallbacksink.h"
#include "mainwindow.h"
#include "picturewindow.h"
#include "sinkchoice.h"
#include "testfiles.h"
#include "wavbuilder.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <sys/resource.h>
#include <csignal>
#include <cmath>
#include <memory>
#include <unistd.h>

// Registers SinkChoice with the meta-type system so it can serve as a QTest data column and be
// read back with QFETCH.
Q_DECLARE_METATYPE(SinkChoice)

namespace {

// A folder as a user keeps one: clips in sounds/ and, when given, a list.
void makeClipFolder(const QString &path, const QStringList &clips, const QByteArray &list = {})
{
    // mkpath creates the folder and sounds/ inside it in one step. Each clip becomes
    // sounds/<name>.wav: a canonical WAV with 64 data bytes of value 1 in the default Format.
    QVERIFY(QDir().mkpath(path + "/sounds"));
    for (const QString &n : clips) {
        testwav::Format f;
        testwav::writeFile((path + "/sounds/" + n + ".wav").toStdString(),
                           testwav::canonical(f, testwav::Bytes(64, 1)));
    }
    // The default argument is a null array, which means no list.txt at all. An empty but non-null
    // array would write an empty list file.
    if (!list.isNull())
        writeBytes(path + "/list.txt", list);
}

// Resolves symbolic links and "..", so a path reported by the window and one from QTemporaryDir
// compare equal even when the temporary folder is reached through a link. It yields an empty
// string for a path that does not exist.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Lists a drop-down's item texts in order; the edit text is not among them.
QStringList items(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// The name of the control that has the focus (a drop-down's edit field counts as the drop-down).
QString focusName()
{
    // Walks up from the focused widget and returns the first name that is set and not one of Qt's
    // internal "qt_" names. A drop-down's unnamed line edit therefore reports the drop-down's
    // name.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName();
    }
    return QStringLiteral("<none>");
}

// The contrast ratio of two colours as the web's accessibility guidelines define it.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each sRGB channel up to 0.03928 is divided by 12.92, a higher one is
    // linearised with exponent 2.4, and the three are weighted 0.2126, 0.7152 and 0.0722.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter luminance over the darker, with 0.05 added to each. Black on white gives (1 +
    // 0.05) / (0 + 0.05) = 21, and two equal colours give 1; the marks below must reach 4.5.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The shown notification a screen reader would read, as the accessibility tree offers it.
QAccessibleInterface *shownAlert(QAccessibleInterface *node)
{
    // An invisible node hides its whole subtree, so the search does not descend into it.
    if (!node || node->state().invisible)
        return nullptr;
    // The search is depth-first in child order and returns the first visible Notification it
    // meets.
    if (node->role() == QAccessible::Notification)
        return node;
    for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface *found = shownAlert(node->child(i)))
            return found;
    }
    return nullptr;
}

// What a screen reader is told: the names of the notifications, as the accessibility layer
// offers them, each time one is shown. A reader announces a notification when it is shown, not
// when a shown one is renamed, so a notice that does not show the object anew is never heard.
// (The offscreen platform has no bridge to pass the layer's own show events to, so the widget's
// show stands for it: Qt sends the one with the other.)
class Announcements : public QObject
{
public:
    // Installed on the application, so it sees the Show events of every widget, including notices
    // inside other windows such as the export dialog.
    Announcements() { qApp->installEventFilter(this); }
    // Hands over the names gathered since the last call and empties the list, so each check sees
    // only what its own step caused.
    QStringList takeShown() { return std::exchange(m_shown, {}); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the Show of a visible Notification counts. Renaming a notice that is already shown
        // adds nothing.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            QAccessibleInterface *object = QAccessible::queryAccessibleInterface(watched);
            if (object && object->role() == QAccessible::Notification && !object->state().invisible)
                m_shown << object->text(QAccessible::Name);
        }
        // Returns false so every event still reaches its target.
        return false;
    }

private:
    QStringList m_shown;
};

// Sets only the window, text, base and button roles; the rest keep QPalette's defaults. It serves
// as the dark row of the contrast check.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return p;
}

} // namespace

// Each slot runs on a fresh MainWindow playing on a FakeSink, inside a temporary working folder
// that init makes current. Controls are found by object name, so these names must match the
// window's.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlsSitWhereTheLayoutPutsThem_data();
    void controlsSitWhereTheLayoutPutsThem();
    void windowIsFixedCentredAndCaptioned();
    void startsWithFocusInFirstDropDownAndNothingRunning();
    void tabVisitsTheControlsInTheirOrder();
    void displayFieldsUseTheirFontsAndSystemColours();
    void menuHoldsOpenExitAndPictureWithAccessKeys();
    void exportWritesTheFocusedChannelsPhraseWhileTheWindowAnswers();
    void returnInTheExportDialogExportsAndItGrowsForItsMessage();
    void openShowsTheChooserWithoutWaitingAndWorksInTheChosenFolder_data();
    void openShowsTheChooserWithoutWaitingAndWorksInTheChosenFolder();
    void chooserClosedWithEnterLeavesNoCompletionListBehind();
    void openStopsPlaybackAndReplacesTheListsKeepingEditTexts();
    void openTellsWhatTheFolderLacks_data();
    void openTellsWhatTheFolderLacks();
    void balloonKeepsAPathOnOneLine();
    void startNamesAClipFolderElsewhereAndWarnsOfOneWithoutClips_data();
    void startNamesAClipFolderElsewhereAndWarnsOfOneWithoutClips();

    void addPlaysThroughTheRealTimers();
    void pauseOfZeroEndsAtTheNextTurnOfTheLoop();
    void refusedIntervalShowsANoticeAndMarksTheFieldUntilEdited();
    void refusedOverflowShowsHowMuchRoomIsLeft();
    void exitEndsTheLoopBeforeAnyDueTick_data();
    void exitEndsTheLoopBeforeAnyDueTick();
    void returnAddsAndPressesAndEscapeStops();
    void escapeInAnOpenDropDownOnlyClosesIt();
    void refusedMarkReadsInLightAndDarkPalettes_data();
    void refusedMarkReadsInLightAndDarkPalettes();
    void noticeStaysReachableWhileItsCauseLasts();
    void eachNoticeIsAnnouncedOnceAsItAppears();
    void noticesGoWithTheirCause();
    void stopsHoverTextSaysWhichOutputPlaysAndWhy_data();
    void stopsHoverTextSaysWhichOutputPlaysAndWhy();
    void aFailingPipeWireOutputGivesWayToPulseAudioWithOneNotice();

    void loadFillsAllThreeListsAndKeepsEditTexts();
    void loadWithoutListStartsEmpty();
    void unreadableListStartsEmptyAndSaysSo();
    void saveWritesTheChannelsListAndReloadsAllThree();
    void saveOfAnEmptyListEmptiesFileAndLists();
    void savingTwiceWritesTheSameFile();
    void failedSaveLeavesFileAndListsAndSaysSo_data();
    void failedSaveLeavesFileAndListsAndSaysSo();
    void saveKeepsAnUnreadableListAside_data();
    void saveKeepsAnUnreadableListAside();
    void saveIsRefusedWhenTheUnreadableListCannotBeSetAside();

    void pictureWindowOpensOnceCentredWithItsPhotograph();
    void pictureWindowReopensCentredAfterClose();
    void pictureWindowClosesFromTheKeyboard_data();
    void pictureWindowClosesFromTheKeyboard();
    void closingTheMainWindowEndsTheProgramClosingThePictureDoesNot();

private:
    // Each finder looks a child up by object name and returns null when none has that name.
    QComboBox *phraseBox(int n) { return m_window->findChild<QComboBox *>(QStringLiteral("phraseBox%1").arg(n)); }
    QLineEdit *edit(const QString &name) { return m_window->findChild<QLineEdit *>(name); }
    QPushButton *button(const QString &name) { return m_window->findChild<QPushButton *>(name); }
    QAction *action(const QString &name) { return m_window->findChild<QAction *>(name); }
    QTimer *timer(const QString &name) { return m_window->findChild<QTimer *>(name); }
    void makeClips(const QStringList &names);

    // The temporary working folder; the folder is deleted when this is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The working folder before init, which cleanup restores.
    QString m_oldDir;
    // The window is given a reference to this sink, so it must outlive m_window.
    std::unique_ptr<FakeSink> m_output;
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    m_output = std::make_unique<FakeSink>();
    // Built after the working folder changes, since the window's start folder, its list.txt and
    // makeClips all work from the current folder.
    m_window = std::make_unique<MainWindow>(*m_output);
}

void MainWindowTest::cleanup()
{
    // A balloon left from one slot would satisfy the next slot's QToolTip::isVisible checks early,
    // so it is hidden first.
    QToolTip::hideText();
    // The window goes before the sink it holds by reference. The old working folder is restored
    // before the temporary one is deleted.
    m_window.reset();
    m_output.reset();
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

void MainWindowTest::makeClips(const QStringList &names)
{
    // Uses the current folder at the time of the call, which init has set to the temporary folder.
    makeClipFolder(QDir::currentPath(), names);
}

void MainWindowTest::controlsSitWhereTheLayoutPutsThem_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("spoken"); // the accessible name a screen reader speaks
    // Each row's tag is the control's object name. The last column is the accessible name the
    // control must carry.
    const auto row = [](const QByteArray &name, const char *parent, int l, int t, int w, int h, const QString &spoken) {
        QTest::newRow(name) << QString::fromLatin1(parent) << QRect(l, t, w, h) << spoken;
    };
    row("panel", "clientArea", 0, 0, 8775, 3855, "Channels and playback");
    const char *boxes[] = {"channelBox1", "channelBox2", "channelBox3"};
    for (int n = 1; n <= 3; ++n) {
        const QByteArray digit = QByteArray::number(n);
        // The channel suffix; for channel 2 it makes "Pause in milliseconds, channel 2".
        const QString channel = QStringLiteral(", channel %1").arg(n);
        // Channel 3's buttons sit 10 twips lower: 250 / 15 rounds to 17 pixels, against 16 for the
        // others.
        const int buttonTop = n == 3 ? 250 : 240;
        // Channel boxes are 840 twips apart, with tops at 240, 1080 and 1920 twips, which is 16,
        // 72 and 128 pixels.
        row(boxes[n - 1], "panel", 240, 240 + 840 * (n - 1), 8295, 735, QStringLiteral("Channel %1").arg(n));
        row("phraseBox" + digit, boxes[n - 1], 120, 240, 5295, 315, "Phrase" + channel);
        row("pauseField" + digit, boxes[n - 1], 5640, 240, 495, 285, "Pause in milliseconds" + channel);
        row("addButton" + digit, boxes[n - 1], 6360, buttonTop, 735, 255, "Add" + channel);
        row("saveButton" + digit, boxes[n - 1], 7320, buttonTop, 735, 255, "Save" + channel);
    }
    row("playingPhraseDisplay", "panel", 240, 2760, 7095, 375, "Phrase playing");
    row("soundingClipDisplay", "panel", 7560, 2760, 975, 375, "Character sounding");
    // The caption's top of 3290 twips is 219.33 pixels, which rounds to 219.
    row("captionLabel", "panel", 240, 3290, 1335, 375, "VUNDRA");
    row("positionBar1", "panel", 1800, 3240, 975, 255, "Position 1");
    row("positionBar2", "panel", 3000, 3240, 1095, 255, "Position 2");
    row("stopButton", "panel", 6360, 3360, 975, 255, "Stop");
    row("exitButton", "panel", 7560, 3360, 975, 255, "Exit");
}

void MainWindowTest::controlsSitWhereTheLayoutPutsThem()
{
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    QFETCH(QString, spoken);
    auto *w = m_window->findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // Fifteen twips to the pixel, rounded to the nearest pixel.
    const auto px = [](int t) { return qRound(t / 15.0); };
    QCOMPARE(w->geometry(), QRect(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())));
    QCOMPARE(w->accessibleName(), spoken);
    // In an editable drop-down the line edit holds the focus and the typing, so it must carry the
    // same accessible name as the drop-down.
    if (auto *box = qobject_cast<QComboBox *>(w))
        QCOMPARE(box->lineEdit()->accessibleName(), spoken); // where the typing goes
}

void MainWindowTest::windowIsFixedCentredAndCaptioned()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("QUELTARO WITH ORVENA"));
    QVERIFY(!m_window->windowIcon().isNull());
    QCOMPARE(m_window->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // 586 by 263 pixels of client area, checked before the window is shown.
    QCOMPARE(m_window->centralWidget()->size(), QSize(586, 263));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    const QPoint screenCentre = m_window->screen()->availableGeometry().center();
    // Up to two pixels of Manhattan distance are allowed for rounding when an odd size is centred.
    QVERIFY2((m_window->geometry().center() - screenCentre).manhattanLength() <= 2, "not centred");
    // The client area is what lies below the menu bar.
    QCOMPARE(m_window->centralWidget()->y(), m_window->menuBar()->height());
}

void MainWindowTest::startsWithFocusInFirstDropDownAndNothingRunning()
{
    // Called before show, as at start-up, so the focus and the field values are those first seen.
    m_window->resetQueueAndLoadPhraseLists();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(focusName(), QStringLiteral("phraseBox1"));
    for (int n = 1; n <= 3; ++n) {
        QLineEdit *t = edit(QStringLiteral("pauseField%1").arg(n));
        QCOMPARE(t->text(), QStringLiteral("0"));
        QVERIFY(t->alignment() & Qt::AlignHCenter);
        QCOMPARE(phraseBox(n)->currentText(), QString());
        QCOMPARE(phraseBox(n)->count(), 0);
        QVERIFY(phraseBox(n)->isEditable());
    }
    QCOMPARE(edit("playingPhraseDisplay")->text(), QString());
    QCOMPARE(edit("soundingClipDisplay")->text(), QString());
    // The poll timer runs at 100 ms while something plays.
    QCOMPARE(timer("pollTimer")->interval(), 100);
    // The poll timer and each channel's pause timer must all be idle before any Add.
    for (const char *t : {"pollTimer", "pauseTimer1", "pauseTimer2", "pauseTimer3"})
        QVERIFY2(!timer(t)->isActive(), t);
    for (const char *b : {"addButton1", "saveButton1", "stopButton", "exitButton"})
        QVERIFY2(!button(b)->text().contains('&'), b);
}

void MainWindowTest::tabVisitsTheControlsInTheirOrder()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Sixteen Tabs starting from phraseBox1 visit each focusable control once and end back on it.
    // This is the window's tab order, not its on-screen order.
    const QStringList expected = {"pauseField1", "addButton1", "saveButton1", "saveButton2",  "addButton2", "pauseField2", "phraseBox2", "saveButton3",
                                  "addButton3",  "pauseField3", "phraseBox3", "playingPhraseDisplay", "exitButton", "soundingClipDisplay", "stopButton",  "phraseBox1"};
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << focusName();
    }
    QCOMPARE(visited, expected);
}

void MainWindowTest::displayFieldsUseTheirFontsAndSystemColours()
{
    const QPalette system = QApplication::palette();
    // Both displays share the same font, centring and colour roles.
    for (const char *name : {"playingPhraseDisplay", "soundingClipDisplay"}) {
        QLineEdit *f = edit(name);
        QCOMPARE(f->font().family(), QStringLiteral("Arial"));
        QCOMPARE(f->font().pointSizeF(), 14.25);
        QCOMPARE(f->font().weight(), QFont::Bold);
        QVERIFY(!f->font().italic() && !f->font().underline() && !f->font().strikeOut());
        QVERIFY(f->alignment() & Qt::AlignHCenter);
        // The displays swap the usual roles: the background is the system's WindowText colour and
        // the text is its ToolTipBase colour.
        QCOMPARE(f->palette().color(QPalette::Base), system.color(QPalette::WindowText));
        QCOMPARE(f->palette().color(QPalette::Text), system.color(QPalette::ToolTipBase));
    }
    auto *label = m_window->findChild<QLabel *>("captionLabel");
    QCOMPARE(label->text(), QStringLiteral("VUNDRA"));
    QCOMPARE(label->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(label->font().pointSizeF(), 13.5);
    QCOMPARE(label->font().weight(), QFont::Bold);

    // The colours follow the system's when it changes them.
    QPalette changed = system;
    changed.setColor(QPalette::WindowText, Qt::darkBlue);
    changed.setColor(QPalette::ToolTipBase, Qt::yellow);
    // The palette change reaches the widgets through events, hence the QTRY wait.
    QApplication::setPalette(changed);
    QTRY_COMPARE(edit("playingPhraseDisplay")->palette().color(QPalette::Base), QColor(Qt::darkBlue));
    QCOMPARE(edit("playingPhraseDisplay")->palette().color(QPalette::Text), QColor(Qt::yellow));
    // The original palette is restored for later slots.
    QApplication::setPalette(system);
}

void MainWindowTest::exportWritesTheFocusedChannelsPhraseWhileTheWindowAnswers()
{
    makeClips({"A", "B"});
    m_window->resetQueueAndLoadPhraseLists();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *phrase2 = m_window->findChild<QComboBox *>("phraseBox2");
    // A four-clip phrase on channel 2, played with a pause of 0.
    phrase2->setEditText("ABBA");
    m_window->findChild<QLineEdit *>("pauseField2")->setText("0");
    // Focus in channel 2's pause field makes the export dialog preselect channel 2, as the
    // channelBox check below shows.
    m_window->findChild<QLineEdit *>("pauseField2")->setFocus();
    QTRY_COMPARE(focusName(), QStringLiteral("pauseField2"));

    action("exportAction")->trigger();
    ExportDialog *dialog = m_window->exportDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The dialog is not modal, so the main window keeps answering while an export runs.
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->findChild<QComboBox *>("channelBox")->currentData().toInt(), 2);

    const QString target = QDir::current().filePath("out.wav");
    dialog->findChild<QLineEdit *>("targetField")->setText(target);
    // exportEnded carries success as its first argument and the message as its second.
    QSignalSpy ended(dialog, &ExportDialog::exportEnded);
    dialog->findChild<QPushButton *>("exportButton")->click();
    QTRY_COMPARE(ended.size(), 1);
    // The expected size below works out to 44 + (3 × 800 + 32) × 2 = 4908 bytes: a 44-byte
    // canonical WAV header plus 2432 sixteen-bit frames.
    QVERIFY2(ended[0][0].toBool(), qPrintable(ended[0][1].toString()));
    // Four clips of 32 frames of 16-bit, as played: three ticks apart, the last whole.
    QCOMPARE(QFileInfo(target).size(), qint64{44 + (3 * 800 + 32) * 2});

    // A failure is told in the dialog, and leaves nothing.
    dialog->findChild<QLineEdit *>("targetField")->setText(QDir::current().filePath("no/such/folder/out.wav"));
    // A target inside a folder that does not exist makes the export fail. Its message carries the
    // system's reason, and the dialog's status label shows the same text.
    dialog->findChild<QPushButton *>("exportButton")->click();
    QTRY_COMPARE(ended.size(), 2);
    QVERIFY(!ended[1][0].toBool());
    QVERIFY2(ended[1][1].toString().contains("No such file or directory"), qPrintable(ended[1][1].toString()));
    QCOMPARE(dialog->findChild<QLabel *>("statusLabel")->text(), ended[1][1].toString());
}

void MainWindowTest::returnInTheExportDialogExportsAndItGrowsForItsMessage()
{
    makeClips({"a"});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    phraseBox(1)->setEditText("aa");
    action("exportAction")->trigger();
    ExportDialog *dialog = m_window->exportDialog();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // Picks channel 1, whose phrase is "aa".
    dialog->setChannel(1);
    auto *field = dialog->findChild<QLineEdit *>("targetField");
    auto *exportButton = dialog->findChild<QPushButton *>("exportButton");
    QSignalSpy ended(dialog, &ExportDialog::exportEnded);

    // The focus passes over Browse on its way back to the field: Export stays the default.
    field->setFocus();
    // Typed key by key, so the field reports its edits as a user's typing would.
    QTest::keyClicks(field, QDir::current().filePath("out.wav"));
    QTest::keyClick(field, Qt::Key_Tab);
    // Tab from the field lands on Browse, and Shift+Tab brings the focus back.
    QTRY_COMPARE(QApplication::focusWidget(), dialog->findChild<QPushButton *>("browseButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QTRY_COMPARE(QApplication::focusWidget(), field);
    // Browse held the focus for a moment, yet Export is still the default button, so Return in the
    // field exports rather than browsing.
    QVERIFY(exportButton->isDefault());
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(ended.size(), 1);
    QVERIFY2(ended[0][0].toBool(), qPrintable(ended[0][1].toString()));
    QVERIFY(QFile::exists("out.wav"));
    // No file chooser was opened along the way.
    QVERIFY(!dialog->findChild<QFileDialog *>("exportFileDialog"));

    // Back in the field, a second Return exports again rather than closing the dialog.
    QTRY_COMPARE(QApplication::focusWidget(), field);
    // The second Return exports again, and the dialog stays open.
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(ended.size(), 2);
    QVERIFY(dialog->isVisible());

    // A message of several lines: the dialog grows to show it whole and keeps its fields' height.
    const int heightBefore = dialog->height();
    // A path through a missing folder, ending in a 120-character name, makes a failure message too
    // long for two lines at the label's width.
    field->setText(QDir::current().filePath(QString(3, u'x') + "/no/such/folder/with/a/rather/long/name/"
                                            + QString(120, u'y') + ".wav"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(ended.size(), 3);
    QVERIFY(!ended[2][0].toBool());
    auto *status = dialog->findChild<QLabel *>("statusLabel");
    // A height-for-width above two line spacings shows the message wraps to three lines or more.
    QVERIFY(status->heightForWidth(status->width()) > status->fontMetrics().lineSpacing() * 2);
    QVERIFY(dialog->height() > heightBefore);
    QVERIFY2(status->height() >= status->heightForWidth(status->width()),
             qPrintable(QStringLiteral("%1 px for %2").arg(status->height()).arg(status->heightForWidth(status->width()))));
    // Only the status area grows; the field keeps its natural height.
    QCOMPARE(field->height(), field->sizeHint().height());
    dialog->close();
}

void MainWindowTest::menuHoldsOpenExitAndPictureWithAccessKeys()
{
    QList<QAction *> titles = m_window->menuBar()->actions();
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles[0]->text(), QStringLiteral("&File"));
    QMenu *file = titles[0]->menu();
    QCOMPARE(file->objectName(), QStringLiteral("fileMenu"));
    QStringList names, captions;
    for (QAction *a : file->actions()) {
        names << a->objectName();
        captions << a->text();
    }
    // Five items, in this order.
    QCOMPARE(names, (QStringList{"openFolderAction", "exportAction", "voicesAction", "exitAction", "pictureAction"}));
    // The ellipses are U+2026. The access keys are O, x, i, E and V.
    QCOMPARE(captions, (QStringList{QStringLiteral("&Open Clip Folder\u2026"), QStringLiteral("E&xport Phrase\u2026"),
                                    QStringLiteral("Vo&ices\u2026"), "&Exit", "&VUNDRA"}));
    // Ctrl+O opens a clip folder and Ctrl+Shift+E exports.
    QCOMPARE(action("openFolderAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(action("exportAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));

    // Alt+F opens the menu; V then chooses the picture window.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(focusName(), QStringLiteral("phraseBox1"));
    // Alt+F goes to the focused drop-down as a real key would; the menu then opens through events.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(file->isVisible());
    QTest::keyClick(file, Qt::Key_V);
    QTRY_VERIFY(m_window->pictureWindow() && m_window->pictureWindow()->isVisible());
    // Choosing an item also closes the menu.
    QVERIFY(!file->isVisible());
}

void MainWindowTest::openShowsTheChooserWithoutWaitingAndWorksInTheChosenFolder_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Alt+F then O") << "access key";
    QTest::newRow("Ctrl+O") << "shortcut";
}

void MainWindowTest::openShowsTheChooserWithoutWaitingAndWorksInTheChosenFolder()
{
    QFETCH(QString, how);
    // The start folder's own list, which Cancel must leave in place.
    writeBytes("list.txt", "here\r\n");
    m_window->resetQueueAndLoadPhraseLists();
    QTemporaryDir other; // a list, but no clips: worth a word once the chooser has closed
    writeBytes(other.path() + "/list.txt", "x1\r\nx2\r\n");
    // Taken before anything is chosen, so Cancel can be shown to leave the remembered folder
    // alone.
    const QString rememberedBefore = ClipFolder::remembered();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    // The offscreen platform has no window manager to move the focus between the window and the
    // chooser: the test does it.
    const auto openChooser = [&] {
        // The main window is reactivated on each call, since the chooser took activation the
        // previous time.
        m_window->activateWindow();
        QTRY_VERIFY(m_window->isActiveWindow());
        // One row opens the menu and presses O; the other sends Ctrl+O to the focused control.
        if (how == "access key") {
            QMenu *file = m_window->findChild<QMenu *>("fileMenu");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
            QTRY_VERIFY(file->isVisible());
            QTest::keyClick(file, Qt::Key_O);
            QTRY_VERIFY(!file->isVisible());
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
        }
        // Back here with the chooser open: the handler did not wait for it.
        QTRY_VERIFY(m_window->folderDialog() && m_window->folderDialog()->isVisible());
        // The chooser is activated by hand so its buttons act as they would under a window
        // manager.
        m_window->folderDialog()->activateWindow();
        QTRY_VERIFY(m_window->folderDialog()->isActiveWindow());
    };
    openChooser();
    QFileDialog *chooser = m_window->folderDialog();
    // The chooser picks folders and starts in the current clip folder.
    QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
    QCOMPARE(canonical(chooser->directory().absolutePath()), canonical(m_dir->path()));
    auto *buttons = chooser->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);

    // Cancelled, it changes nothing.
    QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    // Cancel closes it and leaves the clip folder, the lists and the remembered folder as they
    // were.
    QVERIFY(!chooser->isVisible());
    QCOMPARE(canonical(m_window->clipFolder()), canonical(m_dir->path()));
    QCOMPARE(items(phraseBox(1)), QStringList{"here"});
    QCOMPARE(ClipFolder::remembered(), rememberedBefore);

    openChooser();
    // The same chooser object is shown again rather than a new one.
    QCOMPARE(m_window->folderDialog(), chooser); // one chooser, opened again
    // Open accepts whatever folder the chooser shows, here the other folder.
    chooser->setDirectory(other.path());
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    QVERIFY(!chooser->isVisible());
    // The window now works in the other folder: all three lists hold its items and it is
    // remembered.
    QCOMPARE(canonical(m_window->clipFolder()), canonical(other.path()));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(items(phraseBox(n)), (QStringList{"x1", "x2"}));
    QCOMPARE(canonical(ClipFolder::remembered()), canonical(other.path()));
    // Told once the window is active again: a balloon shown before would go with the focus change.
    m_window->activateWindow();
    // The balloon is checked only after the main window is active again.
    QTRY_VERIFY(m_window->isActiveWindow());
    QTRY_VERIFY(QToolTip::isVisible());
    // The other folder has a list but no sounds/, so the notice names that.
    QVERIFY(shownTip().contains("no sounds/ folder"));
}

void MainWindowTest::chooserClosedWithEnterLeavesNoCompletionListBehind()
{
    QTemporaryDir other;
    // The clips live in a subfolder named "clips", so typing "cl" can be completed.
    makeClipFolder(other.path() + "/clips", {"a"});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    action("openFolderAction")->trigger();
    QFileDialog *chooser = m_window->folderDialog();
    QVERIFY(chooser && chooser->isVisible());
    chooser->activateWindow();
    QTRY_VERIFY(chooser->isActiveWindow());
    auto *typed = chooser->findChild<QLineEdit *>("fileNameEdit");
    QVERIFY(typed);
    typed->setFocus();
    QTest::keyClicks(typed, other.path() + "/cl"); // completes to "clips"
    auto *completer = typed->completer();
    QVERIFY(completer);
    // The completion list appears while typing.
    QTRY_VERIFY(completer->popup()->isVisible());
    // The rest of the name is typed, so the field holds the whole folder path.
    QTest::keyClicks(typed, "ips");
    // Return is sent to the completion list itself, as when the list holds the keyboard. It must
    // both accept the chooser and leave no list behind.
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QTRY_VERIFY(!chooser->isVisible());
    QCOMPARE(canonical(m_window->clipFolder()), canonical(other.path() + "/clips"));
    QVERIFY(!completer->popup()->isVisible());
}

void MainWindowTest::openStopsPlaybackAndReplacesTheListsKeepingEditTexts()
{
    makeClips({"a"});
    writeBytes("list.txt", "one\r\ntwo\r\n");
    // Started and working in the same folder, so the panel names no clip folder.
    m_window->prepareFirstShow(m_dir->path(), QDir::currentPath());
    QTemporaryDir other;
    makeClipFolder(other.path(), {"a"}, "x\r\n");
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    phraseBox(1)->setEditText("aaaa");
    // "aaaa" starts: one play so far, the rest queued.
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    phraseBox(2)->setEditText("typed");
    QCOMPARE(m_output->plays, 1);
    QVERIFY(m_window->sequencer().queueCount() > 0);

    // Opening another folder stops the output, empties the queue, blanks both displays and stops
    // polling, with no further play.
    m_window->openClipFolder(other.path());
    QCOMPARE(m_output->calls.back(), std::string("stop"));
    QCOMPARE(m_window->sequencer().queueCount(), 0);
    QCOMPARE(edit("playingPhraseDisplay")->text(), QString());
    QCOMPARE(edit("soundingClipDisplay")->text(), QString());
    QTRY_VERIFY(!timer("pollTimer")->isActive());
    QCOMPARE(m_output->plays, 1);
    // The lists take the other folder's single item, while every edit text stays, including
    // "aaaa", which was playing.
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(items(phraseBox(n)), QStringList{"x"});
    QCOMPARE(phraseBox(1)->currentText(), QStringLiteral("aaaa"));
    QCOMPARE(phraseBox(2)->currentText(), QStringLiteral("typed"));
    QCOMPARE(phraseBox(3)->currentText(), QString());
    QCOMPARE(canonical(m_window->clipFolder()), canonical(other.path()));
    auto *panel = m_window->findChild<QGroupBox *>("panel");
    QVERIFY(panel->toolTip().contains(m_window->clipFolder())); // not where the program started
    QTest::qWait(20);
    QVERIFY(!QToolTip::isVisible()); // clips and a list: nothing to tell

    // Back in the start folder: its lists, and no folder named.
    m_window->openClipFolder(m_dir->path());
    // Back in the start folder: its own two items return, and the panel's tooltip is empty again.
    QCOMPARE(items(phraseBox(2)), (QStringList{"one", "two"}));
    QCOMPARE(panel->toolTip(), QString());
}

void MainWindowTest::openTellsWhatTheFolderLacks_data()
{
    // The string is read by substring in the slot: "clips" makes sounds/a.wav, "list" writes
    // list.txt, "unreadable" makes a folder named list.txt, "missing" points at a name never
    // created, and "file" at a plain file.
    QTest::addColumn<QString>("folder"); // what the chosen folder holds
    QTest::addColumn<QStringList>("told");
    // Whether the window must switch to the folder. If not, it stays in the start folder with the
    // start lists.
    QTest::addColumn<bool>("entered");
    const QStringList noClips = {"no sounds/ folder", "every clip is silent", "Open Clip Folder", "Ctrl+O"};
    const QStringList unreadable = {"list.txt", "lists start empty", "renames it aside"};
    QTest::newRow("clips and a list") << "clips list" << QStringList{} << true;
    QTest::newRow("clips, no list") << "clips" << QStringList{} << true;
    QTest::newRow("no sounds folder") << "list" << noClips << true;
    // "clips unreadable" contains no "list", so the lists start empty while the notice explains
    // why.
    QTest::newRow("a list that cannot be read") << "clips unreadable" << unreadable << true;
    // With neither clips nor a readable list, both sets of words must appear.
    QTest::newRow("neither") << "unreadable" << noClips + unreadable << true;
    QTest::newRow("gone before it was opened") << "missing" << QStringList{"There is no folder", "still"} << false;
    QTest::newRow("a file, not a folder") << "file" << QStringList{"is not a folder", "still"} << false;
}

void MainWindowTest::openTellsWhatTheFolderLacks()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, told);
    QFETCH(bool, entered);
    // The start folder holds one item, which a refused open must keep.
    writeBytes("list.txt", "start\r\n");
    m_window->resetQueueAndLoadPhraseLists();
    const QString rememberedBefore = ClipFolder::remembered();
    QTemporaryDir other;
    QString path = other.path();
    if (folder.contains("clips"))
        makeClipFolder(path, {"a"});
    if (folder.contains("list"))
        writeBytes(path + "/list.txt", "x\r\n");
    if (folder.contains("unreadable"))
        QVERIFY(QDir().mkdir(path + "/list.txt"));
    if (folder == "missing")
        path += "/gone";
    if (folder == "file") {
        path += "/file";
        writeBytes(path, "x");
    }
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    m_window->openClipFolder(path);
    // Depending on the row, the current clip folder is either the chosen one or still the start
    // folder.
    QCOMPARE(canonical(m_window->clipFolder()), canonical(entered ? path : m_dir->path()));
    if (entered) {
        QCOMPARE(canonical(ClipFolder::remembered()), canonical(path));
        // A folder without a readable list gives empty lists.
        QCOMPARE(items(phraseBox(1)), folder.contains("list") ? QStringList{"x"} : QStringList{});
    } else {
        QCOMPARE(ClipFolder::remembered(), rememberedBefore);
        QCOMPARE(items(phraseBox(1)), QStringList{"start"});
    }
    // For rows with nothing to tell, a short wait must pass with no balloon.
    if (told.isEmpty()) {
        QTest::qWait(20);
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    QTRY_VERIFY(QToolTip::isVisible());
    for (const QString &words : told)
        QVERIFY2(shownTip().contains(words), qPrintable(words + " not in: " + shownTip()));
}

void MainWindowTest::balloonKeepsAPathOnOneLine()
{
    QTemporaryDir other;
    // A long path without sounds/, so the "no sounds/ folder" notice names it and has to wrap.
    const QString folder = other.path() + "/a-clip-folder/without/any/sounds";
    QVERIFY(QDir().mkpath(folder));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_window->openClipFolder(folder);
    QTRY_VERIFY(QToolTip::isVisible());
    QLabel *tip = nullptr;
    // Qt's balloon is a top-level QLabel named "qtooltip_label"; the visible one is the balloon
    // now shown.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "qtooltip_label" && w->isVisible())
            tip = qobject_cast<QLabel *>(w);
    }
    QVERIFY(tip);
    // Laid out as the balloon lays it out: the path lies whole on one of its lines.
    QTextDocument shown;
    // The label's text is laid out again with the label's font, no margin and the label's content
    // width, so the line breaks match the balloon's.
    shown.setDefaultFont(tip->font());
    shown.setDocumentMargin(0);
    shown.setHtml(tip->text());
    shown.setTextWidth(tip->contentsRect().width());
    QVERIFY(shown.size().height() > 0); // lays it out
    QStringList lines;
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            // Word joiners (U+2060) are removed, so each line can be compared with the path as
            // typed.
            lines << block.text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
        }
    }
    // More than one line proves the text actually wrapped. Finding the whole path on a single line
    // then shows the layout kept it together.
    QVERIFY2(lines.size() > 1, qPrintable(QString::number(tip->contentsRect().width()) + ": " + lines.join(" | ")));
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(folder); }),
             qPrintable(lines.join(" | ")));
}

void MainWindowTest::startNamesAClipFolderElsewhereAndWarnsOfOneWithoutClips_data()
{
    QTest::addColumn<bool>("elsewhere"); // the clip folder is not where the program started
    // Whether the working folder has clips.
    QTest::addColumn<bool>("clips");
    QTest::newRow("started in a clip folder") << false << true;
    QTest::newRow("started from the menu, working in the demo copy") << true << true;
    QTest::newRow("started in a folder without clips, nothing better found") << false << false;
    QTest::newRow("remembered folder without clips") << true << false;
}

void MainWindowTest::startNamesAClipFolderElsewhereAndWarnsOfOneWithoutClips()
{
    QFETCH(bool, elsewhere);
    QFETCH(bool, clips);
    QTemporaryDir other;
    const QString startedIn = m_dir->path();
    // The clip folder is the other folder in "elsewhere" rows and the start folder otherwise.
    const QString folder = elsewhere ? other.path() : startedIn;
    if (clips)
        makeClipFolder(folder, {"a"});
    // Given where the program started and the clip folder it works in.
    m_window->prepareFirstShow(startedIn, folder);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    if (clips) {
        QTest::qWait(20);
        QVERIFY(!QToolTip::isVisible());
    } else {
        // Without clips, the notice names the folder that lacks them.
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY(shownTip().contains("no sounds/ folder"));
        QVERIFY(shownTip().contains(folder));
        QToolTip::hideText();
    }
    auto *panel = m_window->findChild<QGroupBox *>("panel");
    // The panel carries a tooltip only when the clip folder differs from the start folder.
    QCOMPARE(panel->toolTip().isEmpty(), !elsewhere);
    if (elsewhere) {
        QCOMPARE(panel->accessibleDescription(), "Clip folder: " + folder);
        QVERIFY(panel->toolTip().contains("Clip folder: " + folder));
        // Hovering over a control without a tip of its own shows it too.
        auto *label = m_window->findChild<QLabel *>("captionLabel");
        // The caption has no tooltip of its own. An unhandled tooltip event passes up to the
        // parent, so the panel's tooltip shows.
        QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(label, &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(shownTip(), panel->toolTip());
    }
    // The layout stays as it was: no status bar, the same caption.
    QCOMPARE(m_window->centralWidget()->size(), QSize(586, 263));
    // The height is exactly the menu bar plus 263: no status bar or extra row was added to name
    // the folder.
    QCOMPARE(m_window->height(), m_window->menuBar()->height() + 263);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("QUELTARO WITH ORVENA"));
}

void MainWindowTest::addPlaysThroughTheRealTimers()
{
    makeClips({"a", "b"});
    phraseBox(1)->setEditText("AB"); // upper case reaches a.wav and b.wav
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    // One play right after the click means Add started the first clip itself.
    QCOMPARE(m_output->plays, 1);
    QCOMPARE(edit("playingPhraseDisplay")->text(), QStringLiteral("AB"));
    QCOMPARE(edit("soundingClipDisplay")->text(), QStringLiteral("A"));
    // The poll timer watches for the end of each clip.
    QVERIFY(timer("pollTimer")->isActive());
    // The added phrase becomes an item of its own drop-down.
    QCOMPARE(items(phraseBox(1)), QStringList{"AB"});
    QCOMPARE(phraseBox(1)->currentText(), QStringLiteral("AB"));

    // finish ends the current clip on the fake sink. The next poll tick sees that and plays the
    // next clip, so plays reaches 2 on its own.
    m_output->finish();
    QTRY_COMPARE(m_output->plays, 2);
    QCOMPARE(edit("soundingClipDisplay")->text(), QStringLiteral("B"));
    m_output->finish();
    // After the last clip, polling stops and both displays blank.
    QTRY_VERIFY(!timer("pollTimer")->isActive());
    QCOMPARE(edit("playingPhraseDisplay")->text(), QString());
    QCOMPARE(edit("soundingClipDisplay")->text(), QString());
    // The first position bar returns to 0.
    QCOMPARE(m_window->findChild<QScrollBar *>("positionBar1")->value(), 0);

    // Stop silences through the output and blanks the displays.
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    // The re-added phrase made the third play, so Stop arrives while a clip sounds.
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    // The sink's last call must be stop.
    QCOMPARE(m_output->calls.back(), std::string("stop"));
    QCOMPARE(edit("playingPhraseDisplay")->text(), QString());
    QTRY_VERIFY(!timer("pollTimer")->isActive());
    QCOMPARE(m_output->plays, 3);
}

void MainWindowTest::pauseOfZeroEndsAtTheNextTurnOfTheLoop()
{
    makeClips({"a", "b"});
    // Both "00" and "-5" must act as a pause of 0: "ab" plays straight through and pauseTimer2 is
    // never left running.
    for (const char *interval : {"00", "-5"}) {
        m_output->clearCalls();
        // Taken afresh each round, so the check is relative to this round's start.
        const int writes = m_output->plays;
        phraseBox(2)->setEditText("ab");
        edit("pauseField2")->setText(interval);
        QTest::mouseClick(button("addButton2"), Qt::LeftButton);
        m_output->finish();
        QTRY_COMPARE(m_output->plays, writes + 2); // the pause of 0 ended by itself
        m_output->finish();
        QTRY_VERIFY(!timer("pollTimer")->isActive());
        QVERIFY(!timer("pauseTimer2")->isActive());
    }
}

void MainWindowTest::refusedIntervalShowsANoticeAndMarksTheFieldUntilEdited()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    phraseBox(3)->setEditText("abc");
    QLineEdit *interval = edit("pauseField3");
    // A fractional pause must be refused before anything reaches the output: no attempt and
    // nothing queued.
    interval->setText("1.5");
    QTest::mouseClick(button("addButton3"), Qt::LeftButton);
    QCOMPARE(m_output->attempts, 0);
    QCOMPARE(m_window->sequencer().queueCount(), 0);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(shownTip().contains("milliseconds"));
    // The refusal is kept on the field as the dynamic property "refused", together with a tooltip
    // and a Base colour that differs from the palette's.
    QVERIFY(interval->property("refused").toBool());
    QVERIFY(!interval->toolTip().isEmpty());
    QVERIFY(interval->palette().color(QPalette::Base) != QApplication::palette(interval).color(QPalette::Base));

    // A single Backspace clears the mark, the tooltip and the colour together.
    QTest::keyClick(interval, Qt::Key_Backspace);
    QVERIFY(!interval->property("refused").toBool());
    QCOMPARE(interval->palette().color(QPalette::Base), QApplication::palette(interval).color(QPalette::Base));
    QVERIFY(interval->toolTip().isEmpty());
}

void MainWindowTest::refusedOverflowShowsHowMuchRoomIsLeft()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // 502 characters must be refused whole: the notice reports room for 501, the phrase field is
    // marked, and nothing is queued.
    phraseBox(1)->setEditText(QString(502, 'z'));
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(shownTip().contains("room for 501"));
    QVERIFY(phraseBox(1)->lineEdit()->property("refused").toBool());
    QCOMPARE(m_window->sequencer().queueCount(), 0);
}

void MainWindowTest::exitEndsTheLoopBeforeAnyDueTick_data()
{
    QTest::addColumn<QString>("how");
    // Five ways to exit; the last two press Ctrl+Q while another window is active.
    QTest::newRow("Exit button") << "button";
    QTest::newRow("Exit menu item") << "menu";
    QTest::newRow("Ctrl+Q") << "keys";
    QTest::newRow("Ctrl+Q in the export dialog") << "keys in exportDialog";
    QTest::newRow("Ctrl+Q in the picture window") << "keys in pictureWindow";
}

void MainWindowTest::exitEndsTheLoopBeforeAnyDueTick()
{
    QFETCH(QString, how);
    makeClips({"a"});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    phraseBox(1)->setEditText("aaaa");
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    // The other window is opened and made active, so Ctrl+Q arrives there and must still end the
    // program.
    if (how.endsWith("exportDialog") || how.endsWith("pictureWindow")) {
        action(how.endsWith("exportDialog") ? "exportAction" : "pictureAction")->trigger();
        QWidget *other = how.endsWith("exportDialog") ? static_cast<QWidget *>(m_window->exportDialog())
                                                      : m_window->pictureWindow();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other));
        QTRY_COMPARE(QApplication::activeWindow(), other);
    }
    m_output->finish(); // the clip has ended: the next poll tick would start the next one
    int ticks = 0;
    // Ticks are counted only from here on, so only those that would fire inside the loop below
    // count.
    connect(timer("pollTimer"), &QTimer::timeout, this, [&] { ++ticks; });
    // Runs inside the event loop started below.
    QTimer::singleShot(0, m_window.get(), [this, how] {
        // The tick is overdue by the time Exit runs, as when the window thread was busy.
        QThread::msleep(250);
        // The row decides whether to click the button, press Ctrl+Q at the focused or active
        // window, or trigger the menu action.
        if (how == "button")
            QTest::mouseClick(button("exitButton"), Qt::LeftButton);
        else if (how.startsWith("keys"))
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow(),
                            Qt::Key_Q, Qt::ControlModifier);
        else
            m_window->findChild<QAction *>("exitAction")->trigger();
        if (m_window->isVisible()) // the keys did nothing: end the loop as a failure rather than wait
            QCoreApplication::exit(1);
    });
    // The loop must end with code 0, before any poll tick and before a second play, with the
    // window hidden and no list saved.
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(ticks, 0);
    QCOMPARE(m_output->plays, 1);
    QVERIFY(!m_window->isVisible());
    QVERIFY2(!QFile::exists("list.txt"), "nothing is saved");
}

void MainWindowTest::returnAddsAndPressesAndEscapeStops()
{
    makeClips({"a", "b"});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QLineEdit *display = edit("playingPhraseDisplay");

    // Keys go where the keyboard's would: to the focused control.
    QTest::keyClicks(QApplication::focusWidget(), "ab");
    // Return in the drop-down adds the phrase: "a" sounds and "b" waits, so the queue holds 1 and
    // the phrase joins the items.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(display->text(), QStringLiteral("ab"));
    QCOMPARE(m_window->sequencer().queueCount(), 1);
    QCOMPARE(items(phraseBox(1)), QStringList{"ab"});

    // Escape stops playback, empties the queue and leaves the focus where it was.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(display->text(), QString());
    QCOMPARE(m_window->sequencer().queueCount(), 0);
    QCOMPARE(focusName(), QStringLiteral("phraseBox1"));

    // Return on a focused button presses it, Enter on the keypad too; Escape stops from anywhere.
    phraseBox(2)->setEditText("ba");
    // Keypad Enter arrives with KeypadModifier and must press the focused button just as Return
    // does.
    button("addButton2")->setFocus();
    QTest::keyClick(button("addButton2"), Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_COMPARE(display->text(), QStringLiteral("ba")); // at the poll tick that finds the output stopped
    // Return on the same button adds "ba" again while "b" sounds: one left from before plus two
    // makes 3.
    QTest::keyClick(button("addButton2"), Qt::Key_Return);
    QCOMPARE(m_window->sequencer().queueCount(), 3);
    button("stopButton")->setFocus();
    // Return on a focused Stop presses it.
    QTest::keyClick(button("stopButton"), Qt::Key_Return);
    QCOMPARE(display->text(), QString());
    QCOMPARE(m_window->sequencer().queueCount(), 0);
    phraseBox(2)->setEditText("a");
    QTest::keyClick(button("addButton2"), Qt::Key_Return);
    QTRY_COMPARE(display->text(), QStringLiteral("a"));
    // Escape works from any control, here a pause field.
    QTest::keyClick(edit("pauseField3"), Qt::Key_Escape);
    QCOMPARE(display->text(), QString());

    // A Return that is part of a shortcut adds nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    // Ctrl+Return must not add the phrase.
    QCOMPARE(m_window->sequencer().queueCount(), 0);
}

void MainWindowTest::escapeInAnOpenDropDownOnlyClosesIt()
{
    makeClips({"a"});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Items give the popup something to list.
    phraseBox(1)->addItems({"aaa", "a"});
    phraseBox(1)->setEditText("aaa");
    // "aaa" starts playing, so the popup opens over running playback.
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    phraseBox(1)->showPopup();
    QWidget *popup = phraseBox(1)->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    // Escape is sent to the popup's list view. It must only close the popup: playback and queue
    // continue.
    QTest::keyClick(phraseBox(1)->view(), Qt::Key_Escape);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(edit("playingPhraseDisplay")->text(), QStringLiteral("aaa"));
    QCOMPARE(m_window->sequencer().queueCount(), 2); // the first "a" sounding, two to come
}

void MainWindowTest::refusedMarkReadsInLightAndDarkPalettes_data()
{
    QTest::addColumn<QPalette>("palette");
    // The light row uses the style's standard palette; the dark row uses darkPalette.
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << darkPalette();
}

void MainWindowTest::refusedMarkReadsInLightAndDarkPalettes()
{
    QFETCH(QPalette, palette);
    const QPalette before = QApplication::palette();
    // Set before the refusals, so the marks are made against this palette.
    QApplication::setPalette(palette);
    phraseBox(1)->setEditText("a");
    // Two kinds of mark are produced: a refused pause "x" on channel 1 and an overflowing phrase
    // on channel 2.
    edit("pauseField1")->setText("x");
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    phraseBox(2)->setEditText(QString(502, 'z'));
    QTest::mouseClick(button("addButton2"), Qt::LeftButton);
    for (QLineEdit *marked : {edit("pauseField1"), phraseBox(2)->lineEdit()}) {
        QVERIFY(marked->property("refused").toBool());
        const QPalette p = marked->palette();
        // Both the Active and Inactive groups must reach 4.5:1, so the mark stays readable when
        // the window loses focus.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            const double ratio = contrast(p.color(g, QPalette::Text), p.color(g, QPalette::Base));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(marked->objectName()).arg(ratio)));
        }
    }
    // Unmarked, the field takes the palette's own colours again.
    QTest::keyClick(edit("pauseField1"), Qt::Key_Backspace);
    // Once unmarked, the field's colours are the palette's own again.
    QCOMPARE(edit("pauseField1")->palette().color(QPalette::Text), palette.color(QPalette::Text));
    QCOMPARE(edit("pauseField1")->palette().color(QPalette::Base), palette.color(QPalette::Base));
    // The original palette is put back.
    QApplication::setPalette(before);
}

void MainWindowTest::noticeStaysReachableWhileItsCauseLasts()
{
    // A 50 ms balloon timeout makes the balloon leave quickly, so what remains afterwards can be
    // checked.
    m_window->setNoticeTimeout(50);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_window.get());
    QVERIFY(window);
    // No alert exists before any refusal.
    QVERIFY(!shownAlert(window));
    // Recorded to show the notice takes no room in the layout.
    const QSize clientSize = m_window->centralWidget()->size();

    phraseBox(1)->setEditText("a");
    QLineEdit *interval = edit("pauseField1");
    interval->setText("x");
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    QTRY_VERIFY(QToolTip::isVisible());
    // The notice's text is kept as the field's accessible description.
    const QString notice = interval->accessibleDescription();
    QVERIFY(notice.contains("milliseconds"));
    // The balloon has gone and the focus moved on: the notice is still there to be found.
    QTRY_VERIFY(!QToolTip::isVisible());
    // The focus moves on after the balloon has gone.
    edit("pauseField3")->setFocus();
    QTRY_COMPARE(focusName(), QStringLiteral("pauseField3"));
    // The alert remains in the accessibility tree, named with the same text.
    QAccessibleInterface *alert = shownAlert(window);
    QVERIFY(alert);
    QCOMPARE(alert->text(QAccessible::Name), notice);
    QCOMPARE(m_window->centralWidget()->size(), clientSize);
    // Hovering the field brings it back.
    const QPoint inside(3, 3);
    // A tooltip event at the field shows the notice again.
    QHelpEvent hover(QEvent::ToolTip, inside, interval->mapToGlobal(inside));
    QApplication::sendEvent(interval, &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(shownTip().contains("milliseconds"));

    // Its cause gone, so is the notice.
    QTest::keyClick(interval, Qt::Key_Backspace);
    // Backspace ends the cause, which clears the description, the tooltip and the alert.
    QVERIFY(interval->accessibleDescription().isEmpty());
    QVERIFY(interval->toolTip().isEmpty());
    QVERIFY(!shownAlert(window));
}

void MainWindowTest::eachNoticeIsAnnouncedOnceAsItAppears()
{
    // Installed before show, so every Show from here on is seen.
    Announcements told;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Showing the window announces nothing.
    QCOMPARE(told.takeShown(), QStringList{});

    // A refused pause, and the same refusal again: the second Add is heard as well.
    QStringList shown;
    phraseBox(1)->setEditText("a");
    edit("pauseField1")->setText("x");
    // The same refusal twice: each Add must be announced once, so a repeated notice is shown anew
    // each time.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(button("addButton1"), Qt::LeftButton);
        shown = told.takeShown();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].contains("milliseconds"), qPrintable(shown[0]));
    }

    // A Save that worked, which the lists show only to the eye.
    QTest::mouseClick(button("saveButton2"), Qt::LeftButton);
    // Channel 2 has no items, so this Save writes an empty list and announces "Saved 0 phrase…"
    // with the file name.
    shown = told.takeShown();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith("Saved 0 phrase") && shown[0].contains("\"list.txt\""), qPrintable(shown[0]));

    // A folder without clips.
    QTemporaryDir empty;
    // An empty folder, lacking sounds/.
    m_window->openClipFolder(empty.path());
    shown = told.takeShown();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].contains("no sounds/ folder"), qPrintable(shown[0]));

    // An export's refusal and its result, from the export dialog's own announcer.
    makeClips({"a"});
    // Back in the start folder, now holding a clip, so the next notices come only from the export.
    m_window->openClipFolder(m_dir->path());
    edit("pauseField1")->setText("0");
    // Whatever reopening announced is dropped.
    told.takeShown();
    action("exportAction")->trigger();
    ExportDialog *dialog = m_window->exportDialog();
    dialog->setChannel(1);
    QSignalSpy ended(dialog, &ExportDialog::exportEnded);
    // With no target chosen, Export is refused with an announced prompt.
    dialog->findChild<QPushButton *>("exportButton")->click();
    QCOMPARE(told.takeShown(), QStringList{"Choose the file to write."});
    const QString target = QDir::current().filePath("out.wav");
    dialog->findChild<QLineEdit *>("targetField")->setText(target);
    dialog->findChild<QPushButton *>("exportButton")->click();
    QTRY_COMPARE(ended.size(), 1);
    // Two announcements in order, progress and then the result, which equals exportEnded's
    // message.
    QCOMPARE(told.takeShown(), (QStringList{QStringLiteral("Exporting\u2026"), ended[0][1].toString()}));
    QVERIFY2(ended[0][1].toString().contains(target), qPrintable(ended[0][1].toString()));
}

void MainWindowTest::noticesGoWithTheirCause()
{
    m_window->setNoticeTimeout(50);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    // No room in the queue: told until Escape empties it.
    phraseBox(2)->setEditText(QString(502, 'z'));
    // A phrase too long for the queue is refused.
    QTest::mouseClick(button("addButton2"), Qt::LeftButton);
    QLineEdit *phrase = phraseBox(2)->lineEdit();
    QVERIFY(phrase->accessibleDescription().contains("room"));
    // Escape empties the queue and so ends the cause: the description and the mark go with it.
    QTest::keyClick(edit("pauseField3"), Qt::Key_Escape);
    QCOMPARE(phrase->accessibleDescription(), QString());
    QVERIFY(!phrase->property("refused").toBool());

    // A Save refused in one folder says nothing once another is open.
    writeBytes("list.txt", "a\r\n");
    // Loads "a", after which the file changes on disk.
    m_window->resetQueueAndLoadPhraseLists();
    writeBytes("list.txt", "changed elsewhere\r\n");
    // The list on disk is no longer the one loaded, so Save is refused and the button's
    // description names another program.
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    QVERIFY(button("saveButton1")->accessibleDescription().contains("another program"));
    QTemporaryDir other;
    makeClipFolder(other.path(), {"a"});
    // Opening another folder clears that refusal from the button's description and tooltip.
    m_window->openClipFolder(other.path());
    QCOMPARE(button("saveButton1")->accessibleDescription(), QString());
    QCOMPARE(button("saveButton1")->toolTip(), QString());

    // Which output plays is Stop's hover text, not something read at every visit.
    m_window->showSoundOutput({SinkChoice::Kind::PulseAudio, SinkChoice::Reason::NoDaemon, {}});
    // The output is named only in Stop's tooltip; its accessible description stays empty.
    QVERIFY(!button("stopButton")->toolTip().isEmpty());
    QCOMPARE(button("stopButton")->accessibleDescription(), QString());

    // A filled drop-down is still named by its channel; its text is its value.
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(phraseBox(3));
    // The drop-down's name stays its channel while its value is the edit text. It has two
    // accessible children, the second being the line edit.
    QVERIFY(box);
    phraseBox(3)->setEditText("xy");
    QCOMPARE(box->role(), QAccessible::ComboBox);
    QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Phrase, channel 3"));
    QCOMPARE(box->text(QAccessible::Value), QStringLiteral("xy"));
    QVERIFY(box->state().editable);
    QCOMPARE(box->childCount(), 2);
    QCOMPARE(box->indexOfChild(box->child(1)), 1);
    QCOMPARE(box->child(1)->object(), phraseBox(3)->lineEdit());
}

void MainWindowTest::stopsHoverTextSaysWhichOutputPlaysAndWhy_data()
{
    using Kind = SinkChoice::Kind;
    using Reason = SinkChoice::Reason;
    // Each row gives the output kind, the reason and the name of a passed-over sink, if any, plus
    // words the plain text must hold.
    QTest::addColumn<SinkChoice>("choice");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("native, the daemon answers")
        << SinkChoice{Kind::PipeWire, Reason::DaemonAnswers, {}} << QStringList{"PipeWire's own", "daemon answers"};
    QTest::newRow("native, asked for")
        << SinkChoice{Kind::PipeWire, Reason::AskedFor, {}} << QStringList{"PipeWire's own", "CLIPSEQ_SINK"};
    QTest::newRow("pulse, asked for")
        << SinkChoice{Kind::PulseAudio, Reason::AskedFor, {}} << QStringList{"PulseAudio", "CLIPSEQ_SINK"};
    QTest::newRow("pulse, native asked without a daemon")
        << SinkChoice{Kind::PulseAudio, Reason::AskedButNoDaemon, {}}
        << QStringList{"PulseAudio", "CLIPSEQ_SINK", "no PipeWire daemon"};
    QTest::newRow("pulse, PULSE_SERVER")
        << SinkChoice{Kind::PulseAudio, Reason::PulseServerSet, {}} << QStringList{"PulseAudio", "PULSE_SERVER"};
    QTest::newRow("pulse, no daemon")
        << SinkChoice{Kind::PulseAudio, Reason::NoDaemon, {}} << QStringList{"PulseAudio", "no PipeWire daemon"};
    // "<b>alsa" must appear literally in quotes, so markup in a sink name is escaped, not
    // rendered.
    QTest::newRow("an unknown sink asked for, passed over")
        << SinkChoice{Kind::PulseAudio, Reason::NoDaemon, "<b>alsa"}
        << QStringList{"PulseAudio", "no PipeWire daemon", "\"<b>alsa\"", "passed over"};
}

void MainWindowTest::stopsHoverTextSaysWhichOutputPlaysAndWhy()
{
    QFETCH(SinkChoice, choice);
    QFETCH(QStringList, words);
    // Set before show.
    m_window->showSoundOutput(choice);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QPushButton *stop = button("stopButton");
    // A tooltip event at Stop shows its hover text.
    QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), stop->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(stop, &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(shownTip(), stop->toolTip());
    // As spelled, never as markup: the balloon's text is the plain text made rich.
    QTextDocument shown;
    // The balloon's text is parsed as HTML, and the checks use the plain text a reader sees.
    shown.setHtml(shownTip());
    for (const QString &word : words) {
        QVERIFY2(shown.toPlainText().contains(word), qPrintable(word + " not in: " + shown.toPlainText()));
    }
}

void MainWindowTest::aFailingPipeWireOutputGivesWayToPulseAudioWithOneNotice()
{
    // The primary sink fails every play.
    auto native = std::make_unique<FakeSink>();
    native->playResult = SinkResult::Error; // its stream cannot be made
    FakeSink *pulse = nullptr;
    int told = 0;
    MainWindow *window = nullptr;
    // Built from the failing sink, a factory that makes the replacement and records a pointer to
    // it, and a callback run when the fallback happens.
    FallbackSink output(
        std::move(native),
        [&pulse] {
            auto made = std::make_unique<FakeSink>();
            pulse = made.get();
            return made;
        },
        [&] {
            ++told;
            // Queued, so the window reacts after the current play call returns. The pointer is
            // captured by reference and set below before any play.
            QMetaObject::invokeMethod(window, &MainWindow::soundOutputFellBack, Qt::QueuedConnection);
        });
    // The window goes before the output it plays on, also when a check fails.
    const auto windowFirst = qScopeGuard([this] { m_window.reset(); });
    // The guard above is declared after output, so on any return, including a failed check, the
    // window goes first.
    m_window = std::make_unique<MainWindow>(output);
    window = m_window.get();
    // A 60 s timeout keeps the balloon up for the checks.
    m_window->setNoticeTimeout(60000);
    m_window->showSoundOutput({SinkChoice::Kind::PipeWire, SinkChoice::Reason::DaemonAnswers, {}});
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The clips are made just before Add, which reads them.
    makeClips({"a", "b"});

    phraseBox(1)->setEditText("ab");
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    // The first clip is heard, on PulseAudio; the window says so at Stop, and keeps saying it.
    QVERIFY(pulse);
    // The first clip was heard on the replacement sink.
    QCOMPARE(pulse->plays, 1);
    QCOMPARE(edit("soundingClipDisplay")->text(), QStringLiteral("a"));
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(shownTip().contains("PulseAudio") && shownTip().contains("failed"),
             qPrintable(shownTip()));
    // Stop's tooltip holds the same text as the balloon.
    QCOMPARE(button("stopButton")->toolTip(), shownTip());
    QVERIFY(edit("soundingClipDisplay")->toolTip().isEmpty()); // no silence to report

    pulse->finish();
    // The next clip also plays on the replacement.
    QTRY_COMPARE(pulse->plays, 2);
    QTest::mouseClick(button("stopButton"), Qt::LeftButton);
    QCOMPARE(pulse->calls.back(), std::string("stop"));
    // A short wait lets any queued second notice run. told must still be 1: the fallback happened
    // once.
    QTest::qWait(20);
    QCOMPARE(told, 1);
}

void MainWindowTest::loadFillsAllThreeListsAndKeepsEditTexts()
{
    // An empty middle line and a last line without CR LF both become items: a, "", b.
    writeBytes("list.txt", "a\r\n\r\nb");
    phraseBox(2)->setEditText("typed");
    // The lists are replaced while edit texts stay, so phrase box 2 keeps "typed".
    m_window->resetQueueAndLoadPhraseLists();
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(items(phraseBox(n)), (QStringList{"a", "", "b"}));
    QCOMPARE(phraseBox(1)->currentText(), QString());
    QCOMPARE(phraseBox(2)->currentText(), QStringLiteral("typed"));
}

void MainWindowTest::loadWithoutListStartsEmpty()
{
    m_window->resetQueueAndLoadPhraseLists();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(phraseBox(n)->count(), 0);
    QTest::qWait(20);
    // A short wait gives any posted balloon time to appear first.
    QVERIFY(!QToolTip::isVisible()); // a folder without a list is normal
}

void MainWindowTest::unreadableListStartsEmptyAndSaysSo()
{
    // A folder named list.txt exists but cannot be read as a file.
    QDir().mkdir("list.txt"); // there, but no file to read
    m_window->resetQueueAndLoadPhraseLists();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(phraseBox(n)->count(), 0);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(shownTip().contains("list.txt"));
}

void MainWindowTest::saveWritesTheChannelsListAndReloadsAllThree()
{
    // Items and edit texts differ in each box, so the check sees that saveButton2 writes only box
    // 2's items.
    phraseBox(1)->addItems({"x", "y"});
    phraseBox(2)->addItem("p");
    phraseBox(1)->setEditText("one");
    phraseBox(2)->setEditText("not an item");
    phraseBox(3)->setEditText("");
    QTest::mouseClick(button("saveButton2"), Qt::LeftButton);
    // Every item is followed by CR LF, the last one included.
    QCOMPARE(fileBytes("list.txt"), QByteArray("p\r\n"));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(items(phraseBox(n)), QStringList{"p"});
    QCOMPARE(phraseBox(1)->currentText(), QStringLiteral("one"));
    QCOMPARE(phraseBox(2)->currentText(), QStringLiteral("not an item"));
    QCOMPARE(phraseBox(3)->currentText(), QString());
}

void MainWindowTest::saveOfAnEmptyListEmptiesFileAndLists()
{
    writeBytes("list.txt", "old\r\n");
    m_window->resetQueueAndLoadPhraseLists();
    phraseBox(1)->setEditText("keep me");
    phraseBox(3)->clear();
    phraseBox(3)->setEditText("and me");
    QTest::mouseClick(button("saveButton3"), Qt::LeftButton);
    // Saving no items gives a zero-byte file, and the reload empties all three lists while each
    // edit text stays.
    QCOMPARE(fileBytes("list.txt"), QByteArray());
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(phraseBox(n)->count(), 0);
    QCOMPARE(phraseBox(1)->currentText(), QStringLiteral("keep me"));
    QCOMPARE(phraseBox(3)->currentText(), QStringLiteral("and me"));
}

void MainWindowTest::savingTwiceWritesTheSameFile()
{
    // Duplicates and an empty item keep their order; the second item is given as UTF-8 bytes that
    // must reach the file unchanged.
    phraseBox(1)->addItems({"hello", QString::fromUtf8("caf\xc3\xa9"), "", "hello"});
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    const QByteArray first = fileBytes("list.txt");
    QCOMPARE(first, QByteArray("hello\r\ncaf\xc3\xa9\r\n\r\nhello\r\n"));
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    // A second Save gives identical bytes, and box 3 holds the same items after the reload.
    QCOMPARE(fileBytes("list.txt"), first);
    QCOMPARE(items(phraseBox(3)), items(phraseBox(1)));
}

void MainWindowTest::failedSaveLeavesFileAndListsAndSaysSo_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("cause"); // the system's reason, as the notice must name it
    // Root's read-only folder is an immutable one, which refuses with another reason.
    QTest::newRow("read-only folder") << "read-only"
                                      << (geteuid() == 0 ? "Operation not permitted" : "Permission denied");
    // "File too large" is the system's text for EFBIG, which a write past RLIMIT_FSIZE gets once
    // SIGXFSZ is ignored.
    QTest::newRow("disk full") << "full" << "File too large";
}

void MainWindowTest::failedSaveLeavesFileAndListsAndSaysSo()
{
    QFETCH(QString, how);
    QFETCH(QString, cause);
    const QByteArray old = "old one\r\nold two\r\n";
    writeBytes("list.txt", old);
    m_window->resetQueueAndLoadPhraseLists();
    // The 4096-character item makes the write far exceed the 64-byte limit of the "full" row.
    phraseBox(1)->addItem(QString(4096, 'n'));
    phraseBox(1)->setEditText("typed");
    const QStringList before = items(phraseBox(1));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    // Filled only in the "full" row, so the limit can be restored afterwards.
    rlimit oldLimit{};
    if (how == "read-only") {
        // Root ignores permission bits; an immutable folder stops root too.
        if (geteuid() == 0) {
            // chattr +i makes the folder immutable. If the tool fails, the row is skipped.
            if (QProcess::execute("chattr", {"+i", m_dir->path()}) != 0)
                QSKIP("cannot make a folder read-only for root here (chattr +i refused)");
        } else {
            // Read and search only, so no new file can be created in the folder.
            QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
        }
    } else {
        // As a full disk does: the write stops after a few bytes.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process.
        getrlimit(RLIMIT_FSIZE, &oldLimit);
        rlimit small = oldLimit;
        // Only the soft limit is lowered, to 64 bytes.
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    // Undone before any check, since a failing QCOMPARE returns at once and would leave the folder
    // or the limit in place for cleanup and later slots.
    if (how == "read-only") {
        if (geteuid() == 0)
            QProcess::execute("chattr", {"-i", m_dir->path()});
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        setrlimit(RLIMIT_FSIZE, &oldLimit);
    }

    // The old file is intact, and box 2 still holds its items, so the failure caused no reload.
    QCOMPARE(fileBytes("list.txt"), old);
    QCOMPARE(items(phraseBox(1)), before);
    QCOMPARE(items(phraseBox(2)), (QStringList{"old one", "old two"}));
    QCOMPARE(phraseBox(1)->currentText(), QStringLiteral("typed"));
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(shownTip().contains("list.txt"));
    QVERIFY(shownTip().contains("as they were"));
    // The notice names the system's reason for the failure.
    QVERIFY2(shownTip().contains(cause), qPrintable(shownTip()));
    // Only list.txt is left in the folder.
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{"list.txt"}); // no temporary file left behind
}

void MainWindowTest::saveKeepsAnUnreadableListAside_data()
{
    QTest::addColumn<QString>("list");   // what stands at list.txt
    QTest::addColumn<bool>("taken");     // list.txt.unreadable is there already
    QTest::addColumn<bool>("opened");    // loaded by Open rather than at start
    QTest::newRow("folder named list.txt") << "folder" << false << false;
    QTest::newRow("folder named list.txt, first name taken") << "folder" << true << false;
    QTest::newRow("folder named list.txt, in an opened folder") << "folder" << false << true;
    QTest::newRow("file nobody may read") << "file" << false << false;
}

void MainWindowTest::saveKeepsAnUnreadableListAside()
{
    QFETCH(QString, list);
    QFETCH(bool, taken);
    QFETCH(bool, opened);
    if (list == "file" && geteuid() == 0)
        QSKIP("root reads a file whatever its mode");
    QTemporaryDir other;
    // Either the start folder or an opened one, depending on the row.
    const QString folder = opened ? other.path() : m_dir->path();
    const QString listPath = folder + "/list.txt";
    if (list == "folder") {
        // A folder named list.txt that holds a file, so its contents can be checked after it is
        // moved.
        QVERIFY(QDir().mkdir(listPath));
        writeBytes(listPath + "/inside", "kept");
    } else {
        writeBytes(listPath, "old one\r\n");
        // Write permission only, so the owner cannot read the list.
        QVERIFY(QFile::setPermissions(listPath, QFile::WriteOwner));
    }
    // Takes the first aside name.
    if (taken)
        writeBytes(listPath + ".unreadable", "earlier");
    if (!opened)
        m_window->resetQueueAndLoadPhraseLists(); // told when the window shows
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    if (opened)
        m_window->openClipFolder(folder);
    QTRY_VERIFY(QToolTip::isVisible());
    // The load notice warns in advance that Save will set the entry aside rather than overwrite
    // it.
    QVERIFY(shownTip().contains("next Save will not replace"));
    QToolTip::hideText();

    phraseBox(1)->addItem("new");
    // Save moves the unreadable entry aside, writes the new list and reloads all three boxes.
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    QCOMPARE(fileBytes(listPath), QByteArray("new\r\n"));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(items(phraseBox(n)), QStringList{"new"});
    // The first free name: .unreadable, or .unreadable-2 when that is taken.
    const QString aside = listPath + (taken ? ".unreadable-2" : ".unreadable");
    if (list == "folder") {
        QCOMPARE(fileBytes(aside + "/inside"), QByteArray("kept"));
    } else {
        // The moved file keeps its write-only mode, so read permission is added before reading it
        // back.
        QVERIFY(QFile::setPermissions(aside, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(fileBytes(aside), QByteArray("old one\r\n"));
    }
    if (taken)
        QCOMPARE(fileBytes(listPath + ".unreadable"), QByteArray("earlier"));
    QTRY_VERIFY(QToolTip::isVisible());
    // The notice names the aside path in quotes.
    QVERIFY2(shownTip().contains('"' + aside + '"'), qPrintable(shownTip()));

    // The list now on disk is the one the lists show: the next save simply replaces it.
    const QStringList asideNames = QDir(folder).entryList({"list.txt.*"}, QDir::AllEntries);
    // The names are recorded before the second Save, which must simply replace the list and add no
    // new aside entry.
    phraseBox(1)->addItem("newer");
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    QCOMPARE(fileBytes(listPath), QByteArray("new\r\nnewer\r\n"));
    QCOMPARE(QDir(folder).entryList({"list.txt.*"}, QDir::AllEntries), asideNames);
}

void MainWindowTest::saveIsRefusedWhenTheUnreadableListCannotBeSetAside()
{
    QVERIFY(QDir().mkdir("list.txt"));
    writeBytes("list.txt/inside", "kept");
    writeBytes("list.txt.unreadable", "taken");
    // Every name from .unreadable through .unreadable-100 is taken, so the window must refuse to
    // save.
    for (int n = 2; n <= 100; ++n)
        writeBytes(QStringLiteral("list.txt.unreadable-%1").arg(n), "taken");
    m_window->resetQueueAndLoadPhraseLists();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The load notice is hidden, so the next balloon is the refusal.
    QToolTip::hideText();

    phraseBox(1)->addItem("new");
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    // list.txt remains the folder with its contents, and box 2 was not reloaded.
    QVERIFY(QFileInfo("list.txt").isDir());
    QCOMPARE(fileBytes("list.txt/inside"), QByteArray("kept"));
    QCOMPARE(items(phraseBox(1)), QStringList{"new"});
    QCOMPARE(phraseBox(2)->count(), 0);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(shownTip().contains("all taken"));
    QVERIFY(shownTip().contains("Nothing was saved"));

    // Once a name is free, the next Save sets it aside after all.
    QVERIFY(QFile::remove("list.txt.unreadable-7"));
    // With .unreadable-7 freed, the next Save uses that name and writes the list.
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    QCOMPARE(fileBytes("list.txt"), QByteArray("new\r\n"));
    QCOMPARE(fileBytes("list.txt.unreadable-7/inside"), QByteArray("kept"));
}

void MainWindowTest::pictureWindowOpensOnceCentredWithItsPhotograph()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // No picture window exists until the item is first chosen.
    QVERIFY(!m_window->pictureWindow());
    QAction *open = m_window->findChild<QAction *>("pictureAction");
    open->trigger();
    PictureWindow *picture = m_window->pictureWindow();
    QVERIFY(picture);
    QVERIFY(QTest::qWaitForWindowExposed(picture));
    QCOMPARE(picture->windowTitle(), QStringLiteral("QUELTARO WITH ORVENA"));
    QVERIFY(!picture->windowIcon().isNull());
    // Not owned by the main window, so each stays usable while the other is open.
    QVERIFY(picture->isWindow() && !picture->parentWidget()); // no owner: both stay usable
    QCOMPARE(picture->size(), QSize(428, 571));
    const QPoint centre = picture->screen()->availableGeometry().center();
    QVERIFY((picture->geometry().center() - centre).manhattanLength() <= 2);

    auto *image = picture->findChild<QLabel *>("photo");
    QVERIFY(image);
    QCOMPARE(image->geometry(), QRect(0, 0, 428, 571));
    QCOMPARE(image->pixmap().size(), QSize(428, 571));
    // Photograph A is one pixel shorter than the label. The grab below shows that what is
    // displayed is photograph B at its own size.
    QCOMPARE(QPixmap(":/assets/photo-a.jpg").size(), QSize(428, 570));
    // What shows is photograph B, unscaled, over the whole window.
    const QImage shown = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(":/assets/photo-b.jpg").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), b.size());
    QVERIFY(shown == b);

    // Choosing again reuses the same window: the pointer is unchanged and exactly one top-level
    // widget is named "pictureWindow".
    open->trigger();
    QCOMPARE(m_window->pictureWindow(), picture);
    int pictures = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        pictures += qobject_cast<QWidget *>(w) && w->objectName() == "pictureWindow";
    QCOMPARE(pictures, 1);
    QVERIFY(m_window->isVisible());
}

void MainWindowTest::pictureWindowReopensCentredAfterClose()
{
    QAction *open = m_window->findChild<QAction *>("pictureAction");
    open->trigger();
    PictureWindow *picture = m_window->pictureWindow();
    QVERIFY(QTest::qWaitForWindowExposed(picture));
    const QRect first = picture->geometry();
    // Moved off centre before closing, so reopening must centre it again.
    picture->move(first.topLeft() + QPoint(50, 40));
    picture->close();
    QVERIFY(!picture->isVisible());
    // The window keeps its pointer after close, which is why the same object reopens.
    QVERIFY(m_window->pictureWindow()); // closing it does not forget it

    open->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(picture));
    QCOMPARE(picture->geometry(), first);
}

void MainWindowTest::pictureWindowClosesFromTheKeyboard_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
}

void MainWindowTest::pictureWindowClosesFromTheKeyboard()
{
    QFETCH(QKeySequence, keys);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_window->findChild<QAction *>("pictureAction")->trigger();
    PictureWindow *picture = m_window->pictureWindow();
    picture->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(picture));
    // Escape or Ctrl+W closes the picture window at once and leaves the main window shown.
    QTest::keySequence(picture, keys);
    QVERIFY(!picture->isVisible());
    QVERIFY(m_window->isVisible());
}

void MainWindowTest::closingTheMainWindowEndsTheProgramClosingThePictureDoesNot()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->findChild<QAction *>("pictureAction")->trigger();
    PictureWindow *picture = m_window->pictureWindow();
    QVERIFY(QTest::qWaitForWindowExposed(picture));

    // The event loop ends only when the main window closes; 2 s means it did not end at all.
    QTimer watchdog;
    // If the loop never ends, exit(1) makes exec return 1 and the comparison fail.
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(2000);
    // Closing the picture window first must not end the loop.
    QTimer::singleShot(0, picture, [picture] { picture->close(); });
    // After 100 ms the main window must still be shown. The picture is reopened, and closing the
    // main window must end the loop with 0 while the picture is open.
    QTimer::singleShot(100, picture, [this, picture] {
        QVERIFY(m_window->isVisible());
        m_window->findChild<QAction *>("pictureAction")->trigger();
        QVERIFY(picture->isVisible());
        m_window->close(); // the picture window is still open
    });
    QCOMPARE(QApplication::exec(), 0);
}

// Runs this suite through QTest::qExec with the given command line and returns its result, which
// is non-zero when a test failed.
int runMainWindowTests(int argc, char *argv[])
{
    MainWindowTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "mainwindowtest.moc"
