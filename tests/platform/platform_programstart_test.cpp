/*
 * Tests that openWithDesktop sends .exe targets in any letter case to wine and every other target
 * to the desktop opener, each as a single argument, started in the given folder. Shell scripts
 * named wine and xdg-open are written into a scratch bin folder, and that folder becomes the whole
 * PATH. Each script writes one record file holding its name, its working folder and its arguments.
 * waitForCalls polls the records folder and parses those files, so the process starts can be
 * checked from outside. When wine is absent, an .exe target must start nothing at all.
 */
#include "platform/programstart.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Stand-ins for wine and the desktop opener: each records its name, the
// folder it was started in and its arguments, one per line.
void writeStandIn(const QString &folder, const QString &name, const QString &records)
{
    // $$ is the shell's process id, so every start writes its own file. The record is written to
    // .part and then renamed to .call, so waitForCalls never reads a half-written one. mv is
    // called by absolute path because PATH holds only the scratch bin folder.
    const QString script =
        QStringLiteral("#!/bin/sh\n"
                       "out=\"%1/$$\"\n"
                       "{ echo %2; pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\"\n"
                       "/bin/mv \"$out.part\" \"$out.call\"\n")
            .arg(records, name);
    const QString path = folder + u'/' + name;
    testsupport::writeFile(path, script.toUtf8());
    // Owner-only read, write and execute lets the process start run the script as a program.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct Call
{
    QString program;
    QString folder;
    QStringList arguments;
};

// Waits for the recorded calls until `count` have arrived (or gives up).
QList<Call> waitForCalls(const QString &records, int count)
{
    // Polls every 20 ms for up to 30 s. If the deadline passes, whatever records exist are
    // returned, and the callers' size assertions report the shortfall.
    QDeadlineTimer deadline(30000);
    QStringList files;
    do {
        files = QDir(records).entryList({QStringLiteral("*.call")}, QDir::Files);
        if (files.size() >= count)
            break;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    QList<Call> calls;
    for (const QString &file : files) {
        QStringList lines = QString::fromUtf8(testsupport::readFile(records + u'/' + file)).split(u'\n');
        // Splitting text that ends in '\n' leaves an empty last element, which is not an argument.
        lines.removeLast(); // after the last line's end
        if (lines.size() < 2)
            continue;
        // Elements of a braced initializer list are evaluated left to right, so the first line
        // becomes the program and the second the folder.
        calls.append({lines.takeFirst(), lines.takeFirst(), lines});
    }
    return calls;
}

class ProgramStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // PATH is saved for TearDown and then replaced by the bin folder alone, so no real wine or
        // opener on the machine can be reached.
        savedPath = qgetenv("PATH");
        QDir().mkpath(bin());
        QDir().mkpath(records());
        QDir().mkpath(work());
        writeStandIn(bin(), QStringLiteral("xdg-open"), records());
        qputenv("PATH", bin().toUtf8());
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    QString bin() const { return scratch.file(QStringLiteral("bin")); }
    QString records() const { return scratch.file(QStringLiteral("records")); }
    // The blank in this folder name checks that the working folder reaches the started program
    // intact.
    QString work() const { return scratch.file(QStringLiteral("game folder")); }

    testsupport::TempFolder scratch;
    QByteArray savedPath;
};

struct StartCase
{
    const char *target;
    const char *program; // which stand-in must receive it
    const char *argument;
};

class ProgramStartCases : public ProgramStartTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(ProgramStartCases, GoesToTheRightProgramUnchanged)
{
    writeStandIn(bin(), QStringLiteral("wine"), records());
    openWithDesktop(QString::fromUtf8(GetParam().target), work());
    const QList<Call> calls = waitForCalls(records(), 1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].program, QString::fromUtf8(GetParam().program));
    EXPECT_EQ(calls[0].folder, work());
    EXPECT_EQ(calls[0].arguments, QStringList{QString::fromUtf8(GetParam().argument)});
    // The third case holds $(touch pwned). Had a shell parsed the target, it would have created
    // this file in the working folder.
    EXPECT_FALSE(QFile::exists(work() + QStringLiteral("/pwned"))); // no shell read the target
}

// The cases show the routing rules. Upper-case .EXE still goes to wine. "--help.exe" reaches wine
// as "./--help.exe" so it cannot be read as an option. An address ending in .exe and a name ending
// in .exe.txt both go to the opener.
INSTANTIATE_TEST_SUITE_P(
    Targets, ProgramStartCases,
    ::testing::Values(
        StartCase{"/games/vice/gta-vc.exe", "wine", "/games/vice/gta-vc.exe"},
        StartCase{"/games/vice/Brannock.EXE", "wine", "/games/vice/Brannock.EXE"},
        StartCase{"/games/a b/$(touch pwned); `id` &.exe", "wine", "/games/a b/$(touch pwned); `id` &.exe"},
        StartCase{"--help.exe", "wine", "./--help.exe"},
        StartCase{"http://127.0.0.1/data/donate.html", "xdg-open", "http://127.0.0.1/data/donate.html"},
        StartCase{"http://127.0.0.1/files/setup.exe", "xdg-open", "http://127.0.0.1/files/setup.exe"},
        StartCase{"/home/player/readme.txt", "xdg-open", "/home/player/readme.txt"},
        StartCase{"/games/vice/gta-vc.exe.txt", "xdg-open", "/games/vice/gta-vc.exe.txt"}));

TEST_F(ProgramStartTest, WindowsProgramWithoutWineStartsNothing)
{
    openWithDesktop(QStringLiteral("/games/vice/gta-vc.exe"), work());
    // The opener must not get the program either; the address after it
    // shows when the stand-ins have had their chance.
    openWithDesktop(QStringLiteral("http://127.0.0.1/"), work());
    const QList<Call> calls = waitForCalls(records(), 1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].program, QStringLiteral("xdg-open"));
    EXPECT_EQ(calls[0].arguments, QStringList{QStringLiteral("http://127.0.0.1/")});
}

} // namespace
