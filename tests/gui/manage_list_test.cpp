// The local mod list on the Manage page: rows from the packages' manifests
// and containers, the buttons, Delete, the keys, sorting, row colours and the
// folder watch.

#include "../services/damagedfiles.h"
#include "managefixture.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

using managetest::Field;
using managetest::manifest;
using testsupport::writeFile;

namespace {

class LocalModList : public managetest::ManageFixture
{
protected:
    // Rebuilds once more and returns how many boxes had come by the time its
    // list did: every box of the rebuild before was queued ahead of that
    // list. Then waits until this rebuild's own box has been answered.
    qsizetype boxesBeforeAnotherRebuild(const ModalAnswerer &answerer)
    {
        // -1 means the list has not come yet, so only the first listChanged is counted.
        qsizetype boxes = -1;
        const QMetaObject::Connection counting =
            QObject::connect(form->library, &ModLibrary::listChanged, [&] {
                if (boxes < 0)
                    boxes = answerer.seen().size() + (QApplication::activeModalWidget() ? 1 : 0);
            });
        rebuild();
        QObject::disconnect(counting);
        // seen() growing past the count shows that the box of this rebuild has been answered,
        // which leaves no modal open for the next step.
        EXPECT_TRUE(waitUntil([&] { return answerer.seen().size() > boxes; })) << "no box for the rebuild";
        return boxes;
    }
};

TEST_F(LocalModList, EmptyFolderGivesAnEmptyListWithEveryCarFree)
{
    open();
    EXPECT_EQ(rowCount(), 0);
    // 0 is the idle value; during a rebuild the flag reads -1.
    EXPECT_EQ(form->LoadingFlag, 0);
    for (qint32 flag : form->library->carFree())
        EXPECT_EQ(flag, -1);
    EXPECT_EQ(enabledButtons(), QString());
    EXPECT_EQ(model()->headerData(LocalModsModel::ColumnFileName, Qt::Horizontal, Qt::DisplayRole).toString(),
              "filename");
    // The file-name column is hidden, but it still has a header and still holds the row's file
    // name for lookups.
    EXPECT_TRUE(list()->isColumnHidden(LocalModsModel::ColumnFileName));
    // The object names stay as they are, so code that finds these widgets by name keeps working.
    EXPECT_EQ(form->findChild<QTreeView *>("localmodslist"), list());
    EXPECT_EQ(form->findChild<TImageList *>("ImageList1"), form->ImageList1);
}

TEST_F(LocalModList, RowsComeFromManifestsAndContainers)
{
    addPackage("a.kox", manifest({{"title", "Infernus Pack"},
                                  {"author", "Lance"},
                                  {"version", "1.2"},
                                  {"shortdesc", "Fast &amp; red"},
                                  {"modtype", "1"},
                                  {"info", "x"}}));
    addPackage("b.kox", manifest({{"title", "Hotel"},
                                  {"author", "Ken"},
                                  {"version", "2"},
                                  {"shortdesc", "A building"},
                                  {"modtype", "0"},
                                  {"info", "x"}}));
    addPackage("c.kox", manifest({{"title", "Boat"}, {"modtype", "2"}, {"info", "x"}}));
    addPackage("d.kox", manifest({{"title", "Car two"}, {"modtype", "1"}, {"info", "x"}}));
    addPackage("e.kox", manifest({{"title", "Skins"}, {"modtype", ""}, {"info", "x"}}));
    addContainer("b.yil", "General");
    addContainer("d.yil", "landstal");

    open();
    // Columns run title, version, type, installed-as, description, author and file. c, d and e
    // lack version, description and author, so they show b's values. Type 1 reads Car, while 0, 2
    // and an empty value read General. &amp; is shown decoded.
    EXPECT_EQ(rows(), (QList<QStringList>{
                          {"Infernus Pack", "1.2", "Car", " ", "Fast & red", "Lance", "a.kox"},
                          {"Hotel", "2", "General", "General", "A building", "Ken", "b.kox"},
                          {"Boat", "2", "General", " ", "A building", "Ken", "c.kox"},
                          {"Car two", "2", "Car", "Landstal", "A building", "Ken", "d.kox"},
                          {"Skins", "2", "General", " ", "A building", "Ken", "e.kox"},
                      }));
    EXPECT_FALSE(shownInstalled("a.kox"));
    EXPECT_TRUE(shownInstalled("b.kox"));
    EXPECT_TRUE(shownInstalled("d.kox"));
    // Index 0 is landstal, the car of d.yil.
    EXPECT_EQ(form->library->carFree()[0], 0) << "landstal is taken";
    // Only the one car is taken, so every other flag stays free.
    EXPECT_EQ(std::count(form->library->carFree().begin(), form->library->carFree().end(), -1), CarCount - 1);
}

TEST_F(LocalModList, EveryColumnFitsBesideALongDescription)
{
    addPackage("a.kox", manifest({{"title", "Long"},
                                  {"author", "Somebody With A Long Name"},
                                  {"shortdesc", QByteArray(400, 'w')},
                                  {"info", ""}}));
    open();
    const QHeaderView *header = list()->header();
    const int authorEnd = header->sectionViewportPosition(LocalModsModel::ColumnAuthor) +
                          header->sectionSize(LocalModsModel::ColumnAuthor);
    // The author column ends inside the viewport even beside a 400-character description.
    EXPECT_LE(authorEnd, list()->viewport()->width());
    EXPECT_GE(header->sectionSize(LocalModsModel::ColumnAuthor),
              list()->fontMetrics().horizontalAdvance("Somebody With A Long Name"));
    // The description column still keeps more than 100 pixels.
    EXPECT_GT(header->sectionSize(LocalModsModel::ColumnDescription), 100);
    // The tooltip carries the whole description, not a cut one.
    EXPECT_EQ(rowOf("a.kox")->toolTip(LocalModsModel::ColumnDescription), QString(400, 'w'));
}

TEST_F(LocalModList, HeldValuesCarryOverBetweenPackages)
{
    // The first package's values reach later ones that lack the elements;
    // values after the last "info" belong to the next package's rows.
    addPackage("1.kox", manifest({{"title", "One"},
                                  {"author", "Tommy"},
                                  {"version", "1"},
                                  {"shortdesc", "first"},
                                  {"modtype", "1"},
                                  {"info", ""},
                                  {"title", "Late"}}));
    addPackage("2.kox", manifest({{"info", ""}}));
    addPackage("3.kox", manifest({{"title", "No info"}, {"author", "Nobody"}}));
    addPackage("4.kox", manifest({{"title", "Twice"}, {"info", ""}, {"version", "2"}, {"info", ""}}));
    testsupport::writeFile(kox("5.kox"), testsupport::frameMembers({{"README.TXT", "no manifest"}}));
    addPackage("6.kox", manifest({{"title", "Installed"}, {"modtype", "0"}, {"info", ""}}));
    addContainer("6.yil", "idaho");
    // The container without an installed-as value shows the value held.
    addPackage("7.kox", manifest({{"title", "Bare container"}, {"info", ""}}));
    addContainer("7.yil", QByteArray());

    open();
    // Tracing this: 2.kox takes Late. 3.kox has no info, so it gets no row, yet its author Nobody
    // carries on. 4.kox has two info elements and so two rows, the second with version 2. 5.kox
    // has no manifest and no row. 7.kox's empty container shows the Idaho held from 6.kox.
    EXPECT_EQ(rows(), (QList<QStringList>{
                          {"One", "1", "Car", " ", "first", "Tommy", "1.kox"},
                          {"Late", "1", "Car", " ", "first", "Tommy", "2.kox"},
                          {"Twice", "1", "Car", " ", "first", "Nobody", "4.kox"},
                          {"Twice", "2", "Car", " ", "first", "Nobody", "4.kox"},
                          {"Installed", "2", "General", "Idaho", "first", "Nobody", "6.kox"},
                          {"Bare container", "2", "General", "Idaho", "first", "Nobody", "7.kox"},
                      }));
    // Index 1 is idaho, the car of 6.yil.
    EXPECT_EQ(form->library->carFree()[1], 0) << "idaho is taken";
    EXPECT_EQ(std::count(form->library->carFree().begin(), form->library->carFree().end(), -1), CarCount - 1)
        << "the held, upper-cased value names no car";
}

TEST_F(LocalModList, UpperCaseExtensionFindsItsContainer)
{
    addPackage("MOD.KOX", manifest({{"title", "Upper"}, {"info", ""}}));
    // A lower-case .yil is found for a package whose extension is .KOX.
    addContainer("MOD.yil", "General");
    open();
    ASSERT_EQ(column(LocalModsModel::ColumnFileName), QStringList({"MOD.KOX"}));
    EXPECT_TRUE(form->library->modinstalled("MOD.KOX"));
    EXPECT_TRUE(shownInstalled("MOD.KOX"));
}

TEST_F(LocalModList, ButtonsFollowTheSelection)
{
    addPackage("local.kox", manifest({{"title", "Local"}, {"info", ""}}));
    addPackage("installed.kox", manifest({{"title", "Installed"}, {"info", ""}}));
    addContainer("installed.yil", "General");
    open();
    EXPECT_EQ(enabledButtons(), QString());

    clickRow("local.kox");
    // The enabled buttons are listed in the order install, uninstall, delete, separated by spaces.
    EXPECT_EQ(enabledButtons(), "install delete");
    clickRow("installed.kox");
    EXPECT_EQ(enabledButtons(), "uninstall");

    // Neither a click below the rows nor a Ctrl+click on the selected row
    // leaves the list without a selection.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(5, list()->viewport()->height() - 5));
    EXPECT_EQ(selectedCount(), 1);
    EXPECT_EQ(enabledButtons(), "uninstall");
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      rectOf("installed.kox").center());
    EXPECT_EQ(selectedCount(), 1);
    EXPECT_EQ(enabledButtons(), "uninstall");
    // With the selection gone (from the program), the next click finds it so.
    list()->clearSelection();
    EXPECT_EQ(enabledButtons(), QString());

