// SPDX-License-Identifier: MIT
#include "picturewindow.h"

#include "applicationicon.h"

#include <QLabel>
#include <QKeySequence>
#include <QShortcut>
#include <QStyle>

PictureWindow::PictureWindow()
{
    setObjectName(QStringLiteral("pictureWindow"));
    setWindowTitle(QStringLiteral("QUELTARO WITH ORVENA"));
    setWindowIcon(applicationIcon());
    setFixedSize(ClientSize);
    // Closing this window alone never ends the program; closing the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);
    // It has no close button of its own: the keys are its only way out without the mouse.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);

    m_photo = new QLabel(this);
    m_photo->setObjectName(QStringLiteral("photo"));
    m_photo->setAccessibleName(tr("Photograph"));
    m_photo->setPixmap(QPixmap(QStringLiteral(":/assets/photo-b.jpg")));
    m_photo->setScaledContents(false);
    m_photo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_photo->setGeometry(QRect(QPoint(0, 0), ClientSize));
}

void PictureWindow::placeCentred(const QRect &screenArea)
{
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, ClientSize, screenArea));
}
