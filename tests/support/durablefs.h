#pragma once

// What a power cut leaves of the files a test's own process wrote.
//
// A Recorder sees every file-system call the test program makes below
// chosen folders (its definitions of open, write, fsync, rename, ... stand
// in front of the C library's), and gives the Record of them. A
// DurableModel replays a record and builds, for every point where the power
// could be cut, what the disk is sure to hold under the POSIX minimum:
//   - a file's bytes as of its last fsync or fdatasync (a file never synced
//     is empty), and the bytes of each write through a descriptor opened
//     O_SYNC or O_DSYNC (or with RWF_DSYNC), but not the file's other
//     unsynced bytes;
//   - a folder's entries, name to file or folder, as of that folder's last
//     fsync; a folder whose own name is not durable is gone with all below;
//   - what was there when the recording started is durable.
// Nothing becomes durable between two syncs, so the cut points are "before
// the first sync" and "after each sync".
//
//   durablefs::Recorder recorder(base, {"game", "yil"});
//   ... the run ...
//   const durablefs::DurableModel model(recorder.stop());
//   ASSERT_EQ(model.checkAgainstDisk(), QString()); // nothing went unseen
//   for (const durablefs::DurableModel::Cut &cut : model.cuts()) {
//       durablefs::writeTree(cut.durable, base, {"game", "yil"});
//       ... what the program must make of that disk ...
//   }
//
// Only a program that compiles durablefs.cpp in (and exports its symbols, so
// that Qt's calls reach it) records; one recorder at a time. Not seen: writes
// through stdio or a mapping, calls on descriptors opened before the
// recording started, descriptors copied by fcntl; the model's self-check
// (DurableModel::checkAgainstDisk) finds what they changed. Paths are taken as
// written: a symbolic link inside a root is not followed. Of the files'
// metadata only their times are kept, and only to be written out again.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace durablefs {

// One file, folder or symbolic link of a tree.
struct Entry
{
    enum class Kind { File, Folder, Link };
    Kind kind = Kind::File;
    QByteArray bytes;      // a file's contents, a link's target
    qint64 modifiedNs = 0; // a file's last change; set when written out, never compared
};

// Paths relative to a base folder, "/"-separated ("game", "game/data/a.dat");
// the roots themselves are folders of it.
using Tree = std::map<QString, Entry>;

// The roots below `base` as they are on disk.
Tree readTree(const QString &base, const QStringList &roots);
// Replaces the roots below `base` with what `tree` holds of them.
void writeTree(const Tree &tree, const QString &base, const QStringList &roots);
// The entries of `tree` at `root` and below.
Tree subtree(const Tree &tree, const QString &root);
// What differs between two trees in names, kinds and bytes, one path per
// line, the first `shown` of them and how many more; empty when they are the
// same.
QString treeDifferences(const Tree &expected, const Tree &actual, int shown = 25);

// One recorded call, after it succeeded. Paths are relative to the base; a
// call on a descriptor names the path the descriptor was opened with.
struct Operation
{
    enum class Kind {
        Open,         // fd, path, flags (O_CREAT, O_TRUNC, O_TMPFILE matter)
        Close,        // fd
        Duplicate,    // otherFd becomes another name of fd
        Write,        // fd, offset, bytes, flags (of pwritev2: RWF_DSYNC, RWF_SYNC)
        SetContents,  // fd, bytes: the whole file after a clone or allocation
        Truncate,     // fd, length
        TruncatePath, // path, length
        Sync,         // fd: fsync or fdatasync (a synchronous Write counts as one too)
        SyncAll,      // sync or syncfs
        Rename,       // path to otherPath, flags (RENAME_NOREPLACE, RENAME_EXCHANGE)
        Remove,       // path: unlink, rmdir, or renamed out of the roots
        MakeFolder,   // path
        Link,         // otherPath becomes another name of path
        LinkOpenFile, // otherPath becomes a name of the file open as fd
        Symlink,      // path, bytes: the link's target
        Adopt,        // path, adopted: moved or linked in from outside the roots
        Unsupported,  // path, bytes: a call the model cannot follow, described
    };
    Kind kind = Kind::Open;
    int fd = -1;
    int otherFd = -1;
    QString path;
    QString otherPath;
    int flags = 0;
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray bytes;
    Tree adopted;      // for Adopt, paths relative to the base
    qint64 whenNs = 0; // wall-clock time of the call

    // "fdatasync yil/mod.yil.journal", "rename game/a -> game/b", ...
    QString describe() const;
};

struct Record
{
    QString base;
    QStringList roots;
    Tree initial;
    std::vector<Operation> operations;
};

// Records from construction until stop() (or destruction).
class Recorder
{
public:
    // `roots` are folder names below `base`; the test's own scratch folders
    // may be left out.
    Recorder(const QString &base, const QStringList &roots);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    Record stop();

private:
    Record m_record;
    bool m_stopped = false;
};

class DurableModel
{
public:
    struct Cut
    {
        int syncs = 0;      // syncs before the cut: 0 is before the first
        QString afterSync;  // the sync it follows, described; empty for 0
        int operation = -1; // index of that sync in the record
        Tree durable;
    };

    explicit DurableModel(const Record &record);

    // Every operation applied: what the disk held when the recording stopped
    // (file times apart). The self-check compares it with the disk.
    const Tree &volatileState() const { return m_volatile; }
    const std::vector<Cut> &cuts() const { return m_cuts; }
    int fileSyncs() const { return m_fileSyncs; }
    int folderSyncs() const { return m_folderSyncs; }
    int wholeSyncs() const { return m_wholeSyncs; }
    // Operations the model could not follow; each makes the states unsure.
    const QStringList &problems() const { return m_problems; }

    // The self-check: problems, and where the volatile state differs from the
    // roots on disk now. Empty when the record missed nothing.
    QString checkAgainstDisk() const;

private:
    QString m_base;
    QStringList m_roots;
    Tree m_volatile;
    std::vector<Cut> m_cuts;
    int m_fileSyncs = 0;
    int m_folderSyncs = 0;
    int m_wholeSyncs = 0;
    QStringList m_problems;
};

} // namespace durablefs