    // A rebuild leaves no row selected.
    clickRow("local.kox");
    rebuild();
    // A rebuild clears the selection, so the buttons go back to none.
    EXPECT_EQ(selectedCount(), 0);
    EXPECT_EQ(enabledButtons(), QString());
}

TEST_F(LocalModList, DeleteRemovesALocalPackageOnlyAndTheWatchDropsItsRow)
{
    addPackage("local.kox", manifest({{"title", "Local"}, {"info", ""}}));
    addPackage("keyed.kox", manifest({{"title", "Keyed"}, {"info", ""}}));
    addPackage("installed.kox", manifest({{"title", "Installed"}, {"info", ""}}));
    addContainer("installed.yil", "General");
    open();
    ModalAnswerer answerer(ModalAnswerer::acceptBox);

    clickRow("installed.kox");
    page()->deleteButtonClick(); // its button is disabled for an installed row
    // The handler refuses on an installed row even when it is called with the button disabled, and
    // both files stay.
    EXPECT_EQ(answerer.seen(), QStringList({"KOX Manager|Uninstall the mod before trying to delete it!"}));
    EXPECT_TRUE(QFileInfo::exists(kox("installed.kox")));
    EXPECT_TRUE(QFileInfo::exists(yil("installed.yil")));

    clickRow("local.kox");
    page()->deleteButton->click();
    // The file goes at once, while the row goes only when the folder watch rebuilds the list.
    EXPECT_FALSE(QFileInfo::exists(kox("local.kox")));
    EXPECT_EQ(enabledButtons(), QString());
    EXPECT_TRUE(waitUntil([&] { return !rowOf("local.kox"); }));

    clickRow("keyed.kox");
    // The Delete key removes an uninstalled package without any box, just like the button.
    QTest::keyClick(list(), Qt::Key_Delete);
    EXPECT_FALSE(QFileInfo::exists(kox("keyed.kox")));
    EXPECT_TRUE(waitUntil([&] { return !rowOf("keyed.kox"); }));
    EXPECT_EQ(column(LocalModsModel::ColumnFileName), QStringList({"installed.kox"}));
    // Only the earlier refusal box was seen, so deleting uninstalled packages shows no box.
    EXPECT_EQ(answerer.seen().size(), 1);

    // Del on an installed row does nothing: its Delete button is disabled.
    clickRow("installed.kox");
    QTest::keyClick(list(), Qt::Key_Delete);
    EXPECT_EQ(answerer.seen().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(kox("installed.kox")));
}

