/*
 * Tests the car tables and the rewrite that puts a chosen car's names into a package. CarModel,
 * CarGxtKey and CarHandlingId are parallel arrays read at the same car index, and CarIndex maps a
 * model name back to that index. ReplaceCarPlaceholders rewrites a package held in memory, while
 * RewriteCarPackage rewrites a file into another file in pieces and is checked to give the same
 * bytes. WriteTextFile and ReadTextFile move raw bytes, and failures come as KoxError carrying the
 * platform's texts.
 */
#include "installer/cartable.h"
#include "platform/core/error.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

TEST(CarTable, EveryModelDiffersAndNamesFitTheirFields)
{
    // The set reaches CarCount entries only if no model repeats; CarIndex must also lead each
    // model back to its own row.
    QSet<QByteArray> models;
    for (int i = 0; i < CarCount; ++i) {
        const QByteArray model = CarModel[size_t(i)];
        const QByteArray key = CarGxtKey[size_t(i)];
        const QByteArray handling = CarHandlingId[size_t(i)];
        models.insert(model);
        EXPECT_LE(model.size(), 8) << i;
        EXPECT_LE(key.size(), 7) << i;
        EXPECT_LE(handling.size(), 8) << i;
        EXPECT_EQ(model, model.toLower()) << i;
        EXPECT_EQ(key, key.toUpper()) << i;
        EXPECT_EQ(handling, handling.toUpper()) << i;
        EXPECT_EQ(CarIndex(QString::fromLatin1(model)), i);
    }
    EXPECT_EQ(models.size(), CarCount);
}

// One expected row: an index and the three names each table must hold at it.
struct CarRow
{
    int index;
    const char *model;
    const char *key;
    const char *handling;
};

class CarTableRows : public ::testing::TestWithParam<CarRow>
{
};

TEST_P(CarTableRows, HoldTheirNames)
{
    const CarRow &row = GetParam();
    // EXPECT_STREQ compares the characters of the C strings, not the pointers.
    EXPECT_STREQ(CarModel[size_t(row.index)], row.model);
    EXPECT_STREQ(CarGxtKey[size_t(row.index)], row.key);
    EXPECT_STREQ(CarHandlingId[size_t(row.index)], row.handling);
}

// The first and last rows and those whose names differ between the tables.
INSTANTIATE_TEST_SUITE_P(
    Rows, CarTableRows,
    ::testing::Values(CarRow{0, "landstal", "LANDSTK", "LANDSTAL"},
                      CarRow{14, "cheetah", "CHEETAH", "CHEETAH"},
                      CarRow{22, "mrwhoop", "WHOOPEE", "MRWHOOP"}, CarRow{40, "sentxs", "SENTXS", "MAFIA"},
                      CarRow{46, "caddy", "CADDY", "GOLFCART"}, CarRow{50, "rcraider", "RCRAIDE", "RCCOPTER"},
                      CarRow{57, "sabre", "SABRE", "SABRE1"}, CarRow{59, "pheonix", "PHOENIX", "PHEONIX"},
                      CarRow{69, "vcnmav", "VCNMAV", "COASTMAV"}, CarRow{74, "hotring", "HOTRING", "HOTRING"},
                      CarRow{80, "mesa", "MESA", "DESPERAD"}, CarRow{82, "hotrina", "HOTRINA", "HOTRING"},
                      CarRow{83, "hotrinb", "HOTRINB", "HOTRING"},
                      CarRow{86, "vicechee", "CHEETAH", "CHEETAH"}));

// Only the exact lower-case model matches; other case, a trailing space, an unknown name or an
// empty string all give -1.
TEST(CarTable, IndexComparesExactly)
{
    EXPECT_EQ(CarIndex(QStringLiteral("landstal")), 0);
    EXPECT_EQ(CarIndex(QStringLiteral("Landstal")), -1);
    EXPECT_EQ(CarIndex(QStringLiteral("landstal ")), -1);
    EXPECT_EQ(CarIndex(QStringLiteral("General")), -1);
    EXPECT_EQ(CarIndex(QString()), -1);
}

// The expected text is the four placeholders' values in the package's order, joined by bars.
struct PlaceholderCase
{
    const char *model;
    QByteArray expected;
};

class CarPlaceholders : public ::testing::TestWithParam<PlaceholderCase>
{
};

TEST_P(CarPlaceholders, CarryTheChosenCarsNames)
{
    // The spelling of a placeholder picks the value; for "pheonix", %%carname%% gives "pheonix",
    // %%CARNAMEINGAME%% the key "PHOENIX", %%carfilename%% and %%CarFileName%% the upper-case
    // model "PHEONIX", and %%CarHandlingName%% the handling name.
    const QByteArray package =
        "!KOX.XML!0sf<command param1=\"%%CarFileName%%.DFF\">FILE_COPY</command>!KOX.XML!ef"
        "!DATA!0sf%%carname%%|%%CARNAMEINGAME%%|%%carfilename%%|%%CarHandlingName%%!DATA!ef";
    const int index = CarIndex(QString::fromLatin1(GetParam().model));
    ASSERT_GE(index, 0);
    EXPECT_EQ(ReplaceCarPlaceholders(package, index),
              "!KOX.XML!0sf<command param1=\"" + QByteArray(GetParam().model).toUpper() +
                  ".DFF\">FILE_COPY</command>!KOX.XML!ef!DATA!0sf" + GetParam().expected + "!DATA!ef");
}

