/*
 * Tests joinGamePath and the caching GamePathResolver. joinGamePath maps a path written with
 * backslashes or slashes onto existing names in the game folder, matching case-insensitively. It
 * keeps parts that match nothing as written and refuses paths that climb out, carry a drive-style
 * colon or start from an empty folder. The resolver keeps folder listings, so each creation or
 * removal must be reported to it; after every such report its answers must equal a fresh join.
 * asciiUpper and asciiEqualsIgnoreCase fold only ASCII letters.
 */
#include "platform/core/gamepath.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using testsupport::TempFolder;
using testsupport::writeFile;

struct JoinCase
{
    const char *input;
    // An empty string means the game folder itself.
    const char *expected; // relative to the game folder; nullptr: refused
};

class JoinGamePath : public ::testing::TestWithParam<JoinCase>
{
protected:
    // Three files in mixed case give the joins real names to match against.
    void SetUp() override
    {
        writeFile(game.file("Data/Handling.cfg"), "x");
        writeFile(game.file("models/gta3.img"), "x");
        writeFile(game.file("text/american.gxt"), "x");
    }
    TempFolder game;
};

TEST_P(JoinGamePath, MatchesExistingPartsIgnoringCaseAndStaysInside)
{
    const JoinCase c = GetParam();
    const auto joined = joinGamePath(game.path(), QString::fromUtf8(c.input));
    if (!c.expected) {
        EXPECT_FALSE(joined.has_value()) << c.input;
        return;
    }
    ASSERT_TRUE(joined.has_value()) << c.input;
    // An empty expected path stands for the game folder with no trailing slash.
    const QString expected = QString::fromUtf8(c.expected).isEmpty()
                                 ? game.path()
                                 : game.path() + u'/' + QString::fromUtf8(c.expected);
    EXPECT_EQ(joined->toStdString(), expected.toStdString()) << c.input;
}

// For example, "\\data\\..\\text\\american.gxt" matches Data, steps back to the root and ends at
// text/american.gxt. "\\data\\new\\file.txt" matches only Data and keeps the rest as written.
// Doubled separators collapse to one.
INSTANTIATE_TEST_SUITE_P(Cases, JoinGamePath,
                         ::testing::Values(JoinCase{"\\data\\handling.cfg", "Data/Handling.cfg"},
                                           JoinCase{"DATA\\HANDLING.CFG", "Data/Handling.cfg"},
                                           JoinCase{"/models/GTA3.IMG", "models/gta3.img"},
                                           JoinCase{"\\data\\new\\file.txt", "Data/new/file.txt"},
                                           JoinCase{"\\Newfolder", "Newfolder"},
                                           JoinCase{"\\data\\..\\text\\american.gxt", "text/american.gxt"},
                                           JoinCase{"\\data\\.\\handling.cfg", "Data/Handling.cfg"},
                                           JoinCase{"\\\\data\\\\handling.cfg", "Data/Handling.cfg"},
                                           JoinCase{"", ""}, JoinCase{"\\", ""}, JoinCase{"\\.", ""},
                                           JoinCase{"\\data\\..", ""}, JoinCase{"\\..\\outside.txt", nullptr},
                                           JoinCase{"\\data\\..\\..\\outside.txt", nullptr},
                                           JoinCase{"..", nullptr},
                                           JoinCase{"C:\\Windows\\system.ini", nullptr},
                                           JoinCase{"\\data\\c:x", nullptr}));

// When two names differ only in case, the one spelled exactly as asked wins over the other match.
TEST(JoinGamePathExact, PrefersTheExactNameWhenSeveralDifferOnlyInCase)
{
    TempFolder game;
    writeFile(game.file("readme.txt"), "lower");
    writeFile(game.file("README.TXT"), "upper");
    EXPECT_EQ(joinGamePath(game.path(), "\\README.TXT"), game.path() + "/README.TXT");
    EXPECT_EQ(joinGamePath(game.path(), "\\readme.txt"), game.path() + "/readme.txt");
}

TEST(JoinGamePathExact, AnEmptyFolderJoinsNothing)
{
    // Joined naively, these would name files at the top of the file system.
    for (const char *path : {"\\data\\handling.cfg", "gta-vc.exe", ""})
        EXPECT_FALSE(joinGamePath(QString(), QString::fromUtf8(path)).has_value()) << path;
}

// "{" sits just after "z" in ASCII and must stay as it is. é, ÿ and the raw byte 0xe9 are likewise
// left untouched.
TEST(AsciiCase, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(asciiUpper(QStringLiteral("abz\u00e9\u00ff{")), QStringLiteral("ABZ\u00e9\u00ff{"));
    EXPECT_EQ(asciiUpper(QByteArray("kox.xml\xe9")), QByteArray("KOX.XML\xe9"));
    EXPECT_TRUE(asciiEqualsIgnoreCase("Sabre", "SABRE"));
    EXPECT_FALSE(asciiEqualsIgnoreCase(QStringLiteral("\u00e9"), QStringLiteral("\u00c9")));
}

// A run's resolver, told of the names the run makes and removes, joins every
// path as a fresh joinGamePath would after each change.
struct ResolverStep
{
    // Each step first changes the disk and then reports the change to the resolver through
    // created, removed or removedFolder.
    enum Kind { CreateFile, CreateFolder, RemoveFile, RemoveFolder } kind;
    const char *path; // relative to the game folder, as on disk
};

struct ResolverCase
{
    const char *name;
    QList<const char *> existing; // files made before the run
    QList<ResolverStep> steps;
};