// A package that cannot be deleted says so, and stays with its row; the
// same Delete then works once the obstacle is gone.
TEST_F(LocalModList, AFailedDeleteSaysSoInABox)
{
    addPackage("stuck.kox", manifest({{"title", "Stuck"}, {"info", ""}}));
    open();
    form->fn1->Stop(); // keep the row while its file changes below it
    clickRow("stuck.kox");
    ASSERT_EQ(enabledButtons(), "install delete");
    // A folder with a file in it stands where the package was: no unlink
    // removes it, whoever runs the test.
    QFile::remove(kox("stuck.kox"));
    writeFile(kox("stuck.kox/inside.txt"), "x");

    ModalAnswerer answerer(ModalAnswerer::acceptBox);
    page()->deleteButton->click();
    // Exactly one box, reading the title, the path, ": " and then the reason.
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_TRUE(
        answerer.seen().first().startsWith("KOX Manager|Cannot delete file " + kox("stuck.kox") + ": "))
        << answerer.seen().first().toStdString();
    EXPECT_TRUE(QFileInfo::exists(kox("stuck.kox/inside.txt")));
    // The row stays, because nothing was removed for the watch to report.
    EXPECT_TRUE(rowOf("stuck.kox"));

    QDir(kox("stuck.kox")).removeRecursively();
    writeFile(kox("stuck.kox"), "package");
    clickRow("stuck.kox");
    QTest::keyClick(list(), Qt::Key_Delete);
    EXPECT_FALSE(QFileInfo::exists(kox("stuck.kox")));
    // No second box: the Delete key works silently once a plain file is back.
    EXPECT_EQ(answerer.seen().size(), 1) << answerer.seen().join(u',').toStdString();
}

