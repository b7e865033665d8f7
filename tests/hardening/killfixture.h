#pragma once
// What the killed-install tests share: the install runs in a child process
// (KILL_CHILD, defined by each test's target) that is killed on cue, and
// the game folder is compared with what it was, path by path.

#include "../engine/enginefixture.h"

#include "installer/journal.h"
#include "platform/core/fileio.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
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

using Files = QMap<QString, QByteArray>;

// Copies a player keeps beside the game's files, under names that look like
// temporary files (ours and others', of this version and the last), all
// saved an hour from now, as an unpacked archive or a FAT clock leaves them.
inline const Files PlayersCopies = {
    {QStringLiteral("data/notes.txt"), "notes"},
    {QStringLiteral("data/notes.txt.backup"), "player's backup"},
    {QStringLiteral("data/notes.txt.Ab12Cd"), "player's copy"},
    {QStringLiteral("data/.notes.txt.0123abcd.part"), "player's part"},
    {QStringLiteral("data/.notes.txt.0123abcd.koxpart"), "player's, in our form"},
    {QStringLiteral("x.before"), "player's"},
};

// A game folder and the package that changes it.
struct GameSetup
{
    const char *label;   // names the test
    Files files;         // game files before the install, relative
    QStringList folders; // empty folders besides
    QList<enginetest::Command> commands;
    QList<testsupport::Member> members;
};

inline void PrintTo(const GameSetup &setup, std::ostream *out)
{
    *out << setup.label;
}

inline enginetest::Command command(const char *name, const QStringList &params)
{
    return {QString::fromLatin1(name), params};
}

// Lines as every rewrite leaves them, CR LF after each.
inline QByteArray crlf(const QList<QByteArray> &lines)
{
    return lines.join("\r\n") + "\r\n";
}

// A text file the line commands edit.
inline const QString Config = QStringLiteral("\\data\\config.txt");
inline const QByteArray ConfigFile = crlf({"[car]", "speed = 10", "colour = red", "remove me", "last line"});

// Copies over files and new ones, which reach the game folder together.
inline GameSetup copyGroup()
{
    GameSetup group{"AGroupOfCopiesOverFilesAndNew", {}, {}, {}, {}};
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("f%1.dat").arg(i);
        if (i % 2 == 0)
            group.files.insert(QStringLiteral("data/") + name, "old " + QByteArray::number(i));
        group.commands.append(command("FILE_COPY", {name, QStringLiteral("\\data\\")}));
        group.members.append({name.toUpper().toLatin1(), "new " + QByteArray::number(i), i % 3 == 0});
    }
    return group;
}

// An archive's entries by name and data, in name order: an uninstall gives
// them back, though the .img keeps what was appended and the order in the
// .dir may change.
inline QByteArray archiveListing(const QByteArray &img, const QByteArray &dir)
{
    QList<QByteArray> entries;
    for (qsizetype at = 0; at + 32 <= dir.size(); at += 32) {
        const qint64 offset = qFromLittleEndian<quint32>(dir.constData() + at) * qint64(2048);
        const qint64 size = qFromLittleEndian<quint32>(dir.constData() + at + 4) * qint64(2048);
        entries.append(dir.mid(at + 8, 24) + '=' +
                       QCryptographicHash::hash(img.mid(offset, size), QCryptographicHash::Md5).toHex());
    }
    std::sort(entries.begin(), entries.end());
    return QByteArrayList(entries).join('\n');
}

// A snapshot with each archive (".img" and ".dir") as its listing.
inline Files comparable(Files files)
{
    for (const QString &img : files.keys()) {
        if (!img.endsWith(QStringLiteral(".img")))
            continue;
        const QString dir = img.chopped(4) + QStringLiteral(".dir");
        files[img] = archiveListing(files.value(img), files.value(dir));
        files.remove(dir);
    }
    return files;
}

inline QStringList scratchFilesOf(const Files &files)
{
    QStringList names;
    for (const QString &path : files.keys()) {
        if (AtomicFileWriter::isScratchName(path.mid(path.lastIndexOf(u'/') + 1)))
            names.append(path);
    }
    return names;
}

// Runs killed before each of their steps on disk, from a game folder that
// holds the player's copies besides `setup`.
class KilledStepsTest : public KilledInstallTest
{
protected:
    GameSetup setup{};

    void writeGame() override
    {
        QDir(game()).removeRecursively();
        QDir(yilDir()).removeRecursively();
        QDir().mkpath(game());
        QDir().mkpath(yilDir());
        for (auto it = setup.files.constBegin(); it != setup.files.constEnd(); ++it)
            testsupport::writeFile(gameFile(it.key()), it.value());
        for (const QString &folder : std::as_const(setup.folders))
            QDir().mkpath(gameFile(folder));
        const QDateTime ahead = QDateTime::currentDateTime().addSecs(3600);
        for (auto it = PlayersCopies.constBegin(); it != PlayersCopies.constEnd(); ++it) {
            testsupport::writeFile(gameFile(it.key()), it.value());
            QFile file(gameFile(it.key()));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(ahead, QFileDevice::FileModificationTime));
        }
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
        EXPECT_FALSE(QFile::exists(InstallJournal::pathFor(container())));
        const Files now = snapshot();
        EXPECT_EQ(scratchFilesOf(now), scratchFilesOf(original));
        for (auto it = PlayersCopies.constBegin(); it != PlayersCopies.constEnd(); ++it)
            EXPECT_EQ(now.value(it.key(), "<absent>"), it.value()) << it.key().toStdString();
    }
};

} // namespace killtest
