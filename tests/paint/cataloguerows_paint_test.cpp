// The catalogue's "Moderators Pick" rows in bold: a font without a bold face
// draws the regular face twice, one pixel apart, so the bold row's text is
// the plain row's text joined with itself moved one pixel right; only the
// ellipsis of a cut text is drawn once.
#include "app/downloadpage.h"
#include "app/gradientheader.h"
#include "catalogueview.h"
#include "testsupport.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QRawFont>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Pixels of `cell` that differ from its background.
QList<QList<bool>> inkOf(const QImage &cell, const QColor &background)
{
    QList<QList<bool>> ink(cell.height(), QList<bool>(cell.width(), false));
    for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x)
            ink[y][x] = cell.pixelColor(x, y).rgb() != background.rgb();
    return ink;
}

int inkCount(const QList<QList<bool>> &ink)
{
    int count = 0;
    for (const auto &row : ink)
        count += int(std::count(row.begin(), row.end(), true));
    return count;
}

CatalogueEntry entry(const QString &author, const QString &buzz)
{
    CatalogueEntry e;
    e.title = QStringLiteral("t");
    e.author = author;
    e.buzz = buzz;
    e.validated = QStringLiteral("1");
    return e;
}

class CatalogueRowsPaint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = testsupport::catalogueView(model);
        view->setFocusPolicy(Qt::NoFocus);
        for (int column = 0; column < CatalogueModel::ColumnCount; ++column)
            view->header()->resizeSection(column, 120);
        view->resize(900, 200);
    }

    void show(const QList<CatalogueEntry> &entries)
    {
        QList<CatalogueModel::Row> rows;
        for (const CatalogueEntry &e : entries)
            rows.append({e, false, 0});
        model.setEntries(rows);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testsupport::windowShownMs));
    }

    QImage cell(int row, int column) const
    {
        const QRect rect = view->visualRect(model.index(row, column));
        return view->viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
    }

    CatalogueModel model{nullptr};
    std::unique_ptr<QTreeView> view;
};

