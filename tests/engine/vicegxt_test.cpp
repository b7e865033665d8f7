/*
 * Checks reading, editing and writing of table files made of a TABL list of named block offsets,
 * where each block holds a TKEY key list and a TDAT area of UTF-16 texts. The helpers build such
 * files byte by byte in little-endian form. The tests compare what Tvicegxt loads, changes through
 * AddKey, DeleteKey and RemoveTable, and writes back through toBytes or SaveToFile against these
 * bytes. Loaded texts keep their exact UTF-16 units, while the Text view and texts set by commands
 * go through code page 1252. Damaged files raise GxtFormatError and leave the file on disk as it
 * was.
 */
#include "formats/vicegxt.h"
#include "testsupport.h"

#include <QDir>
#include <QtEndian>
#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// Four bytes, least significant first.
QByteArray u32(quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    return QByteArray(buffer, 4);
}

// Zero-pads a name to the 8-byte name field; callers pass names of at most 8 bytes.
QByteArray nameField(const QByteArray &name)
{
    return name + QByteArray(8 - name.size(), '\0');
}

// One little-endian 16-bit unit per QChar, surrogate halves included, with no zero unit added.
QByteArray utf16(const QString &text)
{
    QByteArray out;
    for (const QChar unit : text) {
        char buffer[2];
        qToLittleEndian(unit.unicode(), buffer);
        out.append(buffer, 2);
    }
    return out;
}

// The smallest useful file: table MAIN in the short header form, key ABC = "Hi".
QByteArray mainAbcHi()
{
    // The list of one 12-byte entry ends at 20, where the block starts with TKEY. One 12-byte key
    // entry, text offset 0 and name, ends at 40. TDAT then holds "Hi" in 4 bytes, its 2-byte zero
    // unit and 2 bytes of padding, 8 in all, ending at 56.
    return "TABL" + u32(12) + nameField("MAIN") + u32(20) + "TKEY" + u32(12) + u32(0) + nameField("ABC") +
           "TDAT" + u32(8) + utf16("Hi") + QByteArray(4, '\0');
}

// A table block in either header form; `keys` pairs names with texts laid out
// one after another, each with its zero unit.
QByteArray block(const QByteArray &table, bool longHeader, const QList<QPair<QByteArray, QString>> &keys)
{
    QByteArray entries;
    QByteArray data;
    for (const auto &[name, text] : keys) {
        // Each entry is the byte offset of its text inside the data area, then the 8-byte key
        // name.
        entries += u32(quint32(data.size())) + nameField(name);
        data += utf16(text) + QByteArray(2, '\0');
    }
    // Pads the data to a multiple of 4: "Hi" with its zero unit takes 6 bytes and gets 2 more.
    data.append((4 - data.size() % 4) % 4, '\0');
    // The long form puts the 8-byte table name before TKEY.
    return (longHeader ? nameField(table) : QByteArray()) + "TKEY" + u32(quint32(entries.size())) + entries +
           "TDAT" + u32(quint32(data.size())) + data;
}

// Builds a whole file from named blocks, placed one after another in the order given.
QByteArray tableFile(const QList<QPair<QByteArray, QByteArray>> &tables)
{
    QByteArray list;
    QByteArray blocks;
    // Blocks start after the 8-byte TABL header and one 12-byte list entry per table; with two
    // tables that is 32.
    const quint32 start = 8 + 12 * quint32(tables.size());
    for (const auto &[name, bytes] : tables) {
        list += nameField(name) + u32(start + quint32(blocks.size()));
        blocks += bytes;
    }
    return "TABL" + u32(quint32(list.size())) + list + blocks;
}

QString units(const Tvicegxt &gxt, int table, int key)
{
    // The raw UTF-16 units of one key, as loaded, without the code page view.
    return gxt.sections().at(table).Keys.at(key).Units;
}

} // namespace

TEST(VicegxtLayout, OneKeyInANewFileIsTheFiftySixByteVector)
{
    TempFolder folder;
    const QString path = folder.file("text/american.gxt");
    // An empty file loads as a file with no tables.
    writeFile(path, QByteArray());

    Tvicegxt gxt(path);
    EXPECT_EQ(gxt.tableCount(), 0);
    // The names are given in lower case; the expected bytes show that they are stored upper-cased.
    EXPECT_EQ(gxt.AddKey("main", "abc", "Hi"), Tvicegxt::KeyAdded);
    gxt.SaveToFile(path);

    const QByteArray written = readFile(path);
    ASSERT_EQ(written.size(), 56);
    EXPECT_EQ(written, mainAbcHi());
    // Hidden files are listed too, so a temporary file left from saving would show.
    EXPECT_EQ(QDir(folder.file("text")).entryList(QDir::Files | QDir::Hidden), QStringList{"american.gxt"});
}

