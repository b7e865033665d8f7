/*
 * Checks how command scripts are read from XML and how uninstall scripts are written.
 * ParseCommandScript turns each command element's text into an upper-cased name and keeps as many
 * of its param1 to param4 attributes as CommandParamCount gives for that name; describe flattens
 * the result into one comparable string. InverseCommandLine and UninstallScriptLines build
 * uninstall-script lines and ScriptLinesToBytes encodes them. A round trip through a container
 * written by ContainerWriter and read by LoadContainerScript must give back every value. The
 * LoadPackageScript tests read the KOX.XML member of a package and check that no copy of it stays
 * on disk.
 */
#include "installer/script.h"
#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "platform/core/error.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// "NAME(p1,p2)" per command, joined by "|".
QString describe(const Tscript &script)
{
    QStringList commands;
    // The count field must agree with the list before it is used as the loop bound.
    EXPECT_EQ(script.CommandCount, script.Commands.size());
    for (qsizetype i = 0; i < script.CommandCount; ++i) {
        const Tcommand &c = script.Commands.at(i);
        // Empty names and parameters still print their brackets, so "()" is a command with
        // neither.
        commands << c.Name + u'(' + c.Params.join(u',') + u')';
    }
    return commands.join(u'|');
}

// The expected text is describe() output and is empty when the document holds no command.
struct ScriptCase
{
    const char *label;
    QByteArray document;
    QString expected;
};

// Lets gtest name each case by its label in reports instead of printing the document.
void PrintTo(const ScriptCase &c, std::ostream *os)
{
    *os << c.label;
}

class LoadScript : public ::testing::TestWithParam<ScriptCase>
{
};

TEST_P(LoadScript, GivesTheCommands)
{
    // Both sides are turned into std::string so a failure prints the text.
    EXPECT_EQ(describe(ParseCommandScript(GetParam().document)).toStdString(),
              GetParam().expected.toStdString());
}

// Text is trimmed of white space after character references are decoded, but U+00A0 is not
// trimmed, and unknown names such as "FILE DELETE" keep no parameters. Attribute and element names
// match only in lower case, and <command/> is skipped. A start tag that closes counts even without
// text or end tag, while one cut off inside an attribute does not. With a UTF-8 declaration, text
// is decoded and then brought to Windows-1252, where 中 has no place and becomes 191 (¿); without
// one, each byte is read as a Windows-1252 character, so 0x80 gives €.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadScript,
    ::testing::Values(
        ScriptCase{
            "names upper-cased, white space around them dropped",
            "<kox><title>T</title><command param1=\"a.dff\" param2=\"\\models\\\">\n  file_Copy \t</command>"
            "<command param1=\"\\data\\x.txt\">FILE_delete</command></kox>",
            "FILE_COPY(a.dff,\\models\\)|FILE_DELETE(\\data\\x.txt)"},
        ScriptCase{"white space written as character references is trimmed too",
                   "<k><command param1=\"\\a.txt\">&#32;file_delete&#9;</command>"
                   "<command param1=\"\\b\">&#10;&#13; folder_make &#x20;</command></k>",
                   "FILE_DELETE(\\a.txt)|FOLDER_MAKE(\\b)"},
        ScriptCase{"only white space is trimmed, inner references stay",
                   "<k><command param1=\"x\">&#160;file_delete</command>"
                   "<command param1=\"y\">file&#32;delete</command></k>",
                   QString::fromUtf8("\u00A0FILE_DELETE()|FILE DELETE()")},
        ScriptCase{"missing parameters read as empty", R"(<k><command param1="only">file_move</command></k>)",
                   "FILE_MOVE(only,)"},
        ScriptCase{"parameters beyond the count and other-case names are not loaded",
                   R"(<k><command Param1="no" param2="b" param3="c">file_copy</command></k>)",
                   "FILE_COPY(,b)"},
        ScriptCase{"four parameters",
                   R"(<k><command param4="d" param3="c" param2="b" param1="a">gxt_addkey</command></k>)",
                   "GXT_ADDKEY(a,b,c,d)"},
        ScriptCase{"Command in other case and empty-element command are no commands",
                   R"(<k><Command param1="x">file_delete</Command><command param1="y"/></k>)", ""},
        ScriptCase{"unknown names are loaded and keep no parameters",
                   R"(<k><command param1="x">launch_rockets</command></k>)", "LAUNCH_ROCKETS()"},
        ScriptCase{"installedas is no command",
                   "<uninstallscript>\r\n      <installedas>General</installedas>\r\n"
                   "      <command param1=\"\\a\\\">folder_delete</command>\r\n</uninstallscript>\r\n",
                   "FOLDER_DELETE(\\a\\)"},
        ScriptCase{"end tag before the first command passes",
                   "<k></command><command param1=\"a\">file_delete</command></k>", "FILE_DELETE(a)"},
        ScriptCase{"command without text, command never closed",
                   R"(<k><command param1="a"></command><command param1="b">)", "()|()"},
        ScriptCase{"read as far as the document goes",
                   R"(<k><command param1="a">file_delete</command><command param1="b)", "FILE_DELETE(a)"},
        ScriptCase{"UTF-8 manifest: characters outside the code page read as 191",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><k><command param1=\"\xC3\xA9\xE4\xB8\xAD\">"
                   "file_delete</command></k>",
                   QString::fromUtf8("FILE_DELETE(é¿)")},
        ScriptCase{"no declaration: byte for byte",
                   "<k><command param1=\"\xE9\x80\">file_delete</command></k>",
                   QString::fromUtf8("FILE_DELETE(é€)")}));

