/*
 * Tests the main window's play button with a shell script named wine that is put first on PATH.
 * For each start it appends "<working folder>|<arguments>" to starts.log. The tests check that
 * only the game starts without a trainer, and that Brannock.exe in the game folder starts first
 * unless a window with its title is already open. They also check that the about box's donate
 * button passes the page's address to an xdg-open script and stays visible.
 */
#include "app/form3.h"
#include "app/form4.h"
#include "modalanswerer.h"
#include "platform/core/settingsstore.h"
#include "programfolders.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// A stand-in for wine on PATH that writes "<working folder>|<arguments>"
// for every start into a log.
class PlayButtonTest : public ProgramFolders
{
protected:
    void SetUp() override
    {
        ProgramFolders::SetUp();

        // The log path is written into the script, so every start appends to the same file
        // whatever its working folder.
        writeFile(tools.file("wine"),
                  "#!/bin/sh\necho \"$PWD|$*\" >> \"" + tools.file("starts.log").toUtf8() + "\"\n");
        QFile::setPermissions(tools.file("wine"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        // Prepended so the script is found before any real wine; TearDown puts the old PATH back.
        qputenv("PATH", tools.path().toUtf8() + ':' + oldPath);
    }
    void TearDown() override { qputenv("PATH", oldPath); }

    QStringList pressPlayAndCollect(int expectedStarts)
    {
        TForm3 form(program.path());
        form.playButton->click();
        QStringList starts;
        waitUntil([&] {
            QFile log(tools.file("starts.log"));
            // A missing log reads as no starts yet.
            starts = log.open(QIODevice::ReadOnly)
                         ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)
                         : QStringList();
            return starts.size() >= expectedStarts;
        });
        // Give a wrongly started extra program the time to show up too.
        waitUntil([] { return false; }, 300);
        // Read again after the extra wait, so a late extra start shows up in the result.
        QFile log(tools.file("starts.log"));
        return log.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)
                   : QStringList();
    }

    // The game must run from the game folder, with its exe's full path as the only argument.
    QString gameStart() const { return game.path() + '|' + game.file("gta-vc.exe"); }

    TempFolder tools;
    QByteArray oldPath;
};

} // namespace

TEST_F(PlayButtonTest, WithoutTrainerOnlyTheGameStarts)
{
    EXPECT_EQ(pressPlayAndCollect(1), QStringList({gameStart()}));
}

TEST_F(PlayButtonTest, TrainerStartsFirstWhenItsWindowIsNotOpen)
{
    // The trainer only has to exist; its bytes are never run.
    writeFile(game.file("Brannock.exe"), "MZ");
    EXPECT_EQ(pressPlayAndCollect(2),
              QStringList({game.path() + '|' + game.file("Brannock.exe"), gameStart()}));
}

TEST_F(PlayButtonTest, OpenTrainerWindowIsNotStartedAgain)
{
    writeFile(game.file("Brannock.exe"), "MZ");
    QWidget trainer;
    trainer.setWindowTitle("Brannock By Vardel");
    trainer.resize(100, 100);
    trainer.show();
    QApplication::processEvents();
    // Flushes the window to the X server before play looks for it by title.
    QApplication::sync();
    EXPECT_EQ(pressPlayAndCollect(1), QStringList({gameStart()}));
}

TEST_F(PlayButtonTest, DonateOpensThePageInTheBrowserAndTheBoxStaysOpen)
{
    writeFile(tools.file("xdg-open"),
              "#!/bin/sh\necho \"$*\" >> \"" + tools.file("opened.log").toUtf8() + "\"\n");
    QFile::setPermissions(tools.file("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SettingsStore(true).writeString("Web Server", "http://127.0.0.1:9");

    TForm3 form(program.path());
    TForm4 about(&form);
    about.show();
    about.SpeedButton2->click();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(tools.file("opened.log")); }));
    // The page path is appended to the "Web Server" setting stored above.
    EXPECT_EQ(testsupport::readFile(tools.file("opened.log")), "http://127.0.0.1:9/data/donate.html\n");
    EXPECT_TRUE(about.isVisible());
}