TEST(VicegxtLayout, BothHeaderFormsReadBackAndGoBackUnchanged)
{
    const QByteArray file = tableFile({{"MAIN", block("MAIN", true, {{"ABC", "Hi"}, {"LONGKEY8", "x"}})},
                                       {"M_AUX", block("M_AUX", false, {{"Q1", "Hello"}})}});
    Tvicegxt gxt = Tvicegxt::fromBytes(file);
    ASSERT_EQ(gxt.tableCount(), 2);
    const Tsection &first = gxt.sections().at(0);
    EXPECT_EQ(first.Name, nameField("MAIN"));
    // The long form counts 8 name bytes plus the 8-byte TKEY header, 16; the short form has only
    // the 8.
    EXPECT_EQ(first.HeaderLen, 16u);
    // 32 = 8 + 12 × 2, right after a list of two entries.
    EXPECT_EQ(first.Offset, 32u);
    ASSERT_EQ(first.KeyCount, 2);
    EXPECT_EQ(first.Keys.at(0).Text, "Hi");
    EXPECT_EQ(first.Keys.at(1).Name, "LONGKEY8");
    // "Hi" takes 4 bytes plus its 2-byte zero unit, so the next text starts at 6.
    EXPECT_EQ(first.Keys.at(1).Offset, 6u);
    EXPECT_EQ(gxt.sections().at(1).HeaderLen, 8u);
    EXPECT_EQ(gxt.sections().at(1).Keys.at(0).Text, "Hello");

    // Both blocks come back byte for byte, the first one still in the long form.
    EXPECT_EQ(gxt.toBytes(), file);
    EXPECT_EQ(Tvicegxt::fromBytes(mainAbcHi()).toBytes(), mainAbcHi());
}

TEST(VicegxtLayout, LoaderFollowsOffsetsWhereverBlocksAndTextsStand)
{
    // Blocks in reverse order with a gap, texts out of key order.
    const QByteArray second =
        "TKEY" + u32(12) + u32(0) + nameField("B1") + "TDAT" + u32(4) + utf16("b") + QByteArray(2, '\0');
    const QByteArray first = "TKEY" + u32(24) + u32(4) + nameField("A1") + u32(0) + nameField("A2") + "TDAT" +
                             u32(8) + utf16("y") + QByteArray(2, '\0') + utf16("x") + QByteArray(2, '\0');
    // The second block sits after the 8-byte header, two 12-byte entries and 4 gap bytes: 36.
    const quint32 secondAt = 8 + 24 + 4;
    const quint32 firstAt = secondAt + quint32(second.size());
    const QByteArray file = "TABL" + u32(24) + nameField("A") + u32(firstAt) + nameField("B") +
                            u32(secondAt) + QByteArray(4, '\xee') + second + first;

    Tvicegxt gxt = Tvicegxt::fromBytes(file);
    ASSERT_EQ(gxt.tableCount(), 2);
    // A1 points at offset 4, where "x" stands after "y" and its zero unit.
    EXPECT_EQ(gxt.sections().at(0).Keys.at(0).Text, "x");
    EXPECT_EQ(gxt.sections().at(0).Keys.at(1).Text, "y");
    EXPECT_EQ(gxt.sections().at(1).Keys.at(0).Text, "b");

    // Written back in list order with texts in key order, the gap dropped and both blocks in the
    // short form.
    EXPECT_EQ(gxt.toBytes(), tableFile({{"A", block("A", false, {{"A1", "x"}, {"A2", "y"}})},
                                        {"B", block("B", false, {{"B1", "b"}})}}));
}

