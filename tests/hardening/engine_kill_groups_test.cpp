// An install of many file copies, whose changes reach the game folder in
// groups, killed (SIGKILL) at points spread over its run: the recovered
// uninstall puts the game folder back exactly.

#include "killfixture.h"

#include <QElapsedTimer>

using enginetest::Command;
using testsupport::writeFile;

namespace {

constexpr int kCopies = 140; // more than two groups

class KilledGroupInstall : public killtest::KilledInstallTest
{
protected:
    void writeGame() override
    {
        QDir(game()).removeRecursively();
        QDir(yilDir()).removeRecursively();
        QDir().mkpath(game());
        QDir().mkpath(yilDir());
        // Every other copy lands on an existing file.
        for (int i = 0; i < kCopies; i += 2)
            writeFile(gameFile(QStringLiteral("data/f%1.dat").arg(i)),
                      QByteArray(2000 + i * 37, char('a' + i % 26)));
        writeFile(gameFile(QStringLiteral("data/gone.txt")), "deleted in the middle");
    }

    QString writePackage()
    {
        QList<Command> commands;
        QList<testsupport::Member> members;
        for (int i = 0; i < kCopies; ++i) {
            const QString name = QStringLiteral("f%1.dat").arg(i);
            commands.append({QStringLiteral("FILE_COPY"), {name, QStringLiteral("\\data\\")}});
            members.append(
                {name.toUpper().toLatin1(), QByteArray(3000 + i * 51, char('A' + i % 26)), i % 3 == 0});
            if (i == kCopies / 2)
                commands.append({QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\gone.txt")}});
        }
        return package(commands, members);
    }
};

TEST_F(KilledGroupInstall, EveryKillPointUninstallsToTheOriginalGameFolder)
{
    writeGame();
    const QString pkg = writePackage();

    QElapsedTimer clock;
    clock.start();
    const QByteArray finished = runChild(pkg, 0);
    const qint64 runtime = clock.elapsed();
    ASSERT_TRUE(finished.startsWith("reports ")) << finished.toStdString();
    const long reports = finished.mid(8).trimmed().toLong();
    ASSERT_GT(reports, 2 * kCopies);

    killEverywhereAndUninstall(pkg, reports, runtime, 16, 8, [&] {
        // A copy's inverse line is on disk before its file is put in place;
        // the recovery drops the lines of copies that never came, so the
        // uninstall logs no error for them.
        EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
            << observer.lines.join(u'\n').toStdString();
    });
}

} // namespace
