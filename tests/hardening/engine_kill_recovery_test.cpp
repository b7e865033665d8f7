// Recoveries killed (SIGKILL) before each of their steps on disk, after
// installs killed at points spread over their run: the next recovery
// completes the work, and the uninstall after it reports no error and gives
// the game folder back byte for byte.

#include "killfixture.h"

#include "installer/modinfo.h"
#include "platform/core/error.h"

#include <string>

using killtest::comparable;
using killtest::Files;

namespace {

// A recovery killed before each of its steps is done again by the next
// one, which comes to the same uninstall script: the staged files that tell
// whether a copy was made go only once that script is stored.
class KilledRecovery : public killtest::KilledStepsTest
{
protected:
    // The game folder of a copy group, as it was; its package; how many
    // steps its install makes.
    Files original;
    QString pkg;
    long installSteps = 0;

    void SetUp() override
    {
        KilledStepsTest::SetUp();
        setup = killtest::copyGroup();
        writeGame();
        original = comparable(snapshot());
        pkg = package(setup.commands, setup.members);
        installSteps = stepsOf(pkg, QStringLiteral("install"), [&] { writeGame(); });
    }
};

TEST_F(KilledRecovery, ARecoveryKilledAtEveryStepIsCompletedByTheNext)
{
    // Installs killed at points spread over the run: copies pending, made
    // and half made.
    for (long installStop = 4; installStop < installSteps; installStop += 7) {
        const auto killedInstall = [&] {
            writeGame();
            ASSERT_TRUE(runChild(pkg, installStop, -1, QStringLiteral("install")).startsWith("stop"));
        };
        const long steps = stepsOf(QString(), QStringLiteral("recover"), killedInstall);
        for (long stopAt = 1; stopAt <= steps; ++stopAt) {
            SCOPED_TRACE("install killed at step " + std::to_string(installStop) + ", its recovery at step " +
                         std::to_string(stopAt) + " of " + std::to_string(steps));
            killedInstall();
            ASSERT_TRUE(runChild(QString(), stopAt, -1, QStringLiteral("recover")).startsWith("stop"));
            ASSERT_TRUE(recoverInterruptedRuns(yilDir()));
            expectRecovered(original);
            if (QFile::exists(container())) {
                uninstall();
                EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
                    << observer.lines.join(u'\n').toStdString();
            }
            EXPECT_EQ(comparable(snapshot()), original);
            observer.lines.clear();
        }
    }
}

// An install of the package a dead run left is refused once the recovery
// under the run lock has stored that run's script, even where the container
// held none before; a second script would never be run by the uninstall.
TEST_F(KilledRecovery, AnInstallAfterADeadInstallIsRefusedOnceItsScriptIsRecovered)
{
    int refusedWithoutScriptBefore = 0;
    for (long installStop = 2; installStop <= installSteps; installStop += 5) {
        SCOPED_TRACE("install killed at step " + std::to_string(installStop));
        writeGame();
        ASSERT_TRUE(runChild(pkg, installStop, -1, QStringLiteral("install")).startsWith("stop"));
        const bool scriptBefore = QFileInfo(container()).isFile() && ReadContainerScript(container());

        // The recovery takes back a run that changed nothing with its
        // container; the install then goes ahead.
        try {
            engine.installmod(folders(), pkg, QStringLiteral("General"));
            EXPECT_FALSE(scriptBefore);
        } catch (const KoxError &error) {
            EXPECT_EQ(error.message(), "The mod mod.kox is already installed: its uninstall container " +
                                           container() +
                                           " holds an uninstall script. Uninstall the mod before installing it "
                                           "again.");
            refusedWithoutScriptBefore += scriptBefore ? 0 : 1;
        }
        EXPECT_EQ(testsupport::uninstallScriptsIn(container()), 1);
        uninstall();
        EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
            << observer.lines.join(u'\n').toStdString();
        EXPECT_EQ(comparable(snapshot()), original);
    }
    // The case a check before the lock and the recovery missed.
    EXPECT_GT(refusedWithoutScriptBefore, 0);
}

} // namespace
