#include "clippath.h"

#include <QDir>
#include <QFileInfo>

QString clipPath(const QString &clip, const QString &folder)
{
    if (clip.size() != 1)
        return {};
    const QChar c = clip.front();
    if (c == QLatin1Char('/') || c.isNull() || c.isSurrogate())
        return {};

    const QString name = clip + QStringLiteral(".wav");
    const QString exact = folder + QLatin1Char('/') + name;
    if (QFileInfo::exists(exact))
        return exact;

    QStringList candidates;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            candidates << entry;
    }
    // Several spellings of one name: take the first in a stable order, so the same one plays every time.
    return candidates.isEmpty() ? exact : folder + QLatin1Char('/') + candidates.front();
}
