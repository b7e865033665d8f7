// FILE_COPY, FILE_DELETE, FILE_MOVE, FOLDER_DELETE and FOLDER_MAKE, installed
// and uninstalled through the engine on a game folder made by the test.

#include "enginefixture.h"

using enginetest::Command;
using enginetest::inverse;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Adds nothing to EngineTest. It only groups the command tests.
class FileCommands : public enginetest::EngineTest
{
};

TEST_F(FileCommands, CopyOverAnExistingFileBacksItUpAndUninstallRestoresIt)
{
    // 13 bytes: old bytes (9), CR LF (2), a NUL and x. The explicit size keeps the byte after the
    // NUL.
    writeFile(gameFile(QStringLiteral("data/a.txt")), QByteArray("old bytes\r\n\0x", 13));
    install({{QStringLiteral("file_copy"), {QStringLiteral("a.txt"), QStringLiteral("\\data\\")}}},
            {{"A.TXT", "new bytes"}});

    // A copy over an existing file is traced as a File_delete of the old file, then the File_copy.
    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("File_delete( ") + game() + QStringLiteral("\\data\\a.txt );"),
                          QStringLiteral("File_copy( a.txt , ") + game() + QStringLiteral("\\data\\ );")}));
    // The script first deletes the new file, then copies the backup back.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("file_delete"), {QStringLiteral("\\data\\a.txt")}),
                          inverse(QStringLiteral("file_copy"),
                                  {QStringLiteral("a.txt"), QStringLiteral("\\data\\")})}));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/a.txt"))), "new bytes");
    // The backup is stored under the file's bare name, with every byte kept.
    EXPECT_EQ(member(QStringLiteral("a.txt")), QByteArray("old bytes\r\n\0x", 13));

    uninstall();
    EXPECT_EQ(observer.lines,
              uninstallLog({QStringLiteral("File_delete( ") + game() + QStringLiteral("\\data\\a.txt );"),
                            QStringLiteral("File_copy( a.txt , ") + game() + QStringLiteral("\\data\\ );")}));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/a.txt"))), QByteArray("old bytes\r\n\0x", 13));
    EXPECT_FALSE(QFile::exists(container()));
}

TEST_F(FileCommands, CopyOfANewFileRecordsOnlyItsDeleteAndFindsTheMemberInAnyCase)
{
    // The script spells the name New.Dff while the package holds NEW.DFF. The file is written
    // under the script's spelling.
    install({{QStringLiteral("FILE_COPY"), {QStringLiteral("New.Dff"), QStringLiteral("\\")}}},
            {{"NEW.DFF", "model", true}});

    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("File_copy( New.Dff , ") + game() + QStringLiteral("\\ );")}));
    // A new file needs no backup, so only its delete is recorded.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("file_delete"), {QStringLiteral("\\New.Dff")})}));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("New.Dff"))), "model");

    uninstall();
    EXPECT_EQ(observer.lines,
              uninstallLog({QStringLiteral("File_delete( ") + game() + QStringLiteral("\\New.Dff );")}));
    EXPECT_FALSE(QFile::exists(gameFile(QStringLiteral("New.Dff"))));
    EXPECT_FALSE(QFile::exists(container()));
}

TEST_F(FileCommands, CopyOfAMissingMemberLeavesThePlayersFileAlone)
{
    writeFile(gameFile(QStringLiteral("a.txt")), "player's");
    // The package has no member named a.txt.
    install({{QStringLiteral("FILE_COPY"), {QStringLiteral("a.txt"), QStringLiteral("\\")}}});

    // The trace comes first, then the error. The player's file is neither backed up nor replaced.
    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("File_copy( a.txt , ") + game() + QStringLiteral("\\ );"),
                          QStringLiteral("ERROR - File not found in package - a.txt")}));
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("a.txt"))), "player's");
}

