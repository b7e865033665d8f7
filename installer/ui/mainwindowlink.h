#pragma once

#include <QString>

class QWidget;

// What the installer's windows need from the main window. The main window
// implements it; the installer never sees the main window's class, so both
// can change independently.
class MainWindowLink
{
public:
    virtual ~MainWindowLink() = default;

    // The main window itself: disabled while a run works, and the window the
    // progress and log windows centre on.
    virtual QWidget *mainWindow() = 0;
    // -1 while the local mod list is being rebuilt, else 0.
    virtual int loadingFlag() const = 0;
    // Makes the hidden package list re-read the package folder, which
    // rebuilds the local mod list.
    virtual void rereadPackages() = 0;
    // The game folder (no trailing separator).
    virtual QString gamePath() const = 0;
    // The container folder.
    virtual QString yilDir() const = 0;
    // The temporary folder.
    virtual QString tempDir() const = 0;
};
