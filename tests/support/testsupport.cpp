/*
 * Implements the shared test helpers: building package and container bytes in memory, file reading
 * and writing that fail the test on error, waiting on the event loop, and timing work by thread
 * processor time.
 */
#include "testsupport.h"

#include "platform/core/error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <zlib.h>

namespace testsupport {

QByteArray zlibCompress(const QByteArray &data)
{
    // compressBound gives the worst-case output size. compress2 at level 6 lowers size to the
    // bytes actually written, and the buffer is then cut to that.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    const int rc = compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                             reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 6);
    EXPECT_EQ(rc, Z_OK);
    out.resize(qsizetype(size));
    return out;
}

QByteArray frameMembers(const QList<Member> &members, char frame)
{
    QByteArray out;
    for (const Member &m : members) {
        // Each member is written as frame, name, frame, a 1sf or 0sf start mark, the data, then
        // frame, name, frame, ef. For example, name A with data xy and frame ! gives
        // !A!0sfxy!A!ef.
        out += frame + m.name + frame + (m.compressed ? "1sf" : "0sf");
        out += m.compressed ? zlibCompress(m.data) : m.data;
        out += frame + m.name + frame + "ef";
    }
    return out;
}

QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const KoxError &error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

QByteArray containerFile(const QByteArray &body)
{
    // The digest is taken over the file with 32 '0' characters standing where the 32 hex digits
    // go, and then written into that place.
    const QByteArray zeroed = "yilm" + QByteArray(32, '0') + body;
    const QByteArray digest = QCryptographicHash::hash(zeroed, QCryptographicHash::Md5).toHex().toUpper();
    return "yilm" + digest + body;
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        // Each pass processes events for at most 10 ms and sleeps 1 ms. A condition that already
        // holds returns true without processing any events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

qint64 threadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 leastThreadTime(int tries, const std::function<void()> &work, const std::function<void()> &prepare)
{
    qint64 least = std::numeric_limits<qint64>::max();
    for (int i = 0; i < tries; ++i) {
        if (prepare)
            prepare();
        const qint64 start = threadNanoseconds();
        work();
        // The least of several runs is kept because interruptions only ever add time.
        least = std::min(least, threadNanoseconds() - start);
    }
    // The result is at least 1, so a ratio taken over it is always defined.
    return std::max<qint64>(least, 1);
}

quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // The probe closes on return, which frees the port again before the caller binds it.
    return probe.serverPort();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An ASSERT inside a void helper returns from writeFile only, not from the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "cannot read " << path.toStdString();
    return file.readAll();
}

qsizetype uninstallScriptsIn(const QString &path)
{
    // The text is lowercased so upper-case member names match too. Compressed and uncompressed
    // start frames are both counted.
    const QByteArray bytes = readFile(path).toLower();
    return bytes.count("|yil.xml|0sf") + bytes.count("|yil.xml|1sf");
}

TempFolder::TempFolder()
{
    EXPECT_TRUE(m_dir.isValid());
}

} // namespace testsupport