// The loader keeps as many parameters as the command table gives each name.
TEST(LoadScript, KeepsEachCommandsParameterCount)
{
    // Each command name with its parameter count; every name is parsed from a command that
    // supplies all four attributes, so the kept list shows that count directly.
    const std::pair<const char *, int> table[] = {
        {"FILE_COPY", 2},
        {"FILE_DELETE", 1},
        {"FILE_MOVE", 2},
        {"FOLDER_DELETE", 1},
        {"FOLDER_MAKE", 1},
        {"IMAGE_ADDFILE", 2},
        {"IMAGE_DELETEFILE", 2},
        {"IMAGE_RENAMEFILE", 3},
        {"GXT_ADDKEY", 4},
        {"GXT_DELETEKEY", 3},
        {"CAR_UPDATEHANDLING", 2},
        {"CAR_UPDATEIDE", 2},
        {"CAR_UPDATEDISPLAYNAME", 2},
        {"CONFIG_DELETELINE", 2},
        {"CONFIG_REPLACELINE", 3},
        {"CONFIG_INSERTLINEA", 3},
        {"CONFIG_INSERTLINEB", 3},
        {"COL_REPLACECHUNK", 3},
    };
    for (const auto &[name, count] : table) {
        const Tscript script = ParseCommandScript(
            QByteArray("<k><command param1=\"1\" param2=\"2\" param3=\"3\" param4=\"4\">") + name +
            "</command></k>");
        ASSERT_EQ(script.CommandCount, 1);
        // For example, GXT_DELETEKEY with count 3 must keep {"1","2","3"}, the first three of the
        // four.
        EXPECT_EQ(script.Commands.at(0).Params, QStringList({"1", "2", "3", "4"}).mid(0, count)) << name;
        // CommandParamCount must give the same count the parser kept.
        EXPECT_EQ(CommandParamCount(QString::fromLatin1(name)), count) << name;
    }
}

TEST(InverseCommandLine, HasTheUninstallScriptForm)
{
    // Six spaces of indent, one attribute per parameter numbered from 1, and the name written in
    // the case given.
    EXPECT_EQ(InverseCommandLine(QStringLiteral("file_copy"),
                                 {QStringLiteral("a.dff"), QStringLiteral("\\models\\")}),
              QStringLiteral("      <command param1=\"a.dff\" param2=\"\\models\\\">file_copy</command>"));
    // With the third argument true the tag gets a space before '>'; the round trip below shows the
    // loader reads this form too.
    EXPECT_EQ(InverseCommandLine(QStringLiteral("config_deleteline"),
                                 {QStringLiteral("f"), QStringLiteral("l")}, true),
              QStringLiteral("      <command param1=\"f\" param2=\"l\" >config_deleteline</command>"));
    // An empty parameter still gives its attribute, with an empty value.
    EXPECT_EQ(InverseCommandLine(QStringLiteral("folder_make"), {QString()}),
              QStringLiteral("      <command param1=\"\">folder_make</command>"));
}

