// SPDX-License-Identifier: MIT
#include "noticeannouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface *announcerAccessible(const QString &, QObject *object)
{
    if (auto *announcer = qobject_cast<NoticeAnnouncer *>(object))
        return new QAccessibleWidget(announcer, QAccessible::Notification);
    return nullptr;
}

} // namespace

NoticeAnnouncer::NoticeAnnouncer(QWidget *parent) : QWidget(parent)
{
    static const bool factoryInstalled = (QAccessible::installFactory(announcerAccessible), true);
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("noticeAnnouncer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void NoticeAnnouncer::announce(const QString &notice)
{
    hide();
    setAccessibleName(notice);
    show();
}

void NoticeAnnouncer::withdraw()
{
    hide();
    setAccessibleName(QString());
}
