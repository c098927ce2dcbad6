// The channels' voices through the real window: File > Voices opens a dialog that leaves the
// window working, a committed value is written beside list.txt and drawn at the next Add, the
// dialog follows the clip folder, a folder that cannot be written keeps the voices for the run,
// and the keyboard reaches every field.

#include "fakesink.h"
#include "mainwindow.h"
#include "noticeannouncer.h"
#include "testfiles.h"
#include "translations.h"
#include "voicedialog.h"
#include "wavbuilder.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace {

const QLocale German(QLocale::German, QLocale::Germany);

// The access key of a caption: the letter after a lone '&', lower-cased; none for none.
QChar accessKey(const QString &caption)
{
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (caption[i + 1] != u'&')
                return caption[i + 1].toLower();
            ++i;
        }
    }
    return {};
}

} // namespace

class VoiceDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void theMenuOpensADialogThatLeavesTheWindowWorking();
    void aCommittedVoiceIsWrittenAndDrawnAtTheNextAdd_data();
    void aCommittedVoiceIsWrittenAndDrawnAtTheNextAdd();
    void aSeedPastTheLargestIsRefusedAndTheSeedKept();
    void pacingPausesAndSilentCharactersAreWrittenAndShownAgain();
    void theMostSilentCharactersEveryChannelTakesAreReadBack();
    void steppedValuesAreWrittenOnceToTheFolderTheyWereSetIn();
    void theDialogFollowsTheClipFolder_data();
    void theDialogFollowsTheClipFolder();
    void anUnwritableFolderKeepsTheVoiceForTheRunAndSaysSo();
    void accessKeysReachEachField_data();
    void accessKeysReachEachField();
    void accessKeysDoNotClashInEitherLanguage_data();
    void accessKeysDoNotClashInEitherLanguage();

private:
    QString path(const QString &name) const { return m_dir->path() + u'/' + name; }
    void makeClips(const QString &folder);
    VoiceDialog *openDialog();
    template <class T>
    T *field(const char *name, int channel)
    {
        return m_window->voiceDialog()->findChild<T *>(QLatin1String(name) + QString::number(channel));
    }
    // Types `text` over what the field holds and commits it with Return, as a user does.
    static void enter(QWidget *field, const QString &text);
    // Adds `phrase` on the channel and returns what its clips drew, from the queue's slot `first` on.
    std::vector<ClipDraw> add(int channel, const QString &phrase, int first);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeSink> m_output;
    std::unique_ptr<MainWindow> m_window;
};

void VoiceDialogTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    makeClips(m_dir->path());
    m_output = std::make_unique<FakeSink>();
    m_window = std::make_unique<MainWindow>(*m_output);
    m_window->prepareFirstShow(m_dir->path(), m_dir->path());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // A clip that sounds until the test ends: what is added later waits in the queue from slot 0 on,
    // its draws there to be read.
    add(1, "a", 0);
    QCOMPARE(m_output->plays, 1);
}

void VoiceDialogTest::cleanup()
{
    m_window.reset();
    m_output.reset();
    m_dir.reset();
}

void VoiceDialogTest::makeClips(const QString &folder)
{
    QVERIFY(QDir().mkpath(folder + "/sounds"));
    for (const char *name : {"a.wav", "b.wav"}) {
        testwav::writeFile((folder + "/sounds/" + name).toStdString(),
                           testwav::canonical(testwav::Format{}, testwav::Bytes(64, 1)));
    }
}

VoiceDialog *VoiceDialogTest::openDialog()
{
    m_window->findChild<QAction *>("voicesAction")->trigger();
    VoiceDialog *dialog = m_window->voiceDialog();
    if (dialog && !QTest::qWaitForWindowActive(dialog))
        return nullptr;
    // The window system tells the activation a moment later than the dialog's own window has it.
    if (dialog && !QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }))
        return nullptr;
    return dialog;
}

