// CAR_UPDATEHANDLING, CAR_UPDATEIDE and CAR_UPDATEDISPLAYNAME installed and
// uninstalled through the engine on a game folder made by the test.

#include "enginefixture.h"
#include "gxtfiles.h"

using enginetest::Command;
using enginetest::inverse;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// How a file written by hand or by another tool may end its lines.
struct Ending
{
    // Becomes the suffix of each instantiated test's name through the name generators below, so it
    // holds only letters.
    const char *label;
    // Goes between lines, and also after the last line when finalLineEnd is set.
    QByteArray separator;
    // When false, the file ends with the last line's text, so a reader must accept a last line
    // that has no separator.
    bool finalLineEnd;
};

// Joins the lines and adds one more separator only when finalLineEnd is set: {"a", "b"} gives
// "a\nb\n" with Lf and "a\nb" with LfNoFinalLineEnd.
QByteArray textFile(const QList<QByteArray> &lines, const Ending &ending)
{
    QByteArray bytes = lines.join(ending.separator);
    if (ending.finalLineEnd)
        bytes += ending.separator;
    return bytes;
}

// What every rewrite gives: CR LF after every line.
QByteArray crlf(const QList<QByteArray> &lines)
{
    // {"a", "b"} gives "a\r\nb\r\n". Unlike textFile, there is no form without the final line end.
    return lines.join("\r\n") + "\r\n";
}

// Named because it is one of the parameterised endings and also the ending that every
// non-parameterised case writes its files with.
const Ending Lf{"Lf", "\n", true};

// Index 1 and index 2 both hold SABRE, and the install must take the last of them. Index 3 starts
// with SABRE but names SABRETUR. STINGER is there so that the longer name STINGER2 can miss it.
const QList<QByteArray> Handling = {
    "; vehicle handling",      "SABRE    1000.0 old first", "SABRE    1700.0 4.0 0.0",
    "SABRETUR 1800.0 5.0 0.0", "STINGER 1200.0 2.0",
};

// The fifth character is a blank at index 1 ("130, ") and a comma at index 5 ("1000,"). Index 0
// holds cars at character one, and the text at index 4 starts only after its nineteenth character.
// The not-found cases look for CARS and too, which stand only in those places.
const QList<QByteArray> Ide = {
    "cars",
    "130, sabre, sabre, car, OLD130",
    "206, sabretur, sabretur, car, OLD206",
    "sabre, at the start of its line",
    "xxxxxxxxxxxxxxxxxxx, sabre, too far in",
    "1000, stinger, stinger, car, OLD1000",
    "end",
};

// Every path goes through gameFile, so each one names a file inside the game folder that the
// fixture makes.
class CarCommands : public enginetest::EngineTest
{
protected:
    QString handlingPath() const { return gameFile(QStringLiteral("data/handling.cfg")); }
    QString idePath() const { return gameFile(QStringLiteral("data/default.ide")); }
    QString gxtPath() const { return gameFile(QStringLiteral("text/american.gxt")); }

    // Writes only handling.cfg and default.ide. The gxt file comes from DisplayNames, and the case
    // that needs a missing handling file skips this call.
    void writeGameFiles(const Ending &ending)
    {
        writeFile(handlingPath(), textFile(Handling, ending));
        writeFile(idePath(), textFile(Ide, ending));
    }
};

class CarLineEndings : public CarCommands, public ::testing::WithParamInterface<Ending>
{
};

