// A power cut at any point of an install, an uninstall or a recovery leaves
// a disk from which recovery and the uninstall give the game folder back
// byte for byte. What a cut leaves is built from the recorded file calls of
// the whole run (tests/support/durablefs.h): only what was synced survives.

#include "durablefs.h"
#include "gamesetups.h"

#include "installer/journal.h"
#include "installer/runlock.h"
#include "platform/core/error.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <iostream>

using durablefs::DurableModel;
using durablefs::Tree;
using gamesetups::command;
using gamesetups::GameSetup;

namespace {

const QString kGame = QStringLiteral("game");
const QString kYil = QStringLiteral("yil");

// Copies over existing files, in groups; deletes after the first full group
// and a few of the next; a line edit.
GameSetup copyGroupsDeletesAndALineEdit()
{
    constexpr int kCopies = 100;
    constexpr int kCopiesBeforeDeletes = 70;
    constexpr int kDeletes = 5;
    GameSetup setup{"CopyGroupsDeletesAndALineEdit", {}, {}, {}, {}};
    for (int i = 0; i < kCopies; ++i) {
        const QString name = QStringLiteral("f%1.dat").arg(i, 3, 10, QLatin1Char('0'));
        setup.files.insert(QStringLiteral("data/") + name, QByteArray(600 + i * 29, char('a' + i % 26)));
        if (i == kCopiesBeforeDeletes) {
            for (int d = 0; d < kDeletes; ++d)
                setup.commands.append(command("FILE_DELETE", {QStringLiteral("\\data\\gone%1.txt").arg(d)}));
        }
        setup.commands.append(command("FILE_COPY", {name, QStringLiteral("\\data\\")}));
        setup.members.append(
            {name.toUpper().toLatin1(), QByteArray(700 + i * 31, char('A' + i % 26)), i % 3 == 0});
    }
    for (int d = 0; d < kDeletes; ++d)
        setup.files.insert(QStringLiteral("data/gone%1.txt").arg(d),
                           "deleted by the mod " + QByteArray::number(d));
    setup.files.insert(QStringLiteral("data/config.txt"), gamesetups::ConfigFile);
    setup.commands.append(command(
        "CONFIG_REPLACELINE", {gamesetups::Config, QStringLiteral("speed"), QStringLiteral("speed = 99")}));
    return setup;
}

QList<GameSetup> everySetup()
{
    return QList<GameSetup>{copyGroupsDeletesAndALineEdit()} + gamesetups::everyCommandKind();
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

// The game folder of a tree, each archive as its listing: an uninstall gives
// its entries back, not their order or the .img's length.
Tree comparableGame(const Tree &tree)
{
    Tree game = durablefs::subtree(tree, kGame);
    for (auto &[path, entry] : game) {
        if (!path.endsWith(QStringLiteral(".img")))
            continue;
        const auto dir = game.find(path.chopped(4) + QStringLiteral(".dir"));
        if (dir != game.end()) {
            entry.bytes = gamesetups::archiveListing(entry.bytes, dir->second.bytes);
            dir->second.bytes.clear();
        }
    }
    return game;
}

// What judging every cut of a run found.
struct Judged
{
    QStringList failures; // one per distinct failing state
    int states = 0;       // distinct states judged
};

class PowerCut : public enginetest::EngineTest
{
protected:
    const QStringList roots{kGame, kYil};
    GameSetup setup = copyGroupsDeletesAndALineEdit();

    void writeGame() { gamesetups::writeGameFolder(game(), setup); }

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
        const QString pkg = package(setup.commands, setup.members);
        return record([&] { EXPECT_TRUE(engine.installmod(folders(), pkg, QStringLiteral("General"))); });
    }

    durablefs::Record recordUninstall()
    {
        return record([&] { uninstall(); });
    }

    durablefs::Record recordRecovery()
    {
        return record([&] { EXPECT_TRUE(recoverInterruptedRuns(yilDir())); });
    }

    // The self-check, right after recording: what the record missed.
    static QString missedBy(const durablefs::Record &record)
    {
        return DurableModel(record).checkAgainstDisk();
    }

    // When the run returns, everything it did is durable.
    static QString notDurableAtTheEnd(const DurableModel &model)
    {
        return durablefs::treeDifferences(model.volatileState(), model.cuts().back().durable);
    }

    // The game folder the setup starts from, written now.
    Tree originalGame()
    {
        writeGame();
        return comparableGame(durablefs::readTree(root.path(), roots));
    }

    static const durablefs::Entry *entryOf(const Tree &state, const QString &path)
    {
        const auto found = state.find(path);
        return found == state.end() ? nullptr : &found->second;
    }

    QString journalKey() const
    {
        return kYil + u'/' + QFileInfo(InstallJournal::pathFor(container())).fileName();
    }
    QString containerKey() const { return kYil + u'/' + QFileInfo(container()).fileName(); }

    // What a cut's state holds before anything runs on it.
    QString describeState(const Tree &state, const Tree &original) const
    {
        const durablefs::Entry *journal = entryOf(state, journalKey());
        const durablefs::Entry *stored = entryOf(state, containerKey());
        QString text = journal ? QStringLiteral("journal of %1 lines").arg(journal->bytes.count('\n'))
                               : QStringLiteral("no journal");
        if (!stored)
            text += QStringLiteral(", no container");
        else
            text += QStringLiteral(", container of %1 bytes%2")
                        .arg(stored->bytes.size())
                        .arg(stored->bytes.contains("|YIL.XML|0sf") ? QStringLiteral(" with its script")
                                                                    : QStringLiteral(" without a script"));
        const Tree game = comparableGame(state);
        qsizetype changed = 0;
        for (const auto &[path, entry] : original) {
            const auto found = game.find(path);
            changed += found == game.end() || found->second.bytes != entry.bytes;
        }
        for (const auto &[path, entry] : game)
            changed += !original.count(path);
        return text + QStringLiteral(", %1 game paths changed").arg(changed);
    }

    // Puts `state` on disk as the program would find it after the cut, runs
    // recovery and, while the mod counts as installed, its uninstall. Says
    // what is wrong afterwards: a game folder not byte for byte the original,
    // anything of the run left beside the run lock. Empty when all is well.
    // Every file is written anew, so no identity (inode, change time) that a
    // journal noted before the cut matches: recovery takes every change
    // judged by identity as made (its undoing then finds the file as it was:
    // an error line, or a backup put back over the same bytes). Changes
    // judged by bytes or by names are judged as a real disk would be.
    QString restoreFrom(const Tree &state, const Tree &original)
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
        const QString game = durablefs::treeDifferences(original, comparableGame(after), 5);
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
    Judged judgeEveryCut(const DurableModel &model, const Tree &original)
    {
        struct State
        {
            QString wrong;
            QList<int> cuts;
            QString firstCut;
            QString description;
        };
        QMap<QByteArray, State> states;
        QList<QByteArray> order;
        for (const DurableModel::Cut &cut : model.cuts()) {
            const QByteArray key = stateKey(cut.durable);
            auto found = states.find(key);
            if (found == states.end()) {
                order << key;
                const QString name =
                    cut.syncs == 0 ? QStringLiteral("before the first sync")
                                   : QStringLiteral("after sync %1 (%2)").arg(cut.syncs).arg(cut.afterSync);
                found = states.insert(
                    key,
                    {restoreFrom(cut.durable, original), {}, name, describeState(cut.durable, original)});
            }
            found->cuts << cut.syncs;
        }
        Judged judged;
        judged.states = int(order.size());
        for (const QByteArray &key : std::as_const(order)) {
            const State &one = states[key];
            if (!one.wrong.isEmpty())
                judged.failures << QStringLiteral("Cut %1 (cut points %2 of 0-%3 leave this disk): %4\n%5")
                                       .arg(one.firstCut, spans(one.cuts))
                                       .arg(model.cuts().size() - 1)
                                       .arg(one.description, one.wrong);
        }
        std::cout << model.cuts().size() << " cut points, " << judged.states << " distinct states, "
                  << judged.failures.size() << " of them failing\n";
        return judged;
    }

    // The staged files of copies whose lines reached the disk before them.
    // Recovery takes a copy whose staged file is gone as made, and judges
    // the file it replaces by its identity, which restoreFrom() cannot keep:
    // so the order is checked here, on the cuts. A line names its staged
    // file in its guard, "M,<change>,<path>,<state>" (installer/journal.cpp).
    QStringList stagedAfterTheirLines(const DurableModel &model) const
    {
        QSet<QString> seen;
        QStringList late;
        for (const DurableModel::Cut &cut : model.cuts()) {
            const durablefs::Entry *journal = entryOf(cut.durable, journalKey());
            if (!journal)
                continue;
            QByteArrayList lines = journal->bytes.split('\n');
            lines.removeLast();
            for (const QByteArray &line : std::as_const(lines)) {
                const QByteArrayList fields = line.split('\t');
                if (fields.size() != 4 || fields.at(0) != "I" || !fields.at(2).startsWith("M,"))
                    continue;
                const QString staged =
                    QDir(root.path())
                        .relativeFilePath(QString::fromUtf8(
                            QByteArray::fromPercentEncoding(fields.at(2).split(',').value(2))));
                if (!seen.contains(staged) && !entryOf(cut.durable, staged))
                    late << QStringLiteral("%1 after sync %2").arg(staged).arg(cut.syncs);
                seen.insert(staged);
            }
        }
        return late;
    }

    // Whether every file of `original` stands in `state` as it was (the
    // files a run staged beside them apart).
    static bool gameFilesAsTheyWere(const Tree &state, const Tree &original)
    {
        const Tree game = comparableGame(state);
        return std::all_of(original.begin(), original.end(), [&](const auto &pair) {
            const auto found = game.find(pair.first);
            return found != game.end() && found->second.bytes == pair.second.bytes;
        });
    }

    // The distinct states an install's cuts leave, in the order they come.
    QList<Tree> distinctStatesOf(const DurableModel &model)
    {
        QSet<QByteArray> seen;
        QList<Tree> states;
        for (const DurableModel::Cut &cut : model.cuts()) {
            if (!seen.contains(stateKey(cut.durable))) {
                seen.insert(stateKey(cut.durable));
                states << cut.durable;
            }
        }
        return states;
    }

    void reportSyncs(const char *run, const DurableModel &model)
    {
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
    reportSyncs("install", DurableModel(install));
    reportSyncs("uninstall", DurableModel(uninstallRecord));
}

// A journal whose container never reached the disk, as a run that synced
// the container's name after the journal's lines left it (or one damaged
// since): recovery keeps no line whose backups are not there, so the
// uninstall never deletes a game file it cannot put back.
TEST_F(PowerCut, AJournalWithoutTheBackupsItNamesLeavesTheGameFolderAsItIs)
{
    const Tree original = originalGame();
    const DurableModel model(recordInstall());
    int judged = 0;
    for (Tree state : distinctStatesOf(model)) {
        const durablefs::Entry *journal = entryOf(state, journalKey());
        if (!journal || !journal->bytes.contains("\nI\t") || !entryOf(state, containerKey()) ||
            !gameFilesAsTheyWere(state, original))
            continue;
        Tree shortened = state;
        shortened[containerKey()].bytes.truncate(36);
        state.erase(containerKey());
        for (const Tree &lost : {state, shortened}) {
            ++judged;
            EXPECT_EQ(restoreFrom(lost, original), QString()) << describeState(lost, original).toStdString();
        }
    }
    EXPECT_GT(judged, 0);
}

class PowerCutOf : public PowerCut, public ::testing::WithParamInterface<GameSetup>
{
protected:
    void SetUp() override
    {
        PowerCut::SetUp();
        setup = GetParam();
    }
};

TEST_P(PowerCutOf, EveryCutOfTheInstallRecoversOrUninstallsToTheOriginal)
{
    const Tree original = originalGame();
    const durablefs::Record install = recordInstall();
    ASSERT_EQ(missedBy(install), QString());
    const DurableModel model(install);
    EXPECT_EQ(notDurableAtTheEnd(model), QString());
    EXPECT_EQ(stagedAfterTheirLines(model), QStringList());
    const QStringList failures = judgeEveryCut(model, original).failures;
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n\n")).toStdString();
}

// An uninstall cut after its restores reached the disk, and before its
// container's removal did, runs again, and leaves the lines it already put
// back or took out as they are.
TEST_P(PowerCutOf, EveryCutOfTheUninstallUninstallsAgainToTheOriginal)
{
    const Tree original = originalGame();
    ASSERT_TRUE(
        engine.installmod(folders(), package(setup.commands, setup.members), QStringLiteral("General")));
    const durablefs::Record uninstallRecord = recordUninstall();
    ASSERT_EQ(missedBy(uninstallRecord), QString());
    const DurableModel model(uninstallRecord);
    EXPECT_EQ(notDurableAtTheEnd(model), QString());
    const Judged judged = judgeEveryCut(model, original);
    EXPECT_TRUE(judged.failures.isEmpty()) << judged.failures.join(QStringLiteral("\n\n")).toStdString();
    // At least the installed state, the restored one with the container,
    // and the end.
    EXPECT_GE(judged.states, 3);
}

// Recovery from every state an install's cuts leave, itself cut at every
// point: the next recovery ends what it began.
TEST_P(PowerCutOf, EveryCutOfARecoveryIsCompletedByTheNext)
{
    const Tree original = originalGame();
    const QList<Tree> installStates = distinctStatesOf(DurableModel(recordInstall()));
    int recovered = 0;
    for (const Tree &state : installStates) {
        if (!entryOf(state, journalKey()))
            continue;
        ++recovered;
        durablefs::writeTree(state, root.path(), roots);
        const durablefs::Record recovery = recordRecovery();
        ASSERT_EQ(missedBy(recovery), QString());
        const DurableModel model(recovery);
        EXPECT_EQ(notDurableAtTheEnd(model), QString());
        const QStringList failures = judgeEveryCut(model, original).failures;
        EXPECT_TRUE(failures.isEmpty())
            << "recovering " << describeState(state, original).toStdString() << ":\n"
            << failures.join(QStringLiteral("\n\n")).toStdString();
    }
    EXPECT_GT(recovered, 0);
}

INSTANTIATE_TEST_SUITE_P(Setups, PowerCutOf, ::testing::ValuesIn(everySetup()),
                         [](const ::testing::TestParamInfo<GameSetup> &info) {
                             return std::string(info.param.label);
                         });

} // namespace
