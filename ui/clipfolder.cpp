#include "clipfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString SettingsName = QStringLiteral("clipseq");
const QString RememberedKey = QStringLiteral("clipFolder");

// $XDG_CONFIG_HOME/clipseq/clipseq.conf, named outright: QSettings would also read an
// organisation-wide file beside it, which nothing here writes.
QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + SettingsName + u'/'
        + SettingsName + QStringLiteral(".conf");
}

// QSettings opens whatever the name holds, and a pipe there would block the program at every start:
// only a regular file (or none yet) is used, and anything else is left alone for the whole run.
const QString &settingsProblemOnce()
{
    static const QString problem = [] {
        const QString path = settingsPath();
        struct stat info = {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
            return QString();
        return ClipFolder::tr("The settings file \"%1\" is not a regular file, so the clip folder will not be "
                              "remembered for the next start.")
            .arg(path);
    }();
    return problem;
}

QSettings userSettings()
{
    return QSettings(settingsPath(), QSettings::IniFormat);
}

// A staging folder of the demo copy, named after the process that makes it, so that a later start can
// tell one left by a start that was cut short from one that is still being filled.
const QString PartialInfix = QStringLiteral(".partial-");

void removeHalfCopies(const QString &parent, const QString &copyName)
{
    const QString prefix = u'.' + copyName + PartialInfix;
    const QFileInfoList entries =
        QDir(parent).entryInfoList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.fileName().mid(prefix.size()).section(u'-', 0, 0).toLongLong(&isPid);
        if (isPid && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            continue; // its start is still running
        QDir(entry.filePath()).removeRecursively();
    }
}

// Copies a folder's files and subfolders into an existing folder; stops at the first failure.
bool copyTree(const QString &from, const QString &to, QString *error)
{
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString target = to + u'/' + entry.fileName();
        if (entry.isDir()) {
            if (!QDir().mkdir(target)) {
                *error = ClipFolder::tr("Could not make the folder \"%1\".").arg(target);
                return false;
            }
            if (!copyTree(entry.filePath(), target, error))
                return false;
        } else if (entry.isFile()) {
            QFile source(entry.filePath());
            if (!source.copy(target)) {
                *error = ClipFolder::tr("Could not copy \"%1\": %2.").arg(entry.filePath(), source.errorString());
                return false;
            }
            // An installed demo may be read-only; the user's copy is theirs to save into.
            QFile::setPermissions(target, QFile::permissions(target) | QFile::ReadOwner | QFile::WriteOwner);
        } else {
            *error = ClipFolder::tr("Could not copy \"%1\": it is neither a file nor a folder.").arg(entry.filePath());
            return false;
        }
    }
    return true;
}

} // namespace

ClipFolder::Choice ClipFolder::choose(const Places &places)
{
    if (hasClips(places.startDirectory))
        return {places.startDirectory, Source::StartDirectory, {}};
    if (!places.remembered.isEmpty() && QFileInfo(places.remembered).isDir())
        return {places.remembered, Source::Remembered, {}};
    QString problem = ClipFolder::tr("The user has no data folder for a copy of the demo.");
    if (!places.demoCopy.isEmpty() && ensureCopy(places.installedDemo, places.demoCopy, &problem))
        return {places.demoCopy, Source::DemoCopy, {}};
    return {places.startDirectory, Source::NothingBetter, problem};
}

ClipFolder::Places ClipFolder::places()
{
    return {QDir::currentPath(), remembered(), installedDemo(), demoCopy()};
}

bool ClipFolder::hasClips(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(folder + QStringLiteral("/sounds")).isDir();
}

bool ClipFolder::ensureCopy(const QString &demo, const QString &copy, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    const QFileInfo existing(copy);
    if (existing.isDir())
        return true;
    if (existing.exists() || existing.isSymLink()) {
        why = ClipFolder::tr("\"%1\" is there but is not a folder; it is left as it is.").arg(copy);
        return false;
    }
    if (demo.isEmpty() || !QFileInfo(demo).isDir()) {
        why = ClipFolder::tr("No demo folder came with the program.");
        return false;
    }
    const QString parent = existing.absolutePath();
    if (!QDir().mkpath(parent)) {
        why = ClipFolder::tr("Could not make the folder \"%1\".").arg(parent);
        return false;
    }
    removeHalfCopies(parent, existing.fileName());
    // Copied under a name of its own and renamed into place whole: a copy cut short (a full disk,
    // a crash) must never look like a finished one, which would be used as it is from then on.
    QTemporaryDir staging(parent + QStringLiteral("/.") + existing.fileName() + PartialInfix
                          + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
    if (!staging.isValid()) {
        why = ClipFolder::tr("Could not make a folder in \"%1\": %2.").arg(parent, staging.errorString());
        return false;
    }
    if (!copyTree(demo, staging.path(), &why))
        return false;
    QFile::setPermissions(staging.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    if (::renameat2(AT_FDCWD, QFile::encodeName(staging.path()).constData(), AT_FDCWD,
                    QFile::encodeName(copy).constData(), RENAME_NOREPLACE)
        == 0) {
        staging.setAutoRemove(false);
        return true;
    }
    const int cause = errno;
    // Another start of the program may have finished its copy first: that one is as good.
    if (QFileInfo(copy).isDir())
        return true;
    why = ClipFolder::tr("Could not put the copy of the demo at \"%1\": %2.").arg(copy, qt_error_string(cause));
    return false;
}

bool ClipFolder::check(const QString &folder, QString *error)
{
    const QFileInfo info(folder);
    QString why;
    if (!info.exists()) {
        why = ClipFolder::tr("There is no folder \"%1\".").arg(folder);
    } else if (!info.isDir()) {
        why = ClipFolder::tr("\"%1\" is not a folder.").arg(folder);
    } else if (::access(QFile::encodeName(folder).constData(), X_OK) != 0) {
        const QString cause = qt_error_string(errno); // before the translation's lookup may change errno
        why = ClipFolder::tr("Could not enter the folder \"%1\": %2.").arg(folder, cause);
    } else {
        return true;
    }
    if (error)
        *error = why;
    return false;
}

QString ClipFolder::settingsProblem()
{
    return settingsProblemOnce();
}

QString ClipFolder::remembered()
{
    if (!settingsProblemOnce().isEmpty())
        return {};
    return userSettings().value(RememberedKey).toString();
}

void ClipFolder::remember(const QString &folder)
{
    if (!settingsProblemOnce().isEmpty())
        return;
    QSettings settings = userSettings();
    settings.setValue(RememberedKey, QFileInfo(folder).absoluteFilePath());
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning("%s", qPrintable(ClipFolder::tr("Could not remember the clip folder in \"%1\".")
                                      .arg(settings.fileName())));
}

QString ClipFolder::installedDemo()
{
    const QString beside = QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/'
                                           + QStringLiteral(CLIPSEQ_DEMO_FROM_BINDIR));
    return hasClips(beside) ? beside : QString();
}

QString ClipFolder::demoCopy()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/clipseq/demo");
}
