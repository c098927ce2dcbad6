// The main window and the picture window on the offscreen platform: the layout, the
// wiring of the handlers and timers, the phrase-list flows and the notices.

#include "fakeoutput.h"
#include "mainform.h"
#include "vundra.h"
#include "wavbuilder.h"

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <sys/resource.h>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

// Reads the whole file for comparison. A path that cannot be opened yields the marker
// "<unreadable>" rather than an empty array, so a missing list.txt never compares equal to an
// expected empty file.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Replaces the file's contents with exactly these bytes. The file is opened without the Text flag,
// so no line endings are translated and the CR LF pairs the form parses are the ones given here.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Lists a drop-down's item texts in order. The edit text is left out, which lets a check tell the
// items a Save writes from what is only typed in the field.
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
    // Walks up from the focused widget through its parents and returns the first name that is set
    // and does not start with Qt's internal "qt_" prefix. An editable drop-down's unnamed line
    // edit therefore yields the drop-down's own name, such as "Combo1".
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            return w->objectName();
    }
    return QStringLiteral("<none>");
}

} // namespace

// Each slot runs on a fresh MainForm that init builds in its own temporary working folder, with a
// FakeOutput standing in for the sound device. The helpers below find controls by object name, so
// the names used here must match the form's.
class MainFormTest : public QObject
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
    void menuHoldsExitAndPictureWithAccessKeys();

    void addPlaysThroughTheRealTimers();
    void pauseOfZeroEndsAtTheNextTurnOfTheLoop();
    void refusedIntervalShowsANoticeAndMarksTheFieldUntilEdited();
    void refusedOverflowShowsHowMuchRoomIsLeft();
    void exitEndsTheLoopBeforeAnyDueTick();

    void loadFillsAllThreeListsAndKeepsEditTexts();
    void loadWithoutListStartsEmpty();
    void unreadableListStartsEmptyAndSaysSo();
    void saveWritesTheChannelsListAndReloadsAllThree();
    void saveOfAnEmptyListEmptiesFileAndLists();
    void savingTwiceWritesTheSameFile();
    void failedSaveLeavesFileAndListsAndSaysSo_data();
    void failedSaveLeavesFileAndListsAndSaysSo();

    void pictureWindowOpensOnceCentredWithItsPhotograph();
    void pictureWindowReopensCentredAfterClose();
    void closingTheMainWindowEndsTheProgramClosingThePictureDoesNot();

private:
    // Each finder looks a control up by object name among the form's descendants and returns null
    // when none has that name.
    QComboBox *combo(int n) { return m_form->findChild<QComboBox *>(QStringLiteral("Combo%1").arg(n)); }
    QLineEdit *edit(const QString &name) { return m_form->findChild<QLineEdit *>(name); }
    QPushButton *button(const QString &name) { return m_form->findChild<QPushButton *>(name); }
    QTimer *timer(const QString &name) { return m_form->findChild<QTimer *>(name); }
    // Writes clip files into sounds/ under the current working folder.
    void makeClips(const QStringList &names);

    // The temporary working folder; the folder is deleted when this is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The working folder before init, which cleanup restores.
    QString m_oldDir;
    // The form is given a reference to this output, so it must outlive m_form.
    std::unique_ptr<FakeOutput> m_output;
    std::unique_ptr<MainForm> m_form;
};

// The working folder is changed before the form is made, because the form and makeClips use the
// relative paths sounds/ and list.txt.
void MainFormTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    m_output = std::make_unique<FakeOutput>();
    m_form = std::make_unique<MainForm>(*m_output);
}

