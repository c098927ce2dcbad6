/*
 * A fixed-size window that paints one picture as its background and shows a second, unscaled
 * picture in a label over the whole client area; placeCentred positions it on a given screen area.
 */
#include "vundra.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>

Vundra::Vundra() : m_background(QStringLiteral(":/assets/photo-a.jpg"))
{
    setObjectName(QStringLiteral("Vundra"));
    setWindowTitle(QStringLiteral("QUELTARO WITH ORVENA"));
    setWindowIcon(QIcon(QStringLiteral(":/assets/icon.png")));
    setFixedSize(ClientSize);
    // Closing this window alone never ends the program; closing the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/assets/photo-b.jpg")));
    Image1->setScaledContents(false);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Children draw after paintEvent, so this label sits over the background.
    Image1->setGeometry(QRect(QPoint(0, 0), ClientSize));
}

void Vundra::placeCentred(const QRect &screenArea)
{
    // For an 800x600 size in a 1920x1080 area, the top-left lands at (560, 240).
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, ClientSize, screenArea));
}

void Vundra::paintEvent(QPaintEvent *)
{
    QPainter(this).drawPixmap(0, 0, m_background);
}
