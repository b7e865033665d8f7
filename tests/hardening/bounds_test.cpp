// Outside input that asks for more than it may have: whole-file reads past
// their bound, members that inflate past theirs, writes past the disk's
// room. Each gives a clear error and leaves nothing half-written.
#include "../engine/enginefixture.h"
#include "installer/runlock.h"
#include "installer/script.h"
#include "packages/koxpackage.h"
#include "platform/core/fileio.h"
#include "platform/core/xmlparser.h"

#include <QDir>

namespace {

using testsupport::errorOf;
using testsupport::Member;

// Lists hidden entries too, without "." and "..", sorted by name, so any leftover temporary file
// would show up in a comparison.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class Bounds : public ::testing::Test
{
protected:
    // Puts the write budget back to -1, which lifts it, so a test that fails midway cannot limit
    // the tests after it.
    void TearDown() override { setWriteBudgetForTesting(-1); }
    testsupport::TempFolder folder;
};

TEST_F(Bounds, WholeFileReadsStopAtTheirBound)
{
    const QString path = folder.file(QStringLiteral("f.bin"));
    testsupport::writeFile(path, QByteArray(1000, 'x'));
    // The bound is inclusive: a 1000-byte file reads in full with a bound of 1000, but fails with
    // 999.
    EXPECT_EQ(readWholeFile(path, 1000).bytes, QByteArray(1000, 'x'));
    const FileReadResult over = readWholeFile(path, 999);
    EXPECT_FALSE(over.ok());
    EXPECT_EQ(over.error, QStringLiteral("File %1 is larger than 1 MB").arg(path));
    // A refused read returns no bytes at all, not a partial read.
    EXPECT_TRUE(over.bytes.isEmpty());
    EXPECT_EQ(readWholeFile(folder.file(QStringLiteral("none")), 10).error,
              QStringLiteral("Cannot open file ") + folder.file(QStringLiteral("none")));
}

TEST_F(Bounds, OversizedDocumentIsRefusedWithItsReason)
{
    const QString path = folder.file(QStringLiteral("big.xml"));
    // The three-byte opening tag and four-byte closing tag put the document seven bytes over
    // MaxDocumentBytes.
    testsupport::writeFile(path, "<a>" + QByteArray(TXmlParser::MaxDocumentBytes, ' ') + "</a>");
    TXmlParser parser;
    EXPECT_FALSE(parser.LoadFile(path));
    EXPECT_EQ(parser.LoadError(), QStringLiteral("File %1 is larger than 16 MB").arg(path));
    // After a failed load, the parser yields no parts.
    EXPECT_FALSE(parser.NextPart());
}

// A few kilobytes of package that inflate to more than a member may take.
TEST_F(Bounds, MembersInflatingPastTheirBoundAreAnError)
{
    const QString path = folder.file(QStringLiteral("bomb.kox"));
    const QByteArray script = "<kox>" + QByteArray(TXmlParser::MaxDocumentBytes, ' ') + "</kox>";
    testsupport::writeFile(path, testsupport::frameMembers(
                                     {{"KOX.XML", script, true}, {"BODY.COL", QByteArray(5000, 'b'), true}}));
    // Keeps the package itself small, so the error can only come from the inflated size of its
    // members.
    ASSERT_LT(QFileInfo(path).size(), 100 * 1024);

    EXPECT_EQ(errorOf([&] { LoadPackageScript(path); }),
              QStringLiteral("Cannot extract KOX.XML from %1: it is larger than 16 MB").arg(path));
    const PackageReader package(path);
    // The lowercase name finds BODY.COL. A 5000-byte member fails with a bound of 4999 and reads
    // with 5000.
    EXPECT_EQ(errorOf([&] { package.read(QStringLiteral("body.col"), 4999); }),
              QStringLiteral("Cannot extract BODY.COL from %1: it is larger than 1 MB").arg(path));
    EXPECT_EQ(package.read(QStringLiteral("body.col"), 5000).value_or(""), QByteArray(5000, 'b'));
    // Only the package remains: neither refused member left a file behind.
    EXPECT_EQ(entriesOf(folder.path()), QStringList{QStringLiteral("bomb.kox")});
}

TEST_F(Bounds, ExtractionThatWouldFillTheDiskLeavesTheOldFile)
{
    const QString path = folder.file(QStringLiteral("p.kox"));
    testsupport::writeFile(path,
                           testsupport::frameMembers({{"A.BIN", QByteArray(4 * 1024 * 1024, 'a'), true}}));
    const QString out = folder.file(QStringLiteral("out/a.bin"));
    testsupport::writeFile(out, "old");

    // A 1 MB budget against a 4 MB member, so the extraction runs out of room partway through.
    setWriteBudgetForTesting(1024 * 1024);
    EXPECT_EQ(errorOf([&] { ExtractPackageFile(path, out, QStringLiteral("a.bin")); }),
              QStringLiteral("Cannot write file %1: the disk is full (64 MB must stay free)").arg(out));
    EXPECT_EQ(testsupport::readFile(out), "old");
    // Besides the old content surviving, no temporary file is left next to it.
    EXPECT_EQ(entriesOf(folder.file(QStringLiteral("out"))), QStringList{QStringLiteral("a.bin")});

    // writeFileAtomically is held to the same budget. check() turns its failed result into a
    // thrown error.
    EXPECT_EQ(errorOf([&] { writeFileAtomically(out, "new").check(); }),
              QStringLiteral("Cannot write file %1: the disk is full (64 MB must stay free)").arg(out));
    setWriteBudgetForTesting(-1);
    EXPECT_TRUE(writeFileAtomically(out, "new").ok());
    EXPECT_EQ(testsupport::readFile(out), "new");
    // Parent folders that do not exist are not created. The write fails with this message instead.
    EXPECT_EQ(writeFileAtomically(folder.file(QStringLiteral("no/such/f")), "x").error,
              QStringLiteral("Cannot create file ") + folder.file(QStringLiteral("no/such/f")));
}

// The install's manifest is the script: a bomb there ends the run before any
// command, with the error, and leaves no container.
class ManifestBomb : public enginetest::EngineTest
{
};

TEST_F(ManifestBomb, EndsTheRunBeforeAnyCommand)
{
    const QString path = root.file(QStringLiteral("kox/bomb.kox"));
    testsupport::writeFile(
        path, testsupport::frameMembers(
                  {{"KOX.XML", "<kox>" + QByteArray(TXmlParser::MaxDocumentBytes, '\n') + "</kox>", true}}));
    // Newline padding also pushes the script past the bound, and the run stops with the same
    // extraction error.
    EXPECT_EQ(errorOf([&] { engine.installmod(folders(), path, QStringLiteral("General")); }),
              QStringLiteral("Cannot extract KOX.XML from %1: it is larger than 16 MB").arg(path));
    // No command ran, so nothing was installed into the game folder.
    EXPECT_TRUE(entriesOf(game()).isEmpty());
    // Only the run lock's file, which every run keeps there.
    EXPECT_EQ(entriesOf(yilDir()), QStringList{RunLock::fileName()});
}

} // namespace
