#pragma once

#include "installer/script.h"

#include <QString>
#include <QStringList>

// What a run tells the window that drives it, in the order it happens.
class EngineObserver
{
public:
    virtual ~EngineObserver() = default;

    // One line of the install log.
    virtual void logLine(const QString &line) = 0;
    // A run starts: the main window is to be disabled, progress shown.
    virtual void runStarted() {}
    virtual void progressRange(int maximum) { Q_UNUSED(maximum); }
    virtual void progressPosition(int position) { Q_UNUSED(position); }
    // The command loop ended with a fatal line; the run still completes.
    virtual void fatalRaised() {}
    // The lines the log window shows beside the log: the uninstall script an
    // install wrote, or none after an uninstall.
    virtual void scriptShown(const QStringList &lines) { Q_UNUSED(lines); }
    // The installed state of a package changed: the package list may re-read.
    virtual void packagesChanged() {}
    // The run is over (also when an exception is about to leave it).
    virtual void runFinished() {}
    // Called while a script is read, so that a window can stay responsive.
    virtual void pumpEvents() {}
    // A message the player must see during the run, as a box with one OK
    // button; the engine itself opens no window.
    virtual void messageBox(const QString &caption, const QString &text)
    {
        Q_UNUSED(caption);
        Q_UNUSED(text);
    }
};

// The folders a run works in, taken as values at its start.
struct EngineFolders
{
    QString gamePath; // the game folder
    QString yilDir;   // where uninstall containers live
    QString tempDir;  // scratch files of the run
};

// Installs a package by running its install script with backups into the
// package's uninstall container, and uninstalls it again from there. One run
// at a time; a run reports only through its observer and never opens a window.
//
// Errors of single commands are log lines and the run goes on; an exception
// inside the command loop ends the loop with a "FATAL - " line and the run
// completes; an exception outside it (reading the package or container,
// storing the uninstall script) ends the run and is rethrown as KoxError.
class InstallEngine
{
public:
    explicit InstallEngine(EngineObserver &observer);

    // Both return false, doing nothing, while another run of this engine is
    // active. A run of another engine or process on the same container
    // folder makes them throw KoxError with RunLock::busyMessage() before
    // anything starts. Each first recovers what runs that died left in the
    // container folder (installer/journal.h).
    bool installmod(const EngineFolders &folders, const QString &packagePath, const QString &installedAs);
    bool uninstallmod(const EngineFolders &folders, const QString &containerPath);

    bool running() const { return m_running; }

    // The container of a package: `yilDir` + its file name with the extension
    // replaced by ".yil".
    static QString containerPathFor(const QString &yilDir, const QString &packagePath);

    // Throws KoxError when the package's container in `yilDir` holds an
    // uninstall script (the package is installed) or cannot be read. An
    // install asks it again under the run lock, after recovery.
    static void refuseInstallOverScript(const QString &yilDir, const QString &packagePath);

    // The state of the latest run.
    const Tscript &script() const { return m_script; }
    QString packagePath() const { return m_packagePath; }
    QString containerPath() const { return m_containerPath; }
    QString gamePath() const { return m_gamePath; }
    // The uninstall script the latest install stored, as lines.
    QStringList uninstallScript() const { return m_uninstallScript; }

private:
    class Run;
    // False when the loop ended with a fatal line.
    bool runCommands(Run &run);
    void resetReadOnly(const QString &dir);
    void fatal(const std::exception &error);
    void log(const QString &line) { m_observer.logLine(line); }
    void messageBox(const QString &caption, const QString &text) { m_observer.messageBox(caption, text); }

    EngineObserver &m_observer;
    bool m_running = false;
    Tscript m_script;
    QString m_packagePath;
    QString m_containerPath;
    QString m_gamePath;
    QStringList m_uninstallScript;
};
