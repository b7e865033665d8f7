// GXT_ADDKEY and GXT_DELETEKEY installed and uninstalled through the engine
// on a game folder made by the test.

#include "enginefixture.h"
#include "gxtfiles.h"

using enginetest::Command;
using enginetest::inverse;
using gxtfiles::Key;
using gxtfiles::Table;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Game-relative path in the backslash form the commands take; every command built below names this
// file as its first parameter.
const QString Gxt = QStringLiteral("\\text\\american.gxt");

// Builds a GXT_ADDKEY command whose parameters are file, table, key and text, in that order; the
// names are passed in whatever case the test gives, so tests can check how the engine matches and
// records them.
Command addKey(const QString &table, const QString &key, const QString &text)
{
    return {QStringLiteral("GXT_ADDKEY"), {Gxt, table, key, text}};
}

// Builds a GXT_DELETEKEY command with file, table and key, without text, since the text to restore
// is read from the file.
Command deleteKey(const QString &table, const QString &key)
{
    return {QStringLiteral("GXT_DELETEKEY"), {Gxt, table, key}};
}

// Texts the code page cannot hold, and one longer than a thousand units,
// must come back exactly when a command changes other keys.
const QString Foreign = QStringLiteral("Z\u0142\u20ac");
// 1200 UTF-16 units of one character, all equal, so a change of length or content after rewriting
// shows at once.
const QString Long = QString(1200, QChar(0x0416));

// MAIN holds three keys in this order and M_AUX one; listings and byte comparisons below depend on
// this order, since added keys and tables go after the ones already present.
QList<Table> gameTables()
{
    return {{"MAIN", {{"ABC", QStringLiteral("Hi")}, {"FOREIGN", Foreign}, {"BIG", Long}}, true},
            {"M_AUX", {{"Q1", QStringLiteral("Hello")}}}};
}

// Each test starts from the file built from gameTables() and can compare the file after uninstall
// byte for byte with what SetUp wrote.
class GxtCommands : public enginetest::EngineTest
{
protected:
    // Host path of the file that Gxt names inside the game folder.
    QString gxtPath() const { return gameFile(QStringLiteral("text/american.gxt")); }
    // Bytes written by SetUp; a test that ends with the file equal to these has restored it
    // exactly.
    QByteArray original;

    // The base set-up runs first; only then is the table file built, written and kept in original.
    void SetUp() override
    {
        EngineTest::SetUp();
        original = gxtfiles::tableFile(gameTables());
        writeFile(gxtPath(), original);
    }
};

