/*
 * Tests two readers from installer/modinfo: ReadManifestParts, which splits a manifest into parts,
 * and ReadInstalledAs, which takes the installedas value out of an uninstall script. For
 * manifests, the rows built from the parts by naivereaders::manifestRowsOf must equal both the
 * expected rows and the rows naivereaders::manifestRows reads from the raw bytes, and the part
 * count must match. For scripts, each case gives the value, or none. A last test calls
 * ReadInstalledAs again and again with the same, copied, changed and raw-data scripts.
 */
#include "installer/modinfo.h"
#include "naivereaders.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>

namespace {

struct ManifestCase
{
    const char *label;
    QByteArray manifest;
    // For example, in "values carry over" the trailing row "b|x|||" is what remains held after the
    // last info.
    QStringList rows; // "title|author|version|shortdesc|modtype" per info, then as held at the end
    // Kinds that a later part of the same kind replaces before any info are not counted. "later
    // value…" has three titles but only three parts: the title c, the author and one info.
    qsizetype parts;  // how many parts the reader hands over
};

void PrintTo(const ManifestCase &c, std::ostream *os)
{
    *os << c.label;
}

class ManifestParts : public ::testing::TestWithParam<ManifestCase>
{
};

// The parts taken in order give every row, and what carries over to the
// next package, exactly as reading every end tag would; the parts a later
// one replaces unseen are not handed over.
TEST_P(ManifestParts, GiveTheRowsOfReadingEveryEndTag)
{
    const ManifestCase &c = GetParam();
    // Rows are checked twice, from the parts and straight from the raw manifest, so the parts must
    // lose nothing that a full read of every end tag gives.
    const QList<ManifestPart> parts = ReadManifestParts(c.manifest);
    EXPECT_EQ(naivereaders::manifestRowsOf(parts), c.rows);
    EXPECT_EQ(naivereaders::manifestRows(c.manifest), c.rows);
    EXPECT_EQ(parts.size(), c.parts);
    // Every Info part must arrive with empty content, so info text is never handed over.
    for (const ManifestPart &part : parts) {
        if (part.kind == ManifestPart::Info) {
            EXPECT_TRUE(part.content.isEmpty());
        }
    }
}

// In the expected rows, a self-closed <info/> adds no row. In "values carry over", <info/> gives
// nothing, <info></info> gives "a|x|||", and the <info></info> after </kox> gives "b|x|||".
INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestParts,
    ::testing::Values(
        ManifestCase{"plain",
                     "<kox><title> T </title><author>A</author><version>1</version><shortdesc>S d</shortdesc>"
                     "<modtype>1</modtype><info>long</info></kox>",
                     {"T|A|1|S d|1", "T|A|1|S d|1"},
                     6},
        ManifestCase{"later value of a kind replaces the earlier one",
                     "<kox><title>a</title><title>b</title><author>x</author><title>c</title><info/>"
                     "<info>i</info></kox>",
                     {"c|x|||", "c|x|||"},
                     3},
        ManifestCase{"values carry over to later rows",
                     "<kox><title>a</title><author>x</author><info/><info></info><title>b</title><info/>"
                     "</kox><info></info>",
                     {"a|x|||", "b|x|||", "b|x|||"},
                     5},
        ManifestCase{"values after the last info are held for the next package",
                     "<kox><info>i</info><version>2</version><version>3</version></kox>",
                     {"||||", "||3||"},
                     2},
        ManifestCase{"titles nested with text between: the outermost is seen",
                     "<kox><title>a <title>b <title>c</title> d</title> e</title><info/><info>x</info></kox>",
                     {"a b c d e||||", "a b c d e||||"},
                     2},
        ManifestCase{"info inside a title",
                     "<title>A<info>i</info>B</title><info>j</info>",
                     {"||||", "AiB||||", "AiB||||"},
                     3},
        ManifestCase{"rows of nested titles",
                     "<info><title>x <info><title>y</title></info></title></info>",
                     {"y||||", "x y||||", "x y||||"},
                     4},
        ManifestCase{"end tag that closes nothing sets an empty value",
                     "<kox><title>T</title></title><info>i</info></kox>",
                     {"||||", "||||"},
                     2},
        ManifestCase{"names compare exactly; no info, no row",
                     "<kox><Title>X</Title><title>t</title><INFO>i</INFO></kox>",
                     {"t||||"},
                     1},
        ManifestCase{"cut off mid-way",
                     "<kox><title>A</title><info>i</info><title>B</title><author>C</auth",
                     {"A||||", "B||||"},
                     3},
        ManifestCase{
            "UTF-8 and references",
            "<?xml version=\"1.0\"?><kox><title>\xC3\xA9 &amp; \xE4\xB8\xAD</title><info></info></kox>",
            {QString::fromUtf8("é & ¿||||"), QString::fromUtf8("é & ¿||||")},
            2}));

