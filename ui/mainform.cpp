/*
 * Builds a fixed-size window of three phrase rows (an editable list, an interval field, Add and
 * Save), two display fields, two position bars and Stop and Exit, all placed in twips turned into
 * pixels. The constructor builds the controls, the menu and the tab order, then sets up a 100 ms
 * timer and three pause timers as precise timers, each tied to its own handler. Form_Load fills
 * all three lists from list.txt, and after a save they are filled again from the file; each refill
 * keeps the user's edit text. The row-numbered accessors give reads and writes of the controls,
 * and refusals show as balloons below a control.
 */
#include "mainform.h"

#include "phrasefile.h"
#include "vundra.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>

namespace {

const QString kCaption = QStringLiteral("QUELTARO WITH ORVENA");
// A relative name, so the list is read and written in the process's current directory.
const QString kListFile = QStringLiteral("list.txt");
// How long a notice balloon stays up, in milliseconds.
constexpr int kNoticeMs = 10000;

// The layout is measured in twips; 15 make a pixel at 96 dots per inch.
constexpr int px(int twips)
{
    // Divides by 15 and rounds to the nearest pixel, halves up: 3290 twips gives (6580 + 15) / 30
    // = 219 (219.3 exact), and 8 gives 31 / 30 = 1.
    return (twips * 2 + 15) / 30;
}
QRect twips(int left, int top, int width, int height)
{
    return {px(left), px(top), px(width), px(height)};
}

// The object names of one row's widgets, and the two tops that differ from row to row.
struct RowLayout {
    const char *frame, *combo, *interval, *add, *save, *timer;
    int frameTop;
    int buttonTop;
};
// Rows lie 840 twips apart inside Frame1; the third row's buttons sit 10 twips lower than the
// others'.
constexpr RowLayout kRows[3] = {
    {"Frame2", "Combo1", "Text1", "Add1", "Save1", "TimerC1", 240, 240},
    {"Frame3", "Combo2", "Text2", "Add2", "Save2", "TimerC2", 1080, 240},
    {"Frame4", "Combo3", "Text3", "Add3", "Save3", "TimerC3", 1920, 250},
};

// Names and positions a new widget and returns it with its own type, so the callers can go on
// setting it up.
template <class Widget>
Widget *place(Widget *w, const char *name, const QRect &geometry)
{
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

QGroupBox *frame(QWidget *parent, const char *name, const QRect &geometry)
{
    // A plain bordered box: no caption.
    return place(new QGroupBox(parent), name, geometry);
}

// Not auto-default, so a button that takes the focus does not become the one Enter presses.
QPushButton *button(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *b = place(new QPushButton(caption, parent), name, geometry);
    b->setAutoDefault(false);
    return b;
}

QLineEdit *field(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *f = place(new QLineEdit(text, parent), name, geometry);
    f->setAlignment(Qt::AlignCenter);
    return f;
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

// The "refused" property records the mark, so a call that changes nothing returns before touching
// the palette. Unmarking takes the application's base colour for this widget and clears the
// tooltip that showNotice left.
void setMarked(QLineEdit *edit, bool marked)
{
    if (edit->property("refused").toBool() == marked)
        return;
    edit->setProperty("refused", marked);
    QPalette p = edit->palette();
    if (marked)
        p.setColor(QPalette::Base, QColor(255, 214, 214));
    else
        p.setColor(QPalette::Base, QApplication::palette(edit).color(QPalette::Base));
    edit->setPalette(p);
    if (!marked)
        edit->setToolTip(QString());
}

} // namespace

MainForm::MainForm(AudioOutput &output, QWidget *parent)
    : QMainWindow(parent), m_player(output), m_sequencer(m_player, *this, m_poll, m_pause[0], m_pause[1], m_pause[2])
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
    buildControls();
    buildMenu();
    setTabOrder();

    // Polls every 100 ms; the pause timers start at 0 ms.
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &MainForm::Timer1_Timer);
    for (int n = 1; n <= 3; ++n) {
        QTimer *t = m_pauseTimers[n - 1];
        t->setObjectName(QLatin1String(kRows[n - 1].timer));
        t->setInterval(0);
    }
    connect(m_pauseTimers[0], &QTimer::timeout, this, &MainForm::TimerC1_Timer);
    connect(m_pauseTimers[1], &QTimer::timeout, this, &MainForm::TimerC2_Timer);
    connect(m_pauseTimers[2], &QTimer::timeout, this, &MainForm::TimerC3_Timer);
    for (QTimer *t : {Timer1, m_pauseTimers[0], m_pauseTimers[1], m_pauseTimers[2]})
        t->setTimerType(Qt::PreciseTimer);

