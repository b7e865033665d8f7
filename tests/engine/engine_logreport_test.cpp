// When the install log tells the player that a run went wrong.

#include "installer/installlogreport.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

struct LogCase
{
    const char *label;
    QStringList lines;
    QList<int> reportsAt; // indexes of the lines at which the box shows
};

class LogReport : public ::testing::TestWithParam<LogCase>
{
};

TEST_P(LogReport, ShowsTheBoxAtTheRightLines)
{
    InstallLogReport report;
    QList<int> shown;
    for (int i = 0; i < GetParam().lines.size(); ++i) {
        if (report.examine(GetParam().lines.at(i)))
            shown.append(i);
    }
    EXPECT_EQ(shown, GetParam().reportsAt);
}

const QString installing = QStringLiteral("Installing...");
const QString uninstalling = QStringLiteral("Uninstalling...");
const QString done = QStringLiteral("All Done");

INSTANTIATE_TEST_SUITE_P(
    InstallLog, LogReport,
    ::testing::Values(
        LogCase{"CleanRun", {installing, QStringLiteral("Folder_Make( \\x );"), done}, {}},
        LogCase{"ErrorLine", {installing, QStringLiteral("ERROR - No file to Delete"), done}, {2}},
        LogCase{
            "FatalLine",
            {uninstalling, QStringLiteral("FATAL - Stream read error- Installation will now halt."), done},
            {2}},
        LogCase{"AnyCase",
                {installing, QStringLiteral("File_delete( \\errors.txt );"), done, installing,
                 QStringLiteral("File_delete( \\Fatality.dff );"), done},
                {2, 5}},
        LogCase{
            "NextRunClearsTheFlag", {installing, QStringLiteral("ERROR - x"), done, uninstalling, done}, {2}},
        LogCase{"OnlyTheExactFirstLineClears",
                {installing, QStringLiteral("ERROR - x"), QStringLiteral(" Installing..."),
                 QStringLiteral("Installing...x"), QStringLiteral("installing..."), done},
                {5}},
        LogCase{"DoneIsCaseSensitive",
                {installing, QStringLiteral("ERROR - x"), QStringLiteral("all done"), done},
                {3}},
        LogCase{
            "ErrorAndDoneInOneLine", {installing, QStringLiteral("File_copy( Done_error.txt , \\ );")}, {1}},
        LogCase{
            "DoneAfterErrorBeforeTheEnd",
            {installing, QStringLiteral("ERROR - x"), QStringLiteral("File_copy( Done.txt , \\ );"), done},
            {2, 3}},
        LogCase{"FlagSurvivesTheReport",
                {installing, QStringLiteral("ERROR - x"), done, QStringLiteral("typed Done")},
                {2, 3}}),
    [](const ::testing::TestParamInfo<LogCase> &info) { return std::string(info.param.label); });

} // namespace
