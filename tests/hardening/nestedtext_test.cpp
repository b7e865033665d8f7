// Elements nested around their text, read by the manifest, uninstall script
// and search result readers: ten times the input may take about ten times
// as long, and the heap never rises by more than eight times the input.
#include "heapcounter.h"
#include "installer/modinfo.h"
#include "modfiles.h"
#include "nestedshapes.h"
#include "services/catalogue.h"
#include "services/modlibrary.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>

namespace {

// Large buffers are otherwise handed back to the system after each run and
// faulted in again on the next: that would be measured instead of the reader.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    return true;
}();

// A mods folder whose one package's info is nested around one text.
struct PackageFolder
{
    explicit PackageFolder(qsizetype n)
    {
        testsupport::addPackage(packages, QStringLiteral("nested.kox"),
                                nestedshapes::manifestInfoAroundOneText(n));
    }

    testsupport::TempFolder folder;
    const QString packages = folder.file(QStringLiteral("kox"));
    const QString containers = folder.file(QStringLiteral("yil"));
};

struct NestedKind
{
    const char *label;
    // Builds the input of about `bytes` bytes and returns the work to time.
    std::function<std::function<void()>(qsizetype bytes)> make;
    bool heapBounded; // the reader's own memory, not rows made from it
};

void PrintTo(const NestedKind &kind, std::ostream *os)
{
    *os << kind.label;
}

std::function<void()> readManifest(const QByteArray &manifest)
{
    return [manifest] {
        const QList<ManifestPart> parts = ReadManifestParts(manifest);
        ASSERT_FALSE(parts.isEmpty());
    };
}

std::function<void()> readCatalogue(const QByteArray &document)
{
    return [document] {
        const CatalogueResult result = parseCatalogue(document, QStringLiteral("true"));
        ASSERT_FALSE(result.entries.isEmpty());
    };
}

const NestedKind kKinds[] = {
    {"manifest: info nested around one text",
     [](qsizetype n) { return readManifest(nestedshapes::manifestInfoAroundOneText(n)); }, true},
    {"manifest: titles nested with text between",
     [](qsizetype n) { return readManifest(nestedshapes::manifestTitlesWithTextBetween(n)); }, true},
    {"manifest: rows of nested titles",
     [](qsizetype n) { return readManifest(nestedshapes::manifestRowsOfNestedTitles(n)); }, true},
    {"uninstall script: installedas nested with text between",
     [](qsizetype n) {
         const QByteArray script = nestedshapes::uninstallScriptNestedInstalledAs(n);
         return [script] { ASSERT_TRUE(ReadInstalledAs(script)); };
     },
     true},
    {"local mod list: package whose info is nested around one text",
     [](qsizetype n) {
         auto folder = std::make_shared<PackageFolder>(n);
         return [folder] {
             const LocalModScan scan = ScanLocalMods(folder->packages, folder->containers);
             ASSERT_FALSE(scan.mods.isEmpty());
         };
     },
     false},
    {"local mod list: installed package whose info is nested around one text",
     [](qsizetype n) {
         auto folder = std::make_shared<PackageFolder>(n);
         // An uninstall script that grows with the package, read for every row.
         const QByteArray script =
             "<uninstallscript>\r\n      <installedas>idaho</installedas>\r\n" +
             nestedshapes::repeated("      <command param1=\"\\a\">file_delete</command>\r\n", n / 10 / 54) +
             "</uninstallscript>\r\n";
         testsupport::writeFile(
             folder->containers + QStringLiteral("/nested.yil"),
             testsupport::containerFile(testsupport::frameMembers({{"YIL.XML", script}}, '|')));
         return [folder] {
             const LocalModScan scan = ScanLocalMods(folder->packages, folder->containers);
             ASSERT_FALSE(scan.mods.isEmpty());
             ASSERT_EQ(scan.mods.last().installedAs, QStringLiteral("Idaho"));
         };
     },
     false},
    {"search result: values nested around one text",
     [](qsizetype n) { return readCatalogue(nestedshapes::catalogueNestedAroundOneText(n)); }, true},
    {"search result: values nested with text between",
     [](qsizetype n) { return readCatalogue(nestedshapes::catalogueNestedAroundOneText(n, true)); }, true},
};

// Both sizes beyond the processor's nearest caches, so that the ratio tells
// the work, not where the memory sits.
constexpr qsizetype kSmall = 256 * 1024;

class NestedText : public ::testing::TestWithParam<NestedKind>
{
};

TEST_P(NestedText, TenTimesTheInputTakesAboutTenTimesAsLong)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "timing is measured in the build without sanitizers";
#endif
    const auto small = GetParam().make(kSmall);
    const auto large = GetParam().make(10 * kSmall);
    const double ratio =
        double(testsupport::leastThreadTime(5, large)) / double(testsupport::leastThreadTime(5, small));
    // Quadratic work gives about 100; leave room for a busy machine.
    EXPECT_LT(ratio, 20.0) << GetParam().label << ": " << ratio;
    RecordProperty("ratio", std::to_string(ratio));
}

TEST_P(NestedText, HeapRisesByAtMostEightTimesTheInput)
{
    if (!heapcounter::counting())
        GTEST_SKIP() << "the sanitizers own the heap";
    if (!GetParam().heapBounded)
        GTEST_SKIP() << "rows of the list are counted by the list's own tests";
    constexpr qsizetype kBytes = 10 * kSmall;
    const auto work = GetParam().make(kBytes);
    const qint64 growth = heapcounter::peakGrowth(work);
    EXPECT_LE(growth, 8 * kBytes) << GetParam().label << ": " << double(growth) / kBytes
                                  << " times the input";
    RecordProperty("growth", std::to_string(double(growth) / kBytes));
}

INSTANTIATE_TEST_SUITE_P(Shapes, NestedText, ::testing::ValuesIn(kKinds));

// The readers give the same values for the nested shapes as for the plain
// text they nest around.
TEST(NestedTextValues, EveryEntryTakesTheTextItsValuesHold)
{
    const CatalogueResult result =
        parseCatalogue(nestedshapes::catalogueNestedAroundOneText(100 * 1024), QStringLiteral("true"));
    ASSERT_GT(result.entries.size(), 10);
    const QString text(4096, u't');
    for (const CatalogueEntry &entry : result.entries) {
        EXPECT_EQ(entry.title, text);
        EXPECT_EQ(entry.version, text);
    }
}

TEST(NestedTextValues, EveryInfoEndTagMakesARow)
{
    const qsizetype bytes = 14 * 1000;
    const QList<ManifestPart> parts = ReadManifestParts(nestedshapes::manifestInfoAroundOneText(bytes));
    EXPECT_EQ(parts.size(), 1000);
    for (const ManifestPart &part : parts)
        EXPECT_EQ(part.kind, ManifestPart::Info);
}

} // namespace
