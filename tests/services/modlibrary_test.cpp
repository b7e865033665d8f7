// The local mod library without any window: the scan of packages and
// containers and what it keeps between scans, one rebuild per burst of
// folder changes, and install and uninstall jobs (the car rewrite among
// them) on their worker thread with their signals in order.

#include "../engine/gxtfiles.h"
#include "damagedfiles.h"
#include "installer/cartable.h"
#include "installer/journal.h"
#include "modfiles.h"
#include "platform/folderwatch.h"
#include "services/modlibrary.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

using testsupport::fileCopy;
using testsupport::manifest;
using testsupport::Member;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace {

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "modlibrary_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class ModLibraryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { application(); }

    void SetUp() override
    {
        for (const char *folder : {"mods/kox", "mods/yil", "game", "tmp"})
            QDir().mkpath(root.file(QString::fromLatin1(folder)));
        library.setFolders(root.file("mods/kox/"), root.file("mods/yil/"), root.file("tmp/"));
    }

    QString kox(const QString &name) const { return root.file("mods/kox/" + name); }
    QString yil(const QString &name) const { return root.file("mods/yil/" + name); }
    QString gamePath() const { return root.file("game"); }

    void addPackage(const QString &name, const QByteArray &manifestBytes, QList<Member> members = {})
    {
        testsupport::addPackage(root.file("mods/kox"), name, manifestBytes, members);
    }

    void addContainer(const QString &name, const QByteArray &installedAs)
    {
        testsupport::addContainer(root.file("mods/yil"), name, installedAs);
    }

    // Adds a package while the folder is watched and waits for the list that
    // shows it; returns how many lists came meanwhile and with it. Any
    // rebuild for an earlier change comes before that list.
    int listsUntilAPackageArrives(const QString &name)
    {
        QSignalSpy changed(&library, &ModLibrary::listChanged);
        addPackage(name, manifest({{"title", "Mark"}, {"info", ""}}));
        const auto shows = [&] {
            for (const LocalMod &mod : library.mods())
                if (mod.fileName == name)
                    return true;
            return false;
        };
        EXPECT_TRUE(waitUntil([&] { return shows() && !library.rebuilding(); }));
        return int(changed.size());
    }

    // Rebuilds and waits for the new list.
    void rebuild()
    {
        library.rescan();
        ASSERT_TRUE(waitUntil([&] { return !library.rebuilding(); }));
    }

    QStringList shown() const
    {
        QStringList rows;
        for (const LocalMod &mod : library.mods())
            rows << QStringList{mod.title,       mod.version,     mod.car ? "Car" : "General",
                                mod.installedAs, mod.description, mod.author,
                                mod.fileName}
                        .join(u'|');
        return rows;
    }

    testsupport::TempFolder root;
    ModLibrary library;
};

TEST_F(ModLibraryTest, ScanReadsManifestsAndInstalledAs)
{
    addPackage("a.kox", manifest({{"title", "Infernus"},
                                  {"author", "Lance"},
                                  {"version", "1.2"},
                                  {"shortdesc", "Fast &amp; red"},
                                  {"modtype", "1"},
                                  {"info", ""}}));
    addPackage("B.KOX", manifest({{"title", "Hotel"}, {"modtype", "0"}, {"info", ""}}));
    addPackage("c.kox", manifest({{"title", "Car two"}, {"modtype", "1"}, {"info", ""}, {"version", "2"}}));
    addPackage("d.kox", manifest({{"info", ""}}));
    writeFile(kox("e.kox"), testsupport::frameMembers({{"README.TXT", "no manifest"}}));
    writeFile(kox("notes.txt"), "not a package");
    addContainer("B.yil", "General");
    addContainer("c.yil", "landstal");

    QSignalSpy changed(&library, &ModLibrary::listChanged);
    QSignalSpy failed(&library, &ModLibrary::rebuildFailed);
    rebuild();
    EXPECT_EQ(shown(), QStringList({"Infernus|1.2|Car| |Fast & red|Lance|a.kox",
                                    "Hotel|1.2|General|General|Fast & red|Lance|B.KOX",
                                    "Car two|1.2|Car|Landstal|Fast & red|Lance|c.kox",
                                    "Car two|2|Car| |Fast & red|Lance|d.kox"}));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_TRUE(library.mods().at(1).installed);
    EXPECT_EQ(library.mods().at(1).containerPath, yil("B.yil"));
    EXPECT_EQ(library.carFree()[0], 0) << "landstal is taken";
    EXPECT_EQ(std::count(library.carFree().begin(), library.carFree().end(), -1), CarCount - 1);
}

