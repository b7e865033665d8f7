// Install and Uninstall from the Manage page through the real engine on a
// game folder made in the test: general mods, car mods with the car choice,
// the temporary car copy and the running-game guard.

#include "lockholder.h"
#include "managefixture.h"
#include "packages/yilpackage.h"
#include "platform/windowlookup.h"

#include <QListWidget>
#include <QMessageBox>
#include <algorithm>

using managetest::fileCopy;
using managetest::manifest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Each placeholder is spelled in a different case. The car-mod test expects exactly what each
// becomes for the car pheonix, so changing this text means changing that expected line too.
const QByteArray kCarData =
    "name=%%carname%% key=%%CarNameInGame%% file=%%carfilename%% handling=%%CARHANDLINGNAME%%";

class InstallFrontEnd : public managetest::ManageFixture
{
protected:
    // Type 0 is shown as General. The manifest names readme.txt while the member is stored as
    // README.TXT, and the install test expects readme.txt in the game folder to hold hello.
    void addGeneralMod(const QString &name)
    {
        addPackage(name,
                   manifest({{"title", "General mod"}, {"modtype", "0"}, {"info", ""}},
                            fileCopy("readme.txt", "\\")),
                   {{"README.TXT", "hello"}});
    }

    // A car mod whose manifest and stored member carry the placeholders; it
    // writes one file named after the car.
    void addCarMod(const QString &name)
    {
        addPackage(name,
                   manifest({{"title", "Car mod"}, {"modtype", "1"}, {"info", ""}},
                            fileCopy("%%CarFileName%%.txt", "\\")),
                   {{"%%CARFILENAME%%.TXT", kCarData}});
    }

    QString installedAsIn(const QString &container) const
    {
        const auto script = ContainerReader(yil(container)).read(QStringLiteral("yil.xml"));
        if (!script)
            return QStringLiteral("<none>");
        const qsizetype start = script->indexOf("<installedas>") + 13;
        return QString::fromLatin1(script->mid(start, script->indexOf("</installedas>") - start));
    }

    // TempDir is joined with no separator, so it has to end in one. Tests check this path after
    // every install outcome, whether success, cancel or error.
    QString tempCopy(const QString &name) const { return form->TempDir + name; }

    // Answers the car choice with `car` (cancels for an empty one) and
    // accepts every message box; the models offered are kept.
    std::unique_ptr<ModalAnswerer> chooseCar(const QString &car)
    {
        // One answerer serves every modal of the install. Each modal that is not the car dialog is
        // accepted, so the install's own boxes never block the test.
        return std::make_unique<ModalAnswerer>([this, car](QWidget *modal) {
            if (modal != cars.get()) {
                ModalAnswerer::acceptBox(modal);
                return;
            }
            // The list is rebuilt each time the dialog opens, so a later install compares only
            // what that install offered.
            offered.clear();
            for (int i = 0; i < cars->ListBox1->count(); ++i)
                offered << cars->ListBox1->item(i)->text();
            // This records the row the dialog preselects before the test touches it. The first
            // install expects admiral, the first name of the sorted list.
            selectedOnOpening =
                cars->ListBox1->currentItem() ? cars->ListBox1->currentItem()->text() : QString();
            const auto found = cars->ListBox1->findItems(car, Qt::MatchExactly);
            // A car that the dialog does not offer is cancelled just like an empty one, so asking
            // for a taken car ends in a cancel.
            if (car.isEmpty() || found.isEmpty()) {
                cars->SpeedButton2->click();
                return;
            }
            // The found row is made current before SpeedButton1 is clicked, so the confirm reads
            // the chosen car.
            cars->ListBox1->setCurrentItem(found.first());
            cars->SpeedButton1->click();
        });
    }

    // This builds the list the dialog is expected to offer: every CarModel name not in taken,
    // sorted, so the comparison with offered checks both the filtering and the order.
    static QStringList allModelsBut(const QStringList &taken)
    {
        QStringList models;
        for (const char *model : CarModel)
            if (!taken.contains(QLatin1String(model)))
                models << QLatin1String(model);
        std::sort(models.begin(), models.end());
        return models;
    }

