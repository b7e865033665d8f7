// What a writer puts in a file reads back as what was written.
#include "../engine/archivefiles.h"
#include "../engine/gxtfiles.h"
#include "formats/collision.h"
#include "formats/textlines.h"
#include "formats/vicegxt.h"
#include "installer/script.h"
#include "platform/core/settingsstore.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// A name as the file stores it: a key added in memory has no fill yet.
QByteArray stored(const QByteArray &name)
{
    // qstrnlen stops at the first zero byte, so a stored "MAIN\0\0\0\0" and an added "MAIN" both
    // give "MAIN". The size bound keeps the scan inside the array when no zero byte follows.
    return name.left(qsizetype(qstrnlen(name.constData(), size_t(name.size()))));
}

TEST(GxtRoundTrip, TablesOfEveryNameAndFormReadBack)
{
    // The list names a table "TKEYAB" whose block has the 16-byte header
    // (the name field there says something else): written back with its
    // name first, the block would read as the 8-byte form.
    QByteArray file = gxtfiles::tableFile({
        {"TKEYAB", {{"A", QStringLiteral("first")}, {"B", QString()}}, true},
        {"MAIN", {{"KEY8CHAR", QStringLiteral("eight")}}, true},
        {"TKEY", {{"C", QStringLiteral("short form")}}, false},
    });
    // With three tables in the list this is 8 + 12 * 3 = 44. The next line overwrites 8 bytes
    // there with a zero-filled "OTHER", so the file's size and every later offset stay as they
    // were.
    const qsizetype block = 8 + 12 * 3;
    file.replace(block, 8, QByteArray("OTHER\0\0\0", 8));

    Tvicegxt gxt = Tvicegxt::fromBytes(file);
    ASSERT_EQ(gxt.sections().size(), 3);
    // One key joins a table read from the file and one names a table the file does not have, so
    // the written file has to hold both a grown table and a table made in memory.
    gxt.AddKey(QStringLiteral("TKEYAB"), QStringLiteral("NEW"), QStringLiteral("added"));
    gxt.AddKey(QStringLiteral("TKEYX"), QStringLiteral("K"), QStringLiteral("new table"));

    const QByteArray written = gxt.toBytes();
    Tvicegxt reread = Tvicegxt::fromBytes(written);
    // The reread tables are compared, in order, with the tables in memory after the additions, not
    // with the file first read.
    ASSERT_EQ(reread.sections().size(), gxt.sections().size());
    for (qsizetype t = 0; t < gxt.sections().size(); ++t) {
        const Tsection &was = gxt.sections().at(t);
        const Tsection &is = reread.sections().at(t);
        EXPECT_EQ(stored(is.Name), stored(was.Name));
        ASSERT_EQ(is.Keys.size(), was.Keys.size()) << was.Name.constData();
        for (qsizetype k = 0; k < was.Keys.size(); ++k) {
            EXPECT_EQ(stored(is.Keys.at(k).Name), stored(was.Keys.at(k).Name));
            EXPECT_EQ(is.Keys.at(k).Text, was.Keys.at(k).Text);
        }
    }
    // The long form stays where it reads back.
    EXPECT_EQ(reread.sections().at(1).HeaderLen, 16u);
    // Writing the reread tables gives the same bytes again, so a second save changes nothing.
    EXPECT_EQ(reread.toBytes(), written);
}

class SettingsRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    testsupport::TempFolder config;
};

