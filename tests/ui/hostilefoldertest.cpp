// A clip folder someone else made, through the real window: lists that are no regular file,
// lead out of the folder or are far too large, a list another program writes meanwhile, a folder
// deleted while the program runs, and names that look like markup. The window must open and
// answer, tell the user, and change nothing outside the folder.

#include "fakesink.h"
#include "mainwindow.h"
#include "phrasefile.h"
#include "testfiles.h"
#include "wavbuilder.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QToolTip>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Item texts in order, so whole lists can be compared; an empty box gives an empty list.
QStringList items(const QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// What a tooltip shows, markup read as markup.
QString shownText(const QString &tip)
{
    // Parsing as HTML turns tags and entities into text, so a name such as "<i>clips" survives
    // only if the tip escaped it.
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace

// Each test arranges its folder under m_dir first and only then builds the window with openWindow;
// m_dir holds both clips and elsewhere.
class HostileFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hostileListLeavesAWorkingWindowAndNothingOutsideChanges_data();
    void hostileListLeavesAWorkingWindowAndNothingOutsideChanges();
    void aFullListTakesNoNewPhrase();
    void saveRefusesOnceWhenAnotherWriterChangedTheList_data();
    void saveRefusesOnceWhenAnotherWriterChangedTheList();
    void aDeletedClipFolderIsToldAsSuch();
    void namesShowAsTheyAreSpelledNotAsMarkup();

private:
    QComboBox *phraseBox(int n) { return m_window->findChild<QComboBox *>(QStringLiteral("phraseBox%1").arg(n)); }
    QPushButton *button(const QString &name) { return m_window->findChild<QPushButton *>(name); }
    // Joins with '/' under the test's temporary root.
    QString path(const QString &name) const { return m_dir->path() + u'/' + name; }
    // The window as the program opens it on `folder`, started from the test's own folder.
    void openWindow(const QString &folder);
    // Creates folder/sounds, and any missing parents, with one 64-byte clip a.wav in the default
    // format.
    void makeClips(const QString &folder);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeSink> m_output;
    std::unique_ptr<MainWindow> m_window;
};

void HostileFolderTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The sink is made here, but the window is not, so each test can arrange the folder before the
    // window reads it.
    m_output = std::make_unique<FakeSink>();
}

void HostileFolderTest::cleanup()
{
    // The tooltip balloon is shared by the whole application, so one left visible would satisfy
    // the next test's isVisible checks.
    QToolTip::hideText();
    // The window is built on a reference to the sink, so it goes first.
    m_window.reset();
    m_output.reset();
    m_dir.reset();
}

void HostileFolderTest::makeClips(const QString &folder)
{
    QVERIFY(QDir().mkpath(folder + "/sounds"));
    testwav::writeFile((folder + "/sounds/a.wav").toStdString(),
                       testwav::canonical(testwav::Format{}, testwav::Bytes(64, 1)));
}

void HostileFolderTest::openWindow(const QString &folder)
{
    m_window = std::make_unique<MainWindow>(*m_output);
    m_window->prepareFirstShow(m_dir->path(), folder);
    m_window->show();
    // Fails the test if the window is not active before the wait times out.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void HostileFolderTest::hostileListLeavesAWorkingWindowAndNothingOutsideChanges_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("loaded");     // phrases in each list
    QTest::addColumn<QString>("told");   // in the notice at start
    // For rows with true, Save is expected to rename the bad list and write a new one; for rows
    // with false, it is expected to refuse.
    QTest::addColumn<bool>("setAside");  // Save renames it aside and writes a new list; else it refuses
    QTest::newRow("a pipe") << "fifo" << 0 << "not a regular file" << true;
    QTest::newRow("a link to a device") << "device" << 0 << "/dev/zero" << false;
    QTest::newRow("a link to a file elsewhere") << "elsewhere" << 0 << "outside the clip folder" << false;
    // An empty notice text skips the start-up notice check for this row.
    QTest::newRow("a link to nothing elsewhere") << "dangling" << 0 << "" << false;
    QTest::newRow("100,000 lines") << "lines" << PhraseFile::MaxPhrases << "first 32767 phrases" << true;
    QTest::newRow("one line of 200 MB") << "huge line" << 1 << "first 1 phrases" << true;
}

