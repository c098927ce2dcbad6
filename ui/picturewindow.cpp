// SPDX-License-Identifier: MIT
#include "picturewindow.h"

#include "applicationicon.h"

#include <QLabel>
#include <QStyle>

PictureWindow::PictureWindow()
{
    setObjectName(QStringLiteral("pictureWindow"));
    setWindowTitle(QStringLiteral("QUELTARO WITH ORVENA"));
    setWindowIcon(applicationIcon());
    setFixedSize(ClientSize);
    // Closing this window alone never ends the program; closing the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);

    m_photo = new QLabel(this);
    m_photo->setObjectName(QStringLiteral("photo"));
    m_photo->setAccessibleName(QStringLiteral("Photograph"));
    m_photo->setPixmap(QPixmap(QStringLiteral(":/assets/photo-b.jpg")));
    m_photo->setScaledContents(false);
    m_photo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_photo->setGeometry(QRect(QPoint(0, 0), ClientSize));
}

void PictureWindow::placeCentred(const QRect &screenArea)
{
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, ClientSize, screenArea));
}
