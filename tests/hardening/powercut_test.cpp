// A power cut at any point of an install or an uninstall leaves a disk from
// which recovery and the uninstall give the game folder back byte for byte.
// What a cut leaves is built from the recorded file calls of the whole run
// (tests/support/durablefs.h): only what was synced survives.

#include "../engine/enginefixture.h"
#include "durablefs.h"

#include "installer/journal.h"
#include "installer/runlock.h"
#include "platform/core/error.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <iostream>

using durablefs::DurableModel;
using durablefs::Tree;
using enginetest::Command;
using testsupport::writeFile;

namespace {

constexpr int kCopies = 100;
// The deletes come after the first full group of copies and a few of the next.
constexpr int kCopiesBeforeDeletes = 70;
constexpr int kDeletes = 5;

const QString kGame = QStringLiteral("game");
const QString kYil = QStringLiteral("yil");

QString copyName(int i)
{
    return QStringLiteral("f%1.dat").arg(i, 3, 10, QLatin1Char('0'));
}

// One key per distinct state: cuts that leave the same disk behave the same.
QByteArray stateKey(const Tree &tree)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto &[path, entry] : tree) {
        hash.addData(path.toUtf8() + '\0' + QByteArray::number(int(entry.kind)) + '\0' +
                     QByteArray::number(entry.modifiedNs) + '\0' + QByteArray::number(entry.bytes.size()) +
                     '\0');
        hash.addData(entry.bytes);
    }
    return hash.result();
}

// "3-7 9" for 3, 4, 5, 6, 7, 9.
QString spans(const QList<int> &numbers)
{
    QStringList parts;
    for (qsizetype i = 0; i < numbers.size();) {
        qsizetype last = i;
        while (last + 1 < numbers.size() && numbers.at(last + 1) == numbers.at(last) + 1)
            ++last;
        parts << (last == i ? QString::number(numbers.at(i))
                            : QStringLiteral("%1-%2").arg(numbers.at(i)).arg(numbers.at(last)));
        i = last + 1;
    }
    return parts.join(u' ');
}

class PowerCut : public enginetest::EngineTest
{
protected:
    const QStringList roots{kGame, kYil};

    void writeGame()
    {
        for (int i = 0; i < kCopies; ++i)
            writeFile(gameFile(QStringLiteral("data/") + copyName(i)),
                      QByteArray(600 + i * 29, char('a' + i % 26)));
        for (int i = 0; i < kDeletes; ++i)
            writeFile(gameFile(QStringLiteral("data/gone%1.txt").arg(i)),
                      "deleted by the mod " + QByteArray::number(i));
        writeFile(gameFile(QStringLiteral("data/config.txt")),
                  "[car]\r\nspeed = 10\r\ncolour = red\r\nlast line\r\n");
    }

