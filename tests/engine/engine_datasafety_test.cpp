// What an install must never lose: a deleted folder's files, the order of
// its trace lines, and the exclusion of a second run on the same folders.

#include "enginefixture.h"
#include "installer/journal.h"
#include "installer/runlock.h"
#include "lockholder.h"
#include "platform/core/error.h"

#include <QDateTime>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrl>

using enginetest::Command;
using enginetest::inverse;
using testsupport::LockHolder;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Fixture for the data-safety tests. It adds to EngineTest only the helpers that build a game tree
// of awkward file kinds.
class DataSafety : public enginetest::EngineTest
{
protected:
    // Returns size bytes drawn from a generator seeded with seed. The same seed gives the same
    // bytes on every run, so a hash taken before an install can be compared with one taken after
    // the uninstall.
    QByteArray randomBytes(int size, quint32 seed)
    {
        QRandomGenerator random(seed);
        // The array is left uninitialised because the loop overwrites every byte. bounded(256)
        // gives each byte a value from 0 to 255.
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        return bytes;
    }

    // A tree of the kinds a player keeps: nested files, hidden files, two
    // files of one name, empty folders, bytes that are no text.
    void writeModsTree()
    {
        // keep.txt lies beside mods, not inside it, so a delete of mods must leave it as it is.
        writeFile(gameFile(QStringLiteral("keep.txt")), "outside the deleted folder");
        // The size 8 is given because the literal holds a NUL: l, i, n, e, CR, LF, NUL and 0xFF.
        // Without the size the array would stop at the NUL.
        writeFile(gameFile(QStringLiteral("mods/a.txt")), QByteArray("line\r\n\0\xff", 8));
        writeFile(gameFile(QStringLiteral("mods/.hidden")), "hidden");
        writeFile(gameFile(QStringLiteral("mods/same.txt")), "top");
        // This file shares its name with mods/same.txt. Each must come back with its own contents.
        writeFile(gameFile(QStringLiteral("mods/Sub/same.txt")), "nested");
        // A binary file of 200000 seeded bytes, far larger than the others in the tree.
        writeFile(gameFile(QStringLiteral("mods/Sub/deeper/c.dat")), randomBytes(200000, 7));
        writeFile(gameFile(QStringLiteral("mods/Sub/empty.txt")), QByteArray());
        // Folders with nothing in them must be made again too. Three of the six folder_make lines
        // counted in the first test come from these two calls.
        QDir().mkpath(gameFile(QStringLiteral("mods/empty")));
        QDir().mkpath(gameFile(QStringLiteral("mods/Sub/emptier/emptiest")));
    }
};

TEST_F(DataSafety, FolderDeleteKeepsEveryFileAndUninstallBringsTheTreeBack)
{
    writeModsTree();
    const QByteArray before = gameHash();
    // Here the folder is named with a trailing separator. The next test names it without one.
    install({{QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\mods\\")}}});

    EXPECT_FALSE(QFileInfo::exists(gameFile(QStringLiteral("mods"))));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("keep.txt"))), "outside the deleted folder");
    EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
        << observer.lines.join(u'\n').toStdString();
    // The stored script starts with the opening tag and the installedas line, as the expected
    // script in the recovery test shows. Index 2 is therefore the first command line: the top
    // folder is made before anything goes into it.
    const QStringList script = storedScript();
    EXPECT_EQ(script.at(2), inverse(QStringLiteral("folder_make"), {QStringLiteral("\\mods\\")}));
    // Six files lie under mods: a.txt, .hidden, same.txt, Sub/same.txt, Sub/deeper/c.dat and
    // Sub/empty.txt. The hidden file and the empty file are counted too.
    EXPECT_EQ(script.filter(QStringLiteral(">file_copy<")).size(), 6);
    // Six folders: mods, Sub, Sub/deeper, empty, Sub/emptier and Sub/emptier/emptiest.
    EXPECT_EQ(script.filter(QStringLiteral(">folder_make<")).size(), 6);

    uninstall();
    EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
        << observer.lines.join(u'\n').toStdString();
    // The hash of the whole game folder equals the one taken before the install, so the whole tree
    // came back.
    EXPECT_EQ(gameHash(), before);
    // Checks that the two same.txt files did not swap their backups.
    EXPECT_EQ(readFile(gameFile(QStringLiteral("mods/Sub/same.txt"))), "nested");
    EXPECT_FALSE(QFile::exists(container()));
}