void HostileFolderTest::hostileListLeavesAWorkingWindowAndNothingOutsideChanges()
{
    QFETCH(QString, kind);
    QFETCH(int, loaded);
    QFETCH(QString, told);
    QFETCH(bool, setAside);
    const QString folder = path("clips");
    makeClips(folder);
    // The file outside the clip folder; its bytes and its folder's listing are checked unchanged
    // at the end.
    writeBytes(path("elsewhere/profile"), "secret\n");
    const QByteArray list = QFile::encodeName(folder + "/list.txt");
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(list.constData(), 0600), 0);
    } else if (kind == "device") {
        QCOMPARE(::symlink("/dev/zero", list.constData()), 0);
    } else if (kind == "elsewhere") {
        // A relative link target is resolved from the link's folder: clips/../elsewhere/profile.
        QCOMPARE(::symlink("../elsewhere/profile", list.constData()), 0);
    } else if (kind == "dangling") {
        // Its target elsewhere/new does not exist; a save that followed the link would create it,
        // which the final listing check would catch.
        QCOMPARE(::symlink("../elsewhere/new", list.constData()), 0);
    } else if (kind == "lines") {
        QByteArray bytes;
        // Lines "0\r\n" to "99999\r\n", more than the list holds.
        for (int i = 0; i < 100000; ++i)
            bytes += QByteArray::number(i) + "\r\n";
        writeBytes(folder + "/list.txt", bytes);
    } else {
        writeBytes(folder + "/list.txt", "x");
        // 200 << 20 is 209,715,200 bytes: the "x" then zeros with no line break, so a single
        // phrase.
        QCOMPARE(::truncate(list.constData(), off_t{200} << 20), 0); // sparse: no room taken
    }

    openWindow(folder); // returns: nothing blocked or ran out of memory
    // All three panels show the same list.
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(phraseBox(n)->count(), loaded);
    if (!told.isEmpty()) {
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(shownTip().contains(told), qPrintable(shownTip()));
        QToolTip::hideText();
    }

    // The window answers: a phrase plays.
    phraseBox(1)->setEditText("a");
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    // Compared without waiting, so the clip has to start within the click.
    QCOMPARE(m_output->plays, 1);
    m_output->finish();

    // Panel 2 gets a single phrase, so what Save writes is known exactly.
    phraseBox(2)->clear();
    phraseBox(2)->addItem("saved");
    QTest::mouseClick(button("saveButton2"), Qt::LeftButton);
    QTRY_VERIFY(QToolTip::isVisible());
    if (setAside) {
        QVERIFY2(shownTip().contains("list.txt.unreadable"), qPrintable(shownTip()));
        QCOMPARE(fileBytes(folder + "/list.txt"), QByteArray("saved\r\n"));
        QVERIFY(QFileInfo::exists(folder + "/list.txt.unreadable"));
    } else {
        QVERIFY2(shownTip().contains("outside the clip folder"), qPrintable(shownTip()));
        QVERIFY(QFileInfo(folder + "/list.txt").isSymLink());
        QCOMPARE(items(phraseBox(2)), QStringList{"saved"});
    }
    // Nothing outside the clip folder changes, and no new entry appears beside profile.
    QCOMPARE(fileBytes(path("elsewhere/profile")), QByteArray("secret\n"));
    QCOMPARE(QDir(path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"profile"});
}

void HostileFolderTest::aFullListTakesNoNewPhrase()
{
    const QString folder = path("clips");
    makeClips(folder);
    QStringList phrases;
    for (int i = 0; i < PhraseFile::MaxPhrases; ++i)
        phrases << QString::number(i);
    writeBytes(folder + "/list.txt", PhraseFile::encode(phrases));
    openWindow(folder);
    QCOMPARE(phraseBox(1)->count(), PhraseFile::MaxPhrases);

    phraseBox(1)->setEditText("a");
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    QCOMPARE(m_output->plays, 1);
    // The full list takes nothing new, and its last item is unchanged, yet the typed phrase stays
    // in the edit field and plays.
    QCOMPARE(phraseBox(1)->count(), PhraseFile::MaxPhrases);
    QCOMPARE(phraseBox(1)->itemText(PhraseFile::MaxPhrases - 1), QString::number(PhraseFile::MaxPhrases - 1));
    QCOMPARE(phraseBox(1)->currentText(), QStringLiteral("a"));

    // Saved and read back whole: nothing cut, nothing set aside.
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    // The saved bytes equal the encoded original, so nothing was cut at the limit.
    QCOMPARE(fileBytes(folder + "/list.txt"), PhraseFile::encode(phrases));
    QCOMPARE(phraseBox(3)->count(), PhraseFile::MaxPhrases);
    QVERIFY(!QFileInfo::exists(folder + "/list.txt.unreadable"));
}

void HostileFolderTest::saveRefusesOnceWhenAnotherWriterChangedTheList_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("another program appends") << "append";
    QTest::newRow("a second window saves") << "window";
    QTest::newRow("the list appears") << "new";
}

