#pragma once

#include <QString>

// Opens a program or a document the way the desktop would, without waiting
// and without reporting whether it worked. A Windows program (".exe") is
// started through wine when wine is on PATH, in `workingFolder`; addresses
// and other documents go to the desktop's opener (xdg-open).
void openWithDesktop(const QString &target, const QString &workingFolder = QString());
