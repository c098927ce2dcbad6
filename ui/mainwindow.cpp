#include "mainwindow.h"

#include "exportdialog.h"

#include "clipfolder.h"
#include "noticeannouncer.h"
#include "phrasefile.h"
#include "picturewindow.h"
#include "sinkchoice.h"
#include "voicedialog.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QToolTip>

namespace {

const QString Caption = QStringLiteral("QUELTARO WITH ORVENA");
const QString ListFileName = QStringLiteral("list.txt");
// Marks the drop-downs whose spoken name stays their own while they hold text.
const char *const KeepsNameProperty = "keepsAccessibleName";

// The layout is measured in twips; 15 make a pixel at 96 dots per inch.
constexpr int px(int twips)
{
    return (twips * 2 + 15) / 30;
}
QRect twips(int left, int top, int width, int height)
{
    return {px(left), px(top), px(width), px(height)};
}

// Where each channel's row sits in the panel; the third row's buttons stand 10 twips lower.
struct RowPlacement {
    int boxTop;
    int buttonTop;
};
constexpr RowPlacement RowPlacements[] = {{240, 240}, {1080, 240}, {1920, 250}};
static_assert(std::size(RowPlacements) == MainWindow::ChannelCount, "one row placement per channel");

template <class Widget>
Widget *place(Widget *w, const QString &name, const QRect &geometry, const QString &accessibleName)
{
    w->setObjectName(name);
    w->setGeometry(geometry);
    w->setAccessibleName(accessibleName);
    return w;
}

QGroupBox *box(QWidget *parent, const QString &name, const QRect &geometry, const QString &accessibleName)
{
    // A plain bordered box: no caption.
    return place(new QGroupBox(parent), name, geometry, accessibleName);
}

// Return on a focused button presses it, as Space does: outside a dialog Qt's buttons ignore it.
class ReturnPresses : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!isReturn || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        static_cast<QPushButton *>(watched)->click();
        return true;
    }
};

// The caption a button is written with; the layout is made for it.
const char *const WrittenCaptionProperty = "writtenCaption";

QPushButton *button(QWidget *parent, const QString &name, const char *caption, const QRect &geometry,
                    const QString &accessibleName)
{
    auto *b = place(new QPushButton(MainWindow::tr(caption), parent), name, geometry, accessibleName);
    b->setProperty(WrittenCaptionProperty, QString::fromLatin1(caption));
    b->setAutoDefault(false);
    b->installEventFilter(new ReturnPresses(b));
    return b;
}

QLineEdit *field(QWidget *parent, const QString &name, const QString &text, const QRect &geometry,
                 const QString &accessibleName)
{
    auto *f = place(new QLineEdit(text, parent), name, geometry, accessibleName);
    f->setAlignment(Qt::AlignCenter);
    return f;
}

// Places across the panel where the layout is made wider: a control reaching past a place grows
// by its amount, one starting at or past it moves by it. In pixels of the panel.
class Widening
{
public:
    void add(int place, int amount) { m_places.push_back({place, amount}); }
    int total() const
    {
        int sum = 0;
        for (const auto &[place, amount] : m_places)
            sum += amount;
        return sum;
    }
    QRect apply(const QRect &r) const
    {
        int moved = 0, grown = 0;
        for (const auto &[place, amount] : m_places) {
            moved += r.x() >= place ? amount : 0;
            grown += r.x() + r.width() >= place ? amount : 0;
        }
        return {r.x() + moved, r.y(), r.width() + grown - moved, r.height()};
    }

private:
    std::vector<std::pair<int, int>> m_places;
};

// The space QLineEdit keeps between its frame and its text on either side.
constexpr int QLineEditInnerMargin = 2;

// The width a button needs for its caption, with the style's frame and padding around it.
int neededWidth(const QPushButton *b)
{
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const QRect inside = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    return b->fontMetrics().horizontalAdvance(b->text()) + b->width() - inside.width();
}

QString numbered(const char *name, int n)
{
    return QLatin1String(name) + QString::number(n);
}

// As rich text a balloon wraps a long message instead of running across the screen; made from
// plain text, a file name such as "<i>clips" shows as it is spelled.
QString balloonText(const QString &message)
{
    return Qt::convertFromPlainText(message, Qt::WhiteSpaceNormal);
}

// A path is not split across lines at its slashes or hyphens: a word joiner after each keeps it
// whole, and the balloon grows as wide as it needs.
QString keepingPathsWhole(const QString &message)
{
    static const QRegularExpression path(QStringLiteral("\\S*/\\S*"));
    QString kept;
    qsizetype done = 0;
    for (const QRegularExpressionMatch &m : path.globalMatch(message)) {
        kept += message.mid(done, m.capturedStart() - done);
        for (const QChar c : m.captured()) {
            kept += c;
            if (c == u'/' || c == u'-')
                kept += QChar(0x2060);
        }
        done = m.capturedEnd();
    }
    return kept + message.mid(done);
}

