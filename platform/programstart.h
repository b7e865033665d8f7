#pragma once

#include <QString>
#include <QStringList>

// Opens a program or a document the way the desktop would, without waiting
// and without reporting whether it worked. A Windows program (".exe") is
// started through wine when wine is on PATH, in `workingFolder`; addresses
// and other documents go to the desktop's opener (xdg-open). No shell reads
// the target. Without wine a Windows program is not started at all; a
// working folder that does not exist is replaced by the current one.
void openWithDesktop(const QString &target, const QString &workingFolder = QString());

// Starts a native program file directly (no shell and no desktop opener in
// between) with `arguments`, in `workingFolder`, without waiting. False when
// it could not be started.
bool startProgram(const QString &program, const QStringList &arguments, const QString &workingFolder);