// Table and key names match whatever their case, and each replacement records the text it
// overwrote, so undoing in reverse order brings back the first text.
TEST_F(GxtCommands, AddedAndReplacedKeysGoAgainOnUninstall)
{
    // main, Main and MAIN all reach table MAIN, and abc reaches key ABC; extra names a table that
    // does not exist yet.
    install({addKey(QStringLiteral("main"), QStringLiteral("NewKey"), QStringLiteral("New text")),
             addKey(QStringLiteral("Main"), QStringLiteral("abc"), QStringLiteral("first")),
             addKey(QStringLiteral("MAIN"), QStringLiteral("ABC"), QStringLiteral("caf\u00e9")),
             addKey(QStringLiteral("extra"), QStringLiteral("K1"), QStringLiteral("own table"))});

    // An add logs "key added" or "key replaced" after its trace line, depending on whether the key
    // was already in the table.
    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("GXT_addkey( \\text\\american.gxt, main, NewKey, New text );"),
                          QStringLiteral("info - key added"),
                          QStringLiteral("GXT_addkey( \\text\\american.gxt, Main, abc, first );"),
                          QStringLiteral("info - key replaced"),
                          QStringLiteral("GXT_addkey( \\text\\american.gxt, MAIN, ABC, caf\u00e9 );"),
                          QStringLiteral("info - key replaced"),
                          QStringLiteral("GXT_addkey( \\text\\american.gxt, extra, K1, own table );"),
                          QStringLiteral("info - key added")}));
    // Inverses are stored newest first and keep the command's own spelling of table and key; the
    // second replacement of ABC stores "first", the text the first replacement wrote, not the
    // file's original "Hi".
    EXPECT_EQ(
        storedScript(),
        scriptWith(
            {inverse(QStringLiteral("GXT_deletekey"), {Gxt, QStringLiteral("extra"), QStringLiteral("K1")}),
             inverse(QStringLiteral("GXT_addkey"),
                     {Gxt, QStringLiteral("MAIN"), QStringLiteral("ABC"), QStringLiteral("first")}),
             inverse(QStringLiteral("GXT_addkey"),
                     {Gxt, QStringLiteral("Main"), QStringLiteral("abc"), QStringLiteral("Hi")}),
             inverse(QStringLiteral("GXT_deletekey"),
                     {Gxt, QStringLiteral("main"), QStringLiteral("NewKey")})}));
    // Stored names are upper case (NEWKEY, EXTRA); a new key goes at the end of its table and a
    // new table after the existing ones, while the Foreign and Long texts come back unchanged.
    EXPECT_EQ(gxtfiles::listing(gxtPath()),
              (QStringList{QStringLiteral("MAIN ABC=caf\u00e9"), QStringLiteral("MAIN FOREIGN=") + Foreign,
                           QStringLiteral("MAIN BIG=") + Long, QStringLiteral("MAIN NEWKEY=New text"),
                           QStringLiteral("M_AUX Q1=Hello"), QStringLiteral("EXTRA K1=own table")}));

    // Runs the stored inverses in stored order, newest first.
    uninstall();
    // A successful delete logs only its trace line, with no info line as an add has.
    EXPECT_EQ(observer.lines,
              uninstallLog({QStringLiteral("GXT_deletekey( \\text\\american.gxt, extra, K1 );"),
                            QStringLiteral("GXT_addkey( \\text\\american.gxt, MAIN, ABC, first );"),
                            QStringLiteral("info - key replaced"),
                            QStringLiteral("GXT_addkey( \\text\\american.gxt, Main, abc, Hi );"),
                            QStringLiteral("info - key replaced"),
                            QStringLiteral("GXT_deletekey( \\text\\american.gxt, main, NewKey );")}));
    // The replaced ABC keeps its place in MAIN, and deleting NEWKEY and K1 leaves no trace of them
    // or of the EXTRA table, so the bytes match the file SetUp wrote.
    EXPECT_EQ(readFile(gxtPath()), original);
    // The container is gone once the uninstall has run.
    EXPECT_FALSE(QFile::exists(container()));
}

// An undone delete does not restore a key's position: adding it back puts it last in its table,
// and a table that was removed comes back after the others.
TEST_F(GxtCommands, DeletedKeysComeBackAtTheEndOfTheirTable)
{
    // The last two commands name a key and a table that do not exist; each logs an error and
    // records no inverse.
    install({deleteKey(QStringLiteral("main"), QStringLiteral("abc")),
             deleteKey(QStringLiteral("M_AUX"), QStringLiteral("Q1")),
             deleteKey(QStringLiteral("MAIN"), QStringLiteral("NOKEY")),
             deleteKey(QStringLiteral("NOTABLE"), QStringLiteral("ABC"))});

    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("GXT_deletekey( \\text\\american.gxt, main, abc );"),
                          QStringLiteral("GXT_deletekey( \\text\\american.gxt, M_AUX, Q1 );"),
                          QStringLiteral("GXT_deletekey( \\text\\american.gxt, MAIN, NOKEY );"),
                          QStringLiteral("ERROR - no key delete"),
                          QStringLiteral("GXT_deletekey( \\text\\american.gxt, NOTABLE, ABC );"),
                          QStringLiteral("ERROR - no key delete")}));
    // Only the two deletes that succeeded are recorded, newest first, each carrying the deleted
    // text so that the uninstall can add it back.
    EXPECT_EQ(
        storedScript(),
        scriptWith({inverse(QStringLiteral("GXT_addkey"),
                            {Gxt, QStringLiteral("M_AUX"), QStringLiteral("Q1"), QStringLiteral("Hello")}),
                    inverse(QStringLiteral("GXT_addkey"),
                            {Gxt, QStringLiteral("main"), QStringLiteral("abc"), QStringLiteral("Hi")})}));
    // The table left without keys is gone from the file.
    EXPECT_EQ(readFile(gxtPath()),
              gxtfiles::tableFile({{"MAIN", {{"FOREIGN", Foreign}, {"BIG", Long}}, true}}));

    // M_AUX is added back first, as its inverse is newest, so it is recreated after MAIN.
    uninstall();
    EXPECT_EQ(observer.lines,
              uninstallLog({QStringLiteral("GXT_addkey( \\text\\american.gxt, M_AUX, Q1, Hello );"),
                            QStringLiteral("info - key added"),
                            QStringLiteral("GXT_addkey( \\text\\american.gxt, main, abc, Hi );"),
                            QStringLiteral("info - key added")}));
    // ABC now follows BIG in MAIN, so the file differs from original, though it holds the same
    // keys and texts.
    EXPECT_EQ(readFile(gxtPath()),
              gxtfiles::tableFile({{"MAIN", {{"FOREIGN", Foreign}, {"BIG", Long}, {"ABC", "Hi"}}, true},
                                   {"M_AUX", {{"Q1", "Hello"}}}}));
}