// A tooltip is taken as rich text when it looks like it: file names in it must show as they are.
QString plainToolTip(const QString &text)
{
    return text.isEmpty() ? text : balloonText(text);
}

QFont boldFont(const QString &family, qreal points)
{
    QFont f(family);
    f.setPointSizeF(points);
    f.setWeight(QFont::Bold);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    return f;
}

// Two notices for one balloon; either may be empty.
QString joined(const QString &first, const QString &second)
{
    if (first.isEmpty() || second.isEmpty())
        return first + second;
    return first + u'\n' + second;
}

void setMarked(QLineEdit *edit, bool marked)
{
    if (edit->property("refused").toBool() == marked)
        return;
    edit->setProperty("refused", marked);
    // Text and background together: a dark palette's light text on the pink would not read.
    const QPalette system = QApplication::palette(edit);
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, marked ? QColor(255, 214, 214) : system.color(QPalette::Base));
    p.setColor(QPalette::Text, marked ? QColor(Qt::black) : system.color(QPalette::Text));
    edit->setPalette(p);
}

// An editable drop-down as Qt's Linux bridge offers it is named by its text ("xy, editable
// combo box"); a screen reader user then cannot tell the channels apart. This one keeps its
// accessible name and gives its text as the value, and is otherwise the drop-down it was.
class NamedComboBoxAccessible : public QAccessibleWidget
{
public:
    explicit NamedComboBoxAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return comboBox()->currentText();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return comboBox()->lineEdit() ? 2 : 1; }
    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(comboBox()->view());
        if (index == 1 && comboBox()->lineEdit())
            return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == comboBox()->view())
            return 0;
        if (comboBox()->lineEdit() && child->object() == comboBox()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = comboBox()->view()->isVisible();
        s.collapsed = !s.expanded;
        s.editable = comboBox()->isEditable();
        return s;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            comboBox()->showPopup();
    }

private:
    QComboBox *comboBox() const { return static_cast<QComboBox *>(widget()); }
};

QAccessibleInterface *namedComboBoxAccessible(const QString &, QObject *object)
{
    auto *box = qobject_cast<QComboBox *>(object);
    if (box && box->property(KeepsNameProperty).toBool())
        return new NamedComboBoxAccessible(box);
    return nullptr;
}

} // namespace

MainWindow::MainWindow(AudioSink &sink, QWidget *parent)
    : QMainWindow(parent),
      m_sequencer(ChannelCount, sink, *this, m_poll, [this](int channel) { return makePauseTimer(channel); })
{
    setObjectName(QStringLiteral("mainWindow"));
    m_sequencer.setClipSource(m_clipSource);
    static const bool comboFactoryInstalled = (QAccessible::installFactory(namedComboBoxAccessible), true);
    Q_UNUSED(comboFactoryInstalled);
    setWindowTitle(Caption);
    setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
    m_sequencer.setClipFolder(m_folder);
    m_voices.open(m_folder); // told when the window is prepared to show, which reads them again
    buildControls();
    widenForCaptions();
    fitPauseFields();
    buildMenu();
    setTabOrder();

    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_pollTimer->setInterval(100);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { m_sequencer.pollTick(); });

    // Fixed size: nothing in the layout moves or grows.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, sizeHint(),
                                    QGuiApplication::primaryScreen()->availableGeometry()));
    row(1).phraseBox->setFocus();
}

MainWindow::~MainWindow()
{
    // While the store it changes is still here: hidden, it commits what the user typed last.
    if (m_voiceDialog) {
        m_voiceDialog->hide();
        delete m_voiceDialog;
    }
}

std::unique_ptr<Timer> MainWindow::makePauseTimer(int n)
{
    auto *t = new QTimer(this);
    t->setObjectName(numbered("pauseTimer", n));
    t->setInterval(0);
    t->setTimerType(Qt::PreciseTimer);
    connect(t, &QTimer::timeout, this, [this, n] { m_sequencer.pauseTick(n); });
    return std::make_unique<WindowTimer>(t);
}