struct InstalledAsCase
{
    const char *label;
    QByteArray script;
    // Empty when the script has no installedas end tag. "end tag that closes nothing" instead
    // expects an empty string that is still present.
    std::optional<QString> value;
};

void PrintTo(const InstalledAsCase &c, std::ostream *os)
{
    *os << c.label;
}

class InstalledAs : public ::testing::TestWithParam<InstalledAsCase>
{
};

TEST_P(InstalledAs, IsTheTextOfTheLastEndTag)
{
    // Per the expected values, spaces are trimmed and runs are collapsed (" b  c " reads "b c"),
    // and a cut-off last element leaves the earlier value.
    EXPECT_EQ(ReadInstalledAs(GetParam().script), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, InstalledAs,
    ::testing::Values(
        InstalledAsCase{"written by an install",
                        "<uninstallscript>\r\n      <installedas>idaho</installedas>\r\n      <command "
                        "param1=\"a\">file_delete</command>\r\n</uninstallscript>\r\n",
                        QStringLiteral("idaho")},
        InstalledAsCase{"none", "<uninstallscript><command>x</command></uninstallscript>", std::nullopt},
        InstalledAsCase{"the last one counts",
                        "<u><installedas>a</installedas><installedas> b  c </installedas></u>",
                        QStringLiteral("b c")},
        InstalledAsCase{"nested with text between",
                        "<u><installedas>a <installedas>b</installedas> c</installedas></u>",
                        QStringLiteral("a b c")},
        InstalledAsCase{"end tag that closes nothing", "<u></installedas></u>", QString()},
        InstalledAsCase{"references", "<u><installedas>a&amp;b&#9;</installedas></u>",
                        QStringLiteral("a&b\t")},
        InstalledAsCase{"cut off in the element", "<u><installedas>a</installedas><installedas>b",
                        QStringLiteral("a")}));

// The list asks once per row with the same script; every other script,
// however made, still reads as itself.
TEST(InstalledAsAskedAgain, EachScriptReadsAsItself)
{
    QByteArray first = "<u><installedas>idaho</installedas></u>";
    const QByteArray second = "<u><installedas>stinger</installedas></u>";
    // A second call with the same unchanged array must give the same answer.
    EXPECT_EQ(ReadInstalledAs(first), QStringLiteral("idaho"));
    EXPECT_EQ(ReadInstalledAs(first), QStringLiteral("idaho"));
    const QByteArray copy = first;
    // copy shares first's bytes through Qt's implicit sharing until the replace below gives first
    // its own.
    EXPECT_EQ(ReadInstalledAs(copy), QStringLiteral("idaho"));
    first.replace("idaho", "stall"); // the kept copy shares its bytes: written to a new block
    EXPECT_EQ(ReadInstalledAs(first), QStringLiteral("stall"));
    EXPECT_EQ(ReadInstalledAs(second), QStringLiteral("stinger"));
    EXPECT_EQ(ReadInstalledAs(copy), QStringLiteral("idaho"));
    static const char raw[] = "<u><installedas>cheetah</installedas></u>";
    // The array includes raw's terminating NUL. The view's length of sizeof raw - 1 leaves that
    // NUL out.
    char bytes[sizeof raw];
    std::copy(std::begin(raw), std::end(raw), bytes);
    // fromRawData makes the view read bytes in place, so rewriting bytes changes what the view
    // holds.
    const QByteArray view = QByteArray::fromRawData(bytes, qsizetype(sizeof raw - 1));
    EXPECT_EQ(ReadInstalledAs(view), QStringLiteral("cheetah"));
    // Offset 16 is just past "<u><installedas>". Writing the seven letters of "admiral" over
    // "cheetah" keeps the view's address and length, yet the view must read as the new text.
    std::copy_n("admiral", 7, bytes + 16);
    EXPECT_EQ(ReadInstalledAs(view), QStringLiteral("admiral"));
}

} // namespace
