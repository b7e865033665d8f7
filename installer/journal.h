#pragma once

#include <QString>

// An install's uninstall lines, kept on disk while the install runs, so that
// a run that dies (killed, power gone) still leaves an uninstall that undoes
// what it changed.
//
// The journal of a container is a file beside it, "<container>.journal".
// Each inverse command line goes into it, flushed to disk, BEFORE the change
// it undoes is made, and every backup it names is in the container before
// that. A run that ends stores its uninstall script in the container as
// always and removes the journal; a journal found later belongs to a run that
// died, and recovery turns it into the container's uninstall script. The
// container format stays as it is.
class InstallJournal
{
public:
    static QString pathFor(const QString &containerPath);

    // Starts the journal of `containerPath` for an install recorded as
    // `installedAs` into `gamePath` (where recovery looks for scratch files
    // of a rewrite that was cut short). Throws KoxError ("Cannot create
    // file") when it cannot.
    InstallJournal(const QString &containerPath, const QString &installedAs, const QString &gamePath = {});
    // A journal not finished stays for recovery.
    ~InstallJournal();
    InstallJournal(const InstallJournal &) = delete;
    InstallJournal &operator=(const InstallJournal &) = delete;

    // Records one inverse command line. With `rewrittenFile`, the change is
    // a replacement of that one file (a temporary file renamed over it):
    // should the run die before the file was replaced, the line is dropped,
    // since undoing an edit that never happened would damage the file.
    // Throws KoxError when the journal cannot be written.
    // `containerLength`, when known (not negative), spares a look at the
    // container.
    void record(const QString &inverseLine, const QString &rewrittenFile = {}, qint64 containerLength = -1);
    // Takes back the line recorded last (its change failed).
    void withdraw();
    // Lines recorded between hold() and release() reach the disk together
    // at release(), after the backups they name: one flush of each for the
    // many lines of one change or of a group of changes, which are made only
    // after release(). A run killed before release() leaves none of them.
    void hold();
    void release();
    bool held() const { return m_held; }
    // The uninstall script is stored: the journal is no longer needed.
    void finish();

private:
    // Writes "<kind>\t<container length>[\t<rest>]": the length is read once,
    // for the line and for deciding whether the container needs a sync.
    void append(const QByteArray &kind, const QByteArray &rest = {}, qint64 containerLength = -1);
    void syncContainer(qint64 containerLength);
    // Writes the lines waiting in m_pending and flushes them to disk.
    void writePending();

    QString m_containerPath;
    QString m_path;
    int m_descriptor = -1;
    qint64 m_syncedContainerLength = -1;
    bool m_held = false;
    QByteArray m_pending; // lines held back, not yet written
    qint64 m_pendingContainerLength = -1;
};

// Turns every journal left in `containerFolder` into the uninstall script of
// its container: backups appended after the last line the journal holds are
// cut off (their changes were never made), the lines are stored as
// "yil.xml" and the journal is removed. A journal that recorded nothing
// removes a container that did not exist before its run. The caller holds
// the run lock. Throws KoxError when a container cannot be written; that
// journal then stays.
void recoverJournals(const QString &containerFolder);

// For the front-end at start and for every run: takes the run lock of
// `containerFolder` and recovers what runs that died left behind. False,
// doing nothing, while another run holds the lock.
bool recoverInterruptedRuns(const QString &containerFolder);
