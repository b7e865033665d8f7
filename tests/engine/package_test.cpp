/*
 * Checks how one member is taken out of a package whose literal cases frame each member as
 * "!NAME!0sf…!NAME!ef" for stored data and "!NAME!1sf…!NAME!ef" for zlib data. Each case writes
 * its package into a fresh temporary folder, calls ExtractPackageFile, and compares the return
 * value, the output bytes or the KoxError text. Found members give true and their bytes, and
 * absent ones give false with no output. Damaged ones throw and leave any existing output as it
 * was, with no stray file beside it. The last test covers PackageReader, which reads the package
 * once and answers every later lookup without the file.
 */
#include "packages/koxpackage.h"
#include "platform/core/error.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>

using namespace testsupport;

namespace {

// Builds a one-member package whose data is kept as it is; frameMembers takes the name, the data
// and a compress flag.
QByteArray stored(const QByteArray &name, const QByteArray &data)
{
    return frameMembers({{name, data, false}});
}

// Same as stored, but with the compress flag set, so the member's data is zlib-compressed.
QByteArray compressed(const QByteArray &name, const QByteArray &data)
{
    return frameMembers({{name, data, true}});
}

// One lookup case: a whole package, the name asked for, and the bytes the output file must hold.
struct FoundCase
{
    const char *label;
    QByteArray package;
    QString member;
    // An empty value also means ExtractPackageFile must return false.
    std::optional<QByteArray> expected; // nothing: no output file
};

// gtest calls this to name a parameter in its reports, so a failing case shows its label instead
// of the package bytes.
void PrintTo(const FoundCase &c, std::ostream *os)
{
    *os << c.label;
}

class ExtractPackageMember : public ::testing::TestWithParam<FoundCase>
{
protected:
    // gtest builds a new fixture for each case, so each case starts with its own empty folder.
    TempFolder folder;
};

TEST_P(ExtractPackageMember, WritesTheMemberOrNothing)
{
    const FoundCase &c = GetParam();
    const QString package = folder.file(QStringLiteral("mod.kox"));
    const QString out = folder.file(QStringLiteral("out.bin"));
    writeFile(package, c.package);

    const bool found = ExtractPackageFile(package, out, c.member);

    // The return value must match whether bytes are expected at all: nullopt pairs with false.
    EXPECT_EQ(found, c.expected.has_value());
    if (c.expected)
        EXPECT_EQ(readFile(out), *c.expected);
    else
        EXPECT_FALSE(QFile::exists(out));
}

// The explicit length keeps the embedded NUL that a plain C string would cut off: 13 bytes
// repeated 50 times give 650.
const QByteArray kPayload = QByteArray("hello \0 world", 13).repeated(50);

// From these cases, a requested name is upper-cased for a-z only, so "a.txt" finds "A.TXT", a
// stored lower-case name is never reached, and É (0xC9) matches only itself. A stored member is
// taken over a compressed one of the same name even when the compressed one comes first, and its
// end marker is searched from its own data start. The leading "!" of the start marker keeps
// "A.TXT" from matching inside "!XA.TXT!0sf". Bytes between the end of a zlib stream and the end
// marker are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractPackageMember,
    ::testing::Values(
        FoundCase{"stored member between junk", "junk!!" + stored("A.TXT", kPayload) + "tail!",
                  QStringLiteral("a.txt"), kPayload},
        FoundCase{"compressed member between junk",
                  QByteArray("\x00\x01junk", 6) + compressed("A.TXT", kPayload) + "tail",
                  QStringLiteral("A.TXT"), kPayload},
        FoundCase{"bytes after the zlib stream are ignored",
                  "!A.TXT!1sf" + zlibCompress(kPayload) + "trailing bytes!A.TXT!ef", QStringLiteral("a.txt"),
                  kPayload},
        FoundCase{"among several members",
                  stored("KOX.XML", "<x/>") + compressed("B.DFF", "bee") + stored("C", ""),
                  QStringLiteral("b.dff"), QByteArray("bee")},
        FoundCase{"stored name in lower case is never found", "!kox.xml!0sfdata!kox.xml!ef",
                  QStringLiteral("kox.xml"), std::nullopt},
        FoundCase{"letters outside a-z match byte for byte", stored("\xC9T\xC9.TXT", "x"),
                  QString::fromLatin1("\xC9t\xC9.txt"), QByteArray("x")},
        FoundCase{"letters outside a-z are not folded", stored("\xC9T\xC9.TXT", "x"),
                  QString::fromLatin1("\xE9t\xE9.txt"), std::nullopt},
        FoundCase{"flag other than 0 or 1 is never found", "!A.TXT!2sfdata!A.TXT!ef", QStringLiteral("a.txt"),
                  std::nullopt},
        FoundCase{"first of two members of one name", stored("A.TXT", "first") + stored("A.TXT", "second"),
                  QStringLiteral("a.txt"), QByteArray("first")},
        FoundCase{"stored wins over an earlier compressed one",
                  compressed("X", "packed") + stored("X", "plain"), QStringLiteral("x"), QByteArray("plain")},
        FoundCase{"end marker found from the data start",
                  "!X!1sf" + zlibCompress("packed") + "!X!ef" + stored("X", "plain"), QStringLiteral("x"),
                  QByteArray("plain")},
        FoundCase{"end marker right after the start marker", "!A!0sf!A!ef", QStringLiteral("a"),
                  QByteArray()},
        FoundCase{"empty package", QByteArray(), QStringLiteral("kox.xml"), std::nullopt},
        FoundCase{"member missing", stored("B.TXT", "b"), QStringLiteral("a.txt"), std::nullopt},
        FoundCase{"name that holds the frame character", stored("A!B", "ab") + stored("B", "b"),
                  QStringLiteral("a!b"), QByteArray("ab")},
        FoundCase{"name that is a tail of another", stored("XA.TXT", "long") + stored("A.TXT", "short"),
                  QStringLiteral("a.txt"), QByteArray("short")}));

