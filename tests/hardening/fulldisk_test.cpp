// An install that meets a full disk at any write: every game file is left
// whole (as it was or as the install makes it), and the uninstall gives the
// game folder back as it was.
#include "../engine/archivefiles.h"
#include "../engine/enginefixture.h"
#include "formats/collision.h"
#include "formats/vicegxt.h"
#include "platform/core/fileio.h"

#include <QMap>

namespace {

using enginetest::Command;
using testsupport::Member;

QByteArray gxtWith(const QString &key, const QString &text)
{
    Tvicegxt gxt = Tvicegxt::fromBytes({});
    gxt.AddKey(QStringLiteral("MAIN"), key, text);
    return gxt.toBytes();
}

class FullDisk : public enginetest::EngineTest
{
protected:
    void TearDown() override { setWriteBudgetForTesting(-1); }

    // The game folder before the install.
    void makeGame()
    {
        QDir(game()).removeRecursively();
        QDir(yilDir()).removeRecursively();
        QDir().mkpath(game());
        QDir().mkpath(yilDir());
        testsupport::writeFile(gameFile(QStringLiteral("readme.txt")), QByteArray(3000, 'o'));
        testsupport::writeFile(gameFile(QStringLiteral("data/gta.dat")),
                               "first\r\nsecond\r\n" + QByteArray(3000, 'd') + "\r\n");
        testsupport::writeFile(gameFile(QStringLiteral("data/lines.txt")), "first\r\nsecond\r\n");
        testsupport::writeFile(gameFile(QStringLiteral("text/american.gxt")),
                               gxtWith(QStringLiteral("OLD"), QString(900, u'g')));
        testsupport::writeFile(gameFile(QStringLiteral("models/peds.col")),
                               archivefiles::chunk("car", QByteArray(3000, 'c')) +
                                   archivefiles::chunk("bike", "b"));
    }