// A name that does not fit its 8-byte field is never added: the command says
// so and leaves nothing to undo.
struct TooLong
{
    // Suffix of the generated test name.
    const char *label;
    // Table name as the command gives it.
    QString table;
    // Key name as the command gives it.
    QString key;
};

// Parameterised form of GxtCommands, so each case starts from the same file.
class GxtNamesTooLong : public GxtCommands, public ::testing::WithParamInterface<TooLong>
{
};

// The refusal happens before any change, so there is neither an inverse nor a changed byte.
TEST_P(GxtNamesTooLong, AddNothingAndRecordNothing)
{
    const TooLong &names = GetParam();
    install({addKey(names.table, names.key, QStringLiteral("text"))});

    // The error line repeats table and key as the command spelled them.
    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("GXT_addkey( \\text\\american.gxt, ") + names.table +
                              QStringLiteral(", ") + names.key + QStringLiteral(", text );"),
                          QStringLiteral("ERROR - key not added, table and key names must be shorter than 8 "
                                         "characters - ") +
                              names.table + QStringLiteral(", ") + names.key}));
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(gxtPath()), original);
}

// Eight characters are already refused, for a key in an existing table, a new table's name, or
// both; nine characters are refused as well.
INSTANTIATE_TEST_SUITE_P(
    GxtCommands, GxtNamesTooLong,
    ::testing::Values(TooLong{"KeyOfEight", QStringLiteral("MAIN"), QStringLiteral("KEYEIGHT")},
                      TooLong{"KeyOfNine", QStringLiteral("M_AUX"), QStringLiteral("NINECHARS")},
                      TooLong{"NewTableOfEight", QStringLiteral("TABLE__8"), QStringLiteral("K")},
                      TooLong{"BothTooLong", QStringLiteral("TABLE__8"), QStringLiteral("KEYEIGHT")}),
    [](const ::testing::TestParamInfo<TooLong> &info) { return std::string(info.param.label); });

