/*
 * Tests TGTA3Archive, which pairs an .img of 2048-byte sectors with a .dir of 32-byte records.
 * Each record holds a 4-byte sector offset, a 4-byte sector count and a 24-byte name field
 * starting at byte 8. Helpers in the anonymous namespace write both files from chosen bytes, with
 * entries placed back to back. Each test opens an archive on them, then checks the in-memory entry
 * list and the exact bytes of both files. The cases cover adding, renaming, marking and
 * compacting, name lookup, bounds errors, corrupt records, failing sources and positions beyond 4
 * GiB.
 */
#include "archivefiles.h"
#include "formats/gta3archive.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

using archivefiles::dirEntry;
using testsupport::errorOf;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// Entries' Offset and Size count these sectors, so a byte position is Offset × 2048.
constexpr qint64 Sector = 2048;

// Bytes that are never zero, so that zero fill shows.
QByteArray pattern(qsizetype length, int seed = 1)
{
    // Each byte is 1 + (i*7 + seed) % 251, which lies in 1..251; for seed 1, byte 0 is 2 and byte
    // 1 is 9. Any zero read back therefore comes from padding.
    QByteArray bytes(length, '\0');
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char(1 + (i * 7 + seed) % 251);
    return bytes;
}

QByteArray padToSector(QByteArray data)
{
    // The outer % makes an already aligned size add nothing. For example, 2049 bytes gain (2048 −
    // 1) % 2048 = 2047 to reach 4096, while 0 or 2048 bytes gain 0.
    data.append(QByteArray((Sector - data.size() % Sector) % Sector, '\0'));
    return data;
}

struct Stored
{
    // A name of any length is passed to dirEntry unchanged, so a test can place bytes after a zero
    // inside the field.
    QByteArray nameField; // written as given, bytes after a zero included
    QByteArray data;
};

// An archive whose entries lie back to back, each in whole sectors.
QString buildArchive(const TempFolder &folder, const QList<Stored> &entries,
                     const QString &imgName = QStringLiteral("gta3.img"))
{
    QByteArray img;
    QByteArray dir;
    // Each entry's data is padded before the next one starts, so img.size() is always a whole
    // number of sectors. For example, 3000 bytes take sectors 0–1 and the next entry gets Offset
    // 2.
    for (const Stored &entry : entries) {
        const QByteArray padded = padToSector(entry.data);
        dir += dirEntry(quint32(img.size() / Sector), quint32(padded.size() / Sector), entry.nameField);
        img += padded;
    }
    const QString imgPath = folder.file(imgName);
    writeFile(imgPath, img);
    // The .dir sits beside the .img with the .img's name minus its last suffix, so gta3.img pairs
    // with gta3.dir.
    writeFile(QFileInfo(imgPath).path() + u'/' + QFileInfo(imgPath).completeBaseName() + ".dir", dir);
    return imgPath;
}

QByteArray extract(TGTA3Archive &archive, int index)
{
    // The bytes are collected in memory so a test can compare them whole.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    archive.ExtractToStream(index, out);
    return out.data();
}

void add(TGTA3Archive &archive, const QByteArray &name, const QByteArray &data)
{
    // The data is wrapped in a read-only buffer to serve as AddFile's source stream.
    QBuffer source;
    source.setData(data);
    source.open(QIODevice::ReadOnly);
    archive.AddFile(name, source);
}

QList<QByteArray> names(const TGTA3Archive &archive)
{
    // The result holds the names in entry order, including entries that are marked deleted.
    QList<QByteArray> result;
    for (int i = 0; i < archive.EntryCount(); ++i)
        result.append(archive.GetEntry(i).Name);
    return result;
}

} // namespace

struct AddCase
{
    qsizetype bytes;
    // The number of sectors the new record must hold for that many bytes.
    quint32 sectors;
};

class ArchiveAdd : public ::testing::TestWithParam<AddCase>
{
};