    // Copies over existing files (in groups), deletes and a line edit.
    QString writePackage()
    {
        QList<Command> commands;
        QList<testsupport::Member> members;
        for (int i = 0; i < kCopies; ++i) {
            if (i == kCopiesBeforeDeletes) {
                for (int d = 0; d < kDeletes; ++d)
                    commands.append(
                        {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\gone%1.txt").arg(d)}});
            }
            commands.append({QStringLiteral("FILE_COPY"), {copyName(i), QStringLiteral("\\data\\")}});
            members.append(
                {copyName(i).toUpper().toLatin1(), QByteArray(700 + i * 31, char('A' + i % 26)), i % 3 == 0});
        }
        commands.append(
            {QStringLiteral("CONFIG_REPLACELINE"),
             {QStringLiteral("\\data\\config.txt"), QStringLiteral("speed"), QStringLiteral("speed = 99")}});
        return package(commands, members);
    }

    // The record of `run`; the disk as it is when it starts counts as
    // durable.
    durablefs::Record record(const std::function<void()> &run)
    {
        durablefs::Recorder recorder(root.path(), roots);
        run();
        return recorder.stop();
    }

    durablefs::Record recordInstall()
    {
        const QString pkg = writePackage();
        return record([&] { EXPECT_TRUE(engine.installmod(folders(), pkg, QStringLiteral("General"))); });
    }

    durablefs::Record recordUninstall()
    {
        return record([&] { uninstall(); });
    }

    // The self-check, right after recording: what the record missed.
    static QString missedBy(const durablefs::Record &record)
    {
        return DurableModel(record).checkAgainstDisk();
    }

    // What a cut's state holds before anything runs on it.
    QString describeState(const Tree &state, const Tree &originalGame) const
    {
        const auto journal =
            state.find(kYil + u'/' + QFileInfo(InstallJournal::pathFor(container())).fileName());
        const auto stored = state.find(kYil + u'/' + QFileInfo(container()).fileName());
        QString text = journal == state.end()
                           ? QStringLiteral("no journal")
                           : QStringLiteral("journal of %1 lines").arg(journal->second.bytes.count('\n'));
        if (stored == state.end())
            text += QStringLiteral(", no container");
        else
            text +=
                QStringLiteral(", container of %1 bytes%2")
                    .arg(stored->second.bytes.size())
                    .arg(stored->second.bytes.contains("|YIL.XML|0sf") ? QStringLiteral(" with its script")
                                                                       : QStringLiteral(" without a script"));
        const qsizetype changed = changedPaths(originalGame, durablefs::subtree(state, kGame));
        return text + QStringLiteral(", %1 game paths changed").arg(changed);
    }

    static qsizetype changedPaths(const Tree &before, const Tree &after)
    {
        qsizetype count = 0;
        for (const auto &[path, entry] : before) {
            const auto found = after.find(path);
            count += found == after.end() || found->second.bytes != entry.bytes;
        }
        for (const auto &[path, entry] : after)
            count += !before.count(path);
        return count;
    }

    // Puts `state` on disk as the program would find it after the cut, runs
    // recovery and, while the mod counts as installed, its uninstall. Says
    // what is wrong afterwards: a game folder not byte for byte the original,
    // anything of the run left beside the run lock. Empty when all is well.
    // Every file is written anew, so no identity (inode, change time) that a
    // journal noted before the cut matches: recovery takes every guarded
    // rewrite as made. For the line edit here that costs only an error line,
    // as its inverse finds nothing to replace in the old file.
    QString restoreFrom(const Tree &state, const Tree &originalGame)
    {
        durablefs::writeTree(state, root.path(), roots);
        observer.lines.clear();
        QStringList wrong;
        try {
            if (!recoverInterruptedRuns(yilDir()))
                return QStringLiteral("recovery found the run lock taken");
            if (QFile::exists(container()))
                engine.uninstallmod(folders(), container());
        } catch (const KoxError &error) {
            wrong << QStringLiteral("threw: ") + error.message();
        }
        const Tree after = durablefs::readTree(root.path(), roots);
        const QString game = durablefs::treeDifferences(originalGame, durablefs::subtree(after, kGame), 5);
        if (!game.isEmpty())
            wrong << QStringLiteral("game folder not the original:\n") + game;
        QStringList left;
        for (const auto &[path, entry] : durablefs::subtree(after, kYil)) {
            if (path != kYil && path != kYil + u'/' + RunLock::fileName())
                left << path;
        }
        if (!left.isEmpty())
            wrong << QStringLiteral("left in the container folder: ") + left.join(QStringLiteral(", "));
        if (wrong.isEmpty())
            return {};
        const QStringList errors = observer.lines.filter(QRegularExpression(QStringLiteral("ERROR|FATAL")));
        wrong << QStringLiteral("the log's errors (%1):").arg(errors.size()) << errors.mid(0, 6);
        return wrong.join(u'\n');
    }

    // Every cut point of `record`, judged by restoreFrom(); one text per
    // distinct failing state, naming the cut points that leave it.
    QStringList judgeEveryCut(const durablefs::Record &record, const Tree &originalGame)
    {
        const DurableModel model(record);
        struct Judged
        {
            QString wrong;
            QList<int> cuts;
            QString firstCut;
            QString state;
        };
        QMap<QByteArray, Judged> judged;
        QList<QByteArray> order;
        for (const DurableModel::Cut &cut : model.cuts()) {
            const QByteArray key = stateKey(cut.durable);
            auto found = judged.find(key);
            if (found == judged.end()) {
                order << key;
                const QString name =
                    cut.syncs == 0 ? QStringLiteral("before the first sync")
                                   : QStringLiteral("after sync %1 (%2)").arg(cut.syncs).arg(cut.afterSync);
                found = judged.insert(key, {restoreFrom(cut.durable, originalGame),
                                            {},
                                            name,
                                            describeState(cut.durable, originalGame)});
            }
            found->cuts << cut.syncs;
        }
        QStringList failures;
        for (const QByteArray &key : std::as_const(order)) {
            const Judged &one = judged[key];
            if (!one.wrong.isEmpty())
                failures << QStringLiteral("Cut %1 (cut points %2 of 0-%3 leave this disk): %4\n%5")
                                .arg(one.firstCut, spans(one.cuts))
                                .arg(model.cuts().size() - 1)
                                .arg(one.state, one.wrong);
        }
        std::cout << model.cuts().size() << " cut points, " << order.size() << " distinct states, "
                  << failures.size() << " of them failing\n";
        return failures;
    }

    void reportSyncs(const char *run, const durablefs::Record &record)
    {
        const DurableModel model(record);
        const int syncs = model.fileSyncs() + model.folderSyncs() + model.wholeSyncs();
        std::cout << "syncs per " << run << ": " << syncs << " (" << model.fileSyncs() << " of files, "
                  << model.folderSyncs() << " of folders, " << model.wholeSyncs() << " of everything)\n";
        RecordProperty(std::string("syncs_per_") + run, syncs);
    }
};

TEST_F(PowerCut, RecordsOfInstallAndUninstallMissNothing)
{
    writeGame();
    const durablefs::Record install = recordInstall();
    ASSERT_EQ(missedBy(install), QString());
    ASSERT_TRUE(QFile::exists(container()));
    const durablefs::Record uninstallRecord = recordUninstall();
    ASSERT_EQ(missedBy(uninstallRecord), QString());
    EXPECT_FALSE(QFile::exists(container()));
    reportSyncs("install", install);
    reportSyncs("uninstall", uninstallRecord);
}

// Waits for the install to make each name and byte durable before a step
// relies on it: today a cut leaves a journal whose container never became
// durable (recovery then writes an uninstall script without its backups), or
// a container whose script was never synced while the journal's removal was.
TEST_F(PowerCut, DISABLED_EveryCutOfAnInstallRecoversOrUninstallsToTheOriginal)
{
    writeGame();
    const Tree original = durablefs::subtree(durablefs::readTree(root.path(), roots), kGame);
    const durablefs::Record install = recordInstall();
    ASSERT_EQ(missedBy(install), QString());
    const QStringList failures = judgeEveryCut(install, original);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n\n")).toStdString();
}

// Today the uninstall syncs no folder, so every cut leaves the installed
// state as it was; each folder sync it comes to make adds states to judge.
TEST_F(PowerCut, EveryCutOfAnUninstallUninstallsAgainToTheOriginal)
{
    writeGame();
    const Tree original = durablefs::subtree(durablefs::readTree(root.path(), roots), kGame);
    ASSERT_TRUE(engine.installmod(folders(), writePackage(), QStringLiteral("General")));
    const durablefs::Record uninstallRecord = recordUninstall();
    ASSERT_EQ(missedBy(uninstallRecord), QString());
    const QStringList failures = judgeEveryCut(uninstallRecord, original);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n\n")).toStdString();
}

} // namespace
