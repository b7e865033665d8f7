// IMAGE_ADDFILE, IMAGE_DELETEFILE and IMAGE_RENAMEFILE, installed and
// uninstalled through the engine on IMG archives built by the test.

#include "enginefixture.h"
#include "formats/gta3archive.h"
#include "platform/core/gamepath.h"

#include <QtEndian>

using enginetest::Command;
using enginetest::inverse;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Offsets and sizes in the .dir count in these units of bytes; all data in the .img starts on a
// multiple of it.
constexpr qint64 Sector = 2048;

// One entry as the archive's two files hold it.
struct Stored
{
    // Start of the data, in sectors from the beginning of the .img.
    quint32 offset = 0;
    // Length of the data, in sectors.
    quint32 size = 0;
    // Bytes of the 24-byte name field up to the first zero byte, or all 24 bytes if it has none.
    QByteArray name;
    QByteArray data; // Size x 2048 bytes from the .img

    // All four fields are compared, so a test notices a moved entry or changed data as well as a
    // changed name.
    bool operator==(const Stored &other) const = default;
};

// googletest calls this to print a Stored in a failure message; only the first 8 data bytes are
// shown in hex, followed by the total length.
void PrintTo(const Stored &entry, std::ostream *out)
{
    *out << "{" << entry.name.toStdString() << " @" << entry.offset << " x" << entry.size << " "
         << entry.data.left(8).toHex().toStdString() << (entry.data.size() > 8 ? "..." : "") << " ("
         << entry.data.size() << " bytes)}";
}

// Appends zeros up to the next sector boundary; 3000 bytes get 1096 more to make 4096, while empty
// data and whole multiples get none, since the outer % Sector turns a full sector of padding into
// zero.
QByteArray padded(QByteArray data)
{
    data.append(QByteArray((Sector - data.size() % Sector) % Sector, '\0'));
    return data;
}

// Expected entry for data placed at a given sector; 3000 bytes give size 2, "aaa" gives 1, and
// empty data gives 0.
Stored stored(quint32 offset, const QByteArray &name, const QByteArray &data)
{
    return Stored{offset, quint32(padded(data).size() / Sector), name, padded(data)};
}

// Game-relative path of the archive as commands take it; the .dir beside it is not named in
// commands.
const QString Img = QStringLiteral("\\models\\gta3.img");

class ImgCommands : public enginetest::EngineTest
{
protected:
    // Host paths of the archive's two files; the tests write and read both directly.
    QString imgPath() const { return gameFile(QStringLiteral("models/gta3.img")); }
    QString dirPath() const { return gameFile(QStringLiteral("models/gta3.dir")); }

    // Entries one after another from sector 0, each in whole zero-filled sectors.
    void makeArchive(const QList<QPair<QByteArray, QByteArray>> &entries)
    {
        // The .img data and the .dir records are built in step, so each record's offset is the
        // number of sectors written so far.
        QByteArray img;
        QByteArray dir;
        for (const auto &[name, data] : entries) {
            // A .dir record is 32 bytes: the offset at 0 and the size at 4, both little-endian
            // 32-bit, then a 24-byte name field left zero after the name.
            QByteArray entry(32, '\0');
            // For {"a.dff", "aaa"}, {"Bus.dff", 3000 bytes}, {"c.txd", "ccc"} the offsets come out
            // as 0, 1 and 3, and the .img as 4 sectors.
            qToLittleEndian<quint32>(quint32(img.size() / Sector), entry.data());
            qToLittleEndian<quint32>(quint32(padded(data).size() / Sector), entry.data() + 4);
            entry.replace(8, name.size(), name);
            dir += entry;
            img += padded(data);
        }
        writeFile(imgPath(), img);
        writeFile(dirPath(), dir);
    }

