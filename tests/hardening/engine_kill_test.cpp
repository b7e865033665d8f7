// An install killed (SIGKILL) at any moment leaves a game folder that the
// recovered uninstall puts back exactly.

#include "../engine/enginefixture.h"
#include "installer/journal.h"

#include <QProcess>

using enginetest::Command;
using testsupport::writeFile;

namespace {

class KilledInstall : public enginetest::EngineTest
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

    // Runs the install in its own process; with stopAt > 0 kills it with
    // SIGKILL when it reaches that report. Gives the child's output.
    QByteArray runChild(const QString &pkg, long stopAt)
    {
        QProcess child;
        child.start(QStringLiteral(KILL_CHILD),
                    {game(), yilDir(), folders().tempDir, pkg, QString::number(stopAt)});
        EXPECT_TRUE(child.waitForStarted());
        QByteArray output;
        while (child.state() != QProcess::NotRunning && !output.contains('\n')) {
            child.waitForReadyRead(10000);
            output += child.readAllStandardOutput();
        }
        if (output.startsWith("stop")) {
            child.kill();
            child.waitForFinished();
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        } else {
            child.waitForFinished();
            output += child.readAllStandardOutput();
            EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        }
        return output;
    }
};

TEST_F(KilledInstall, EveryKillPointUninstallsToTheOriginalGameFolder)
{
    writeGame();
    const QByteArray original = gameHash();
    const QString pkg = writePackage();

    const QByteArray finished = runChild(pkg, 0);
    ASSERT_TRUE(finished.startsWith("reports ")) << finished.toStdString();
    const long reports = finished.mid(8).trimmed().toLong();
    ASSERT_GT(reports, 30);

    const int points = 20;
    for (int i = 0; i < points; ++i) {
        const long stopAt = 1 + (reports - 1) * i / (points - 1);
        SCOPED_TRACE("killed at report " + std::to_string(stopAt) + " of " + std::to_string(reports));
        writeGame();
        const QByteArray output = runChild(pkg, stopAt);
        ASSERT_TRUE(output.startsWith("stop")) << output.toStdString();
        const bool changed = gameHash() != original;

        ASSERT_TRUE(recoverInterruptedRuns(yilDir()));
        EXPECT_FALSE(QFile::exists(InstallJournal::pathFor(container())));
        EXPECT_TRUE(!changed || QFile::exists(container()))
            << "a changed game folder shows the mod installed";
        if (QFile::exists(container()))
            uninstall();
        EXPECT_EQ(gameHash(), original) << observer.lines.join(u'\n').toStdString();
        EXPECT_FALSE(QFile::exists(container()));
        EXPECT_TRUE(observer.lines.filter(QStringLiteral("FATAL")).isEmpty());
        observer.lines.clear();
    }
}

} // namespace
