#pragma once
// What the killed-install tests share: the install runs in a child process
// (KILL_CHILD, defined by each test's target) that is killed on cue, and
// the game folder is compared with what it was, path by path.

#include "gamesetups.h"

#include "installer/journal.h"
#include "platform/core/fileio.h"

#include <QProcess>
#include <functional>
#include <string>

namespace killtest {

class KilledInstallTest : public enginetest::EngineTest
{
protected:
    // Makes the game folder every kill starts from.
    virtual void writeGame() = 0;

    // Kills the install of `pkg` (SIGKILL) at `points` of its `reports`,
    // spread from the first to the last, and at `timedPoints` moments
    // spread over its `runtime`, inside a command's work. After each kill
    // the recovered uninstall must give back the folder writeGame() makes;
    // `judgeLog`, when given, then looks at the engine's log.
    void killEverywhereAndUninstall(const QString &pkg, long reports, qint64 runtime, int points,
                                    int timedPoints, const std::function<void()> &judgeLog = {})
    {
        writeGame();
        const QMap<QString, QByteArray> originalFiles = snapshot();
        const QByteArray original = hashOf(originalFiles);
        for (int i = 0; i < points + timedPoints; ++i) {
            const bool timed = i >= points;
            const long stopAt = timed ? 0 : 1 + (reports - 1) * i / (points - 1);
            const int killAfter = timed ? int(runtime * (i - points + 1) / (timedPoints + 1)) : -1;
            SCOPED_TRACE(timed ? "killed after " + std::to_string(killAfter) + " ms"
                               : "killed at report " + std::to_string(stopAt) + " of " +
                                     std::to_string(reports));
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
            if (judgeLog)
                judgeLog();
            observer.lines.clear();
        }
    }

    // The paths whose bytes differ from `original`, or that only one side has.
    QString differences(const QMap<QString, QByteArray> &original) const
    {
        const QMap<QString, QByteArray> now = snapshot();
        QStringList paths;
        for (auto it = original.constBegin(); it != original.constEnd(); ++it) {
            if (now.value(it.key(), "<absent>") != it.value())
                paths << it.key();
        }
        for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
            if (!original.contains(it.key()))
                paths << QStringLiteral("new: ") + it.key();
        }
        return paths.join(u'\n');
    }

    // Runs the install in its own process; with stopAt > 0 kills it with
    // SIGKILL when it reaches that report, with killAfterMs >= 0 that long
    // after its start, wherever it then is. Gives the child's output. With
    // `run` ("install", "uninstall" of the container `pkg`, or "recover"),
    // every step on disk is a report too (engine_kill_child.cpp).
    QByteArray runChild(const QString &pkg, long stopAt, int killAfterMs = -1, const QString &run = {})
    {
        QStringList arguments{game(), yilDir(), folders().tempDir, pkg, QString::number(stopAt)};
        if (!run.isEmpty())
            arguments.append(run);
        QProcess child;
        child.start(QStringLiteral(KILL_CHILD), arguments);
        EXPECT_TRUE(child.waitForStarted());
        if (killAfterMs >= 0) {
            if (!child.waitForFinished(killAfterMs)) {
                child.kill();
                child.waitForFinished();
                return "stop";
            }
            return child.readAllStandardOutput();
        }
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

using gamesetups::command;
using gamesetups::comparable;
using gamesetups::Config;
using gamesetups::ConfigFile;
using gamesetups::copyGroup;
using gamesetups::crlf;
using gamesetups::Files;
using gamesetups::GameSetup;
using gamesetups::PlayersCopies;
using gamesetups::scratchFilesOf;

// Runs killed before each of their steps on disk, from a game folder that
// holds the player's copies besides `setup`.
class KilledStepsTest : public KilledInstallTest
{
protected:
    GameSetup setup{};

    void writeGame() override
    {
        QDir(yilDir()).removeRecursively();
        QDir().mkpath(yilDir());
        gamesetups::writeGameFolder(game(), setup);
    }

    // How many steps the run of `path` ("install" or "uninstall") makes,
    // from the state `prepare` leaves.
    long stepsOf(const QString &path, const QString &run, const std::function<void()> &prepare)
    {
        prepare();
        const QByteArray finished = runChild(path, 0, -1, run);
        EXPECT_TRUE(finished.startsWith("reports ")) << finished.toStdString();
        return finished.mid(8).trimmed().toLong();
    }

    // What the next start must leave, whatever the kill: no journal, no
    // file the dead run staged, every file of the player's.
    void expectRecovered(const Files &original)
    {
        // An uninstall that stopped keeps the notes of the files it rewrote
        // beside its container, for its next run.
        const QString journal = InstallJournal::pathFor(container());
        if (QFile::exists(journal)) {
            EXPECT_TRUE(QFile::exists(container()));
            const QByteArray lines = testsupport::readFile(journal);
            EXPECT_TRUE(lines.startsWith("KOXJOURNAL2\t") && lines.contains("\tuninstall\t") &&
                        !lines.contains("\nS\t"))
                << lines.toStdString();
        }
        const Files now = snapshot();
        EXPECT_EQ(scratchFilesOf(now), scratchFilesOf(original));
        for (auto it = PlayersCopies.constBegin(); it != PlayersCopies.constEnd(); ++it)
            EXPECT_EQ(now.value(it.key(), "<absent>"), it.value()) << it.key().toStdString();
    }
};

} // namespace killtest
