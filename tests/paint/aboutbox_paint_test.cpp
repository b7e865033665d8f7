// The about box's product name as it is drawn: blue and in bold "Tahoma".
#include "app/form4.h"
#include "testsupport.h"

#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// How much ink a grabbed widget shows: each pixel's distance from the
// top-left one, the background, summed.
int inkAmount(QWidget &widget)
{
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background = image.pixelColor(0, 0);
    int amount = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            amount +=
                std::max({std::abs(c.red() - background.red()), std::abs(c.green() - background.green()),
                          std::abs(c.blue() - background.blue())});
        }
    return amount;
}

TEST(AboutBox, ProductNameIsBlueBoldTahoma)
{
    TForm4 about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, testsupport::windowShownMs));
    auto *product = about.findChild<QLabel *>(QStringLiteral("Label1"));
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->text(), QStringLiteral("Kox Manager"));
    EXPECT_TRUE(product->alignment() & Qt::AlignRight);

    const QFont font = product->font();
    EXPECT_EQ(font.family(), QStringLiteral("Tahoma"));
    EXPECT_TRUE(font.bold());
    EXPECT_GE(QFontInfo(font).weight(), int(QFont::DemiBold));
    EXPECT_EQ(product->palette().color(QPalette::WindowText), QColor(0, 0, 255));

    // It looks bold: heavier than the same name in the regular weight, also
    // where the bold face of "Tahoma" has the regular outlines.
    QLabel regular(product->text());
    QFont regularFont = font;
    regularFont.setBold(false);
    regular.setFont(regularFont);
    regular.setPalette(product->palette());
    regular.resize(product->size());
    EXPECT_GT(inkAmount(*product), inkAmount(regular) * 12 / 10);

    // The ink is blue: its darkest pixel has far more blue than red or green.
    const QImage drawn = product->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QColor darkest = Qt::white;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (drawn.pixelColor(x, y).lightness() < darkest.lightness())
                darkest = drawn.pixelColor(x, y);
    EXPECT_GT(darkest.blue(), 200);
    EXPECT_LT(darkest.red(), 80);
    EXPECT_LT(darkest.green(), 80);
}

} // namespace
