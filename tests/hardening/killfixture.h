#pragma once
// What the killed-install tests share: the install runs in a child process
// (KILL_CHILD, defined by each test's target) that is killed on cue, and
// the game folder is compared with what it was, path by path.

#include "../engine/enginefixture.h"

#include <QProcess>

namespace killtest {

class KilledInstallTest : public enginetest::EngineTest
{
protected:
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
    // after its start, wherever it then is. Gives the child's output.
    QByteArray runChild(const QString &pkg, long stopAt, int killAfterMs = -1)
    {
        QProcess child;
        child.start(QStringLiteral(KILL_CHILD),
                    {game(), yilDir(), folders().tempDir, pkg, QString::number(stopAt)});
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

} // namespace killtest
