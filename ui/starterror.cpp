// SPDX-License-Identifier: MIT
#include "starterror.h"

#include <QCoreApplication>
#include <QMessageBox>

void showStartError(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startErrorBox"));
    box.setTextFormat(Qt::PlainText); // a folder's name shows as it is spelled
    box.exec();
}