TEST(VicegxtLayout, TwoTablesAddedBeforeOneSaveFollowEachOther)
{
    Tvicegxt gxt = Tvicegxt::fromBytes(tableFile({{"MAIN", block("MAIN", true, {{"ABC", "Hi"}})}}));
    // New tables are added after the existing ones, in the order they are first named.
    EXPECT_EQ(gxt.AddKey("one", "K1", "abc"), Tvicegxt::KeyAdded);
    EXPECT_EQ(gxt.AddKey("two", "K2", ""), Tvicegxt::KeyAdded);
    EXPECT_EQ(gxt.AddKey("two", "K3", "z"), Tvicegxt::KeyAdded);

    const QByteArray written = gxt.toBytes();
    EXPECT_EQ(written, tableFile({{"MAIN", block("MAIN", true, {{"ABC", "Hi"}})},
                                  {"ONE", block("ONE", false, {{"K1", "abc"}})},
                                  {"TWO", block("TWO", false, {{"K2", ""}, {"K3", "z"}})}}));
    const Tsection &one = gxt.sections().at(1);
    const Tsection &two = gxt.sections().at(2);
    // "abc" takes 6 bytes, plus 2 for the zero unit, 8 in all, already a multiple of 4.
    EXPECT_EQ(one.DataSize, 8u);
    // Each block is an 8-byte TKEY header, the keys, an 8-byte TDAT header and the data, and the
    // next block follows with no gap.
    EXPECT_EQ(two.Offset, one.Offset + 8 + one.KeysSize + 8 + one.DataSize);
    EXPECT_EQ(two.Keys.at(1).Offset, 2u); // the empty text is its zero unit alone
    // The file ends exactly where the last block ends.
    EXPECT_EQ(quint64(written.size()), two.Offset + 8 + two.KeysSize + 8 + two.DataSize);

    const Tvicegxt reread = Tvicegxt::fromBytes(written);
    ASSERT_EQ(reread.tableCount(), 3);
    EXPECT_EQ(reread.sections().at(2).Keys.at(0).Text, "");
    EXPECT_EQ(reread.sections().at(2).Keys.at(1).Text, "z");
}

TEST(VicegxtKeys, TablesAndKeysAreFoundTrimmedIgnoringAsciiCaseLastOneWinning)
{
    Tvicegxt gxt = Tvicegxt::fromBytes(tableFile({
        {"MAIN", block("MAIN", false, {{"ABC", "first"}, {"abc", "second"}, {"LONGKEY8", "eight"}})},
        {"main", block("main", false, {{"ABC", "other"}})},
        {" AUX\t", block(" AUX\t", false, {{"K", "k"}})},
    }));
    // Both MAIN and main match "Main", and the later one, 1, is returned; " AUX\t" is held
    // trimmed, so "aux" finds it.
    EXPECT_EQ(gxt.FindTable("Main"), 1);
    EXPECT_EQ(gxt.FindTable("aux"), 2);
    EXPECT_EQ(gxt.FindTable(" aux"), -1); // the given name is taken as it stands
    // "Abc" matches both ABC and abc, and the later, index 1, is returned.
    EXPECT_EQ(gxt.FindKey(0, "Abc"), 1);
    EXPECT_EQ(gxt.FindKey(0, "longkey8"), 2);
    // An invalid table index finds no key.
    EXPECT_EQ(gxt.FindKey(-1, "ABC"), -1);

    // Replacing touches the later of two keys in the later of two tables.
    EXPECT_EQ(gxt.AddKey("MAIN", "abc", "new"), Tvicegxt::KeyReplaced);
    // ReplacedText holds the text that was overwritten.
    EXPECT_EQ(gxt.ReplacedText, "other");
    EXPECT_EQ(gxt.sections().at(1).Keys.at(0).Text, "new");
    // The earlier duplicate, in the earlier table, is left as it was.
    EXPECT_EQ(gxt.sections().at(0).Keys.at(1).Text, "second");

    // A new key goes to every table of that name, at its end, named in upper case.
    EXPECT_EQ(gxt.AddKey("main", "new1", "n"), Tvicegxt::KeyAdded);
    EXPECT_EQ(gxt.sections().at(0).Keys.last().Name, "NEW1");
    // MAIN had three keys and now has four.
    EXPECT_EQ(gxt.sections().at(0).KeyCount, 4);
    EXPECT_EQ(gxt.sections().at(1).Keys.last().Name, "NEW1");

    // Deleting takes the later duplicate; the earlier one is then found.
    gxt.RemoveTable(1);
    EXPECT_EQ(gxt.DeleteKey("main", "ABC"), 0);
    EXPECT_EQ(gxt.DeletedText, "second");
    EXPECT_EQ(gxt.DeleteKey("main", "ABC"), 0);
    EXPECT_EQ(gxt.DeletedText, "first");
    EXPECT_EQ(gxt.DeleteKey("main", "ABC"), -1);
    // When nothing is deleted, DeletedText keeps the last text that was.
    EXPECT_EQ(gxt.DeletedText, "first");

    // An 8-character key stored in the file can be replaced and deleted.
    EXPECT_EQ(gxt.AddKey("main", "LongKey8", "8"), Tvicegxt::KeyReplaced);
    EXPECT_EQ(gxt.ReplacedText, "eight");
    EXPECT_EQ(gxt.DeleteKey("MAIN", "LONGKEY8"), 0);
    EXPECT_EQ(gxt.DeletedText, "8");
}