void MainWindow::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    client->setFixedSize(px(8790), px(3945));
    setCentralWidget(client);

    m_panel = box(client, QStringLiteral("panel"), twips(0, 0, 8775, 3855), tr("Channels and playback"));
    for (int n = 1; n <= ChannelCount; ++n)
        buildChannelRow(n);

    const QFont display = boldFont(QStringLiteral("Arial"), 14.25);
    m_playingPhraseDisplay = field(m_panel, QStringLiteral("playingPhraseDisplay"), QString(),
                                   twips(240, 2760, 7095, 375), tr("Phrase playing"));
    m_soundingClipDisplay = field(m_panel, QStringLiteral("soundingClipDisplay"), QString(),
                                  twips(7560, 2760, 975, 375), tr("Character sounding"));
    for (QLineEdit *f : {m_playingPhraseDisplay, m_soundingClipDisplay})
        f->setFont(display);
    applyDisplayColours();

    m_captionLabel = place(new QLabel(QStringLiteral("VUNDRA"), m_panel), QStringLiteral("captionLabel"),
                           twips(240, 3290, 1335, 375), QStringLiteral("VUNDRA"));
    m_captionLabel->setFont(boldFont(QStringLiteral("MS Sans Serif"), 13.5));
    m_captionLabel->setTextFormat(Qt::PlainText);

    // The position bars only show a position the program sets; they never take the focus.
    const QRect barPlaces[2] = {twips(1800, 3240, 975, 255), twips(3000, 3240, 1095, 255)};
    for (int i = 0; i < 2; ++i) {
        QScrollBar *bar = place(new QScrollBar(Qt::Horizontal, m_panel), numbered("positionBar", i + 1),
                                barPlaces[i], tr("Position %1").arg(i + 1));
        bar->setRange(0, 100);
        bar->setFocusPolicy(Qt::NoFocus);
        m_positionBars[static_cast<size_t>(i)] = bar;
    }

    m_stopButton = button(m_panel, QStringLiteral("stopButton"), QT_TR_NOOP("Stop"), twips(6360, 3360, 975, 255),
                          tr("Stop"));
    m_exitButton = button(m_panel, QStringLiteral("exitButton"), QT_TR_NOOP("Exit"), twips(7560, 3360, 975, 255),
                          tr("Exit"));

    // Below the panel, where nothing is: it takes no room from the layout.
    m_announcer = new NoticeAnnouncer(NoticeAnnouncer::Look::Hidden, client);
    m_announcer->setGeometry(0, m_panel->geometry().bottom() + 1, client->width(),
                             client->height() - m_panel->geometry().bottom() - 1);
    connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::stopPlayback);
    connect(m_exitButton, &QPushButton::clicked, this, &MainWindow::exitProgram);
}

void MainWindow::buildChannelRow(int n)
{
    const RowPlacement &at = RowPlacements[n - 1];
    ChannelRow &r = row(n);
    r.box = box(m_panel, numbered("channelBox", n), twips(240, at.boxTop, 8295, 735),
                tr("Channel %1").arg(n));

    // Marked before it joins the window, where the first look at it fixes how it is read.
    auto *phraseBox = new QComboBox;
    phraseBox->setProperty(KeepsNameProperty, true);
    phraseBox->setParent(r.box);
    r.phraseBox = place(phraseBox, numbered("phraseBox", n), twips(120, 240, 5295, 315),
                        tr("Phrase, channel %1").arg(n));
    r.phraseBox->setEditable(true);
    // The text is the user's: Enter adds no item, and nothing completes it behind their back.
    r.phraseBox->setInsertPolicy(QComboBox::NoInsert);
    r.phraseBox->setCompleter(nullptr);
    // A list of 32767 long phrases must open at once: every row one line high, never measured one by
    // one, the box never sized to its longest item, and long phrases elided in the list.
    r.phraseBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    if (auto *list = qobject_cast<QListView *>(r.phraseBox->view()))
        list->setUniformItemSizes(true);
    r.phraseBox->view()->setTextElideMode(Qt::ElideRight);
    r.phraseBox->lineEdit()->setAccessibleName(r.phraseBox->accessibleName());

    r.pauseField = field(r.box, numbered("pauseField", n), QStringLiteral("0"), twips(5640, 240, 495, 285),
                         tr("Pause in milliseconds, channel %1").arg(n));
    r.addButton = button(r.box, numbered("addButton", n), QT_TR_NOOP("Add"), twips(6360, at.buttonTop, 735, 255),
                         tr("Add, channel %1").arg(n));
    r.saveButton = button(r.box, numbered("saveButton", n), QT_TR_NOOP("Save"), twips(7320, at.buttonTop, 735, 255),
                          tr("Save, channel %1").arg(n));

    connect(r.addButton, &QPushButton::clicked, this, [this, n] { addPhrase(n); });
    connect(r.saveButton, &QPushButton::clicked, this, [this, n] { savePhraseList(n); });
    // Return in the phrase box adds, as the Add button does.
    connect(r.phraseBox->lineEdit(), &QLineEdit::returnPressed, this, [this, n] { addPhrase(n); });
    for (QLineEdit *edit : {r.pauseField, r.phraseBox->lineEdit()}) {
        connect(edit, &QLineEdit::textEdited, this, [this, edit] {
            setMarked(edit, false);
            clearNotice(edit);
        });
    }
}

