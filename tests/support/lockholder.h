#pragma once

// Holds the run lock of a folder from another process until destroyed. The
// lock stays with flock itself (--close), whose command waits for our end of
// its input to close.

#include "installer/runlock.h"

#include <QDir>
#include <QProcess>

namespace testsupport {

class LockHolder
{
public:
    explicit LockHolder(const QString &folder)
    {
        m_process.start(QStringLiteral("flock"),
                        {QStringLiteral("--close"), QStringLiteral("--nonblock"),
                         QDir(folder).filePath(RunLock::fileName()), QStringLiteral("sh"),
                         QStringLiteral("-c"), QStringLiteral("echo locked; read line")});
        m_process.waitForReadyRead(10000);
        m_locked = m_process.readAllStandardOutput().startsWith("locked");
    }
    ~LockHolder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    bool locked() const { return m_locked; }

private:
    QProcess m_process;
    bool m_locked = false;
};

} // namespace testsupport