TEST(VicegxtKeys, DeletingATablesLastKeyRemovesTheTable)
{
    Tvicegxt gxt = Tvicegxt::fromBytes(tableFile({{"MAIN", block("MAIN", false, {{"ABC", "Hi"}})},
                                                  {"AUX", block("AUX", true, {{"ONLY", "gone"}})},
                                                  {"END", block("END", false, {{"E", "e"}})}}));
    // 0 means the key was deleted.
    EXPECT_EQ(gxt.DeleteKey("aux", "only"), 0);
    EXPECT_EQ(gxt.DeletedText, "gone");
    EXPECT_EQ(gxt.DeleteKey("aux", "only"), -1);
    // An unknown table gives -1 and leaves DeletedText as it was.
    EXPECT_EQ(gxt.DeleteKey("nosuch", "ABC"), -1);
    EXPECT_EQ(gxt.DeletedText, "gone");
    // With its only key gone, AUX is gone as a table, and END moves up in the list.
    EXPECT_EQ(gxt.toBytes(), tableFile({{"MAIN", block("MAIN", false, {{"ABC", "Hi"}})},
                                        {"END", block("END", false, {{"E", "e"}})}}));

    // Putting it back makes a new table at the end, in the short header form.
    EXPECT_EQ(gxt.AddKey("aux", "only", "gone"), Tvicegxt::KeyAdded);
    EXPECT_EQ(gxt.toBytes(), tableFile({{"MAIN", block("MAIN", false, {{"ABC", "Hi"}})},
                                        {"END", block("END", false, {{"E", "e"}})},
                                        {"AUX", block("AUX", false, {{"ONLY", "gone"}})}}));
}

TEST(VicegxtKeys, NamesOfEightCharactersOrMoreAreNeverAdded)
{
    const QByteArray file = mainAbcHi();
    Tvicegxt gxt = Tvicegxt::fromBytes(file);
    // A key of 8 characters is refused.
    EXPECT_EQ(gxt.AddKey("MAIN", "KEYOF8CH", "x"), Tvicegxt::KeyNotAdded);
    // A table name of 8 characters is refused as well.
    EXPECT_EQ(gxt.AddKey("NEWTABLE", "K", "x"), Tvicegxt::KeyNotAdded);
    EXPECT_EQ(gxt.AddKey("NEW", "KEYOF8CH", "x"), Tvicegxt::KeyNotAdded); // and no empty table left behind
    EXPECT_EQ(gxt.AddKey(" AUX", "K", "x"), Tvicegxt::KeyNotAdded);       // stored trimmed, never found again
    EXPECT_EQ(gxt.tableCount(), 1);
    // A key of 7 characters is accepted.
    EXPECT_EQ(gxt.AddKey("MAIN", "KEYOF7C", "x"), Tvicegxt::KeyAdded);
    EXPECT_EQ(gxt.DeleteKey("MAIN", "KEYOF7C"), 0);
    // Adding and then deleting the key gives back the original bytes exactly.
    EXPECT_EQ(gxt.toBytes(), file);
}