void MainWindow::widenForCaptions()
{
    // The layout is made for the written captions: only a translated one may widen it, and a
    // column widens once for all the rows that have a button in it.
    const auto inPanel = [this](const QWidget *w) {
        return QRect(w->parentWidget()->mapTo(m_panel, w->pos()), w->size());
    };
    QList<QPushButton *> buttons = {m_stopButton, m_exitButton};
    for (const ChannelRow &r : m_rows)
        buttons << r.addButton << r.saveButton;
    Widening widening;
    // A widened column can make another button wider too; two rounds settle every layout here.
    for (int round = 0; round < 2; ++round) {
        Widening more = widening;
        for (const QPushButton *b : std::as_const(buttons)) {
            if (b->text() == b->property(WrittenCaptionProperty).toString())
                continue;
            const QRect original = inPanel(b);
            const int missing = neededWidth(b) - more.apply(original).width();
            if (missing > 0)
                more.add(original.x() + original.width(), missing);
        }
        if (more.total() == widening.total())
            break;
        widening = more;
    }
    if (widening.total() == 0)
        return;
    // Each control is placed by where it was in the panel; a box's controls move with the box.
    QList<QWidget *> controls;
    for (QObject *child : m_panel->children()) {
        if (auto *w = qobject_cast<QWidget *>(child))
            controls << w;
    }
    for (const ChannelRow &r : m_rows) {
        for (QObject *child : r.box->children()) {
            if (auto *w = qobject_cast<QWidget *>(child))
                controls << w;
        }
    }
    QHash<QWidget *, QRect> placed;
    for (QWidget *w : std::as_const(controls))
        placed.insert(w, widening.apply(inPanel(w)));
    for (QWidget *w : std::as_const(controls)) {
        QRect r = placed.value(w);
        if (w->parentWidget() != m_panel)
            r.translate(-placed.value(w->parentWidget()).topLeft());
        w->setGeometry(r);
    }
    m_panel->resize(m_panel->width() + widening.total(), m_panel->height());
    QWidget *client = centralWidget();
    client->setFixedSize(client->width() + widening.total(), client->height());
    m_announcer->resize(client->width(), m_announcer->height());
}

void MainWindow::fitPauseFields()
{
    // The field is made for five digits; its inner margins go to the text, and a font too wide for
    // "32767" even then is made smaller, so that the largest pause shows whole.
    for (const ChannelRow &r : m_rows) {
        QLineEdit *f = r.pauseField;
        f->setFont(QFont());
        f->setTextMargins(-QLineEditInnerMargin, 0, -QLineEditInnerMargin, 0);
        QStyleOptionFrame option;
        option.initFrom(f);
        option.lineWidth = f->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, f);
        const int room = f->style()->subElementRect(QStyle::SE_LineEditContents, &option, f).width();
        QFont font = f->font();
        while (QFontMetrics(font).horizontalAdvance(QStringLiteral("32767")) > room && font.pointSizeF() > 5)
            font.setPointSizeF(font.pointSizeF() - 0.25);
        f->setFont(font);
    }
}

void MainWindow::buildMenu()
{
    m_fileMenu = menuBar()->addMenu(tr("&File"));
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    // O, not E or V: those keys are Exit's and the picture's.
    m_openFolderAction = m_fileMenu->addAction(tr("&Open Clip Folder\u2026"));
    m_openFolderAction->setObjectName(QStringLiteral("openFolderAction"));
    m_openFolderAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Shift as well: Ctrl+E alone moves to a line's end in an edit field.
    m_exportAction = m_fileMenu->addAction(tr("E&xport Phrase\u2026"));
    m_exportAction->setObjectName(QStringLiteral("exportAction"));
    m_exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    connect(m_exportAction, &QAction::triggered, this, &MainWindow::showExportDialog);
    // I, not V or O: those keys are the picture's and Open's. No shortcut: the one a user would
    // guess, Ctrl+Shift+V, is the habit for pasting plain text into the phrase boxes.
    m_voicesAction = m_fileMenu->addAction(tr("Vo&ices…"));
    m_voicesAction->setObjectName(QStringLiteral("voicesAction"));
    connect(m_voicesAction, &QAction::triggered, this, &MainWindow::showVoiceDialog);
    // The export takes the channel whose controls had the focus last.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        for (int n = 1; n <= ChannelCount; ++n) {
            if (now && row(n).box->isAncestorOf(now))
                m_focusedChannel = n;
        }
    });
    m_exitAction = m_fileMenu->addAction(tr("&Exit"));
    m_exitAction->setObjectName(QStringLiteral("exitAction"));
    m_exitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // From the export dialog and the picture window as well: they are this program's windows too.
    m_exitAction->setShortcutContext(Qt::ApplicationShortcut);
    m_pictureAction = m_fileMenu->addAction(QStringLiteral("&VUNDRA"));
    m_pictureAction->setObjectName(QStringLiteral("pictureAction"));
    connect(m_openFolderAction, &QAction::triggered, this, &MainWindow::chooseClipFolder);
    connect(m_exitAction, &QAction::triggered, this, &MainWindow::exitProgram);
    connect(m_pictureAction, &QAction::triggered, this, &MainWindow::showPictureWindow);
}