    // Filled by chooseCar's answerer each time the car dialog opens, and read by the tests after
    // settled().
    QStringList offered;
    QString selectedOnOpening;
};

TEST_F(InstallFrontEnd, GeneralModInstallsStraightFromThePackageFolderAndUninstalls)
{
    addGeneralMod("Gen.KOX");
    open();
    // Every modal is closed unanswered, and seen() must stay empty, so any box at all fails the
    // test.
    ModalAnswerer answerer([](QWidget *modal) { modal->close(); });

    clickRow("Gen.KOX");
    page()->installButton->click();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(answerer.seen().isEmpty()) << answerer.seen().join(u',').toStdString();
    EXPECT_EQ(readFile(game.file("readme.txt")), "hello");
    // A general mod's container records General, not a car name.
    EXPECT_EQ(installedAsIn("Gen.yil"), "General");
    EXPECT_TRUE(shownInstalled("Gen.KOX"));
    EXPECT_EQ(rowOf("Gen.KOX")->text(LocalModsModel::ColumnInstalledAs), "General");
    // The rebuild that follows the job drops the selection, so the row must be clicked again
    // before Uninstall is enabled.
    EXPECT_EQ(enabledButtons(), QString()) << "the engine's rebuild leaves no selection";

    clickRow("Gen.KOX");
    EXPECT_EQ(enabledButtons(), "uninstall");
    page()->uninstallButton->click();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(QFileInfo::exists(game.file("readme.txt")));
    EXPECT_FALSE(QFileInfo::exists(yil("Gen.yil")));
    EXPECT_FALSE(shownInstalled("Gen.KOX"));
    // An uninstalled row shows a single space in this column, not an empty string.
    EXPECT_EQ(rowOf("Gen.KOX")->text(LocalModsModel::ColumnInstalledAs), " ");
    EXPECT_TRUE(answerer.seen().isEmpty());
}

TEST_F(InstallFrontEnd, CarModInstallsAsTheChosenCarWhichIsThenTakenUntilUninstalled)
{
    // Each of these packages pairs with the container of the same base name added below, which
    // takes landstal, idaho and cheetah away from the car dialog.
    for (const char *name : {"l.kox", "i.kox", "ch.kox"})
        addCarMod(name);
    addContainer("l.yil", "landstal");
    addContainer("i.yil", "idaho");
    addContainer("ch.yil", "cheetah");
    addCarMod("car.kox");
    addCarMod("other.kox");
    open();

    auto answerer = chooseCar("pheonix");
    clickRow("car.kox");
    page()->installButton->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(offered, allModelsBut({"landstal", "idaho", "cheetah"}));
    EXPECT_EQ(offered.size(), 84);
    EXPECT_EQ(selectedOnOpening, "admiral");
    // The placeholders come out as pheonix, PHOENIX, PHEONIX and PHEONIX, and the file name itself
    // comes from %%CarFileName%% in the manifest.
    EXPECT_EQ(readFile(game.file("PHEONIX.txt")), "name=pheonix key=PHOENIX file=PHEONIX handling=PHEONIX");
    EXPECT_EQ(installedAsIn("car.yil"), "pheonix");
    EXPECT_FALSE(QFileInfo::exists(tempCopy("car.kox")));
    // The package still holds both of its %%CARFILENAME%% occurrences, so the placeholder
    // expansion never writes back into it.
    EXPECT_EQ(readFile(kox("car.kox")).count("%%CARFILENAME%%"), 2) << "the package itself stays as it was";
    // The column capitalises the car name, while the container keeps it in lower case.
    EXPECT_EQ(rowOf("car.kox")->text(LocalModsModel::ColumnInstalledAs), "Pheonix");
    // 0 marks a car as taken and -1 as free, as the empty-folder test shows for every car.
    EXPECT_EQ(form->library->carFree()[size_t(CarIndex("pheonix"))], 0);

    // The next car mod is not offered the car, and a cancel writes nothing.
    answerer = chooseCar(QString());
    clickRow("other.kox");
    page()->installButton->click();
    ASSERT_TRUE(settled());
    // pheonix is now missing from the list, because the first install took it.
    EXPECT_EQ(offered, allModelsBut({"landstal", "idaho", "cheetah", "pheonix"}));
    EXPECT_FALSE(QFileInfo::exists(yil("other.yil")));
    EXPECT_FALSE(QFileInfo::exists(tempCopy("other.kox")));

    clickRow("car.kox");
    page()->uninstallButton->click();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(QFileInfo::exists(game.file("PHEONIX.txt")));
    EXPECT_FALSE(QFileInfo::exists(yil("car.yil")));
    // Uninstalling gives the car back: its flag returns to -1, and the next dialog offers it
    // again.
    EXPECT_EQ(form->library->carFree()[size_t(CarIndex("pheonix"))], -1);

    answerer = chooseCar(QString()); // the dialog is the same window: a fresh answerer
    clickRow("other.kox");
    page()->installButton->click();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(offered.contains("pheonix"));
    // The only modal this answerer met is the car dialog, seen as Form7, so a cancelled install
    // shows no box.
    EXPECT_EQ(answerer->seen(), QStringList({"Form7"}));
}