void VoiceDialogTest::enter(QWidget *field, const QString &text)
{
    field->setFocus();
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
        spin->selectAll();
    else
        static_cast<QLineEdit *>(field)->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

std::vector<ClipDraw> VoiceDialogTest::add(int channel, const QString &phrase, int first)
{
    m_window->findChild<QComboBox *>(QStringLiteral("phraseBox%1").arg(channel))->setEditText(phrase);
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("addButton%1").arg(channel)),
                      Qt::LeftButton);
    std::vector<ClipDraw> draws;
    const Sequencer &queue = m_window->sequencer();
    // A slot the phrase did not reach shows as a draw no voice makes.
    for (int i = first; i < first + phrase.size(); ++i)
        draws.push_back(i < queue.queueCount() ? queue.slot(i).draw : ClipDraw{INT32_MIN, UINT32_MAX});
    return draws;
}

void VoiceDialogTest::theMenuOpensADialogThatLeavesTheWindowWorking()
{
    // Through the menu as a keyboard user opens it.
    QTest::keyClick(m_window.get(), Qt::Key_F, Qt::AltModifier);
    QMenu *menu = m_window->findChild<QMenu *>("fileMenu");
    QTRY_VERIFY(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_I);
    VoiceDialog *dialog = m_window->voiceDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // The window still takes a phrase and plays it while the dialog is open.
    QVERIFY(dialog->isVisible());
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    add(2, "ab", 0);
    QCOMPARE(m_window->sequencer().slot(0).clip, QStringLiteral("a"));
    QCOMPARE(m_window->sequencer().slot(1).clip, QStringLiteral("b"));
    QVERIFY(dialog->isVisible());

    // Opened again, it is the same dialog.
    m_window->findChild<QAction *>("voicesAction")->trigger();
    QCOMPARE(m_window->findChildren<VoiceDialog *>().size(), 1);
}

void VoiceDialogTest::aCommittedVoiceIsWrittenAndDrawnAtTheNextAdd_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("pitch");
    QTest::addColumn<int>("variation");
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QByteArray>("line"); // the channel's line in the voices file
    QTest::addColumn<bool>("repeats");    // two Adds of one phrase draw the same

    QTest::newRow("a pitch alone") << 2 << "2.5" << 0 << "" << QByteArray("c2 pitch=2.5 variation=0\n") << true;
    QTest::newRow("the lowest pitch") << 1 << "-12" << 0 << "" << QByteArray("c1 pitch=-12 variation=0\n") << true;
    QTest::newRow("variation without a seed draws anew")
        << 3 << "0" << 200 << "" << QByteArray("c3 pitch=0 variation=200\n") << false;
    QTest::newRow("variation with a seed repeats")
        << 3 << "-0.3" << 40 << "7" << QByteArray("c3 pitch=-0.3 variation=40 seed=7\n") << true;
    QTest::newRow("the largest seed") << 1 << "12" << 200 << "18446744073709551615"
                                      << QByteArray("c1 pitch=12 variation=200 seed=18446744073709551615\n") << true;
}

