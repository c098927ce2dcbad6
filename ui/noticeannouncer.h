// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// What a screen reader says when a notice appears. Readers announce an object with the
// notification role when it is shown, but not a new text given to one already shown, so each
// notice hides it, changes it and shows it again. Shown, it is a status line; hidden, it draws
// nothing and only speaks, where the visible side of a notice is a balloon at its control.
class NoticeAnnouncer : public QLabel
{
    Q_OBJECT

public:
    enum class Look { Hidden, Shown };

    NoticeAnnouncer(Look look, QWidget *parent);

    void announce(const QString &notice);
    // Takes the notice away once its cause has gone.
    void withdraw();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look = Look::Hidden;
};