void MainFormTest::cleanup()
{
    // A balloon left over from one slot would make the next slot's QToolTip::isVisible checks pass
    // early, so it is hidden first.
    QToolTip::hideText();
    // The form goes before the output it holds by reference. The old working folder is restored
    // before the temporary folder is deleted.
    m_form.reset();
    m_output.reset();
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

void MainFormTest::makeClips(const QStringList &names)
{
    // The result of mkdir is ignored, so a second call simply reuses an existing sounds folder.
    QDir().mkdir(QStringLiteral("sounds"));
    for (const QString &n : names) {
        testwav::Format f;
        // Each name becomes sounds/<name>.wav: a canonical WAV with 64 data bytes of value 1 in
        // the default Format.
        testwav::writeFile(("sounds/" + n + ".wav").toStdString(), testwav::canonical(f, testwav::Bytes(64, 1)));
    }
}

// Each row gives a control's expected parent and rectangle in twips. The test divides every value
// by 15 and rounds. For example, Combo1 at (120, 240, 5295, 315) twips must sit at (8, 16, 353,
// 21) pixels.
void MainFormTest::controlsSitWhereTheLayoutPutsThem_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");
    const auto row = [](const char *name, const char *parent, int l, int t, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(parent) << QRect(l, t, w, h);
    };
    row("Frame1", "client", 0, 0, 8775, 3855);
    row("Frame2", "Frame1", 240, 240, 8295, 735);
    row("Frame3", "Frame1", 240, 1080, 8295, 735);
    row("Frame4", "Frame1", 240, 1920, 8295, 735);
    const char *frames[] = {"Frame2", "Frame3", "Frame4"};
    for (int n = 1; n <= 3; ++n) {
        const QByteArray c = "Combo" + QByteArray::number(n), t = "Text" + QByteArray::number(n),
                         a = "Add" + QByteArray::number(n), s = "Save" + QByteArray::number(n);
        // The third channel's buttons sit 10 twips lower: 250 / 15 = 16.67 rounds to 17 pixels,
        // against 16 for the others.
        const int buttonTop = n == 3 ? 250 : 240;
        row(c, frames[n - 1], 120, 240, 5295, 315);
        row(t, frames[n - 1], 5640, 240, 495, 285);
        row(a, frames[n - 1], 6360, buttonTop, 735, 255);
        row(s, frames[n - 1], 7320, buttonTop, 735, 255);
    }
    row("Text4", "Frame1", 240, 2760, 7095, 375);
    row("Text5", "Frame1", 7560, 2760, 975, 375);
    // Label1's top of 3290 twips is 219.33 pixels, which qRound takes to 219.
    row("Label1", "Frame1", 240, 3290, 1335, 375);
    row("HScroll1", "Frame1", 1800, 3240, 975, 255);
    row("HScroll2", "Frame1", 3000, 3240, 1095, 255);
    row("Stop", "Frame1", 6360, 3360, 975, 255);
    row("Exit", "Frame1", 7560, 3360, 975, 255);
}

void MainFormTest::controlsSitWhereTheLayoutPutsThem()
{
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    // The row's data tag is the control's object name, so the tag alone selects the widget.
    auto *w = m_form->findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // Fifteen twips to the pixel, rounded to the nearest pixel.
    const auto px = [](int t) { return qRound(t / 15.0); };
    QCOMPARE(w->geometry(), QRect(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())));
}

void MainFormTest::windowIsFixedCentredAndCaptioned()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("QUELTARO WITH ORVENA"));
    QVERIFY(!m_form->windowIcon().isNull());
    QCOMPARE(m_form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    // The client size is checked before show; the window is then shown so the fixed size and the
    // centring can be measured.
    QCOMPARE(m_form->centralWidget()->size(), QSize(586, 263));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    const QPoint screenCentre = m_form->screen()->availableGeometry().center();
    // Up to two pixels of Manhattan distance are allowed, to absorb rounding when an odd size is
    // centred.
    QVERIFY2((m_form->geometry().center() - screenCentre).manhattanLength() <= 2, "not centred");
    // The client area is what lies below the menu bar.
    QCOMPARE(m_form->centralWidget()->y(), m_form->menuBar()->height());
}

