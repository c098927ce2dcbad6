// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;

// The picture window: a fixed photograph, nothing else; Escape or Ctrl+W closes it.
class PictureWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize ClientSize{428, 571};

    PictureWindow();

    // Where it opens: centred on the given screen area, at its initial size.
    void placeCentred(const QRect &screenArea);

private:
    // Photograph B over the whole client area, which leaves nothing of a background to be seen;
    // owned by this window.
    QLabel *m_photo = nullptr;
};