void MainWindow::showExportDialog()
{
    if (!m_exportDialog) {
        ExportDialog::Source source;
        source.channelCount = ChannelCount;
        source.phrase = [this](int n) { return phraseText(n); };
        source.pause = [this](int n) { return pauseText(n); };
        source.voice = [this](int n) { return voice(n); };
        source.folder = [this] { return m_folder; };
        m_exportDialog = new ExportDialog(std::move(source), this);
        m_exportDialog->setWindowFlag(Qt::Window);
    }
    m_exportDialog->setChannel(m_focusedChannel);
    m_exportDialog->show();
    m_exportDialog->raise();
    m_exportDialog->activateWindow();
}

void MainWindow::showVoiceDialog()
{
    if (!m_voiceDialog) {
        m_voiceDialog = new VoiceDialog(m_voices, ChannelCount, this);
        m_voiceDialog->setWindowFlag(Qt::Window);
        m_voiceDialog->showFolder(m_folder);
    }
    m_voiceDialog->show();
    m_voiceDialog->raise();
    m_voiceDialog->activateWindow();
}

void MainWindow::setTabOrder()
{
    // Left to right through the first row, right to left through the other two.
    const QList<QWidget *> order = {
        row(1).phraseBox,      row(1).pauseField, row(1).addButton,       row(1).saveButton,
        row(2).saveButton,     row(2).addButton,  row(2).pauseField,      row(2).phraseBox,
        row(3).saveButton,     row(3).addButton,  row(3).pauseField,      row(3).phraseBox,
        m_playingPhraseDisplay, m_exitButton,     m_soundingClipDisplay,  m_stopButton};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void MainWindow::applyDisplayColours()
{
    // The system's colours by role, not fixed values: window-text behind, tooltip-base in front.
    const QPalette system = QApplication::palette(m_playingPhraseDisplay);
    for (QLineEdit *f : {m_playingPhraseDisplay, m_soundingClipDisplay}) {
        QPalette p = f->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(g, QPalette::Base, system.color(g, QPalette::WindowText));
            p.setColor(g, QPalette::Text, system.color(g, QPalette::ToolTipBase));
        }
        f->setPalette(p);
    }
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange && m_playingPhraseDisplay)
        applyDisplayColours();
    if (event->type() == QEvent::FontChange && m_rows[0].pauseField)
        fitPauseFields();
    QMainWindow::changeEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // An Escape no control took, so never one that closes a drop-down's open list.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        stopPlayback();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::event(QEvent *event)
{
    // A balloon goes away at the next focus change, so a notice waits until the window is active.
    if (event->type() == QEvent::WindowActivate && !m_pendingNotice.isEmpty()) {
        const QString notice = std::exchange(m_pendingNotice, QString());
        QTimer::singleShot(0, this, [this, notice] { showNotice(row(1).phraseBox, notice, nullptr); });
    }
    return QMainWindow::event(event);
}

void MainWindow::resetQueueAndLoadPhraseLists()
{
    m_sequencer.resetQueue();
    setPendingNotice(joined(loadPhraseLists(), openVoices()));
}

void MainWindow::prepareFirstShow(const QString &startedIn, const QString &folder)
{
    m_startedIn = startedIn;
    setClipFolder(folder);
    m_sequencer.resetQueue();
    setPendingNotice(
        joined(joined(joined(loadPhraseLists(), openVoices()), showClipFolder()), ClipFolder::settingsProblem()));
}

void MainWindow::setPendingNotice(const QString &notice)
{
    // Reachable at once; only the balloon waits until the window is active.
    m_pendingNotice = notice;
    if (notice.isEmpty())
        clearNotice(row(1).phraseBox);
    else
        holdNotice(row(1).phraseBox, notice);
}

void MainWindow::stopPlayback()
{
    m_sequencer.stop();
    // A phrase is refused only for want of room in the queue, which is empty now.
    for (ChannelRow &r : m_rows) {
        QLineEdit *edit = r.phraseBox->lineEdit();
        if (edit->property("refused").toBool()) {
            setMarked(edit, false);
            clearNotice(edit);
        }
    }
}