void MainFormTest::startsWithFocusInFirstDropDownAndNothingRunning()
{
    // Form_Load runs before show, as at start-up, so the focus and the initial field values are
    // those the user first sees.
    m_form->Form_Load();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(focusName(), QStringLiteral("Combo1"));
    for (int n = 1; n <= 3; ++n) {
        QLineEdit *t = edit(QStringLiteral("Text%1").arg(n));
        QCOMPARE(t->text(), QStringLiteral("0"));
        QVERIFY(t->alignment() & Qt::AlignHCenter);
        QCOMPARE(combo(n)->currentText(), QString());
        QCOMPARE(combo(n)->count(), 0);
        QVERIFY(combo(n)->isEditable());
    }
    QCOMPARE(edit("Text4")->text(), QString());
    QCOMPARE(edit("Text5")->text(), QString());
    QCOMPARE(timer("Timer1")->interval(), 100);
    // No timer may run before any Add.
    for (const char *t : {"Timer1", "TimerC1", "TimerC2", "TimerC3"})
        QVERIFY2(!timer(t)->isActive(), t);
    // A '&' in a caption would make an access key; these captions must have none.
    for (const char *b : {"Add1", "Save1", "Stop", "Exit"})
        QVERIFY2(!button(b)->text().contains('&'), b);
}

void MainFormTest::tabVisitsTheControlsInTheirOrder()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // Starting from Combo1, sixteen Tabs visit every focusable control once and end back on
    // Combo1. The expected order is the form's tab order, not the on-screen top-to-bottom order.
    const QStringList expected = {"Text1", "Add1", "Save1", "Save2",  "Add2", "Text2", "Combo2", "Save3",
                                  "Add3",  "Text3", "Combo3", "Text4", "Exit", "Text5", "Stop",  "Combo1"};
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Each Tab goes to whatever has the focus at that moment, as a real key press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << focusName();
    }
    QCOMPARE(visited, expected);
}

void MainFormTest::displayFieldsUseTheirFontsAndSystemColours()
{
    const QPalette system = QApplication::palette();
    for (const char *name : {"Text4", "Text5"}) {
        QLineEdit *f = edit(name);
        QCOMPARE(f->font().family(), QStringLiteral("Arial"));
        QCOMPARE(f->font().pointSizeF(), 14.25);
        QCOMPARE(f->font().weight(), QFont::Bold);
        QVERIFY(!f->font().italic() && !f->font().underline() && !f->font().strikeOut());
        QVERIFY(f->alignment() & Qt::AlignHCenter);
        // The displays swap the usual roles: their background is the system's WindowText colour
        // and their text is its ToolTipBase colour.
        QCOMPARE(f->palette().color(QPalette::Base), system.color(QPalette::WindowText));
        QCOMPARE(f->palette().color(QPalette::Text), system.color(QPalette::ToolTipBase));
    }
    auto *label = m_form->findChild<QLabel *>("Label1");
    QCOMPARE(label->text(), QStringLiteral("VUNDRA"));
    QCOMPARE(label->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(label->font().pointSizeF(), 13.5);
    QCOMPARE(label->font().weight(), QFont::Bold);

    // The colours follow the system's when it changes them.
    QPalette changed = system;
    changed.setColor(QPalette::WindowText, Qt::darkBlue);
    changed.setColor(QPalette::ToolTipBase, Qt::yellow);
    // The new palette reaches the widgets through events, hence the QTRY wait.
    QApplication::setPalette(changed);
    QTRY_COMPARE(edit("Text4")->palette().color(QPalette::Base), QColor(Qt::darkBlue));
    QCOMPARE(edit("Text4")->palette().color(QPalette::Text), QColor(Qt::yellow));
    // The original palette is put back so later slots see the system colours.
    QApplication::setPalette(system);
}

void MainFormTest::menuHoldsExitAndPictureWithAccessKeys()
{
    QList<QAction *> titles = m_form->menuBar()->actions();
    // There is exactly one menu title, File.
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles[0]->text(), QStringLiteral("&File"));
    QMenu *file = titles[0]->menu();
    QCOMPARE(file->objectName(), QStringLiteral("smFile"));
    QStringList names, captions;
    for (QAction *a : file->actions()) {
        names << a->objectName();
        captions << a->text();
    }
    QCOMPARE(names, (QStringList{"smExit", "smVUNDRA"}));
    QCOMPARE(captions, (QStringList{"&Exit", "&VUNDRA"}));

    // Alt+F opens the menu; V then chooses the picture window.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(focusName(), QStringLiteral("Combo1"));
    // Alt+F goes to the focused widget as a real key would. The menu opens through events, hence
    // the QTRY wait.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(file->isVisible());
    QTest::keyClick(file, Qt::Key_V);
    QTRY_VERIFY(m_form->pictureWindow() && m_form->pictureWindow()->isVisible());
    // Choosing an item also closes the menu.
    QVERIFY(!file->isVisible());
}