    // Reads the archive back from disk through the test's own parser, so checks do not depend on
    // the engine's reader.
    QList<Stored> entries() const
    {
        const QByteArray dir = readFile(dirPath());
        const QByteArray img = readFile(imgPath());
        QList<Stored> list;
        // Only whole 32-byte records are read; trailing bytes of a shorter record are ignored.
        for (qsizetype at = 0; at + 32 <= dir.size(); at += 32) {
            Stored entry;
            entry.offset = qFromLittleEndian<quint32>(dir.constData() + at);
            entry.size = qFromLittleEndian<quint32>(dir.constData() + at + 4);
            // The bound of 24 keeps a name without a zero byte from running into the next record.
            entry.name = QByteArray(dir.constData() + at + 8, qstrnlen(dir.constData() + at + 8, 24));
            // If the sectors reach past the end of the .img, mid returns only what is there, which
            // then fails to match padded data.
            entry.data = img.mid(qsizetype(entry.offset * Sector), qsizetype(entry.size * Sector));
            list.append(entry);
        }
        return list;
    }

    // Whole sectors only: a file truncated inside a sector counts the partial sector as nothing.
    qint64 imgSectors() const { return QFileInfo(imgPath()).size() / Sector; }

    // Builds a trace line in the form the engine logs, with the command word as given and the
    // archive written as Img.
    QString trace(const char *command, const QStringList &names) const
    {
        return QString::fromLatin1(command) + QStringLiteral("( ") + Img + QStringLiteral(", ") +
               names.join(QStringLiteral(", ")) + QStringLiteral(" );");
    }
};

// A delete saves the entry's whole sectors to the container and drops only its .dir record; the
// uninstall then adds the saved data back at the end of the .img.
TEST_F(ImgCommands, DeleteBacksTheEntryUpAndUninstallAppendsItAgain)
{
    const QByteArray model(3000, 'b');
    makeArchive({{"a.dff", "aaa"}, {"Bus.dff", model}, {"c.txd", "ccc"}});
    // bus.DFF matches the entry Bus.dff whatever the case, and the lower-case command word is
    // accepted.
    install({{QStringLiteral("image_deletefile"), {Img, QStringLiteral("bus.DFF")}}});

    EXPECT_EQ(observer.lines, installLog({trace("image_deletefile", {QStringLiteral("bus.DFF")}),
                                          QStringLiteral("info - Backup file of bus.DFF created")}));
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("image_addfile"), {Img, QStringLiteral("bus.DFF")})}));
    // The backup holds all of the entry's sectors, so trailing zeros come back along with the 3000
    // bytes.
    EXPECT_EQ(member(QStringLiteral("bus.dff")), padded(model)) << "whole sectors, as extracted";
    // c.txd keeps sector 3, so the freed sectors 1 and 2 stay as they are.
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa"), stored(3, "c.txd", "ccc")}));
    EXPECT_EQ(imgSectors(), 4) << "the .img never shrinks";

    uninstall();
    // The container's copy is added as a new entry, since no entry of that name remains.
    EXPECT_EQ(observer.lines,
              uninstallLog({trace("image_addfile", {QStringLiteral("bus.DFF")}),
                            QStringLiteral("info - file does not exist in archive - adding")}));
    // Appended at sector 4, the old end of the .img, and taking 2 sectors, which makes the .img 6
    // sectors long.
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa"), stored(3, "c.txd", "ccc"),
                                        stored(4, "bus.DFF", model)}))
        << "named as the command wrote it";
    EXPECT_EQ(imgSectors(), 6);
    EXPECT_FALSE(QFile::exists(container()));
}

// Every entry of the name is saved; the later one goes, and its own data
// (not the first entry's) is what the uninstall puts back.
TEST_F(ImgCommands, DeleteOfARepeatedNameSavesEveryOneAndRemovesTheLast)
{
    // x.dff and X.DFF match each other regardless of case; each gets a backup, and the second is
    // kept as x.dff:2.
    makeArchive({{"x.dff", "first"}, {"y.dff", "y"}, {"X.DFF", "second"}});
    install({{QStringLiteral("IMAGE_DELETEFILE"), {Img, QStringLiteral("x.dff")}}});

    EXPECT_EQ(observer.lines, installLog({trace("image_deletefile", {QStringLiteral("x.dff")}),
                                          QStringLiteral("info - Backup file of x.dff created"),
                                          QStringLiteral("info - Backup file of x.dff created")}));
    // Each backup holds the data of its own entry.
    EXPECT_EQ(member(QStringLiteral("x.dff")), padded("first"));
    EXPECT_EQ(member(QStringLiteral("x.dff:2")), padded("second"));
    // Only the later entry is deleted, so only its backup is named in the inverse.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("image_addfile"), {Img, QStringLiteral("x.dff:2")})}));
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "x.dff", "first"), stored(1, "y.dff", "y")}));

    uninstall();
    // At uninstall x.dff still exists, so the add replaces it: the earlier entry is deleted as
    // part of the replace and the second one's data is appended.
    EXPECT_EQ(observer.lines, uninstallLog({trace("image_addfile", {QStringLiteral("x.dff:2")}),
                                            QStringLiteral("info - file does exist in archive - replacing"),
                                            trace("image_deletefile", {QStringLiteral("x.dff")})}));
    // The appended entry is named x.dff without the :2 suffix, and it starts at sector 3, the end
    // of the 3-sector .img.
    EXPECT_EQ(entries(), (QList<Stored>{stored(1, "y.dff", "y"), stored(3, "x.dff", "second")}));
}

