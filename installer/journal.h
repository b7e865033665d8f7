#pragma once

#include "platform/core/fileio.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What the change behind an inverse line does to the game folder, so that
// recovery from a run that died can tell whether it was made.
enum class ChangeKind {
    // The entry at the path goes, or another takes its place by a rename
    // (a file deleted, moved away, rewritten through a temporary file).
    Replace,
    // An entry appears at the path where none was (a folder made).
    Create,
    // The file is written where it lies (an IMG archive's directory): told
    // by its bytes, as its inode and times may not change.
    WriteInPlace,
    // The path is a file staged beside its place, which the change renames
    // into it (under whatever name the place then has): made once the
    // staged file is gone.
    PutInPlace,
};

// The path a change touches and how it stood just before, taken when the
// change's line is recorded.
struct ChangeGuard
{
    ChangeKind kind = ChangeKind::Replace;
    QString path;
    int change = 0;    // which change of the run; lines of one change share it
    QByteArray before; // the entry's state (see entryState in journal.cpp)

    // The guard of a change about to be made to `path`.
    static ChangeGuard taken(ChangeKind kind, const QString &path, int change);
};

// A run's record on disk, kept while the run goes, so that a run that dies
// (killed, power gone) leaves what the next start needs to put things right.
//
// The journal of a container is a file beside it, "<container>.journal".
// An install writes each inverse command line into it, flushed to disk,
// BEFORE the change it undoes is made, and every backup it names is in the
// container before that. Both installs and uninstalls note in it every
// temporary file their writers are about to make in the game folder. A run
// that ends removes its journal (an install after storing its uninstall
// script in the container); a journal found later belongs to a run that
// died. Recovery removes the temporary files it names (and nothing else),
// and turns an install's lines into the container's uninstall script, less
// the lines whose change the run never made. The container format stays as
// it is.
class InstallJournal : public ScratchFileLog
{
public:
    static QString pathFor(const QString &containerPath);

    // Starts the journal of an install into `gamePath` of the container
    // `containerPath`, recorded as `installedAs`. Throws KoxError ("Cannot
    // create file") when it cannot.
    InstallJournal(const QString &containerPath, const QString &installedAs, const QString &gamePath = {});
    // Starts the journal of an uninstall from `containerPath`: it holds only
    // the temporary files the uninstall makes, and recovery leaves the
    // container as it is, so that the next uninstall runs it again.
    struct ForUninstall
    {
    };
    InstallJournal(ForUninstall, const QString &containerPath, const QString &gamePath);
    // A journal not finished stays for recovery.
    ~InstallJournal() override;
    InstallJournal(const InstallJournal &) = delete;
    InstallJournal &operator=(const InstallJournal &) = delete;

    // Records one inverse command line. With a guard, recovery drops the
    // line when its change was never made, since undoing a change that
    // never happened fails or does harm.
    // Throws KoxError when the journal cannot be written.
    // `containerLength`, when known (not negative), spares a look at the
    // container.
    void record(const QString &inverseLine, const std::optional<ChangeGuard> &guard = std::nullopt,
                qint64 containerLength = -1);
    // Takes back the line recorded last (its change failed).
    void withdraw();
    // Lines recorded between hold() and release() reach the disk together
    // at release(), after the backups they name: one flush of each for the
    // many lines of one change or of a group of changes, which are made only
    // after release(). A run killed before release() leaves none of them.
    void hold();
    void release();
    bool held() const { return m_held; }
    // Notes a temporary file before it is made: written at once, without a
    // flush of its own (the next flush of lines takes it along; a killed
    // run keeps what it wrote).
    void aboutToMake(const QString &path) override;
    // The run is over: the journal is no longer needed.
    void finish();

private:
    InstallJournal(const QString &containerPath, const QByteArray &run, const QString &installedAs,
                   const QString &gamePath);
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
    bool m_install;
};

// Recovers every journal left in `containerFolder`: the temporary files a
// journal names are removed; an install's journal becomes the uninstall
// script of its container: backups appended after the last line the journal
// holds are cut off (their changes were never made), the lines whose change
// was made are stored as "yil.xml". A journal that recorded nothing removes
// a container that did not exist before its run. Each journal is removed
// once recovered. The caller holds the run lock. Throws KoxError when a
// container cannot be written; that journal then stays.
void recoverJournals(const QString &containerFolder);

// For the front-end at start and for every run: takes the run lock of
// `containerFolder` and recovers what runs that died left behind. False,
// doing nothing, while another run holds the lock.
bool recoverInterruptedRuns(const QString &containerFolder);