void MainFormTest::addPlaysThroughTheRealTimers()
{
    makeClips({"a", "b"});
    combo(1)->setEditText("AB"); // upper case reaches a.wav and b.wav
    QTest::mouseClick(button("Add1"), Qt::LeftButton);
    // One write right after the click means Add itself started the first clip rather than waiting
    // for a timer.
    QCOMPARE(m_output->writes, 1);
    QCOMPARE(edit("Text4")->text(), QStringLiteral("AB"));
    QCOMPARE(edit("Text5")->text(), QStringLiteral("A"));
    // Timer1 polls the output to notice when a clip has ended.
    QVERIFY(timer("Timer1")->isActive());
    // The added phrase also becomes an item of the drop-down it came from.
    QCOMPARE(items(combo(1)), QStringList{"AB"});
    QCOMPARE(combo(1)->currentText(), QStringLiteral("AB"));

    // finish marks the current clip as ended on the fake output. The next Timer1 tick sees that
    // and writes the next clip, so writes reaches 2 without the test touching the timer.
    m_output->finish();
    QTRY_COMPARE(m_output->writes, 2);
    QCOMPARE(edit("Text5")->text(), QStringLiteral("B"));
    m_output->finish();
    // Once the last clip ends, the poll timer stops and both displays blank.
    QTRY_VERIFY(!timer("Timer1")->isActive());
    QCOMPARE(edit("Text4")->text(), QString());
    QCOMPARE(edit("Text5")->text(), QString());
    QCOMPARE(m_form->findChild<QScrollBar *>("HScroll1")->value(), 0);

    // Stop silences through the output and blanks the displays.
    QTest::mouseClick(button("Add1"), Qt::LeftButton);
    // Adding again makes the third write, so Stop arrives while that clip is sounding.
    QTest::mouseClick(button("Stop"), Qt::LeftButton);
    // The output's last operation must be reset.
    QCOMPARE(m_output->ops().back(), std::string("reset"));
    QCOMPARE(edit("Text4")->text(), QString());
    QTRY_VERIFY(!timer("Timer1")->isActive());
    QCOMPARE(m_output->writes, 3);
}

void MainFormTest::pauseOfZeroEndsAtTheNextTurnOfTheLoop()
{
    makeClips({"a", "b"});
    // Both "00" and "-5" must behave as a pause of 0: the phrase "ab" plays straight through and
    // TimerC2 is never left running.
    for (const char *interval : {"00", "-5"}) {
        m_output->clearCalls();
        // The count is taken afresh each round, so the check is relative to where this round
        // starts.
        const int writes = m_output->writes;
        combo(2)->setEditText("ab");
        edit("Text2")->setText(interval);
        QTest::mouseClick(button("Add2"), Qt::LeftButton);
        m_output->finish();
        QTRY_COMPARE(m_output->writes, writes + 2); // the pause of 0 ended by itself
        m_output->finish();
        QTRY_VERIFY(!timer("Timer1")->isActive());
        QVERIFY(!timer("TimerC2")->isActive());
    }
}

