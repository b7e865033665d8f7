// COL_REPLACECHUNK: the chunk rules on collision files built from bytes, and
// the command installed and uninstalled through the engine.

#include "archivefiles.h"
#include "enginefixture.h"
#include "formats/collision.h"
#include "platform/core/error.h"

#include <QtEndian>
#include <unistd.h>

using enginetest::Command;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using archivefiles::chunk;

// ---- The chunk rules on bytes ----

struct Rule
{
    // Each label is also the test name that the generator at the end of the instantiation returns,
    // so it has to be unique and usable as a googletest name.
    const char *label;
    QByteArray file;
    // This is the chunk name as the command gives it. Matching trims and case-folds the stored
    // name but not this one, as the StoredNameTrimmedAndCaseFolded and CommandNameNotTrimmed cases
    // show.
    QByteArray name;
    // These are the bodies of all matching chunks, joined in file order: bodies "1" and "22" give
    // "122".
    QByteArray oldBodies; // what the backup saves
    QByteArray rebuilt;   // the file with the body "NEW"
};

class ChunkRules : public ::testing::TestWithParam<Rule>
{
};

// Both functions run on the same bytes. The bodies that ColChunkBodies returns are what an install
// keeps as its backup, and ReplaceColChunkBodies may change only the bodies of the matching
// chunks.
TEST_P(ChunkRules, SaveTheMatchingBodiesAndRebuildOnlyThem)
{
    const Rule &rule = GetParam();
    EXPECT_EQ(ColChunkBodies(rule.file, rule.name), rule.oldBodies);
    EXPECT_EQ(ReplaceColChunkBodies(rule.file, rule.name, "NEW"), rule.rebuilt);
}

// These bytes follow the last chunk and do not start a chunk header. Both functions must pass over
// them, and the rebuild must copy them as they are.
const QByteArray Tail = QByteArray(100, '\0') + "tail";

// The rebuilt name field loses the bytes after its zero, so car\0junk! becomes car. A
// nine-character name with no zero still matches. A shorter body moves every later chunk down. A
// file that does not start with COLL yields no body and is left unchanged.
INSTANTIATE_TEST_SUITE_P(
    Files, ChunkRules,
    ::testing::Values(
        Rule{"OtherNamesOnly", chunk("bus", "b1") + chunk("van", "v1"), "car", "",
             chunk("bus", "b1") + chunk("van", "v1")},
        Rule{"NotBeginningWithColl", "COLX" + chunk("car", "c1"), "car", "", "COLX" + chunk("car", "c1")},
        Rule{"EmptyFile", "", "car", "", ""},
        Rule{"TailAfterTheChunksIsKept", chunk("car", "old") + Tail, "car", "old",
             chunk("car", "NEW") + Tail},
        Rule{"StoredNameTrimmedAndCaseFolded", chunk("\tCAR ", "old"), "car", "old", chunk("\tCAR ", "NEW")},
        Rule{"CommandNameNotTrimmed", chunk("car", "old"), "car ", "", chunk("car", "old")},
        Rule{"NineCharactersWithoutZero", chunk("abcdefghi", "old"), "ABCDEFGHI", "old",
             chunk("abcdefghi", "NEW")},
        Rule{"BytesAfterTheZeroAreDropped", chunk(QByteArray("car\0junk!", 9), "old"), "car", "old",
             chunk("car", "NEW")},
        Rule{"LaterChunksMove", chunk("car", QByteArray(40, 'o')) + chunk("bus", "bbb"), "car",
             QByteArray(40, 'o'), chunk("car", "NEW") + chunk("bus", "bbb")},
        Rule{"EveryChunkOfTheName", chunk("car", "1") + chunk("x", "x") + chunk("CAR", "22"), "car", "122",
             chunk("car", "NEW") + chunk("x", "x") + chunk("CAR", "NEW")},
        Rule{"EmptyBody", chunk("car", ""), "car", "", chunk("car", "NEW")}),
    [](const ::testing::TestParamInfo<Rule> &info) { return std::string(info.param.label); });

// Sizes are checked against the file before they are used, whether or not
// the chunk matches.
struct Damage
{
    const char *label;
    QByteArray file;
};

class DamagedFiles : public ::testing::TestWithParam<Damage>
{
};

