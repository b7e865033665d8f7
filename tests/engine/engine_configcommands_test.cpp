// CONFIG_DELETELINE, CONFIG_REPLACELINE, CONFIG_INSERTLINEA and
// CONFIG_INSERTLINEB installed and uninstalled through the engine on a game
// folder made by the test.

#include "enginefixture.h"

using enginetest::Command;
using enginetest::inverse;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// This is the game path of the config file, in the backslash form the commands take.
const QString File = QStringLiteral("\\data\\options.cfg");

// All four config commands log as config_editconfig with a mode number: 0 for replace, 1 for
// insert above, 2 for insert below and -1 for delete. A delete logs an empty newLine.
QString trace(const QString &subString, const QString &newLine, int mode)
{
    return QStringLiteral("config_editconfig( ") + File + QStringLiteral(", ") + subString +
           QStringLiteral(", ") + newLine + QStringLiteral(", ") + QString::number(mode) +
           QStringLiteral(" );");
}

// Joins the lines with CR LF and also ends the last one, so {"a","b"} gives a\r\nb\r\n. This is
// the form every rewrite leaves.
QByteArray crlf(const QList<QByteArray> &lines)
{
    return lines.join("\r\n") + "\r\n";
}

// "width" stands in two lines, so only the first of them may change.
const QList<QByteArray> Options = {
    "[display]", "width=640", "height=480", "", "; comment with WIDTH in it", "[sound]", "volume=10",
};

// Takes the list by value, so each case edits its own copy and Options stays the shared starting
// point.
QList<QByteArray> edited(QList<QByteArray> lines, const std::function<void(QList<QByteArray> &)> &edit)
{
    edit(lines);
    return lines;
}

class ConfigCommands : public enginetest::EngineTest
{
protected:
    QString optionsPath() const { return gameFile(QStringLiteral("data/options.cfg")); }
};

struct Edit
{
    const char *label;
    Command command;
    QStringList installLines; // the command's log lines
    // These are the lines expected in the stored uninstall script, empty where nothing may be
    // recorded.
    QStringList inverseLines;
    // This is the file after install, as lines that crlf joins before comparing.
    QList<QByteArray> installed;
    QStringList uninstallLines;
    // This is the file after uninstall. It differs from Options only where the inverse cannot find
    // its line.
    QList<QByteArray> uninstalled;
};

class ConfigEdits : public ConfigCommands, public ::testing::WithParamInterface<Edit>
{
};

// Every case starts from Options written with CR LF. It installs one command, then uninstalls, and
// compares the log and the file after each step.
TEST_P(ConfigEdits, InstallAndUninstall)
{
    const Edit &edit = GetParam();
    writeFile(optionsPath(), crlf(Options));
    install({edit.command});

    EXPECT_EQ(observer.lines, installLog(edit.installLines));
    EXPECT_EQ(storedScript(), scriptWith(edit.inverseLines));
    EXPECT_EQ(readFile(optionsPath()), crlf(edit.installed));

    uninstall();
    EXPECT_EQ(observer.lines, uninstallLog(edit.uninstallLines));
    EXPECT_EQ(readFile(optionsPath()), crlf(edit.uninstalled));
    // The container is gone after the uninstall, also in the cases that recorded no inverse.
    EXPECT_FALSE(QFile::exists(container()));
}

// A null newLine leaves the third parameter out, which makes a two-parameter delete. An empty but
// non-null string is still appended, which ReplaceByAnEmptyLine relies on.
Command command(const char *name, const QString &subString, const QString &newLine = QString())
{
    Command made{QString::fromLatin1(name), {File, subString}};
    if (!newLine.isNull())
        made.params.append(newLine);
    return made;
}

const QString Deleted = QStringLiteral("info - line DELETED DO NOT USE IN INSTALLER");
const QString NotFound = QStringLiteral("ERROR - sub string not found, Nothing to replace!");
// The refused line is logged after the trace, which already shows the decoded line break or NUL.
const QString LineRefused = QStringLiteral("ERROR - Line refused, it holds a line break or a NUL character");

