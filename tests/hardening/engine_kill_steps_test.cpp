// Installs of each command kind killed (SIGKILL) before each of their steps
// on disk. The next start removes every file the dead run staged in the game
// folder and none of the player's, whatever its name or time; the uninstall
// after it reports no error for a change the dead run never made; and the
// game folder comes back byte for byte.

#include "../engine/archivefiles.h"
#include "../engine/gxtfiles.h"
#include "killfixture.h"

#include <string>

using killtest::command;
using killtest::comparable;
using killtest::crlf;
using killtest::Files;
using killtest::GameSetup;

namespace {

QByteArray sectors(const QByteArray &data)
{
    return data + QByteArray((2048 - data.size() % 2048) % 2048, '\0');
}

// An .img and .dir with the entries one after another from sector 0.
Files archive(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QByteArray img;
    QByteArray dir;
    for (const auto &[name, data] : entries) {
        dir += archivefiles::dirEntry(quint32(img.size() / 2048), quint32(sectors(data).size() / 2048), name);
        img += sectors(data);
    }
    return {{QStringLiteral("models/gta3.img"), img}, {QStringLiteral("models/gta3.dir"), dir}};
}

const QList<gxtfiles::Table> GxtTables = {
    {"MAIN",
     {{"ABC", QStringLiteral("Hi")}, {"SABRE", QStringLiteral("Sabre")}, {"ZED", QStringLiteral("z")}}},
    {"M_AUX", {{"Q1", QStringLiteral("Hello")}}}};

const QString Gxt = QStringLiteral("\\text\\american.gxt");
const QString Img = QStringLiteral("\\models\\gta3.img");

QList<GameSetup> stepCases()
{
    QList<GameSetup> cases;
    cases.append({"FileCopyOfANewFile",
                  {{QStringLiteral("data/keep.txt"), "keep"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("new.txt"), QStringLiteral("\\data\\")})},
                  {{"NEW.TXT", "new"}}});
    cases.append({"FileCopyOverAFile",
                  {{QStringLiteral("data/over.txt"), "player's own"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("over.txt"), QStringLiteral("\\data\\")})},
                  {{"OVER.TXT", "mod's version"}}});
    // The new file takes the script's spelling, the backup the name on disk.
    cases.append({"FileCopyOverAFileTheScriptSpellsOtherwise",
                  {{QStringLiteral("Data/Over.TXT"), "player's own"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("over.txt"), QStringLiteral("\\DATA\\")})},
                  {{"OVER.TXT", "mod's version"}}});
    // The twin whose name differs only in case is never touched.
    cases.append({"FileCopyOverOneOfTwoNamesDifferingInCase",
                  {{QStringLiteral("data/dup.dat"), "lower original"},
                   {QStringLiteral("data/DUP.DAT"), "UPPER ORIGINAL"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("dup.dat"), QStringLiteral("\\data\\")})},
                  {{"DUP.DAT", "mod's version"}}});
    cases.append(killtest::copyGroup());
    cases.append({"FileDelete",
                  {{QStringLiteral("data/old.txt"), QByteArray("old\0bytes", 9)}},
                  {},
                  {command("FILE_DELETE", {QStringLiteral("\\data\\old.txt")})},
                  {}});
    cases.append({"FileMove",
                  {{QStringLiteral("move.txt"), "moving"}},
                  {},
                  {command("FILE_MOVE", {QStringLiteral("\\move.txt"), QStringLiteral("\\moved.txt")})},
                  {}});
    cases.append({"FolderDelete",
                  {{QStringLiteral("mods/a.txt"), "a"},
                   {QStringLiteral("mods/sub/b.txt"), QByteArray(70000, 'b')},
                   {QStringLiteral("mods/sub/deeper/c.txt"), "c"},
                   {QStringLiteral("mods/z.txt"), "z"}},
                  {QStringLiteral("mods/empty")},
                  {command("FOLDER_DELETE", {QStringLiteral("\\mods")})},
                  {}});
    cases.append({"FolderMake", {}, {}, {command("FOLDER_MAKE", {QStringLiteral("\\newdir")})}, {}});
    cases.append(
        {"ImageAddNewAndOverDeleteRename",
         archive(
             {{"keep.dff", "keep"}, {"over.dff", "old over"}, {"gone.dff", "gone"}, {"name.dff", "renamed"}}),
         {},
         {command("IMAGE_ADDFILE", {Img, QStringLiteral("new.dff")}),
          command("IMAGE_ADDFILE", {Img, QStringLiteral("over.dff")}),
          command("IMAGE_DELETEFILE", {Img, QStringLiteral("gone.dff")}),
          command("IMAGE_RENAMEFILE", {Img, QStringLiteral("name.dff"), QStringLiteral("other.dff")})},
         {{"NEW.DFF", "new entry"}, {"OVER.DFF", "new over"}}});
    cases.append(
        {"GxtAddNewAndOverDelete",
         {{QStringLiteral("text/american.gxt"), gxtfiles::tableFile(GxtTables)}},
         {},
         {command("GXT_ADDKEY",
                  {Gxt, QStringLiteral("MAIN"), QStringLiteral("NEWKEY"), QStringLiteral("new")}),
          command("GXT_ADDKEY", {Gxt, QStringLiteral("MAIN"), QStringLiteral("ABC"), QStringLiteral("over")}),
          command("GXT_DELETEKEY", {Gxt, QStringLiteral("MAIN"), QStringLiteral("ZED")})},
         {}});
    cases.append({"ConfigReplaceInsertAboveBelowDelete",
                  {{QStringLiteral("data/config.txt"), killtest::ConfigFile}},
                  {},
                  {command("CONFIG_REPLACELINE",
                           {killtest::Config, QStringLiteral("speed"), QStringLiteral("speed = 99")}),
                   command("CONFIG_INSERTLINEA",
                           {killtest::Config, QStringLiteral("colour"), QStringLiteral("above")}),
                   command("CONFIG_INSERTLINEB",
                           {killtest::Config, QStringLiteral("colour"), QStringLiteral("below")}),
                   command("CONFIG_DELETELINE", {killtest::Config, QStringLiteral("remove me")})},
                  {}});
    cases.append(
        {"CarHandlingIdeDisplayName",
         {{QStringLiteral("data/handling.cfg"), crlf({"; handling", "SABRE  1700.0 4.0 0.0"})},
          {QStringLiteral("data/default.ide"), crlf({"cars", "1000, sabre, sabre, car, OLD", "end"})},
          {QStringLiteral("text/american.gxt"), gxtfiles::tableFile(GxtTables)}},
         {},
         {command("CAR_UPDATEHANDLING", {QStringLiteral("sabre"), QStringLiteral("2000.0 9.9")}),
          command("CAR_UPDATEIDE", {QStringLiteral("sabre"), QStringLiteral("sabre, sabre, car, NEW")}),
          command("CAR_UPDATEDISPLAYNAME", {QStringLiteral("SABRE"), QStringLiteral("Sabre X")})},
         {}});
    cases.append({"ColReplaceChunk",
                  {{QStringLiteral("models/cars.col"),
                    archivefiles::chunk("car", "old body") + archivefiles::chunk("bus", "b1")}},
                  {},
                  {command("COL_REPLACECHUNK", {QStringLiteral("\\models\\cars.col"), QStringLiteral("car"),
                                                QStringLiteral("car.bin")})},
                  {{"CAR.BIN", "NEW"}}});
    // A later change of a path means the earlier one was made: only the
    // newest change of each path may be one the dead run never made.
    cases.append({"ChangesOfOnePathOneAfterAnother",
                  {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("data/twice.txt"), "first"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("x.txt"), QStringLiteral("\\")}),
                   command("FILE_DELETE", {QStringLiteral("\\x.txt")}),
                   command("FILE_COPY", {QStringLiteral("twice.txt"), QStringLiteral("\\data\\")}),
                   command("FILE_COPY", {QStringLiteral("TWICE.TXT"), QStringLiteral("\\data\\")}),
                   command("FOLDER_MAKE", {QStringLiteral("\\d")}),
                   command("FILE_COPY", {QStringLiteral("x.txt"), QStringLiteral("\\d\\")}),
                   command("FOLDER_DELETE", {QStringLiteral("\\d")}),
                   command("FILE_MOVE", {QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt")}),
                   command("FILE_MOVE", {QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt")})},
                  {{"X.TXT", "x"}, {"TWICE.TXT", "second"}}});
    return cases;
}

class KilledInstallSteps : public killtest::KilledStepsTest, public ::testing::WithParamInterface<GameSetup>
{
};

TEST_P(KilledInstallSteps, RecoveryKeepsOnlyTheChangesMadeAndTheUninstallReportsNoError)
{
    setup = GetParam();
    writeGame();
    const Files original = comparable(snapshot());
    const QString pkg = package(setup.commands, setup.members);
    const long steps = stepsOf(pkg, QStringLiteral("install"), [&] { writeGame(); });
    ASSERT_GT(steps, 10);
    for (long stopAt = 1; stopAt <= steps; ++stopAt) {
        SCOPED_TRACE("killed at step " + std::to_string(stopAt) + " of " + std::to_string(steps));
        writeGame();
        ASSERT_TRUE(runChild(pkg, stopAt, -1, QStringLiteral("install")).startsWith("stop"));
        ASSERT_TRUE(recoverInterruptedRuns(yilDir()));
        expectRecovered(original);
        if (comparable(snapshot()) != original) {
            EXPECT_TRUE(QFile::exists(container())) << "a changed game folder shows the mod installed";
        }
        if (QFile::exists(container())) {
            uninstall();
            EXPECT_TRUE(observer.lines.filter(QStringLiteral("ERROR")).isEmpty() &&
                        observer.lines.filter(QStringLiteral("FATAL")).isEmpty())
                << observer.lines.join(u'\n').toStdString();
        }
        EXPECT_EQ(comparable(snapshot()), original);
        EXPECT_FALSE(QFile::exists(container()));
        observer.lines.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, KilledInstallSteps, ::testing::ValuesIn(stepCases()),
                         [](const ::testing::TestParamInfo<GameSetup> &info) {
                             return std::string(info.param.label);
                         });

} // namespace