TEST_P(DamagedFiles, AreAReadErrorBeforeAnythingIsCopied)
{
    // A matching name and a non-matching name must both fail, because the size check runs on every
    // chunk that is read, not only on chunks whose body is copied.
    for (const QByteArray &name : {QByteArray("car"), QByteArray("bus")}) {
        try {
            ColChunkBodies(GetParam().file, name);
            ADD_FAILURE() << "no error for " << name.constData();
        } catch (const KoxError &error) {
            // The exact text matters because the engine puts it into the FATAL log line, as the
            // DamagedFile failure case below shows.
            EXPECT_EQ(error.message(), QStringLiteral("Stream read error"));
        }
        EXPECT_THROW(ReplaceColChunkBodies(GetParam().file, name, "NEW"), KoxError);
    }
}

// The third argument of chunk overrides the stored size. The cases use a size too large for the
// remaining bytes, the largest 32-bit value, and a size too small to cover the name field. The
// last case has a second header cut off after eleven bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DamagedFiles,
    ::testing::Values(Damage{"PastTheEnd", chunk("car", "old", 9 + 4)},
                      Damage{"Huge", chunk("bus", "b") + chunk("car", "old", 0xFFFFFFFF)},
                      Damage{"BelowTheNameField", chunk("car", "old", 8) + chunk("bus", "b")},
                      Damage{"HeaderCutShort", chunk("bus", "b") + QByteArray("COLL\x05\0\0\0car", 11)}),
    [](const ::testing::TestParamInfo<Damage> &info) { return std::string(info.param.label); });

// ---- The command through the engine ----

const QString Col = QStringLiteral("\\models\\coll\\peds.col");

// Builds the uninstall-script line that the engine stores for col_replacechunk with these
// parameters, using the command's lowercase name.
QString inverse(const QStringList &params)
{
    return enginetest::inverse(QStringLiteral("col_replacechunk"), params);
}

class ColCommand : public enginetest::EngineTest
{
protected:
    // Returns the host path of the file that the game path Col names inside the test's game
    // folder.
    QString colPath() const { return gameFile(QStringLiteral("models/coll/peds.col")); }

    // Builds the log line the engine writes when it runs the command. For example, trace(Col,
    // "car", "new.col") gives "col_replacechunk( \models\coll\peds.col, car, new.col );".
    static QString trace(const QString &colFile, const QString &chunkName, const QString &member)
    {
        return QStringLiteral("col_replacechunk( ") + colFile + QStringLiteral(", ") + chunkName +
               QStringLiteral(", ") + member + QStringLiteral(" );");
    }
};

TEST_F(ColCommand, InstallSavesTheOldBodyAndUninstallWritesItBack)
{
    const QByteArray old(50, 'o');
    // The name field holds car, a zero and then junk bytes. The rebuild drops the junk, so the
    // uninstall cannot give back these exact bytes.
    const QByteArray original = chunk(QByteArray("car\0junk!", 9), old) + chunk("bus", "bbb") + Tail;
    writeFile(colPath(), original);
    // A second name for the file as it was: the rewrite must replace the
    // file, never write into it.
    ASSERT_EQ(::link(QFile::encodeName(colPath()).constData(),
                     QFile::encodeName(root.file(QStringLiteral("before.col"))).constData()),
              0);
    // The package member is NEWCAR.COL while the parameter is newcar.col, so the member lookup
    // does not depend on case.
    install(
        {{QStringLiteral("col_replacechunk"), {Col, QStringLiteral("car"), QStringLiteral("newcar.col")}}},
        {{"NEWCAR.COL", "a new body", true}});

    EXPECT_EQ(observer.lines, installLog({trace(Col, QStringLiteral("car"), QStringLiteral("newcar.col"))}));
    // The backup member is named after the chunk name plus .col, not after the installed member.
    // The inverse line puts that backup name where the installed member stood.
    EXPECT_EQ(storedScript(), scriptWith({inverse({Col, QStringLiteral("car"), QStringLiteral("car.col")})}));
    // The backup holds only the old body, without any chunk header.
    EXPECT_EQ(member(QStringLiteral("car.col")), old);
    EXPECT_EQ(readFile(colPath()), chunk("car", "a new body") + chunk("bus", "bbb") + Tail);
    // The hard link still reads the old bytes only because the rewrite put a new file at the path.
    // Writing into the existing file would have changed both names.
    EXPECT_EQ(readFile(root.file(QStringLiteral("before.col"))), original);

    uninstall();
    EXPECT_EQ(observer.lines, uninstallLog({trace(Col, QStringLiteral("car"), QStringLiteral("car.col"))}));
    // The restored file differs from the original only in the dropped junk after the name's zero;
    // the chunk after it and the tail come back unchanged.
    EXPECT_EQ(readFile(colPath()), chunk("car", old) + chunk("bus", "bbb") + Tail)
        << "every byte back except the name field's bytes after its zero";
    EXPECT_FALSE(QFile::exists(container()));
}

