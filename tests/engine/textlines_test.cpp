/*
 * Checks the byte-level text line helpers: splitting bytes into lines, reading and writing a file
 * of lines, and finding lines. Lines are QByteArray values, so every byte from 1 to 255 except CR
 * and LF passes through unchanged. Tests compare through show, which brackets each line so that
 * empty lines and edge blanks stay visible. Writing ends every line with CR LF, and lookups ignore
 * case for ASCII letters only.
 */
#include "formats/textlines.h"
#include "platform/core/error.h"
#include "testsupport.h"

#include <QDir>
#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// A QByteArray built from a char pointer alone stops at the first NUL; passing the length keeps
// the NULs these cases need.
QByteArray bytes(const char *text, size_t length)
{
    return QByteArray(text, qsizetype(length));
}

// Brackets around each line make empty lines and leading or trailing blanks visible in a failure
// message.
std::string show(const TextLines &lines)
{
    std::string out;
    for (const QByteArray &line : lines)
        out += "[" + line.toStdString() + "]";
    return out;
}

} // namespace

struct SplitCase
{
    const char *name;
    QByteArray input;
    TextLines lines;
};

class SplitTextLines : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitTextLines, EndsLinesAtCrLfCrOrLfAndStopsAtNul)
{
    const SplitCase c = GetParam();
    // Compared as strings so that a failure prints both line lists readably.
    EXPECT_EQ(show(splitTextLines(c.input)), show(c.lines));
}

