// Tooltips of the catalogue list: a cell shows its whole text as a tooltip
// only when the column is too narrow for it.
#include "app/downloadpage.h"
#include "catalogueview.h"
#include "testsupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::waitUntil;

// kLong is long enough that the tests expect it cut in the 100 px title column, yet it fits whole
// in the 600 px description column.
const QString kLong = QStringLiteral("A title far too long for a column of one hundred pixels");

// One cell to probe: cut says the full text is expected as the tooltip, otherwise no tooltip at
// all.
struct TooltipCase
{
    const char *name;
    int column;
    QString text;
    bool buzzTwo; // a bold row
    bool cut;
};

// GoogleTest calls this to print a parameter in failure messages, so only the case's name shows.
void PrintTo(const TooltipCase &c, std::ostream *out)
{
    *out << c.name;
}

class CatalogueTooltips : public ::testing::TestWithParam<TooltipCase>
{
protected:
    // Widths are fixed so each case's outcome depends on the text alone: title 100 px, author 75
    // px, description 600 px, 775 px in all inside a 1200 px view, so every column is on screen.
    void SetUp() override
    {
        view = testsupport::catalogueView(model);
        view->setTextElideMode(Qt::ElideRight);
        view->header()->resizeSection(CatalogueModel::ColumnTitle, 100);
        view->header()->resizeSection(CatalogueModel::ColumnAuthor, 75);
        view->header()->resizeSection(CatalogueModel::ColumnDescription, 600);
        view->resize(1200, 200);
    }

    // The tooltip the list shows for the cell, or nothing.
    std::optional<QString> tooltipAt(int row, int column)
    {
        // A tooltip left from the previous case is hidden first, so a visible one afterwards can
        // only come from this cell.
        QToolTip::hideText();
        EXPECT_TRUE(waitUntil([] { return !QToolTip::isVisible(); }));
        // The event is built by hand at the cell's centre, with viewport and global positions, and
        // sent synchronously, so visibility can be checked right after.
        const QPoint at = view->visualRect(model.index(row, column)).center();
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        if (!QToolTip::isVisible())
            return std::nullopt;
        return QToolTip::text();
    }

    CatalogueModel model{nullptr};
    std::unique_ptr<QTreeView> view;
};

TEST_P(CatalogueTooltips, OnlyForCutTexts)
{
    const TooltipCase &c = GetParam();
    CatalogueEntry e;
    e.validated = QStringLiteral("1");
    e.buzz = c.buzzTwo ? QStringLiteral("2") : QString();
    // The same text goes into all three columns, so only the chosen column's width decides whether
    // it is cut.
    e.title = e.author = e.shortdesc = c.text;
    model.setEntries({{e, false, 0}});
    view->show();
    // Waiting for exposure gives the view real geometry, which visualRect in tooltipAt needs.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testsupport::windowShownMs));

    const std::optional<QString> tip = tooltipAt(0, c.column);
    if (c.cut)
        EXPECT_EQ(tip, c.text);
    else
        EXPECT_EQ(tip, std::nullopt);
}

// The last argument names each instance by the case's name; the empty cell expects no tooltip even
// at 75 px.
INSTANTIATE_TEST_SUITE_P(
    Cells, CatalogueTooltips,
    ::testing::Values(
        TooltipCase{"ShortTitle", CatalogueModel::ColumnTitle, QStringLiteral("Car"), false, false},
        TooltipCase{"LongTitle", CatalogueModel::ColumnTitle, kLong, false, true},
        TooltipCase{"ShortBoldTitle", CatalogueModel::ColumnTitle, QStringLiteral("Car"), true, false},
        TooltipCase{"LongBoldTitle", CatalogueModel::ColumnTitle, kLong, true, true},
        TooltipCase{"ShortAuthor", CatalogueModel::ColumnAuthor, QStringLiteral("Ann"), false, false},
        TooltipCase{"LongAuthor", CatalogueModel::ColumnAuthor, QStringLiteral("Somebody With A Long Name"),
                    false, true},
        TooltipCase{"LongTextInAWideColumn", CatalogueModel::ColumnDescription, kLong, false, false},
        TooltipCase{"EmptyCell", CatalogueModel::ColumnAuthor, QString(), false, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