// The substring matches case-insensitively: WIDTH finds width=640 and Height finds height=480.
// Only the first match changes, even though the comment line also holds WIDTH. A replace's inverse
// searches for the new line and puts the old one back. An insert's inverse deletes the inserted
// text. The character references &#10; and &#0; in a parameter reach the command as a line break
// and a NUL, as the traces show.
INSTANTIATE_TEST_SUITE_P(
    ConfigCommands, ConfigEdits,
    ::testing::Values(
        Edit{"ReplaceTheFirstMatchingLine",
             command("CONFIG_REPLACELINE", QStringLiteral("WIDTH"), QStringLiteral("width=1024")),
             {trace(QStringLiteral("WIDTH"), QStringLiteral("width=1024"), 0),
              QStringLiteral("info - line replaced")},
             {inverse(QStringLiteral("config_replaceline"),
                      {File, QStringLiteral("width=1024"), QStringLiteral("width=640")})},
             edited(Options, [](auto &l) { l[1] = "width=1024"; }),
             {trace(QStringLiteral("width=1024"), QStringLiteral("width=640"), 0),
              QStringLiteral("info - line replaced")},
             Options},
        Edit{"InsertAbove",
             command("CONFIG_INSERTLINEA", QStringLiteral("height"), QStringLiteral("depth=32")),
             {trace(QStringLiteral("height"), QStringLiteral("depth=32"), 1),
              QStringLiteral("info - line inserted above")},
             {inverse(QStringLiteral("config_deleteline"), {File, QStringLiteral("depth=32")})},
             edited(Options, [](auto &l) { l.insert(2, "depth=32"); }),
             {trace(QStringLiteral("depth=32"), QString(), -1), Deleted},
             Options},
        Edit{"InsertBelow",
             command("CONFIG_INSERTLINEB", QStringLiteral("Height"), QStringLiteral("depth=32")),
             {trace(QStringLiteral("Height"), QStringLiteral("depth=32"), 2),
              QStringLiteral("info - line inserted below")},
             {inverse(QStringLiteral("config_deleteline"), {File, QStringLiteral("depth=32")}, true)},
             edited(Options, [](auto &l) { l.insert(3, "depth=32"); }),
             {trace(QStringLiteral("depth=32"), QString(), -1), Deleted},
             Options},
        Edit{"InsertBelowTheLastLine",
             command("CONFIG_INSERTLINEB", QStringLiteral("volume"), QStringLiteral("mute=0")),
             {trace(QStringLiteral("volume"), QStringLiteral("mute=0"), 2),
              QStringLiteral("info - line inserted below")},
             {inverse(QStringLiteral("config_deleteline"), {File, QStringLiteral("mute=0")}, true)},
             edited(Options, [](auto &l) { l.append("mute=0"); }),
             {trace(QStringLiteral("mute=0"), QString(), -1), Deleted},
             Options},
        // A deleted line goes back above the line that followed it ...
        Edit{"DeleteComesBackAboveTheNextLine",
             command("CONFIG_DELETELINE", QStringLiteral("width")),
             {trace(QStringLiteral("width"), QString(), -1), Deleted},
             {inverse(QStringLiteral("config_insertlineA"),
                      {File, QStringLiteral("height=480"), QStringLiteral("width=640")})},
             edited(Options, [](auto &l) { l.removeAt(1); }),
             {trace(QStringLiteral("height=480"), QStringLiteral("width=640"), 1),
              QStringLiteral("info - line inserted above")},
             Options},
        // ... or below the line before it, when the uninstall would not find
        // the next one in its place (an empty line is found nowhere) ...
        Edit{"DeleteBeforeAnEmptyLineComesBackBelowThePreviousLine",
             command("CONFIG_DELETELINE", QStringLiteral("height")),
             {trace(QStringLiteral("height"), QString(), -1), Deleted},
             {inverse(QStringLiteral("config_insertlineB"),
                      {File, QStringLiteral("width=640"), QStringLiteral("height=480")})},
             edited(Options, [](auto &l) { l.removeAt(2); }),
             {trace(QStringLiteral("width=640"), QStringLiteral("height=480"), 2),
              QStringLiteral("info - line inserted below")},
             Options},
        // ... and so does the file's last line.
        Edit{"DeleteTheLastLine",
             command("CONFIG_DELETELINE", QStringLiteral("VOLUME")),
             {trace(QStringLiteral("VOLUME"), QString(), -1), Deleted},
             {inverse(QStringLiteral("config_insertlineB"),
                      {File, QStringLiteral("[sound]"), QStringLiteral("volume=10")})},
             edited(Options, [](auto &l) { l.removeLast(); }),
             {trace(QStringLiteral("[sound]"), QStringLiteral("volume=10"), 2),
              QStringLiteral("info - line inserted below")},
             Options},
        // A new line that would not stay one line is refused; the file is
        // not even rewritten.
        Edit{"InsertingALineBreakIsRefused",
             command("CONFIG_INSERTLINEA", QStringLiteral("height"), QStringLiteral("depth=32&#10;x")),
             {trace(QStringLiteral("height"), QStringLiteral("depth=32\nx"), 1), LineRefused},
             {},
             Options,
             {},
             Options},
        Edit{"ReplacingByANulIsRefused",
             command("CONFIG_REPLACELINE", QStringLiteral("width"), QStringLiteral("width=1&#0;")),
             {trace(QStringLiteral("width"), QStringLiteral("width=1") + QChar(0), 0), LineRefused},
             {},
             Options,
             {},
             Options},
        Edit{"NoMatchingLine",
             command("CONFIG_REPLACELINE", QStringLiteral("depth"), QStringLiteral("depth=16")),
             {trace(QStringLiteral("depth"), QStringLiteral("depth=16"), 0), NotFound},
             {},
             Options,
             {},
             Options},
        // The inverse searches for the empty text, finds nothing, and the
        // emptied line stays.
        Edit{"ReplaceByAnEmptyLine",
             command("CONFIG_REPLACELINE", QStringLiteral("volume"), QString(u""_qs)),
             {trace(QStringLiteral("volume"), QString(), 0), QStringLiteral("info - line replaced")},
             {inverse(QStringLiteral("config_replaceline"), {File, QString(), QStringLiteral("volume=10")})},
             edited(Options, [](auto &l) { l[6] = ""; }),
             {trace(QString(), QStringLiteral("volume=10"), 0), NotFound},
             edited(Options, [](auto &l) { l[6] = ""; })}),
    [](const ::testing::TestParamInfo<Edit> &info) { return std::string(info.param.label); });