void MainWindow::exitProgram()
{
    // A tick that is already due would otherwise still run in this turn of the event loop and
    // start the next clip: stop every timer and take the windows away before leaving the loop.
    for (QTimer *t : findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        t->stop();
    if (m_pictureWindow)
        m_pictureWindow->hide();
    if (m_voiceDialog)
        m_voiceDialog->hide(); // which commits what the user typed last
    hide();
    QCoreApplication::exit(0);
}

void MainWindow::showPictureWindow()
{
    if (!m_pictureWindow)
        m_pictureWindow = std::make_unique<PictureWindow>();
    if (m_pictureWindow->isVisible()) {
        m_pictureWindow->raise();
        m_pictureWindow->activateWindow();
        return;
    }
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    m_pictureWindow->placeCentred(screen->availableGeometry());
    m_pictureWindow->show();
}

void MainWindow::chooseClipFolder()
{
    if (!m_folderDialog) {
        m_folderDialog = new QFileDialog(this, tr("Open Clip Folder"));
        m_folderDialog->setObjectName(QStringLiteral("folderDialog"));
        m_folderDialog->setFileMode(QFileDialog::Directory);
        m_folderDialog->setOption(QFileDialog::ShowDirsOnly);
        m_folderDialog->setAcceptMode(QFileDialog::AcceptOpen);
        connect(m_folderDialog, &QFileDialog::fileSelected, this, &MainWindow::openClipFolder);
        // A typed path chosen with Enter closes the chooser under its completion list, which
        // would otherwise stay over this window until the next click.
        connect(m_folderDialog, &QDialog::finished, this, [this] {
            for (QCompleter *completer : m_folderDialog->findChildren<QCompleter *>())
                completer->popup()->hide();
        });
    }
    m_folderDialog->setDirectory(m_folder);
    m_folderDialog->open(); // returns at once: the window goes on playing and pacing meanwhile
}

void MainWindow::openClipFolder(const QString &folder)
{
    QString notice;
    if (!ClipFolder::check(folder, &notice)) {
        notice += tr(" The clip folder is still \"%1\".").arg(QDir::toNativeSeparators(m_folder));
    } else {
        stopPlayback(); // before a tick could start the next clip from the new folder
        // What a Save told was about the folder left behind.
        for (ChannelRow &r : m_rows)
            clearNotice(r.saveButton);
        // A voice stepped a moment ago belongs to the folder it was set in.
        if (m_voiceDialog)
            m_voiceDialog->commitPending();
        setClipFolder(folder);
        ClipFolder::remember(m_folder);
        notice = joined(joined(loadPhraseLists(), openVoices()), showClipFolder());
    }
    // Chosen in the folder chooser, which is still the active window: told when this one is again.
    if (!isActiveWindow())
        setPendingNotice(notice); // and anything still waiting was about the folder before
    else if (!notice.isEmpty())
        showNotice(row(1).phraseBox, notice, nullptr);
    else
        clearNotice(row(1).phraseBox);
}

void MainWindow::setClipFolder(const QString &folder)
{
    m_folder = QFileInfo(folder).absoluteFilePath();
    m_sequencer.setClipFolder(m_folder);
}

QString MainWindow::openVoices()
{
    const QString notice = m_voices.open(m_folder);
    if (m_voiceDialog)
        m_voiceDialog->showFolder(m_folder);
    if (!notice.isEmpty())
        qWarning("%s", qPrintable(notice));
    return notice;
}

QString MainWindow::showClipFolder()
{
    const QString &folder = m_folder;
    const bool elsewhere = QFileInfo(folder).canonicalFilePath() != QFileInfo(m_startedIn).canonicalFilePath();
    const QString where =
        elsewhere ? tr("Clip folder: %1").arg(QDir::toNativeSeparators(folder)) : QString();
    m_panel->setToolTip(plainToolTip(where));
    m_panel->setAccessibleDescription(where);
    if (ClipFolder::hasClips(folder))
        return {};
    return tr("The clip folder \"%1\" has no sounds/ folder, so every clip is silent. Choose a clip "
                          "folder with File \u2192 Open Clip Folder\u2026 (Ctrl+O).")
        .arg(QDir::toNativeSeparators(folder));
}

QString MainWindow::reasonNotToSave()
{
    if (!QFileInfo(m_folder).isDir()) {
        return tr("The clip folder \"%1\" no longer exists, so the phrase list cannot be saved. The "
                              "lists are as they were.")
            .arg(QDir::toNativeSeparators(m_folder));
    }
    if (const std::optional<QString> target = PhraseFile::linkOutside(m_folder, ListFileName)) {
        return tr("\"%1\" is a link to \"%2\", outside the clip folder: nothing was saved, so that file "
                              "stays as it is. Remove the link to save here.")
            .arg(ListFileName, *target);
    }
    // Another window or program wrote the list since it was read here: its phrases would be lost
    // unseen. Told once; the next Save writes.
    const PhraseFile::Stamp now = PhraseFile::stamp(m_folder, ListFileName);
    if (now.exists && now != m_listStamp) {
        m_listStamp = now;
        return tr("\"%1\" was changed by another program since it was read here, so nothing was "
                              "saved. Save again to replace it with this list.")
            .arg(ListFileName);
    }
    return {};
}

void MainWindow::savePhraseList(int n)
{
    QPushButton *at = row(n).saveButton;
    clearNotice(at);
    if (const QString reason = reasonNotToSave(); !reason.isEmpty()) {
        showNotice(at, reason, nullptr);
        return;
    }
    QComboBox *phraseBox = row(n).phraseBox;
    QStringList items;
    for (int i = 0; i < phraseBox->count(); ++i)
        items << phraseBox->itemText(i);
    QString keptAside;
    if (m_listUnreadable) {
        // The lists never showed all that file holds: replaced, its phrases would be lost unseen.
        const QFileInfo there(QDir(m_folder).filePath(ListFileName));
        if (there.exists() || there.isSymLink()) {
            QString error;
            const std::optional<QString> aside = PhraseFile::setAside(m_folder, ListFileName, &error);
            if (!aside) {
                showNotice(at, error + tr(" Nothing was saved, so that list is not lost."), nullptr);
                return;
            }
            keptAside = tr("The phrase list that could not be read whole is kept as \"%1\".")
                            .arg(QDir::toNativeSeparators(QDir(m_folder).filePath(*aside)));
        }
        m_listUnreadable = false;
    }
    QString error;
    if (!PhraseFile::write(m_folder, ListFileName, items, &error)) {
        showNotice(at, joined(error + tr(" The lists are as they were."), keptAside), nullptr);
        return;
    }
    m_listStamp = PhraseFile::stamp(m_folder, ListFileName);
    reloadPhraseLists(items);
    if (!keptAside.isEmpty())
        showNotice(at, keptAside, nullptr);
    else // seen in the lists; a screen reader user hears it
        m_announcer->announce(tr("Saved %n phrases in \"%1\".", nullptr, static_cast<int>(items.size()))
                                  .arg(ListFileName));
}

QString MainWindow::loadPhraseLists()
{
    clearPhraseLists();
    m_listUnreadable = false;
    const PhraseFile::Loaded list = PhraseFile::read(m_folder, ListFileName);
    m_listStamp = PhraseFile::stamp(m_folder, ListFileName);
    fillPhraseLists(list.phrases);
    using Status = PhraseFile::Loaded::Status;
    // A folder without a list is normal; a list that is there but cannot be read whole is worth telling.
    if (list.status == Status::Read || list.status == Status::Missing)
        return {};
    m_listUnreadable = true;
    const QString notice = list.message
        + (list.status == Status::Cut ? QString() : tr(" The lists start empty."))
        + tr(" The next Save will not replace that file: it first renames it aside (to %1.unreadable "
                         "or the next free name) and says where.")
              .arg(ListFileName);
    qWarning("%s", qPrintable(notice));
    return notice;
}

void MainWindow::reloadPhraseLists(const QStringList &saved)
{
    clearPhraseLists();
    const PhraseFile::Loaded list = PhraseFile::read(m_folder, ListFileName);
    if (list.status != PhraseFile::Loaded::Status::Read)
        qWarning("%s", qPrintable(list.message + tr(" The lists hold the phrases just saved.")));
    fillPhraseLists(list.status == PhraseFile::Loaded::Status::Read ? list.phrases : saved);
}

void MainWindow::clearPhraseLists()
{
    for (ChannelRow &r : m_rows) {
        const QString edit = r.phraseBox->currentText();
        r.phraseBox->clear();
        r.phraseBox->setEditText(edit);
        r.history.clear();
    }
}

void MainWindow::fillPhraseLists(const QStringList &phrases)
{
    const QStringList taken = phrases.mid(0, PhraseFile::MaxPhrases);
    for (ChannelRow &r : m_rows) {
        appendKeepingEditText(r.phraseBox, taken);
        for (const QString &phrase : taken)
            r.history.insert(phrase);
    }
}

void MainWindow::appendKeepingEditText(QComboBox *phraseBox, const QStringList &items)
{
    // An empty editable list shows its first new item as the edit text; the edit text is the user's.
    const QString edit = phraseBox->currentText();
    phraseBox->addItems(items);
    if (phraseBox->currentText() != edit)
        phraseBox->setEditText(edit);
}

QString MainWindow::describeSoundOutput(const SinkChoice &choice)
{
    using Reason = SinkChoice::Reason;
    bool pipewire = false;
    switch (choice.kind) {
    case SinkChoice::Kind::PipeWire: pipewire = true; break;
    case SinkChoice::Kind::PulseAudio: break;
    }
    QString text;
    switch (choice.reason) {
    case Reason::AskedFor:
        text = pipewire ? tr("Sound plays through PipeWire's own output, as CLIPSEQ_SINK asks.")
                        : tr("Sound plays through the PulseAudio output, as CLIPSEQ_SINK asks.");
        break;
    case Reason::AskedButNoDaemon:
        text = tr("Sound plays through the PulseAudio output: CLIPSEQ_SINK asks for PipeWire's own, but no "
                  "PipeWire daemon answers.");
        break;
    case Reason::PulseServerSet:
        text = tr("Sound plays through the PulseAudio output, as PULSE_SERVER names its server.");
        break;
    case Reason::DaemonAnswers:
        text = tr("Sound plays through PipeWire's own output: its daemon answers.");
        break;
    case Reason::NoDaemon:
        text = tr("Sound plays through the PulseAudio output: no PipeWire daemon answers.");
        break;
    case Reason::PipeWireFailed:
        text = tr("PipeWire's own output failed, so sound plays through the PulseAudio output from now on.");
        break;
    }
    if (!choice.ignoredAsk.empty()) {
        text += u' '
            + tr("CLIPSEQ_SINK=\"%1\" names no output (pulse or pipewire), so it is passed over.")
                  .arg(QString::fromStdString(choice.ignoredAsk));
    }
    return text;
}

void MainWindow::showSoundOutput(const SinkChoice &choice)
{
    const QString text = describeSoundOutput(choice);
    if (choice.reason == SinkChoice::Reason::AskedButNoDaemon || !choice.ignoredAsk.empty())
        qWarning("%s", qPrintable(text));
    // Hover text only: a description would be read at every visit to Stop, and nothing is wrong.
    m_stopButton->setToolTip(plainToolTip(text));
}

void MainWindow::soundOutputFellBack()
{
    const QString text = describeSoundOutput(SinkChoice::fallenBack());
    qWarning("%s", qPrintable(text));
    // Said once and kept as Stop's hover text; nothing is left for the user to put right.
    m_stopButton->setToolTip(plainToolTip(text));
    m_announcer->announce(text);
    showBalloon(m_stopButton, text);
}

void MainWindow::showNotice(QWidget *at, const QString &message, QLineEdit *mark)
{
    if (mark)
        setMarked(mark, true);
    holdNotice(mark ? mark : at, message);
    showBalloon(at, message);
}

void MainWindow::showBalloon(QWidget *at, const QString &message)
{
    QToolTip::showText(at->mapToGlobal(QPoint(0, at->height())), balloonText(keepingPathsWhole(message)), at, QRect(),
                       m_noticeMs);
}

void MainWindow::holdNotice(QWidget *owner, const QString &message)
{
    // The balloon goes after a while or at the next focus change; these stay while the cause lasts.
    owner->setToolTip(plainToolTip(message));
    owner->setAccessibleDescription(message);
    m_noticeOwner = owner;
    m_announcer->announce(message);
}

void MainWindow::clearNotice(QWidget *owner)
{
    const QString shown = owner->toolTip();
    owner->setToolTip(QString());
    owner->setAccessibleDescription(QString());
    if (m_noticeOwner == owner) {
        m_noticeOwner = nullptr;
        m_announcer->withdraw();
    }
    if (!shown.isEmpty() && QToolTip::isVisible() && QToolTip::text() == shown)
        QToolTip::hideText();
}

QString MainWindow::phraseText(int n) const
{
    return row(n).phraseBox->currentText();
}

QString MainWindow::pauseText(int n) const
{
    return row(n).pauseField->text();
}

bool MainWindow::historyContains(int n, const QString &phrase) const
{
    // Character for character, and without a scan: it is asked at every clip.
    return row(n).history.contains(phrase);
}

void MainWindow::appendHistory(int n, const QString &phrase)
{
    ChannelRow &r = row(n);
    if (r.phraseBox->count() >= PhraseFile::MaxPhrases)
        return; // a full list could not be saved and read back whole
    appendKeepingEditText(r.phraseBox, {phrase});
    r.history.insert(phrase);
}

void MainWindow::showPlayingPhrase(const QString &phrase)
{
    m_playingPhraseDisplay->setText(phrase);
}

void MainWindow::showSoundingClip(const QString &clip)
{
    m_soundingClipDisplay->setText(clip);
}

void MainWindow::resetPositionBars()
{
    for (QScrollBar *bar : m_positionBars)
        bar->setValue(0);
}

void MainWindow::refuseAdd(int n, Field field, const QString &message)
{
    QLineEdit *edit = field == Field::Pause ? row(n).pauseField : row(n).phraseBox->lineEdit();
    showNotice(edit, message, edit);
}

void MainWindow::showSilenceNotice(const QString &message)
{
    qWarning("%s", qPrintable(message));
    showNotice(m_soundingClipDisplay, message, nullptr);
}

void MainWindow::clearSilenceNotice()
{
    clearNotice(m_soundingClipDisplay);
}