void VoiceDialogTest::aCommittedVoiceIsWrittenAndDrawnAtTheNextAdd()
{
    QFETCH(int, channel);
    QFETCH(QString, pitch);
    QFETCH(int, variation);
    QFETCH(QString, seed);
    QFETCH(QByteArray, line);
    QFETCH(bool, repeats);
    QVERIFY(openDialog());
    enter(field<QDoubleSpinBox>("pitchBox", channel), pitch);
    enter(field<QSpinBox>("variationBox", channel), QString::number(variation));
    enter(field<QLineEdit>("seedField", channel), seed);
    QVERIFY2(m_window->voiceDialog()->isVisible(), "Return commits; it must not close the dialog too");

    const QByteArray written = fileBytes(path("voices.txt"));
    QVERIFY2(written.contains(line), written.constData());
    QCOMPARE(written.count('\n'), 4); // a comment, then one line a channel
    QVERIFY(!m_window->voiceDialog()->findChild<QLabel *>("statusLabel")->isVisible());

    // Twelve clips a phrase: a repeat by chance is out of reach when the draws are new.
    const QString phrase = QStringLiteral("abababababab");
    const int cents = qRound(pitch.toDouble() * 100);
    const std::vector<ClipDraw> first = add(channel, phrase, 0);
    const std::vector<ClipDraw> second = add(channel, phrase, static_cast<int>(phrase.size()));
    for (const std::vector<ClipDraw> *draws : {&first, &second}) {
        for (const ClipDraw &d : *draws) {
            QVERIFY2(d.cents >= cents - variation && d.cents <= cents + variation, qPrintable(QString::number(d.cents)));
            QCOMPARE(d.variant, 0u);
        }
    }
    QCOMPARE(first == second, repeats);
    // The other channels keep the default voice.
    const int other = channel % 3 + 1;
    for (const ClipDraw &d : add(other, "ab", static_cast<int>(2 * phrase.size())))
        QCOMPARE(d, ClipDraw{});

    // The folder carries the voice: opened anew, the dialog shows what was set.
    m_window->openClipFolder(m_dir->path());
    QCOMPARE(qRound(field<QDoubleSpinBox>("pitchBox", channel)->value() * 10), qRound(pitch.toDouble() * 10));
    QCOMPARE(field<QSpinBox>("variationBox", channel)->value(), variation);
    QCOMPARE(field<QLineEdit>("seedField", channel)->text(), seed);
}

void VoiceDialogTest::aSeedPastTheLargestIsRefusedAndTheSeedKept()
{
    QVERIFY(openDialog());
    QLineEdit *seed = field<QLineEdit>("seedField", 2);
    enter(seed, "42");
    enter(seed, "18446744073709551616");
    QCOMPARE(seed->text(), QStringLiteral("42"));
    auto *status = m_window->voiceDialog()->findChild<NoticeAnnouncer *>("statusLabel");
    QVERIFY(status->isVisible());
    QVERIFY2(status->text().contains("18446744073709551615"), qPrintable(status->text()));
    QVERIFY(fileBytes(path("voices.txt")).contains("c2 pitch=0 variation=0 seed=42\n"));
    // Letters never get in.
    enter(seed, "x9");
    QCOMPARE(seed->text(), QStringLiteral("9"));
    QVERIFY(fileBytes(path("voices.txt")).contains("c2 pitch=0 variation=0 seed=9\n"));
    QVERIFY2(!status->isVisible(), "a notice whose cause has gone is withdrawn");
}

void VoiceDialogTest::pacingPausesAndSilentCharactersAreWrittenAndShownAgain()
{
    QVERIFY(openDialog());
    auto *pacing = field<QComboBox>("pacingBox", 2);
    pacing->setFocus();
    QTest::keyClick(pacing, Qt::Key_Down);
    QCOMPARE(pacing->currentText(), QStringLiteral("Back to back"));
    enter(field<QLineEdit>("wordPauseField", 2), "250");
    enter(field<QLineEdit>("punctuationPauseField", 2), "0");
    // Typed keys carry Latin-1 alone: the letter beyond ASCII is pasted, as an input method gives it.
    QLineEdit *silent = field<QLineEdit>("silentField", 2);
    silent->setFocus();
    silent->setText(QStringLiteral(" .#\u00e9 "));
    QTest::keyClick(silent, Qt::Key_Return);
    QByteArray written = fileBytes(path("voices.txt"));
    QVERIFY2(written.contains(
                 "\nc2 pitch=0 variation=0 pacing=back-to-back word-pause=250 punctuation-pause=0 silent=%20,.,%23,%C3%A9\n"),
             written.constData());

    // A pause past the largest is refused and the one before kept; emptied, the channel's pause is back.
    QLineEdit *word = field<QLineEdit>("wordPauseField", 2);
    enter(word, "40000");
    QCOMPARE(word->text(), QStringLiteral("250"));
    auto *status = m_window->voiceDialog()->findChild<NoticeAnnouncer *>("statusLabel");
    QVERIFY2(status->isVisible() && status->text().contains("32767"), qPrintable(status->text()));
    enter(field<QLineEdit>("punctuationPauseField", 2), "");
    written = fileBytes(path("voices.txt"));
    QVERIFY2(written.contains("\nc2 pitch=0 variation=0 pacing=back-to-back word-pause=250 silent=%20,.,%23,%C3%A9\n"),
             written.constData());

    // The folder carries them: opened anew, the dialog shows what was set.
    m_window->openClipFolder(m_dir->path());
    QCOMPARE(pacing->currentData().toInt(), static_cast<int>(Pacing::BackToBack));
    QCOMPARE(word->text(), QStringLiteral("250"));
    QCOMPARE(field<QLineEdit>("punctuationPauseField", 2)->text(), QString());
    QCOMPARE(field<QLineEdit>("silentField", 2)->text(), QStringLiteral(" .#é"));
    QCOMPARE(field<QLineEdit>("silentField", 2)->toolTip(), QStringLiteral("Silent: space, ., #, \u00e9"));
    QCOMPARE(field<QComboBox>("pacingBox", 1)->currentData().toInt(), static_cast<int>(Pacing::AsPlayed));
}

