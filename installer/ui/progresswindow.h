#pragma once

#include "installer/installengine.h"

#include <QDialog>

class MainWindowLink;
class QProgressBar;
class Tdebug;

// The installer's progress window ("Please Wait...") and the two operations
// the install front-end calls. A run disables the main window, shows this
// window, writes its lines to the log window and re-reads the package list at
// its end. Only one run at a time: a call while a run is active (for example
// from the log window's error box) does nothing and returns false.
class TForm6 : public QDialog, private EngineObserver
{
    Q_OBJECT

public:
    TForm6(MainWindowLink *mainWindow, Tdebug *log, QWidget *parent = nullptr);

    // The game folder arguments are not read: the game folder comes from the
    // main window, as the caller passes the same value. Errors outside the
    // command loop reach the caller as KoxError.
    bool installmod(const QString &gamePath, const QString &packagePath, const QString &installedAs);
    bool uninstallmod(const QString &gamePath, const QString &containerPath);

    bool running() const { return m_engine.running(); }
    const InstallEngine &engine() const { return m_engine; }

    QProgressBar *ProgressBar1 = nullptr;

protected:
    // The window has no close box and the engine hides it; Escape must not.
    void reject() override {}

private:
    EngineFolders folders() const;
    void showCentred();

    void logLine(const QString &line) override;
    void runStarted() override;
    void progressRange(int maximum) override;
    void progressPosition(int position) override;
    void fatalRaised() override;
    void scriptShown(const QStringList &lines) override;
    void packagesChanged() override;
    void runFinished() override;
    void pumpEvents() override;
    void messageBox(const QString &caption, const QString &text) override;

    MainWindowLink *m_main;
    Tdebug *m_log;
    InstallEngine m_engine;
};
