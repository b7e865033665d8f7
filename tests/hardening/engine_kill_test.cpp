// An install killed (SIGKILL) at any moment leaves a game folder that the
// recovered uninstall puts back exactly.

#include "killfixture.h"

#include <QElapsedTimer>

using enginetest::Command;
using testsupport::writeFile;

namespace {

// Builds a game folder of line-based text, binary, nested, many-file and empty-folder content,
// then a package whose commands copy, delete, move, make folders and edit lines across it. The
// test kills that install at many moments and checks that recovery plus uninstall restore the
// folder. It first runs the install to the end to learn its report count, then resets the folder
// and times a second full run. Both numbers go to killEverywhereAndUninstall, which calls
// writeGame before each kill.
class KilledInstall : public killtest::KilledInstallTest
{
protected:
    void writeGame() override
    {
        QDir(game()).removeRecursively();
        // The install directory is cleared too, so no container or journal from an earlier run
        // reaches recovery.
        QDir(yilDir()).removeRecursively();
        QDir().mkpath(game());
        QDir().mkpath(yilDir());
        writeFile(gameFile(QStringLiteral("data/config.txt")),
                  "[car]\r\nspeed = 10\r\ncolour = red\r\nremove me\r\nlast line\r\n");
        writeFile(gameFile(QStringLiteral("data/over.txt")), "player's own");
        // The explicit length of 9 keeps the bytes after the embedded NUL.
        writeFile(gameFile(QStringLiteral("data/old.txt")), QByteArray("old\0bytes", 9));
        writeFile(gameFile(QStringLiteral("data/last.txt")), "last");
        writeFile(gameFile(QStringLiteral("move.txt")), "moving");
        writeFile(gameFile(QStringLiteral("mods/a.txt")), "a");
        writeFile(gameFile(QStringLiteral("mods/sub/b.txt")), QByteArray(70000, 'b'));
        writeFile(gameFile(QStringLiteral("mods/sub/deeper/c.txt")), "c");
        QDir().mkpath(gameFile(QStringLiteral("mods/empty")));
        // Forty files of 3000 to 3039 bytes, each filled with its own index byte, all removed by
        // FOLDER_DELETE of mods.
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
    const QString pkg = writePackage();

    const QByteArray finished = runChild(pkg, 0);
    ASSERT_TRUE(finished.startsWith("reports ")) << finished.toStdString();
    // With stopAt 0 the child is never killed and prints "reports N"; mid(8) skips "reports ", so
    // "reports 42\n" gives 42.
    const long reports = finished.mid(8).trimmed().toLong();
    ASSERT_GT(reports, 30);

    // Points between the reports, inside a command's work, by time.
    writeGame();
    QElapsedTimer clock;
    clock.start();
    runChild(pkg, 0);
    const qint64 runtime = clock.elapsed();

    // 20 kills at reports spread from 1 to reports, then 10 at runtime times k/11 for k from 1 to
    // 10.
    killEverywhereAndUninstall(pkg, reports, runtime, 20, 10);
}

} // namespace