TEST_F(ImgCommands, AddOfANewNameAppendsAndUninstallDeletesIt)
{
    // 3000 bytes take 2 sectors, appended after the one sector of a.dff.
    const QByteArray model(3000, 'n');
    makeArchive({{"a.dff", "aaa"}});
    // The package member is looked up under the upper-case name NEW.DFF, while the entry takes the
    // command's spelling New.dff.
    install({{QStringLiteral("IMAGE_ADDFILE"), {Img, QStringLiteral("New.dff")}}},
            {{"NEW.DFF", model, true}});

    // A new name is added without any delete, so the log has no backup line.
    EXPECT_EQ(observer.lines, installLog({trace("image_addfile", {QStringLiteral("New.dff")}),
                                          QStringLiteral("info - file does not exist in archive - adding")}));
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("image_deletefile"), {Img, QStringLiteral("New.dff")})}));
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa"), stored(1, "New.dff", model)}));
    // Nothing existed under the name before, so no backup is kept in the container.
    EXPECT_EQ(member(QStringLiteral("New.dff")), "<absent>");

    uninstall();
    // The inverse delete logs only its trace line.
    EXPECT_EQ(observer.lines, uninstallLog({trace("image_deletefile", {QStringLiteral("New.dff")})}));
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa")}));
    // Deleting leaves the .img at 1 + 2 sectors; the freed sectors are not cut off.
    EXPECT_EQ(imgSectors(), 3);
    EXPECT_FALSE(QFile::exists(container()));
}

TEST_F(ImgCommands, AddOfAPresentNameReplacesItAndUninstallPutsTheOldOneBack)
{
    // 4000 bytes fill 2 sectors, 1 and 2, so z.txd sits at sector 3.
    const QByteArray old(4000, 'o');
    makeArchive({{"a.dff", "aaa"}, {"car.dff", old}, {"z.txd", "zzz"}});
    // CAR.dff matches car.dff; the new data comes from the package member CAR.DFF.
    install({{QStringLiteral("IMAGE_ADDFILE"), {Img, QStringLiteral("CAR.dff")}}},
            {{"CAR.DFF", "new model"}});

    // A replace is logged as the add, then a delete of the same name with its own backup.
    EXPECT_EQ(observer.lines, installLog({trace("image_addfile", {QStringLiteral("CAR.dff")}),
                                          QStringLiteral("info - file does exist in archive - replacing"),
                                          trace("image_deletefile", {QStringLiteral("CAR.dff")}),
                                          QStringLiteral("info - Backup file of CAR.dff created")}));
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("image_addfile"), {Img, QStringLiteral("CAR.dff")})}));
    // The backup is the old entry's data in whole sectors, looked up under car.dff.
    EXPECT_EQ(member(QStringLiteral("car.dff")), padded(old));
    // The new data is appended at sector 4, and its name takes the command's spelling.
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa"), stored(3, "z.txd", "zzz"),
                                        stored(4, "CAR.dff", "new model")}));

    uninstall();
    // The inverse is again a replace: the new entry is deleted and the old data appended.
    EXPECT_EQ(observer.lines, uninstallLog({trace("image_addfile", {QStringLiteral("CAR.dff")}),
                                            QStringLiteral("info - file does exist in archive - replacing"),
                                            trace("image_deletefile", {QStringLiteral("CAR.dff")})}));
    // The old data lands at sector 5, after the one-sector new entry, so the .img grows to 7
    // sectors: a.dff, two freed sectors, z.txd, the freed new entry and two sectors of old data.
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa"), stored(3, "z.txd", "zzz"),
                                        stored(5, "CAR.dff", old)}));
    EXPECT_EQ(imgSectors(), 7);
    EXPECT_FALSE(QFile::exists(container()));
}

