#include "platform/core/gamepath.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using testsupport::TempFolder;
using testsupport::writeFile;

struct JoinCase
{
    const char *input;
    const char *expected; // relative to the game folder; nullptr: refused
};

class JoinGamePath : public ::testing::TestWithParam<JoinCase>
{
protected:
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
    const QString expected = QString::fromUtf8(c.expected).isEmpty()
                                 ? game.path()
                                 : game.path() + u'/' + QString::fromUtf8(c.expected);
    EXPECT_EQ(joined->toStdString(), expected.toStdString()) << c.input;
}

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

TEST(AsciiCase, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ(asciiUpper(QStringLiteral("abz\u00e9\u00ff{")), QStringLiteral("ABZ\u00e9\u00ff{"));
    EXPECT_EQ(asciiUpper(QByteArray("kox.xml\xe9")), QByteArray("KOX.XML\xe9"));
    EXPECT_TRUE(asciiEqualsIgnoreCase("Sabre", "SABRE"));
    EXPECT_FALSE(asciiEqualsIgnoreCase(QStringLiteral("\u00e9"), QStringLiteral("\u00c9")));
}
