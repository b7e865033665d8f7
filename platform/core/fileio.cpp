/*
 * Reads files whole under a size cap or in pieces, writes them atomically through a scratch file
 * renamed over the target, flushes files and folders to disk, and checks each write against a
 * shared byte budget and free disk space. An AtomicFileWriter takes any number of write() calls,
 * then commit(); destroyed uncommitted, it removes its scratch file. A ScratchFileLogging on the
 * thread hears of each scratch file made and put in place.
 */
#include "platform/core/fileio.h"

#include "platform/core/error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Bytes left for all writes of all threads; -1 means no limit.
std::atomic<qint64> g_writeBudget{-1};
// Log of the innermost ScratchFileLogging on this thread, or null.
thread_local ScratchFileLog *t_scratchFileLog = nullptr;

QString writeFailure(const QString &path, const QString &why)
{
    return QStringLiteral("Cannot write file %1: %2").arg(path, why);
}

QString diskFull(const QString &path)
{
    return writeFailure(
        path, QStringLiteral("the disk is full (%1 MB must stay free)").arg(kDiskReserve / kMegabyte));
}

} // namespace

QByteArray FileReadResult::value() &&
{
    // Callable only on an rvalue, moving the bytes out; a failed read throws its stored text.
    if (!ok())
        throw KoxError(error);
    return std::move(bytes);
}

void FileWriteResult::check() const
{
    if (!ok())
        throw KoxError(error);
}

FileReadResult readWholeFile(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, KoxError::cannotOpen(path).message()};
    // The limit is rounded up to whole megabytes in the message: one megabyte plus one byte reads
    // as 2 MB.
    const auto tooLarge = [&] {
        return FileReadResult{{},
                              QStringLiteral("File %1 is larger than %2 MB")
                                  .arg(path)
                                  .arg((maxBytes + kMegabyte - 1) / kMegabyte)};
    };
    if (file.size() > maxBytes)
        return tooLarge();
    try {
        // The size is a hint only: a file may grow while it is read, and
        // special files report none.
        QByteArray bytes(qsizetype(file.size()), Qt::Uninitialized);
        // In pieces: one read of many megabytes keeps a processor in the
        // kernel long enough to stall the windows' thread.
        constexpr qint64 kPiece = 1024 * 1024;
        qint64 got = 0;
        while (got < bytes.size()) {
            const qint64 n = file.read(bytes.data() + got, std::min(kPiece, bytes.size() - got));
            if (n < 0)
                return {{}, KoxError::streamRead().message()};
            if (n == 0)
                break;
            got += n;
        }
        // A file that shrank ends the first loop early, and the buffer is cut to what arrived.
        bytes.truncate(qsizetype(got));
        // Further reads catch a file that grew or reported no size, failing once the total would
        // pass maxBytes.
        char chunk[64 * 1024];
        for (qint64 n; (n = file.read(chunk, sizeof chunk)) != 0;) {
            if (n < 0)
                return {{}, KoxError::streamRead().message()};
            if (bytes.size() + n > maxBytes)
                return tooLarge();
            bytes.append(chunk, qsizetype(n));
        }
        return {bytes, {}};
    } catch (const std::bad_alloc &) {
        return {{}, KoxError::noMemoryToRead(path).message()};
    }
}

FileInPieces::FileInPieces(const QString &path, qint64 from) : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw KoxError::cannotOpen(path);
    if (from > 0 && !m_file.seek(from))
        throw KoxError::streamRead();
}

bool FileInPieces::readInto(QByteArray &buffer)
{
    const qsizetype old = buffer.size();
    // The buffer grows by a whole piece and is cut back to what arrived, so on error it keeps its
    // old contents; false means end of file.
    buffer.resize(old + PieceBytes);
    const qint64 got = m_file.read(buffer.data() + old, PieceBytes);
    buffer.resize(old + std::max<qint64>(got, 0));
    if (got < 0)
        throw KoxError::streamRead();
    return got > 0;
}

