// The window in the user's language: German texts that fit their buttons, Qt's own dialogs in
// German too, and the C and English locales showing exactly the texts the program is written in.
// The translator is set from a locale object, so no system locale needs to be installed.

#include "fakesink.h"
#include "mainwindow.h"
#include "picturewindow.h"
#include "translations.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <memory>

namespace {

// Every text the window shows or speaks, named by where it is.
QStringList windowTexts(MainWindow &window)
{
    // Each entry is prefixed with its widget's object name, so comparing two lists pairs each text
    // with the same widget; the list order follows findChildren, so both windows must build their
    // widgets in the same order.
    QStringList texts{"title: " + window.windowTitle()};
    for (QWidget *w : window.findChildren<QWidget *>()) {
        // Unnamed widgets and Qt's internal "qt_" children are skipped, so only the program's own
        // named widgets are listed.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        texts << w->objectName() + " name: " + w->accessibleName();
        const QRect at = w->geometry();
        // Geometry is listed too, so a locale that moves or resizes anything shows up as a
        // difference, not only changed wording.
        texts << w->objectName() + QStringLiteral(" at: %1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height());
        if (auto *b = qobject_cast<QPushButton *>(w))
            texts << w->objectName() + ": " + b->text();
        if (auto *l = qobject_cast<QLabel *>(w))
            texts << w->objectName() + ": " + l->text();
    }
    // Every menu bar entry is taken to carry a menu, whose items are listed under their own object
    // names.
    for (QAction *title : window.menuBar()->actions()) {
        texts << "menu: " + title->text();
        for (QAction *item : title->menu()->actions())
            texts << item->objectName() + ": " + item->text();
    }
    return texts;
}

// Whether a button's caption fits inside its frame, as the style draws it.
bool fits(QPushButton *button, const QString &caption)
{
    // initFrom copies the button's state, font and direction, so the style measures as it would
    // when painting this button.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = caption;
    const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // The contents rectangle is what the style leaves inside the frame and padding, so a caption
    // passes only if its advance fits there, not merely within the button's full width.
    return button->fontMetrics().horizontalAdvance(caption) <= inside.width();
}

// Shared by the German rows and tests; Translations is built from it directly.
const QLocale German(QLocale::German, QLocale::Germany);

} // namespace

class TranslationTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cAndEnglishLocalesKeepTheWrittenTexts_data();
    void cAndEnglishLocalesKeepTheWrittenTexts();
    void germanCaptionsFitAtEveryDesktopFontSize_data();
    void germanCaptionsFitAtEveryDesktopFontSize();
    void germanLeavesNamesAndTagsAsTheyAre();
    void countsTakeTheirLanguagesPluralForm_data();
    void countsTakeTheirLanguagesPluralForm();
    void germanCatalogueQuotesAndPluralsAsGermanDoes();
    void folderChooserIsGermanToo();

private:
    // Every test builds its own window on the shared sink; a window takes the texts of whichever
    // Translations is alive when it is made.
    std::unique_ptr<MainWindow> makeWindow() { return std::make_unique<MainWindow>(m_sink); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    FakeSink m_sink;
};

// Each test runs inside a fresh temporary directory made current, so files the window writes, such
// as a saved list.txt, land there and are removed with it.
void TranslationTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The old directory is saved before switching, so cleanup can return to it.
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
}

void TranslationTest::cleanup()
{
    // The current directory is restored before the temporary one is deleted, so the process is
    // never left inside a removed folder.
    QDir::setCurrent(m_oldDir);
    m_dir.reset();
}

void TranslationTest::cAndEnglishLocalesKeepTheWrittenTexts_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("C") << QLocale::c();
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom);
}