// Sector counts, offsets and zero fill of what the command appends.
class AddSizes : public ImgCommands, public ::testing::WithParamInterface<int>
{
};

// Appended after the one sector of a.dff, so the new entry always starts at sector 1.
TEST_P(AddSizes, TakeWholeZeroFilledSectorsAtTheEnd)
{
    const QByteArray data(GetParam(), 'd');
    makeArchive({{"a.dff", "aaa"}});
    install({{QStringLiteral("IMAGE_ADDFILE"), {Img, QStringLiteral("d.dff")}}}, {{"D.DFF", data}});

    // Rounded up: 0 bytes give 0 sectors, 1 and 2048 give 1, and 2049 gives 2.
    const quint32 sectors = quint32((data.size() + Sector - 1) / Sector);
    ASSERT_EQ(entries().size(), 2);
    // The entry keeps the command's spelling d.dff, not the package's D.DFF.
    EXPECT_EQ(entries().at(1), (Stored{1, sectors, "d.dff", padded(data)}));
    EXPECT_EQ(imgSectors(), 1 + sectors);
    // For 0 bytes nothing is appended, so the .img ends at sector 1 and mid returns nothing, which
    // matches empty padded data.
    EXPECT_EQ(readFile(imgPath()).mid(Sector), padded(data)) << "data, then zero bytes to the sector's end";

    uninstall();
    // The uninstall's delete finds d.dff and removes its record, leaving only a.dff in the .dir.
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa")}));
}

INSTANTIATE_TEST_SUITE_P(Bytes, AddSizes, ::testing::Values(0, 1, 2048, 2049));

// The name is the command's own, cut to the field's 24 bytes; a later command
// compares the whole name, so one longer than 24 bytes is not found again.
struct LongName
{
    // Suffix of the generated test name.
    const char *label;
    // Entry name as the command gives it.
    QString name;
    // Bytes expected in the name field.
    QByteArray stored;
    // Whether the uninstall's delete, which asks for the whole name, still matches the entry.
    bool uninstallFindsIt;
};

// Parameterised form of ImgCommands; each case adds one entry after a.dff.
class EntryNames : public ImgCommands, public ::testing::WithParamInterface<LongName>
{
};

TEST_P(EntryNames, AreTheCommandsNameCutToTwentyFourBytes)
{
    makeArchive({{"a.dff", "aaa"}});
    // The package member is keyed by the name in ASCII upper case.
    install({{QStringLiteral("IMAGE_ADDFILE"), {Img, GetParam().name}}},
            {{asciiUpper(GetParam().name).toLatin1(), "x"}});
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa"), stored(1, GetParam().stored, "x")}));
    // Bytes 40 to 63 are the name field of the second record (32 + 8); shorter names are followed
    // by zeros up to 24.
    EXPECT_EQ(readFile(dirPath()).mid(40, 24), GetParam().stored.leftJustified(24, '\0'));

    uninstall();
    // A name of 24 bytes or fewer is matched whole and deleted; a longer one is not found, and the
    // error is logged.
    if (GetParam().uninstallFindsIt) {
        EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa")}));
    } else {
        EXPECT_TRUE(observer.lines.contains(
            QStringLiteral("ERROR - file does not exist in archive - can not delete")));
        EXPECT_EQ(entries().size(), 2);
    }
}