TEST_F(InstallFrontEnd, AStaleCopyInTheTemporaryFolderIsNeverInstalled)
{
    addCarMod("car.kox");
    open();
    form->fn1->Stop(); // keep the row while its package changes below it
    clickRow("car.kox");

    // Left from an earlier run; the package itself has become empty since.
    writeFile(tempCopy("car.kox"),
              testsupport::frameMembers({{"KOX.XML", manifest({{"info", ""}}, fileCopy("stale.txt", "\\"))},
                                         {"STALE.TXT", "stale"}}));
    writeFile(kox("car.kox"), QByteArray());

    auto answerer = chooseCar("idaho");
    page()->installButton->click();
    ASSERT_TRUE(settled());
    // The error that ended the job comes once the run is over.
    EXPECT_TRUE(waitUntil([&] { return answerer->seen().size() >= 2; }));
    EXPECT_FALSE(QFileInfo::exists(game.file("stale.txt")));
    EXPECT_FALSE(QFileInfo::exists(yil("car.yil")));
    EXPECT_FALSE(QFileInfo::exists(tempCopy("car.kox")));
    // The error names the path in the temporary folder, not the package in the mods folder.
    EXPECT_TRUE(answerer->seen().contains("KOX Manager|Cannot open file " + tempCopy("car.kox")))
        << answerer->seen().join(u',').toStdString();
}

TEST_F(InstallFrontEnd, TheCopyIsRemovedWhenTheEngineRaises)
{
    addCarMod("car.kox");
    open();
    form->fn1->Stop();
    clickRow("car.kox");
    // The container cannot be written: a folder stands at its path.
    QDir().mkpath(yil("car.yil"));

    // The car is chosen, so the run gets as far as writing the container, which cannot be created.
    auto answerer = chooseCar("hotrina");
    page()->installButton->click();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(waitUntil([&] { return answerer->seen().size() >= 2; }));
    // The count is asserted first so that at(1) below cannot run past the end.
    ASSERT_GE(answerer->seen().size(), 2);
    EXPECT_TRUE(answerer->seen().at(1).startsWith("KOX Manager|Cannot "))
        << answerer->seen().join(u',').toStdString();
    EXPECT_FALSE(QFileInfo::exists(tempCopy("car.kox")));
    // The main window is enabled again after a failed job as well.
    EXPECT_TRUE(form->isEnabled());
}