namespace {

void syncPath(const QString &path, bool folder)
{
    // A folder that is gone or is not a folder is skipped, not reported.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (folder && (errno == ENOENT || errno == ENOTDIR))
            return;
        throw KoxError(writeFailure(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const int result = folder ? ::fsync(descriptor) : ::fdatasync(descriptor);
    // Saved because close() may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    // Folders that cannot be synced, EINVAL or EROFS, do not fail.
    if (result != 0 && !(folder && (error == EINVAL || error == EROFS)))
        throw KoxError(writeFailure(path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

void syncFile(const QString &path)
{
    syncPath(path, false);
}

void syncFolder(const QString &folder)
{
    syncPath(folder, true);
}

FileWriteResult writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    try {
        // When write or commit throws, the destructor removes the scratch file before the error
        // becomes the result.
        AtomicFileWriter writer(path);
        writer.write(bytes);
        writer.commit();
    } catch (const KoxError &error) {
        return {error.message()};
    }
    return {};
}

// Where a write to `path` lands.
QString AtomicFileWriter::target(const QString &path) const
{
    QFileInfo info(path);
    // Links are followed only for WriteThrough, at most 32 hops, so a loop of links still ends.
    for (int hops = 0; m_link == Link::WriteThrough && hops < 32 && info.isSymLink(); ++hops)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

AtomicFileWriter::AtomicFileWriter(const QString &path, Link link) : m_path(path), m_link(link)
{
    const QFileInfo target(this->target(path));
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The scratch name sits in the target's own folder, with a random 32-bit value as 8 hex
        // digits, so the rename stays within one file system.
        m_file.setFileName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                           QStringLiteral(".%1.koxpart")
                               .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        if (t_scratchFileLog) {
            // A name taken is never noted: recovery would remove a file
            // that is not ours.
            if (QFileInfo::exists(m_file.fileName()))
                continue;
            // Noted before it exists, so a crash in between leaves no unnoted file.
            t_scratchFileLog->aboutToMake(m_file.fileName());
        }
        // NewOnly fails on a taken name; the loop then tries another.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        if (!QFileInfo(target.absolutePath()).isDir())
            break;
    }
    throw KoxError::cannotCreate(path);
}

bool AtomicFileWriter::isScratchName(const QString &fileName)
{
    // Matches the constructor's names: a dot, the target name, 8 lower-case hex digits, .koxpart.
    static const QRegularExpression scratch(QStringLiteral("^\\.(.+)\\.[0-9a-f]{8}\\.koxpart$"));
    return scratch.match(fileName).hasMatch();
}

ScratchFileLogging::ScratchFileLogging(ScratchFileLog &log) : m_outer(t_scratchFileLog)
{
    t_scratchFileLog = &log;
}

ScratchFileLogging::~ScratchFileLogging()
{
    t_scratchFileLog = m_outer;
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (!m_committed) {
        m_file.close();
        m_file.remove();
    }
}

void AtomicFileWriter::write(const char *data, qint64 size)
{
    // Claimed before the bytes go out, so a spent budget or a full disk stops the write with
    // nothing written.
    claimDiskSpace(m_file, m_path, size);
    if (m_file.write(data, size) != size)
        failed();
    m_written += size;
}

void AtomicFileWriter::startWriteBack()
{
    if (!m_file.isOpen())
        return;
    // Qt's buffer goes out first so the range hint, length 0 meaning to end of file, covers
    // everything written.
    if (!m_file.flush())
        failed();
    // Only a hint: where it is not supported, flushToDisk() does it all.
    ::sync_file_range(m_file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void AtomicFileWriter::flushToDisk()
{
    if (!m_file.isOpen())
        return;
    if (!m_file.flush())
        failed();
    // Close is checked too, as it can fail on its own.
    if (::fdatasync(m_file.handle()) != 0)
        throw KoxError(writeFailure(m_path, QString::fromLocal8Bit(std::strerror(errno))));
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        failed();
}

void AtomicFileWriter::commit(const QString &finalPath)
{
    flushToDisk();
    const QString path = finalPath.isEmpty() ? m_path : finalPath;
    const QString target = this->target(path);
    // The replacement takes over an existing target's permissions.
    if (QFileInfo::exists(target))
        m_file.setPermissions(QFile::permissions(target));
    // The rename replaces the target in one step, so readers see either the old file or the new
    // one.
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(),
                    QFile::encodeName(target).constData()) != 0)
        throw KoxError::cannotCreate(target);
    m_committed = true;
    if (t_scratchFileLog)
        t_scratchFileLog->putInPlace(path, target);
}

void AtomicFileWriter::failed()
{
    const QString why = m_file.errorString();
    throw KoxError(writeFailure(m_path, why));
}

void claimDiskSpace(const QFileDevice &file, const QString &path, qint64 bytes, DiskReserve reserve)
{
    if (bytes <= 0 || reserve == DiskReserve::MayUse)
        return; // a truly full disk still fails the write itself
    // A compare-and-swap loop, reloading after a lost race, takes the bytes; too little left drops
    // the budget to 0 so every later claim fails too.
    for (qint64 budget = g_writeBudget.load(); budget >= 0;) {
        if (budget < bytes) {
            g_writeBudget.store(0);
            throw KoxError(diskFull(path));
        }
        if (g_writeBudget.compare_exchange_weak(budget, budget - bytes))
            break;
    }
    if (file.handle() < 0)
        return; // nothing to go by: the write itself reports a full disk
    // What the last look at the file system found, per folder, less what was
    // claimed since. Others may write too: the look is taken again after
    // kLookAgainBytes or kLookAgainMs, and whenever the estimate comes near
    // the reserve.
    constexpr qint64 kLookAgainBytes = 16 * kMegabyte;
    constexpr qint64 kLookAgainMs = 500;
    struct Look
    {
        QString folder;
        qint64 available = 0;
        qint64 claimed = 0;
        QElapsedTimer age;
    };
    // Four folders are kept per thread; a new one takes the slots in turn.
    thread_local std::array<Look, 4> looks;
    thread_local size_t nextLook = 0;
    // Keyed by the path up to its last slash; a path without one gives an empty key.
    const QString folder = path.left(path.lastIndexOf(u'/') + 1);
    Look *look = nullptr;
    for (Look &candidate : looks) {
        if (candidate.age.isValid() && candidate.folder == folder)
            look = &candidate;
    }
    if (!look || look->claimed + bytes > kLookAgainBytes || look->age.elapsed() > kLookAgainMs ||
        look->available - look->claimed - bytes < 2 * kDiskReserve) {
        struct statvfs space
        {
        };
        if (::fstatvfs(file.handle(), &space) != 0)
            return;
        if (!look) {
            look = &looks[nextLook];
            nextLook = (nextLook + 1) % looks.size();
        }
        look->folder = folder;
        look->available = qint64(space.f_bavail) * qint64(space.f_frsize);
        look->claimed = 0;
        look->age.start();
    }
    // This write must leave kDiskReserve free; on failure the look is dropped so the next claim
    // asks the file system afresh.
    if (look->available - look->claimed - bytes < kDiskReserve) {
        look->age.invalidate();
        throw KoxError(diskFull(path));
    }
    look->claimed += bytes;
}

void setWriteBudgetForTesting(qint64 bytes)
{
    g_writeBudget.store(bytes < 0 ? -1 : bytes);
}

qint64 writeBudgetLeftForTesting()
{
    return g_writeBudget.load();
}
