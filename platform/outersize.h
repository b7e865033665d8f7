#pragma once

#include <QSize>

class QWidget;

// Gives a top-level window an outer size (frame included), the way the
// window system of the original measured its windows. The frame is only
// known once the window manager has framed the window, so the client size
// is corrected when the frame's margins arrive; without a window manager
// the client gets the whole size. A size the user chose by resizing the
// window is left alone. With `minimum` the outer size is also the smallest
// the window can be made.
void setOuterSize(QWidget *window, QSize outer, bool minimum = false);