TEST(VicegxtTexts, LoadedTextsGoBackWithExactlyTheirUnits)
{
    QString foreign = QStringLiteral("Stra\u00dfe \u0100 \u4e2d \u20ac");
    // A half of a surrogate pair with no other half is no valid text, but it is kept as a unit.
    foreign.append(QChar(0xd800)); // a lone surrogate half
    QString long1200;
    for (int i = 0; i < 1200; ++i)
        long1200.append(QChar(u'\u0391' + i % 20));
    const QString long999(999, QChar(u'w'));
    const QByteArray texts =
        block("MAIN", true, {{"FOREIGN", foreign}, {"LONG", long1200}, {"L999", long999}});
    const QByteArray other = block("AUX", false, {{"A", "a"}});
    const QByteArray file = tableFile({{"MAIN", texts}, {"AUX", other}});

    TempFolder folder;
    const QString path = folder.file("american.gxt");
    writeFile(path, file);
    {
        Tvicegxt gxt(path);
        EXPECT_EQ(units(gxt, 0, 0), foreign);
        // Text goes through code page 1252: ß and € stay, while Ā, 中 and the lone half become '?'.
        EXPECT_EQ(gxt.sections().at(0).Keys.at(0).Text, QStringLiteral("Stra\u00dfe ? ? \u20ac?"));
        EXPECT_EQ(units(gxt, 0, 1), long1200);
        EXPECT_EQ(units(gxt, 0, 2), long999);
        // Replaces the only text of the last table, which is the last text in the file.
        EXPECT_EQ(gxt.AddKey("AUX", "A", "b"), Tvicegxt::KeyReplaced);
        gxt.SaveToFile(path);
    }
    QByteArray expected = file;
    // AUX's data is "a" and its zero unit, the last 4 bytes of the file; "b" takes the first two
    // of them.
    expected.replace(expected.size() - 4, 2, utf16("b"));
    EXPECT_EQ(readFile(path), expected);

    // A new table moves the blocks by one list entry; their bytes stay as they were.
    Tvicegxt gxt(path);
    EXPECT_EQ(gxt.AddKey("NEW", "N", "n"), Tvicegxt::KeyAdded);
    const QByteArray written = gxt.toBytes();
    // With three list entries the blocks start at 8 + 36, and the MAIN block's bytes are unchanged
    // there.
    EXPECT_EQ(written.mid(8 + 36, texts.size()), texts);
    // The lone half also survives a second load.
    EXPECT_EQ(Tvicegxt::fromBytes(written).sections().at(0).Keys.at(0).Units, foreign);
}

TEST(VicegxtTexts, TextsACommandSetsPassThroughCodePage1252)
{
    Tvicegxt gxt = Tvicegxt::fromBytes(mainAbcHi());
    // Ā and 中 have no form in code page 1252.
    EXPECT_EQ(gxt.AddKey("MAIN", "ABC", QStringLiteral("\u00e9\u0100\u20ac\u4e2d!")), Tvicegxt::KeyReplaced);
    EXPECT_EQ(gxt.ReplacedText, "Hi");
    EXPECT_EQ(gxt.sections().at(0).Keys.at(0).Text, QStringLiteral("\u00e9?\u20ac?!"));
    const QByteArray written = gxt.toBytes();
    // In mainAbcHi the TDAT data starts at 48; five units and the zero unit make 12 bytes, which
    // needs no padding.
    EXPECT_EQ(written.mid(48, 12), utf16(QStringLiteral("\u00e9?\u20ac?!")) + QByteArray(2, '\0'));
    EXPECT_EQ(Tvicegxt::fromBytes(written).sections().at(0).Keys.at(0).Units,
              QStringLiteral("\u00e9?\u20ac?!"));
}

TEST(VicegxtTexts, TextWithoutZeroUnitEndsWithItsTableData)
{
    // The TDAT size of 4 covers only "Hi" with no zero unit, and the "TABL" after it is outside
    // the data.
    const QByteArray file = "TABL" + u32(12) + nameField("MAIN") + u32(20) + "TKEY" + u32(12) + u32(0) +
                            nameField("ABC") + "TDAT" + u32(4) + utf16("Hi") + "TABL";
    Tvicegxt gxt = Tvicegxt::fromBytes(file);
    EXPECT_EQ(units(gxt, 0, 0), "Hi");
    // Writing adds the zero unit and padding, giving the usual 56 bytes.
    EXPECT_EQ(gxt.toBytes(), mainAbcHi());
}

struct CorruptCase
{
    const char *name;
    QByteArray bytes;
    // How many blocks the error must report as having no TDAT tag.
    int missingTdatBlocks;
};

class VicegxtCorrupt : public ::testing::TestWithParam<CorruptCase>
{
};

TEST_P(VicegxtCorrupt, IsAFormatErrorAndTheFileStaysUntouched)
{
    const CorruptCase c = GetParam();
    TempFolder folder;
    const QString path = folder.file("american.gxt");
    writeFile(path, c.bytes);
    try {
        Tvicegxt gxt(path);
        FAIL() << "loaded " << c.name;
    } catch (const GxtFormatError &e) {
        // The error carries the path it was loading and the count of blocks without TDAT.
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(e.missingTdatBlocks(), c.missingTdatBlocks);
    }
    // Neither the file nor the folder changes when loading fails.
    EXPECT_EQ(readFile(path), c.bytes);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"american.gxt"});
}