// The existing entry fills sector 0, so the new one must start at Offset 1. Extraction returns the
// data padded with zeros to whole sectors. The archive lives only inside the block, because a
// second object on the same .img is refused while one is open; this frees the files for reading
// and reopening.
TEST_P(ArchiveAdd, AppendsWholeZeroFilledSectorsAndOneDirEntry)
{
    const AddCase c = GetParam();
    TempFolder folder;
    const QByteArray first = pattern(Sector, 3);
    const QString imgPath = buildArchive(folder, {{"first.txd", first}});
    const QByteArray data = pattern(c.bytes);
    {
        TGTA3Archive archive(imgPath);
        add(archive, "new.dff", data);
        ASSERT_EQ(archive.EntryCount(), 2);
        const TDirEntry entry = archive.GetEntry(1);
        EXPECT_EQ(entry.Offset, 1u);
        EXPECT_EQ(entry.Size, c.sectors);
        EXPECT_EQ(entry.Name, QByteArray("new.dff"));
        EXPECT_EQ(entry.Index, 1);
        EXPECT_EQ(entry.Deleted, 0);
        EXPECT_EQ(extract(archive, 1), padToSector(data));
    }
    EXPECT_EQ(readFile(imgPath), first + padToSector(data));
    EXPECT_EQ(readFile(folder.file("gta3.dir")),
              dirEntry(0, 1, "first.txd") + dirEntry(1, c.sectors, "new.dff"));

    TGTA3Archive reopened(imgPath);
    ASSERT_EQ(reopened.EntryCount(), 2);
    EXPECT_EQ(reopened.GetEntry(1).Size, c.sectors);
    EXPECT_EQ(extract(reopened, 1), padToSector(data));
}

// Sizes round up to whole sectors: 0→0, 1→1, 2048→1, 2049→2, and 200×1024+5 = 204805 bytes → 101,
// since 100 sectors hold only 204800.
INSTANTIATE_TEST_SUITE_P(Sizes, ArchiveAdd,
                         ::testing::Values(AddCase{0, 0}, AddCase{1, 1}, AddCase{2048, 1}, AddCase{2049, 2},
                                           AddCase{200 * 1024 + 5, 101}));

TEST(ArchiveOpen, IgnoresAPartialLastDirEntryAndAddsOverIt)
{
    TempFolder folder;
    const QString imgPath = folder.file("gta3.img");
    writeFile(imgPath, pattern(2 * Sector));
    const QByteArray entries = dirEntry(0, 1, "a.dff") + dirEntry(1, 1, "b.dff");
    // 70 bytes hold two whole 32-byte records plus 6 stray bytes. The archive must read two
    // entries, and the add must write its record at byte 64, over the stray bytes. The new
    // record's Offset is 2 because the .img holds two sectors.
    writeFile(folder.file("gta3.dir"), entries + "XXXXXX");

    TGTA3Archive archive(imgPath);
    ASSERT_EQ(archive.EntryCount(), 2);
    EXPECT_EQ(names(archive), (QList<QByteArray>{"a.dff", "b.dff"}));
    add(archive, "c.dff", "c");
    EXPECT_EQ(archive.GetEntry(2).Index, 2);
    EXPECT_EQ(readFile(folder.file("gta3.dir")), entries + dirEntry(2, 1, "c.dff"));
}

TEST(ArchiveOpen, FindsTheDirIgnoringCase)
{
    TempFolder folder;
    writeFile(folder.file("GTA3.IMG"), pattern(Sector));
    // The names differ only in case, yet the .dir is found, and dirPath reports the name as it is
    // on disk.
    writeFile(folder.file("gta3.DIR"), dirEntry(0, 1, "a.dff"));
    TGTA3Archive archive(folder.file("GTA3.IMG"));
    EXPECT_EQ(archive.EntryCount(), 1);
    EXPECT_EQ(archive.dirPath(), folder.file("gta3.DIR"));
}

TEST(ArchiveOpen, MissingFilesAndASecondObjectAreRefused)
{
    TempFolder folder;
    // A missing .img fails with its own path in the message and is not created.
    EXPECT_EQ(errorOf([&] { TGTA3Archive(folder.file("none.img")); }),
              "Cannot open file " + folder.file("none.img"));
    EXPECT_FALSE(QFile::exists(folder.file("none.img")));

    writeFile(folder.file("nodir.img"), pattern(Sector));
    // With the .img present but no .dir, the message names the .dir derived from the .img, and
    // that file is not created either.
    EXPECT_EQ(errorOf([&] { TGTA3Archive(folder.file("nodir.img")); }),
              "Cannot open file " + folder.file("nodir.dir"));
    EXPECT_FALSE(QFile::exists(folder.file("nodir.dir")));

    const QString imgPath = buildArchive(folder, {{"a.dff", "a"}});
    auto first = std::make_unique<TGTA3Archive>(imgPath);
    // While one object holds the .img, another is refused; once the first is destroyed, opening
    // succeeds again.
    EXPECT_EQ(errorOf([&] { TGTA3Archive second(imgPath); }), "Cannot open file " + imgPath);
    first.reset();
    EXPECT_EQ(TGTA3Archive(imgPath).EntryCount(), 1);
}