void MainFormTest::refusedIntervalShowsANoticeAndMarksTheFieldUntilEdited()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    combo(3)->setEditText("abc");
    QLineEdit *interval = edit("Text3");
    // A fractional value must be refused before anything reaches the output: no open and nothing
    // queued.
    interval->setText("1.5");
    QTest::mouseClick(button("Add3"), Qt::LeftButton);
    QCOMPARE(m_output->opens, 0);
    QCOMPARE(m_form->sequencer().QueueCount, 0);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains("milliseconds"));
    // The refusal is kept on the field as the dynamic property "refused", together with a tooltip
    // and a Base colour that differs from the application palette.
    QVERIFY(interval->property("refused").toBool());
    QVERIFY(!interval->toolTip().isEmpty());
    QVERIFY(interval->palette().color(QPalette::Base) != QApplication::palette(interval).color(QPalette::Base));

    // Any edit, here a single Backspace, clears the mark, the tooltip and the colour together.
    QTest::keyClick(interval, Qt::Key_Backspace);
    QVERIFY(!interval->property("refused").toBool());
    QCOMPARE(interval->palette().color(QPalette::Base), QApplication::palette(interval).color(QPalette::Base));
    QVERIFY(interval->toolTip().isEmpty());
}

void MainFormTest::refusedOverflowShowsHowMuchRoomIsLeft()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    // A phrase of 502 characters must be refused whole: the notice reports room for 501, the
    // drop-down's edit field is marked, and QueueCount stays 0.
    combo(1)->setEditText(QString(502, 'z'));
    QTest::mouseClick(button("Add1"), Qt::LeftButton);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains("room for 501"));
    QVERIFY(combo(1)->lineEdit()->property("refused").toBool());
    QCOMPARE(m_form->sequencer().QueueCount, 0);
}

void MainFormTest::exitEndsTheLoopBeforeAnyDueTick()
{
    makeClips({"a"});
    combo(1)->setEditText("aaaa");
    QTest::mouseClick(button("Add1"), Qt::LeftButton);
    m_output->finish(); // a poll tick is now due
    int ticks = 0;
    // Ticks are counted only from here on, so only those that would fire inside the event loop
    // below count.
    connect(timer("Timer1"), &QTimer::timeout, this, [&] { ++ticks; });
    // The click is posted to run inside the event loop started on the next line. Exit must end
    // that loop with code 0, and ticks must still be 0, so the due poll never ran.
    QTimer::singleShot(0, button("Exit"), [this] { QTest::mouseClick(button("Exit"), Qt::LeftButton); });
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(ticks, 0);
    // Exit must not save the lists.
    QVERIFY2(!QFile::exists("list.txt"), "nothing is saved");
}

void MainFormTest::loadFillsAllThreeListsAndKeepsEditTexts()
{
    // The bytes hold an empty middle line and a last line without CR LF. Both become items, giving
    // a, "", b.
    writeBytes("list.txt", "a\r\n\r\nb");
    combo(2)->setEditText("typed");
    // Loading replaces the items in all three drop-downs but leaves their edit texts, so drop-down
    // 2 keeps "typed".
    m_form->Form_Load();
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(items(combo(n)), (QStringList{"a", "", "b"}));
    QCOMPARE(combo(1)->currentText(), QString());
    QCOMPARE(combo(2)->currentText(), QStringLiteral("typed"));
}

void MainFormTest::loadWithoutListStartsEmpty()
{
    m_form->Form_Load();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(combo(n)->count(), 0);
    // A short wait gives any posted balloon time to appear.
    QTest::qWait(20);
    QVERIFY(!QToolTip::isVisible()); // a folder without a list is normal
}

void MainFormTest::unreadableListStartsEmptyAndSaysSo()
{
    // A folder named list.txt exists there but cannot be read as a file.
    QDir().mkdir("list.txt"); // there, but no file to read
    m_form->Form_Load();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(combo(n)->count(), 0);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains("list.txt"));
}

void MainFormTest::saveWritesTheChannelsListAndReloadsAllThree()
{
    // Items and edit texts differ in each drop-down, so the check can see that Save2 writes only
    // drop-down 2's items, not its edit text or the others' items.
    combo(1)->addItems({"x", "y"});
    combo(2)->addItem("p");
    combo(1)->setEditText("one");
    combo(2)->setEditText("not an item");
    combo(3)->setEditText("");
    QTest::mouseClick(button("Save2"), Qt::LeftButton);
    // Every item is followed by CR LF, the last one included.
    QCOMPARE(fileBytes("list.txt"), QByteArray("p\r\n"));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(items(combo(n)), QStringList{"p"});
    QCOMPARE(combo(1)->currentText(), QStringLiteral("one"));
    QCOMPARE(combo(2)->currentText(), QStringLiteral("not an item"));
    // Each reload leaves every edit text as it was, an empty one included.
    QCOMPARE(combo(3)->currentText(), QString());
}