// SABRE takes the last line of its own name, never the SABRETUR line that
// follows it; the model line keeps its first five characters.
TEST_P(CarLineEndings, HandlingAndModelLinesChangeAndComeBack)
{
    // Whatever ending is written here, both files must end up CR LF after the install and again
    // after the uninstall.
    writeGameFiles(GetParam());
    // The new values carry blanks at both ends to show that they are trimmed before they go into
    // the line.
    install(
        {{QStringLiteral("CAR_UPDATEHANDLING"), {QStringLiteral("sabre"), QStringLiteral("  2000.0 9.9  ")}},
         {QStringLiteral("CAR_UPDATEIDE"),
          {QStringLiteral("sabre"), QStringLiteral(" sabre, sabre, car, NEW ")}}});

    // The handling log shows the name upper-cased, while the ide log keeps the spelling it was
    // given.
    EXPECT_EQ(observer.lines,
              installLog({QStringLiteral("car_updatehandling( SABRE,   2000.0 9.9   );"),
                          QStringLiteral("car_updateide( sabre,  sabre, sabre, car, NEW  );")}));
    // Inverses are stored in reverse install order. Each holds the old text that followed the
    // name. For handling, that is the old line with SABRE cut off ("    1700.0 4.0 0.0"). For ide,
    // it is the text after the fifth character with one leading blank.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("car_updateide"),
                                  {QStringLiteral("sabre"), QStringLiteral(" sabre, sabre, car, OLD130")}),
                          inverse(QStringLiteral("car_updatehandling"),
                                  {QStringLiteral("SABRE"), QStringLiteral("    1700.0 4.0 0.0")})}));
    // Only index 2, the last SABRE line, changes; index 1 and SABRETUR at index 3 stay as they
    // were.
    QList<QByteArray> handling = Handling;
    // Trace: SABRE, then two blanks, then "  2000.0 9.9  " trimmed to "2000.0 9.9".
    handling[2] = "SABRE  2000.0 9.9";
    // Unchanged lines keep their text, but every line now ends in CR LF, the last one included.
    // This holds even for Cr input or input without a final line end.
    EXPECT_EQ(readFile(handlingPath()), crlf(handling));
    QList<QByteArray> ide = Ide;
    // Trace: the first five characters "130, ", one added blank, then the trimmed "sabre, sabre,
    // car, NEW", which is why there are two blanks.
    ide[1] = "130,  sabre, sabre, car, NEW";
    EXPECT_EQ(readFile(idePath()), crlf(ide));

    // Runs the stored inverses in the order they were stored, so the ide line is restored first.
    uninstall();
    EXPECT_EQ(observer.lines,
              uninstallLog({QStringLiteral("car_updateide( sabre,  sabre, sabre, car, OLD130 );"),
                            QStringLiteral("car_updatehandling( SABRE,     1700.0 4.0 0.0 );")}));
    // The values come back trimmed after two blanks; the model line after its
    // blank fifth character gains the one blank the rebuild adds.
    handling[2] = "SABRE  1700.0 4.0 0.0";
    EXPECT_EQ(readFile(handlingPath()), crlf(handling));
    ide[1] = "130,  sabre, sabre, car, OLD130";
    EXPECT_EQ(readFile(idePath()), crlf(ide));
    // A completed uninstall leaves no container behind.
    EXPECT_FALSE(QFile::exists(container()));
}

// Three endings with a final line end and two without; each label doubles as the test name.
INSTANTIATE_TEST_SUITE_P(CarCommands, CarLineEndings,
                         ::testing::Values(Ending{"CrLf", "\r\n", true}, Lf, Ending{"Cr", "\r", true},
                                           Ending{"CrLfNoFinalLineEnd", "\r\n", false},
                                           Ending{"LfNoFinalLineEnd", "\n", false}),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             return std::string(info.param.label);
                         });

// A model line whose fifth character is no blank comes back as it was,
// without that character twice.
TEST_F(CarCommands, AModelLineWithAFourDigitIdComesBackAsItWas)
{
    writeGameFiles(Lf);
    // STINGER in upper case finds the lower-case stinger line, so the ide lookup ignores case.
    install({{QStringLiteral("CAR_UPDATEIDE"),
              {QStringLiteral("STINGER"), QStringLiteral("stinger, stinger, car, NEW")}}});

    // Trace: after its fifth character ",", the line "1000, stinger, stinger, car, OLD1000" leaves
    // " stinger, stinger, car, OLD1000".
    EXPECT_EQ(storedScript(), scriptWith({inverse(QStringLiteral("car_updateide"),
                                                  {QStringLiteral("STINGER"),
                                                   QStringLiteral(" stinger, stinger, car, OLD1000")})}));
    QList<QByteArray> ide = Ide;
    // Trace: "1000," as the first five characters, one added blank, then the value. The comma is
    // not doubled, and a single blank follows it as before.
    ide[5] = "1000, stinger, stinger, car, NEW";
    EXPECT_EQ(readFile(idePath()), crlf(ide));

    uninstall();
    // The rebuild from "1000,", a blank and the trimmed old value gives the original line back,
    // now ending in CR LF.
    EXPECT_EQ(readFile(idePath()), crlf(Ide));
}