    QList<Command> commands() const
    {
        return {
            {QStringLiteral("FILE_COPY"), {QStringLiteral("new.txt"), QStringLiteral("\\")}},
            {QStringLiteral("FILE_COPY"), {QStringLiteral("readme.txt"), QStringLiteral("\\")}},
            {QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\extra")}},
            {QStringLiteral("FILE_COPY"), {QStringLiteral("inner.txt"), QStringLiteral("\\extra\\")}},
            {QStringLiteral("GXT_ADDKEY"),
             {QStringLiteral("\\text\\american.gxt"), QStringLiteral("MAIN"), QStringLiteral("NEW"),
              QString(900, u'n')}},
            {QStringLiteral("CONFIG_INSERTLINEA"),
             {QStringLiteral("\\data\\gta.dat"), QStringLiteral("second"), QStringLiteral("inserted")}},
            // Put back twice by an uninstall run again, the line would stand twice.
            {QStringLiteral("CONFIG_DELETELINE"), {QStringLiteral("\\data\\lines.txt"), QStringLiteral("first")}},
            {QStringLiteral("COL_REPLACECHUNK"),
             {QStringLiteral("\\models\\peds.col"), QStringLiteral("car"), QStringLiteral("car.col")}},
        };
    }

    QList<Member> members() const
    {
        return {{"NEW.TXT", QByteArray(3000, 'N'), true},
                {"README.TXT", QByteArray(3000, 'R')},
                {"INNER.TXT", QByteArray(3000, 'I'), true},
                {"CAR.COL", QByteArray(3000, 'C')}};
    }

    // Bytes the checked writes of `run` take with no budget in the way.
    static qint64 bytesWrittenBy(const std::function<void()> &run)
    {
        constexpr qint64 kPlenty = qint64(1) << 40;
        setWriteBudgetForTesting(kPlenty);
        run();
        const qint64 written = kPlenty - writeBudgetLeftForTesting();
        setWriteBudgetForTesting(-1);
        return written;
    }

    // Every file below the game folder, in `a` or in `b`.
    static QStringList namesIn(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b)
    {
        QStringList keys = a.keys() + b.keys();
        keys.removeDuplicates();
        return keys;
    }

    void installWithBudget(qint64 budget)
    {
        setWriteBudgetForTesting(budget);
        try {
            engine.installmod(folders(), package(commands(), members()), QStringLiteral("General"));
        } catch (const std::exception &error) {
            ADD_FAILURE() << "the install must end as a run does, not with " << error.what();
        }
        setWriteBudgetForTesting(-1);
    }
};

TEST_F(FullDisk, EveryStepLeavesWholeFilesAndTheUninstallRestoresTheFolder)
{
    makeGame();
    const QMap<QString, QByteArray> before = snapshot();

    // A clean install tells how much it writes and what the folder becomes.
    const qint64 total = bytesWrittenBy(
        [&] { engine.installmod(folders(), package(commands(), members()), QStringLiteral("General")); });
    ASSERT_FALSE(observer.events.contains(QStringLiteral("fatal")))
        << observer.lines.join(u'\n').toStdString();
    const QMap<QString, QByteArray> after = snapshot();
    ASSERT_NE(after, before);
    ASSERT_GT(total, 15000);

    const QStringList keys = namesIn(before, after);
    for (qint64 budget = 0; budget < total; budget += std::max<qint64>(total / 97, 1)) {
        SCOPED_TRACE("write budget " + std::to_string(budget));
        makeGame();
        observer.lines.clear();
        observer.events.clear();
        installWithBudget(budget);
        EXPECT_TRUE(observer.events.contains(QStringLiteral("fatal")));
        EXPECT_TRUE(observer.lines.join(u'\n').contains(QStringLiteral("the disk is full")))
            << observer.lines.join(u'\n').toStdString();

        const QMap<QString, QByteArray> now = snapshot();
        for (const QString &key : now.keys())
            EXPECT_TRUE(keys.contains(key)) << "left behind: " << key.toStdString();
        for (const QString &key : keys) {
            const bool asBefore = now.value(key, "<absent>") == before.value(key, "<absent>");
            const bool asAfter = now.value(key, "<absent>") == after.value(key, "<absent>");
            EXPECT_TRUE(asBefore || asAfter) << key.toStdString() << " is neither old nor new";
        }

        uninstall();
        EXPECT_EQ(gameHash(), hashOf(before)) << observer.lines.join(u'\n').toStdString();
        EXPECT_FALSE(QFile::exists(container())) << observer.lines.join(u'\n').toStdString();
    }
}

// An uninstall that meets a full disk stops with the error, leaves every file
// as installed or as before, keeps its container, and run again gives the
// folder back.
TEST_F(FullDisk, AnUninstallStoppedByAFullDiskCanBeRunAgain)
{
    makeGame();
    const QMap<QString, QByteArray> before = snapshot();
    engine.installmod(folders(), package(commands(), members()), QStringLiteral("General"));
    const QMap<QString, QByteArray> installed = snapshot();

    const qint64 total = bytesWrittenBy([&] { uninstall(); });
    ASSERT_EQ(snapshot(), before);
    ASSERT_GT(total, 5000);

    const QStringList keys = namesIn(before, installed);
    for (qint64 budget = 0; budget < total; budget += std::max<qint64>(total / 41, 1)) {
        SCOPED_TRACE("write budget " + std::to_string(budget));
        makeGame();
        engine.installmod(folders(), package(commands(), members()), QStringLiteral("General"));
        ASSERT_EQ(snapshot(), installed);

        setWriteBudgetForTesting(budget);
        uninstall();
        setWriteBudgetForTesting(-1);
        EXPECT_TRUE(observer.lines.join(u'\n').contains(QStringLiteral("the disk is full")));
        const QMap<QString, QByteArray> now = snapshot();
        for (const QString &key : keys) {
            const QByteArray is = now.value(key, "<absent>");
            // The uninstall script undoes a replaced file in two steps (the
            // new one deleted, the old one copied back): between them it is
            // absent, never part of a file.
            EXPECT_TRUE(is == before.value(key, "<absent>") || is == installed.value(key, "<absent>") ||
                        is == "<absent>")
                << key.toStdString() << " is neither old nor new";
        }
        ASSERT_TRUE(QFile::exists(container()));

        uninstall();
        EXPECT_EQ(snapshot(), before) << observer.lines.join(u'\n').toStdString();
    }
}

// A member that inflates past what the disk may take: the error, and nothing
// of the command left (no file, no backup, no inverse).
TEST_F(FullDisk, InflatingMemberLeavesNoFileNoBackupNoInverse)
{
    const QByteArray huge(8 * 1024 * 1024, 'z');
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        makeGame();
        if (existing)
            testsupport::writeFile(gameFile(QStringLiteral("big.bin")), "old");
        const QMap<QString, QByteArray> before = snapshot();
        observer.lines.clear();
        setWriteBudgetForTesting(1024 * 1024);
        engine.installmod(
            folders(),
            package({{QStringLiteral("FILE_COPY"), {QStringLiteral("big.bin"), QStringLiteral("\\")}}},
                    {{"BIG.BIN", huge, true}}),
            QStringLiteral("General"));
        setWriteBudgetForTesting(-1);
        EXPECT_TRUE(observer.lines.join(u'\n').contains(QStringLiteral("FATAL - Cannot write file ")))
            << observer.lines.join(u'\n').toStdString();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(member(QStringLiteral("big.bin")), "<absent>");
        EXPECT_EQ(storedScript(), scriptWith({}));
    }
}

} // namespace
