// The title bars: the 28 gradient lines for the three bar colours, the plain
// fill for any other colour, the caption on its text line, the frames, and
// the accelerator switch.
#include "app/extpanel.h"
#include "partcolors.h"
#include "platform/windowsfonts.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFontInfo>
#include <QTest>
#include <optional>

using namespace paintcolors;

namespace {

constexpr int kWidth = 320;
// Right of any caption in these tests: only the bar's own colours.
constexpr int kClearFrom = 220;

struct BarCase
{
    const char *name;
    QColor color;
    std::optional<BarLines> lines; // none: plain fill
};

void PrintTo(const BarCase &bar, std::ostream *out)
{
    *out << bar.name;
}

class TitleBarColours : public ::testing::TestWithParam<BarCase>
{
};

// The designed bars: caption "  Manage Mods" in Tahoma of 19 pixels, no
// bevels, 28 pixels high. Each line covers its row across the whole bar.
TEST_P(TitleBarColours, EveryRowShowsItsLineOrTheFill)
{
    const BarCase &bar = GetParam();
    TExtPanel panel(QStringLiteral("  Manage Mods"), bar.color);
    panel.resize(kWidth, 28);
    ASSERT_EQ(panel.height(), 28);
    const QImage image = grabImage(panel);

    // The caption stays on its 23-pixel text line from row 2; right of it
    // and above and below it only the bar's colours show.
    bool captionSeen = false;
    for (int y = 0; y < 28; ++y) {
        const std::string expected = nameOf(bar.lines ? fromColorRef((*bar.lines)[size_t(y)]) : bar.color);
        const bool textLine = y >= 2 && y < 25;
        for (int x = 0; x < kWidth; ++x) {
            if (textLine && x < kClearFrom && x > 5) // the two leading spaces are clear
                captionSeen = captionSeen || pixelAt(image, x, y) != expected;
            else
                ASSERT_EQ(pixelAt(image, x, y), expected) << "row " << y << ", column " << x;
        }
    }
    EXPECT_TRUE(captionSeen);
    EXPECT_TRUE(hasDarkPixel(image, QRect(0, 2, kClearFrom, 23)));
}

INSTANTIATE_TEST_SUITE_P(Bars, TitleBarColours,
                         ::testing::Values(BarCase{"Blue", QColor(0, 0, 255), kBlueBar},
                                           BarCase{"Green", QColor(0, 128, 0), kGreenBar},
                                           BarCase{"Red", QColor(255, 0, 0), kRedBar},
                                           BarCase{"ButtonFace", QColor(0xEC, 0xE9, 0xD8), std::nullopt},
                                           BarCase{"NearlyBlue", QColor(0, 0, 254), std::nullopt},
                                           BarCase{"DarkGreen", QColor(0, 127, 0), std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TitleBar, DesignedFontResolvesToTahomaWithA23PixelLine)
{
    TExtPanel panel(QStringLiteral("  Settings"), QColor(255, 0, 0));
    EXPECT_EQ(QFontInfo(panel.font()).family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(windowsFontMetrics(panel.font()).height, 23);
}

// The Windows names the windows ask for find a font of that name, so sizes
// given for them come out as designed.
TEST(TitleBar, WindowsFontNamesResolve)
{
    for (const char *family : {"Tahoma", "MS Sans Serif"}) {
        QFont font(QString::fromLatin1(family));
        font.setPointSize(8);
        EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(family));
        font.setBold(true);
        EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(family));
    }
}

// Bevels and border shrink the area the text line is centred in, but the
// lines still run from two rows above that line, over the bevel rows.
TEST(TitleBar, BevelsAndBorderFrameTheBar)
{
    TExtPanel panel(QStringLiteral("  Chat Online"), QColor(0, 0, 255));
    panel.setBevelOuter(TExtPanel::Bevel::Lowered);
    panel.setBevelWidth(2);
    panel.setBorderWidth(1);
    panel.setBevelInner(TExtPanel::Bevel::Raised);
    panel.setFixedHeight(36);
    panel.resize(kWidth, 36);
    const QImage image = grabImage(panel);
    const std::string shadow = nameOf(panel.palette().color(QPalette::Dark));
    const std::string light = nameOf(panel.palette().color(QPalette::Light));

    const int y = 18; // a middle row, left and right of any caption
    EXPECT_EQ(pixelAt(image, 0, y), shadow);
    EXPECT_EQ(pixelAt(image, 1, y), shadow);
    EXPECT_EQ(pixelAt(image, 2, y), nameOf(QColor(0, 0, 255))); // border
    EXPECT_EQ(pixelAt(image, 3, y), light);                     // inner raised bevel
    EXPECT_EQ(pixelAt(image, kWidth - 1, y), light);
    EXPECT_EQ(pixelAt(image, kWidth - 2, y), light);
    EXPECT_EQ(pixelAt(image, kWidth - 3, y), nameOf(QColor(0, 0, 255)));
    EXPECT_EQ(pixelAt(image, kWidth - 4, y), shadow);
    // The outer bevel's far corners take its bottom-right colour.
    EXPECT_EQ(pixelAt(image, kWidth - 1, 0), light);
    EXPECT_EQ(pixelAt(image, 0, 35), light);
    EXPECT_EQ(pixelAt(image, 0, 0), shadow);

    // Two outer, one border and two inner rings leave rows 5 to 30; the
    // text line is centred there.
    const int lineHeight = windowsFontMetrics(panel.font()).height;
    const int first = (31 + 5 - lineHeight) / 2 - 2;
    for (int i = 0; i < 28; ++i) {
        if (first + i >= 0 && first + i < 36) {
            EXPECT_EQ(pixelAt(image, kWidth - 10, first + i), nameOf(fromColorRef(kBlueBar[size_t(i)])))
                << "line " << i;
        }
    }
}

// Without the accelerator switch an "&" is drawn as itself; with it, the
// character after it is underlined and the "&" disappears.
TEST(TitleBar, AmpersandShownOrTakenAsAccelerator)
{
    auto render = [](const QString &caption, bool accelerator) {
        TExtPanel panel(caption, QColor(0, 128, 0));
        panel.setShowAcceleratorChar(accelerator);
        panel.resize(kWidth, 28);
        return grabImage(panel);
    };
    EXPECT_EQ(render(QStringLiteral("  &Save"), false), render(QStringLiteral("  &&Save"), true));

    const QImage underlined = render(QStringLiteral("  &Save"), true);
    const QImage plain = render(QStringLiteral("  Save"), false);
    EXPECT_NE(underlined, plain);
    const int baseline = 2 + windowsFontMetrics(TExtPanel(QString(), Qt::green).font()).ascent;
    EXPECT_EQ(underlined.copy(0, 0, kWidth, baseline), plain.copy(0, 0, kWidth, baseline));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(TitleBar, AcceleratorSwitchRepaintsOnlyOnAChange)
{
    TExtPanel panel(QStringLiteral("  Download Mods"), QColor(0, 128, 0));
    panel.resize(kWidth, 28);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, testsupport::windowShownMs));
    QCoreApplication::sendPostedEvents(); // the paints the showing asked for
    PaintCounter counter;
    panel.installEventFilter(&counter);

    panel.setShowAcceleratorChar(false);
    QCoreApplication::sendPostedEvents(); // a repaint it asked for
    EXPECT_EQ(counter.paints, 0);

    panel.setShowAcceleratorChar(true); // painted before the call returns
    EXPECT_EQ(counter.paints, 1);
    EXPECT_TRUE(panel.showAcceleratorChar());
}

TEST(TitleBar, RightToLeftMirrorsTheCaption)
{
    TExtPanel panel(QStringLiteral("Bar"), QColor(255, 0, 0));
    panel.setLayoutDirection(Qt::RightToLeft);
    panel.resize(kWidth, 28);
    const QImage image = grabImage(panel);
    EXPECT_FALSE(hasDarkPixel(image, QRect(0, 0, kWidth / 2, 28)));
    EXPECT_TRUE(hasDarkPixel(image, QRect(kWidth / 2, 0, kWidth / 2, 28)));
}

} // namespace