// Lets gtest print a case by its name.
void PrintTo(const ResolverCase &c, std::ostream *out)
{
    *out << c.name;
}

class ResolverFollowsTheRun : public ::testing::TestWithParam<ResolverCase>
{
};

TEST_P(ResolverFollowsTheRun, JoinsAsAFreshJoinAfterEveryChange)
{
    const ResolverCase c = GetParam();
    TempFolder game;
    for (const char *file : c.existing)
        writeFile(game.file(QString::fromUtf8(file)), "x");
    // The probes mix cases and ".." and reach into sub and other, so each step can change which
    // name a probe resolves to.
    const QStringList probes{QStringLiteral("\\data\\a.txt"),  QStringLiteral("\\DATA\\A.TXT"),
                             QStringLiteral("\\data\\b.txt"),  QStringLiteral("\\Data\\New.txt"),
                             QStringLiteral("\\data\\sub\\c"), QStringLiteral("\\DATA\\SUB\\C"),
                             QStringLiteral("\\other\\d.txt"), QStringLiteral("\\data\\..\\other\\D.TXT")};
    GamePathResolver resolver(game.path());
    // The reference is joinGamePath, which reads the disk fresh for each probe.
    const auto compare = [&](const std::string &when) {
        for (const QString &probe : probes)
            EXPECT_EQ(resolver.join(probe), joinGamePath(game.path(), probe))
                << c.name << ", " << when << ": " << probe.toStdString();
    };
    // A wrong initial listing fails here, before any step runs.
    compare("before any change");
    for (const ResolverStep &step : c.steps) {
        const QString path = game.file(QString::fromUtf8(step.path));
        switch (step.kind) {
        case ResolverStep::CreateFile:
            writeFile(path, "y");
            resolver.created(path);
            break;
        case ResolverStep::CreateFolder:
            // A failed ASSERT ends the whole test body, not just this step.
            ASSERT_TRUE(QDir().mkdir(path));
            resolver.created(path);
            break;
        case ResolverStep::RemoveFile:
            ASSERT_TRUE(QFile::remove(path));
            resolver.removed(path);
            break;
        case ResolverStep::RemoveFolder:
            ASSERT_TRUE(QDir(path).removeRecursively());
            resolver.removedFolder(path);
            break;
        }
        compare(std::string("after ") + step.path);
    }
}

// Instances are named by index because the case names contain spaces, which gtest does not allow
// in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverFollowsTheRun,
    ::testing::Values(
        ResolverCase{
            "a new name in another case", {"Data/x.txt"}, {{ResolverStep::CreateFile, "Data/A.txt"}}},
        ResolverCase{
            "a name removed", {"Data/a.TXT", "Data/b.txt"}, {{ResolverStep::RemoveFile, "Data/a.TXT"}}},
        ResolverCase{"removed and made again in another case",
                     {"Data/a.txt"},
                     {{ResolverStep::RemoveFile, "Data/a.txt"}, {ResolverStep::CreateFile, "Data/A.TXT"}}},
        ResolverCase{"two names differing in case, the first in order removed",
                     {"Data/A.TXT", "Data/a.txt"},
                     {{ResolverStep::RemoveFile, "Data/A.TXT"}}},
        ResolverCase{"a look-alike made beside a name",
                     {"Data/a.txt"},
                     {{ResolverStep::CreateFile, "Data/A.TXT"}, {ResolverStep::RemoveFile, "Data/a.txt"}}},
        ResolverCase{"a folder made, filled and removed",
                     {"Data/a.txt"},
                     {{ResolverStep::CreateFolder, "Data/SUB"},
                      {ResolverStep::CreateFile, "Data/SUB/c"},
                      {ResolverStep::RemoveFolder, "Data/SUB"},
                      {ResolverStep::CreateFolder, "Data/sub"}}},
        ResolverCase{"the whole folder removed and made again in another case",
                     {"Data/a.txt", "Data/sub/c", "other/d.txt"},
                     {{ResolverStep::RemoveFolder, "Data"},
                      {ResolverStep::CreateFolder, "DATA"},
                      {ResolverStep::CreateFile, "DATA/b.txt"}}}),
    [](const ::testing::TestParamInfo<ResolverCase> &info) { return "case" + std::to_string(info.index); });

// Fifty files make the cost of listing a folder for every join visible.
TEST(ResolverFollowsTheRun, ListsEachFolderOnceForManyPaths)
{
    TempFolder game;
    for (int i = 0; i < 50; ++i)
        writeFile(game.file(QStringLiteral("Data/File%1.dat").arg(i)), "x");
    GamePathResolver resolver(game.path());
    // The first join lists Data and finds File7.dat in it.
    ASSERT_EQ(resolver.join(QStringLiteral("\\data\\file7.dat")),
              game.file(QStringLiteral("Data/File7.dat")));
    // A name made behind the resolver's back is not seen until it forgets:
    // the listing was kept, not read again.
    writeFile(game.file(QStringLiteral("Data/Late.dat")), "x");
    // The kept listing has no Late.dat, so the unmatched name is returned as written.
    EXPECT_EQ(resolver.join(QStringLiteral("\\data\\LATE.DAT")), game.file(QStringLiteral("Data/LATE.DAT")));
    // forget drops the kept listing for Data, so the next join reads the folder again.
    resolver.forget(game.file(QStringLiteral("Data")));
    EXPECT_EQ(resolver.join(QStringLiteral("\\data\\LATE.DAT")), game.file(QStringLiteral("Data/Late.dat")));
}