TEST_F(InstallFrontEnd, RunningGameBlocksInstallAndUninstall)
{
    addGeneralMod("gen.kox");
    addGeneralMod("done.kox");
    addContainer("done.yil", "General");
    open();

    QWidget gameWindow;
    gameWindow.setWindowTitle(QStringLiteral("GTA: Vice City"));
    gameWindow.resize(200, 100);
    gameWindow.show();
    // The guard is not tested until findTopLevelWindow can see the window by its title.
    ASSERT_TRUE(waitUntil([] { return findTopLevelWindow(QStringLiteral("GTA: Vice City")); }, 10000));

    QList<QWidget *> owners;
    // The parent of every box is kept, so the test can check which window owns the refusals.
    ModalAnswerer answerer([&](QWidget *modal) {
        owners << modal->parentWidget();
        ModalAnswerer::acceptBox(modal);
    });
    clickRow("gen.kox");
    page()->installButton->click();
    ASSERT_TRUE(settled());
    clickRow("done.kox");
    page()->uninstallButton->click();
    ASSERT_TRUE(settled());
    // With no selection, the handlers still refuse with the same message, so the running-game
    // check comes before any look at the row.
    list()->clearSelection();
    page()->installButtonClick();
    page()->uninstallButtonClick();
    EXPECT_EQ(answerer.seen(), QStringList({"Error|Can't Install while game is running...",
                                            "Error|Can't Uninstall while game is running...",
                                            "Error|Can't Install while game is running...",
                                            "Error|Can't Uninstall while game is running..."}));
    // All four boxes are owned by the main window.
    EXPECT_EQ(owners, QList<QWidget *>(4, form.get()));
    EXPECT_FALSE(QFileInfo::exists(yil("gen.yil")));
    // The installed container is left alone by the refused uninstall.
    EXPECT_TRUE(QFileInfo::exists(yil("done.yil")));
    EXPECT_FALSE(QFileInfo::exists(game.file("readme.txt")));

    gameWindow.close();
    // The test waits until the window is gone, so later tests cannot trip the guard.
    ASSERT_TRUE(waitUntil([] { return !findTopLevelWindow(QStringLiteral("GTA: Vice City")); }, 10000));
}

// A second copy of the program holding the run lock: the install starts
// nothing and says why in a box.
TEST_F(InstallFrontEnd, AnotherRunningCopyMakesTheInstallRefuseWithABox)
{
    addGeneralMod("gen.kox");
    open();
    // The lock is taken on the program's mods/yil path while this program is already open, so only
    // the install meets it.
    testsupport::LockHolder otherCopy(program.file(QStringLiteral("mods/yil")));
    ASSERT_TRUE(otherCopy.locked());
    ModalAnswerer answerer(ModalAnswerer::acceptBox);

    clickRow("gen.kox");
    page()->installButton->click();
    ASSERT_TRUE(settled());
    // The box can come after settled() returns, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty(); }));
    EXPECT_EQ(answerer.seen(), QStringList({"KOX Manager|" + RunLock::busyMessage()}));
    EXPECT_FALSE(QFileInfo::exists(yil("gen.yil")));
    EXPECT_FALSE(QFileInfo::exists(game.file("readme.txt")));
    // The main window is enabled again after the refusal.
    EXPECT_TRUE(form->isEnabled());
}

