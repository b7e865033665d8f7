// The list headers: the light gradient behind every column and the empty
// rest, the blue one behind the sorted column, the captions, the raised and
// the pressed frame, and the sorted column following header clicks. Both
// flavours, on a tree view and on a table view.
#include "app/gradientheader.h"
#include "partcolors.h"
#include "testsupport.h"

#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <memory>

using namespace paintcolors;

namespace {

// Compared as "#rrggbb" names. In a raised column the top row and left edge are white and the
// right edge and bottom row are grey; a pressed column swaps the two colours.
const std::string kGrey = "#808080";
const std::string kWhite = "#ffffff";

// One parameter row. The name labels the instance and its printout, the flavour goes to
// installGradientHeader, and table picks a QTableView over a QTreeView.
struct ViewCase
{
    const char *name;
    HeaderFlavour flavour;
    bool table;
};

// Lets gtest print a parameter by its name instead of dumping its raw bytes.
void PrintTo(const ViewCase &view, std::ostream *out)
{
    *out << view.name;
}

// SetUp builds a model of three rows by five columns and shows it in a tree or a table. It gives
// four columns 100 px each, hides the fifth, installs the header and enables sorting. Each test
// then grabs the header and reads its pixels column by column.
class GradientHeaderTest : public ::testing::TestWithParam<ViewCase>
{
protected:
    void SetUp() override
    {
        model.setHorizontalHeaderLabels({QStringLiteral("Title"), QStringLiteral("Version"),
                                         QStringLiteral("Type"), QStringLiteral("Author"),
                                         QStringLiteral("filename")});
        // The rows come in the order b, c, a, so sorting by any column moves the "a" row to the
        // top. Each cell is the row title plus the column number, for example "a2".
        for (const char *title : {"b", "c", "a"}) {
            QList<QStandardItem *> row;
            for (int column = 0; column < 5; ++column)
                row.append(new QStandardItem(QString::fromLatin1(title) + QString::number(column)));
            model.appendRow(row);
        }
        if (GetParam().table) {
            auto *table = new QTableView;
            table->setModel(&model);
            view.reset(table);
        } else {
            auto *tree = new QTreeView;
            tree->setModel(&model);
            tree->setRootIsDecorated(false);
            // With the last section not stretched, column 3 keeps its 100 px and the header has an
            // empty stretch to its right, which expectColumns checks.
            tree->header()->setStretchLastSection(false);
            view.reset(tree);
        }
        // Four visible columns take 400 px of the 560 px view, which leaves space past column 3
        // for the empty-area checks.
        for (int column = 0; column < 4; ++column)
            setWidth(column, 100);
        setHidden(4);
        view->resize(560, 200);

        // Installed last: the header keeps what the view set up before.
        header = GetParam().table
                     ? installGradientHeader(static_cast<QTableView *>(view.get()), GetParam().flavour)
                     : installGradientHeader(static_cast<QTreeView *>(view.get()), GetParam().flavour);
        // Runs after installation, so the sort settings act on the gradient header rather than on
        // the view's original one.
        sortable();
        view->show();
        // Stops the test if the window is not exposed within testsupport::windowShownMs, because a
        // grab of an unshown header would be meaningless.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testsupport::windowShownMs));
    }

    // QTableView and QTreeView each declare setColumnWidth themselves, so the call is dispatched
    // on the concrete type. A failed qobject_cast means SetUp made a tree.
    void setWidth(int column, int width)
    {
        if (auto *table = qobject_cast<QTableView *>(view.get()))
            table->setColumnWidth(column, width);
        else
            static_cast<QTreeView *>(view.get())->setColumnWidth(column, width);
    }
    void setHidden(int column)
    {
        if (auto *table = qobject_cast<QTableView *>(view.get()))
            table->setColumnHidden(column, true);
        else
            static_cast<QTreeView *>(view.get())->setColumnHidden(column, true);
    }
    // Click-to-sort, with no column sorted yet.
    void sortable()
    {
        if (auto *table = qobject_cast<QTableView *>(view.get()))
            table->setSortingEnabled(true);
        else
            static_cast<QTreeView *>(view.get())->setSortingEnabled(true);
        // Section -1 clears the indicator, so no column is sorted before the first click.
        // FirstColumnIsBlueUntilTheListIsSorted shows that column 0 is still painted blue in this
        // state.
        header->setSortIndicator(-1, Qt::AscendingOrder);
    }

    // Returns the horizontal middle of the section at height 8 in viewport coordinates. With
    // column 2 at 200 and 100 px wide, the result is (250, 8).
    QPoint centreOf(int column) const
    {
        return QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, 8);
    }

    // QRect's right() is inclusive. A section at 100 with width 100 gives right() 199.
    QRect columnRect(int column) const
    {
        return QRect(header->sectionViewportPosition(column), 0, header->sectionSize(column),
                     header->height());
    }