// The uninstall puts a deleted key back by adding it, and names of 8
// characters never go into a file: a key of 8 characters, or the last key of
// a table of 8, would be lost for good. The install leaves them where they are.
TEST_F(GxtCommands, KeysTheUninstallCouldNotAddBackAreNotDeleted)
{
    // MAIN holds an 8-character key, TABLE__8 has an 8-character name and one key, and TABLE_8B
    // has an 8-character name and two keys.
    const QByteArray file = gxtfiles::tableFile(
        {{"MAIN", {{"ABC", QStringLiteral("Hi")}, {"LONGKEY8", QStringLiteral("eight")}}, true},
         {"TABLE__8", {{"ONLY", QStringLiteral("only")}}},
         {"TABLE_8B", {{"K1", QStringLiteral("one")}, {"K2", QStringLiteral("two")}}}});
    // Replaces the fixture's file, so original no longer describes what is on disk.
    writeFile(gxtPath(), file);
    // Deleting LONGKEY8, or ONLY, the last key of TABLE__8, would need an uninstall add with an
    // 8-character name, which the add refuses.
    install({deleteKey(QStringLiteral("main"), QStringLiteral("LongKey8")),
             deleteKey(QStringLiteral("TABLE__8"), QStringLiteral("ONLY"))});

    // Prefix shared by both refusals; each line ends with the table and key as the command spelled
    // them.
    const QString refused = QStringLiteral("ERROR - key not deleted, an uninstall could not add it back - ");
    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("GXT_deletekey( \\text\\american.gxt, main, LongKey8 );"),
                          refused + QStringLiteral("main, LongKey8"),
                          QStringLiteral("GXT_deletekey( \\text\\american.gxt, TABLE__8, ONLY );"),
                          refused + QStringLiteral("TABLE__8, ONLY")}));
    // Neither refused delete records an inverse, and the file stays byte for byte as written.
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(gxtPath()), file);

    // A key of a table of 8 that keeps other keys goes and comes back.
    ASSERT_TRUE(QFile::remove(container()));
    // K2 remains, so TABLE_8B keeps a key and its name never has to be written anew by an add.
    install({deleteKey(QStringLiteral("TABLE_8B"), QStringLiteral("K1"))});
    // TABLE_8B comes last, and only K2 is left in it.
    EXPECT_EQ(gxtfiles::listing(gxtPath()).last(), QStringLiteral("TABLE_8B K2=two"));
    // Adds K1 back into the existing TABLE_8B.
    uninstall();
    // The first three lines are MAIN's two keys and TABLE__8's key; K1 comes back after K2, at the
    // end of its table.
    EXPECT_EQ(gxtfiles::listing(gxtPath()).mid(3),
              (QStringList{QStringLiteral("TABLE_8B K2=two"), QStringLiteral("TABLE_8B K1=one")}));
}

// A file that is no sound text table is neither changed nor recorded: saving
// it would keep only what could be read of it.
struct Corrupt
{
    // Suffix of the generated test name.
    const char *label;
    // Bytes written in place of the fixture's file.
    QByteArray bytes;
    // Text the error line gives after the file's path.
    QString detail;
    int boxes; // blocks without "TDAT", each told like the player's box
};

// Parameterised form of GxtCommands for files that cannot be read as text tables.
class GxtCorrupt : public GxtCommands, public ::testing::WithParamInterface<Corrupt>
{
};

// Both commands read the damaged file; each logs its own error and the run goes on, unlike a file
// that cannot be opened at all.
TEST_P(GxtCorrupt, FileIsLeftAsItIs)
{
    const Corrupt &corrupt = GetParam();
    // Overwrites the file SetUp wrote, so only corrupt.bytes matters here.
    writeFile(gxtPath(), corrupt.bytes);
    install({addKey(QStringLiteral("MAIN"), QStringLiteral("NEW"), QStringLiteral("x")),
             deleteKey(QStringLiteral("MAIN"), QStringLiteral("ABC"))});

    // Each block without "TDAT" shows the player its box, once per command
    // that reads the file.
    EXPECT_EQ(observer.boxes, QStringList(2 * corrupt.boxes, QStringLiteral("ViceGXT|file format error")));
    // The error names the host path of the file, not the game-relative path the command gave.
    const QString error = QStringLiteral("ERROR - GXT file format error in ") + gxtPath() +
                          QStringLiteral(": ") + corrupt.detail +
                          QStringLiteral(", the file is left as it is");
    // Each command's trace line is followed by the same error, since each reads the file again.
    EXPECT_EQ(observer.lines,
              installLog(QStringList{QStringLiteral("GXT_addkey( \\text\\american.gxt, MAIN, NEW, x );")} +
                         QStringList{error} +
                         QStringList{QStringLiteral("GXT_deletekey( \\text\\american.gxt, MAIN, ABC );")} +
                         QStringList{error}));
    // Neither command records an inverse, and the bytes stay exactly as written.
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(gxtPath()), corrupt.bytes);
}

// Replaces the first "TDAT" in the file, so one table's block loses its tag; the case expects "1
// table(s)" and one box per command.
QByteArray withoutTdat()
{
    QByteArray bytes = gxtfiles::tableFile(gameTables());
    const qsizetype tag = bytes.indexOf("TDAT");
    bytes.replace(tag, 4, "XDAT");
    return bytes;
}

