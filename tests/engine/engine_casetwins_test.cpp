// Game folders holding two names that differ only in case ("dup.dat" and
// "DUP.DAT"): every command must back up and change the one entry its path
// lookup found, leave the other untouched, and its uninstall must lead back
// to that same entry, so that both come back byte for byte.

#include "archivefiles.h"
#include "enginefixture.h"
#include "formats/gta3archive.h"
#include "gxtfiles.h"

#include <QBuffer>
#include <algorithm>

using enginetest::Command;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Files = QMap<QString, QByteArray>;

// Two files under data that differ only in case and have different bytes. other.dat is there for
// the case that copies it alongside them.
const Files DupTwins = {{QStringLiteral("data/dup.dat"), "lower original"},
                        {QStringLiteral("data/DUP.DAT"), "UPPER ORIGINAL"},
                        {QStringLiteral("data/other.dat"), "other"}};

// mods and MODS each hold an a.txt with different bytes, plus a file the other lacks (sub/b.txt,
// c.txt). A delete or move that takes the wrong folder therefore shows in the snapshot.
const Files FolderTwins = {{QStringLiteral("mods/a.txt"), "lower a"},
                           {QStringLiteral("mods/sub/b.txt"), "lower b"},
                           {QStringLiteral("MODS/a.txt"), "UPPER A"},
                           {QStringLiteral("MODS/c.txt"), "UPPER C"}};

// The same lines in two cases of letters, so a line edit made on the wrong twin changes that
// twin's bytes.
const Files ConfigTwins = {{QStringLiteral("data/gta.dat"), "one\r\ntwo\r\nthree\r\n"},
                           {QStringLiteral("data/GTA.DAT"), "ONE\r\nTWO\r\nTHREE\r\n"}};

// Only the text of MAIN SABRE differs between the twins built from this, so their bytes differ by
// that one value.
QByteArray gxtFile(const QString &sabre)
{
    return gxtfiles::tableFile(
        {{"MAIN", {{"SABRE", sabre}, {"CHEETAH", QStringLiteral("Cheetah")}}},
         {"EXTRA", {{"HELLO", QStringLiteral("Hello")}, {"BYE", QStringLiteral("Bye")}}}});
}

const Files GxtTwins = {{QStringLiteral("text/american.gxt"), gxtFile(QStringLiteral("Sabre"))},
                        {QStringLiteral("text/AMERICAN.GXT"), gxtFile(QStringLiteral("SABRE"))}};

// Lines that a change and its undoing give back as they were.
const Files CarTwins = {
    {QStringLiteral("data/handling.cfg"), "; handling\r\nSABRE  1700.0 4.0\r\nSTINGER  1200.0 2.0\r\n"},
    {QStringLiteral("data/HANDLING.CFG"), "; HANDLING\r\nSABRE  9999.0 9.0\r\nSTINGER  1111.0 1.0\r\n"},
    {QStringLiteral("data/default.ide"), "cars\r\n1300, sabre, sabre, car, LOWER\r\nend\r\n"},
    {QStringLiteral("data/DEFAULT.IDE"), "CARS\r\n1300, sabre, sabre, car, UPPER\r\nEND\r\n"},
    {QStringLiteral("text/american.gxt"), gxtFile(QStringLiteral("Sabre"))},
    {QStringLiteral("text/AMERICAN.GXT"), gxtFile(QStringLiteral("SABRE"))},
};

// Each file has two chunks, car and bus. The cases replace car and must leave the twin's chunks
// alone.
const Files ColTwins = {
    {QStringLiteral("models/coll/peds.col"),
     archivefiles::chunk("car", "lower body") + archivefiles::chunk("bus", "lower bus")},
    {QStringLiteral("models/coll/PEDS.COL"),
     archivefiles::chunk("car", "UPPER BODY") + archivefiles::chunk("bus", "UPPER BUS")},
};

