// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>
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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_background;    // photograph A, one row shorter than the window, drawn unscaled
    QLabel *m_photo = nullptr; // photograph B over the whole client area; owned by this window
};
