#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The one way this program reads a whole file and writes one anew.
//
// Errors carry the system's texts: "Cannot open file <path>", "Stream read
// error", "Cannot create file <path>", and for writes that fail or would
// fill the disk "Cannot write file <path>: <why>".

inline constexpr qint64 kMegabyte = 1024 * 1024;

// Writes that grow with outside input stop before the file system holding
// the file has less than this much room left, so that a package that
// inflates without end never fills the disk the game and the system need.
inline constexpr qint64 kDiskReserve = 64 * kMegabyte;

// What a whole-file read gives: the bytes, or why there are none.
struct FileReadResult
{
    QByteArray bytes;
    QString error;

    bool ok() const { return error.isEmpty(); }
    // The bytes; throws KoxError with the error text when the read failed.
    QByteArray value() &&;
};

// What an atomic write gives: nothing, or why it failed.
struct FileWriteResult
{
    QString error;

    bool ok() const { return error.isEmpty(); }
    // Throws KoxError with the error text when the write failed.
    void check() const;
};

// Reads the whole file, refusing one larger than `maxBytes` ("File <path> is
// larger than <n> MB"). Memory that cannot be had is an error, not an end of
// the program.
FileReadResult readWholeFile(const QString &path, qint64 maxBytes);

// Replaces the file at `path` with `bytes` through a temporary file in the
// same folder, synced to disk, and a rename: readers see the old file or the
// new one, never a part, also after a crash. A file already there keeps its
// permissions; a symbolic link there is written through to its target (as
// the player who made it expects, and as QSaveFile does).
FileWriteResult writeFileAtomically(const QString &path, const QByteArray &bytes);

// What a power cut keeps: a file's bytes once the file is synced, a name
// made, renamed or removed once its folder is. Both throw KoxError ("Cannot
// write file <path>: <why>") when the disk reports that it could not keep
// them. syncFolder passes over a folder that is gone (its parent's sync
// keeps its removal) and a file system that cannot sync folders.
void syncFile(const QString &path);
void syncFolder(const QString &folder);

// The streaming form of readWholeFile: a file read front to back in pieces
// of a megabyte, for files too large to hold whole. Throws KoxError.
class FileInPieces
{
public:
    static constexpr qint64 PieceBytes = kMegabyte;

    // From `from` bytes into the file on.
    explicit FileInPieces(const QString &path, qint64 from = 0);

    // Appends the next piece to `buffer`; false at the end of the file.
    bool readInto(QByteArray &buffer);

private:
    QFile m_file;
};

// The streaming form of writeFileAtomically, for data that arrive in pieces
// (an inflating package member, an archive entry). Throws KoxError; a writer
// destroyed before commit() leaves the old file (or none) as it was.
class AtomicFileWriter
{
public:
    // What becomes of a symbolic link at the path.
    enum class Link {
        WriteThrough, // the file it leads to is replaced
        Replace,      // the link itself is replaced (files taken out of a package)
    };
    explicit AtomicFileWriter(const QString &path, Link link = Link::WriteThrough);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    void write(const char *data, qint64 size);
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    // Hands what was written to the system and has it start writing to the
    // disk without waiting, so that a later flushToDisk() of many files
    // waits for all of them at once. Write errors known so far surface here.
    void startWriteBack();
    // Writes everything out to the disk; errors then surface here, before
    // anything is replaced. commit() does it when it has not been done.
    void flushToDisk();
    // The bytes written so far.
    qint64 size() const { return m_written; }
    // The temporary file beside the target that holds them until commit().
    QString temporaryPath() const { return m_file.fileName(); }
    // Renames the complete file over the path given when made, or over
    // `finalPath`, which must lie in the same folder.
    void commit(const QString &finalPath = QString());

    // Whether `fileName` has the form of the temporary file a writer puts
    // beside its target (".<name>.<8 hex digits>.koxpart"), a form of our own
    // that no file of the game or its player has.
    static bool isScratchName(const QString &fileName);

private:
    [[noreturn]] void failed();

    QString target(const QString &path) const;

    QString m_path;
    Link m_link;
    QFile m_file; // the temporary file beside m_path
    qint64 m_written = 0;
    bool m_committed = false;
};

// Where a run that may die (an install or uninstall) notes the temporary
// files of its writers, so that recovery removes exactly those, and the
// names the writers put in place, which a power cut loses until their
// folders are synced.
class ScratchFileLog
{
public:
    virtual ~ScratchFileLog() = default;
    // Called before the file at `path` is made; throws KoxError when the
    // name cannot be noted, and the file is then not made.
    virtual void aboutToMake(const QString &path) = 0;
    // Called once a writer renamed its complete file over `file`: the path
    // it was given, `path`, or where a symbolic link there leads.
    virtual void putInPlace(const QString &path, const QString &file)
    {
        Q_UNUSED(path);
        Q_UNUSED(file);
    }
};

// While it lives, every AtomicFileWriter made on this thread notes its
// temporary file in `log` first, and the name it commits to after.
class ScratchFileLogging
{
public:
    explicit ScratchFileLogging(ScratchFileLog &log);
    ~ScratchFileLogging();
    ScratchFileLogging(const ScratchFileLogging &) = delete;
    ScratchFileLogging &operator=(const ScratchFileLogging &) = delete;

private:
    ScratchFileLog *m_outer;
};

// Whether a write may use the reserve: only what records how to undo an
// install (its uninstall script) does, so that an install stopped by a full
// disk can still be uninstalled.
enum class DiskReserve { Keep, MayUse };

// Throws "Cannot write file <path>: ..." when writing `bytes` more to the
// open `file` would leave the file system with less than kDiskReserve free,
// or would go past the test write budget. Every writer whose size comes from
// outside input calls it before each write. The file system's free space is
// asked again only after many megabytes or a moment, or near the reserve.
void claimDiskSpace(const QFileDevice &file, const QString &path, qint64 bytes,
                    DiskReserve reserve = DiskReserve::Keep);

// Test seam: after this many more bytes every write checked by
// claimDiskSpace fails as on a full disk (writes that may use the reserve
// pass); a negative value lifts the budget.
void setWriteBudgetForTesting(qint64 bytes);
// What is left of the budget; negative when there is none.
qint64 writeBudgetLeftForTesting();