void HostileFolderTest::saveRefusesOnceWhenAnotherWriterChangedTheList()
{
    QFETCH(QString, writer);
    const QString folder = path("clips");
    makeClips(folder);
    // For the "new" row no list exists when the window opens, and one appearing later counts as a
    // change.
    if (writer != "new")
        writeBytes(folder + "/list.txt", "one\r\n");
    openWindow(folder);

    QByteArray theirs;
    if (writer == "append") {
        QFile f(folder + "/list.txt");
        QVERIFY(f.open(QIODevice::Append));
        f.write("theirs\r\n");
        f.close();
        theirs = "one\r\ntheirs\r\n";
    } else if (writer == "window") {
        // A second window on the same folder loads "one", adds "second" and saves, as another
        // instance would.
        MainWindow second(*m_output);
        second.prepareFirstShow(m_dir->path(), folder);
        second.findChild<QComboBox *>("phraseBox1")->addItem("second");
        second.savePhraseList(1);
        theirs = "one\r\nsecond\r\n";
    } else {
        writeBytes(folder + "/list.txt", "theirs\r\n");
        theirs = "theirs\r\n";
    }
    QCOMPARE(fileBytes(folder + "/list.txt"), theirs);
    // Taken before the refused save, to show that the refusal does not reload the other panels.
    const QStringList before = items(phraseBox(2));

    phraseBox(1)->addItem("mine");
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    QCOMPARE(fileBytes(folder + "/list.txt"), theirs);
    QCOMPARE(items(phraseBox(2)), before);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(shownTip().contains("changed by another program"), qPrintable(shownTip()));
    QToolTip::hideText();

    // Told once: the next Save writes.
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    // The second Save writes box 1 as it stands: for the append row "one" and "mine", so the other
    // writer's line is replaced.
    QCOMPARE(fileBytes(folder + "/list.txt"), PhraseFile::encode(items(phraseBox(1))));
    QVERIFY(fileBytes(folder + "/list.txt").endsWith("mine\r\n"));
    // Panel 3 follows panel 1 after a save.
    QCOMPARE(items(phraseBox(3)), items(phraseBox(1)));
}

void HostileFolderTest::aDeletedClipFolderIsToldAsSuch()
{
    const QString folder = path("clips");
    makeClips(folder);
    writeBytes(folder + "/list.txt", "one\r\n");
    openWindow(folder);
    // Removed after the window opened, so the window still holds the folder as current.
    QVERIFY(QDir(folder).removeRecursively());

    phraseBox(1)->setEditText("aa");
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(shownTip().contains("no longer exists"), qPrintable(shownTip()));
    QToolTip::hideText();

    // Save is told the same cause, names the folder, and must not create the folder again.
    QTest::mouseClick(button("saveButton1"), Qt::LeftButton);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(shownTip().contains("no longer exists"), qPrintable(shownTip()));
    QVERIFY2(shownTip().contains(folder), qPrintable(shownTip()));
    QVERIFY(!QFileInfo::exists(folder));
    QToolTip::hideText();

    // A folder change that fails names the folder the window still works in.
    m_window->openClipFolder(path("nowhere"));
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(shownTip().contains("still \"" + folder + '"'), qPrintable(shownTip()));
}

void HostileFolderTest::namesShowAsTheyAreSpelledNotAsMarkup()
{
    // A folder name that reads as markup if it is not escaped.
    const QString folder = path("<i>clips");
    makeClips(folder);
    openWindow(folder);

    auto *panel = m_window->findChild<QGroupBox *>("panel");
    QVERIFY2(shownText(panel->toolTip()).contains("<i>clips"), qPrintable(panel->toolTip()));

    // A silence notice names the folder too, as the display's tooltip and in its balloon.
    QVERIFY(QDir(folder).removeRecursively());
    phraseBox(1)->setEditText("a");
    QTest::mouseClick(button("addButton1"), Qt::LeftButton);
    auto *display = m_window->findChild<QLineEdit *>("soundingClipDisplay");
    // Waits until the silence notice has been set on the display.
    QTRY_VERIFY(!display->toolTip().isEmpty());
    QVERIFY2(shownText(display->toolTip()).contains("<i>clips"), qPrintable(display->toolTip()));
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(shownText(shownTip()).contains("<i>clips"), qPrintable(shownTip()));
}

// Runs this class through qExec so another main can call it, returning qExec's result, which is
// zero when every test passed.
int runHostileFolderTests(int argc, char *argv[])
{
    HostileFolderTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "hostilefoldertest.moc"