// Offset 8 + 12 + 8 is the header, one 12-byte table entry, then the 8-byte name of the second;
// the 4 bytes there are the start of M_AUX, set to the file's size so it starts one byte past the
// end.
QByteArray blockPastTheEnd()
{
    QByteArray bytes = gxtfiles::tableFile(gameTables());
    bytes.replace(8 + 12 + 8, 4, gxtfiles::u32(quint32(bytes.size())));
    return bytes;
}

// CutShort keeps 60 bytes, which the expected detail says ends inside MAIN's key entries; only
// NoTdat shows a box, so only it has boxes set to 1.
INSTANTIATE_TEST_SUITE_P(
    GxtCommands, GxtCorrupt,
    ::testing::Values(Corrupt{"NoTabl", "not a text table at all",
                              QStringLiteral("the file does not begin with \"TABL\""), 0},
                      Corrupt{"CutShort", gxtfiles::tableFile(gameTables()).left(60),
                              QStringLiteral("the key entries of table MAIN run past the end of the file"),
                              0},
                      Corrupt{"BlockPastTheEnd", blockPastTheEnd(),
                              QStringLiteral("table M_AUX starts past the end of the file"), 0},
                      Corrupt{"NoTdat", withoutTdat(), QStringLiteral("1 table(s) without \"TDAT\""), 1}),
    [](const ::testing::TestParamInfo<Corrupt> &info) { return std::string(info.param.label); });

// The first command changes the file and records its inverse; the second cannot open its file, so
// the run halts and the third delete never runs.
TEST_F(GxtCommands, AMissingFileEndsTheRunAndRecordsNothing)
{
    install({addKey(QStringLiteral("MAIN"), QStringLiteral("ABC"), QStringLiteral("x")),
             {QStringLiteral("GXT_ADDKEY"),
              {QStringLiteral("\\text\\missing.gxt"), QStringLiteral("MAIN"), QStringLiteral("K"),
               QStringLiteral("y")}},
             deleteKey(QStringLiteral("MAIN"), QStringLiteral("FOREIGN"))});

    // After the FATAL line nothing more is logged, so FOREIGN is never deleted.
    EXPECT_EQ(observer.lines, installLog({QStringLiteral("GXT_addkey( \\text\\american.gxt, MAIN, ABC, x );"),
                                          QStringLiteral("info - key replaced"),
                                          QStringLiteral("GXT_addkey( \\text\\missing.gxt, MAIN, K, y );"),
                                          QStringLiteral("FATAL - Cannot open file ") +
                                              gameFile(QStringLiteral("text/missing.gxt")) +
                                              QStringLiteral("- Installation will now halt.")}));
    // The inverse recorded before the halt stays in the script, with the "Hi" that the replacement
    // overwrote.
    EXPECT_EQ(
        storedScript(),
        scriptWith({inverse(QStringLiteral("GXT_addkey"),
                            {Gxt, QStringLiteral("MAIN"), QStringLiteral("ABC"), QStringLiteral("Hi")})}));
    // The first change is not undone by the halt: ABC keeps the text x.
    EXPECT_EQ(gxtfiles::listing(gxtPath()).first(), QStringLiteral("MAIN ABC=x"));
}

// A path that climbs out of the game folder is refused before the file is read, and the run goes
// on to the next command.
TEST_F(GxtCommands, APathOutOfTheGameFolderIsRefused)
{
    // A copy of the table file placed one level above the game folder, where the commands' path
    // points.
    writeFile(root.file(QStringLiteral("outside.gxt")), original);
    install({{QStringLiteral("GXT_ADDKEY"),
              {QStringLiteral("\\..\\outside.gxt"), QStringLiteral("MAIN"), QStringLiteral("K"),
               QStringLiteral("y")}},
             {QStringLiteral("GXT_DELETEKEY"),
              {QStringLiteral("\\..\\outside.gxt"), QStringLiteral("MAIN"), QStringLiteral("ABC")}}});

    // Each of the two commands logs its own refusal.
    EXPECT_EQ(observer.lines.filter(QStringLiteral("ERROR - Path refused")).size(), 2);
    EXPECT_EQ(storedScript(), scriptWith({}));
    // The file outside keeps the bytes it was written with.
    EXPECT_EQ(readFile(root.file(QStringLiteral("outside.gxt"))), original);
}

} // namespace