// Whatever line ends the file had, every rewrite gives it CR LF after every
// line, also when no line matched.
struct Ending
{
    const char *label;
    // This is the line end placed between the lines of the file written before each run.
    QByteArray separator;
    // This says whether the last line also ends with the separator.
    bool finalLineEnd;
};

class ConfigLineEndings : public ConfigCommands, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(ConfigLineEndings, EveryRewriteEndsEachLineWithCrLf)
{
    const Ending &ending = GetParam();
    QByteArray bytes = Options.join(ending.separator);
    if (ending.finalLineEnd)
        bytes += ending.separator;
    writeFile(optionsPath(), bytes);
    // The substring matches no line, yet the file is still rewritten with CR LF, and nothing is
    // recorded.
    install({command("CONFIG_REPLACELINE", QStringLiteral("nothing like it"), QStringLiteral("x"))});
    EXPECT_EQ(readFile(optionsPath()), crlf(Options));
    EXPECT_EQ(storedScript(), scriptWith({}));
    // Removes the first run's container, so the second install starts with no container left from
    // the first.
    ASSERT_TRUE(QFile::remove(container()));

    writeFile(optionsPath(), bytes);
    // A real edit on the same input, followed by its uninstall, must also leave CR LF after every
    // line, including where the input had no final line end.
    install({command("CONFIG_REPLACELINE", QStringLiteral("volume"), QStringLiteral("volume=3"))});
    EXPECT_EQ(readFile(optionsPath()), crlf(edited(Options, [](auto &l) { l[6] = "volume=3"; })));
    uninstall();
    EXPECT_EQ(readFile(optionsPath()), crlf(Options));
}

