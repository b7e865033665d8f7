/*
 * Tests GetTempDir. It must return the same '/'-terminated real folder on every call, lying
 * directly below the system temporary folder with mode exactly 0700. The second test starts this
 * binary again as a child, which creates the folder, leaves a file in it and prints its path. The
 * parent then checks that the folder differs from its own and no longer exists.
 */
#include "platform/tempfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(TempFolderTest, OnePrivateFolderBelowTheSystemTemporaryFolder)
{
    const QString folder = GetTempDir();
    ASSERT_TRUE(folder.endsWith(u'/'));
    EXPECT_EQ(GetTempDir(), folder);
    const QFileInfo info(folder);
    ASSERT_TRUE(info.isDir());
    EXPECT_FALSE(info.isSymLink());
    // absolutePath of the QDir drops the trailing '/', and QFileInfo's absolutePath then gives the
    // parent folder. That parent must be the system temporary folder itself.
    EXPECT_EQ(QFileInfo(QDir(folder).absolutePath()).absolutePath(), QDir(QDir::tempPath()).absolutePath());
    struct stat status = {};
    ASSERT_EQ(stat(folder.toLocal8Bit().constData(), &status), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so the mode must be exactly
    // 0700 with none of those set.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

// The program's end is seen from outside: a second run of this binary
// reports its folder and ends, and the folder must be gone then.
TEST(TempFolderTest, RemovedWhenTheProgramEnds)
{
    if (qEnvironmentVariableIsSet("KOX_TEST_TEMPFOLDER_CHILD")) {
        const QString folder = GetTempDir();
        // A file left inside means the folder is not empty when the program ends.
        QFile marker(folder + QStringLiteral("left behind"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        // The path goes to standard output, where the parent parses it.
        printf("folder=%s\n", folder.toUtf8().constData());
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KOX_TEST_TEMPFOLDER_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=TempFolderTest.RemovedWhenTheProgramEnds")});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0);
    QString folder;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // mid(7) skips the seven characters of "folder=".
        if (line.startsWith("folder="))
            folder = QString::fromUtf8(line.mid(7));
    }
    ASSERT_FALSE(folder.isEmpty());
    // Each process gets its own folder.
    EXPECT_NE(folder, GetTempDir());
    EXPECT_FALSE(QFileInfo::exists(folder));
}