// No line found: one error line, the file as it was (line ends included),
// nothing to undo.
struct NotFound
{
    const char *label;
    // The single command that the case installs.
    Command command;
    // Expected as the log entry at index 5.
    QString error;
};

class CarNotFound : public CarCommands, public ::testing::WithParamInterface<NotFound>
{
};

TEST_P(CarNotFound, LeavesTheFileAndRecordsNothing)
{
    // Written with Lf so that the exact bytes, line ends included, can afterwards be compared with
    // textFile(..., Lf).
    writeGameFiles(Lf);
    const NotFound &notFound = GetParam();
    install({notFound.command});

    // A run with one failed command logs eight entries. Asserting the count first keeps at(5) in
    // range and prints the whole log on failure.
    ASSERT_EQ(observer.lines.size(), 8) << observer.lines.join(u'\n').toStdString();
    EXPECT_EQ(observer.lines.at(5), notFound.error);
    // No inverse is stored for a command that changed nothing.
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(handlingPath()), textFile(Handling, Lf));
    EXPECT_EQ(readFile(idePath()), textFile(Ide, Lf));
}

const QString HandlingError = QStringLiteral("ERROR - car name NOT found");
const QString IdeError = QStringLiteral("ERROR - car name NOT found in ide");
// The refusal expected for the three cases whose new text holds a line feed, a carriage return or
// a NUL.
const QString LineRefused = QStringLiteral("ERROR - Line refused, it holds a line break or a NUL character");

// The cases are: an empty name; sabr, only the start of SABRE; STINGER2, longer than STINGER;
// abretur, only part of sabretur; CARS, present only at character one; too, present only past
// character nineteen; and infernus, present nowhere. The last three carry &#10;, &#13; and &#0;,
// XML character references for LF, CR and NUL.
INSTANTIATE_TEST_SUITE_P(
    CarCommands, CarNotFound,
    ::testing::Values(
        NotFound{"HandlingEmptyName",
                 {QStringLiteral("CAR_UPDATEHANDLING"), {QString(), QStringLiteral("1")}},
                 HandlingError},
        NotFound{"HandlingPrefixOfANameOnly",
                 {QStringLiteral("CAR_UPDATEHANDLING"), {QStringLiteral("sabr"), QStringLiteral("1")}},
                 HandlingError},
        NotFound{"HandlingLongerName",
                 {QStringLiteral("CAR_UPDATEHANDLING"), {QStringLiteral("STINGER2"), QStringLiteral("1")}},
                 HandlingError},
        NotFound{
            "IdeEmptyName", {QStringLiteral("CAR_UPDATEIDE"), {QString(), QStringLiteral("x")}}, IdeError},
        NotFound{"IdePartOfANameOnly",
                 {QStringLiteral("CAR_UPDATEIDE"), {QStringLiteral("abretur"), QStringLiteral("x")}},
                 IdeError},
        NotFound{"IdeAtCharacterOne",
                 {QStringLiteral("CAR_UPDATEIDE"), {QStringLiteral("CARS"), QStringLiteral("x")}},
                 IdeError},
        NotFound{"IdeBeyondCharacterNineteen",
                 {QStringLiteral("CAR_UPDATEIDE"), {QStringLiteral("too"), QStringLiteral("x")}},
                 IdeError},
        NotFound{"IdeMissing",
                 {QStringLiteral("CAR_UPDATEIDE"), {QStringLiteral("infernus"), QStringLiteral("x")}},
                 IdeError},
        // New values that would not stay one line are refused.
        NotFound{
            "HandlingValuesWithALineBreak",
            {QStringLiteral("CAR_UPDATEHANDLING"), {QStringLiteral("SABRE"), QStringLiteral("1.0&#10;2.0")}},
            LineRefused},
        NotFound{"IdeLineWithACarriageReturn",
                 {QStringLiteral("CAR_UPDATEIDE"), {QStringLiteral("sabre"), QStringLiteral("sabre&#13;x")}},
                 LineRefused},
        NotFound{"IdeLineWithANul",
                 {QStringLiteral("CAR_UPDATEIDE"), {QStringLiteral("sabre"), QStringLiteral("sabre&#0;x")}},
                 LineRefused}),
    [](const ::testing::TestParamInfo<NotFound> &info) { return std::string(info.param.label); });