TEST_F(CatalogueRowsPaint, BoldWithoutABoldFaceIsTheTextDrawnTwiceOnePixelApart)
{
    if (CatalogueDelegate::hasBoldFace(view->font()))
        GTEST_SKIP() << "the list's font has a bold face here: "
                     << QFontInfo(view->font()).family().toStdString();
    // The same text in a plain row (0) and a moderators' pick (1).
    ASSERT_NO_FATAL_FAILURE(show({entry(QStringLiteral("Weird Wolf"), QString()),
                                  entry(QStringLiteral("Weird Wolf"), QStringLiteral("2"))}));
    const int column = CatalogueModel::ColumnAuthor;
    const QImage plainCell = cell(0, column);
    const QImage boldCell = cell(1, column);
    ASSERT_EQ(plainCell.size(), boldCell.size());
    const auto plain = inkOf(plainCell, reportRowBackground(0));
    const auto bold = inkOf(boldCell, reportRowBackground(1));
    ASSERT_GT(inkCount(plain), 20);

    int differences = 0;
    for (int y = 0; y < plainCell.height(); ++y) {
        for (int x = 0; x < plainCell.width(); ++x) {
            const bool doubled = plain[y][x] || (x > 0 && plain[y][x - 1]);
            differences += doubled != bold[y][x] ? 1 : 0;
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(inkCount(bold), inkCount(plain));
    // The colour stays that of the row: blue text.
    bool blue = false;
    for (int y = 0; y < boldCell.height(); ++y)
        for (int x = 0; x < boldCell.width(); ++x)
            blue = blue || boldCell.pixelColor(x, y) == QColor(0, 0, 255);
    EXPECT_TRUE(blue);
}

// A cut cell of a bold row ends in an ellipsis drawn once: drawn twice one
// pixel apart, its dots ran together into a line. The bold cell must be the
// plain drawing of what it shows, with the kept start of the text drawn
// again one pixel right, for one of the places the text can be cut. The
// plain drawings stand in a column wide enough that they are never cut.
TEST_F(CatalogueRowsPaint, TheEllipsisOfACutBoldCellIsDrawnOnce)
{
    if (CatalogueDelegate::hasBoldFace(view->font()))
        GTEST_SKIP() << "the list's font has a bold face here: "
                     << QFontInfo(view->font()).family().toStdString();
    const QString text = QStringLiteral("Moderators Pick");
    // The ellipsis character when the face has one, else three dots, as
    // text is elided.
    const QString ellipsis = QRawFont::fromFont(view->font()).supportsCharacter(QChar(0x2026))
                                 ? QStringLiteral("\u2026")
                                 : QStringLiteral("...");
    const auto plain = [](const QString &shown) {
        CatalogueEntry e = entry(QString(), QString());
        e.shortdesc = shown;
        return e;
    };
    // Row 0 the cut bold cell; then for each place k the plain start of the
    // text, and the plain start with the ellipsis after it.
    QList<CatalogueEntry> entries{entry(text, QStringLiteral("2"))};
    for (qsizetype k = 1; k < text.size(); ++k) {
        entries.append(plain(text.left(k)));
        entries.append(plain(text.left(k) + ellipsis));
    }
    const int cut = CatalogueModel::ColumnAuthor;
    const int whole = CatalogueModel::ColumnDescription;
    view->header()->resizeSection(cut, 60);
    view->header()->resizeSection(whole, 400);
    view->resize(1200, 800);
    ASSERT_NO_FATAL_FAILURE(show(entries));
    const int last = int(entries.size()) - 1;
    ASSERT_TRUE(view->viewport()->rect().contains(view->visualRect(model.index(last, whole))));

    const auto bold = inkOf(cell(0, cut), reportRowBackground(0));
    ASSERT_GT(inkCount(bold), 20);
    qsizetype matched = -1;
    for (qsizetype k = 1; k < text.size() && matched < 0; ++k) {
        const int headRow = int(2 * k - 1);
        const auto head = inkOf(cell(headRow, whole), reportRowBackground(headRow));
        const auto shown = inkOf(cell(headRow + 1, whole), reportRowBackground(headRow + 1));
        bool same = true;
        for (qsizetype y = 0; y < bold.size() && same; ++y)
            for (qsizetype x = 0; x < bold[y].size() && same; ++x)
                same = bold[y][x] == (shown[y][x] || (x > 0 && head[y][x - 1]));
        if (same)
            matched = k;
    }
    EXPECT_GT(matched, 0) << "no cut of the text draws the bold cell with one ellipsis";
}

TEST_F(CatalogueRowsPaint, OtherRowsAreDrawnOnce)
{
    // Hot pick, poor and unvalidated rows keep the regular face: same ink
    // as the normal row.
    CatalogueEntry unvalidated = entry(QStringLiteral("Weird Wolf"), QString());
    unvalidated.validated = QStringLiteral("false");
    ASSERT_NO_FATAL_FAILURE(show({entry(QStringLiteral("Weird Wolf"), QString()),
                                  entry(QStringLiteral("Weird Wolf"), QStringLiteral("1")),
                                  entry(QStringLiteral("Weird Wolf"), QStringLiteral("-1")), unvalidated}));
    const int column = CatalogueModel::ColumnAuthor;
    const auto normal = inkOf(cell(0, column), reportRowBackground(0));
    for (int row = 1; row < 4; ++row)
        EXPECT_TRUE(inkOf(cell(row, column), reportRowBackground(row)) == normal) << "row " << row;
}

struct FaceCase
{
    const char *family;
    bool bold;
};

class BoldFaces : public ::testing::TestWithParam<FaceCase>
{
};

TEST_P(BoldFaces, AreFoundInTheFontDatabase)
{
    const QString family = QString::fromLatin1(GetParam().family);
    if (QFontInfo(QFont(family)).family() != family)
        GTEST_SKIP() << GetParam().family << " is not installed";
    EXPECT_EQ(CatalogueDelegate::hasBoldFace(QFont(family)), GetParam().bold);
}

INSTANTIATE_TEST_SUITE_P(Fonts, BoldFaces,
                         ::testing::Values(FaceCase{"MS Sans Serif", false}, FaceCase{"DejaVu Sans", true},
                                           FaceCase{"Tahoma", true}),
                         [](const auto &info) {
                             QString name = QString::fromLatin1(info.param.family);
                             return name.remove(u' ').toStdString();
                         });

} // namespace