TEST_F(ColCommand, NoChunkOfTheNameSavesAnEmptyBodyAndChangesNothing)
{
    const QByteArray original = chunk("bus", "bbb") + Tail;
    writeFile(colPath(), original);
    // Here the command name is upper case, while the test above used lower case; both forms run.
    install({{QStringLiteral("COL_REPLACECHUNK"), {Col, QStringLiteral("car"), QStringLiteral("new.col")}}},
            {{"NEW.COL", "new"}});

    EXPECT_EQ(observer.lines, installLog({trace(Col, QStringLiteral("car"), QStringLiteral("new.col"))}));
    EXPECT_EQ(storedScript(), scriptWith({inverse({Col, QStringLiteral("car"), QStringLiteral("car.col")})}));
    // An empty backup is still stored and an inverse is still recorded. The uninstall then reruns
    // the command with an empty body, finds no car chunk, and leaves the file as it is.
    EXPECT_EQ(member(QStringLiteral("car.col")), "");
    EXPECT_EQ(readFile(colPath()), original);

    uninstall();
    EXPECT_EQ(readFile(colPath()), original);
    EXPECT_FALSE(QFile::exists(container()));
}

// One chunk name in two files: each saved body keeps its own member, and
// the uninstall gives each file its own body back.
TEST_F(ColCommand, SavedBodiesOfOneNameStayApart)
{
    const QString other = QStringLiteral("\\models\\coll\\vehicles.col");
    writeFile(colPath(), chunk("car", "peds body"));
    writeFile(gameFile(QStringLiteral("models/coll/vehicles.col")), chunk("car", "vehicles body"));
    // Both commands install the same member, NEW.COL, into two different files.
    install({{QStringLiteral("COL_REPLACECHUNK"), {Col, QStringLiteral("car"), QStringLiteral("new.col")}},
             {QStringLiteral("COL_REPLACECHUNK"), {other, QStringLiteral("car"), QStringLiteral("new.col")}}},
            {{"NEW.COL", "new"}});

    // The second backup of the same chunk name gets the suffix :2 instead of replacing car.col.
    // The script lists the inverses newest first, so the later command is undone first.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse({other, QStringLiteral("car"), QStringLiteral("car.col:2")}),
                          inverse({Col, QStringLiteral("car"), QStringLiteral("car.col")})}));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("models/coll/vehicles.col"))), chunk("car", "new"));

    uninstall();
    EXPECT_EQ(readFile(colPath()), chunk("car", "peds body"));
    EXPECT_EQ(readFile(gameFile(QStringLiteral("models/coll/vehicles.col"))), chunk("car", "vehicles body"));
}

// What stops the command: it records nothing and the file stays as it was.
struct Failure
{
    const char *label;
    std::optional<QByteArray> file; // none: no file at all
    // When this is false, the package lacks NEW.COL and the member lookup fails.
    bool withMember;
    QString lastLine; // "%1" stands for the file's path
};

class ColFailures : public ColCommand, public ::testing::WithParamInterface<Failure>
{
};

TEST_P(ColFailures, RecordNothingAndLeaveTheFile)
{
    const Failure &failure = GetParam();
    if (failure.file)
        writeFile(colPath(), *failure.file);
    QList<testsupport::Member> members;
    if (failure.withMember)
        members.append(testsupport::Member{"NEW.COL", "new"});
    // A FOLDER_MAKE follows the command under test, so the test can see whether the run went on
    // after the failure.
    install({{QStringLiteral("COL_REPLACECHUNK"), {Col, QStringLiteral("car"), QStringLiteral("new.col")}},
             {QStringLiteral("FOLDER_MAKE"), {QStringLiteral("\\after")}}},
            members);

    // Drops the first four and the last two log lines. What remains starts with this command's
    // trace.
    const QStringList commandLines = observer.lines.mid(4, observer.lines.size() - 6);
    ASSERT_GE(commandLines.size(), 2) << observer.lines.join(u'\n').toStdString();
    EXPECT_EQ(commandLines.at(0), trace(Col, QStringLiteral("car"), QStringLiteral("new.col")));
    EXPECT_EQ(commandLines.at(1), QString(failure.lastLine).replace(QStringLiteral("%1"), colPath()));
    // A command that failed stores no backup member.
    EXPECT_EQ(member(QStringLiteral("car.col")), "<absent>");
    if (failure.file) {
        EXPECT_EQ(readFile(colPath()), *failure.file);
    }
    // A FATAL line halts the run, so the FOLDER_MAKE never makes \after and records nothing. An
    // ERROR line only skips this command, so the folder is made and its folder_delete is the only
    // stored line.
    const bool fatal = failure.lastLine.startsWith(QStringLiteral("FATAL"));
    EXPECT_EQ(QFileInfo(gameFile(QStringLiteral("after"))).isDir(), !fatal);
    EXPECT_EQ(storedScript(),
              scriptWith(fatal ? QStringList{}
                               : QStringList{QStringLiteral(
                                     "      <command param1=\"\\after\">folder_delete</command>")}));
}

