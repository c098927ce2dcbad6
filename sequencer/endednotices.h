#pragma once

#include "audiosink.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>

// The hand-over of a sink's ended notices from its thread to the window thread. The sink's
// thread only counts the notice and posts an event that carries nothing; the window thread reads
// the count. Nothing else crosses the threads, and the count is an atomic the thread sanitizer
// sees, so the hand-over does not rest on Qt's event queue locks, which it cannot see.
class EndedNotices final : public QObject
{
public:
    // Called on the window thread with how many notices have come so far, at least once after
    // each of them (several close together may be told at once).
    using Receiver = std::function<void(uint64_t ended)>;

    explicit EndedNotices(Receiver receiver);

    // The notice to give the sink with each clip it takes: callable from any thread.
    AudioSink::Ended notice();

protected:
    void customEvent(QEvent *event) override;

private:
    void post();

    std::atomic<uint64_t> m_ended{0};
    Receiver m_receiver; // window thread only
};
