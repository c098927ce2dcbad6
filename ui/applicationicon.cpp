// SPDX-License-Identifier: MIT
#include "applicationicon.h"

#include "applicationid.h"

#include <QDirIterator>

// Gathers the bundled icon and every PNG under the bundled hicolor tree, searched through
// subfolders, into one fallback icon that the theme lookup returns when the theme has none.
QIcon applicationIcon()
{
    QIcon bundled(QStringLiteral(":/assets/icon.png"));
    QDirIterator drawn(QStringLiteral(":/assets/icons/hicolor"), {QStringLiteral("*.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (drawn.hasNext())
        bundled.addFile(drawn.next());
    return QIcon::fromTheme(QString::fromLatin1(ApplicationId), bundled);
}