void MainFormTest::saveOfAnEmptyListEmptiesFileAndLists()
{
    writeBytes("list.txt", "old\r\n");
    m_form->Form_Load();
    combo(1)->setEditText("keep me");
    combo(3)->clear();
    combo(3)->setEditText("and me");
    QTest::mouseClick(button("Save3"), Qt::LeftButton);
    // A Save of no items writes a zero-byte file, not a lone CR LF, and the reload empties all
    // three lists.
    QCOMPARE(fileBytes("list.txt"), QByteArray());
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(combo(n)->count(), 0);
    QCOMPARE(combo(1)->currentText(), QStringLiteral("keep me"));
    QCOMPARE(combo(3)->currentText(), QStringLiteral("and me"));
}

void MainFormTest::savingTwiceWritesTheSameFile()
{
    // Duplicates and an empty item are kept in their order. The second item is given as UTF-8
    // bytes, which must reach the file unchanged.
    combo(1)->addItems({"hello", QString::fromUtf8("caf\xc3\xa9"), "", "hello"});
    QTest::mouseClick(button("Save1"), Qt::LeftButton);
    const QByteArray first = fileBytes("list.txt");
    QCOMPARE(first, QByteArray("hello\r\ncaf\xc3\xa9\r\n\r\nhello\r\n"));
    QTest::mouseClick(button("Save1"), Qt::LeftButton);
    // A second Save of the same items gives identical bytes, and the reload copies the items into
    // drop-down 3 as well.
    QCOMPARE(fileBytes("list.txt"), first);
    QCOMPARE(items(combo(3)), items(combo(1)));
}

void MainFormTest::failedSaveLeavesFileAndListsAndSaysSo_data()
{
    QTest::addColumn<QString>("how");
    // Two ways the write can fail: the folder refuses new files, or the file cannot grow.
    QTest::newRow("read-only folder") << "read-only";
    QTest::newRow("disk full") << "full";
}

void MainFormTest::failedSaveLeavesFileAndListsAndSaysSo()
{
    QFETCH(QString, how);
    const QByteArray old = "old one\r\nold two\r\n";
    writeBytes("list.txt", old);
    m_form->Form_Load();
    // The 4096-character item makes the write far larger than the 64-byte file-size limit used in
    // the "full" row.
    combo(1)->addItem(QString(4096, 'n'));
    combo(1)->setEditText("typed");
    const QStringList before = items(combo(1));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));

    // Filled only in the "full" row, so the limit can be put back afterwards.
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
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing
        // the test process.
        getrlimit(RLIMIT_FSIZE, &oldLimit);
        rlimit small = oldLimit;
        // Only the soft limit is lowered, to 64 bytes, so it can be raised again to the saved
        // value.
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    QTest::mouseClick(button("Save1"), Qt::LeftButton);
    // Undone right after the click and before any check, because a failing QCOMPARE returns at
    // once and would otherwise leave the folder unwritable or the limit in place for cleanup and
    // later slots.
    if (how == "read-only") {
        if (geteuid() == 0)
            QProcess::execute("chattr", {"-i", m_dir->path()});
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        setrlimit(RLIMIT_FSIZE, &oldLimit);
    }

    // The old file must be intact: the failed Save neither truncated nor replaced it.
    QCOMPARE(fileBytes("list.txt"), old);
    QCOMPARE(items(combo(1)), before);
    // Drop-down 2 still holds the items loaded from the old file, so no reload followed the
    // failure.
    QCOMPARE(items(combo(2)), (QStringList{"old one", "old two"}));
    QCOMPARE(combo(1)->currentText(), QStringLiteral("typed"));
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains("list.txt"));
    QVERIFY(QToolTip::text().contains("as they were"));
    // Only list.txt remains in the folder.
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{"list.txt"}); // no temporary file left behind
}

