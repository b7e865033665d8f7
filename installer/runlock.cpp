#include "installer/runlock.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString lockPath(const QString &containerFolder)
{
    return QDir(containerFolder.isEmpty() ? QStringLiteral(".") : containerFolder)
        .filePath(RunLock::fileName());
}

// The descriptor holding the lock, or -1 when another process holds it.
int takeLock(const QString &containerFolder)
{
    const QString path = lockPath(containerFolder);
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw KoxError::cannotCreate(path);
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return descriptor;
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK)
        return -1;
    throw KoxError::cannotOpen(path);
}

} // namespace

QString RunLock::busyMessage()
{
    return QStringLiteral("Another install or uninstall is running. Please wait until it has finished.");
}

QString RunLock::fileName()
{
    return QStringLiteral("kox-run.lock");
}

RunLock::RunLock(const QString &containerFolder) : m_descriptor(takeLock(containerFolder))
{
    if (m_descriptor < 0)
        throw KoxError(busyMessage());
}

RunLock::~RunLock()
{
    // Closing the only descriptor releases the lock; the file stays, so
    // that a waiting run never locks a file that was just unlinked.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

std::unique_ptr<RunLock> RunLock::tryTake(const QString &containerFolder)
{
    const int descriptor = takeLock(containerFolder);
    if (descriptor < 0)
        return nullptr;
    return std::unique_ptr<RunLock>(new RunLock(descriptor));
}
