// Each page of the main window begins with its title bar: the bar stands at
// the page's top edge across its whole width, with the page's caption and
// gradient, whichever page is shown.
#include "../gui/programfolders.h"
#include "app/extpanel.h"
#include "app/form3.h"
#include "partcolors.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QTest>

using namespace paintcolors;

namespace {

struct PageCase
{
    const char *name;
    QWidget *TForm3::*page;
    TExtPanel *TForm3::*bar;
    const char *caption;
    const BarLines *lines;
};

const PageCase kPages[] = {
    {"Manage", &TForm3::managepanel, &TForm3::ExtPanel1, "  Manage Mods", &kBlueBar},
    {"Download", &TForm3::downloadpanel, &TForm3::ExtPanel2, "  Download Mods", &kGreenBar},
    {"Chat", &TForm3::IRCPanel, &TForm3::ExtPanel3, "  Chat Online", &kBlueBar},
    {"Settings", &TForm3::Settingpanel, &TForm3::ExtPanel4, "  Settings", &kRedBar},
};

using PageTitleBarsTest = ProgramFolders;

TEST_F(PageTitleBarsTest, EachPageShowsItsTitleBarAtTheTop)
{
    TForm3 form(program.path());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, testsupport::windowShownMs));

    for (const PageCase &each : kPages) {
        SCOPED_TRACE(each.name);
        QWidget *page = form.*each.page;
        TExtPanel *bar = form.*each.bar;
        // Shown as the page buttons show it: alone.
        for (const PageCase &other : kPages)
            (form.*other.page)->setVisible(other.page == each.page);
        QCoreApplication::sendPostedEvents(); // the layout the change asked for

        EXPECT_EQ(bar->caption(), QString::fromLatin1(each.caption));
        EXPECT_EQ(bar->geometry(), QRect(0, 0, page->width(), 28));

        const QImage shot = grabImage(form);
        const QPoint origin = page->mapTo(&form, QPoint(0, 0));
        for (int y = 0; y < 28; ++y) {
            const std::string expected = nameOf(fromColorRef((*each.lines)[size_t(y)]));
            EXPECT_EQ(pixelAt(shot, origin.x() + page->width() - 4, origin.y() + y), expected) << "row " << y;
            EXPECT_EQ(pixelAt(shot, origin.x(), origin.y() + y), expected) << "row " << y;
        }
        EXPECT_TRUE(hasDarkPixel(shot, QRect(origin + QPoint(0, 2), QSize(200, 23))));
    }
}

} // namespace
