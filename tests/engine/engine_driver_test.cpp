// The install and uninstall drivers: step lines, the stored uninstall script,
// fatal errors inside and outside the command loop, the read-only reset and
// one run at a time.

#include "enginefixture.h"
#include "platform/core/error.h"

using enginetest::Command;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Adds nothing to EngineTest. It only groups the driver tests.
class Driver : public enginetest::EngineTest
{
};

TEST_F(Driver, UninstallRestoresEveryByteTheInstallChanged)
{
    // Four files, one of them binary, for a copy over, a delete, a move and a second delete.
    writeFile(gameFile(QStringLiteral("data/handling.cfg")), "original handling");
    writeFile(gameFile(QStringLiteral("models/car.dff")), QByteArray("\0\1\2\3", 4));
    writeFile(gameFile(QStringLiteral("text/old.txt")), "to move");
    writeFile(gameFile(QStringLiteral("remove/me.txt")), "deleted");
    const QMap<QString, QByteArray> before = snapshot();

    // The six commands cover every kind of change. HANDLING.CFG replaces data/handling.cfg, and
    // EXTRA.TXD goes into a folder that the script makes.
    install({{QStringLiteral("FILE_COPY"), {QStringLiteral("handling.cfg"), QStringLiteral("\\data\\")}},
             {QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\mods")}},
             {QStringLiteral("FILE_COPY"), {QStringLiteral("extra.txd"), QStringLiteral("\\mods\\")}},
             {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\models\\car.dff")}},
             {QStringLiteral("FILE_MOVE"),
              {QStringLiteral("\\text\\old.txt"), QStringLiteral("\\text\\new.txt")}},
             {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\remove\\me.txt")}}},
            {{"HANDLING.CFG", "modded handling", true}, {"EXTRA.TXD", "texture"}});
    EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
        << observer.lines.join(u'\n').toStdString();
    // The install must change the tree, or the equality after the uninstall would prove nothing.
    EXPECT_NE(snapshot(), before);

    uninstall();
    EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
        << observer.lines.join(u'\n').toStdString();
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(QFile::exists(container()));
}

// The second of three commands raises: the fatal line ends the loop, and the
// uninstall script still holds what was done before.
TEST_F(Driver, FatalInstallStillStoresTheUninstallInformation)
{
    install({{QStringLiteral("FILE_COPY"), {QStringLiteral("a.txt"), QStringLiteral("\\")}},
             {QStringLiteral("FILE_COPY"), {QStringLiteral("b.txt"), QStringLiteral("\\missing\\")}},
             {QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\never")}}},
            {{"A.TXT", "a"}, {"B.TXT", "b"}});

    const QStringList &lines = observer.lines;
    // Nine lines: six before the fatal one, which match the first six of a normal log with both
    // copy traces; then the FATAL line; then Generating Uninstall Info... and All Done.
    ASSERT_EQ(lines.size(), 9) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.mid(0, 6),
              installLog({QStringLiteral("File_copy( a.txt , ") + game() + QStringLiteral("\\ );"),
                          QStringLiteral("File_copy( b.txt , ") + game() + QStringLiteral("\\missing\\ );")})
                  .mid(0, 6));
    EXPECT_TRUE(lines.at(6).startsWith(QStringLiteral("FATAL - Cannot create file ")))
        << lines.at(6).toStdString();
    // The failed path ends in missing/b.txt with a forward slash, and the message runs on to the
    // dash with no space between.
    EXPECT_TRUE(lines.at(6).endsWith(QStringLiteral("missing/b.txt- Installation will now halt.")))
        << lines.at(6).toStdString();
    EXPECT_EQ(lines.mid(7),
              (QStringList{QStringLiteral("Generating Uninstall Info..."), QStringLiteral("All Done")}));
    EXPECT_FALSE(QFileInfo::exists(gameFile(QStringLiteral("never"))));
    // The copy that failed wrote nothing, so nothing stands for it.
    EXPECT_EQ(storedScript(),
              scriptWith({QStringLiteral("      <command param1=\"\\a.txt\">file_delete</command>")}));
    // The uninstall script is still produced after the fatal event, and before the packages and
    // finished events.
    EXPECT_EQ(observer.events,
              (QStringList{QStringLiteral("started"), QStringLiteral("fatal"), QStringLiteral("script"),
                           QStringLiteral("packages"), QStringLiteral("finished")}));
    // With three commands the maximum is 2. Only positions 0 and 1 are reported, because the loop
    // ends at the second command.
    EXPECT_EQ(observer.maximum, 2);
    EXPECT_EQ(observer.positions, (QList<int>{0, 1}));
    EXPECT_EQ(observer.shownScript, storedScript());

    // The uninstall removes the one copied file, then the container.
    uninstall();
    EXPECT_FALSE(QFile::exists(gameFile(QStringLiteral("a.txt"))));
    EXPECT_FALSE(QFile::exists(container()));
}

TEST_F(Driver, FatalUninstallKeepsTheContainerAndCanBeRunAgain)
{
    writeFile(gameFile(QStringLiteral("sub/a.txt")), "saved");
    install({{QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\made")}},
             {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\sub\\a.txt")}}});
    ASSERT_TRUE(QDir(gameFile(QStringLiteral("sub"))).removeRecursively());

    // Clearing these makes the checks below see only this uninstall's events and positions.
    observer.events.clear();
    observer.positions.clear();
    uninstall();
    // Seven lines: four lead lines, the File_copy trace, the FATAL line and All Done, with no
    // Generating line. The file_copy runs first because it undoes the install's last command.
    EXPECT_EQ(observer.lines.size(), 7) << observer.lines.join(u'\n').toStdString();
    EXPECT_EQ(observer.lines.at(4),
              QStringLiteral("File_copy( a.txt , ") + game() + QStringLiteral("\\sub\\ );"));
    EXPECT_TRUE(observer.lines.at(5).startsWith(QStringLiteral("FATAL - Cannot create file ")));
    EXPECT_TRUE(observer.lines.at(5).endsWith(QStringLiteral("- Installation will now halt.")));
    EXPECT_EQ(observer.lines.at(6), QStringLiteral("All Done"));
    // The container survives the fatal uninstall, so the backup of a.txt is not lost.
    EXPECT_TRUE(QFile::exists(container()));
    EXPECT_TRUE(QFileInfo(gameFile(QStringLiteral("made"))).isDir()) << "the loop ended before folder_delete";
    // Unlike in the install, packages comes before script here.
    EXPECT_EQ(observer.events,
              (QStringList{QStringLiteral("started"), QStringLiteral("fatal"), QStringLiteral("packages"),
                           QStringLiteral("script"), QStringLiteral("finished")}));
    EXPECT_EQ(observer.maximum, 1);
    EXPECT_EQ(observer.positions, (QList<int>{1, 1}));

    // With sub made again, a second uninstall from the kept container completes both commands.
    QDir().mkpath(gameFile(QStringLiteral("sub")));
    uninstall();
    EXPECT_EQ(readFile(gameFile(QStringLiteral("sub/a.txt"))), "saved");
    EXPECT_FALSE(QFileInfo::exists(gameFile(QStringLiteral("made"))));
    EXPECT_FALSE(QFile::exists(container()));
}

// An install that stopped before storing its script leaves backups behind:
// the container stays so that they are not lost.
TEST_F(Driver, ContainerWithoutUninstallScriptIsKept)
{
    // A container that holds a backup but no script.
    ContainerWriter(container()).addData("backup", QStringLiteral("a.txt"));
    uninstall();
    // The missing script is an ERROR, not a FATAL. The run still goes through Processing
    // commands... and ends with All Done.
    EXPECT_EQ(observer.lines,
              (QStringList{QStringLiteral("Uninstalling..."), QStringLiteral("Checking file flags..."),
                           QStringLiteral("Loading Script..."),
                           QStringLiteral("ERROR - No uninstall script in ") + container() +
                               QStringLiteral(", the container is kept"),
                           QStringLiteral("Processing commands..."), QStringLiteral("All Done")}));
    EXPECT_TRUE(QFile::exists(container()));
}

TEST_F(Driver, UnknownNamesArePassedOverAndCountInTheProgress)
{
    // installmod is called directly so that the installed-as name can hold & and quotes. The
    // unknown name and the empty name are passed over, and the lower-case folder_make still runs.
    ASSERT_TRUE(engine.installmod(folders(),
                                  package({{QStringLiteral("NOT_A_COMMAND"), {QStringLiteral("x")}},
                                           {QString(), {}},
                                           {QStringLiteral("folder_make"), {QStringLiteral("\\m")}}}),
                                  QStringLiteral("cheetah & \"co\"")));
    EXPECT_EQ(observer.lines, installLog({QStringLiteral("Folder_Make( \\m );")}));
    // All three commands advance the progress, the two skipped ones included.
    EXPECT_EQ(observer.positions, (QList<int>{0, 1, 2}));
    // The installed-as name is XML-escaped: & becomes &amp; and each quote becomes &quot;.
    EXPECT_EQ(storedScript(),
              (QStringList{QStringLiteral("<uninstallscript>"),
                           QStringLiteral("      <installedas>cheetah &amp; &quot;co&quot;</installedas>"),
                           QStringLiteral("      <command param1=\"\\m\">folder_delete</command>"),
                           QStringLiteral("</uninstallscript>")}));

    uninstall();
    // The uninstall's positions come after the install's three. Its single command reports 0 and
    // 0.
    EXPECT_EQ(observer.positions.mid(3), (QList<int>{0, 0}));
    EXPECT_FALSE(QFile::exists(container()));
}

TEST_F(Driver, EmptyScriptStoresAnEmptyUninstallScriptAndUninstallsCleanly)
{
    install({});
    EXPECT_EQ(observer.lines, installLog({}));
    EXPECT_EQ(observer.maximum, 0);
    EXPECT_EQ(storedScript(), scriptWith({}));
    uninstall();
    EXPECT_EQ(observer.lines, uninstallLog({}));
    EXPECT_FALSE(QFile::exists(container()));
}

TEST_F(Driver, ErrorOutsideTheLoopEndsTheRunAndReachesTheCaller)
{
    // A package path that does not exist makes installmod throw after Loading Script.... Only the
    // started and finished events fire, and the engine is idle again.
    EXPECT_THROW(
        engine.installmod(folders(), root.file(QStringLiteral("kox/missing.kox")), QStringLiteral("General")),
        KoxError);
    EXPECT_EQ(observer.lines.last(), QStringLiteral("Loading Script..."));
    EXPECT_EQ(observer.events, (QStringList{QStringLiteral("started"), QStringLiteral("finished")}));
    EXPECT_FALSE(engine.running());

    observer.lines.clear();
    // A missing container makes uninstallmod throw at the same step.
    EXPECT_THROW(engine.uninstallmod(folders(), container(QStringLiteral("missing"))), KoxError);
    EXPECT_EQ(observer.lines.last(), QStringLiteral("Loading Script..."));
}

TEST_F(Driver, OneRunAtATime)
{
    // Both flags start true, so the test fails if the callback never runs.
    bool nestedInstall = true;
    bool nestedUninstall = true;
    // Fires while the outer install is at its command step. Both nested calls must return false
    // instead of running.
    observer.onLine = [&](const QString &line) {
        if (line == QStringLiteral("Processing commands...")) {
            nestedInstall = engine.installmod(folders(), package({}, {}, QStringLiteral("other")),
                                              QStringLiteral("General"));
            nestedUninstall = engine.uninstallmod(folders(), container());
        }
    };
    install({});
    EXPECT_FALSE(nestedInstall);
    EXPECT_FALSE(nestedUninstall);
    EXPECT_EQ(observer.lines.filter(QStringLiteral("Installing...")).size(), 1);
    // The nested install left no container behind.
    EXPECT_FALSE(QFile::exists(container(QStringLiteral("other"))));
}

TEST_F(Driver, ReadOnlyFlagsAreClearedOnceAndLinksAreLeftAlone)
{
    writeFile(gameFile(QStringLiteral("locked/file.txt")), "x");
    writeFile(root.file(QStringLiteral("elsewhere/outside.txt")), "y");
    const QString lockedFile = gameFile(QStringLiteral("locked/file.txt"));
    const QString outside = root.file(QStringLiteral("elsewhere/outside.txt"));
    // Read permission for owner and user, with no write permission.
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadUser;
    ASSERT_TRUE(QFile::setPermissions(lockedFile, readOnly));
    ASSERT_TRUE(QFile::setPermissions(outside, readOnly));
    // The folder keeps its execute bits so that it can still be entered.
    ASSERT_TRUE(QFile::setPermissions(gameFile(QStringLiteral("locked")),
                                      readOnly | QFileDevice::ExeOwner | QFileDevice::ExeUser));
    // A link from the game folder to elsewhere, where a read-only file also lies.
    ASSERT_TRUE(QFile::link(root.file(QStringLiteral("elsewhere")), gameFile(QStringLiteral("link"))));

    install({});
    // The folder is reset before the file inside it, and nothing reached through the link is
    // reset.
    EXPECT_EQ(
        observer.lines.mid(1, 4),
        (QStringList{QStringLiteral("Checking file flags..."),
                     QStringLiteral("Reset readonly flag on file - ") + gameFile(QStringLiteral("locked")),
                     QStringLiteral("Reset readonly flag on file - ") + lockedFile,
                     QStringLiteral("Loading Script...")}));
    EXPECT_TRUE(QFileInfo(lockedFile).permissions() & QFileDevice::WriteOwner);
    EXPECT_FALSE(QFileInfo(outside).permissions() & QFileDevice::WriteOwner);

    uninstall();
    // The flags are already clear, so the uninstall resets nothing.
    EXPECT_EQ(observer.lines.filter(QStringLiteral("Reset readonly")).size(), 0);
}

// Holds one expected container path for a given yil folder and package path.
struct ContainerName
{
    const char *yilDir;
    const char *package;
    const char *container;
};

class ContainerNames : public ::testing::TestWithParam<ContainerName>
{
};

TEST_P(ContainerNames, FollowThePackagesFileName)
{
    // The container goes in the yil folder, named after the package file with its last extension
    // replaced by .yil.
    EXPECT_EQ(InstallEngine::containerPathFor(QString::fromLatin1(GetParam().yilDir),
                                              QString::fromLatin1(GetParam().package)),
              QString::fromLatin1(GetParam().container));
}

// The cases cover a yil folder with and without a trailing separator, a name with a dot inside it
// (only the last extension goes), a package with no extension, and a Windows path with an
// upper-case .KOX.
INSTANTIATE_TEST_SUITE_P(
    Driver, ContainerNames,
    ::testing::Values(ContainerName{"/p/mods/yil/", "/p/mods/kox/1234.kox", "/p/mods/yil/1234.yil"},
                      ContainerName{"/p/mods/yil", "/tmp/car mod.v2.kox", "/p/mods/yil/car mod.v2.yil"},
                      ContainerName{"/y/", "/tmp/noextension", "/y/noextension.yil"},
                      ContainerName{"/y/", "C:\\mods\\kox\\x.KOX", "/y/x.yil"}));

} // namespace