TEST_F(LocalModList, F5ReadsTheFolderAgain)
{
    open();
    // With the watch stopped, only F5 can bring the new package in, which the empty row count
    // below confirms.
    form->fn1->Stop();
    addPackage("new.kox", manifest({{"title", "New"}, {"info", ""}}));
    EXPECT_EQ(rowCount(), 0);
    QSignalSpy started(form->library, &ModLibrary::rebuildStarted);
    QTest::keyClick(list(), Qt::Key_F5);
    // Exactly one rebuildStarted comes from the key press.
    EXPECT_EQ(started.size(), 1) << "F5 starts the rebuild";
    ASSERT_TRUE(settled());
    EXPECT_EQ(column(LocalModsModel::ColumnTitle), QStringList({"New"}));
}

TEST_F(LocalModList, TheWatchFollowsPackagesAndContainers)
{
    addPackage("old.kox", manifest({{"title", "Old"}, {"info", ""}}));
    open();
    ASSERT_EQ(column(LocalModsModel::ColumnTitle), QStringList({"Old"}));

    // As the link downloader stores a package: written aside, then renamed.
    addPackage("new.part", manifest({{"title", "Arrived"}, {"modtype", "1"}, {"info", ""}}));
    ASSERT_TRUE(QFile::rename(kox("new.part"), kox("new.kox")));
    // The row appears once the rename gives the package its .kox name.
    EXPECT_TRUE(waitUntil([&] { return bool(rowOf("new.kox")); }));

    QFile::remove(kox("old.kox"));
    EXPECT_TRUE(waitUntil([&] { return !rowOf("old.kox"); }));

    addContainer("new.yil", "cheetah");
    EXPECT_TRUE(waitUntil([&] { return shownInstalled("new.kox"); }));
    EXPECT_EQ(rowOf("new.kox")->text(LocalModsModel::ColumnInstalledAs), "Cheetah");
    // Index 14 is cheetah, the car of the new container.
    EXPECT_EQ(form->library->carFree()[14], 0);
}

TEST_F(LocalModList, AChangeDuringARebuildIsReadAfterIt)
{
    // Twenty packages keep the rebuild long enough that the timer gets a turn while LoadingFlag is
    // -1.
    for (int i = 0; i < 20; ++i)
        addPackage(QStringLiteral("p%1.kox").arg(i, 2, 10, QLatin1Char('0')),
                   manifest({{"title", "Package"}, {"author", "A"}, {"info", ""}}));
    open();
    // Only this test's signal reports the change.
    form->fn1->Stop();

    bool changed = false;
    QTimer duringRebuild;
    QObject::connect(&duringRebuild, &QTimer::timeout, [&] {
        // The package is added only once and only while a rebuild runs, which the flag shows as
        // -1.
        if (changed || form->LoadingFlag != -1)
            return;
        changed = true;
        addPackage("zz.kox", manifest({{"title", "Late arrival"}, {"info", ""}}));
        // The watch is stopped, so the change is reported by hand.
        Q_EMIT form->fn1->DirectoryChanged();
    });
    // A zero timeout fires on every turn of the event loop.
    duringRebuild.start(0);
    QTest::keyClick(list(), Qt::Key_F5);
    ASSERT_TRUE(settled());
    duringRebuild.stop();

    ASSERT_TRUE(changed) << "the rebuild gave the event loop no turn";
    EXPECT_EQ(form->LoadingFlag, 0);
    EXPECT_TRUE(rowOf("zz.kox"));
    // The 20 packages plus zz.kox show that the change was read after the rebuild that was
    // running.
    EXPECT_EQ(rowCount(), 21);
}