// An archive's two files, its entries one after another in whole sectors.
Files archiveFiles(const QString &img, const QString &dir,
                   const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QByteArray imgBytes;
    QByteArray dirBytes;
    for (const auto &[name, data] : entries) {
        constexpr qint64 Sector = TGTA3Archive::SectorSize;
        // Pads to whole sectors. A remainder r adds Sector - r zero bytes. When r is 0, the outer
        // % turns Sector into 0, so an aligned or empty entry gets no padding.
        const QByteArray padded = data + QByteArray((Sector - data.size() % Sector) % Sector, '\0');
        dirBytes +=
            archivefiles::dirEntry(quint32(imgBytes.size() / Sector), quint32(padded.size() / Sector), name);
        imgBytes += padded;
    }
    // Both archive files, keyed by their paths below the game folder.
    return {{img, imgBytes}, {dir, dirBytes}};
}

// The gta3 and GTA3 archives have the same entry names but different data.
Files imgTwins()
{
    Files files = archiveFiles(QStringLiteral("models/gta3.img"), QStringLiteral("models/gta3.dir"),
                               {{"a.dff", "lower a"}, {"b.dff", "lower b"}});
    // Inserting the second map adds the GTA3 paths next to the gta3 ones; since the keys differ in
    // case, none of them overlap.
    files.insert(archiveFiles(QStringLiteral("models/GTA3.IMG"), QStringLiteral("models/GTA3.DIR"),
                              {{"a.dff", "UPPER A"}, {"b.dff", "UPPER B"}}));
    return files;
}

struct Twins
{
    // The test name suffix, which is also what PrintTo shows.
    const char *label;
    Files files; // the game folder before the install
    // Run in one install, in this order.
    QList<Command> commands;
    // Files put into the install container, as name and bytes. The source commands take them from
    // there, even when the command spells the name differently, as with dup.dat against DUP.DAT.
    QList<testsupport::Member> members;
    // What the install may change: names below the game folder, a name
    // ending with "/" standing for everything below it. All else, the twin
    // above all, stays as it was.
    QStringList changes;
    // An archive (.img, .dir) whose entries, not bytes, come back: an
    // uninstall appends the entries it puts back.
    QStringList archive = {};
};

// GoogleTest calls this in failure messages, so a case prints as its label instead of as the raw
// bytes of its files.
void PrintTo(const Twins &twins, std::ostream *out)
{
    *out << twins.label;
}

Command command(const char *name, const QStringList &params)
{
    return {QString::fromLatin1(name), params};
}

// True for an exact name, or, when the change ends in /, for any name below it. The comparison is
// case-sensitive, so data/dup.dat does not cover data/DUP.DAT and mods/ does not cover MODS/a.txt.
bool listed(const QStringList &changes, const QString &name)
{
    return std::any_of(changes.begin(), changes.end(), [&](const QString &change) {
        return name == change || (change.endsWith(u'/') && name.startsWith(change));
    });
}

// The snapshot without the names of `changes`, one line per name with a
// digest of its bytes, so that a failure shows which names differ.
QStringList without(const QMap<QString, QByteArray> &files, const QStringList &changes)
{
    // QMap order sorts the list by name. Each line carries the first 16 hex digits of the SHA-256
    // of the file's bytes.
    QStringList lines;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!listed(changes, it.key()))
            lines.append(
                it.key() + u' ' +
                QString::fromLatin1(
                    QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex().left(16)));
    }
    return lines;
}

// The entries of an archive by name, with their data.
QMap<QByteArray, QByteArray> entriesOf(const QString &imgPath)
{
    // Keyed by entry name, so a comparison ignores where in the archive an entry sits. That is
    // what lets entries that were appended on uninstall compare equal.
    QMap<QByteArray, QByteArray> entries;
    TGTA3Archive archive(imgPath);
    for (int i = 0; i < archive.EntryCount(); ++i) {
        // Each entry is extracted into an in-memory buffer, and its bytes become the map value.
        QBuffer data;
        data.open(QIODevice::WriteOnly);
        archive.ExtractToStream(i, data);
        entries.insert(archive.GetEntry(i).Name, data.data());
    }
    return entries;
}