    // Fixed size: nothing in the layout moves or grows.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Centred on the primary screen's free area at the size hint, which the fixed-size constraint
    // has just settled.
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, sizeHint(),
                                    QGuiApplication::primaryScreen()->availableGeometry()));
    // Typing can begin in the first row's list at once.
    row(1).combo->setFocus();
}

MainForm::~MainForm() = default;

void MainForm::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // 8790 by 3945 twips is 586 by 263 pixels.
    client->setFixedSize(px(8790), px(3945));
    setCentralWidget(client);

    Frame1 = frame(client, "Frame1", twips(0, 0, 8775, 3855));

    for (int n = 1; n <= 3; ++n) {
        const RowLayout &l = kRows[n - 1];
        Row &r = row(n);
        // Each row's widgets are children of its frame, so their twips are counted from the
        // frame's corner.
        r.frame = frame(Frame1, l.frame, twips(240, l.frameTop, 8295, 735));

        r.combo = place(new QComboBox(r.frame), l.combo, twips(120, 240, 5295, 315));
        r.combo->setEditable(true);
        // The text is the user's: Enter adds no item, and nothing completes it behind their back.
        r.combo->setInsertPolicy(QComboBox::NoInsert);
        r.combo->setCompleter(nullptr);

        r.interval = field(r.frame, l.interval, QStringLiteral("0"), twips(5640, 240, 495, 285));
        r.add = button(r.frame, l.add, QStringLiteral("Add"), twips(6360, l.buttonTop, 735, 255));
        r.save = button(r.frame, l.save, QStringLiteral("Save"), twips(7320, l.buttonTop, 735, 255));

        // Any edit by the user clears the mark refuseAdd put on that field.
        connect(r.interval, &QLineEdit::textEdited, this, [edit = r.interval] { setMarked(edit, false); });
        connect(r.combo->lineEdit(), &QLineEdit::textEdited, this,
                [edit = r.combo->lineEdit()] { setMarked(edit, false); });
    }
    connect(row(1).add, &QPushButton::clicked, this, &MainForm::Add1_Click);
    connect(row(2).add, &QPushButton::clicked, this, &MainForm::Add2_Click);
    connect(row(3).add, &QPushButton::clicked, this, &MainForm::Add3_Click);
    connect(row(1).save, &QPushButton::clicked, this, &MainForm::Save1_Click);
    connect(row(2).save, &QPushButton::clicked, this, &MainForm::Save2_Click);
    connect(row(3).save, &QPushButton::clicked, this, &MainForm::Save3_Click);

    // Text4 and Text5 share the bold display font and the swapped colours below.
    const QFont display = boldFont(QStringLiteral("Arial"), 14.25);
    Text4 = field(Frame1, "Text4", QString(), twips(240, 2760, 7095, 375));
    Text5 = field(Frame1, "Text5", QString(), twips(7560, 2760, 975, 375));
    for (QLineEdit *f : {Text4, Text5})
        f->setFont(display);
    applyDisplayColours();

    Label1 = place(new QLabel(QStringLiteral("VUNDRA"), Frame1), "Label1", twips(240, 3290, 1335, 375));
    Label1->setFont(boldFont(QStringLiteral("MS Sans Serif"), 13.5));
    Label1->setTextFormat(Qt::PlainText);

    // The scroll bars only show a position the program sets; they never take the focus.
    HScroll1 = place(new QScrollBar(Qt::Horizontal, Frame1), "HScroll1", twips(1800, 3240, 975, 255));
    HScroll2 = place(new QScrollBar(Qt::Horizontal, Frame1), "HScroll2", twips(3000, 3240, 1095, 255));
    for (QScrollBar *s : {HScroll1, HScroll2}) {
        s->setRange(0, 100);
        s->setFocusPolicy(Qt::NoFocus);
    }

    Stop = button(Frame1, "Stop", QStringLiteral("Stop"), twips(6360, 3360, 975, 255));
    Exit = button(Frame1, "Exit", QStringLiteral("Exit"), twips(7560, 3360, 975, 255));
    connect(Stop, &QPushButton::clicked, this, &MainForm::Stop_Click);
    connect(Exit, &QPushButton::clicked, this, &MainForm::Exit_Click);
}