// TwentyFour fills all 24 bytes with no zero byte after it and is still found; Thirty keeps its
// first 24 bytes; a backslash inside the name is kept as part of it.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryNames,
    ::testing::Values(LongName{"Plain", QStringLiteral("plain.dff"), "plain.dff", true},
                      LongName{"TwentyFour", QStringLiteral("abcdefghijklmnopqrst.dff"),
                               "abcdefghijklmnopqrst.dff", true},
                      LongName{"Thirty", QStringLiteral("abcdefghijklmnopqrstuvwxyz.dff"),
                               "abcdefghijklmnopqrstuvwx", false},
                      LongName{"WithFolder", QStringLiteral("sub\\x.dff"), "sub\\x.dff", true}),
    [](const ::testing::TestParamInfo<LongName> &info) { return std::string(info.param.label); });

// Without its data the command changes nothing: an entry it would replace
// stays, and nothing is saved or recorded.
class MissingMember : public ImgCommands, public ::testing::WithParamInterface<bool>
{
};

// true names an entry already in the archive, which a successful add would replace; false names a
// new one.
TEST_P(MissingMember, LeavesTheArchiveAsItWas)
{
    const QString name = GetParam() ? QStringLiteral("a.dff") : QStringLiteral("new.dff");
    makeArchive({{"a.dff", "aaa"}, {"b.dff", "bbb"}});
    // Raw bytes of both files are kept to show that no byte changes, including freed sectors.
    const QByteArray img = readFile(imgPath());
    const QByteArray dir = readFile(dirPath());
    // No package members are given, so the add has no data to write.
    install({{QStringLiteral("IMAGE_ADDFILE"), {Img, name}}});

    // The error comes before any delete, so no backup line appears even when a.dff exists.
    EXPECT_EQ(observer.lines, installLog({trace("image_addfile", {name}),
                                          QStringLiteral("ERROR - File not found in package - ") + name}));
    EXPECT_EQ(storedScript(), scriptWith({}));
    // The existing a.dff is not backed up either.
    EXPECT_EQ(member(name), "<absent>");
    EXPECT_EQ(readFile(imgPath()), img);
    EXPECT_EQ(readFile(dirPath()), dir);
}

INSTANTIATE_TEST_SUITE_P(EntryPresent, MissingMember, ::testing::Bool());

// The container is written by hand with an uninstall script that adds a.dff back but holds no
// backup of it.
TEST_F(ImgCommands, UninstallWithoutItsBackupLeavesTheArchiveAsItWas)
{
    makeArchive({{"a.dff", "aaa"}});
    // MemberNaming::Exact stores the member under exactly the name yil.xml.
    ContainerWriter(container())
        .addData("<uninstallscript>\r\n      <command param1=\"\\models\\gta3.img\" "
                 "param2=\"a.dff\">image_addfile</command>\r\n</uninstallscript>\r\n",
                 QStringLiteral("yil.xml"), MemberNaming::Exact);
    const QList<Stored> before = entries();

    uninstall();
    // The add logs that the backup is missing and changes nothing.
    EXPECT_EQ(observer.lines,
              uninstallLog({trace("image_addfile", {QStringLiteral("a.dff")}),
                            QStringLiteral("ERROR - Backup not found in uninstall container - a.dff")}));
    EXPECT_EQ(entries(), before);
}

// Rename matches the name exactly, case included: a.DFF does not find a.dff, unlike delete and
// add.
TEST_F(ImgCommands, RenameFindsTheExactNameAndUninstallGivesTheOldOneBack)
{
    makeArchive({{"a.dff", "aaa"}, {"Old.dff", "old"}});
    const QByteArray dir = readFile(dirPath());
    // The second rename fails and logs an error; the run goes on and records nothing for it.
    install({{QStringLiteral("IMAGE_RENAMEFILE"), {Img, QStringLiteral("Old.dff"), QStringLiteral("n.dff")}},
             {QStringLiteral("IMAGE_RENAMEFILE"), {Img, QStringLiteral("a.DFF"), QStringLiteral("b.dff")}}});

    EXPECT_EQ(observer.lines,
              installLog({trace("image_renamefile", {QStringLiteral("Old.dff"), QStringLiteral("n.dff")}),
                          trace("image_renamefile", {QStringLiteral("a.DFF"), QStringLiteral("b.dff")}),
                          QStringLiteral("ERROR - file does not exist in archive")}));
    // The inverse renames n.dff back to Old.dff.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("image_renamefile"),
                                  {Img, QStringLiteral("n.dff"), QStringLiteral("Old.dff")})}));
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa"), stored(1, "n.dff", "old")}))
        << "the shorter name leaves no trace of the old one";

    uninstall();
    EXPECT_EQ(observer.lines, uninstallLog({trace("image_renamefile",
                                                  {QStringLiteral("n.dff"), QStringLiteral("Old.dff")})}));
    // Old.dff fits in the field, so the .dir comes back byte for byte.
    EXPECT_EQ(readFile(dirPath()), dir);
}