// Several archives, each with a twin pair of .dir files: which of the two a
// directory lookup that went by listing order took was a matter of chance.
Twins renamesInUpperArchives()
{
    // Eight lower and upper archive pairs. Each command renames a.dff in the upper archive, and
    // only that archive's .DIR is listed as changing, so its .IMG must keep its bytes.
    Twins twins{"ImgRenamesInUpperTwins", {}, {}, {}, {}};
    for (int i = 0; i < 8; ++i) {
        // lower and upper differ only in case, which makes each pair twins.
        const QString lower = QStringLiteral("models/arc%1").arg(i);
        const QString upper = QStringLiteral("models/ARC%1").arg(i);
        twins.files.insert(archiveFiles(lower + QStringLiteral(".img"), lower + QStringLiteral(".dir"),
                                        {{"a.dff", "lower"}}));
        twins.files.insert(archiveFiles(upper + QStringLiteral(".IMG"), upper + QStringLiteral(".DIR"),
                                        {{"a.dff", "UPPER"}}));
        twins.commands.append(
            command("IMAGE_RENAMEFILE", {QStringLiteral("\\models\\ARC%1.IMG").arg(i),
                                         QStringLiteral("a.dff"), QStringLiteral("z.dff")}));
        twins.changes.append(upper + QStringLiteral(".DIR"));
    }
    return twins;
}

class CaseTwins : public enginetest::EngineTest, public ::testing::WithParamInterface<Twins>
{
};

TEST_P(CaseTwins, InstallChangesOnlyTheEntryFoundAndUninstallGivesBothBack)
{
    // Lays the case's files into the game folder before anything is snapshotted.
    const Twins &twins = GetParam();
    for (auto it = twins.files.constBegin(); it != twins.files.constEnd(); ++it)
        writeFile(gameFile(it.key()), it.value());
    const QMap<QString, QByteArray> before = snapshot();
    // Reads the entries of the first archive path given, the .img. It returns an empty map when
    // the case lists no archive, so the entry comparison after uninstall then holds trivially.
    const auto archiveEntries = [&] {
        return twins.archive.isEmpty() ? QMap<QByteArray, QByteArray>()
                                       : entriesOf(gameFile(twins.archive.first()));
    };
    const QMap<QByteArray, QByteArray> entriesBefore = archiveEntries();

    install(twins.commands, twins.members);
    // Any ERROR entry fails the case and prints the whole log.
    EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
        << observer.lines.join(u'\n').toStdString();
    const QMap<QString, QByteArray> installed = snapshot();
    // Comparing with nothing excluded shows that the install changed something, so a command that
    // silently did nothing cannot pass.
    EXPECT_NE(without(installed, {}), without(before, {})) << "the install changed nothing";
    // With the listed changes taken out, every other name, the twin above all, must keep the same
    // bytes.
    EXPECT_EQ(without(installed, twins.changes), without(before, twins.changes))
        << "the install changed an entry its lookup did not find";

    uninstall();
    EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty())
        << observer.lines.join(u'\n').toStdString();
    // Everything except the archive files must come back byte for byte.
    EXPECT_EQ(without(snapshot(), twins.archive), without(before, twins.archive));
    // The archive only has to hold the same entries with the same data, because the uninstall
    // appends the entries it puts back.
    EXPECT_EQ(archiveEntries(), entriesBefore);
    // A completed uninstall removes the container.
    EXPECT_FALSE(QFile::exists(container()));
}

// The container of an install that died between removing dup.dat (backed up)
// and writing its new file: the file_delete line names a file that is not
// there. The uninstall must neither take DUP.DAT for it nor write over it.
class CaseTwinUninstall : public enginetest::EngineTest
{
};