void MainForm::buildMenu()
{
    QMenu *smFile = menuBar()->addMenu(QStringLiteral("&File"));
    smFile->setObjectName(QStringLiteral("smFile"));
    QAction *smExit = smFile->addAction(QStringLiteral("&Exit"));
    smExit->setObjectName(QStringLiteral("smExit"));
    QAction *smVUNDRA = smFile->addAction(QStringLiteral("&VUNDRA"));
    smVUNDRA->setObjectName(QStringLiteral("smVUNDRA"));
    // The menu items pass their index to handlers that ignore it.
    connect(smExit, &QAction::triggered, this, [this] { smExit_Click(0); });
    connect(smVUNDRA, &QAction::triggered, this, [this] { smVUNDRA_Click(1); });
}

void MainForm::setTabOrder()
{
    // Left to right through the first row, right to left through the other two.
    const QList<QWidget *> order = {row(1).combo, row(1).interval, row(1).add,   row(1).save, row(2).save,
                                    row(2).add,   row(2).interval, row(2).combo, row(3).save, row(3).add,
                                    row(3).interval, row(3).combo, Text4,        Exit,        Text5,
                                    Stop};
    // Chains each widget to the next in the list, so Tab follows it from first to last.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Dark on light turns to light on dark: each colour group takes its own window-text as background
// and tooltip-base as text.
void MainForm::applyDisplayColours()
{
    // The system's colours by role, not fixed values: window-text behind, tooltip-base in front.
    const QPalette system = QApplication::palette(Text4);
    for (QLineEdit *f : {Text4, Text5}) {
        QPalette p = f->palette();
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            p.setColor(g, QPalette::Base, system.color(g, QPalette::WindowText));
            p.setColor(g, QPalette::Text, system.color(g, QPalette::ToolTipBase));
        }
        f->setPalette(p);
    }
}

// Text4 is null until buildControls has run; a palette change before that would reach a null
// field.
void MainForm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange && Text4)
        applyDisplayColours();
    QMainWindow::changeEvent(event);
}

bool MainForm::event(QEvent *event)
{
    // A balloon goes away at the next focus change, so the start notice waits until the window is active.
    if (event->type() == QEvent::WindowActivate && !m_startNotice.isEmpty()) {
        // Cleared as it is taken, so the notice is shown at the first activation only. The
        // zero-delay shot lets the activation finish first.
        const QString notice = std::exchange(m_startNotice, QString());
        QTimer::singleShot(0, this, [this, notice] { showNotice(row(1).combo, notice, nullptr); });
    }
    return QMainWindow::event(event);
}

void MainForm::Form_Load()
{
    // The sequencer starts from its reset state before any list is loaded.
    m_sequencer.reset();
    QString error;
    // An unreadable list leaves all three lists empty and keeps the reason for a notice.
    const std::optional<QStringList> phrases = PhraseFile::read(kListFile, &error);
    if (phrases) {
        fillPhraseLists(*phrases);
    } else if (QFileInfo::exists(kListFile)) {
        // A folder without a list is normal; a list that is there but cannot be read is worth telling.
        m_startNotice = error + QStringLiteral(" The lists start empty.");
        qWarning("%s", qPrintable(m_startNotice));
    }
}