namespace {

// mainAbcHi() with four bytes at `position` replaced by `value`.
QByteArray patched(qsizetype position, quint32 value)
{
    QByteArray bytes = mainAbcHi();
    bytes.replace(position, 4, u32(value));
    return bytes;
}

// mainAbcHi() with the 4-byte tag at position replaced by tag.
QByteArray withTag(qsizetype position, const char *tag)
{
    QByteArray bytes = mainAbcHi();
    bytes.replace(position, 4, tag);
    return bytes;
}

} // namespace

// Positions in mainAbcHi: 4 list size, 16 block offset, 20 TKEY tag, 24 key list size, 28 text
// offset, 40 TDAT tag, 44 data size. BlockAtEnd puts the block at 53, leaving 3 bytes, too few for
// a tag. KeysNotWhole gives 13, not a whole 12-byte entry, and TextPastData points at 8, the end
// of the 8-byte data. LongHeaderWithoutTkey has no TKEY at 20 nor 8 bytes later. TwoWithoutTdat
// spoils the TDAT tag of both blocks, at 20 in the short form and 28 in the long one, and expects
// both counted.
INSTANTIATE_TEST_SUITE_P(
    Files, VicegxtCorrupt,
    ::testing::Values(
        CorruptCase{"NoMagic", "TKEY" + mainAbcHi().mid(4), 0}, CorruptCase{"Text", "hello world\r\n", 0},
        CorruptCase{"OneByte", "T", 0}, CorruptCase{"MagicOnly", "TABL", 0},
        CorruptCase{"ListPastEnd", patched(4, 60), 0}, CorruptCase{"HugeList", patched(4, 0xfffffff0u), 0},
        CorruptCase{"BlockPastEnd", patched(16, 56), 0}, CorruptCase{"BlockAtEnd", patched(16, 53), 0},
        CorruptCase{"KeysPastEnd", patched(24, 36), 0}, CorruptCase{"KeysNotWhole", patched(24, 13), 0},
        CorruptCase{"HugeKeys", patched(24, 0xfffffff0u), 0}, CorruptCase{"DataPastEnd", patched(44, 12), 0},
        CorruptCase{"TextPastData", patched(28, 8), 0}, CorruptCase{"NoTdat", withTag(40, "TDAX"), 1},
        CorruptCase{"LongHeaderWithoutTkey", withTag(20, "MAIN"), 0},
        CorruptCase{"TwoWithoutTdat",
                    tableFile({{"A", block("A", false, {{"K", "k"}}).replace(20, 4, "XXXX")},
                               {"B", block("B", true, {{"K", "k"}}).replace(28, 4, "XXXX")}}),
                    2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VicegxtFiles, MissingFileIsAnOpenErrorAndUnwritableTargetACreateError)
{
    TempFolder folder;
    const QString missing = folder.file("missing.gxt");
    try {
        Tvicegxt gxt(missing);
        FAIL() << "loaded a missing file";
    } catch (const GxtFormatError &) {
        FAIL() << "a missing file is no format error";
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot open file ") + missing);
    }

    Tvicegxt gxt = Tvicegxt::fromBytes(mainAbcHi());
    const QString unwritable = folder.file("no/such/folder/american.gxt");
    try {
        gxt.SaveToFile(unwritable);
        FAIL() << "wrote into a missing folder";
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot create file ") + unwritable);
    }
}

TEST(VicegxtFiles, OverlappingBlocksAndTextsAreRefusedNotCopiedOverAndOver)
{
    // Many table entries naming one block.
    QByteArray list;
    const int tables = 2000;
    const QByteArray shared = block("T", false, {{"A", "a"}, {"B", "b"}});
    for (int t = 0; t < tables; ++t)
        list += nameField("T") + u32(8 + 12 * tables);
    // The shared block is refused rather than loaded 2000 times.
    EXPECT_THROW(Tvicegxt::fromBytes("TABL" + u32(12 * tables) + list + shared), GxtFormatError);

    // Many keys pointing into one long text without a zero unit.
    const int keys = 20000;
    QByteArray entries;
    for (int k = 0; k < keys; ++k)
        entries += u32(2 * (k % 100)) + nameField("K");
    const QByteArray data = utf16(QString(200000, QChar(u'x')));
    const QByteArray file = "TABL" + u32(12) + nameField("T") + u32(20) + "TKEY" + u32(12 * keys) + entries +
                            "TDAT" + u32(quint32(data.size())) + data;
    // The overlapping texts are refused rather than copied once per key.
    EXPECT_THROW(Tvicegxt::fromBytes(file), GxtFormatError);
}