void VoiceDialogTest::theMostSilentCharactersEveryChannelTakesAreReadBack()
{
    // Distinct characters of three UTF-8 bytes each, nine once percent-encoded: more than the
    // field takes, in every channel.
    QVERIFY(openDialog());
    QString many;
    for (char16_t c = 0x4E00; many.size() <= VoiceDialog::MaxSilentLength; ++c)
        many += QChar(c);
    for (int n = 1; n <= 3; ++n) {
        QLineEdit *silent = field<QLineEdit>("silentField", n);
        silent->setFocus();
        silent->setText(many);
        QTest::keyClick(silent, Qt::Key_Return);
        QCOMPARE(silent->text().size(), VoiceDialog::MaxSilentLength);
    }
    m_window->openClipFolder(m_dir->path());
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(field<QLineEdit>("silentField", n)->text(), many.left(VoiceDialog::MaxSilentLength));
}

void VoiceDialogTest::steppedValuesAreWrittenOnceToTheFolderTheyWereSetIn()
{
    VoiceDialog *dialog = openDialog();
    QVERIFY(dialog);
    QDoubleSpinBox *pitch = field<QDoubleSpinBox>("pitchBox", 1);
    pitch->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(pitch, Qt::Key_Up);
    QTest::keyClick(pitch, Qt::Key_PageUp);
    auto *stepTimer = dialog->findChild<QTimer *>("stepTimer");
    QVERIFY(stepTimer->isActive());
    QVERIFY2(!QFileInfo::exists(path("voices.txt")), "written at each step");
    QTRY_VERIFY(fileBytes(path("voices.txt")).contains("c1 pitch=1.3 variation=0\n"));

    // Stepped, then another folder opened before the pause ends: the value stays with the first.
    QTest::keyClick(pitch, Qt::Key_Down);
    QTemporaryDir other;
    makeClips(other.path());
    m_window->openClipFolder(other.path());
    QVERIFY(fileBytes(path("voices.txt")).contains("c1 pitch=1.2 variation=0\n"));
    QVERIFY(!QFileInfo::exists(other.path() + "/voices.txt"));
    QCOMPARE(pitch->value(), 0.0);
    QVERIFY(!stepTimer->isActive());

    // Stepped, then closed: written as it closes.
    auto *variation = field<QSpinBox>("variationBox", 3);
    variation->setFocus();
    QTest::keyClick(variation, Qt::Key_Up);
    dialog->close();
    QVERIFY(fileBytes(other.path() + "/voices.txt").contains("c3 pitch=0 variation=1\n"));
}