INSTANTIATE_TEST_SUITE_P(Cars, CarPlaceholders,
                         ::testing::Values(PlaceholderCase{"pheonix", "pheonix|PHOENIX|PHEONIX|PHEONIX"},
                                           PlaceholderCase{"hotrina", "hotrina|HOTRINA|HOTRINA|HOTRING"},
                                           PlaceholderCase{"sentxs", "sentxs|SENTXS|SENTXS|MAFIA"}));

// The rewrite in pieces gives the bytes of the rewrite in memory wherever
// the pieces split the package, placeholders across a split included.
TEST(CarRewrite, InPiecesAsInMemory)
{
    // Each pad puts the text just before a piece boundary, so that a placeholder starts in one
    // piece and ends in the next; 2 * kPiece - 7 does this at the second boundary, and the doubled
    // text puts a second copy further on.
    constexpr qsizetype kPiece = 1024 * 1024; // the rewrite's piece size
    const QByteArray texts[] = {
        "%%carname%%|%%CARNAMEINGAME%%|%%carfilename%%|%%CarHandlingName%%",
        "%%%carname%%%%carname%%%% %%carname%", // overlapping starts, one left open
        "%%car%%carnameingame%%name%%",         // a replacement that makes no new one
        QByteArray("\0%%carname%%\0", 13),
        "no placeholder",
    };
    TempFolder folder;
    for (const QByteArray &text : texts) {
        for (const qsizetype pad : {qsizetype(0), kPiece - 3, kPiece - 10, kPiece - 16, 2 * kPiece - 7}) {
            const QByteArray package = QByteArray(pad, 'p') + text + text;
            writeFile(folder.file("car.kox"), package);
            RewriteCarPackage(folder.file("car.kox"), folder.file("copy.kox"), CarIndex("pheonix"));
            // The in-memory rewrite serves as the reference for the file rewrite.
            EXPECT_EQ(readFile(folder.file("copy.kox")), ReplaceCarPlaceholders(package, CarIndex("pheonix")))
                << text.toStdString() << " after " << pad;
            // The source package must come through the rewrite unchanged.
            EXPECT_EQ(readFile(folder.file("car.kox")), package);
        }
    }
}

TEST(CarRewrite, AnEmptyPackageWritesNoCopyAndAMissingOneRaises)
{
    TempFolder folder;
    writeFile(folder.file("empty.kox"), QByteArray());
    writeFile(folder.file("old.kox"), "old copy");
    // An empty source leaves an existing target as it was and creates no new one.
    RewriteCarPackage(folder.file("empty.kox"), folder.file("old.kox"), 0);
    RewriteCarPackage(folder.file("empty.kox"), folder.file("new.kox"), 0);
    EXPECT_EQ(readFile(folder.file("old.kox")), "old copy");
    EXPECT_FALSE(QFileInfo::exists(folder.file("new.kox")));
    // A missing source raises before the target is created, so no copy is left behind.
    EXPECT_EQ(
        testsupport::errorOf([&] { RewriteCarPackage(folder.file("none.kox"), folder.file("new.kox"), 0); }),
        QStringLiteral("Cannot open file ") + folder.file("none.kox"));
    EXPECT_FALSE(QFileInfo::exists(folder.file("new.kox")));
}

TEST(CarTextFiles, EmptyTextWritesNothing)
{
    TempFolder folder;
    // Empty text neither creates the file nor empties an existing one.
    WriteTextFile(QByteArray(), folder.file("new.kox"));
    EXPECT_FALSE(QFileInfo::exists(folder.file("new.kox")));

    writeFile(folder.file("old.kox"), "old bytes");
    WriteTextFile(QByteArray(), folder.file("old.kox"));
    EXPECT_EQ(readFile(folder.file("old.kox")), "old bytes");
}

TEST(CarTextFiles, TextReplacesTheWholeFileAndReadsBackExactly)
{
    TempFolder folder;
    // A NUL, a CR LF and a 0xFF byte show the bytes pass with no text translation and no stop at a
    // NUL; the longer old content shows the file is cut to the new size.
    const QByteArray bytes("a\0b\r\n\xff", 6);
    writeFile(folder.file("car.kox"), "a much longer old content");
    WriteTextFile(bytes, folder.file("car.kox"));
    EXPECT_EQ(ReadTextFile(folder.file("car.kox")), bytes);
}

TEST(CarTextFiles, MissingFilesRaiseThePlatformErrors)
{
    TempFolder folder;
    // Each error is caught by its KoxError type so that its exact message can be compared.
    try {
        ReadTextFile(folder.file("none.kox"));
        FAIL() << "no error";
    } catch (const KoxError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Cannot open file ") + folder.file("none.kox"));
    }
    try {
        WriteTextFile("x", folder.file("no/such/folder.kox"));
        FAIL() << "no error";
    } catch (const KoxError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Cannot create file ") + folder.file("no/such/folder.kox"));
    }
}

} // namespace