// A container that cannot be read keeps its package's row, marked damaged;
// a folder of the container's name does not make a package installed. All
// failures of one rebuild come as one report.
TEST_F(ModLibraryTest, DamagedAndFolderNamedContainersKeepTheirRows)
{
    addPackage("damaged.kox", manifest({{"title", "Damaged"}, {"modtype", "1"}, {"info", ""}}));
    writeFile(yil("damaged.yil"), damagedfiles::container());
    addPackage("folder.kox", manifest({{"title", "Folder"}, {"info", ""}}));
    QDir().mkpath(yil("folder.yil"));
    writeFile(kox("broken.kox"), damagedfiles::package());
    addPackage("other.kox", manifest({{"title", "Other"}, {"info", ""}}));
    writeFile(yil("other.yil"), "short");

    QSignalSpy failed(&library, &ModLibrary::rebuildFailed);
    rebuild();
    // The mod type read last carries over to the packages that lack it.
    // A package whose manifest cannot be read is named by its file.
    EXPECT_EQ(shown(), QStringList({"broken.kox||General| |||broken.kox", "Damaged||Car||||damaged.kox",
                                    "Folder||Car| |||folder.kox", "Other||Car| |||other.kox"}));
    ASSERT_EQ(library.mods().size(), 4);
    EXPECT_TRUE(library.mods().at(0).packageDamaged);
    EXPECT_TRUE(library.mods().at(1).installed);
    EXPECT_TRUE(library.mods().at(1).containerDamaged);
    EXPECT_FALSE(library.mods().at(2).installed);
    EXPECT_FALSE(library.modinstalled("folder.kox"));
    EXPECT_TRUE(library.mods().at(3).installed) << "a short file still counts, only its script is missing";
    ASSERT_EQ(failed.size(), 1);
    const QStringList lines = failed.first().first().toString().split(u'\n');
    ASSERT_EQ(lines.size(), 2) << failed.first().first().toString().toStdString();
    EXPECT_TRUE(lines.at(0).contains("broken.kox")) << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(1).contains("damaged.yil")) << lines.at(1).toStdString();
}

// Every rebuild that meets a failure reports all it met in one text, so a
// broken file is shown again at the next change of the folder.
TEST_F(ModLibraryTest, EveryRebuildReportsTheFailuresItMet)
{
    addPackage("good.kox", manifest({{"title", "Good"}, {"info", ""}}));
    writeFile(kox("broken.kox"), damagedfiles::package());
    QSignalSpy failed(&library, &ModLibrary::rebuildFailed);
    const auto lastReport = [&] {
        QStringList names;
        for (const QString &line : failed.last().first().toString().split(u'\n'))
            names << QFileInfo(line.section(u':', 0, 0).section(u' ', -1)).fileName();
        return names;
    };
    rebuild();
    rebuild();
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(lastReport(), QStringList({"broken.kox"}));

    writeFile(yil("good.yil"), damagedfiles::container());
    rebuild();
    ASSERT_EQ(failed.size(), 3);
    EXPECT_EQ(lastReport().size(), 2);
    EXPECT_TRUE(lastReport().contains("broken.kox") && lastReport().contains("good.yil"))
        << lastReport().join(u',').toStdString();

    QFile::remove(kox("broken.kox"));
    QFile::remove(yil("good.yil"));
    rebuild();
    EXPECT_EQ(failed.size(), 3);
}