TEST_F(LocalModList, SortByAColumnSurvivesARebuild)
{
    addPackage("a.kox", manifest({{"title", "Alpha"}, {"author", "carl"}, {"info", ""}}));
    addPackage("b.kox", manifest({{"title", "Beta"}, {"author", "Ann"}, {"info", ""}}));
    addPackage("c.kox", manifest({{"title", "Gamma"}, {"author", "Bob"}, {"info", ""}}));
    open();
    EXPECT_EQ(column(LocalModsModel::ColumnTitle), QStringList({"Alpha", "Beta", "Gamma"}));

    QHeaderView *header = list()->header();
    // The click lands at the centre of the section, in the header's own viewport.
    const auto clickHeader = [&](int section) {
        const QPoint centre(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    };
    clickHeader(LocalModsModel::ColumnAuthor);
    EXPECT_EQ(column(LocalModsModel::ColumnAuthor), QStringList({"Ann", "Bob", "carl"}));
    rebuild();
    // The sort column and its order stay in place across the rebuild.
    EXPECT_EQ(column(LocalModsModel::ColumnAuthor), QStringList({"Ann", "Bob", "carl"}));

    clickHeader(LocalModsModel::ColumnAuthor);
    // A second click on the same header reverses the order.
    EXPECT_EQ(column(LocalModsModel::ColumnAuthor), QStringList({"carl", "Bob", "Ann"}));
    rebuild();
    EXPECT_EQ(column(LocalModsModel::ColumnAuthor), QStringList({"carl", "Bob", "Ann"}));

    clickHeader(LocalModsModel::ColumnTitle);
    EXPECT_EQ(column(LocalModsModel::ColumnTitle), QStringList({"Alpha", "Beta", "Gamma"}));
}

TEST_F(LocalModList, RowsAlternateAndASelectionWithoutFocusIsBlue)
{
    for (const char *name : {"a.kox", "b.kox", "c.kox"})
        addPackage(name, manifest({{"title", "T"}, {"version", "1"}, {"info", ""}}));
    open();
    // Right end of the Version cell, where no text is drawn.
    const auto background = [&](const QString &file) {
        const QRect row = rectOf(file);
        const int x = list()->header()->sectionViewportPosition(LocalModsModel::ColumnVersion) +
                      list()->header()->sectionSize(LocalModsModel::ColumnVersion) - 3;
        // The colour is read from a grab of the viewport, so it is the painted pixel, not the
        // model's data.
        return list()->viewport()->grab().toImage().pixelColor(x, row.center().y());
    };
    // Rows 0 and 2 are tinted and row 1 is white.
    EXPECT_EQ(background("a.kox"), QColor(243, 244, 254));
    EXPECT_EQ(background("b.kox"), QColor(Qt::white));
    EXPECT_EQ(background("c.kox"), QColor(243, 244, 254));

    rowOf("b.kox")->setSelected(true);
    list()->clearFocus();
    // A selected row is painted blue even when the list has no focus.
    EXPECT_EQ(background("b.kox"), QColor(0, 0, 255));

    // Index 4 gets the tint and index 3 white, matching the painted rows: even indexes are tinted.
    EXPECT_EQ(ManagePage::localmodslistDrawItem(4, true, true), QColor(243, 244, 254));
    EXPECT_EQ(ManagePage::localmodslistDrawItem(3, false, true), QColor(Qt::white));
}

TEST_F(LocalModList, ADamagedPackageIsReportedAndTheOthersStillShow)
{
    addPackage("a.kox", manifest({{"title", "Before"}, {"info", ""}}));
    // A compressed manifest whose stream is cut short.
    writeFile(kox("b.kox"),
              "!KOX.XML!1sf" + testsupport::zlibCompress(manifest({{"info", ""}})).left(6) + "!KOX.XML!ef");
    addPackage("c.kox", manifest({{"title", "After"}, {"info", ""}}));
    ModalAnswerer answerer(ModalAnswerer::acceptBox);
    open();
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty(); }));
    // The damaged package gave one box, which came before the next rebuild's list.
    EXPECT_EQ(boxesBeforeAnotherRebuild(answerer), 1);
    // The next rebuild reports the same damage again in a box of its own.
    EXPECT_EQ(answerer.seen().last(), answerer.seen().first());
    EXPECT_TRUE(answerer.seen().first().startsWith("KOX Manager|Cannot extract KOX.XML"))
        << answerer.seen().first().toStdString();
    // The damaged package keeps a row named by its file.
    EXPECT_EQ(column(LocalModsModel::ColumnTitle), QStringList({"Before", "b.kox", "After"}));
    EXPECT_EQ(form->LoadingFlag, 0);
    EXPECT_TRUE(list()->isEnabled());
}

