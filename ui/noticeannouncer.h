// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

// What a screen reader says when a notice appears. Readers announce an object with the
// notification role when it is shown, but not a new name given to one already shown, so
// each notice hides it, renames it and shows it again. It draws nothing and takes no click
// or focus: the visible side of a notice (a balloon, a status line) is its owner's.
class NoticeAnnouncer : public QWidget
{
    Q_OBJECT

public:
    explicit NoticeAnnouncer(QWidget *parent);

    void announce(const QString &notice);
    // Takes the notice away once its cause has gone.
    void withdraw();
};