// A package built to cost: its manifest inflates past what any manifest
// may be. It is refused quickly, and every other package is listed.
TEST_F(ModLibraryTest, AManifestBombIsRefusedAndTheOthersAreListed)
{
    addPackage("a.kox", manifest({{"title", "Before"}, {"info", ""}}));
    writeFile(kox("bomb.kox"),
              testsupport::frameMembers(
                  {{"KOX.XML", "<kox>" + QByteArray(17 * 1024 * 1024, ' ') + "</kox>", true}}));
    addPackage("c.kox", manifest({{"title", "After"}, {"info", ""}}));

    QSignalSpy failed(&library, &ModLibrary::rebuildFailed);
    rebuild();
    EXPECT_EQ(shown(), QStringList({"Before||General| |||a.kox", "bomb.kox||General| |||bomb.kox",
                                    "After||General| |||c.kox"}));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().first().toString().contains("bomb.kox"));
}

TEST_F(ModLibraryTest, OneBurstOfChangesGivesOneRebuild)
{
    library.watch(root.file("mods"));
    QSignalSpy changed(&library, &ModLibrary::listChanged);
    for (int i = 0; i < 10; ++i)
        addPackage(QStringLiteral("p%1.kox").arg(i), manifest({{"title", "P"}, {"info", ""}}));
    ASSERT_TRUE(waitUntil([&] { return changed.size() >= 1 && !library.rebuilding(); }));
    EXPECT_EQ(library.mods().size(), 10);
    // A later change's list comes after every rebuild of the burst.
    addPackage("later.kox", manifest({{"title", "Later"}, {"info", ""}}));
    ASSERT_TRUE(waitUntil([&] { return library.mods().size() == 11 && !library.rebuilding(); }));
    EXPECT_EQ(changed.size(), 2);

    // Requests during a rebuild are served by one more rebuild after it.
    changed.clear();
    library.rescan();
    library.rescan();
    library.rescan();
    ASSERT_TRUE(waitUntil([&] { return !library.rebuilding(); }));
    EXPECT_EQ(changed.size(), 1);
}

// A job's signals, in order, on the library's thread; the job's end
// rebuilds the list once, although the job changed the watched folder.
TEST_F(ModLibraryTest, InstallAndUninstallJobsReportInOrderAndRebuildOnce)
{
    addPackage("gen.kox", manifest({{"title", "General"}, {"info", ""}}, fileCopy("readme.txt", "\\")),
               {{"README.TXT", "hello"}});
    library.watch(root.file("mods"));
    rebuild();

    QStringList events;
    const QThread *guiThread = QThread::currentThread();
    bool offThread = false;
    auto note = [&](const QString &event) {
        offThread |= QThread::currentThread() != guiThread;
        events << event;
    };
    QObject::connect(&library, &ModLibrary::jobStarted,
                     [&](bool installing) { note(installing ? "started install" : "started uninstall"); });
    QObject::connect(&library, &ModLibrary::logLine, [&](const QString &line) { note(line); });
    QObject::connect(&library, &ModLibrary::progressRange,
                     [&](int maximum) { note(QString("range %1").arg(maximum)); });
    QObject::connect(&library, &ModLibrary::scriptShown,
                     [&](const QStringList &lines) { note(QString("script %1").arg(lines.size())); });
    QObject::connect(&library, &ModLibrary::jobFinished,
                     [&](bool, const QString &error) { note("finished " + error); });
    QObject::connect(&library, &ModLibrary::listChanged, [&] { note("list"); });

    ASSERT_TRUE(library.install(gamePath(), kox("gen.kox"), "General"));
    EXPECT_TRUE(library.jobRunning());
    EXPECT_FALSE(library.install(gamePath(), kox("gen.kox"), "General")) << "one job at a time";
    ASSERT_TRUE(waitUntil([&] { return events.contains("list"); }));
    EXPECT_FALSE(offThread);
    ASSERT_GE(events.size(), 4);
    EXPECT_EQ(events.first(), "started install");
    EXPECT_EQ(events.at(1), "Installing...");
    EXPECT_EQ(events.mid(events.size() - 4), QStringList({"All Done", "script 4", "finished ", "list"}));
    EXPECT_EQ(testsupport::readFile(root.file("game/readme.txt")), "hello");
    ASSERT_EQ(library.mods().size(), 1);
    EXPECT_TRUE(library.mods().first().installed);
    EXPECT_EQ(library.mods().first().installedAs, "General");
    EXPECT_EQ(listsUntilAPackageArrives("mark1.kox"), 1) << "the job's changes came back once";

    events.clear();
    ASSERT_TRUE(library.uninstall(gamePath(), library.containerPathFor("gen.kox")));
    ASSERT_TRUE(waitUntil([&] { return events.contains("list"); }));
    EXPECT_EQ(events.mid(events.size() - 4), QStringList({"All Done", "script 0", "finished ", "list"}));
    EXPECT_FALSE(QFileInfo::exists(root.file("game/readme.txt")));
    EXPECT_FALSE(library.mods().first().installed);
    EXPECT_EQ(listsUntilAPackageArrives("mark2.kox"), 1) << "the job's changes came back once";
}

