// SPDX-License-Identifier: MIT
#include "noticeannouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// The accessible side of a NoticeAnnouncer: the notification role, and the label's text as its
// name, so a reader speaks the notice itself.
class NotificationAccessible : public QAccessibleWidget
{
public:
    explicit NotificationAccessible(NoticeAnnouncer *announcer)
        : QAccessibleWidget(announcer, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const QLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks this factory for each object's accessible interface; for anything but a NoticeAnnouncer
// it returns null and other factories or the defaults answer.
QAccessibleInterface *announcerAccessible(const QString &, QObject *object)
{
    if (auto *announcer = qobject_cast<NoticeAnnouncer *>(object))
        return new NotificationAccessible(announcer);
    return nullptr;
}

} // namespace

NoticeAnnouncer::NoticeAnnouncer(Look look, QWidget *parent) : QLabel(parent), m_look(look)
{
    // A function-local static installs the factory once per process, when the first announcer is
    // built, however many are made.
    static const bool factoryInstalled = (QAccessible::installFactory(announcerAccessible), true);
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("noticeAnnouncer"));
    setTextFormat(Qt::PlainText); // file names are shown as spelled, never as markup
    setWordWrap(true);
    if (look == Look::Hidden) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    // Until the first notice: shown empty, it would be announced as an empty notification.
    hide();
}

void NoticeAnnouncer::announce(const QString &notice)
{
    // Hiding first makes the following show a fresh appearance, which readers announce.
    hide();
    setText(notice);
    show();
}

void NoticeAnnouncer::withdraw()
{
    hide();
    clear();
}

void NoticeAnnouncer::paintEvent(QPaintEvent *event)
{
    // Hidden, it draws nothing but still counts as shown to the accessibility layer.
    if (m_look == Look::Shown)
        QLabel::paintEvent(event);
}