void MainForm::Exit_Click()
{
    QCoreApplication::exit(0);
}

void MainForm::smExit_Click(int)
{
    QCoreApplication::exit(0);
}

void MainForm::smVUNDRA_Click(int)
{
    // Made on first use and kept; while it is shown, the menu raises it instead of placing it
    // again.
    if (!m_vundra)
        m_vundra = std::make_unique<Vundra>();
    if (m_vundra->isVisible()) {
        m_vundra->raise();
        m_vundra->activateWindow();
        return;
    }
    // Centred on the screen that holds this window, or on the primary one when it has none.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    m_vundra->placeCentred(screen->availableGeometry());
    m_vundra->show();
}

// Row n's items become the whole file, so a save from any row sets the list of all three. On a
// write error the file and lists are left as they were.
void MainForm::savePhraseList(int n)
{
    QComboBox *combo = row(n).combo;
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QString error;
    if (!PhraseFile::write(kListFile, items, &error)) {
        showNotice(row(n).save, error + QStringLiteral(" The lists are as they were."), nullptr);
        return;
    }
    ReloadPhraseLists(items);
}

// Items are cleared and the edit text put back, since clearing an editable list can drop it. The
// file is then read again so that all rows show what it holds; when that read fails, the items
// just written stand in.
void MainForm::ReloadPhraseLists(const QStringList &saved)
{
    for (Row &r : m_rows) {
        const QString edit = r.combo->currentText();
        r.combo->clear();
        r.combo->setEditText(edit);
    }
    QString error;
    const std::optional<QStringList> phrases = PhraseFile::read(kListFile, &error);
    if (!phrases)
        qWarning("%s The lists hold the phrases just saved.", qPrintable(error));
    fillPhraseLists(phrases.value_or(saved));
}

void MainForm::fillPhraseLists(const QStringList &phrases)
{
    for (Row &r : m_rows)
        appendKeepingEditText(r.combo, phrases);
}

// Comparing before and after puts the edit text back only when adding items changed it.
void MainForm::appendKeepingEditText(QComboBox *combo, const QStringList &items)
{
    // An empty editable list shows its first new item as the edit text; the edit text is the user's.
    const QString edit = combo->currentText();
    combo->addItems(items);
    if (combo->currentText() != edit)
        combo->setEditText(edit);
}

// The balloon hangs from the control's lower left corner. With mark, that field is tinted and
// keeps the message as its tooltip until the user edits it.
void MainForm::showNotice(QWidget *at, const QString &message, QLineEdit *mark)
{
    if (mark) {
        setMarked(mark, true);
        mark->setToolTip(message); // still there when the balloon has gone
    }
    QToolTip::showText(at->mapToGlobal(QPoint(0, at->height())), message, at, QRect(), kNoticeMs);
}

QString MainForm::channelText(int n) const
{
    return row(n).combo->currentText();
}

QString MainForm::intervalText(int n) const
{
    return row(n).interval->text();
}

int MainForm::historyCount(int n) const
{
    return row(n).combo->count();
}

QString MainForm::historyItem(int n, int index) const
{
    return row(n).combo->itemText(index);
}

void MainForm::appendHistory(int n, const QString &phrase)
{
    appendKeepingEditText(row(n).combo, {phrase});
}

void MainForm::setText4(const QString &text)
{
    Text4->setText(text);
}

void MainForm::setText5(const QString &text)
{
    Text5->setText(text);
}

void MainForm::setScrollPositions(int value)
{
    HScroll1->setValue(value);
    HScroll2->setValue(value);
}

// A refusal of the interval marks that field; any other goes to the list's edit line.
void MainForm::refuseAdd(int n, Field field, const QString &message)
{
    QLineEdit *edit = field == Field::Interval ? row(n).interval : row(n).combo->lineEdit();
    showNotice(edit, message, edit);
}