// The GXT format box is a question the job waits on until it is answered.
TEST_F(ModLibraryTest, AQuestionHoldsTheJobUntilAnswered)
{
    QByteArray broken = gxtfiles::tableFile({{"MAIN", {{"ABC", QStringLiteral("Hi")}}, true}});
    broken.replace(broken.indexOf("TDAT"), 4, "XDAT");
    writeFile(root.file("game/text/american.gxt"), broken);
    addPackage("gxt.kox",
               manifest({{"info", ""}}, "  <command param1=\"\\text\\american.gxt\" param2=\"MAIN\" "
                                        "param3=\"KEY\" param4=\"text\">GXT_ADDKEY</command>\r\n"));

    QStringList questions;
    QStringList events;
    QObject::connect(&library, &ModLibrary::questionAsked, [&](const QString &caption, const QString &text) {
        questions << caption + '|' + text;
        events << "question";
    });
    QObject::connect(&library, &ModLibrary::logLine, [&](const QString &line) { events << line; });
    QObject::connect(&library, &ModLibrary::jobFinished, [&] { events << "finished"; });
    QSignalSpy finished(&library, &ModLibrary::jobFinished);
    ASSERT_TRUE(library.install(gamePath(), kox("gxt.kox"), "General"));
    ASSERT_TRUE(waitUntil([&] { return !questions.isEmpty(); }));
    EXPECT_EQ(finished.size(), 0) << "the job waits for the answer";
    EXPECT_TRUE(library.jobRunning());
    events << "answered";
    library.answerQuestion();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    // A job that went on without the answer would have reported more in the
    // question's own batch.
    EXPECT_EQ(events.mid(events.indexOf("question"), 2), QStringList({"question", "answered"}));
    EXPECT_EQ(questions, QStringList({"ViceGXT|file format error"}));
    EXPECT_EQ(testsupport::readFile(root.file("game/text/american.gxt")), broken);

    // An error outside the command loop ends the job with its message.
    ASSERT_TRUE(library.install(gamePath(), kox("missing.kox"), "General"));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }));
    EXPECT_TRUE(finished.at(1).at(1).toString().startsWith("Cannot open file"))
        << finished.at(1).at(1).toString().toStdString();
    EXPECT_FALSE(library.jobRunning());
}

// Counts the events the library and its own objects handle on this thread.
class LibraryEvents : public QObject
{
public:
    explicit LibraryEvents(QObject *library) : m_library(library) { qApp->installEventFilter(this); }
    ~LibraryEvents() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *receiver, QEvent *) override
    {
        if (receiver == m_library || receiver->parent() == m_library)
            ++count;
        return false;
    }

private:
    QObject *m_library;
};