void MainFormTest::pictureWindowOpensOnceCentredWithItsPhotograph()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // No picture window exists until the menu item is first chosen.
    QVERIFY(!m_form->pictureWindow());
    QAction *open = m_form->findChild<QAction *>("smVUNDRA");
    open->trigger();
    Vundra *picture = m_form->pictureWindow();
    QVERIFY(picture);
    QVERIFY(QTest::qWaitForWindowExposed(picture));
    QCOMPARE(picture->windowTitle(), QStringLiteral("QUELTARO WITH ORVENA"));
    QVERIFY(!picture->windowIcon().isNull());
    QVERIFY(picture->isWindow() && !picture->parentWidget()); // no owner: both stay usable
    QCOMPARE(picture->size(), QSize(428, 571));
    const QPoint centre = picture->screen()->availableGeometry().center();
    QVERIFY((picture->geometry().center() - centre).manhattanLength() <= 2);

    auto *image = picture->findChild<QLabel *>("Image1");
    QVERIFY(image);
    QCOMPARE(image->geometry(), QRect(0, 0, 428, 571));
    QCOMPARE(image->pixmap().size(), QSize(428, 571));
    // Photograph A is one pixel shorter than the label. The grab below shows that what is
    // displayed is photograph B, pixel for pixel and at its own size.
    QCOMPARE(QPixmap(":/assets/photo-a.jpg").size(), QSize(428, 570));
    // What shows is photograph B, unscaled, over the whole window.
    const QImage shown = picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(":/assets/photo-b.jpg").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), b.size());
    QVERIFY(shown == b);

    // Choosing the item again reuses the same window: the pointer is unchanged and exactly one
    // top-level widget is named "Vundra".
    open->trigger();
    QCOMPARE(m_form->pictureWindow(), picture);
    int pictures = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        pictures += qobject_cast<QWidget *>(w) && w->objectName() == "Vundra";
    QCOMPARE(pictures, 1);
    QVERIFY(m_form->isVisible());
}

void MainFormTest::pictureWindowReopensCentredAfterClose()
{
    QAction *open = m_form->findChild<QAction *>("smVUNDRA");
    open->trigger();
    Vundra *picture = m_form->pictureWindow();
    QVERIFY(QTest::qWaitForWindowExposed(picture));
    const QRect first = picture->geometry();
    // The window is moved off centre before it closes, so reopening must centre it again rather
    // than keep the moved position.
    picture->move(first.topLeft() + QPoint(50, 40));
    picture->close();
    QVERIFY(!picture->isVisible());
    // The form keeps its pointer after close, which is why the same window object reopens below.
    QVERIFY(m_form->pictureWindow()); // closing it does not forget it

    open->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(picture));
    QCOMPARE(picture->geometry(), first);
}

void MainFormTest::closingTheMainWindowEndsTheProgramClosingThePictureDoesNot()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->findChild<QAction *>("smVUNDRA")->trigger();
    Vundra *picture = m_form->pictureWindow();
    QVERIFY(QTest::qWaitForWindowExposed(picture));

    // The event loop ends only when the main window closes; 2 s means it did not end at all.
    QTimer watchdog;
    // If the loop never ends, exit(1) makes exec return 1 and the final comparison fail.
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(2000);
    // Closing the picture window first must not end the loop.
    QTimer::singleShot(0, picture, [picture] { picture->close(); });
    // After 100 ms the main window must still be shown. The picture is opened again, and then
    // closing the main window must end the loop with 0 even though the picture window is open.
    QTimer::singleShot(100, picture, [this, picture] {
        QVERIFY(m_form->isVisible());
        m_form->findChild<QAction *>("smVUNDRA")->trigger();
        QVERIFY(picture->isVisible());
        m_form->close(); // the picture window is still open
    });
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(MainFormTest)
#include "mainformtest.moc"