// A package that holds a damaged A.TXT, with the reason text expected after the colon in the error
// message.
struct DamagedCase
{
    const char *label;
    QByteArray package;
    const char *why;
};

void PrintTo(const DamagedCase &c, std::ostream *os)
{
    *os << c.label;
}

// Each case gets its own fixture and so its own empty folder.
class DamagedPackageMember : public ::testing::TestWithParam<DamagedCase>
{
protected:
    TempFolder folder;
};

// A damaged member raises a clear error and leaves the output path as it was,
// with no temporary file beside it.
TEST_P(DamagedPackageMember, RaisesAndLeavesTheOutputAlone)
{
    const DamagedCase &c = GetParam();
    const QString package = folder.file(QStringLiteral("mod.kox"));
    writeFile(package, c.package);
    // An output that already exists, to show that a failed extraction does not touch it.
    const QString existing = folder.file(QStringLiteral("out/existing.bin"));
    writeFile(existing, "keep me");

    // Each damaged package is tried once against the existing output and once against a path that
    // does not exist yet; both must throw.
    for (const QString &out : {existing, folder.file(QStringLiteral("out/new.bin"))}) {
        try {
            ExtractPackageFile(package, out, QStringLiteral("a.txt"));
            ADD_FAILURE() << "no error for " << out.toStdString();
        } catch (const KoxError &e) {
            // The member name appears upper-cased, as it was searched, not as it was requested.
            EXPECT_EQ(e.message().toStdString(),
                      QStringLiteral("Cannot extract A.TXT from %1: %2").arg(package, c.why).toStdString());
        }
    }
    EXPECT_EQ(readFile(existing), "keep me");
    // Only the original file may remain in the output folder: neither attempt may leave a partial
    // or temporary file.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("out"))).entryList(QDir::Files), QStringList{"existing.bin"});
}

// Compresses 100000 'z' bytes plus the 650-byte payload; cutting the compressed bytes in half ends
// the stream before its end.
const QByteArray kPacked = zlibCompress(QByteArray(100000, 'z') + kPayload);

// A start marker with no end marker after it is "end marker missing", even when one stands before
// it. A compressed member whose stream stops short or is empty gives "compressed data end early",
// and data that zlib cannot parse carries zlib's own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPackageMember,
    ::testing::Values(
        DamagedCase{"stored without end marker", "!A.TXT!0sfdata", "end marker missing"},
        DamagedCase{"end marker only before the start", "!A.TXT!ef!A.TXT!0sfdata", "end marker missing"},
        DamagedCase{"compressed without end marker", "!A.TXT!1sf" + kPacked, "end marker missing"},
        DamagedCase{"truncated zlib stream", "!A.TXT!1sf" + kPacked.left(kPacked.size() / 2) + "!A.TXT!ef",
                    "compressed data end early"},
        DamagedCase{"empty zlib stream", "!A.TXT!1sf!A.TXT!ef", "compressed data end early"},
        DamagedCase{"data zlib rejects", "!A.TXT!1sfnot a zlib stream!A.TXT!ef", "incorrect header check"}));