// A container that cannot be read keeps its package's row, whose package
// may be deleted; a folder named like a container makes nothing installed.
// Every failure of one rebuild comes in one box.
TEST_F(LocalModList, UnreadableContainersKeepTheirRowsAndAllFailuresShowInOneBox)
{
    addPackage("damaged.kox", manifest({{"title", "Damaged"}, {"info", ""}}));
    // A file of damaged bytes stands where the container should be.
    writeFile(yil("damaged.yil"), damagedfiles::container());
    addPackage("folder.kox", manifest({{"title", "Folder"}, {"info", ""}}));
    QDir().mkpath(yil("folder.yil"));
    // A damaged package lies in the same folder.
    writeFile(kox("broken.kox"), damagedfiles::package());
    ModalAnswerer answerer(ModalAnswerer::acceptBox);
    open();
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty(); }));
    // The rebuild gave a single box for all its failures.
    EXPECT_EQ(boxesBeforeAnotherRebuild(answerer), 1);
    EXPECT_EQ(answerer.seen().last(), answerer.seen().first());
    // One line per failure: the package comes first and the container after it.
    const QStringList lines = answerer.seen().first().split(u'\n');
    ASSERT_EQ(lines.size(), 2) << answerer.seen().first().toStdString();
    EXPECT_TRUE(lines.at(0).contains("broken.kox"));
    EXPECT_TRUE(lines.at(1).contains("damaged.yil"));
    // The broken package keeps a row named by its file, and both packages with bad containers keep
    // their titled rows.
    EXPECT_EQ(column(LocalModsModel::ColumnTitle), QStringList({"broken.kox", "Damaged", "Folder"}));
    EXPECT_TRUE(shownInstalled("damaged.kox"));
    // A folder named like a container does not mark its package installed.
    EXPECT_FALSE(shownInstalled("folder.kox"));

    clickRow("broken.kox");
    // The broken package's row offers Delete only.
    EXPECT_EQ(enabledButtons(), "delete");

    clickRow("folder.kox");
    EXPECT_EQ(enabledButtons(), "install delete");
    clickRow("damaged.kox");
    // The unreadable container still counts as installed, and unlike a readable installed row it
    // offers Delete too.
    EXPECT_EQ(enabledButtons(), "uninstall delete");
    page()->deleteButton->click();
    EXPECT_FALSE(QFileInfo::exists(kox("damaged.kox")));
    EXPECT_TRUE(QFileInfo::exists(yil("damaged.yil"))) << "the backups it may hold stay";
    EXPECT_TRUE(waitUntil([&] { return !rowOf("damaged.kox"); }));
}

TEST_F(LocalModList, RowsAreThirteenPixelsHigh)
{
    addPackage("a.kox", manifest({{"title", "A"}, {"info", ""}}));
    addPackage("b.kox", manifest({{"title", "B"}, {"info", ""}}));
    open();
    EXPECT_EQ(rectOf("a.kox").height(), 13);
    // The second row starts 13 pixels below the first, so the rows have no spacing between them.
    EXPECT_EQ(rectOf("b.kox").top() - rectOf("a.kox").top(), 13);
}

} // namespace