TEST_F(FileCommands, DeleteBacksUpUnderTheBareNameAndRestoresIntoItsFolder)
{
    writeFile(gameFile(QStringLiteral("data/sub/b.cfg")), "config");
    // The second delete names a file that does not exist, which gives an error and no record.
    install({{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\sub\\b.cfg")}},
             {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\missing.cfg")}}});

    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("File_delete( ") + game() + QStringLiteral("\\data\\sub\\b.cfg );"),
                          QStringLiteral("File_delete( ") + game() + QStringLiteral("\\data\\missing.cfg );"),
                          QStringLiteral("ERROR - No file to Delete")}));
    // The backup is stored as b.cfg alone. The inverse copy puts it back into \data\sub\.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("file_copy"),
                                  {QStringLiteral("b.cfg"), QStringLiteral("\\data\\sub\\")})}));
    EXPECT_FALSE(QFile::exists(gameFile(QStringLiteral("data/sub/b.cfg"))));

    uninstall();
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/sub/b.cfg"))), "config");
}

// Two files of one name in different folders: each backup keeps its own
// member, and the uninstall puts each back where it was.
TEST_F(FileCommands, BackupsOfOneNameStayApart)
{
    writeFile(gameFile(QStringLiteral("a/same.txt")), "first");
    writeFile(gameFile(QStringLiteral("b/same.txt")), "second");
    install({{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\a\\same.txt")}},
             {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\b\\same.txt")}}});

    const QStringList script = storedScript();
    // Five lines: the opening tag, installedas, two commands and the closing tag.
    ASSERT_EQ(script.size(), 5);
    // Command lines run in reverse order, so index 3 undoes the first delete, of \a\same.txt.
    EXPECT_EQ(script.at(3),
              inverse(QStringLiteral("file_copy"), {QStringLiteral("same.txt"), QStringLiteral("\\a\\")}));
    // Index 2, for \b\same.txt, cannot use the member name same.txt, because the first backup
    // already holds it.
    EXPECT_NE(script.at(2),
              inverse(QStringLiteral("file_copy"), {QStringLiteral("same.txt"), QStringLiteral("\\b\\")}));

    uninstall();
    EXPECT_EQ(readFile(gameFile(QStringLiteral("a/same.txt"))), "first");
    EXPECT_EQ(readFile(gameFile(QStringLiteral("b/same.txt"))), "second");
    EXPECT_FALSE(QFile::exists(container()));
}

TEST_F(FileCommands, MoveToAFreeDestinationAndBackAgain)
{
    writeFile(gameFile(QStringLiteral("data/from.txt")), "moved");
    writeFile(gameFile(QStringLiteral("data/taken.txt")), "taken");
    writeFile(gameFile(QStringLiteral("data/other.txt")), "other");
    // The first move goes to a free name. The second targets data/taken.txt, which already exists.
    install({{QStringLiteral("FILE_MOVE"), {QStringLiteral("\\data\\from.txt"), QStringLiteral("\\to.txt")}},
             {QStringLiteral("FILE_MOVE"),
              {QStringLiteral("\\data\\other.txt"), QStringLiteral("\\data\\taken.txt")}}});

    // Move traces show the script's paths without game() in front.
    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("File_Move( \\data\\from.txt , \\to.txt );"),
                          QStringLiteral("File_Move( \\data\\other.txt , \\data\\taken.txt );"),
                          QStringLiteral("ERROR - destination file already exists")}));
    // Only the successful move is recorded, reversed to go from \to.txt back to \data\from.txt.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("file_move"),
                                  {QStringLiteral("\\to.txt"), QStringLiteral("\\data\\from.txt")})}));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("to.txt"))), "moved");
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/taken.txt"))), "taken");
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/other.txt"))), "other");

    uninstall();
    EXPECT_EQ(observer.lines, uninstallLog({QStringLiteral("File_Move( \\to.txt , \\data\\from.txt );")}));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/from.txt"))), "moved");
    EXPECT_FALSE(QFile::exists(gameFile(QStringLiteral("to.txt"))));
}

// The operating system's refusal is reported and leaves nothing to undo.
TEST_F(FileCommands, MoveOfAMissingSourceIsAnErrorAndRecordsNothing)
{
    install({{QStringLiteral("FILE_MOVE"), {QStringLiteral("\\nothing.txt"), QStringLiteral("\\to.txt")}}});

    // Eight lines: four lead lines, the trace, the error and two closing lines. Index 5 is the
    // error.
    ASSERT_EQ(observer.lines.size(), 8);
    EXPECT_TRUE(observer.lines.at(5).startsWith(QStringLiteral("ERROR - Cannot move file ")))
        << observer.lines.at(5).toStdString();
    EXPECT_EQ(storedScript(), scriptWith({}));
}