// The error names the member in the characters its bytes stand for.
TEST(ExtractPackageFile, DamagedMemberIsNamedInWindows1252)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("mod.kox"));
    writeFile(package, "!\x80.TXT!0sfdata");
    try {
        // Byte 0x80 is € in Windows-1252, so "€.txt" upper-cases to the stored "€.TXT" and is
        // found; that member then has no end marker, which raises the error.
        ExtractPackageFile(package, folder.file(QStringLiteral("out.bin")), QString::fromUtf8("€.txt"));
        ADD_FAILURE();
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(),
                  QString::fromUtf8("Cannot extract €.TXT from %1: end marker missing").arg(package));
    }
}

TEST(ExtractPackageFile, MissingMemberLeavesAnExistingOutputUnchanged)
{
    TempFolder folder;
    writeFile(folder.file(QStringLiteral("mod.kox")), stored("B.TXT", "b"));
    writeFile(folder.file(QStringLiteral("out.bin")), "old");
    // B.TXT is the only member, so false comes back and the old output keeps its bytes.
    EXPECT_FALSE(ExtractPackageFile(folder.file(QStringLiteral("mod.kox")),
                                    folder.file(QStringLiteral("out.bin")), QStringLiteral("a.txt")));
    EXPECT_EQ(readFile(folder.file(QStringLiteral("out.bin"))), "old");
}

TEST(ExtractPackageFile, ReplacesAnExistingOutput)
{
    TempFolder folder;
    writeFile(folder.file(QStringLiteral("mod.kox")), stored("A.TXT", "new"));
    // The old content is longer than the new one; overwriting in place would leave "new and
    // longer", so the exact result "new" shows the file is replaced as a whole.
    writeFile(folder.file(QStringLiteral("out.bin")), "old and longer");
    EXPECT_TRUE(ExtractPackageFile(folder.file(QStringLiteral("mod.kox")),
                                   folder.file(QStringLiteral("out.bin")), QStringLiteral("a.txt")));
    EXPECT_EQ(readFile(folder.file(QStringLiteral("out.bin"))), "new");
}

TEST(ExtractPackageFile, FileErrorsCarryTheirTexts)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("mod.kox"));
    const QString missing = folder.file(QStringLiteral("none.kox"));
    // A path under folders that do not exist, so the output file cannot be created.
    const QString badOut = folder.file(QStringLiteral("no/such/folder/out.bin"));
    writeFile(package, stored("A.TXT", "a"));

    try {
        ExtractPackageFile(missing, folder.file(QStringLiteral("out.bin")), QStringLiteral("a.txt"));
        ADD_FAILURE();
    } catch (const KoxError &e) {
        // Opening the package fails before any member is searched.
        EXPECT_EQ(e.message(), QStringLiteral("Cannot open file ") + missing);
    }
    try {
        ExtractPackageFile(package, badOut, QStringLiteral("a.txt"));
        ADD_FAILURE();
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot create file ") + badOut);
    }
    // A missing member needs no output folder: nothing is created.
    EXPECT_FALSE(ExtractPackageFile(package, badOut, QStringLiteral("b.txt")));
}

// One reader serves every member of a run, also after the file is gone.
TEST(PackageReader, ReadsThePackageOnceForManyMembers)
{
    TempFolder folder;
    const QString package = folder.file(QStringLiteral("mod.kox"));
    writeFile(package,
              "junk" + stored("KOX.XML", "<m/>") + compressed("CAR.DFF", kPayload) + stored("CAR.TXD", "t"));
    const PackageReader reader(package);
    QFile::remove(package);

    // Names are matched ignoring a-z case, so "car.dff" finds CAR.DFF, which is stored compressed.
    EXPECT_TRUE(reader.contains(QStringLiteral("car.dff")));
    EXPECT_FALSE(reader.contains(QStringLiteral("car.col")));
    EXPECT_EQ(reader.read(QStringLiteral("kox.xml")), QByteArray("<m/>"));
    EXPECT_EQ(reader.read(QStringLiteral("car.dff")), kPayload);
    // A missing member gives nullopt rather than an empty array, which an empty member can still
    // give.
    EXPECT_EQ(reader.read(QStringLiteral("car.col")), std::nullopt);
    // extract writes one member to a path and reports whether it was found; the mixed-case
    // "Car.Txd" still finds CAR.TXD.
    ASSERT_TRUE(reader.extract(folder.file(QStringLiteral("car.txd")), QStringLiteral("Car.Txd")));
    EXPECT_EQ(readFile(folder.file(QStringLiteral("car.txd"))), "t");
}

} // namespace
