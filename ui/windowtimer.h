// SPDX-License-Identifier: MIT
#pragma once

#include "sequencerview.h"

#include <QTimer>

#include <algorithm>

// A window timer as the sequencer drives it, over a QTimer the window owns.
class WindowTimer final : public Timer
{
public:
    explicit WindowTimer(QTimer *timer) : m_timer(timer) {}

    bool isEnabled() const override { return m_timer->isActive(); }
    void setEnabled(bool enabled) override
    {
        if (enabled && !m_timer->isActive())
            m_timer->start();
        else if (!enabled)
            m_timer->stop();
    }
    // A timer of 0 ms fires at the next turn of the event loop, so a pause of 0 still ends.
    void setInterval(int milliseconds) override
    {
        const int ms = std::max(milliseconds, 0);
        if (m_timer->isActive())
            m_timer->start(ms);
        else
            m_timer->setInterval(ms);
    }

private:
    QTimer *m_timer; // owned by the window
};