// Every value an install records reads back unchanged through the uninstall
// script: written with its escapes, in Windows-1252, CR LF after every line.
TEST(UninstallScript, ValuesRoundTripThroughTheContainer)
{
    // Holds &, <, >, the double quote, tab, CR and LF, an apostrophe, é and €, and two trailing
    // spaces; every one must come back unchanged.
    const QString nasty = QStringLiteral("a&b<c>d\"e\tf\rg\nh 'i' \u00E9\u20AC  ");
    const QStringList inverse = {
        InverseCommandLine(QStringLiteral("config_replaceline"),
                           {QStringLiteral("\\data\\x.cfg"), nasty, QStringLiteral(" two  spaces ")}),
        InverseCommandLine(QStringLiteral("config_deleteline"), {QStringLiteral("\\f"), nasty}, true),
        InverseCommandLine(
            QStringLiteral("GXT_addkey"),
            {QStringLiteral("\\text\\american.gxt"), QStringLiteral("MAIN"), QStringLiteral("KEY"), nasty}),
    };
    const QByteArray bytes =
        ScriptLinesToBytes(UninstallScriptLines(inverse, QStringLiteral("infernus & <co>")));

    // &, <, > and the double quote become entity references, and tab, CR and LF become numeric
    // references, so no raw line break splits a line. The apostrophe is left as it is, and é and €
    // become the single bytes 0xE9 and 0x80.
    EXPECT_TRUE(bytes.startsWith(
        "<uninstallscript>\r\n      <installedas>infernus &amp; &lt;co&gt;</installedas>\r\n"
        "      <command param1=\"\\data\\x.cfg\" param2=\"a&amp;b&lt;c&gt;d&quot;e&#9;f&#13;g&#10;h "
        "'i' \xE9\x80  \" param3=\" two  spaces \">config_replaceline</command>\r\n"));
    EXPECT_TRUE(bytes.endsWith("</command>\r\n</uninstallscript>\r\n"));
    // Six line ends: the opening tag, installedas, three commands and the closing tag.
    EXPECT_EQ(bytes.count("\r\n"), 6);
    // No blank line, because the LF inside nasty was written as &#10;.
    EXPECT_FALSE(bytes.contains("\n\n"));

    TempFolder folder;
    const QString container = folder.file(QStringLiteral("mod.yil"));
    // Exact naming stores the bytes under kUninstallScriptMember as given, the member
    // LoadContainerScript then reads.
    ContainerWriter(container).addData(bytes, QString::fromLatin1(kUninstallScriptMember),
                                       MemberNaming::Exact);
    const Tscript script = LoadContainerScript(container);
    ASSERT_EQ(script.CommandCount, 3);
    // Names come back upper-cased, though they were written in lower or mixed case.
    EXPECT_EQ(script.Commands[0].Name, QStringLiteral("CONFIG_REPLACELINE"));
    EXPECT_EQ(script.Commands[0].Params,
              QStringList({QStringLiteral("\\data\\x.cfg"), nasty, QStringLiteral(" two  spaces ")}));
    EXPECT_EQ(script.Commands[1].Name, QStringLiteral("CONFIG_DELETELINE"));
    EXPECT_EQ(script.Commands[1].Params, QStringList({QStringLiteral("\\f"), nasty}));
    EXPECT_EQ(script.Commands[2].Name, QStringLiteral("GXT_ADDKEY"));
    // The fourth GXT_ADDKEY parameter, beyond the counts of the other commands, survives too.
    EXPECT_EQ(script.Commands[2].Params.value(3), nasty);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"mod.yil"}); // temporary copy removed
}

TEST(LoadPackageScript, ReadsTheManifestMemberAndRemovesItsCopy)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("mod.kox"));
    // KOX.XML is compressed and follows another member, so the lookup must skip A.DFF and inflate
    // the manifest.
    writeFile(package,
              frameMembers({{"A.DFF", "model", false},
                            {"KOX.XML", "<kox><command param1=\"a\">file_delete</command></kox>", true}}));
    int parts = 0;
    // The callback counts its calls, and the test fixes that number for this package.
    const Tscript script = LoadPackageScript(package, [&] { ++parts; });
    EXPECT_EQ(describe(script), QStringLiteral("FILE_DELETE(a)"));
    EXPECT_EQ(parts, 5);

    const PackageReader reader(package);
    // The PackageReader overload works from the bytes the reader already holds.
    EXPECT_EQ(describe(LoadPackageScript(reader)), QStringLiteral("FILE_DELETE(a)"));
    // Hidden is listed as well, so a hidden temporary file would also fail the check.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"mod.kox"}); // no copy of the member left beside the package
}

TEST(LoadPackageScript, MissingManifestGivesAnEmptyScript)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("mod.kox"));
    writeFile(package, frameMembers({{"A.DFF", "model", false}}));
    // A package without KOX.XML is not an error.
    const Tscript script = LoadPackageScript(package);
    EXPECT_EQ(script.CommandCount, 0);
    EXPECT_TRUE(script.Commands.isEmpty());
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("kox.xml"))));
}

TEST(LoadPackageScript, DamagedOrUnreadablePackagesRaise)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("mod.kox"));
    // A compressed manifest whose data is not zlib makes the load throw, and no copy of it is left
    // behind.
    writeFile(package, "!KOX.XML!1sfgarbage!KOX.XML!ef");
    EXPECT_THROW(LoadPackageScript(package), KoxError);
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("kox.xml"))));
    // A missing package or container throws KoxError rather than giving an empty script.
    EXPECT_THROW(LoadPackageScript(folder.file(QStringLiteral("none.kox"))), KoxError);
    EXPECT_THROW(LoadContainerScript(folder.file(QStringLiteral("none.yil"))), KoxError);
}

} // namespace