struct NameCase
{
    QByteArray given;
    QByteArray field; // the 24 bytes the .dir must hold
    QByteArray read;  // TDirEntry.Name
};

class ArchiveNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(ArchiveNames, AreCutToTwentyFourBytesAndZeroPadded)
{
    const NameCase c = GetParam();
    TempFolder folder;
    const QString imgPath = buildArchive(folder, {{"a_rather_long_old_name.x", "old"}});
    {
        TGTA3Archive archive(imgPath);
        add(archive, c.given, "data");
        archive.RenameEntry(0, c.given);
        EXPECT_EQ(archive.GetEntry(0).Name, c.read);
        EXPECT_EQ(archive.GetEntry(1).Name, c.read);
    }
    const QByteArray dir = readFile(folder.file("gta3.dir"));
    ASSERT_EQ(dir.size(), 64);
    EXPECT_EQ(dir.mid(8, 24), c.field);
    EXPECT_EQ(dir.mid(40, 24), c.field);
    TGTA3Archive reopened(imgPath);
    EXPECT_EQ(names(reopened), (QList<QByteArray>{c.read, c.read}));
}

// Names shorter than 24 bytes are zero padded, a 24-byte name fills the field with no terminator,
// and the 30-byte name keeps only its first 24 bytes.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ArchiveNames,
    ::testing::Values(
        NameCase{"b", QByteArray("b") + QByteArray(23, '\0'), "b"},
        NameCase{"MixedCase.DFF", QByteArray("MixedCase.DFF") + QByteArray(11, '\0'), "MixedCase.DFF"},
        NameCase{"exactly_24_bytes_long.df", "exactly_24_bytes_long.df", "exactly_24_bytes_long.df"},
        NameCase{"thirty_bytes_long_name_abc.dff", "thirty_bytes_long_name_a", "thirty_bytes_long_name_a"}));

TEST(ArchiveRename, RewritesOnlyThatEntryInPlace)
{
    TempFolder folder;
    const QString imgPath = buildArchive(folder, {{"a.dff", "a"}, {"b.dff", "b"}, {"c.dff", "c"}});
    const QByteArray dirBefore = readFile(folder.file("gta3.dir"));
    const QByteArray imgBefore = readFile(imgPath);
    {
        TGTA3Archive archive(imgPath);
        // The rename may change only record 1, bytes 32–63. Its offset and size stay 1 and 1, and
        // the .img is left untouched.
        archive.RenameEntry(1, "renamed.txd");
        EXPECT_EQ(names(archive), (QList<QByteArray>{"a.dff", "renamed.txd", "c.dff"}));
        EXPECT_EQ(archive.GetEntry(1).Index, 1);
    }
    QByteArray expected = dirBefore;
    expected.replace(32, 32, dirEntry(1, 1, "renamed.txd"));
    EXPECT_EQ(readFile(folder.file("gta3.dir")), expected);
    EXPECT_EQ(readFile(imgPath), imgBefore);
}