// The entry keeps the first 24 bytes of a longer new name, and the uninstall,
// which asks for the whole name, does not find it again.
TEST_F(ImgCommands, RenameToANameLongerThanTheFieldIsNotUndone)
{
    // 30 bytes, 6 more than the 24-byte name field.
    const QString longName = QStringLiteral("abcdefghijklmnopqrstuvwxyz.dff");
    makeArchive({{"old.dff", "old"}});
    // The inverse records the whole 30-byte name as the name to look for.
    install({{QStringLiteral("IMAGE_RENAMEFILE"), {Img, QStringLiteral("old.dff"), longName}}});
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "abcdefghijklmnopqrstuvwx", "old")}));

    uninstall();
    // The uninstall looks for the 30-byte name, which the 24-byte field never holds, so it fails
    // and the entry keeps its cut name.
    EXPECT_EQ(observer.lines, uninstallLog({trace("image_renamefile", {longName, QStringLiteral("old.dff")}),
                                            QStringLiteral("ERROR - file does not exist in archive")}));
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "abcdefghijklmnopqrstuvwx", "old")}));
}

TEST_F(ImgCommands, DeleteOfAnAbsentNameIsAnErrorAndRecordsNothing)
{
    makeArchive({{"a.dff", "aaa"}});
    const QByteArray dir = readFile(dirPath());
    // No entry is named none.dff, so nothing is backed up or changed.
    install({{QStringLiteral("IMAGE_DELETEFILE"), {Img, QStringLiteral("none.dff")}}});

    EXPECT_EQ(observer.lines,
              installLog({trace("image_deletefile", {QStringLiteral("none.dff")}),
                          QStringLiteral("ERROR - file does not exist in archive - can not delete")}));
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(dirPath()), dir);
}

// An entry of no sectors has no data to lose, wherever its offset points.
TEST_F(ImgCommands, DeleteOfAnEmptyEntrySavesAnEmptyBackup)
{
    // A record with an offset of 0xFFFFFFFF and a size of 0 is appended to the .dir, after a.dff's
    // record.
    makeArchive({{"a.dff", "aaa"}});
    QByteArray empty(32, '\0');
    qToLittleEndian<quint32>(0xFFFFFFFF, empty.data());
    // Its name is 9 bytes, which fits the field and is followed by zeros.
    empty.replace(8, 9, "empty.dff");
    writeFile(dirPath(), readFile(dirPath()) + empty);
    install({{QStringLiteral("IMAGE_DELETEFILE"), {Img, QStringLiteral("empty.dff")}}});

    EXPECT_EQ(observer.lines, installLog({trace("image_deletefile", {QStringLiteral("empty.dff")}),
                                          QStringLiteral("info - Backup file of empty.dff created")}));
    // Zero sectors give an empty backup, without any read at the offset.
    EXPECT_EQ(member(QStringLiteral("empty.dff")), QByteArray());
    EXPECT_EQ(entries(), (QList<Stored>{stored(0, "a.dff", "aaa")}));
}