TEST_F(CaseTwinUninstall, OfACopyCutShortLeavesTheOtherTwin)
{
    // Only DUP.DAT is written; dup.dat is absent, as if the install had died right after removing
    // it.
    writeFile(gameFile(QStringLiteral("data/DUP.DAT")), "UPPER ORIGINAL");
    // The container is built by hand. It holds the backup of dup.dat and an uninstall script that
    // deletes \data\dup.dat and then copies the backup back into \data\.
    ContainerWriter writer(container());
    writer.addData("lower original", QStringLiteral("dup.dat"));
    writer.addData(
        ScriptLinesToBytes(UninstallScriptLines(
            {enginetest::inverse(QStringLiteral("file_delete"), {QStringLiteral("\\data\\dup.dat")}),
             enginetest::inverse(QStringLiteral("file_copy"),
                                 {QStringLiteral("dup.dat"), QStringLiteral("\\data\\")})},
            QStringLiteral("General"))),
        QString::fromLatin1(kUninstallScriptMember), MemberNaming::Exact);

    uninstall();
    // The delete finds no file and logs an error instead of taking DUP.DAT; the copy then runs.
    EXPECT_EQ(
        observer.lines,
        uninstallLog({QStringLiteral("File_delete( ") + game() + QStringLiteral("\\data\\dup.dat );"),
                      QStringLiteral("ERROR - No file to Delete"),
                      QStringLiteral("File_copy( dup.dat , ") + game() + QStringLiteral("\\data\\ );")}));
    // QDir::Name without IgnoreCase sorts case-sensitively, upper case first. Both spellings must
    // now exist side by side.
    EXPECT_EQ(QDir(gameFile(QStringLiteral("data"))).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("DUP.DAT"), QStringLiteral("dup.dat")}));
    // The backup lands under its own spelling, and the twin keeps its bytes.
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/dup.dat"))), "lower original");
    EXPECT_EQ(readFile(gameFile(QStringLiteral("data/DUP.DAT"))), "UPPER ORIGINAL");
}

// The destination folder of the FILE_COPY cases.
const QString Data = QStringLiteral("\\data\\");