TEST(ArchiveCompact, DropsMarkedEntriesKeepingOrderAndEveryOtherByte)
{
    TempFolder folder;
    // Entry 2 carries bytes after its name's zero; they must survive the rewrite.
    const QByteArray oddField = QByteArray("e2", 2) + '\0' + "leftover";
    const QString imgPath =
        buildArchive(folder, {{"e0", "0"}, {"e1", "1"}, {oddField, "2"}, {"e3", "3"}, {"e4", pattern(3000)}});
    const QByteArray dirBefore = readFile(folder.file("gta3.dir"));
    const QByteArray imgBefore = readFile(imgPath);

    TGTA3Archive archive(imgPath);
    // Marking only sets the flag in memory; the .dir stays byte-identical until Compact.
    archive.MarkDeleted(1);
    archive.MarkDeleted(3);
    EXPECT_EQ(archive.EntryCount(), 5);
    EXPECT_EQ(archive.GetEntry(1).Deleted, 1);
    EXPECT_EQ(archive.GetEntry(3).Deleted, 1);
    EXPECT_EQ(archive.GetEntry(2).Deleted, 0);
    EXPECT_EQ(readFile(folder.file("gta3.dir")), dirBefore);

    // Compact keeps records 0, 2 and 4 in order, copying each 32-byte record verbatim, including
    // the bytes after e2's zero. It renumbers Index from 0 and moves no data in the .img, so e4
    // still reads from its old sectors.
    archive.Compact();
    ASSERT_EQ(archive.EntryCount(), 3);
    EXPECT_EQ(names(archive), (QList<QByteArray>{"e0", "e2", "e4"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(archive.GetEntry(i).Index, i);
        EXPECT_EQ(archive.GetEntry(i).Deleted, 0);
    }
    EXPECT_EQ(readFile(folder.file("gta3.dir")),
              dirBefore.mid(0, 32) + dirBefore.mid(64, 32) + dirBefore.mid(128, 32));
    EXPECT_EQ(readFile(imgPath), imgBefore);
    EXPECT_EQ(extract(archive, 2), padToSector(pattern(3000)));

    // Later writes go to the entries' new places.
    archive.RenameEntry(1, "moved");
    // After Compact, entry 1 (e2, Offset 2) is rewritten at bytes 32–63. The add appends a fourth
    // record at byte 96, pointing past the .img's old end: four 1-sector entries plus e4's 2
    // sectors put it at Offset 6.
    add(archive, "e5", "5");
    EXPECT_EQ(archive.GetEntry(3).Index, 3);
    const QByteArray dir = readFile(folder.file("gta3.dir"));
    ASSERT_EQ(dir.size(), 128);
    EXPECT_EQ(dir.mid(32, 32), dirEntry(2, 1, "moved"));
    EXPECT_EQ(dir.mid(96, 32), dirEntry(quint32(imgBefore.size() / Sector), 1, "e5"));

    // removeEntry takes effect at once: the .dir loses its first record, and the remaining entries
    // keep their order.
    archive.removeEntry(0);
    EXPECT_EQ(names(archive), (QList<QByteArray>{"moved", "e4", "e5"}));
    EXPECT_EQ(readFile(folder.file("gta3.dir")), dir.mid(32));
}

TEST(ArchiveLookup, MatchesWholeNamesExactlyOrFoldingOnlyAsciiLetters)
{
    TempFolder folder;
    // Entries 0 and 2 differ only in ASCII case. Entry 3 has a non-ASCII byte, and entry 4 fills
    // the whole 24-byte field.
    const QString imgPath = buildArchive(folder, {{"car.dff", "1"},
                                                  {"other.txd", "2"},
                                                  {"CAR.DFF", "3"},
                                                  {"caf\xe9.txd", "4"},
                                                  {"exactly_24_bytes_long.df", "5"}});
    TGTA3Archive archive(imgPath);
    EXPECT_EQ(archive.lastIndexOf("car.dff", ImgNameMatch::Exact), 0);
    // Exact matches only entry 0; folding case also matches entry 2, and lastIndexOf returns the
    // higher index.
    EXPECT_EQ(archive.lastIndexOf("car.dff", ImgNameMatch::IgnoreAsciiCase), 2);
    EXPECT_EQ(archive.indexesOf("Car.Dff", ImgNameMatch::IgnoreAsciiCase), (QList<int>{0, 2}));
    EXPECT_EQ(archive.lastIndexOf("Car.Dff", ImgNameMatch::Exact), -1);
    // Only ASCII letters fold, so the non-ASCII byte must match exactly: the same byte matches, a
    // different byte does not.
    EXPECT_EQ(archive.lastIndexOf("CAF\xe9.TXD", ImgNameMatch::IgnoreAsciiCase), 3);
    EXPECT_EQ(archive.lastIndexOf("caf\xc9.txd", ImgNameMatch::IgnoreAsciiCase), -1);
    // Names must match whole, so a prefix finds nothing.
    EXPECT_EQ(archive.lastIndexOf("car", ImgNameMatch::IgnoreAsciiCase), -1);
    // A name the .dir could only hold cut short is not found under its full length.
    EXPECT_EQ(archive.lastIndexOf("exactly_24_bytes_long.df", ImgNameMatch::Exact), 4);
    EXPECT_EQ(archive.lastIndexOf("exactly_24_bytes_long.dff", ImgNameMatch::Exact), -1);

    // Two entries of one name are both kept by an add.
    add(archive, "car.dff", "6");
    // The duplicate name is appended as index 5 and indexesOf lists every match in ascending
    // order.
    EXPECT_EQ(archive.indexesOf("car.dff", ImgNameMatch::IgnoreAsciiCase), (QList<int>{0, 2, 5}));
    archive.MarkDeleted(5);
    // A marked entry is skipped, so the last live match is 2.
    EXPECT_EQ(archive.lastIndexOf("car.dff", ImgNameMatch::IgnoreAsciiCase), 2);
}

TEST(ArchiveIndex, OutOfRangePositionsChangeNothing)
{
    TempFolder folder;
    const QString imgPath = buildArchive(folder, {{"a.dff", "a"}, {"b.dff", "b"}});
    const QByteArray dirBefore = readFile(folder.file("gta3.dir"));
    TGTA3Archive archive(imgPath);
    // With two entries, 2 is one past the end and −1 is below the start. Every indexed call must
    // throw the same message with the index in it. It must write nothing to the stream and create
    // no output file.
    for (int index : {2, -1}) {
        const QString expected = QStringLiteral("List index out of bounds (%1)").arg(index);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        EXPECT_EQ(errorOf([&] { archive.GetEntry(index); }), expected);
        EXPECT_EQ(errorOf([&] { archive.ExtractToStream(index, out); }), expected);
        EXPECT_EQ(errorOf([&] { archive.RenameEntry(index, "x"); }), expected);
        EXPECT_EQ(errorOf([&] { archive.MarkDeleted(index); }), expected);
        EXPECT_EQ(errorOf([&] { archive.extractToFile(index, folder.file("out")); }), expected);
        EXPECT_TRUE(out.data().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(folder.file("out")));
    // With nothing marked, Compact leaves the .dir byte-identical.
    archive.Compact();
    EXPECT_EQ(readFile(folder.file("gta3.dir")), dirBefore);
}

struct CorruptCase
{
    const char *label;
    // The record's Offset and Size, in sectors.
    quint32 offset;
    quint32 size;
};

class ArchiveCorrupt : public ::testing::TestWithParam<CorruptCase>
{
};

// The .img holds 2.5 sectors; entry 0 is sound, entry 1 is the case's.
TEST_P(ArchiveCorrupt, ExtractBeyondTheImgFailsCleanly)
{
    // The .img is 5120 bytes. Every case's record ends past that: 2+1 sectors end at byte 6144,
    // and 0+4 end at 8192. Extraction must fail with "Stream read error" before writing anything.
    // An existing target file keeps its old bytes, a new target is not created, and the sound
    // entry still extracts.
    const CorruptCase c = GetParam();
    TempFolder folder;
    const QString imgPath = folder.file("gta3.img");
    writeFile(imgPath, pattern(Sector * 5 / 2));
    writeFile(folder.file("gta3.dir"), dirEntry(0, 1, "good") + dirEntry(c.offset, c.size, "bad"));

    TGTA3Archive archive(imgPath);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_EQ(errorOf([&] { archive.ExtractToStream(1, out); }), "Stream read error") << c.label;
    EXPECT_TRUE(out.data().isEmpty()) << c.label;

    writeFile(folder.file("kept"), "old");
    EXPECT_EQ(errorOf([&] { archive.extractToFile(1, folder.file("kept")); }), "Stream read error");
    EXPECT_EQ(errorOf([&] { archive.extractToFile(1, folder.file("new")); }), "Stream read error");
    EXPECT_EQ(readFile(folder.file("kept")), QByteArray("old"));
    EXPECT_FALSE(QFile::exists(folder.file("new")));

    EXPECT_EQ(extract(archive, 0), pattern(Sector));
}

// The last two cases use 0xFFFFFFFF sectors, which reach far beyond 2^32 bytes, so they check that
// such a range is still recognised as past the end.
INSTANTIATE_TEST_SUITE_P(Entries, ArchiveCorrupt,
                         ::testing::Values(CorruptCase{"last sector partial", 2, 1},
                                           CorruptCase{"starts past the end", 3, 1},
                                           CorruptCase{"size too large", 0, 4},
                                           CorruptCase{"largest numbers", 0xFFFFFFFF, 0xFFFFFFFF},
                                           CorruptCase{"huge size", 1, 0xFFFFFFFF}));

// Size 0 means no sectors, so where its Offset points is never read.
TEST(ArchiveCorrupt, AnEmptyEntryPointingPastTheEndExtractsNothing)
{
    // The Offset is the largest possible, but Size 0 means no sector is read, so the result is
    // empty. extractToFile replaces the old contents with nothing.
    TempFolder folder;
    const QString imgPath = folder.file("gta3.img");
    writeFile(imgPath, pattern(Sector));
    writeFile(folder.file("gta3.dir"), dirEntry(0, 1, "good") + dirEntry(0xFFFFFFFF, 0, "empty"));

    TGTA3Archive archive(imgPath);
    EXPECT_EQ(extract(archive, 1), QByteArray());
    writeFile(folder.file("out"), "old");
    archive.extractToFile(1, folder.file("out"));
    EXPECT_EQ(readFile(folder.file("out")), QByteArray());
}

// 1000 bytes give 31 whole records (992 bytes), each all 0xff. Entry 30's byte offset is computed
// as 64-bit. The add's Offset is 1 because the .img holds one sector, whatever the records claim.
// The new record is written at byte 992, so the 8 stray bytes are overwritten and the .dir becomes
// 1024 bytes.
TEST(ArchiveCorrupt, GarbageDirOpensAndStaysUsable)
{
    TempFolder folder;
    const QString imgPath = folder.file("gta3.img");
    writeFile(imgPath, pattern(Sector));
    writeFile(folder.file("gta3.dir"), QByteArray(1000, '\xff'));

    TGTA3Archive archive(imgPath);
    ASSERT_EQ(archive.EntryCount(), 31);
    EXPECT_EQ(archive.GetEntry(30).Name, QByteArray(24, '\xff'));
    EXPECT_EQ(archive.GetEntry(30).byteOffset(), qint64(0xFFFFFFFF) * Sector);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_EQ(errorOf([&] { archive.ExtractToStream(30, out); }), "Stream read error");
    add(archive, "fresh", "x");
    EXPECT_EQ(archive.GetEntry(31).Offset, 1u);
    EXPECT_EQ(extract(archive, 31), padToSector("x"));
    EXPECT_EQ(readFile(folder.file("gta3.dir")).size(), 1024);
}

TEST(ArchiveAddExtra, FillsAnUnevenImgToAWholeSectorFirst)
{
    TempFolder folder;
    const QString imgPath = folder.file("gta3.img");
    const QByteArray uneven = pattern(3000);
    writeFile(imgPath, uneven);
    writeFile(folder.file("gta3.dir"), dirEntry(0, 1, "a"));
    {
        TGTA3Archive archive(imgPath);
        add(archive, "b", "new data");
        // The 3000-byte .img is first filled to 4096, so the new entry starts at sector 2.
        EXPECT_EQ(archive.GetEntry(1).Offset, 2u);
        EXPECT_EQ(extract(archive, 1), padToSector("new data"));
    }
    EXPECT_EQ(readFile(imgPath), padToSector(uneven) + padToSector("new data"));
}

// Yields some bytes and then fails, as a file on a failing disk would.
class FailingSource : public QIODevice
{
public:
    // The device is opened in the constructor so it can be read as soon as it is built.
    FailingSource() { open(QIODevice::ReadOnly); }

protected:
    // Each call gives up to 1000 bytes of 'x'. Once 5000 bytes have been given, every further call
    // returns −1, so a reader sees five chunks and then an error.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_given >= 5000)
            return -1;
        const qint64 part = std::min<qint64>(maxSize, 1000);
        memset(data, 'x', size_t(part));
        m_given += part;
        return part;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_given = 0;
};

TEST(ArchiveAddExtra, AFailingSourceLeavesBothFilesAndTheListAsTheyWere)
{
    TempFolder folder;
    const QString imgPath = folder.file("gta3.img");
    const QByteArray uneven = pattern(3000);
    writeFile(imgPath, uneven);
    writeFile(folder.file("gta3.dir"), dirEntry(0, 1, "a") + "tail");

    TGTA3Archive archive(imgPath);
    FailingSource source;
    // The failed add must leave the entry count at 1, the .img at its uneven 3000 bytes, and the
    // .dir, including its 4-byte tail, unchanged.
    EXPECT_EQ(errorOf([&] { archive.AddFile("b", source); }), "Stream read error");
    EXPECT_EQ(archive.EntryCount(), 1);
    EXPECT_EQ(readFile(imgPath), uneven);
    EXPECT_EQ(readFile(folder.file("gta3.dir")), dirEntry(0, 1, "a") + "tail");

    // A missing source file is reported by its path, and no entry is added.
    EXPECT_EQ(errorOf([&] { archive.addFileFromPath("b", folder.file("missing.dff")); }),
              "Cannot open file " + folder.file("missing.dff"));
    EXPECT_EQ(archive.EntryCount(), 1);
}

TEST(ArchiveAddExtra, FromAndToFilesUnderTheGivenEntryName)
{
    TempFolder folder;
    const QString imgPath = buildArchive(folder, {{"a", "a"}});
    const QByteArray data = pattern(5000);
    writeFile(folder.file("tmp/some file.dff"), data);

    TGTA3Archive archive(imgPath);
    // The entry takes the given name, not the file's name. The 5000 bytes come back padded to
    // 6144.
    archive.addFileFromPath("car.dff", folder.file("tmp/some file.dff"));
    EXPECT_EQ(archive.GetEntry(1).Name, QByteArray("car.dff"));
    archive.extractToFile(1, folder.file("tmp/out.dff"));
    EXPECT_EQ(readFile(folder.file("tmp/out.dff")), padToSector(data));
}

// Sector numbers above 2^21 put the data beyond 4 GiB; the .img is sparse.
TEST(ArchiveLarge, OffsetsBeyondFourGigabytesUse64BitPositions)
{
    TempFolder folder;
    const QString imgPath = folder.file("big.img");
    // 2^21 sectors × 2048 = 2^32 bytes, so this entry starts 6144 bytes beyond 4 GiB.
    const quint32 farSector = (1u << 21) + 3;
    const QByteArray marker = pattern(Sector, 9);
    {
        QFile img(imgPath);
        ASSERT_TRUE(img.open(QIODevice::WriteOnly));
        ASSERT_TRUE(img.write(pattern(Sector, 5)) == Sector);
        // Seeking past the end leaves a gap; only two sectors are written.
        ASSERT_TRUE(img.seek(qint64(farSector) * Sector));
        ASSERT_EQ(img.write(marker), Sector);
    }
    writeFile(folder.file("big.dir"), dirEntry(0, 1, "near") + dirEntry(farSector, 1, "far"));

    TGTA3Archive archive(imgPath);
    EXPECT_EQ(extract(archive, 1), marker);
    EXPECT_EQ(extract(archive, 0), pattern(Sector, 5));
    add(archive, "farther", "y");
    // The .img ends after the marker's sector, so the add starts at farSector + 1, and the file
    // grows to farSector + 2 sectors.
    EXPECT_EQ(archive.GetEntry(2).Offset, farSector + 1);
    EXPECT_EQ(extract(archive, 2), padToSector("y"));
    EXPECT_EQ(QFileInfo(imgPath).size(), qint64(farSector + 2) * Sector);
}

TEST(ArchiveOpen, AnEmptyArchiveTakesItsFirstEntry)
{
    TempFolder folder;
    writeFile(folder.file("new.img"), {});
    writeFile(folder.file("new.dir"), {});
    // Both files are empty, giving zero entries. Compact has nothing to do, and the first add
    // starts at sector 0 as one sector.
    TGTA3Archive archive(folder.file("new.img"));
    EXPECT_EQ(archive.EntryCount(), 0);
    archive.Compact();
    add(archive, "first", pattern(10));
    EXPECT_EQ(archive.GetEntry(0).Offset, 0u);
    EXPECT_EQ(archive.GetEntry(0).Size, 1u);
    EXPECT_EQ(readFile(folder.file("new.dir")), dirEntry(0, 1, "first"));
    EXPECT_EQ(readFile(folder.file("new.img")), padToSector(pattern(10)));
}
