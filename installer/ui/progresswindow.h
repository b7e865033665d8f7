#pragma once

#include <QDialog>

class ModLibrary;
class QProgressBar;
class Tdebug;

// The installer's progress window ("Please Wait...") and the two operations
// the install front-end calls. They start a job of the mod library; while it
// runs on its worker thread this window shows its progress, the main window
// is disabled and the log window receives its lines. Only one job at a time:
// a call while one runs does nothing and returns false.
class TForm6 : public QDialog
{
    Q_OBJECT

public:
    TForm6(ModLibrary *library, QWidget *mainWindow, Tdebug *log, QWidget *parent = nullptr);

    bool installmod(const QString &gamePath, const QString &packagePath, const QString &installedAs);
    bool uninstallmod(const QString &gamePath, const QString &containerPath);

    QProgressBar *ProgressBar1 = nullptr;

protected:
    // The window has no close box and the job hides it; Escape must not.
    void reject() override {}

private:
    void showCentred();
    void jobStarted();
    void fatalRaised();
    void jobFinished(bool installing);
    void questionAsked(const QString &caption, const QString &text);

    ModLibrary *m_library;
    QWidget *m_main;
    Tdebug *m_log;
};