// A folder that a link points into, and links inside the deleted folder:
// the links go as links, their targets stay, and nothing is kept of them.
TEST_F(DataSafety, FolderDeleteRemovesLinksWithoutTouchingOrKeepingTheirTargets)
{
    writeModsTree();
    writeFile(root.file(QStringLiteral("elsewhere/target.txt")), "target");
    ASSERT_TRUE(
        QFile::link(root.file(QStringLiteral("elsewhere")), gameFile(QStringLiteral("mods/dirlink"))));
    ASSERT_TRUE(QFile::link(gameFile(QStringLiteral("keep.txt")), gameFile(QStringLiteral("mods/filelink"))));
    // The snapshot is taken with both links present. They are taken out of it before the final
    // comparison.
    QMap<QString, QByteArray> before = snapshot();
    install({{QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\mods")}}});

    // The file reached through dirlink is still there, so the delete did not recurse through the
    // link.
    EXPECT_EQ(readFile(root.file(QStringLiteral("elsewhere/target.txt"))), "target");
    EXPECT_EQ(readFile(gameFile(QStringLiteral("keep.txt"))), "outside the deleted folder");
    // No script line mentions a link, so neither the links nor what they point to were recorded.
    EXPECT_TRUE(storedScript().filter(QStringLiteral("link")).isEmpty());

    uninstall();
    // The uninstall gives back the tree without the two links, because they were never recorded.
    before.remove(QStringLiteral("mods/dirlink"));
    before.remove(QStringLiteral("mods/filelink"));
    EXPECT_EQ(snapshot(), before);
}

// Names that no script path can bring back: the folder stays as it is.
TEST_F(DataSafety, FolderDeleteOfATreeThatCouldNotComeBackChangesNothing)
{
    // The trees are: two names that differ only in case, two folders that differ only in case, a
    // backslash inside a name, and a colon inside a name.
    const QList<QStringList> trees = {
        {QStringLiteral("mods/Readme.txt"), QStringLiteral("mods/README.TXT")},
        {QStringLiteral("mods/sub/x.txt"), QStringLiteral("mods/SUB/y.txt")},
        {QStringLiteral("mods/back\\slash.txt")},
        {QStringLiteral("mods/colon:2")},
    };
    for (const QStringList &tree : trees) {
        // Clears the mods folder of the previous case so that the trees do not mix.
        QDir(gameFile(QStringLiteral("mods"))).removeRecursively();
        for (const QString &file : tree)
            writeFile(gameFile(file), file.toUtf8());
        const QByteArray before = gameHash();
        install({{QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\mods")}}});
        EXPECT_EQ(gameHash(), before) << tree.join(u' ').toStdString();
        // Nothing was deleted, so no command line was recorded.
        EXPECT_EQ(storedScript(), scriptWith({})) << tree.join(u' ').toStdString();
        const QStringList errors = observer.lines.filter(QStringLiteral("ERROR"));
        // Each case gives exactly one error line: the refusal of the whole delete.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().startsWith(QStringLiteral("ERROR - Folder not deleted")));
        // Clearing the log and removing the container let each case start from nothing. The error
        // count and the empty script then belong to this case alone.
        observer.lines.clear();
        QFile::remove(container());
    }
}

// A FILE_COPY whose path is refused still traces first, like every command.
TEST_F(DataSafety, RefusedFileCopyTracesBeforeItsRefusal)
{
    // Each case holds the member name, the folder as the script spells it, and the joined path
    // that the refusal line must name.
    const struct
    {
        QString name;
        QString folder;
        QString refused;
    } cases[] = {
        {QStringLiteral("outside.txt"), QStringLiteral("\\..\\"), QStringLiteral("\\..\\outside.txt")},
        {QStringLiteral("..\\..\\x.txt"), QStringLiteral("\\data\\"),
         QStringLiteral("\\data\\..\\..\\x.txt")},
        {QStringLiteral("x.txt"), QStringLiteral("C:\\"), QStringLiteral("C:\\x.txt")},
    };
    for (const auto &c : cases) {
        observer.lines.clear();
        // Both members are in the package, so a missing member cannot be the cause of the error.
        install({{QStringLiteral("FILE_COPY"), {c.name, c.folder}}}, {{"OUTSIDE.TXT", "x"}, {"X.TXT", "x"}});
        // The trace shows the name and game() plus the folder as written, before any check is
        // made. The refusal line comes after it.
        EXPECT_EQ(observer.lines,
                  installLog({QStringLiteral("File_copy( ") + c.name + QStringLiteral(" , ") + game() +
                                  c.folder + QStringLiteral(" );"),
                              QStringLiteral("ERROR - Path refused, it leads outside the game folder - ") +
                                  c.refused}));
        EXPECT_EQ(storedScript(), scriptWith({}));
        // Removes the container so the next case does not find this one's.
        QFile::remove(container());
    }
}

// A dangling link where a member is written is replaced, not written through.
TEST_F(DataSafety, FileCopyOntoADanglingLinkNeverWritesOutsideTheGameFolder)
{
    // a.txt is a link to a file outside the game folder that does not exist.
    ASSERT_TRUE(QFile::link(root.file(QStringLiteral("outside.txt")), gameFile(QStringLiteral("a.txt"))));
    install({{QStringLiteral("FILE_COPY"), {QStringLiteral("a.txt"), QStringLiteral("\\")}}},
            {{"A.TXT", "new"}});
    // The link's target was never created, so the copy did not write through the link.
    EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("outside.txt"))));
    EXPECT_FALSE(QFileInfo(gameFile(QStringLiteral("a.txt"))).isSymLink());
    EXPECT_EQ(readFile(gameFile(QStringLiteral("a.txt"))), "new");
}

TEST_F(DataSafety, ARunRefusesWhileAnotherProcessHoldsTheLockAndStartsNothing)
{
    writeFile(gameFile(QStringLiteral("data/old.txt")), "old");
    // A read-only file shows whether the read-only reset ran: if it had, the owner write flag
    // would be set again.
    QFile::setPermissions(gameFile(QStringLiteral("data/old.txt")), QFileDevice::ReadOwner);
    // The package is built outside the block, so the block holds only the engine calls made under
    // the lock.
    const QString pkg = package({{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\old.txt")}}});
    {
        // other holds the run lock on yilDir() from here to the end of the block.
        LockHolder other(yilDir());
        ASSERT_TRUE(other.locked());
        const QByteArray before = gameHash();
        // installmod must throw rather than return. Reaching the next line would mean it ran
        // beside the lock holder.
        try {
            engine.installmod(folders(), pkg, QStringLiteral("General"));
            FAIL() << "the install ran beside another run";
        } catch (const KoxError &error) {
            EXPECT_EQ(error.message(), RunLock::busyMessage());
        }
        // An uninstall is refused the same way, with a KoxError.
        EXPECT_THROW(engine.uninstallmod(folders(), container()), KoxError);
        // While the lock is held, recovery returns false.
        EXPECT_FALSE(recoverInterruptedRuns(yilDir()));

        // Nothing was traced and no event fired, so the refusal came before the first step of the
        // run.
        EXPECT_TRUE(observer.lines.isEmpty()) << observer.lines.join(u'\n').toStdString();
        EXPECT_TRUE(observer.events.isEmpty());
        EXPECT_EQ(gameHash(), before);
        // The owner still has no write permission, so the read-only reset never began.
        EXPECT_FALSE(QFileInfo(gameFile(QStringLiteral("data/old.txt"))).permissions() &
                     QFileDevice::WriteOwner)
            << "no read-only reset";
        // yilDir holds only the lock file, so no container and no journal was started.
        EXPECT_EQ(QDir(yilDir()).entryList(QDir::Files), QStringList{RunLock::fileName()});
        EXPECT_FALSE(engine.running());
    }
    // Once the other run is over, the lock is free again.
    install({{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\data\\old.txt")}}});
    // After other is destroyed, the same command installs and its uninstall gives the file back.
    EXPECT_FALSE(QFile::exists(gameFile(QStringLiteral("data/old.txt"))));
    uninstall();
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/old.txt"))), "old");
}

// What a run that died leaves, and what recovery makes of it.
TEST_F(DataSafety, RecoveryStoresTheJournalledLinesAndCutsOffLaterBackups)
{
    writeFile(gameFile(QStringLiteral("data/cfg.txt")), "a\r\nb\r\n");
    // This is the one command line expected in the recovered script.
    const QString line = inverse(QStringLiteral("folder_delete"), {QStringLiteral("\\made")});
    {
        // The journal exists only inside this block. Recovery reads whatever it leaves on disk.
        InstallJournal journal(container(), QStringLiteral("banshee"), game());
        // This backup is written before a line is recorded. The recorded line that follows keeps
        // it in the container.
        ContainerWriter(container()).addData("kept", QStringLiteral("k.txt"));
        journal.record(line);
        // A line that is recorded and then withdrawn must not reach the recovered script.
        journal.record(inverse(QStringLiteral("file_delete"), {QStringLiteral("\\withdrawn")}));
        journal.withdraw();
        // The rewrite this line stands for never happened: dropped.
        journal.record(inverse(QStringLiteral("config_deleteline"), {QStringLiteral("\\data\\cfg.txt")}),
                       ChangeGuard::taken(ChangeKind::Replace, gameFile(QStringLiteral("data/cfg.txt")), 1));
        // Temporary files the run noted, made or not, and a noted name not of
        // our form (as a damaged journal could give): only ours go. Files of
        // any form the run did not note stay, whatever their time.
        for (const char *name :
             {"data/.cfg.txt.0123abcd.koxpart", "data/.never.txt.89abcdef.koxpart", "data/cfg.txt.backup"})
            journal.aboutToMake(gameFile(QString::fromLatin1(name)));
        // Of the three noted names, only this one is actually made. The other two were noted but
        // never appeared.
        writeFile(gameFile(QStringLiteral("data/.cfg.txt.0123abcd.koxpart")), "scratch");
        // None of these files was noted by the run, even though some are shaped like its temporary
        // names. All of them must survive recovery.
        const QStringList players = {
            QStringLiteral("data/cfg.txt.backup"), QStringLiteral("data/cfg.txt.Ab12Cd"),
            QStringLiteral("data/.cfg.txt.0123abcd.part"), QStringLiteral("data/.cfg.txt.fedcba98.koxpart")};
        // Each file gets a modification time one hour ahead, so recovery cannot be choosing files
        // by their age.
        for (const QString &name : players) {
            writeFile(gameFile(name), "player's");
            QFile file(gameFile(name));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(3600),
                                         QFileDevice::FileModificationTime));
        }
        // A backup whose line never reached the journal, and a cut-off line.
        ContainerWriter(container()).addData("lost", QStringLiteral("l.txt"));
        // Appends a record with no closing newline to the journal. It must not reach the stored
        // script.
        QFile file(InstallJournal::pathFor(container()));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("I\t9999\t-\tcut");
    }
    ASSERT_TRUE(recoverInterruptedRuns(yilDir()));

    // Once its lines are stored, the journal is removed.
    EXPECT_FALSE(QFile::exists(InstallJournal::pathFor(container())));
    EXPECT_EQ(member(QStringLiteral("k.txt")), "kept");
    // l.txt was added after the last recorded line, so it is cut from the container. member()
    // reports it as <absent>.
    EXPECT_EQ(member(QStringLiteral("l.txt")), "<absent>");
    // QDir::Hidden is needed to list the dot-named files. Of every name written, only
    // .cfg.txt.0123abcd.koxpart is gone, the one that was both noted and made.
    EXPECT_EQ(QDir(gameFile(QStringLiteral("data"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral(".cfg.txt.0123abcd.part"),
                           QStringLiteral(".cfg.txt.fedcba98.koxpart"), QStringLiteral("cfg.txt"),
                           QStringLiteral("cfg.txt.Ab12Cd"), QStringLiteral("cfg.txt.backup")}));
    // Only the plain line survives. The installed-as name banshee comes from the journal header.
    EXPECT_EQ(storedScript(), (QStringList{QStringLiteral("<uninstallscript>"),
                                           QStringLiteral("      <installedas>banshee</installedas>"), line,
                                           QStringLiteral("</uninstallscript>")}));
}

// A journal the last version left still becomes the uninstall script, its
// rewrite guards still tell; it names no temporary files, so none of the
// game folder's files goes, whatever its name or time.
TEST_F(DataSafety, RecoveryOfALastVersionJournalRemovesNoFile)
{
    const QString cfg = gameFile(QStringLiteral("data/cfg.txt"));
    writeFile(cfg, "a\r\n");
    // These two files look like temporary names for cfg.txt, but this journal never notes them.
    writeFile(gameFile(QStringLiteral("data/.cfg.txt.0123abcd.part")), "looks like its scratch");
    writeFile(gameFile(QStringLiteral("data/cfg.txt.Ab12Cd")), "looks like its scratch");
    // This line has no guard and is expected in the script.
    const QString made = inverse(QStringLiteral("file_delete"), {QStringLiteral("\\new.txt")});
    const QString neverMade =
        inverse(QStringLiteral("config_deleteline"), {QStringLiteral("\\data\\cfg.txt")});
    // Journal fields are percent-encoded, so a tab, newline or comma inside a path cannot split a
    // record.
    const auto field = [](const QString &text) { return QUrl::toPercentEncoding(text); };
    // The journal is written by hand. It has a header line, then a record for made whose guard
    // field is a dash, then a record for neverMade. The guard of neverMade is the cfg path, a
    // comma, and the before value of a guard taken from cfg as it is now.
    writeFile(InstallJournal::pathFor(container()),
              "KOXJOURNAL1\t0\tGeneral\t" + field(game()) + '\t' +
                  QByteArray::number(QDateTime::currentSecsSinceEpoch() - 60) + "\nI\t0\t-\t" + field(made) +
                  "\nI\t0\t" + field(cfg) + ',' + ChangeGuard::taken(ChangeKind::Replace, cfg, 0).before +
                  '\t' + field(neverMade) + '\n');
    // The snapshot is taken after the journal is written, so any file that recovery removes would
    // show in the comparison.
    const QMap<QString, QByteArray> before = snapshot();

    ASSERT_TRUE(recoverInterruptedRuns(yilDir()));
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(QFile::exists(InstallJournal::pathFor(container())));
    // Only made is kept. neverMade is dropped, because cfg has not changed since its guard was
    // taken.
    EXPECT_EQ(storedScript(), scriptWith({made}));
}

TEST_F(DataSafety, RecoveryOfAJournalWithoutLinesLeavesNoContainer)
{
    {
        // This constructor is given no game folder, and no line is ever recorded.
        InstallJournal journal(container(), QStringLiteral("General"));
        // A backup with no recorded line to keep it.
        ContainerWriter(container()).addData("backup", QStringLiteral("b.txt"));
    }
    ASSERT_TRUE(recoverInterruptedRuns(yilDir()));
    // Neither the container nor the journal remains. yilDir holds only the lock file.
    EXPECT_EQ(QDir(yilDir()).entryList(QDir::Files), QStringList{RunLock::fileName()});
}

} // namespace

// Game paths match ignoring case, so a script may name a file or folder in
// another case than it has on disk. The uninstall must still give the folder
// back exactly: every name as it was, not as the script spelt it.
TEST_F(DataSafety, UninstallRestoresNamesAsTheyWereOnDiskWhateverTheScriptSpelling)
{
    using Files = QList<QPair<QString, QByteArray>>;
    // Each case holds a label, the files and empty folders on disk before the install, the
    // script's commands and the package members.
    const struct
    {
        const char *label;
        Files files; // on disk before the install
        QStringList folders;
        QList<Command> commands;
        QList<testsupport::Member> members;
    } cases[] = {
        {"copy onto a file",
         {{QStringLiteral("F0.dat"), "old"}},
         {},
         {{QStringLiteral("FILE_COPY"), {QStringLiteral("f0.dat"), QStringLiteral("\\")}}},
         {{"F0.DAT", "new"}}},
        {"copy onto a file in a folder spelt otherwise",
         {{QStringLiteral("Data/Handling.Cfg"), "old"}, {QStringLiteral("data2/x"), "x"}},
         {},
         {{QStringLiteral("FILE_COPY"), {QStringLiteral("HANDLING.CFG"), QStringLiteral("\\DATA\\")}}},
         {{"HANDLING.CFG", "new"}}},
        {"group of copies",
         {{QStringLiteral("A.dat"), "a"}, {QStringLiteral("b.DAT"), "b"}, {QStringLiteral("c.dat"), "c"}},
         {},
         {{QStringLiteral("FILE_COPY"), {QStringLiteral("a.dat"), QStringLiteral("\\")}},
          {QStringLiteral("FILE_COPY"), {QStringLiteral("B.dat"), QStringLiteral("\\")}},
          {QStringLiteral("FILE_COPY"), {QStringLiteral("new.dat"), QStringLiteral("\\")}},
          {QStringLiteral("FILE_COPY"), {QStringLiteral("C.DAT"), QStringLiteral("\\")}}},
         {{"A.DAT", "new a"}, {"B.DAT", "new b"}, {"NEW.DAT", "n"}, {"C.DAT", "new c"}}},
        {"delete",
         {{QStringLiteral("Data/Car.IDE"), "cars"}},
         {},
         {{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\DATA\\car.ide")}}},
         {}},
        {"delete without a leading separator",
         {{QStringLiteral("Readme.TXT"), "read me"}},
         {},
         {{QStringLiteral("FILE_DELETE"), {QStringLiteral("readme.txt")}}},
         {}},
        {"delete twice a name of two folders",
         {{QStringLiteral("One/Same.txt"), "one"}, {QStringLiteral("Two/SAME.txt"), "two"}},
         {},
         {{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\one\\same.txt")}},
          {QStringLiteral("FILE_DELETE"), {QStringLiteral("\\two\\same.txt")}}},
         {}},
        {"move",
         {{QStringLiteral("Models/Car.DFF"), "model"}},
         {},
         {{QStringLiteral("FILE_MOVE"),
           {QStringLiteral("\\models\\car.dff"), QStringLiteral("\\MODELS\\old.dff")}}},
         {}},
        {"move into another folder",
         {{QStringLiteral("Models/Car.DFF"), "model"}, {QStringLiteral("Backup/keep"), "k"}},
         {},
         {{QStringLiteral("FILE_MOVE"),
           {QStringLiteral("\\MODELS\\CAR.DFF"), QStringLiteral("\\backup\\car.dff")}}},
         {}},
        {"folder delete",
         {{QStringLiteral("Mods/Sub/A.txt"), "a"}, {QStringLiteral("Mods/b.TXT"), "b"}},
         {QStringLiteral("Mods/Empty")},
         {{QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\MODS\\")}}},
         {}},
        {"folder delete of a folder in a folder spelt otherwise",
         {{QStringLiteral("Mods/Sub/A.txt"), "a"}},
         {},
         {{QStringLiteral("FOLDER_DELETE"), {QStringLiteral("mods\\SUB")}}},
         {}},
        {"file delete, then its folder",
         {{QStringLiteral("Mods/X.dat"), "x"}, {QStringLiteral("Mods/Y.dat"), "y"}},
         {},
         {{QStringLiteral("FILE_DELETE"), {QStringLiteral("\\mods\\x.DAT")}},
          {QStringLiteral("FOLDER_DELETE"), {QStringLiteral("\\mods")}}},
         {}},
        {"copy into a folder made by the script",
         {{QStringLiteral("Data/keep"), "k"}},
         {},
         {{QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\DATA\\New")}},
          {QStringLiteral("FILE_COPY"), {QStringLiteral("n.dat"), QStringLiteral("\\data\\new\\")}}},
         {{"N.DAT", "n"}}},
        {"line edit",
         {{QStringLiteral("Data/Gta.DAT"), "a\r\nb\r\n"}},
         {},
         {{QStringLiteral("CONFIG_INSERTLINEA"),
           {QStringLiteral("\\data\\gta.dat"), QStringLiteral("a"), QStringLiteral("inserted")}}},
         {}},
    };
    for (const auto &c : cases) {
        // Failures are reported with the case's label.
        SCOPED_TRACE(c.label);
        // Each case starts from an empty game folder and no container, so no case sees another
        // case's files or backups.
        QDir(game()).removeRecursively();
        QDir().mkpath(game());
        QFile::remove(container());
        for (const auto &[name, bytes] : c.files)
            writeFile(gameFile(name), bytes);
        for (const QString &folder : c.folders)
            QDir().mkpath(gameFile(folder));
        const QMap<QString, QByteArray> before = snapshot();

        install(c.commands, c.members);
        EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
            << observer.lines.join(u'\n').toStdString();
        // Guards against a case whose commands changed nothing. Such a case would pass the final
        // comparison without testing any restore.
        EXPECT_NE(snapshot(), before) << "the install changed nothing";

        uninstall();
        EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
            << observer.lines.join(u'\n').toStdString();
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(QFile::exists(container()));
        // Clears the log so the next case's error checks see only its own lines.
        observer.lines.clear();
    }
}