// writeGameFiles is not called, so handling.cfg does not exist. The run halts with a FATAL entry
// after the command entry and stores no inverse.
TEST_F(CarCommands, AMissingHandlingFileEndsTheRun)
{
    install({{QStringLiteral("CAR_UPDATEHANDLING"), {QStringLiteral("SABRE"), QStringLiteral("1")}}});
    EXPECT_EQ(observer.lines, installLog({QStringLiteral("car_updatehandling( SABRE, 1 );"),
                                          QStringLiteral("FATAL - Cannot open file ") + handlingPath() +
                                              QStringLiteral("- Installation will now halt.")}));
    EXPECT_EQ(storedScript(), scriptWith({}));
}

// A file that cannot be written back is still as it was: no inverse command
// may stand for it.
TEST_F(CarCommands, AFailedWriteLeavesNothingToUndo)
{
    // The folder must exist before a link can be made inside it.
    QDir().mkpath(gameFile(QStringLiteral("data")));
    // Makes handling.cfg a link to /proc/version, which can be read but not written. Its text
    // starts with Linux, so the name linux finds a line and the run gets as far as the write.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/version"), handlingPath()));
    install({{QStringLiteral("CAR_UPDATEHANDLING"), {QStringLiteral("linux"), QStringLiteral("1")}}});

    // Index 5 holds the FATAL entry of the failed write. The script stays empty because the file
    // was never changed.
    ASSERT_EQ(observer.lines.size(), 8) << observer.lines.join(u'\n').toStdString();
    EXPECT_TRUE(observer.lines.at(5).startsWith(QStringLiteral("FATAL - Cannot create file ")))
        << observer.lines.at(5).toStdString();
    EXPECT_EQ(storedScript(), scriptWith({}));
}

// Every case here starts from a text file with two tables, MAIN and AUX, and each table has a
// SABRE key.
class DisplayNames : public CarCommands
{
protected:
    // The exact bytes written in SetUp; the uninstall must give them back unchanged.
    QByteArray original;

    void SetUp() override
    {
        // The base SetUp runs first so that the fixture's state is in place before gxtPath is
        // written.
        CarCommands::SetUp();
        // OTHER holds a character outside ASCII, so a rewrite that lost the text encoding would
        // show in the listing.
        original = gxtfiles::tableFile(
            {{"MAIN", {{"SABRE", QStringLiteral("Sabre")}, {"OTHER", QStringLiteral("\u0416")}}},
             {"AUX", {{"SABRE", QStringLiteral("aux")}}}});
        writeFile(gxtPath(), original);
    }
};