// A job that reports per member reaches the GUI thread in batches, each
// report still in the order the job made it, so a flood of members never
// floods the event loop.
TEST_F(ModLibraryTest, ReportsOfAJobArriveInBatchesInOrder)
{
    constexpr int kMembers = 300;
    QByteArray commands;
    QList<Member> members;
    for (int i = 0; i < kMembers; ++i) {
        const QByteArray name = "F" + QByteArray::number(i) + ".TXT";
        members.append({name, "x"});
        commands += fileCopy(name.toLower(), "\\");
    }
    addPackage("many.kox", manifest({{"title", "Many"}, {"info", ""}}, commands), members);

    QStringList events;
    QObject::connect(&library, &ModLibrary::logLine, [&](const QString &line) { events << line; });
    QObject::connect(&library, &ModLibrary::progressPosition,
                     [&](int position) { events << QString("at %1").arg(position); });
    QObject::connect(&library, &ModLibrary::jobFinished, [&] { events << "finished"; });
    LibraryEvents handled(&library);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(library.install(gamePath(), kox("many.kox"), "General"));
    ASSERT_TRUE(waitUntil([&] { return events.contains("finished"); }, 60000));
    const qint64 elapsed = clock.elapsed();

    QStringList expected;
    for (int i = 0; i < kMembers; ++i)
        expected << QString("at %1").arg(i) << QString("File_copy( f%1.txt , %2\\ );").arg(i).arg(gamePath());
    const qsizetype first = events.indexOf("at 0");
    ASSERT_GE(first, 0);
    EXPECT_EQ(events.mid(first, expected.size()), expected);
    EXPECT_EQ(events.mid(events.size() - 2), QStringList({"All Done", "finished"}));
    // One delivery per 16 ms at most, each a queued call and perhaps a timer.
    EXPECT_LE(handled.count, 2 * (elapsed / 16 + 2))
        << handled.count << " events in " << elapsed << " ms for " << events.size() << " reports";
}

// One change below the folders, what the list shows after it and how many
// files the scan read again for it.
struct CacheCase
{
    const char *label;
    std::function<void(const testsupport::TempFolder &)> change;
    QStringList rows; // title|installed as|file name
    int filesRead;
};

void PrintTo(const CacheCase &c, std::ostream *os)
{
    *os << c.label;
}

