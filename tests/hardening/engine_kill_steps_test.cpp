// Installs of each command kind killed (SIGKILL) before each of their steps
// on disk. The next start removes every file the dead run staged in the game
// folder and none of the player's, whatever its name or time; the uninstall
// after it reports no error for a change the dead run never made; and the
// game folder comes back byte for byte.

#include "killfixture.h"

#include <string>

using killtest::comparable;
using killtest::Files;
using killtest::GameSetup;

namespace {

class KilledInstallSteps : public killtest::KilledStepsTest, public ::testing::WithParamInterface<GameSetup>
{
};

TEST_P(KilledInstallSteps, RecoveryKeepsOnlyTheChangesMadeAndTheUninstallReportsNoError)
{
    setup = GetParam();
    writeGame();
    const Files original = comparable(snapshot());
    const QString pkg = package(setup.commands, setup.members);
    const long steps = stepsOf(pkg, QStringLiteral("install"), [&] { writeGame(); });
    ASSERT_GT(steps, 10);
    for (long stopAt = 1; stopAt <= steps; ++stopAt) {
        SCOPED_TRACE("killed at step " + std::to_string(stopAt) + " of " + std::to_string(steps));
        writeGame();
        ASSERT_TRUE(runChild(pkg, stopAt, -1, QStringLiteral("install")).startsWith("stop"));
        ASSERT_TRUE(recoverInterruptedRuns(yilDir()));
        expectRecovered(original);
        if (comparable(snapshot()) != original) {
            EXPECT_TRUE(QFile::exists(container())) << "a changed game folder shows the mod installed";
        }
        if (QFile::exists(container())) {
            uninstall();
            EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty() &&
                        observer.lines.filter(QStringLiteral("FATAL")).isEmpty())
                << observer.lines.join(u'\n').toStdString();
        }
        EXPECT_EQ(comparable(snapshot()), original);
        EXPECT_FALSE(QFile::exists(container()));
        observer.lines.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, KilledInstallSteps, ::testing::ValuesIn(gamesetups::everyCommandKind()),
                         [](const ::testing::TestParamInfo<GameSetup> &info) {
                             return std::string(info.param.label);
                         });

} // namespace