// A missing archive ends the command loop; the archive of a command that
// failed is not left locked for the next run.
TEST_F(ImgCommands, MissingOrDamagedArchivesEndTheLoopAndRecordNothing)
{
    // The .img does not exist, so the add halts the run and FOLDER_MAKE never runs.
    install(
        {{QStringLiteral("IMAGE_ADDFILE"), {QStringLiteral("\\models\\none.img"), QStringLiteral("a.dff")}},
         {QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\never")}}},
        {{"A.DFF", "a"}});
    EXPECT_EQ(observer.lines, installLog({QStringLiteral("image_addfile( \\models\\none.img, a.dff );"),
                                          QStringLiteral("FATAL - Cannot open file ") +
                                              gameFile(QStringLiteral("models/none.img")) +
                                              QStringLiteral("- Installation will now halt.")}));
    // The halted command records nothing.
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_FALSE(QFileInfo::exists(gameFile(QStringLiteral("never"))));

    // An entry whose sectors reach past the end of the .img cannot be saved,
    // so it is not deleted either.
    makeArchive({{"a.dff", "aaa"}});
    // 100 bytes are less than the one sector a.dff claims at sector 0, so its data cannot be read
    // in full.
    QFile::resize(imgPath(), 100);
    const QByteArray dir = readFile(dirPath());
    // Removing the container and clearing the log let this install be checked as a fresh run.
    QFile::remove(container());
    observer.lines.clear();
    install({{QStringLiteral("IMAGE_DELETEFILE"), {Img, QStringLiteral("a.dff")}}});
    // The read failure halts the run before the .dir record is removed.
    EXPECT_EQ(observer.lines,
              installLog({trace("image_deletefile", {QStringLiteral("a.dff")}),
                          QStringLiteral("FATAL - Stream read error- Installation will now halt.")}));
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(dirPath()), dir);
    // Opening the archive again must not throw after the failed command.
    EXPECT_NO_THROW(TGTA3Archive{imgPath()});
}

struct Refusal
{
    // Suffix of the generated test name.
    const char *label;
    // The single command each case installs.
    Command command;
    // Start expected of the one ERROR line.
    const char *linePrefix;
};

// Parameterised form of ImgCommands; each case installs one command that must be refused.
class Refusals : public ImgCommands, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(Refusals, ChangeAndRecordNothing)
{
    makeArchive({{"a.dff", "aaa"}});
    // Empty archive files above the game folder, which the outside paths point at.
    writeFile(root.file(QStringLiteral("outside.img")), "");
    writeFile(root.file(QStringLiteral("outside.dir")), "");
    const QMap<QString, QByteArray> before = snapshot();
    // The package also holds a member whose name climbs two levels, so a refused name cannot fail
    // for lack of data.
    install({GetParam().command}, {{"A.DFF", "a"}, {"..\\..\\A.DFF", "a"}});

    // Nothing in the game folder changes, as the snapshot before and after shows.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(readFile(root.file(QStringLiteral("outside.dir"))), "");
    EXPECT_EQ(storedScript(), scriptWith({}));
    const QStringList errors = observer.lines.filter(QStringLiteral("ERROR"));
    // Exactly one ERROR line; on failure the whole log is printed.
    ASSERT_EQ(errors.size(), 1) << observer.lines.join(u'\n').toStdString();
    EXPECT_TRUE(errors.first().startsWith(QLatin1String(GetParam().linePrefix)))
        << errors.first().toStdString();
}

// Archive paths leaving the game folder are refused with "Path refused" for all three commands;
// entry names that climb, with backslashes or slashes, are refused with "Name refused".
INSTANTIATE_TEST_SUITE_P(
    ImageCommands, Refusals,
    ::testing::Values(Refusal{"AddArchiveOutside",
                              {QStringLiteral("IMAGE_ADDFILE"),
                               {QStringLiteral("\\..\\outside.img"), QStringLiteral("a.dff")}},
                              "ERROR - Path refused"},
                      Refusal{"DeleteArchiveOutside",
                              {QStringLiteral("IMAGE_DELETEFILE"),
                               {QStringLiteral("\\..\\outside.img"), QStringLiteral("a.dff")}},
                              "ERROR - Path refused"},
                      Refusal{"RenameArchiveOutside",
                              {QStringLiteral("IMAGE_RENAMEFILE"),
                               {QStringLiteral("\\..\\outside.img"), QStringLiteral("a.dff"),
                                QStringLiteral("b.dff")}},
                              "ERROR - Path refused"},
                      Refusal{"AddNameOutside",
                              {QStringLiteral("IMAGE_ADDFILE"), {Img, QStringLiteral("..\\..\\a.dff")}},
                              "ERROR - Name refused"},
                      Refusal{"DeleteNameOutside",
                              {QStringLiteral("IMAGE_DELETEFILE"), {Img, QStringLiteral("x/../../a.dff")}},
                              "ERROR - Name refused"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.label); });

} // namespace