void TranslationTest::cAndEnglishLocalesKeepTheWrittenTexts()
{
    QFETCH(QLocale, locale);
    // This first window is made with no Translations alive, so its texts are the ones written in
    // the code.
    const QStringList written = windowTexts(*makeWindow());
    // These two checks keep the comparison below from passing on two empty or wrong lists.
    QVERIFY(written.contains("addButton1: Add"));
    QVERIFY(written.contains("menu: &File"));
    const Translations translations(locale);
    // The second window is made while the locale's Translations lives, so equality means that
    // locale changed no text, name or geometry.
    QCOMPARE(windowTexts(*makeWindow()), written);
}

void TranslationTest::germanCaptionsFitAtEveryDesktopFontSize_data()
{
    QTest::addColumn<int>("points");
    // Rows are named "9 pt", "10 pt" and "11 pt".
    for (int points : {9, 10, 11})
        QTest::newRow(qPrintable(QStringLiteral("%1 pt").arg(points))) << points;
}

void TranslationTest::germanCaptionsFitAtEveryDesktopFontSize()
{
    QFETCH(int, points);
    const QFont desktop = QApplication::font();
    // The guard puts the desktop font back even when a QVERIFY returns early, so later rows and
    // tests start from it.
    const auto restore = qScopeGuard([desktop] { QApplication::setFont(desktop); });
    QFont font = desktop;
    font.setPointSize(points);
    QApplication::setFont(font);
    // Declared before the window, so it outlives it: locals are destroyed in reverse order.
    const Translations translations(German);
    const auto window = makeWindow();

    const QStringList buttons = {"addButton1", "saveButton2", "addButton3", "stopButton", "exitButton"};
    QStringList captions;
    for (const QString &name : buttons) {
        auto *button = window->findChild<QPushButton *>(name);
        captions << button->text();
        // The failure message gives the caption's width beside the button's whole width, which is
        // larger than the room fits() allows.
        QVERIFY2(fits(button, button->text()),
                 qPrintable(QStringLiteral("\"%1\" is %2 px wide, %3 has %4 px")
                                .arg(button->text())
                                .arg(button->fontMetrics().horizontalAdvance(button->text()))
                                .arg(name)
                                .arg(button->width())));
    }
    // This also proves the captions really are German, so the fit check above was not run on the
    // English texts.
    QCOMPARE(captions, (QStringList{QStringLiteral("Hinzuf\u00fcgen"), "Speichern", QStringLiteral("Hinzuf\u00fcgen"),
                                    "Stopp", "Beenden"}));

    // The columns widened, nothing overlaps and everything stays inside its box, and the window
    // grew with them.
    const auto inside = [](QWidget *parent) {
        // Only direct, named, non-window children count; noticeAnnouncer is left out of the
        // overlap and bounds checks.
        QList<QWidget *> children;
        for (QObject *o : parent->children()) {
            if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow() && !w->objectName().isEmpty()
                && w->objectName() != "noticeAnnouncer")
                children << w;
        }
        return children;
    };
    auto *panel = window->findChild<QWidget *>("panel");
    QList<QWidget *> parents = {panel};
    // The panel and the three boxes channelBox1 to channelBox3 are the containers checked.
    for (int n = 1; n <= 3; ++n)
        parents << window->findChild<QWidget *>(QStringLiteral("channelBox%1").arg(n));
    for (QWidget *parent : parents) {
        const QList<QWidget *> children = inside(parent);
        for (QWidget *a : children) {
            // Child geometry is in the parent's coordinates, so it is compared with rect(), whose
            // origin is 0,0.
            QVERIFY2(parent->rect().contains(a->geometry()), qPrintable(a->objectName() + " leaves " + parent->objectName()));
            for (QWidget *b : children) {
                // A widget always intersects itself, so a == b is excused; every other pair is
                // checked both ways.
                QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + " overlaps " + b->objectName()));
            }
        }
    }
    QVERIFY(window->centralWidget()->width() > 586);
    const QRect box = window->findChild<QWidget *>("channelBox1")->geometry();
    // box.x() + box.width() is one past the box's last column; with a panel 700 px wide and a box
    // at x 10, 674 wide, the margin is 16, matching 585 - 569.
    QCOMPARE(panel->width() - (box.x() + box.width()), 585 - 569); // its margin to the panel's edge, as in English

    // All five digits of the largest pause show.
    auto *pause = window->findChild<QLineEdit *>("pauseField2");
    // The pause field keeps its fixed width whatever the language.
    QCOMPARE(pause->width(), 33);
    QStyleOptionFrame option;
    option.initFrom(pause);
    // The frame width is set as the widget itself would have it, so the contents rectangle
    // excludes the frame.
    option.lineWidth = pause->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, pause);
    // The room left is the style's contents rectangle minus the field's text margins and 2 px more
    // on each side.
    const QRect room = pause->style()->subElementRect(QStyle::SE_LineEditContents, &option, pause)
                           .marginsRemoved(pause->textMargins() + QMargins(2, 0, 2, 0));
    QVERIFY2(pause->fontMetrics().horizontalAdvance("32767") <= room.width(),
             qPrintable(QStringLiteral("%1 px in %2").arg(pause->fontMetrics().horizontalAdvance("32767")).arg(room.width())));
}