TEST_F(FileCommands, FolderMakeAndDelete)
{
    writeFile(gameFile(QStringLiteral("old/inner/file.txt")), "gone");
    QDir().mkpath(gameFile(QStringLiteral("exists")));
    // \exists is already there and \never is not, so each of those commands gives an error.
    install({{QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\new")}},
             {QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\exists")}},
             {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\old")}},
             {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\never")}}});

    EXPECT_EQ(
        observer.lines,
        installLog({QStringLiteral("Folder_Make( \\new );"), QStringLiteral("Folder_Make( \\exists );"),
                    QStringLiteral("ERROR - destination folder already exists"),
                    QStringLiteral("Folder_delete( \\old );"), QStringLiteral("Folder_delete( \\never );"),
                    QStringLiteral("ERROR - folder already deleted")}));
    // The deleted folder's contents are kept: its sub-folders come back
    // before the files that go into them.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("folder_make"), {QStringLiteral("\\old")}),
                          inverse(QStringLiteral("folder_make"), {QStringLiteral("\\old\\inner")}),
                          inverse(QStringLiteral("file_copy"),
                                  {QStringLiteral("file.txt"), QStringLiteral("\\old\\inner\\")}),
                          inverse(QStringLiteral("folder_delete"), {QStringLiteral("\\new")})}));
    // The deleted file is kept in the container under its bare name.
    EXPECT_EQ(member(QStringLiteral("file.txt")), "gone");
    EXPECT_TRUE(QFileInfo(gameFile(QStringLiteral("new"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(gameFile(QStringLiteral("old"))));

    uninstall();
    EXPECT_EQ(
        observer.lines,
        uninstallLog({QStringLiteral("Folder_Make( \\old );"), QStringLiteral("Folder_Make( \\old\\inner );"),
                      QStringLiteral("File_copy( file.txt , ") + game() + QStringLiteral("\\old\\inner\\ );"),
                      QStringLiteral("Folder_delete( \\new );")}));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("old/inner/file.txt"))), "gone");
    EXPECT_FALSE(QFileInfo::exists(gameFile(QStringLiteral("new"))));
    // The install did not make \exists, so the uninstall leaves it in place.
    EXPECT_TRUE(QFileInfo(gameFile(QStringLiteral("exists"))).isDir());
}

TEST_F(FileCommands, FolderMakeBelowAMissingParentIsAnError)
{
    // FOLDER_MAKE does not create missing parent folders.
    install({{QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\missing\\new")}}});
    ASSERT_EQ(observer.lines.size(), 8);
    EXPECT_TRUE(observer.lines.at(5).startsWith(QStringLiteral("ERROR - Cannot create folder ")));
    EXPECT_EQ(storedScript(), scriptWith({}));
}

TEST_F(FileCommands, PathsMatchExistingNamesIgnoringCase)
{
    writeFile(gameFile(QStringLiteral("Data/Cars.TXT")), "cars");
    install({{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\DATA\\cars.txt")}}});
    EXPECT_FALSE(QFile::exists(gameFile(QStringLiteral("Data/Cars.TXT"))));
    uninstall();
    EXPECT_EQ(QDir(gameFile(QStringLiteral("Data"))).entryList(QDir::Files), QStringList{"Cars.TXT"})
        << "back under its own name, not the script's spelling";
    EXPECT_EQ(readFile(gameFile(QStringLiteral("Data/Cars.TXT"))), "cars");
}

// A path that leaves the game folder, or names it where a command would
// delete it, changes nothing, records nothing and logs one error line.
struct Escape
{
    // Becomes the name of the test case.
    const char *label;
    // The single command that must be refused.
    Command command;
};

// EngineTest with one Escape as its parameter.
class PathEscapes : public enginetest::EngineTest, public ::testing::WithParamInterface<Escape>
{
};

TEST_P(PathEscapes, AreRefused)
{
    writeFile(root.file(QStringLiteral("outside.txt")), "outside");
    writeFile(gameFile(QStringLiteral("data/a.txt")), "inside");
    const QMap<QString, QByteArray> before = snapshot();
    // Both members exist, so the refusal cannot come from a missing member.
    install({GetParam().command}, {{"A.TXT", "new"}, {"OUTSIDE.TXT", "new"}});

    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(readFile(root.file(QStringLiteral("outside.txt"))), "outside");
    EXPECT_EQ(storedScript(), scriptWith({}));
    const QStringList errors = observer.lines.filter(QStringLiteral("ERROR"));
    // Exactly one error line, and it names the refusal.
    ASSERT_EQ(errors.size(), 1) << observer.lines.join(u'\n').toStdString();
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("ERROR - Path refused")))
        << errors.first().toStdString();
}

// Each label is used as a test name, so labels must be unique identifiers. DeleteUpAgain resolves
// to the game folder itself, because \data\.. leads back to it.
INSTANTIATE_TEST_SUITE_P(
    FileAndFolderCommands, PathEscapes,
    ::testing::Values(
        Escape{"CopyIntoParent",
               {QStringLiteral("FILE_COPY"), {QStringLiteral("outside.txt"), QStringLiteral("\\..\\")}}},
        Escape{"CopyNameEscapes",
               {QStringLiteral("FILE_COPY"), {QStringLiteral("..\\..\\outside.txt"), QStringLiteral("\\")}}},
        Escape{"Delete", {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\..\\..\\outside.txt")}}},
        Escape{
            "MoveSource",
            {QStringLiteral("FILE_MOVE"), {QStringLiteral("\\..\\outside.txt"), QStringLiteral("\\in.txt")}}},
        Escape{
            "MoveDest",
            {QStringLiteral("FILE_MOVE"), {QStringLiteral("\\data\\a.txt"), QStringLiteral("\\..\\x.txt")}}},
        Escape{"MoveGameFolder",
               {QStringLiteral("FILE_MOVE"), {QStringLiteral("\\"), QStringLiteral("\\x")}}},
        Escape{"MakeOutside", {QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\..\\made")}}},
        Escape{"DeleteEmpty", {QStringLiteral("FOLDER_DELETE"), {QString()}}},
        Escape{"DeleteRoot", {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\")}}},
        Escape{"DeleteDot", {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\.")}}},
        Escape{"DeleteUpAgain", {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\data\\..")}}},
        Escape{"DeleteParent", {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\..")}}},
        Escape{"DeleteDrive", {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("C:\\Windows")}}}),
    [](const ::testing::TestParamInfo<Escape> &info) { return std::string(info.param.label); });

// Links set up by the player may lead out of the game folder; deletes never
// follow them there.
TEST_F(FileCommands, DeletesDoNotFollowLinksOutOfTheGameFolder)
{
    // Two links to the same outside folder. Only linked is named by the script; linked2 shows that
    // the other link is left alone.
    writeFile(root.file(QStringLiteral("elsewhere/keep.txt")), "keep");
    ASSERT_TRUE(QFile::link(root.file(QStringLiteral("elsewhere")), gameFile(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(root.file(QStringLiteral("elsewhere")), gameFile(QStringLiteral("linked2"))));
    // The delete and the copy through linked are refused. The folder delete removes the link
    // itself.
    install({{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\linked\\keep.txt")}},
             {QStringLiteral("FILE_COPY"), {QStringLiteral("keep.txt"), QStringLiteral("\\linked\\")}},
             {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\linked\\")}}},
            {{"KEEP.TXT", "replaced"}});

    EXPECT_EQ(readFile(root.file(QStringLiteral("elsewhere/keep.txt"))), "keep");
    EXPECT_FALSE(QFileInfo(gameFile(QStringLiteral("linked"))).isSymLink()) << "the link itself goes";
    EXPECT_TRUE(QFileInfo(gameFile(QStringLiteral("linked2"))).isSymLink());
    // Two refusals: the file delete and the copy.
    EXPECT_EQ(observer.lines.filter(QStringLiteral("ERROR - Path refused, a link leads outside")).size(), 2);
    // Removing the link is recorded as a folder_make of \linked\, so the uninstall makes a folder
    // where the link was.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("folder_make"), {QStringLiteral("\\linked\\")})}));
}

} // namespace