QDateTime modified(const QString &path)
{
    return QFileInfo(path).lastModified();
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

QByteArray titled(const QByteArray &title)
{
    return testsupport::frameMembers({{"KOX.XML", manifest({{"title", title}, {"info", ""}})}});
}

class ScanCache : public ModLibraryTest, public ::testing::WithParamInterface<CacheCase>
{
};

TEST_P(ScanCache, ReadsAgainOnlyWhatChanged)
{
    const CacheCase &c = GetParam();
    writeFile(kox("a.kox"), titled("Alpha"));
    writeFile(kox("b.kox"), titled("Bravo"));
    writeFile(kox("c.kox"), titled("Charlie"));
    addContainer("b.yil", "landstal");
    LocalModCache cache;
    const auto rows = [&] {
        QStringList texts;
        for (const LocalMod &mod : ScanLocalMods(kox(""), yil(""), &cache).mods)
            texts << mod.title + u'|' + mod.installedAs + u'|' + mod.fileName;
        return texts;
    };
    ASSERT_EQ(rows(), QStringList({"Alpha| |a.kox", "Bravo|Landstal|b.kox", "Charlie| |c.kox"}));
    EXPECT_EQ(cache.filesRead(), 4);
    ASSERT_EQ(rows().size(), 3);
    EXPECT_EQ(cache.filesRead(), 0) << "nothing changed";

    c.change(root);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(cache.filesRead(), c.filesRead);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ScanCache,
    ::testing::Values(
        CacheCase{"package of the same size with a new time",
                  [](const testsupport::TempFolder &root) {
                      const QString path = root.file("mods/kox/b.kox");
                      const QDateTime before = modified(path);
                      writeFile(path, titled("Brave"));
                      setModified(path, before.addSecs(10));
                  },
                  {"Alpha| |a.kox", "Brave|Landstal|b.kox", "Charlie| |c.kox"},
                  1},
        CacheCase{"package replaced by a file of the same size and time",
                  [](const testsupport::TempFolder &root) {
                      const QString path = root.file("mods/kox/b.kox");
                      const QString fresh = root.file("b.new");
                      writeFile(fresh, titled("Brave"));
                      setModified(fresh, modified(path));
                      ASSERT_EQ(std::rename(QFile::encodeName(fresh).constData(),
                                            QFile::encodeName(path).constData()),
                                0);
                  },
                  {"Alpha| |a.kox", "Brave|Landstal|b.kox", "Charlie| |c.kox"},
                  1},
        CacheCase{"package removed",
                  [](const testsupport::TempFolder &root) { QFile::remove(root.file("mods/kox/c.kox")); },
                  {"Alpha| |a.kox", "Bravo|Landstal|b.kox"},
                  0},
        CacheCase{"package added",
                  [](const testsupport::TempFolder &root) {
                      writeFile(root.file("mods/kox/d.kox"), titled("Delta"));
                  },
                  {"Alpha| |a.kox", "Bravo|Landstal|b.kox", "Charlie| |c.kox", "Delta| |d.kox"},
                  1},
        CacheCase{"container of the same size with a new time",
                  [](const testsupport::TempFolder &root) {
                      const QString path = root.file("mods/yil/b.yil");
                      const QDateTime before = modified(path);
                      testsupport::addContainer(root.file("mods/yil"), "b.yil", "sentinel");
                      setModified(path, before.addSecs(10));
                  },
                  {"Alpha| |a.kox", "Bravo|Sentinel|b.kox", "Charlie| |c.kox"},
                  1},
        CacheCase{"container removed",
                  [](const testsupport::TempFolder &root) { QFile::remove(root.file("mods/yil/b.yil")); },
                  {"Alpha| |a.kox", "Bravo| |b.kox", "Charlie| |c.kox"},
                  0},
        CacheCase{"container added",
                  [](const testsupport::TempFolder &root) {
                      testsupport::addContainer(root.file("mods/yil"), "c.yil", "idaho");
                  },
                  {"Alpha| |a.kox", "Bravo|Landstal|b.kox", "Charlie|Idaho|c.kox"},
                  1}));

// A rescan asked for while a job runs waits for the job: the one rebuild at
// its end shows what changed meanwhile.
TEST_F(ModLibraryTest, ARescanDuringAJobWaitsForTheJobsEnd)
{
    // The job waits on its question until answered.
    QByteArray broken = gxtfiles::tableFile({{"MAIN", {{"ABC", QStringLiteral("Hi")}}, true}});
    broken.replace(broken.indexOf("TDAT"), 4, "XDAT");
    writeFile(root.file("game/text/american.gxt"), broken);
    addPackage("gxt.kox", manifest({{"title", "Gxt"}, {"info", ""}},
                                   "  <command param1=\"\\text\\american.gxt\" param2=\"MAIN\" "
                                   "param3=\"KEY\" param4=\"text\">GXT_ADDKEY</command>\r\n"));
    bool asked = false;
    QObject::connect(&library, &ModLibrary::questionAsked, [&] { asked = true; });
    QSignalSpy started(&library, &ModLibrary::rebuildStarted);
    QSignalSpy changed(&library, &ModLibrary::listChanged);
    ASSERT_TRUE(library.install(gamePath(), kox("gxt.kox"), "General"));
    ASSERT_TRUE(waitUntil([&] { return asked; }));

    addPackage("late.kox", manifest({{"title", "Late"}, {"info", ""}}));
    library.rescan();
    library.rescan();
    EXPECT_FALSE(library.rebuilding());
    EXPECT_EQ(started.size(), 0);

    library.answerQuestion();
    ASSERT_TRUE(waitUntil([&] { return changed.size() == 1; }));
    EXPECT_EQ(shown(), QStringList({"Gxt||General|General|||gxt.kox", "Late||General| |||late.kox"}));
    // A later rescan's list comes after any other rebuild would have.
    library.rescan();
    ASSERT_TRUE(waitUntil([&] { return changed.size() == 2; }));
    EXPECT_EQ(started.size(), 2);
}

// The first rebuild finishes what a run that died left behind, holding the
// run lock meanwhile. A job the player starts then waits for it, and is not
// refused as if another install were running.
TEST_F(ModLibraryTest, AJobStartedDuringTheFirstRecoveryWaitsForIt)
{
    {
        // A long journal, so that the recovery is still at work when the
        // job starts.
        InstallJournal journal(yil("dead.yil"), QStringLiteral("General"), gamePath());
        journal.hold();
        for (int line = 0; line < 100000; ++line)
            journal.record(
                QStringLiteral("<command param1=\"\\made%1.txt\">FILE_DELETE</command>").arg(line));
        journal.release();
    }
    addPackage("gen.kox", manifest({{"info", ""}}, fileCopy("readme.txt", "\\")), {{"README.TXT", "hello"}});
    QSignalSpy finished(&library, &ModLibrary::jobFinished);
    library.rescan();
    ASSERT_TRUE(library.install(gamePath(), kox("gen.kox"), "General"));
    // The recovery of 100,000 lines takes seconds under the sanitizers on a
    // busy machine.
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_EQ(finished.first().at(1).toString(), QString());
    EXPECT_EQ(testsupport::readFile(root.file("game/readme.txt")), "hello");
    EXPECT_FALSE(QFile::exists(InstallJournal::pathFor(yil("dead.yil"))));
}

// The game's settings file and a line a package inserts into it: a second
// install over the first would leave its own line in it for good.
const QByteArray kGameIni = "[sound]\r\nvolume=5\r\n";
const QByteArray kInsertMute = "  <command param1=\"\\game.ini\" param2=\"volume\" "
                               "param3=\"mute=0\">CONFIG_INSERTLINEB</command>\r\n";

struct AgainCase
{
    const char *label;
    const char *modType;
    std::function<bool(ModLibrary &, const QString &game, const QString &package)> install;
};

void PrintTo(const AgainCase &c, std::ostream *os)
{
    *os << c.label;
}

class InstallAgain : public ModLibraryTest, public ::testing::WithParamInterface<AgainCase>
{
};

// Whatever asks for it, an install over a container that holds an uninstall
// script is refused before anything changes, and the uninstall then gives
// the game folder back as it was.
TEST_P(InstallAgain, IsRefusedOverAContainerWithAScript)
{
    writeFile(root.file("game/game.ini"), kGameIni);
    addPackage("mod.kox",
               manifest({{"title", "Mod"}, {"modtype", GetParam().modType}, {"info", ""}}, kInsertMute));
    QSignalSpy finished(&library, &ModLibrary::jobFinished);
    const auto finishedJob = [&](qsizetype count) {
        return waitUntil([&] { return finished.size() == count && !library.rebuilding(); });
    };
    const QByteArray installed = "[sound]\r\nvolume=5\r\nmute=0\r\n";

    ASSERT_TRUE(GetParam().install(library, gamePath(), kox("mod.kox")));
    ASSERT_TRUE(finishedJob(1));
    ASSERT_EQ(finished.at(0).at(1).toString(), QString());
    ASSERT_EQ(testsupport::readFile(root.file("game/game.ini")), installed);
    ASSERT_EQ(testsupport::uninstallScriptsIn(yil("mod.yil")), 1);
    const QByteArray container = testsupport::readFile(yil("mod.yil"));

    ASSERT_TRUE(GetParam().install(library, gamePath(), kox("mod.kox")));
    ASSERT_TRUE(finishedJob(2));
    EXPECT_EQ(finished.at(1).at(1).toString(),
              "The mod mod.kox is already installed: its uninstall container " + yil("mod.yil") +
                  " holds an uninstall script. Uninstall the mod before installing it again.");
    EXPECT_EQ(testsupport::readFile(yil("mod.yil")), container);
    EXPECT_EQ(testsupport::readFile(root.file("game/game.ini")), installed);
    EXPECT_FALSE(QFileInfo::exists(root.file("tmp/mod.kox")));

    ASSERT_TRUE(library.uninstall(gamePath(), yil("mod.yil")));
    ASSERT_TRUE(finishedJob(3));
    EXPECT_EQ(testsupport::readFile(root.file("game/game.ini")), kGameIni);
    EXPECT_FALSE(QFileInfo::exists(yil("mod.yil")));

    // A container the list cannot read is not installed over either.
    writeFile(yil("mod.yil"), damagedfiles::container());
    ASSERT_TRUE(GetParam().install(library, gamePath(), kox("mod.kox")));
    ASSERT_TRUE(finishedJob(4));
    EXPECT_FALSE(finished.at(3).at(1).toString().isEmpty());
    EXPECT_EQ(testsupport::readFile(yil("mod.yil")), damagedfiles::container());
    EXPECT_EQ(testsupport::readFile(root.file("game/game.ini")), kGameIni);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, InstallAgain,
    ::testing::Values(AgainCase{"general", "0",
                                [](ModLibrary &library, const QString &game, const QString &package) {
                                    return library.install(game, package, "General");
                                }},
                      AgainCase{"car", "1",
                                [](ModLibrary &library, const QString &game, const QString &package) {
                                    return library.installCar(game, package, "pheonix");
                                }}),
    [](const auto &info) { return std::string(info.param.label); });

struct CarCase
{
    const char *label;
    QByteArray package;   // written to mods/kox/car.kox unless null
    QByteArray staleCopy; // left in the temporary folder unless null
    QByteArray installed; // game/car.txt afterwards; null: none
    const char *error;    // the job's error: the file named is "<kox>" or "<copy>"
};

void PrintTo(const CarCase &c, std::ostream *os)
{
    *os << c.label;
}

class CarInstall : public ModLibraryTest, public ::testing::WithParamInterface<CarCase>
{
};

const QByteArray kCarText =
    "model=%%CarName%% key=%%carnameingame%% file=%%CARFILENAME%% id=%%carhandlingname%%";

QByteArray carPackage(const QByteArray &text)
{
    return testsupport::frameMembers(
        {{"KOX.XML", manifest({{"title", "Car"}, {"modtype", "1"}, {"info", ""}}, fileCopy("car.txt", "\\"))},
         {"CAR.TXT", text}});
}

// The job reads the package, rewrites its placeholders into a copy in the
// temporary folder, installs the copy under the package's own name and
// removes it; a stale copy is never installed.
TEST_P(CarInstall, TheJobRewritesACopyAndRemovesIt)
{
    const CarCase &c = GetParam();
    if (!c.package.isNull())
        writeFile(kox("car.kox"), c.package);
    if (!c.staleCopy.isNull())
        writeFile(root.file("tmp/car.kox"), c.staleCopy);
    QSignalSpy finished(&library, &ModLibrary::jobFinished);
    ASSERT_TRUE(library.installCar(gamePath(), kox("car.kox"), "pheonix"));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1 && !library.rebuilding(); }));

    QString error = QString::fromLatin1(c.error);
    error.replace("<kox>", kox("car.kox")).replace("<copy>", root.file("tmp/car.kox"));
    EXPECT_EQ(finished.first().at(1).toString(), error);
    EXPECT_FALSE(QFileInfo::exists(root.file("tmp/car.kox")));
    EXPECT_FALSE(QFileInfo::exists(root.file("game/stale.txt")));
    if (!c.package.isNull()) {
        EXPECT_EQ(testsupport::readFile(kox("car.kox")), c.package) << "the package itself is never changed";
    }
    if (c.installed.isNull()) {
        EXPECT_FALSE(QFileInfo::exists(root.file("game/car.txt")));
        EXPECT_FALSE(QFileInfo::exists(yil("car.yil")));
    } else {
        EXPECT_EQ(testsupport::readFile(root.file("game/car.txt")), c.installed);
        ASSERT_EQ(library.mods().size(), 1);
        EXPECT_TRUE(library.mods().first().installed);
        EXPECT_EQ(library.mods().first().installedAs, "Pheonix");
        EXPECT_EQ(library.carFree()[size_t(CarIndex("pheonix"))], 0);
    }
}

const QByteArray kStale = testsupport::frameMembers(
    {{"KOX.XML", manifest({{"info", ""}}, fileCopy("stale.txt", "\\"))}, {"STALE.TXT", "stale"}});

INSTANTIATE_TEST_SUITE_P(Cases, CarInstall,
                         ::testing::Values(CarCase{"placeholders in any case", carPackage(kCarText),
                                                   QByteArray(),
                                                   "model=pheonix key=PHOENIX file=PHEONIX id=PHEONIX", ""},
                                           CarCase{"over a stale copy", carPackage(kCarText), kStale,
                                                   "model=pheonix key=PHOENIX file=PHEONIX id=PHEONIX", ""},
                                           CarCase{"an empty package installs no stale copy", QByteArray(""),
                                                   kStale, QByteArray(), "Cannot open file <copy>"},
                                           CarCase{"a missing package", QByteArray(), kStale, QByteArray(),
                                                   "Cannot open file <kox>"}));

} // namespace
