// Window sizes as the window system sees them under a real window manager:
// the sizes the program gives as outer sizes include the frame.
#include "app/form3.h"
#include "installer/ui/carchoice.h"
#include "installer/ui/debug.h"
#include "programfolders.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace {

xcb_connection_t *x11()
{
    static xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    return connection;
}

// The size of the top-level X window that holds `window`: the window
// manager's frame when there is one.
QSize outerSizeFromServer(QWidget *window)
{
    xcb_window_t current = xcb_window_t(window->winId());
    for (;;) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(x11(), xcb_query_tree(x11(), current), nullptr);
        if (!tree)
            return {};
        const xcb_window_t parent = tree->parent, root = tree->root;
        free(tree);
        if (parent == root || parent == XCB_NONE)
            break;
        current = parent;
    }
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(x11(), xcb_get_geometry(x11(), current), nullptr);
    if (!geometry)
        return {};
    const QSize size(geometry->width + 2 * geometry->border_width,
                     geometry->height + 2 * geometry->border_width);
    free(geometry);
    return size;
}

// Whether a window manager has taken the screen: it names its check window
// on the root once it handles the windows shown from then on (it owns WM_S0
// a little earlier).
bool windowManagerRunning()
{
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(x11(), xcb_intern_atom(x11(), 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x11())).data->root;
    xcb_get_property_reply_t *property = xcb_get_property_reply(
        x11(), xcb_get_property(x11(), 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    free(atom);
    const bool named = property && xcb_get_property_value_length(property) > 0;
    free(property);
    return named;
}

class WindowSizeTest : public ProgramFolders
{
protected:
    static void SetUpTestSuite()
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            return;
        s_windowManager = new QProcess;
        s_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        s_windowManager->start(openbox, {QStringLiteral("--sm-disable")});
        s_windowManager->waitForStarted();
        EXPECT_TRUE(testsupport::waitUntil(windowManagerRunning, 30000)) << "openbox did not take the screen";
    }

    static void TearDownTestSuite()
    {
        if (!s_windowManager)
            return;
        s_windowManager->terminate();
        s_windowManager->waitForFinished(3000);
        delete s_windowManager;
        s_windowManager = nullptr;
    }

    void SetUp() override
    {
        if (!s_windowManager)
            GTEST_SKIP() << "openbox is not installed";
        ProgramFolders::SetUp();
    }

    // Shows `window`, waits until the window manager has framed it and the
    // client size has been corrected so that the outer size is `expected`,
    // and returns the outer size (the last one seen when it never was).
    static QSize shownOuterSize(QWidget *window, const QSize &expected)
    {
        // The window manager is another process: on a busy machine it may
        // take its time.
        constexpr int limit = 30000;
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window, limit));
        const bool framed = testsupport::waitUntil(
            [window] { return !window->windowHandle()->frameMargins().isNull(); }, limit);
        EXPECT_TRUE(framed) << "the window manager did not frame the window";
        QSize outer;
        testsupport::waitUntil(
            [&] {
                outer = outerSizeFromServer(window);
                return outer == expected;
            },
            limit);
        return outer;
    }

    static QProcess *s_windowManager;
};

QProcess *WindowSizeTest::s_windowManager = nullptr;

TEST_F(WindowSizeTest, OuterSizesIncludeTheFrame)
{
    auto main = std::make_unique<TForm3>(program.path());
    EXPECT_EQ(shownOuterSize(main.get(), QSize(777, 443)), QSize(777, 443));
    // The outer size is also the smallest the main window can be made.
    const QMargins frame = main->windowHandle()->frameMargins();
    EXPECT_EQ(main->minimumSize(),
              QSize(777 - frame.left() - frame.right(), 443 - frame.top() - frame.bottom()));

    Tdebug log;
    EXPECT_EQ(shownOuterSize(&log, QSize(415, 492)), QSize(415, 492));

    TForm7 carChoice;
    EXPECT_EQ(shownOuterSize(&carChoice, QSize(342, 297)), QSize(342, 297));
}

} // namespace
