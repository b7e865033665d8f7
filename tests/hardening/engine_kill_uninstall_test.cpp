// An uninstall killed (SIGKILL) before each of its steps on disk. It stages
// each backup beside its place before the rename (a large one for a while):
// what it staged goes at the next start or with the next uninstall, which
// then completes the restore, and the game folder comes back byte for byte.

#include "killfixture.h"

#include <string>

using killtest::command;
using killtest::comparable;
using killtest::Files;

namespace {

class KilledUninstall : public killtest::KilledStepsTest
{
protected:
    void SetUp() override
    {
        KilledStepsTest::SetUp();
        setup.files = {{QStringLiteral("data/big.dat"), QByteArray(1024 * 1024, 'b')},
                       {QStringLiteral("data/over.txt"), "player's own"},
                       {QStringLiteral("data/old.txt"), "old"},
                       {QStringLiteral("data/config.txt"), killtest::ConfigFile},
                       {QStringLiteral("move.txt"), "moving"}};
        setup.commands = {command("FILE_COPY", {QStringLiteral("big.dat"), QStringLiteral("\\data\\")}),
                          command("FILE_COPY", {QStringLiteral("over.txt"), QStringLiteral("\\data\\")}),
                          command("FILE_COPY", {QStringLiteral("new.txt"), QStringLiteral("\\data\\")}),
                          command("FILE_DELETE", {QStringLiteral("\\data\\old.txt")}),
                          command("FOLDER_MAKE", {QStringLiteral("\\newdir")}),
                          command("FILE_COPY", {QStringLiteral("inner.txt"), QStringLiteral("\\newdir\\")}),
                          command("FILE_MOVE", {QStringLiteral("\\move.txt"), QStringLiteral("\\moved.txt")}),
                          command("CONFIG_REPLACELINE",
                                  {killtest::Config, QStringLiteral("speed"), QStringLiteral("speed = 99")}),
                          command("CONFIG_INSERTLINEB",
                                  {killtest::Config, QStringLiteral("colour"), QStringLiteral("below")}),
                          // Undone twice, the deleted line would come back
                          // twice, and the inserted "red" would take the
                          // player's "colour = red" with it.
                          command("CONFIG_DELETELINE", {killtest::Config, QStringLiteral("remove me")}),
                          command("CONFIG_INSERTLINEA",
                                  {killtest::Config, QStringLiteral("speed"), QStringLiteral("red")})};
        setup.members = {{"BIG.DAT", QByteArray(1024 * 1024, 'n'), true},
                         {"OVER.TXT", "mod's version"},
                         {"NEW.TXT", "new"},
                         {"INNER.TXT", "inner"}};
    }

    // The game folder with the package installed, from the start.
    void installed()
    {
        writeGame();
        install(setup.commands, setup.members);
        observer.lines.clear();
    }
};

TEST_F(KilledUninstall, LeavesNothingStagedAndCompletesWhenRunAgain)
{
    writeGame();
    const Files original = comparable(snapshot());
    const long steps = stepsOf(container(), QStringLiteral("uninstall"), [&] { installed(); });
    ASSERT_GT(steps, 10);
    for (long stopAt = 1; stopAt <= steps; ++stopAt) {
        SCOPED_TRACE("killed at step " + std::to_string(stopAt) + " of " + std::to_string(steps));
        installed();
        ASSERT_TRUE(runChild(container(), stopAt, -1, QStringLiteral("uninstall")).startsWith("stop"));
        // Every other time the next uninstall finds what the dead one left,
        // else the start before it does.
        if (stopAt % 2 == 0 || !QFile::exists(container())) {
            ASSERT_TRUE(recoverInterruptedRuns(yilDir()));
            expectRecovered(original);
        }
        if (QFile::exists(container())) {
            uninstall();
            expectRecovered(original);
            EXPECT_TRUE(observer.lines.filter(QStringLiteral("FATAL")).isEmpty())
                << observer.lines.join(u'\n').toStdString();
        }
        EXPECT_EQ(comparable(snapshot()), original);
        EXPECT_FALSE(QFile::exists(container()));
        observer.lines.clear();
    }
}

} // namespace
