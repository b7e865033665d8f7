#pragma once

#include "platform/core/fileio.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// What the change behind an inverse line does to the game folder, so that
// recovery from a run that died can tell whether it was made.
enum class ChangeKind {
    // The entry at the path goes, or another takes its place by a rename
    // (a file deleted, moved away, rewritten through a temporary file).
    Replace,
    // An entry appears at the path where none was (a folder made).
    Create,
    // The file's bytes change, written where they lie or whole through a
    // temporary file (an IMG archive's directory; a line, key or chunk of a
    // game file): told by its bytes, as a file written in place keeps its
    // inode and its times may not move, and a rewrite that leaves the bytes
    // as they were needs no undoing.
    Rewrite,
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
// BEFORE the change it undoes is made, and every backup it names is durable
// in the container (bytes and name) before that. Both installs and
// uninstalls note in it every temporary file their writers are about to
// make in the game folder. A run that ends removes its journal (an install
// after storing its uninstall script in the container) once every change it
// made is durable; a journal found later belongs to a run that died, or to
// an uninstall that stopped before removing its container and keeps the
// notes of the files it rewrote for its next run.
// Recovery removes the temporary files it names (and nothing else), and
// turns an install's lines into the container's uninstall script, less the
// lines whose change the run never made. The container format stays as it
// is.
//
// A power cut keeps only what was synced. The journal keeps note of what
// the run changed in the game folder (names made or removed, files written
// in place) until makeChangesDurable() syncs it: the notes of temporary
// files are synced before any folder is (no temporary name outlives its
// note), and a line for a path that an earlier change touched waits until
// that change is durable (recovery judges only the newest change of a path
// by how the path stands, and takes the older ones as made).
class InstallJournal : public ScratchFileLog
{
public:
    static QString pathFor(const QString &containerPath);

    // Starts the journal of an install into `gamePath` of the container
    // `containerPath`, recorded as `installedAs`. Throws KoxError ("Cannot
    // create file") when it cannot.
    InstallJournal(const QString &containerPath, const QString &installedAs, const QString &gamePath = {});
    // Starts the journal of an uninstall from `containerPath`: it holds the
    // temporary files the uninstall makes and the files it rewrites, and
    // recovery leaves the container as it is, so that the next uninstall runs
    // it again. The journal of an uninstall that stopped before its end
    // (notes of its rewrites only, once recovered) is carried on.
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
    // flush of its own (the next flush of lines, or makeChangesDurable(),
    // takes it along; a killed run keeps what it wrote).
    void aboutToMake(const QString &path) override;

    // A file rewritten whole by an uninstall: which change of the run, and
    // the file's state after it.
    struct Rewrite
    {
        int change = 0;
        QString path;
        QByteArray state;
    };
    // Uninstall runs: change `change` is about to rewrite the file at `path`
    // whole with `bytes`. Noted, and flushed to disk, before the file is put
    // in place; an uninstall that stops before removing its container keeps
    // these notes for the next run of it.
    void aboutToRewrite(int change, const QString &path, const QByteArray &bytes);
    // Whether an earlier run of this uninstall already left the file at
    // `path` as change `change`, or a later change of the same file, rewrites
    // it: undone twice, a deleted line would come back twice and an inserted
    // one would take another line with it.
    bool rewrittenEarlier(int change, const QString &path) const;

    // What the run did to the game folder, not yet durable.
    enum class Change {
        NameMade,     // an entry made, or put in place, at the path
        NameRemoved,  // the entry at the path removed or moved away
        BytesWritten, // the file at the path written where it lies
    };
    void changed(const QString &path, Change change);
    void putInPlace(const QString &path, const QString &file) override;
    // Syncs every change noted so far, and the folders in `stagedIn`, which
    // hold temporary files whose names must be durable before the lines
    // that judge a change by them: first the notes of temporary files, then
    // the files written in place, the folders that gained a name, and last
    // the folders that lost one (so a file moved between two folders is
    // never on neither's durable list). Throws KoxError.
    void makeChangesDurable(const QStringList &stagedIn = {});

    // The run is over: once its changes (and an install's container, bytes
    // and name) are durable, the journal goes, and its removal is synced.
    // An uninstall removes its container before this: the same sync makes
    // both removals durable.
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
    bool m_containerNamed = false; // the container's name is durable
    bool m_held = false;
    QByteArray m_pending; // lines held back, not yet written
    qint64 m_pendingContainerLength = -1;
    bool m_install;
    bool m_notesUnsynced = false; // temporary files noted since the last flush
    // Changes not yet durable: the paths (ASCII upper-cased) and what syncs
    // them.
    QSet<QString> m_changedPaths;
    QSet<QString> m_writtenFiles;
    QSet<QString> m_foldersGained;
    QSet<QString> m_foldersLost;
    QList<Rewrite> m_earlierRewrites; // by earlier runs of an uninstall
    bool m_rewritesNoted = false; // the journal holds notes of rewrites
};

// Recovers every journal left in `containerFolder`: the temporary files a
// journal names are removed; an install's journal becomes the uninstall
// script of its container: backups appended after the last line the journal
// holds are cut off (their changes were never made), lines written when the
// container was longer than it is now are dropped (the backups they name
// are not there, so their changes never became durable either), the lines
// whose change was made are stored as "yil.xml". A journal that recorded
// nothing removes a container that did not exist before its run. The
// container is durable before its journal is removed, and the removal is
// synced. The caller holds the run lock. Throws KoxError when a container
// cannot be written; that journal then stays.
void recoverJournals(const QString &containerFolder);

// For the front-end at start and for every run: takes the run lock of
// `containerFolder` and recovers what runs that died left behind. False,
// doing nothing, while another run holds the lock.
bool recoverInterruptedRuns(const QString &containerFolder);
