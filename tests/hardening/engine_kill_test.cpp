// An install killed (SIGKILL) at any moment leaves a game folder that the
// recovered uninstall puts back exactly.

#include "installer/journal.h"
#include "killfixture.h"

#include <QElapsedTimer>

using enginetest::Command;
using testsupport::writeFile;

namespace {

class KilledInstall : public killtest::KilledInstallTest
{
protected:
    void writeGame()
    {
        QDir(game()).removeRecursively();
        QDir(yilDir()).removeRecursively();
        QDir().mkpath(game());
        QDir().mkpath(yilDir());
        writeFile(gameFile(QStringLiteral("data/config.txt")),
                  "[car]\r\nspeed = 10\r\ncolour = red\r\nremove me\r\nlast line\r\n");
        writeFile(gameFile(QStringLiteral("data/over.txt")), "player's own");
        writeFile(gameFile(QStringLiteral("data/old.txt")), QByteArray("old\0bytes", 9));
        writeFile(gameFile(QStringLiteral("data/last.txt")), "last");
        writeFile(gameFile(QStringLiteral("move.txt")), "moving");
        writeFile(gameFile(QStringLiteral("mods/a.txt")), "a");
        writeFile(gameFile(QStringLiteral("mods/sub/b.txt")), QByteArray(70000, 'b'));
        writeFile(gameFile(QStringLiteral("mods/sub/deeper/c.txt")), "c");
        QDir().mkpath(gameFile(QStringLiteral("mods/empty")));
        for (int i = 0; i < 40; ++i)
            writeFile(gameFile(QStringLiteral("mods/many/f%1.bin").arg(i)), QByteArray(3000 + i, char(i)));
    }

    QString writePackage()
    {
        const QString cfg = QStringLiteral("\\data\\config.txt");
        return package(
            {{QStringLiteral("FILE_COPY"), {QStringLiteral("new.txt"), QStringLiteral("\\data\\")}},
             {QStringLiteral("FILE_COPY"), {QStringLiteral("over.txt"), QStringLiteral("\\data\\")}},
             {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\old.txt")}},
             {QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\newdir")}},
             {QStringLiteral("FILE_COPY"), {QStringLiteral("inner.txt"), QStringLiteral("\\newdir\\")}},
             {QStringLiteral("FILE_MOVE"), {QStringLiteral("\\move.txt"), QStringLiteral("\\moved.txt")}},
             {QStringLiteral("CONFIG_REPLACELINE"),
              {cfg, QStringLiteral("speed"), QStringLiteral("speed = 99")}},
             {QStringLiteral("CONFIG_INSERTLINEA"),
              {cfg, QStringLiteral("colour"), QStringLiteral("inserted above")}},
             {QStringLiteral("CONFIG_DELETELINE"), {cfg, QStringLiteral("remove me")}},
             {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\mods")}},
             {QStringLiteral("CONFIG_INSERTLINEB"),
              {cfg, QStringLiteral("speed"), QStringLiteral("inserted below")}},
             {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\last.txt")}}},
            {{"NEW.TXT", "new"}, {"OVER.TXT", "mod's version"}, {"INNER.TXT", "inner"}});
    }
};

TEST_F(KilledInstall, EveryKillPointUninstallsToTheOriginalGameFolder)
{
    writeGame();
    const QMap<QString, QByteArray> originalFiles = snapshot();
    const QByteArray original = hashOf(originalFiles);
    const QString pkg = writePackage();

    const QByteArray finished = runChild(pkg, 0);
    ASSERT_TRUE(finished.startsWith("reports ")) << finished.toStdString();
    const long reports = finished.mid(8).trimmed().toLong();
    ASSERT_GT(reports, 30);

    // Points between the reports, inside a command's work, by time.
    QElapsedTimer clock;
    clock.start();
    runChild(pkg, 0);
    const qint64 runtime = clock.elapsed();

    const int points = 20;
    const int timedPoints = 10;
    for (int i = 0; i < points + timedPoints; ++i) {
        const bool timed = i >= points;
        const long stopAt = timed ? 0 : 1 + (reports - 1) * i / (points - 1);
        const int killAfter = timed ? int(runtime * (i - points + 1) / (timedPoints + 1)) : -1;
        SCOPED_TRACE(timed ? "killed after " + std::to_string(killAfter) + " ms"
                           : "killed at report " + std::to_string(stopAt) + " of " + std::to_string(reports));
        writeGame();
        const QByteArray output = runChild(pkg, stopAt, killAfter);
        if (!timed) {
            ASSERT_TRUE(output.startsWith("stop")) << output.toStdString();
        }
        ASSERT_TRUE(recoverInterruptedRuns(yilDir()));
        EXPECT_FALSE(QFile::exists(InstallJournal::pathFor(container())));
        // Judged after the recovery, which removes the scratch files of a
        // write that was cut short.
        const bool changed = gameHash() != original;
        EXPECT_TRUE(!changed || QFile::exists(container()))
            << "a changed game folder shows the mod installed";
        if (QFile::exists(container()))
            uninstall();
        EXPECT_EQ(gameHash(), original) << differences(originalFiles).toStdString();
        EXPECT_FALSE(QFile::exists(container()));
        EXPECT_TRUE(observer.lines.filter(QStringLiteral("FATAL")).isEmpty());
        observer.lines.clear();
    }
}

} // namespace