void VoiceDialogTest::theDialogFollowsTheClipFolder_data()
{
    QTest::addColumn<QByteArray>("file"); // the other folder's voices file
    QTest::addColumn<double>("pitch");    // channel 1's, as the dialog shows it
    QTest::addColumn<int>("variation");
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("told"); // in the window's notice; empty for none
    QTest::newRow("its voices") << QByteArray("c1 pitch=-2.5 variation=30 seed=12345\n") << -2.5 << 30 << "12345"
                                << "";
    QTest::newRow("no voices file") << QByteArray() << 0.0 << 0 << "" << "";
    QTest::newRow("a damaged file") << QByteArray("c1 pitch=99\n") << 0.0 << 0 << ""
                                    << "cannot be used";
}

void VoiceDialogTest::theDialogFollowsTheClipFolder()
{
    QFETCH(QByteArray, file);
    QFETCH(double, pitch);
    QFETCH(int, variation);
    QFETCH(QString, seed);
    QFETCH(QString, told);
    QVERIFY(openDialog());
    enter(field<QDoubleSpinBox>("pitchBox", 1), "5");
    enter(field<QLineEdit>("seedField", 1), "99");

    QTemporaryDir other;
    makeClips(other.path());
    if (!file.isEmpty())
        writeBytes(other.path() + "/voices.txt", file);
    m_window->openClipFolder(other.path());
    QCOMPARE(field<QDoubleSpinBox>("pitchBox", 1)->value(), pitch);
    QCOMPARE(field<QSpinBox>("variationBox", 1)->value(), variation);
    QCOMPARE(field<QLineEdit>("seedField", 1)->text(), seed);
    const QString where = m_window->voiceDialog()->findChild<QLabel *>("whereLabel")->text();
    QVERIFY2(where.contains(QDir::toNativeSeparators(other.path() + "/voices.txt")), qPrintable(where));
    const QString notice = m_window->findChild<QComboBox *>("phraseBox1")->accessibleDescription();
    if (told.isEmpty())
        QVERIFY2(!notice.contains("voices.txt"), qPrintable(notice));
    else
        QVERIFY2(notice.contains(told) && notice.contains("voices.txt"), qPrintable(notice));
    // What plays is what the dialog shows.
    const int cents = add(1, "a", 0).front().cents;
    QVERIFY2(std::abs(cents - qRound(pitch * 100)) <= variation, qPrintable(QString::number(cents)));
    // Back in the first folder, its voice is there again.
    m_window->openClipFolder(m_dir->path());
    QCOMPARE(field<QDoubleSpinBox>("pitchBox", 1)->value(), 5.0);
    QCOMPARE(field<QLineEdit>("seedField", 1)->text(), QStringLiteral("99"));
}

void VoiceDialogTest::anUnwritableFolderKeepsTheVoiceForTheRunAndSaysSo()
{
    QVERIFY(openDialog());
    // Root ignores permission bits; an immutable folder stops root too.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        if (QProcess::execute("chattr", {"+i", m_dir->path()}) != 0)
            QSKIP("cannot make a folder read-only for root here (chattr +i refused)");
    } else {
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    }
    enter(field<QDoubleSpinBox>("pitchBox", 2), "3");
    if (asRoot)
        QProcess::execute("chattr", {"-i", m_dir->path()});
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(!QFileInfo::exists(path("voices.txt")));
    auto *status = m_window->voiceDialog()->findChild<NoticeAnnouncer *>("statusLabel");
    QVERIFY(status->isVisible());
    QVERIFY2(status->text().contains("Could not save the voices") && status->text().contains("until the program ends"),
             qPrintable(status->text()));
    QCOMPARE(field<QDoubleSpinBox>("pitchBox", 2)->value(), 3.0);
    QCOMPARE(add(2, "a", 0).front().cents, 300);
    // Passing through a field without changing it leaves the notice, whose cause has not gone.
    QTest::keyClick(field<QSpinBox>("variationBox", 1), Qt::Key_Return);
    QVERIFY(status->isVisible());
}

