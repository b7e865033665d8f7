#include "platform/core/error.h"
#include "platform/folderwatch.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using testsupport::writeFile;

class FolderWatchTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "platform_folderwatch_test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    void SetUp() override
    {
        QDir().mkpath(mods.file(QStringLiteral("kox")));
        QDir().mkpath(mods.file(QStringLiteral("yil/old")));
        writeFile(mods.file(QStringLiteral("kox/present.kox")), "package");
        QObject::connect(&watch, &TfisFileNotification::DirectoryChanged, [this] { ++reported; });
        watch.setDirectory(mods.path());
        watch.setSubtree(true);
        watch.Start();
    }

    // Makes the change and counts the reports it raised: those that came
    // before the report of a mark made after the first one. The watch reads
    // the system's changes in order, so the rest of the burst cannot be
    // reported after the mark's.
    int reportsFor(const std::function<void()> &change)
    {
        const int before = reported;
        change();
        if (!testsupport::waitUntil([&] { return reported > before; }))
            return 0;
        const int mark = reportsOfAMark();
        return reported - before - mark;
    }

    // Makes a new file at the top of the tree and waits for its report;
    // returns 1 when it came.
    int reportsOfAMark()
    {
        const int before = reported;
        writeFile(mods.file(QStringLiteral("mark%1").arg(++marks)), "mark");
        return testsupport::waitUntil([&] { return reported > before; }) ? 1 : 0;
    }

    QString file(const char *relative) const { return mods.file(QString::fromUtf8(relative)); }

    testsupport::TempFolder mods;
    TfisFileNotification watch;
    int reported = 0;
    int marks = 0;
};

TEST_F(FolderWatchTest, NameChangesAnywhereInTheTreeAreReported)
{
    ASSERT_TRUE(watch.isActive());
    EXPECT_GE(reportsFor([&] { writeFile(file("kox/new.kox"), "package"); }), 1) << "file in a subfolder";
    EXPECT_GE(reportsFor([&] { writeFile(file("yil/old/deep.yil"), "x"); }), 1) << "file two levels down";
    EXPECT_GE(reportsFor([&] { QDir().mkdir(file("fresh")); }), 1) << "new folder";
    EXPECT_GE(reportsFor([&] { writeFile(file("fresh/inside.kox"), "x"); }), 1) << "file in the new folder";
    EXPECT_GE(reportsFor([&] { QDir().mkpath(file("a/b/c")); }), 1) << "new folders at once";
    EXPECT_GE(reportsFor([&] { writeFile(file("a/b/c/inside.kox"), "x"); }), 1)
        << "file in a folder made with it";
    EXPECT_GE(reportsFor([&] { QFile::rename(file("kox/new.kox"), file("kox/renamed.kox")); }), 1)
        << "rename";
    EXPECT_GE(reportsFor([&] { QFile::remove(file("kox/present.kox")); }), 1) << "deleted file";
}

TEST_F(FolderWatchTest, FoldersThatLeaveAndComeBackAreStillWatched)
{
    EXPECT_GE(reportsFor([&] { QDir(file("yil")).removeRecursively(); }), 1);
    EXPECT_GE(reportsFor([&] { QDir().mkpath(file("yil/old")); }), 1);
    EXPECT_GE(reportsFor([&] { writeFile(file("yil/old/again.yil"), "x"); }), 1) << "made again";

    EXPECT_GE(reportsFor([&] { QDir().rename(file("kox"), file("kox moved")); }), 1);
    EXPECT_GE(reportsFor([&] { writeFile(file("kox moved/after.kox"), "x"); }), 1) << "renamed";
    EXPECT_GE(reportsFor([&] { QDir().mkdir(file("kox")); }), 1);
    EXPECT_GE(reportsFor([&] { writeFile(file("kox/after.kox"), "x"); }), 1) << "made again after a rename";
    EXPECT_GE(reportsFor([&] { writeFile(file("kox moved/later.kox"), "x"); }), 1) << "renamed, later";

    testsupport::TempFolder outside;
    EXPECT_GE(reportsFor([&] { QDir().rename(file("kox moved"), outside.file(QStringLiteral("away"))); }), 1);
    EXPECT_GE(reportsFor([&] { QDir().mkdir(file("kox moved")); }), 1);
    EXPECT_GE(reportsFor([&] { writeFile(file("kox moved/back.kox"), "x"); }), 1)
        << "made again after a move out";
}

TEST_F(FolderWatchTest, AFolderMadeAgainBeforeTheWatchLooksIsStillWatched)
{
    // Gone and back within one turn of the event loop, as when another
    // program replaces the folder.
    EXPECT_GE(reportsFor([&] {
                  QDir(file("kox")).removeRecursively();
                  QDir().mkdir(file("kox"));
              }),
              1);
    EXPECT_GE(reportsFor([&] { writeFile(file("kox/after.kox"), "x"); }), 1);
}

// The files arrive one by one while the event loop runs, as they do when
// another program writes them.
TEST_F(FolderWatchTest, ABurstIsReportedOnceNotPerFile)
{
    const int reports = reportsFor([&] {
        for (int i = 0; i < 60; ++i) {
            writeFile(mods.file(QStringLiteral("%1/burst%2.kox").arg(i % 2 ? "kox" : "yil/old").arg(i)), "x");
            QCoreApplication::processEvents();
        }
        for (int i = 0; i < 20; ++i) {
            QFile::remove(mods.file(QStringLiteral("kox/burst%1.kox").arg(i * 2 + 1)));
            QCoreApplication::processEvents();
        }
    });
    EXPECT_GE(reports, 1);
    EXPECT_LE(reports, 2);
}

TEST_F(FolderWatchTest, StoppedWatchReportsNothing)
{
    watch.Stop();
    EXPECT_FALSE(watch.isActive());
    // A second watch on the same tree reports the change twice over (the
    // second time well after the stopped one would have).
    TfisFileNotification probe;
    int probed = 0;
    QObject::connect(&probe, &TfisFileNotification::DirectoryChanged, [&] { ++probed; });
    probe.setDirectory(mods.path());
    probe.setSubtree(true);
    probe.Start();
    writeFile(file("kox/quiet.kox"), "x");
    ASSERT_TRUE(testsupport::waitUntil([&] { return probed >= 1; }));
    const int first = probed;
    writeFile(file("kox/quiet2.kox"), "x");
    ASSERT_TRUE(testsupport::waitUntil([&] { return probed > first; }));
    EXPECT_EQ(reported, 0);
}

TEST_F(FolderWatchTest, StartingOnAMissingFolderFails)
{
    watch.Stop();
    watch.setDirectory(file("not there"));
    EXPECT_THROW(watch.Start(), KoxError);
    EXPECT_FALSE(watch.isActive());
}