void TranslationTest::germanLeavesNamesAndTagsAsTheyAre()
{
    // Names and tags stay as written while ordinary menu entries turn German, each with its own
    // mnemonic.
    const Translations translations(German);
    const auto window = makeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("QUELTARO WITH ORVENA"));
    QCOMPARE(window->findChild<QLabel *>("captionLabel")->text(), QStringLiteral("VUNDRA"));
    QList<QAction *> titles = window->menuBar()->actions();
    QCOMPARE(titles[0]->text(), QStringLiteral("&Datei"));
    QStringList items;
    for (QAction *a : titles[0]->menu()->actions())
        items << a->text();
    QCOMPARE(items, (QStringList{QStringLiteral("Clip-Ordner \u00f6&ffnen \u2026"), QStringLiteral("Satz e&xportieren \u2026"),
                                 QStringLiteral("&Stimmen \u2026"), "&Beenden", "&VUNDRA"}));
    QCOMPARE(window->findChild<QWidget *>("phraseBox2")->accessibleName(), QStringLiteral("Satz, Kanal 2"));
    window->findChild<QAction *>("pictureAction")->trigger();
    QCOMPARE(window->pictureWindow()->windowTitle(), QStringLiteral("QUELTARO WITH ORVENA"));
    // The picture window is closed so it does not outlive the test's window.
    window->pictureWindow()->close();
}

void TranslationTest::countsTakeTheirLanguagesPluralForm_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("phrases");
    QTest::addColumn<QString>("told");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("C, one") << QLocale::c() << 1 << "Saved 1 phrase in \"list.txt\".";
    QTest::newRow("C, none") << QLocale::c() << 0 << "Saved 0 phrases in \"list.txt\".";
    QTest::newRow("English, two") << english << 2 << "Saved 2 phrases in \"list.txt\".";
    QTest::newRow("German, one") << German << 1 << QStringLiteral("1 Satz in \u201Elist.txt\u201C gespeichert.");
    QTest::newRow("German, three") << German << 3 << QStringLiteral("3 S\u00e4tze in \u201Elist.txt\u201C gespeichert.");
}

void TranslationTest::countsTakeTheirLanguagesPluralForm()
{
    QFETCH(QLocale, locale);
    QFETCH(int, phrases);
    QFETCH(QString, told);
    const Translations translations(locale);
    const auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *box = window->findChild<QComboBox *>("phraseBox1");
    // Items 0 to phrases - 1 are added, so the list holds exactly the row's count; with 0 nothing
    // is added.
    for (int i = 0; i < phrases; ++i)
        box->addItem(QString::number(i));
    // Saves channel 1's list to list.txt in the temporary directory; the plural form chosen for
    // the count decides the announced text.
    window->savePhraseList(1);
    // What a screen reader is told of the Save.
    QCOMPARE(window->findChild<QLabel *>("noticeAnnouncer")->text(), told);
}

