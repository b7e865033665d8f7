#pragma once

#include "installer/cartable.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class InstallEngine;
class QThread;
class QTimer;
class TfisFileNotification;

// One row of the local mod list, as plain values.
struct LocalMod
{
    QString title;
    QString version;
    bool car = false; // mod type "1"
    // What the row shows under "Installed As": the installed-as value with
    // its first letter upper-cased, " " when the package is not installed.
    QString installedAs;
    QString description;
    QString author;
    QString fileName;      // the package's file name, no folder
    QString packagePath;   // package folder + fileName
    QString containerPath; // where its uninstall container lives
    bool installed = false;
    // The container exists but could not be read: the row shows what the
    // manifest gave, and the package may still be deleted.
    bool containerDamaged = false;
    // The package's manifest could not be read: the row shows the file name
    // as its title, and the package may still be deleted or uninstalled.
    bool packageDamaged = false;
};

// What one rebuild found: the rows in package order, the car models the
// installed car mods have taken, and every package or container that could
// not be read (one message each).
struct LocalModScan
{
    QList<LocalMod> mods;
    TCarFree carFree{};
    QStringList failures;
};

// What earlier scans read of each package and container, so that a scan
// reads again only the files that changed: a file counts as unchanged while
// its path, size, modification and status change times, inode and device
// stay the same. Used by one scan at a time.
class LocalModCache
{
public:
    LocalModCache();
    ~LocalModCache();
    LocalModCache(const LocalModCache &) = delete;
    LocalModCache &operator=(const LocalModCache &) = delete;

    // How many packages and containers the latest scan read.
    int filesRead() const;

private:
    friend LocalModScan ScanLocalMods(const QString &, const QString &, LocalModCache *);
    struct Entries;
    std::unique_ptr<Entries> m_entries;
};

// Reads every "*.kox" package of `packageDir` (its manifest member only) and
// the uninstall script of each installed one in `containerDir`; with a
// cache, only those that changed since the scan before. Runs on any thread.
// A description element a manifest lacks keeps the value read last, also
// from an earlier package.
LocalModScan ScanLocalMods(const QString &packageDir, const QString &containerDir,
                           LocalModCache *cache = nullptr);

// The names of the entries of `packageDir`, from one listing: for asking of
// many catalogue entries at once whether their package is local.
QSet<QString> LocalPackageFiles(const QString &packageDir);

// Whether the package `fileName` counts as installed: a regular file named
// after it with the extension ".yil" stands in `containerDir`.
bool ModInstalled(const QString &containerDir, const QString &fileName);

// The local mods: owns the package folder, the container folder and the
// folder watch, keeps the list as plain values and rebuilds it off the GUI
// thread, once per burst of folder changes. Installs and uninstalls are its
// jobs: the install engine runs them on a worker thread, one at a time, and
// reports by queued signals; a finished job rebuilds the list once.
class ModLibrary : public QObject
{
    Q_OBJECT
public:
    explicit ModLibrary(QObject *parent = nullptr);
    ~ModLibrary() override;

    // The folders; `tempDir` takes the scratch files of the jobs.
    void setFolders(const QString &packageDir, const QString &containerDir, const QString &tempDir);
    QString packageDir() const { return m_packageDir; }
    QString containerDir() const { return m_containerDir; }
    QString tempDir() const { return m_tempDir; }

    // Starts watching `folder` and its sub-folders; throws KoxError when it
    // does not exist.
    void watch(const QString &folder);
    TfisFileNotification *folderWatch() const { return m_watch; }

    // The list as the latest rebuild left it.
    const QList<LocalMod> &mods() const { return m_mods; }
    const TCarFree &carFree() const { return m_carFree; }
    bool rebuilding() const { return m_rebuilding; }
    bool modinstalled(const QString &fileName) const;
    QString containerPathFor(const QString &fileName) const;

    // Rebuilds the list off the GUI thread; a request while a rebuild runs
    // is served by one more rebuild after it, and one while a job runs by
    // the rebuild at the job's end.
    void rescan();

    // Jobs. Each returns false, starting nothing, while another job runs.
    // An install over a container that holds an uninstall script (or that
    // cannot be read) ends with an error and changes nothing.
    bool install(const QString &gamePath, const QString &packagePath, const QString &installedAs);
    // Installs the car mod at `packagePath` as the model `carModel`: the job
    // writes a copy of the package with the car's names in place of the
    // placeholders into the temporary folder, under the package's own file
    // name so that the container is the package's, installs the copy and
    // removes it.
    bool installCar(const QString &gamePath, const QString &packagePath, const QString &carModel);
    bool uninstall(const QString &gamePath, const QString &containerPath);
    bool jobRunning() const { return m_jobRunning; }
    // The window's answer to questionAsked: the job goes on.
    void answerQuestion();

Q_SIGNALS:
    void rebuildStarted();
    // mods() and carFree() hold a new list.
    void listChanged();
    // Every package or container of one rebuild that could not be read, one
    // line each.
    void rebuildFailed(const QString &message);

    void jobStarted(bool installing);
    void logLine(const QString &line);
    void progressRange(int maximum);
    void progressPosition(int position);
    // The command loop ended with a fatal line; the job still completes.
    void fatalRaised();
    // The uninstall script the install wrote; empty after an uninstall.
    void scriptShown(const QStringList &lines);
    // The job waits until answerQuestion() is called.
    void questionAsked(const QString &caption, const QString &text);
    // `error` is the message of an error that ended the job early, else empty.
    void jobFinished(bool installing, const QString &error);

private:
    class Observer;
    void startRebuild();
    void rebuildDone(const LocalModScan &scan);
    bool startJob(bool installing, std::function<void()> run, const QString &removeWhenDone);
    void jobDone(const QString &error);
    // Starts `thread`, which deletes itself once it has ended; the GUI
    // thread never waits for it.
    static void startDetached(QThread *thread);
    // From the job's thread: `report` runs on the library's thread after
    // every report posted before it.
    void postReport(std::function<void()> report);
    void scheduleReports();
    void deliverReports();

    QString m_packageDir;
    QString m_containerDir;
    QString m_tempDir;
    TfisFileNotification *m_watch = nullptr;
    QList<LocalMod> m_mods;
    TCarFree m_carFree{};
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
    bool m_recovered = false;
    // Held by a job for its whole run and by the first rebuild while it
    // recovers: a job started meanwhile waits for the recovery instead of
    // finding the run lock taken, and a recovery never waits for a job,
    // which recovers by itself.
    QMutex m_runOrRecovery;
    QPointer<QThread> m_rebuildThread;
    // Touched only by the one rebuild that runs.
    std::unique_ptr<LocalModCache> m_cache;

    std::unique_ptr<Observer> m_observer;
    std::unique_ptr<InstallEngine> m_engine;
    QPointer<QThread> m_jobThread;
    bool m_jobRunning = false;
    bool m_jobInstalling = false;
    bool m_watchPaused = false;
    QSemaphore m_answered;
    std::atomic<bool> m_closing{false};

    // The job's reports reach this thread in batches, at most one per
    // kReportInterval, so a job that reports per member never floods it.
    QMutex m_reportsLock; // held only to add or take reports
    QList<std::function<void()>> m_posted;
    bool m_deliveryAsked = false;
    std::deque<std::function<void()>> m_delivering;
    QTimer *m_reportTimer = nullptr;
    QElapsedTimer m_sinceDelivery;
};