TEST_F(SettingsRoundTrip, NamesAndValuesOfAnyTextReadBack)
{
    // Each text holds something a line-based settings file could take as syntax: comment marks, an
    // equals sign, outer blanks, line breaks and a tab, non-ASCII letters, a section header. Each
    // text serves as a key and as part of its value.
    const QStringList texts = {QStringLiteral("#comment-like"),
                               QStringLiteral("# spaced"),
                               QStringLiteral("name=with=equals"),
                               QStringLiteral(" leading and trailing "),
                               QStringLiteral("line\nbreak\rand\ttab"),
                               QStringLiteral("caf\u00e9 \u4e2d"),
                               QStringLiteral(";semicolon"),
                               QStringLiteral("[section]")};
    {
        // The writing store is destroyed at the end of this block, so every value is read back
        // through a second store.
        SettingsStore store(true);
        int n = 0;
        for (const QString &text : texts) {
            // Past the key text, the value holds a '#', a backslash escape kept as literal text,
            // and a trailing backslash.
            store.writeString(text, text + QStringLiteral("#value\\x41\\"));
            store.writeInteger(QStringLiteral("int ") + text, ++n);
            // The explicit length 2 keeps the zero byte in the appended bytes.
            store.writeBinary(QStringLiteral("bin ") + text, text.toUtf8() + QByteArray("\0\n", 2));
        }
    }
    const SettingsStore store;
    int n = 0;
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_EQ(store.kind(text), SettingsStore::Kind::String);
        EXPECT_EQ(store.readString(text), text + QStringLiteral("#value\\x41\\"));
        ASSERT_EQ(store.kind(QStringLiteral("int ") + text), SettingsStore::Kind::Integer);
        EXPECT_EQ(store.readInteger(QStringLiteral("int ") + text), ++n);
        EXPECT_EQ(store.readBinary(QStringLiteral("bin ") + text), text.toUtf8() + QByteArray("\0\n", 2));
    }
}

TEST(TextLinesRoundTrip, LinesWithoutLineBreaksReadBack)
{
    testsupport::TempFolder folder;
    const QString path = folder.file(QStringLiteral("lines.txt"));
    // The empty lines come first and in the middle, and the bytes 0xff 0x80 are not valid UTF-8;
    // the explicit size 7 keeps them in the array.
    const TextLines lines = {"", "  indented", "tab\there", QByteArray("\xff\x80 high", 7), "", "last"};
    writeTextLines(path, lines);
    EXPECT_EQ(readTextLines(path), lines);
}

// The uninstall script an install writes is read back by the uninstall:
// every parameter must come back as the handler gave it.
TEST(UninstallScriptRoundTrip, CommandsAndParametersReadBack)
{
    const QList<QStringList> params = {
        {QStringLiteral("\\data\\a&b.txt"), QStringLiteral("<tag> \"quoted\" 'single'")},
        {QStringLiteral("  blanks  around  "), QStringLiteral("tab\there"), QStringLiteral("cr\rlf\nend")},
        {QStringLiteral("caf\u00e9 \u20ac"), QStringLiteral("&amp; stays text"), QString(),
         QStringLiteral("last")},
    };
    QStringList lines;
    for (const QStringList &p : params)
        lines.prepend(InverseCommandLine(QStringLiteral("config_replaceline"), p, lines.size() == 1));
    const Tscript script =
        ParseCommandScript(ScriptLinesToBytes(UninstallScriptLines(lines, QStringLiteral("a&b"))));
    ASSERT_EQ(script.CommandCount, params.size());
    for (qsizetype i = 0; i < params.size(); ++i) {
        const Tcommand &command = script.Commands.at(i);
        EXPECT_EQ(command.Name, QStringLiteral("CONFIG_REPLACELINE"));
        // The command table gives CONFIG_REPLACELINE three parameters.
        QStringList expected = params.at(params.size() - 1 - i).mid(0, 3);
        while (expected.size() < 3)
            expected << QString();
        EXPECT_EQ(command.Params, expected) << i;
    }
}

TEST(CollisionRoundTrip, ReplacedBodiesReadBack)
{
    QByteArray file;
    // The third name differs from "car" only in case and a trailing blank; the "tail" bytes after
    // the chunks are not a chunk.
    for (const QByteArray &name : {QByteArray("car"), QByteArray("bike"), QByteArray("CAR ")})
        file += archivefiles::chunk(name, "old body of " + name);
    file += "tail";
    const QByteArray body("new\0body", 8);
    const QByteArray rebuilt = ReplaceColChunkBodies(file, "car", body);
    // The result is the body twice only if both "car" and "CAR " took the new body; "bike" and the
    // trailing bytes stay as they were.
    EXPECT_EQ(ColChunkBodies(rebuilt, "car"), body + body);
    EXPECT_EQ(ColChunkBodies(rebuilt, "bike"), ColChunkBodies(file, "bike"));
    EXPECT_TRUE(rebuilt.endsWith("tail"));
}

} // namespace
