// The window in the user's language: German texts that fit their buttons, Qt's own dialogs in
// German too, and the C and English locales showing exactly the texts the program is written in.
// The translator is set from a locale object, so no system locale needs to be installed.

#include "fakesink.h"
#include "mainwindow.h"
#include "picturewindow.h"
#include "translations.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Every text the window shows or speaks, named by where it is.
QStringList windowTexts(MainWindow &window)
{
    QStringList texts{"title: " + window.windowTitle()};
    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        texts << w->objectName() + " name: " + w->accessibleName();
        if (auto *b = qobject_cast<QPushButton *>(w))
            texts << w->objectName() + ": " + b->text();
        if (auto *l = qobject_cast<QLabel *>(w))
            texts << w->objectName() + ": " + l->text();
    }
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
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = caption;
    const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return button->fontMetrics().horizontalAdvance(caption) <= inside.width();
}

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
    void germanCaptionsFitTheirButtons();
    void germanLeavesNamesAndTagsAsTheyAre();
    void folderChooserIsGermanToo();

private:
    std::unique_ptr<MainWindow> makeWindow() { return std::make_unique<MainWindow>(m_sink); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldDir;
    FakeSink m_sink;
};

void TranslationTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
}

void TranslationTest::cleanup()
{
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
    const QStringList written = windowTexts(*makeWindow());
    QVERIFY(written.contains("addButton1: Add"));
    QVERIFY(written.contains("menu: &File"));
    const Translations translations(locale);
    QCOMPARE(windowTexts(*makeWindow()), written);
}

void TranslationTest::germanCaptionsFitTheirButtons()
{
    const Translations translations(German);
    const auto window = makeWindow();
    const QStringList buttons = {"addButton1", "saveButton2", "stopButton", "exitButton"};
    QStringList captions;
    for (const QString &name : buttons) {
        auto *button = window->findChild<QPushButton *>(name);
        captions << button->text();
        QVERIFY2(fits(button, button->text()),
                 qPrintable(QStringLiteral("\"%1\" is %2 px wide, %3 has %4 px")
                                .arg(button->text())
                                .arg(button->fontMetrics().horizontalAdvance(button->text()))
                                .arg(name)
                                .arg(button->width())));
    }
    QCOMPARE(captions, (QStringList{"Hinzu", "Sichern", "Stopp", "Beenden"}));
    // The measure tells a caption that does not fit.
    QVERIFY(!fits(window->findChild<QPushButton *>("addButton1"), "Hinzufügen"));
}

void TranslationTest::germanLeavesNamesAndTagsAsTheyAre()
{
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
                                 "&Beenden", "&VUNDRA"}));
    QCOMPARE(window->findChild<QWidget *>("phraseBox2")->accessibleName(), QStringLiteral("Satz, Kanal 2"));
    window->findChild<QAction *>("pictureAction")->trigger();
    QCOMPARE(window->pictureWindow()->windowTitle(), QStringLiteral("QUELTARO WITH ORVENA"));
    window->pictureWindow()->close();
}

void TranslationTest::folderChooserIsGermanToo()
{
    const Translations translations(German);
    const auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->chooseClipFolder();
    QFileDialog *chooser = window->folderDialog();
    QVERIFY(chooser);
    QCOMPARE(chooser->windowTitle(), QStringLiteral("Clip-Ordner \u00f6ffnen"));
    auto *buttons = chooser->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    QCOMPARE(chooser->findChild<QLabel *>("lookInLabel")->text(), QStringLiteral("Suchen in:"));
    chooser->reject();
}

int runTranslationTests(int argc, char *argv[])
{
    TranslationTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "translationtest.moc"