TEST_F(DisplayNames, AreReplacedOrAddedAndGoBackThroughTheGxtCommands)
{
    // sabre replaces MAIN SABRE only, and AUX SABRE stays. NEWCAR is missing, so it is added
    // together with an error entry. LONGNAME has eight characters and is refused.
    install(
        {{QStringLiteral("CAR_UPDATEDISPLAYNAME"), {QStringLiteral("sabre"), QStringLiteral("Sabre GT")}},
         {QStringLiteral("CAR_UPDATEDISPLAYNAME"), {QStringLiteral("NEWCAR"), QStringLiteral("New")}},
         {QStringLiteral("CAR_UPDATEDISPLAYNAME"), {QStringLiteral("LONGNAME"), QStringLiteral("Long")}}});

    EXPECT_EQ(
        observer.lines,
        installLog({QStringLiteral("car_updatename( sabre, Sabre GT );"),
                    QStringLiteral("info - key replaced"), QStringLiteral("car_updatename( NEWCAR, New );"),
                    QStringLiteral("ERROR - car was not found in gxt created new key (not good)"),
                    QStringLiteral("car_updatename( LONGNAME, Long );"),
                    QStringLiteral("ERROR - key not added, table and key names must be shorter than 8 "
                                   "characters - MAIN, LONGNAME")}));
    // Two inverses in reverse order: delete the added NEWCAR, then add sabre back with its old
    // value Sabre. The refused LONGNAME leaves no inverse.
    EXPECT_EQ(storedScript(),
              scriptWith({inverse(QStringLiteral("GXT_deletekey"),
                                  {QStringLiteral("\\text\\american.gxt"), QStringLiteral("MAIN"),
                                   QStringLiteral("NEWCAR")}),
                          inverse(QStringLiteral("GXT_addkey"),
                                  {QStringLiteral("\\text\\american.gxt"), QStringLiteral("MAIN"),
                                   QStringLiteral("sabre"), QStringLiteral("Sabre")})}));
    // The new key goes after the keys MAIN already had.
    EXPECT_EQ(gxtfiles::listing(gxtPath()),
              (QStringList{QStringLiteral("MAIN SABRE=Sabre GT"), QStringLiteral("MAIN OTHER=\u0416"),
                           QStringLiteral("MAIN NEWCAR=New"), QStringLiteral("AUX SABRE=aux")}));

    uninstall();
    // Adding sabre back logs key replaced, because the key is still there.
    EXPECT_EQ(observer.lines,
              uninstallLog({QStringLiteral("GXT_deletekey( \\text\\american.gxt, MAIN, NEWCAR );"),
                            QStringLiteral("GXT_addkey( \\text\\american.gxt, MAIN, sabre, Sabre );"),
                            QStringLiteral("info - key replaced")}));
    // The delete followed by the add must restore the file byte for byte, key order included.
    EXPECT_EQ(readFile(gxtPath()), original);
}

TEST_F(DisplayNames, ACorruptTextFileIsLeftAsItIs)
{
    // Cutting the last nine bytes off leaves a truncated file.
    const QByteArray corrupt = original.left(original.size() - 9);
    writeFile(gxtPath(), corrupt);
    install({{QStringLiteral("CAR_UPDATEDISPLAYNAME"), {QStringLiteral("SABRE"), QStringLiteral("x")}}});

    // Index 5 is the format error naming the file. No inverse is stored, and the file keeps its
    // truncated bytes.
    ASSERT_EQ(observer.lines.size(), 8);
    EXPECT_TRUE(
        observer.lines.at(5).startsWith(QStringLiteral("ERROR - GXT file format error in ") + gxtPath()))
        << observer.lines.at(5).toStdString();
    EXPECT_EQ(storedScript(), scriptWith({}));
    EXPECT_EQ(readFile(gxtPath()), corrupt);
}

// The command standing in an uninstall script itself makes its change and
// records nothing.
TEST_F(DisplayNames, InAnUninstallScriptOnlyLogs)
{
    // Commands written straight into an uninstall script run when the uninstall reads them.
    const QByteArray script =
        "<uninstallscript>\r\n"
        "      <installedas>General</installedas>\r\n"
        "      <command param1=\"SABRE\" param2=\"Back\">car_updatedisplayname</command>\r\n"
        "      <command param1=\"NEWCAR\" param2=\"New\">car_updatedisplayname</command>\r\n"
        "</uninstallscript>\r\n";
    // The script goes into the container as member YIL.XML.
    writeFile(container(), testsupport::containerFile(testsupport::frameMembers({{"YIL.XML", script}}, '|')));
    uninstall();

    // The same messages as at install, but nothing is recorded, and the container is removed at
    // the end.
    EXPECT_EQ(
        observer.lines,
        uninstallLog({QStringLiteral("car_updatename( SABRE, Back );"), QStringLiteral("info - key replaced"),
                      QStringLiteral("car_updatename( NEWCAR, New );"),
                      QStringLiteral("ERROR - car was not found in gxt created new key (not good)")}));
    EXPECT_EQ(gxtfiles::listing(gxtPath()),
              (QStringList{QStringLiteral("MAIN SABRE=Back"), QStringLiteral("MAIN OTHER=\u0416"),
                           QStringLiteral("MAIN NEWCAR=New"), QStringLiteral("AUX SABRE=aux")}));
    EXPECT_FALSE(QFile::exists(container()));
}

} // namespace