// Copies, deletes and moves aimed at either twin, at both, or at a third spelling. Folder deletes
// and makes in mods and MODS. Archive delete, replace and rename in gta3 or GTA3. Gxt keys, config
// lines, car files and col chunks of one twin. For each case, changes lists only the names that
// its lookup should touch.
INSTANTIATE_TEST_SUITE_P(
    Commands, CaseTwins,
    ::testing::Values(
        // FILE_COPY onto the exact name, onto the other one, and in a
        // spelling of neither (the lookup takes the first name in order, and
        // the new file takes the script's spelling).
        Twins{"CopyOntoLowerTwin",
              DupTwins,
              {command("FILE_COPY", {QStringLiteral("dup.dat"), Data})},
              {{"DUP.DAT", "new"}},
              {QStringLiteral("data/dup.dat")}},
        Twins{"CopyOntoUpperTwin",
              DupTwins,
              {command("FILE_COPY", {QStringLiteral("DUP.DAT"), Data})},
              {{"DUP.DAT", "new"}},
              {QStringLiteral("data/DUP.DAT")}},
        Twins{"CopyInAThirdSpelling",
              DupTwins,
              {command("FILE_COPY", {QStringLiteral("Dup.dat"), Data})},
              {{"DUP.DAT", "new"}},
              {QStringLiteral("data/DUP.DAT"), QStringLiteral("data/Dup.dat")}},
        Twins{"CopyOntoBothTwinsInOneGroup",
              DupTwins,
              {command("FILE_COPY", {QStringLiteral("dup.dat"), Data}),
               command("FILE_COPY", {QStringLiteral("other.dat"), Data}),
               command("FILE_COPY", {QStringLiteral("DUP.DAT"), Data})},
              {{"DUP.DAT", "new"}, {"OTHER.DAT", "new other"}},
              {QStringLiteral("data/")}},
        Twins{"DeleteLowerTwin",
              DupTwins,
              {command("FILE_DELETE", {QStringLiteral("\\data\\dup.dat")})},
              {},
              {QStringLiteral("data/dup.dat")}},
        Twins{"DeleteUpperTwin",
              DupTwins,
              {command("FILE_DELETE", {QStringLiteral("\\data\\DUP.DAT")})},
              {},
              {QStringLiteral("data/DUP.DAT")}},
        Twins{"DeleteInAThirdSpelling",
              DupTwins,
              {command("FILE_DELETE", {QStringLiteral("\\data\\Dup.dat")})},
              {},
              {QStringLiteral("data/DUP.DAT")}},
        Twins{"DeleteBothTwins",
              DupTwins,
              {command("FILE_DELETE", {QStringLiteral("\\data\\dup.dat")}),
               command("FILE_DELETE", {QStringLiteral("\\data\\DUP.DAT")})},
              {},
              {QStringLiteral("data/dup.dat"), QStringLiteral("data/DUP.DAT")}},
        Twins{
            "MoveLowerTwinAway",
            DupTwins,
            {command("FILE_MOVE", {QStringLiteral("\\data\\dup.dat"), QStringLiteral("\\data\\moved.dat")})},
            {},
            {QStringLiteral("data/dup.dat"), QStringLiteral("data/moved.dat")}},
        Twins{
            "MoveUpperTwinInAThirdSpelling",
            DupTwins,
            {command("FILE_MOVE", {QStringLiteral("\\data\\Dup.dat"), QStringLiteral("\\data\\moved.dat")})},
            {},
            {QStringLiteral("data/DUP.DAT"), QStringLiteral("data/moved.dat")}},
        Twins{"MoveBetweenTwinFolders",
              FolderTwins,
              {command("FILE_MOVE", {QStringLiteral("\\mods\\a.txt"), QStringLiteral("\\MODS\\moved.txt")})},
              {},
              {QStringLiteral("mods/a.txt"), QStringLiteral("MODS/moved.txt")}},
        Twins{"DeleteLowerTwinFolder",
              FolderTwins,
              {command("FOLDER_DELETE", {QStringLiteral("\\mods")})},
              {},
              {QStringLiteral("mods/")}},
        Twins{"DeleteUpperTwinFolder",
              FolderTwins,
              {command("FOLDER_DELETE", {QStringLiteral("\\MODS\\")})},
              {},
              {QStringLiteral("MODS/")}},
        Twins{"DeleteTwinFolderInAThirdSpelling",
              FolderTwins,
              {command("FOLDER_DELETE", {QStringLiteral("\\Mods")})},
              {},
              {QStringLiteral("MODS/")}},
        Twins{"DeleteBothTwinFolders",
              FolderTwins,
              {command("FOLDER_DELETE", {QStringLiteral("\\mods")}),
               command("FOLDER_DELETE", {QStringLiteral("\\MODS")})},
              {},
              {QStringLiteral("mods/"), QStringLiteral("MODS/")}},
        Twins{"MakeInLowerTwinFolder",
              FolderTwins,
              {command("FOLDER_MAKE", {QStringLiteral("\\mods\\new")}),
               command("FILE_COPY", {QStringLiteral("n.txt"), QStringLiteral("\\mods\\new\\")})},
              {{"N.TXT", "n"}},
              {QStringLiteral("mods/new/")}},
        Twins{"MakeInTwinFolderOfAThirdSpelling",
              FolderTwins,
              {command("FOLDER_MAKE", {QStringLiteral("\\Mods\\New")})},
              {},
              {QStringLiteral("MODS/New/")}},
        Twins{"ImgDeleteInLowerTwin",
              imgTwins(),
              {command("IMAGE_DELETEFILE", {QStringLiteral("\\models\\gta3.img"), QStringLiteral("a.dff")})},
              {},
              {QStringLiteral("models/gta3.dir")},
              {QStringLiteral("models/gta3.img"), QStringLiteral("models/gta3.dir")}},
        Twins{"ImgReplaceInUpperTwin",
              imgTwins(),
              {command("IMAGE_ADDFILE", {QStringLiteral("\\models\\GTA3.IMG"), QStringLiteral("b.dff")})},
              {{"B.DFF", "new b"}},
              {QStringLiteral("models/GTA3.IMG"), QStringLiteral("models/GTA3.DIR")},
              {QStringLiteral("models/GTA3.IMG"), QStringLiteral("models/GTA3.DIR")}},
        Twins{"ImgRenameInLowerTwin",
              imgTwins(),
              {command("IMAGE_RENAMEFILE", {QStringLiteral("\\models\\gta3.img"), QStringLiteral("a.dff"),
                                            QStringLiteral("z.dff")})},
              {},
              {QStringLiteral("models/gta3.dir")}},
        renamesInUpperArchives(),
        Twins{"GxtKeysOfLowerTwin",
              GxtTwins,
              {command("GXT_ADDKEY", {QStringLiteral("\\text\\american.gxt"), QStringLiteral("MAIN"),
                                      QStringLiteral("SABRE"), QStringLiteral("Racer")}),
               command("GXT_ADDKEY", {QStringLiteral("\\text\\american.gxt"), QStringLiteral("EXTRA"),
                                      QStringLiteral("NEWKEY"), QStringLiteral("New")}),
               command("GXT_DELETEKEY", {QStringLiteral("\\text\\american.gxt"), QStringLiteral("EXTRA"),
                                         QStringLiteral("BYE")})},
              {},
              {QStringLiteral("text/american.gxt")}},
        Twins{"GxtKeyOfUpperTwin",
              GxtTwins,
              {command("GXT_ADDKEY", {QStringLiteral("\\TEXT\\AMERICAN.GXT"), QStringLiteral("MAIN"),
                                      QStringLiteral("SABRE"), QStringLiteral("Racer")})},
              {},
              {QStringLiteral("text/AMERICAN.GXT")}},
        Twins{"ConfigLinesOfLowerTwin",
              ConfigTwins,
              {command("CONFIG_INSERTLINEA",
                       {QStringLiteral("\\data\\gta.dat"), QStringLiteral("one"), QStringLiteral("above")}),
               command("CONFIG_REPLACELINE", {QStringLiteral("\\data\\gta.dat"), QStringLiteral("two"),
                                              QStringLiteral("replaced")}),
               command("CONFIG_INSERTLINEB",
                       {QStringLiteral("\\data\\gta.dat"), QStringLiteral("three"), QStringLiteral("below")}),
               command("CONFIG_DELETELINE", {QStringLiteral("\\data\\gta.dat"), QStringLiteral("one")})},
              {},
              {QStringLiteral("data/gta.dat")}},
        Twins{"ConfigLineOfTwinInAThirdSpelling",
              ConfigTwins,
              {command("CONFIG_REPLACELINE", {QStringLiteral("\\data\\Gta.dat"), QStringLiteral("two"),
                                              QStringLiteral("replaced")})},
              {},
              {QStringLiteral("data/GTA.DAT")}},
        Twins{"CarFilesOfLowerTwins",
              CarTwins,
              {command("CAR_UPDATEHANDLING", {QStringLiteral("sabre"), QStringLiteral("2000.0 9.9")}),
               command("CAR_UPDATEIDE", {QStringLiteral("sabre"), QStringLiteral("sabre, sabre, car, NEW")}),
               command("CAR_UPDATEDISPLAYNAME", {QStringLiteral("SABRE"), QStringLiteral("Racer")})},
              {},
              {QStringLiteral("data/handling.cfg"), QStringLiteral("data/default.ide"),
               QStringLiteral("text/american.gxt")}},
        Twins{"ColChunkOfLowerTwin",
              ColTwins,
              {command("COL_REPLACECHUNK", {QStringLiteral("\\models\\coll\\peds.col"), QStringLiteral("car"),
                                            QStringLiteral("new.col")})},
              {{"NEW.COL", "new body"}},
              {QStringLiteral("models/coll/peds.col")}},
        Twins{"ColChunkOfUpperTwin",
              ColTwins,
              {command("COL_REPLACECHUNK", {QStringLiteral("\\MODELS\\COLL\\PEDS.COL"), QStringLiteral("car"),
                                            QStringLiteral("new.col")})},
              {{"NEW.COL", "new body"}},
              {QStringLiteral("models/coll/PEDS.COL")}}),
    [](const ::testing::TestParamInfo<Twins> &info) { return std::string(info.param.label); });

} // namespace