INSTANTIATE_TEST_SUITE_P(
    ConfigCommands, ConfigLineEndings,
    ::testing::Values(Ending{"CrLf", "\r\n", true}, Ending{"Lf", "\n", true}, Ending{"Cr", "\r", true},
                      Ending{"CrLfNoFinalLineEnd", "\r\n", false}, Ending{"LfNoFinalLineEnd", "\n", false},
                      Ending{"CrNoFinalLineEnd", "\r", false}),
    [](const ::testing::TestParamInfo<Ending> &info) { return std::string(info.param.label); });

// A line without a neighbour cannot be put back: the run ends before
// anything is changed or recorded.
TEST_F(ConfigCommands, DeletingTheOnlyLineEndsTheRunAndChangesNothing)
{
    writeFile(optionsPath(), "only=1\n");
    // With one line there is no next line, and the previous line's index is -1. The FATAL message
    // reports that index.
    install({command("CONFIG_DELETELINE", QStringLiteral("only"))});

    EXPECT_EQ(observer.lines,
              installLog({trace(QStringLiteral("only"), QString(), -1),
                          QStringLiteral("FATAL - List index out of bounds (-1)- Installation "
                                         "will now halt.")}));
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(optionsPath()), "only=1\n");
}

TEST_F(ConfigCommands, AMissingFileEndsTheRun)
{
    // No options.cfg was written, so opening it fails and the halt message carries the host path.
    install({command("CONFIG_INSERTLINEA", QStringLiteral("a"), QStringLiteral("b"))});
    EXPECT_EQ(observer.lines, installLog({trace(QStringLiteral("a"), QStringLiteral("b"), 1),
                                          QStringLiteral("FATAL - Cannot open file ") + optionsPath() +
                                              QStringLiteral("- Installation will now halt.")}));
    EXPECT_EQ(storedScript(), scriptWith({}));
}

// A file that cannot be written back is still as it was, so nothing may stand
// in the uninstall script for it: undoing an insert that never happened would
// delete a line of the player's.
TEST_F(ConfigCommands, AFailedWriteLeavesNothingToUndo)
{
    // /proc/version can be read but not written. The edit is therefore read and applied, and only
    // the write back fails. This needs Linux.
    const QByteArray readOnly = readFile(QStringLiteral("/proc/version"));
    ASSERT_FALSE(readOnly.isEmpty());
    QDir().mkpath(gameFile(QStringLiteral("data")));
    // options.cfg becomes a symbolic link to that file, so reading the config reads it.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/version"), optionsPath()));
    install({command("CONFIG_INSERTLINEB", QStringLiteral("version"), QStringLiteral("added"))});

    // The edit is logged as done, the info line at index 5, before the write fails, with the FATAL
    // line at index 6.
    ASSERT_EQ(observer.lines.size(), 9) << observer.lines.join(u'\n').toStdString();
    EXPECT_EQ(observer.lines.at(5), QStringLiteral("info - line inserted below"));
    EXPECT_TRUE(observer.lines.at(6).startsWith(QStringLiteral("FATAL - Cannot create file ")))
        << observer.lines.at(6).toStdString();
    EXPECT_EQ(storedScript(), scriptWith({}));
}

TEST_F(ConfigCommands, APathOutOfTheGameFolderIsRefused)
{
    // This file lies where \..\outside.cfg points; it must come through the refused command
    // unchanged.
    writeFile(root.file(QStringLiteral("outside.cfg")), "a=1\n");
    install({{QStringLiteral("CONFIG_REPLACELINE"),
              {QStringLiteral("\\..\\outside.cfg"), QStringLiteral("a"), QStringLiteral("a=2")}}});

    EXPECT_EQ(observer.lines.filter(QStringLiteral("ERROR - Path refused")).size(), 1);
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(root.file(QStringLiteral("outside.cfg"))), "a=1\n");
}

} // namespace