// A job's end gives the main window back before the rebuild's rows arrive.
// Nothing the player does in that gap acts on the row of the older state:
// the package is installed once, and its uninstall gives the game's file
// back as it was.
TEST_F(InstallFrontEnd, NothingActsOnTheOldRowsBetweenAJobsEndAndTheNewRows)
{
    // CRLF line ends are kept so the uninstall can be checked byte for byte against the original.
    const QByteArray ini = "[sound]\r\nvolume=5\r\n";
    writeFile(game.file("game.ini"), ini);
    // The command's effect is checked below: mute=0 lands on a new line after the volume line.
    addPackage("gen.kox", manifest({{"title", "General mod"}, {"modtype", "0"}, {"info", ""}},
                                   "  <command param1=\"\\game.ini\" param2=\"volume\" "
                                   "param3=\"mute=0\">CONFIG_INSERTLINEB</command>\r\n"));
    open();
    ModalAnswerer answerer(ModalAnswerer::acceptBox);
    // Counts jobs started, so any second install from the gap would show up.
    int jobs = 0;
    QObject::connect(form->library, &ModLibrary::jobStarted, [&] { ++jobs; });

    bool inTheGap = false;
    QString buttonsInTheGap = QStringLiteral("<not reached>");
    // Connected after the progress window, which enables the main window.
    const QMetaObject::Connection gap = QObject::connect(form->library, &ModLibrary::jobFinished, [&] {
        // True only if the main window is already enabled while the library is still rebuilding,
        // which is the gap the test aims at.
        inTheGap = form->isEnabled() && form->library->rebuilding();
        buttonsInTheGap = enabledButtons();
        // Every way the player can act is tried in the gap: a real button click, a real
        // double-click on the row, the handlers called directly, and the Delete key.
        QTest::mouseClick(page()->installButton, Qt::LeftButton);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rectOf("gen.kox").center());
        page()->installButtonClick();
        page()->localmodslistDblClick();
        page()->localmodslistKeyDown(Qt::Key_Delete);
    });
    clickRow("gen.kox");
    page()->installButton->click();
    // The wait lasts until the new rows show the package installed, which means the rebuild has
    // delivered.
    ASSERT_TRUE(waitUntil([&] { return shownInstalled("gen.kox"); }));
    // The connection is dropped so that the uninstall's jobFinished below does not run the gap
    // actions again.
    QObject::disconnect(gap);
    ASSERT_TRUE(settled());
    // A double-click queued in the gap has run once the rows are shown.
    QCoreApplication::processEvents();
    ASSERT_TRUE(settled());

    EXPECT_TRUE(inTheGap);
    EXPECT_EQ(buttonsInTheGap, QString());
    // None of the gap actions started a second job.
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(readFile(game.file("game.ini")), "[sound]\r\nvolume=5\r\nmute=0\r\n");
    const QByteArray container = readFile(yil("gen.yil")).toLower();
    // Exactly one yil.xml member marker in the container, in either of its two forms, shows the
    // package was installed only once.
    EXPECT_EQ(container.count("|yil.xml|0sf") + container.count("|yil.xml|1sf"), 1);
    // The Delete key pressed in the gap did not remove the package.
    EXPECT_TRUE(QFileInfo::exists(kox("gen.kox")));
    EXPECT_TRUE(answerer.seen().isEmpty()) << answerer.seen().join(u',').toStdString();

    clickRow("gen.kox");
    page()->uninstallButton->click();
    ASSERT_TRUE(settled());
    // The uninstall gives back the file exactly as it was before the install.
    EXPECT_EQ(readFile(game.file("game.ini")), ini);
    EXPECT_FALSE(QFileInfo::exists(yil("gen.yil")));
}

TEST_F(InstallFrontEnd, DoubleClickInstallsOrUninstallsTheRow)
{
    addGeneralMod("gen.kox");
    open();
    ModalAnswerer answerer([](QWidget *modal) { modal->close(); });

    page()->localmodslistDblClick();
    // With no row selected, a double-click does nothing and shows no box.
    ASSERT_TRUE(settled()); // no row selected
    EXPECT_FALSE(QFileInfo::exists(yil("gen.yil")));

    // The first click of a double-click selects the row.
    const auto doubleClick = [&] {
        const QPoint centre = rectOf("gen.kox").center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, centre);
    };
    doubleClick();
    EXPECT_TRUE(waitUntil([&] { return shownInstalled("gen.kox"); }));
    EXPECT_EQ(readFile(game.file("readme.txt")), "hello");

    doubleClick();
    // The second double-click acts on the now-installed row, so it uninstalls.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(yil("gen.yil")); }));
    EXPECT_FALSE(QFileInfo::exists(game.file("readme.txt")));
    EXPECT_TRUE(answerer.seen().isEmpty());
}

} // namespace