// A missing file, or a chunk whose size runs past the end, halts the run. A member missing from
// the package is only an error.
INSTANTIATE_TEST_SUITE_P(
    Col, ColFailures,
    ::testing::Values(Failure{"MissingFile", std::nullopt, true,
                              QStringLiteral("FATAL - Cannot open file %1- Installation will now halt.")},
                      Failure{"DamagedFile", chunk("bus", "b") + chunk("car", "old", 100), true,
                              QStringLiteral("FATAL - Stream read error- Installation will now halt.")},
                      Failure{"MissingMember", chunk("car", "old"), false,
                              QStringLiteral("ERROR - File not found in package - new.col")}),
    [](const ::testing::TestParamInfo<Failure> &info) { return std::string(info.param.label); });

TEST_F(ColCommand, UninstallWithoutItsBackupLeavesTheFile)
{
    writeFile(colPath(), chunk("car", "mod's body"));
    // Writes an uninstall container by hand. It holds only the script yil.xml, which has the
    // inverse line but no car.col backup member.
    ContainerWriter(container())
        .addData(("<uninstallscript>\r\n" + inverse({Col, QStringLiteral("car"), QStringLiteral("car.col")}) +
                  "\r\n</uninstallscript>\r\n")
                     .toLatin1(),
                 QStringLiteral("yil.xml"), MemberNaming::Exact);

    uninstall();
    // The inverse still logs its trace, then an ERROR for the missing backup, and it leaves the
    // file with the mod's body.
    EXPECT_EQ(observer.lines,
              uninstallLog({trace(Col, QStringLiteral("car"), QStringLiteral("car.col")),
                            QStringLiteral("ERROR - Backup not found in uninstall container - car.col")}));
    EXPECT_EQ(readFile(colPath()), chunk("car", "mod's body"));
}

struct Refusal
{
    const char *label;
    QStringList params;
    const char *linePrefix;
};

class ColRefusals : public ColCommand, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(ColRefusals, ChangeAndRecordNothing)
{
    writeFile(colPath(), chunk("car", "old"));
    // outside.col is the file that the FileOutside path points at; it must stay unchanged as well.
    writeFile(root.file(QStringLiteral("outside.col")), chunk("car", "old"));
    install({{QStringLiteral("COL_REPLACECHUNK"), GetParam().params}}, {{"NEW.COL", "new"}});

    EXPECT_EQ(readFile(colPath()), chunk("car", "old"));
    EXPECT_EQ(readFile(root.file(QStringLiteral("outside.col"))), chunk("car", "old"));
    EXPECT_EQ(storedScript(), scriptWith({}));
    // There must be exactly one ERROR line, the refusal itself, with no further failure after it.
    const QStringList errors = observer.lines.filter(QStringLiteral("ERROR"));
    ASSERT_EQ(errors.size(), 1) << observer.lines.join(u'\n').toStdString();
    EXPECT_TRUE(errors.first().startsWith(QLatin1String(GetParam().linePrefix)))
        << errors.first().toStdString();
}

// A chunk name is refused in the same way as a member name, because it becomes the backup member's
// name (car.col in the tests above).
INSTANTIATE_TEST_SUITE_P(
    Col, ColRefusals,
    ::testing::Values(Refusal{"FileOutside",
                              {QStringLiteral("\\..\\outside.col"), QStringLiteral("car"),
                               QStringLiteral("new.col")},
                              "ERROR - Path refused"},
                      Refusal{"ChunkNameOutside",
                              {Col, QStringLiteral("..\\..\\car"), QStringLiteral("new.col")},
                              "ERROR - Name refused"},
                      Refusal{"MemberOutside",
                              {Col, QStringLiteral("car"), QStringLiteral("../../new.col")},
                              "ERROR - Name refused"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.label); });

} // namespace