void TranslationTest::germanCatalogueQuotesAndPluralsAsGermanDoes()
{
    // CLIPSEQ_TRANSLATIONS is a string literal pasted before the file name at compile time.
    QFile file(QStringLiteral(CLIPSEQ_TRANSLATIONS "/clipseq_de.ts"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader ts(&file);
    int translations = 0;
    QString source;
    bool plural = false;
    // Only start elements matter: a message sets plural for the source and translations that
    // follow it, and the source is kept to name failures.
    while (!ts.atEnd()) {
        if (ts.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (ts.name() == u"message") {
            plural = ts.attributes().value("numerus") == u"yes";
            continue;
        }
        if (ts.name() == u"source") {
            source = ts.readElementText();
            // %n is only filled with a count in numerus messages, so anywhere else it would show
            // literally.
            QVERIFY2(plural || !source.contains("%n"), qPrintable("a count without plural forms: " + source));
            continue;
        }
        if (ts.name() == u"translation") {
            // A translation still marked unfinished fails, named by its source text.
            QVERIFY2(ts.attributes().value("type") != u"unfinished", qPrintable(source));
            // Plural messages keep their texts in numerusform children, which the loop reaches
            // next and checks one by one.
            if (plural)
                continue; // its text is in its forms
        } else if (ts.name() != u"numerusform") {
            continue;
        }
        // readElementText moves the reader past the element's end, so its text is not visited
        // again.
        const QString text = ts.readElementText();
        // Counts each checked text: singular translations and each plural form alike.
        ++translations;
        // German opens with „ and closes with “; an English ” or an opening “ is out of place.
        QVERIFY2(!text.contains(QChar(0x201D)), qPrintable(text));
        // A closing “ must follow an opening „ since the last close; "„a“ „b“" passes, while "“a“"
        // fails on its first character. A „ left unclosed is not caught.
        bool open = false;
        for (const QChar c : text) {
            if (c == QChar(0x201E)) {
                open = true;
            } else if (c == QChar(0x201C)) {
                QVERIFY2(open, qPrintable(text));
                open = false;
            }
        }
        // A number and its unit stay on one line.
        static const QRegularExpression unitAfterNumber(QStringLiteral("(\\d|%\\d) (MiB|GiB|Hz|Bit)\\b"));
        // A digit or placeholder followed by a plain space and a unit fails, as in "%1 MiB"; a
        // non-breaking space between them passes.
        QVERIFY2(!unitAfterNumber.match(text).hasMatch(), qPrintable(text));
    }
    QVERIFY(!ts.hasError());
    // More than 100 texts must have been checked, so an empty or cut-short file cannot pass.
    QVERIFY(translations > 100);
}

void TranslationTest::folderChooserIsGermanToo()
{
    const Translations translations(German);
    const auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The test goes on straight after this call, so the chooser stays open without blocking and is
    // reached through folderDialog().
    window->chooseClipFolder();
    QFileDialog *chooser = window->folderDialog();
    QVERIFY(chooser);
    QCOMPARE(chooser->windowTitle(), QStringLiteral("Clip-Ordner \u00f6ffnen"));
    // findChild searches recursively, so it finds the button box within the dialog's own layout.
    auto *buttons = chooser->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    // The file dialog's own "look in" label must be German too, not only the texts the program
    // sets itself.
    QCOMPARE(chooser->findChild<QLabel *>("lookInLabel")->text(), QStringLiteral("Suchen in:"));
    // Rejecting closes the chooser before the window is destroyed.
    chooser->reject();
}

int runTranslationTests(int argc, char *argv[])
{
    TranslationTest tests;
    // qExec runs every private slot in declaration order, data rows included, with init and
    // cleanup around each.
    return QTest::qExec(&tests, argc, argv);
}

#include "translationtest.moc"