    // The gradient rows, the caption and the frame of one column.
    void expectColumn(const QImage &image, int column, bool sorted, bool pressed)
    {
        SCOPED_TRACE(testing::Message()
                     << "column " << column << (sorted ? " sorted" : "") << (pressed ? " pressed" : ""));
        const QRect rect = columnRect(column);
        const HeaderLines &lines = sorted ? kSortedHeader : kHeader;
        // Rows y 1 to 15 are matched against the 15 table entries. Only the 40 px just left of the
        // right edge are read (x from right-40 to right-1), which keeps the caption and the frame
        // pixel out of the check.
        for (int i = 0; i < 15; ++i) {
            // An ASSERT here leaves expectColumn at the first wrong pixel, so a bad column reports
            // once instead of hundreds of times; the caller still goes on to the next column.
            for (int x = rect.right() - 40; x < rect.right(); ++x)
                ASSERT_EQ(pixelAt(image, x, 1 + i), nameOf(fromColorRef(lines[size_t(i)])))
                    << "line " << i << ", x " << x;
        }
        // The caption must put dark pixels in the box that starts 4 px in. The 3 px strip just
        // inside the left frame must have none.
        EXPECT_TRUE(hasDarkPixel(image, QRect(rect.left() + 4, 2, 40, 14)));
        EXPECT_FALSE(hasDarkPixel(image, QRect(rect.left() + 1, 1, 3, 15)));

        const std::string frame = pressed ? kGrey : kWhite;
        const std::string edge = pressed ? kWhite : kGrey;
        // Row 0 and the left edge (checked at y 0 and y 8) carry the frame colour. The right edge
        // and row 16 carry the edge colour.
        EXPECT_EQ(pixelAt(image, rect.left(), 0), frame);
        EXPECT_EQ(pixelAt(image, rect.left() + 50, 0), frame);
        EXPECT_EQ(pixelAt(image, rect.right(), 0), frame);
        EXPECT_EQ(pixelAt(image, rect.left(), 8), frame);
        EXPECT_EQ(pixelAt(image, rect.right(), 1), edge);
        EXPECT_EQ(pixelAt(image, rect.right(), 16), edge);
        EXPECT_EQ(pixelAt(image, rect.left(), 16), edge);
        EXPECT_EQ(pixelAt(image, rect.left() + 50, 16), edge);
    }

    // Takes one grab per call. sorted and pressed are column indices, and -1 means none.
    void expectColumns(int sorted, int pressed = -1)
    {
        const QImage image = grabImage(*header);
        for (int column = 0; column < 4; ++column)
            expectColumn(image, column, column == sorted, column == pressed);
        // Right of the last column: the light lines on the header's own
        // background.
        const int x = columnRect(3).right() + 20;
        ASSERT_LT(x, image.width());
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(pixelAt(image, x, 1 + i), nameOf(fromColorRef(kHeader[size_t(i)]))) << "line " << i;
        // The top row of the empty area takes the palette's Button colour, not the white frame.
        EXPECT_EQ(pixelAt(image, x, 0), nameOf(header->palette().color(QPalette::Button)));
    }

    // The model is declared before the view, so it is destroyed after the view that points to it.
    QStandardItemModel model;
    std::unique_ptr<QAbstractItemView> view;
    GradientHeader *header = nullptr;
};

TEST_P(GradientHeaderTest, KeepsTheColumnsTheViewSetUp)
{
    EXPECT_EQ(header->flavour(), GetParam().flavour);
    EXPECT_EQ(header->height(), GradientHeader::kHeight);
    EXPECT_EQ(header->sectionSize(1), 100);
    EXPECT_TRUE(header->isSectionHidden(4));
    EXPECT_FALSE(header->stretchLastSection());
}

// No sort indicator is set, yet the header reports and paints column 0 as sorted.
TEST_P(GradientHeaderTest, FirstColumnIsBlueUntilTheListIsSorted)
{
    expectColumns(0);
    EXPECT_EQ(header->sortedColumn(), 0);
}

TEST_P(GradientHeaderTest, ClickOnAColumnPaintsItAsSorted)
{
    expectColumns(0);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centreOf(2));
    EXPECT_EQ(header->sortIndicatorSection(), 2);
    // An ascending sort by column 2 puts the "a" row first.
    EXPECT_EQ(model.item(0, 2)->text(), QStringLiteral("a2")); // the view sorted by it
    expectColumns(2);
    EXPECT_EQ(header->lastSortColumn(), 2);

    // A second click on the same column keeps it sorted and only flips the order.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centreOf(2)); // reversed order
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    expectColumns(2);

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centreOf(1));
    expectColumns(1);
    EXPECT_EQ(header->lastSortColumn(), 1);
}

// Column 0 stays sorted while column 3 is held. Moving to y 38, below the header, drops the
// pressed look; moving back restores it; releasing sorts by column 3.
TEST_P(GradientHeaderTest, HeldColumnLooksPressedUntilReleased)
{
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, centreOf(3));
    EXPECT_EQ(header->pressedColumn(), 3);
    expectColumns(0, 3);
    // Off the header it looks raised again, back on the column pressed.
    QTest::mouseMove(header->viewport(), centreOf(3) + QPoint(0, 30));
    EXPECT_EQ(header->pressedColumn(), -1);
    expectColumns(0);
    QTest::mouseMove(header->viewport(), centreOf(3));
    EXPECT_EQ(header->pressedColumn(), 3);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, centreOf(3));
    EXPECT_EQ(header->pressedColumn(), -1);
    expectColumns(3);
}

TEST_P(GradientHeaderTest, PressOnTheGripBetweenColumnsPressesNone)
{
    // The left edge of section 2 is the border with section 1, so a press there starts a resize,
    // not a column press.
    const QPoint grip(header->sectionViewportPosition(2), 8);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, grip);
    EXPECT_EQ(header->pressedColumn(), -1);
    // Releases the button so that no drag stays held when the test ends.
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, grip);
}

// Four instances, each flavour on each view type. The lambda appends the case name, such as
// OnlineTable, to each test name.
INSTANTIATE_TEST_SUITE_P(Views, GradientHeaderTest,
                         ::testing::Values(ViewCase{"OfflineTree", HeaderFlavour::Offline, false},
                                           ViewCase{"OnlineTree", HeaderFlavour::Online, false},
                                           ViewCase{"OfflineTable", HeaderFlavour::Offline, true},
                                           ViewCase{"OnlineTable", HeaderFlavour::Online, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