void VoiceDialogTest::accessKeysReachEachField_data()
{
    QTest::addColumn<QString>("keys");    // access keys pressed one after another
    QTest::addColumn<QString>("reached"); // the field with the focus then
    QTest::newRow("a channel") << "2" << "pitchBox2";
    QTest::newRow("the last channel") << "3" << "pitchBox3";
    QTest::newRow("pitch in the first") << "p" << "pitchBox1";
    QTest::newRow("variation in the first") << "r" << "variationBox1";
    QTest::newRow("seed in the first") << "s" << "seedField1";
    QTest::newRow("variation of a channel") << "2r" << "variationBox2";
    QTest::newRow("seed of a channel") << "3s" << "seedField3";
    QTest::newRow("rows stay in the channel") << "3rsp" << "pitchBox3";
    QTest::newRow("back to the first channel") << "31s" << "seedField1";
    QTest::newRow("pacing in the first") << "a" << "pacingBox1";
    QTest::newRow("word pause in the first") << "w" << "wordPauseField1";
    QTest::newRow("punctuation pause of a channel") << "2u" << "punctuationPauseField2";
    QTest::newRow("silent characters of a channel") << "3l" << "silentField3";
}

void VoiceDialogTest::accessKeysReachEachField()
{
    QFETCH(QString, keys);
    QFETCH(QString, reached);
    VoiceDialog *dialog = openDialog();
    QVERIFY(dialog);
    for (const QChar key : keys)
        QTest::keyClick(dialog, key.toLatin1(), Qt::AltModifier);
    QVERIFY(QApplication::focusWidget());
    const QWidget *focus = QApplication::focusWidget();
    // A spin box's focus sits in its edit line.
    if (qobject_cast<QAbstractSpinBox *>(focus->parentWidget()))
        focus = focus->parentWidget();
    QCOMPARE(focus->objectName(), reached);
}

void VoiceDialogTest::accessKeysDoNotClashInEitherLanguage_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("item"); // the menu item's caption
    QTest::addColumn<QString>("pitchName");
    QTest::newRow("English") << QLocale::c() << QStringLiteral("Vo&ices\u2026") << "Pitch, channel 2";
    QTest::newRow("German") << German << QStringLiteral("&Stimmen \u2026") << QStringLiteral("Tonh\u00f6he, Kanal 2");
}

void VoiceDialogTest::accessKeysDoNotClashInEitherLanguage()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, item);
    QFETCH(QString, pitchName);
    const Translations translations(locale);
    cleanup();
    init();
    QMenu *menu = m_window->findChild<QMenu *>("fileMenu");
    std::set<QChar> menuKeys;
    for (const QAction *a : menu->actions())
        QVERIFY2(menuKeys.insert(accessKey(a->text())).second, qPrintable(a->text()));
    QVERIFY(menuKeys.count(accessKey(item)));
    QCOMPARE(m_window->findChild<QAction *>("voicesAction")->text(), item);

    VoiceDialog *dialog = openDialog();
    QVERIFY(dialog);
    std::set<QChar> dialogKeys;
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        if (const QChar key = accessKey(label->text()); !key.isNull())
            QVERIFY2(dialogKeys.insert(key).second, qPrintable(label->text()));
    }
    QCOMPARE(dialogKeys.size(), size_t{10}); // three channels and seven rows
    QCOMPARE(field<QDoubleSpinBox>("pitchBox", 2)->accessibleName(), pitchName);
    const QString ofChannel2 = pitchName.mid(pitchName.indexOf(u','));
    for (const char *name : {"pacingBox", "wordPauseField", "punctuationPauseField", "silentField"}) {
        const QWidget *w = field<QWidget>(name, 2);
        QVERIFY2(w->accessibleName().endsWith(ofChannel2) && w->accessibleName().size() > ofChannel2.size(),
                 qPrintable(w->accessibleName()));
    }
}

int runVoiceDialogTests(int argc, char *argv[])
{
    VoiceDialogTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "voicedialogtest.moc"
