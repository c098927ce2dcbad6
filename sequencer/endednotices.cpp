#include "endednotices.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
const QEvent::Type Ended = static_cast<QEvent::Type>(QEvent::registerEventType());
} // namespace

EndedNotices::EndedNotices(Receiver receiver) : m_receiver(std::move(receiver)) {}

AudioSink::Ended EndedNotices::notice()
{
    return [this] { post(); };
}

void EndedNotices::post()
{
    // Made before the count is released: the window thread's read of the count then orders the
    // event's memory too, for a sanitizer that cannot see the queue's own locks.
    auto *event = new QEvent(Ended);
    m_ended.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, event);
}

void EndedNotices::customEvent(QEvent *event)
{
    static_cast<void>(event); // carries nothing: the count says it all
    m_receiver(m_ended.load(std::memory_order_acquire));
}