// CR, LF and CR LF each end one line, so CR then CR LF gives an empty line between them, and so
// does LF then CR. A final line end adds no empty line, yet "a\n\nb\r\n\r\n" gives four lines
// because its last CR LF closes an empty one. A NUL ends the whole read: nothing after it counts,
// not even the rest of its own line.
INSTANTIATE_TEST_SUITE_P(LineEnds, SplitTextLines,
                         ::testing::Values(SplitCase{"Empty", "", {}},
                                           SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                                           SplitCase{"Lf", "a\nb\n", {"a", "b"}},
                                           SplitCase{"Cr", "a\rb\r", {"a", "b"}},
                                           SplitCase{"NoFinalLineEnd", "a\r\nb", {"a", "b"}},
                                           SplitCase{"Mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                                           SplitCase{"EmptyLines", "a\n\nb\r\n\r\n", {"a", "", "b", ""}},
                                           SplitCase{"OnlyLineEnd", "\r\n", {""}},
                                           SplitCase{"CrBeforeCrLf", "a\r\r\nb", {"a", "", "b"}},
                                           SplitCase{"LfThenCr", "a\n\rb", {"a", "", "b"}},
                                           SplitCase{"NulMidLine", bytes("ab\0cd\r\nef", 9), {"ab"}},
                                           SplitCase{"NulAfterLineEnd", bytes("ab\r\n\0cd\r\n", 9), {"ab"}},
                                           SplitCase{"NulBetweenCrAndLf", bytes("ab\r\0\ncd", 7), {"ab"}},
                                           SplitCase{"NulFirst", bytes("\0abc", 4), {}},
                                           SplitCase{"BlanksKept", " a \t\r\n", {" a \t"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TextLinesFile, WritesEveryLineWithCrLfAndKeepsEveryOtherByte)
{
    TempFolder folder;
    const QString path = folder.file("data/handling.cfg");
    QByteArray highLine;
    // Every byte value but NUL, CR and LF: a NUL would end the read, and CR or LF would split the
    // line.
    for (int c = 1; c < 256; ++c) {
        if (c != '\r' && c != '\n')
            highLine.append(char(c));
    }
    // Three lines ended by LF, by CR, and by nothing.
    writeFile(path, "FIRST 1\n" + highLine + "\rLAST 3");

    TextLines lines = readTextLines(path);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(1), highLine);
    lines[2] = "LAST 4";
    writeTextLines(path, lines);

    // Every line, the last one included, comes back with CR LF.
    EXPECT_EQ(readFile(path), "FIRST 1\r\n" + highLine + "\r\nLAST 4\r\n");
    // Hidden files are listed too, so a leftover temporary file would show.
    EXPECT_EQ(QDir(folder.file("data")).entryList(QDir::Files | QDir::Hidden), QStringList{"handling.cfg"});
}

TEST(TextLinesFile, EmptyListWritesAnEmptyFile)
{
    TempFolder folder;
    const QString path = folder.file("empty.txt");
    // The leading NUL stops the read before any line, so the rest is never seen.
    writeFile(path, bytes("\0garbage\r\n", 10));
    EXPECT_TRUE(readTextLines(path).isEmpty());
    // An empty list writes zero bytes, not a lone line end.
    writeTextLines(path, {});
    EXPECT_EQ(readFile(path), QByteArray());
}

TEST(TextLinesFile, ReportsFilesThatCannotBeOpenedOrCreated)
{
    TempFolder folder;
    const QString missing = folder.file("missing.cfg");
    try {
        readTextLines(missing);
        FAIL() << "read a missing file";
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot open file ") + missing);
    }

    const QString unwritable = folder.file("no/such/folder/default.ide");
    try {
        writeTextLines(unwritable, {"x"});
        FAIL() << "wrote into a missing folder";
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot create file ") + unwritable);
    }
}

TEST(TextLinesLookup, LineAtIsBoundsTested)
{
    const TextLines lines{"a", "b"};
    EXPECT_EQ(lineAt(lines, 1), "b");
    // -1 and 2 fall on either side of the valid indexes 0 and 1.
    for (const qsizetype index : {qsizetype(-1), qsizetype(2)}) {
        try {
            lineAt(lines, index);
            FAIL() << index;
        } catch (const KoxError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("List index out of bounds (%1)").arg(index));
        }
    }
}

TEST(TextLinesLookup, TrimRemovesEveryByteUpTo32)
{
    // Every byte from 0 to 32 at either end is trimmed, including \x01, \x1f and CR; the inner
    // space stays.
    EXPECT_EQ(trimBlanks(" \t\x01 a b \x1f\r"), "a b");
    // 0xA0 is above 32, so it stays.
    EXPECT_EQ(trimBlanks("\xa0x\xa0"), "\xa0x\xa0");
    EXPECT_EQ(trimBlanks(" \t "), "");
}

TEST(TextLinesLookup, FirstLineContainingIgnoresOnlyAsciiCase)
{
    const TextLines lines{"; comment", "Window=640", "windowed=1", "caf\xe9=1", "CAF\xc9=2"};
    // "WINDOW" matches "Window=640" ignoring case; that is the first of two lines holding it.
    EXPECT_EQ(findFirstLineContaining(lines, "WINDOW"), 1);
    EXPECT_EQ(findFirstLineContaining(lines, "wed=1"), 2);
    // é (0xE9) and É (0xC9) are not folded into each other, so each finds only its own line.
    EXPECT_EQ(findFirstLineContaining(lines, "caf\xe9"), 3);
    EXPECT_EQ(findFirstLineContaining(lines, "CAF\xc9"), 4);
    EXPECT_EQ(findFirstLineContaining(lines, "absent"), -1);
    EXPECT_EQ(findFirstLineContaining(lines, ""), -1);
}

TEST(TextLinesLookup, NameMatchesOnlyAWholeFirstWordLastLineWinning)
{
    const TextLines lines{"SABRE      1500.0 2.2", "SABRETUR   1700.0 2.0", "sabre\t1600.0", "SABRE",
                          "; SABRE 1"};
    EXPECT_EQ(findLastLineBeginningWithName(lines, "sabre"), 3);
    // Without the last two lines, index 2 wins; there a tab ends the word.
    EXPECT_EQ(findLastLineBeginningWithName(lines.mid(0, 3), "SABRE"), 2);
    EXPECT_EQ(findLastLineBeginningWithName(lines.mid(0, 2), "SABRE"), 0);
    EXPECT_EQ(findLastLineBeginningWithName(lines, "SABRETUR"), 1);
    // A prefix of the first word is no match.
    EXPECT_EQ(findLastLineBeginningWithName(lines, "SABR"), -1);
    EXPECT_EQ(findLastLineBeginningWithName(lines, ""), -1);
}
