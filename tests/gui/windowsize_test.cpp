// Window sizes and places as the window system sees them under a real window
// manager: the sizes the program gives as outer sizes include the frame, and
// a box comes up over the window it belongs to.
#include "app/form3.h"
#include "installer/ui/carchoice.h"
#include "installer/ui/debug.h"
#include "programfolders.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace {

xcb_connection_t *x11()
{
    static xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    return connection;
}

// What the X server holds for a program's window: whether it is shown,
// whether a window manager put it in a frame, the size and place on the
// screen of the top-level window that holds it (the frame when there is one)
// and its own size.
struct ServerWindow
{
    bool viewable = false;
    bool framed = false;
    QSize outer;
    QPoint outerPosition;
    QSize client;
};

QSize sizeOnServer(xcb_window_t window)
{
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(x11(), xcb_get_geometry(x11(), window), nullptr);
    if (!geometry)
        return {};
    const QSize size(geometry->width + 2 * geometry->border_width,
                     geometry->height + 2 * geometry->border_width);
    free(geometry);
    return size;
}

ServerWindow serverWindow(QWidget *window)
{
    ServerWindow result;
    const xcb_window_t client = xcb_window_t(window->winId());
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(x11(), xcb_get_window_attributes(x11(), client), nullptr);
    result.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    xcb_window_t top = client;
    for (;;) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(x11(), xcb_query_tree(x11(), top), nullptr);
        if (!tree)
            return {};
        const xcb_window_t parent = tree->parent, root = tree->root;
        free(tree);
        if (parent == root || parent == XCB_NONE)
            break;
        top = parent;
    }
    result.framed = top != client;
    result.outer = sizeOnServer(top);
    result.client = sizeOnServer(client);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x11())).data->root;
    if (xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(
            x11(), xcb_translate_coordinates(x11(), top, root, 0, 0), nullptr)) {
        result.outerPosition = QPoint(place->dst_x, place->dst_y);
        free(place);
    }
    return result;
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

// Whether the window manager frames windows yet. Openbox names its check
// window before it handles every map request: on a busy machine a window
// shown just then was left unmapped. A window of our own is shown until it
// is framed; a request that went unanswered for a while is made again.
bool windowManagerFrames()
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x11())).data;
    const xcb_window_t probe = xcb_generate_id(x11());
    xcb_create_window(x11(), XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 40, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const auto framed = [&] {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(x11(), xcb_query_tree(x11(), probe), nullptr);
        const bool result = tree && tree->parent != tree->root && tree->parent != XCB_NONE;
        free(tree);
        return result;
    };
    bool done = false;
    for (int attempt = 0; attempt < 12 && !done; ++attempt) {
        xcb_unmap_window(x11(), probe);
        xcb_map_window(x11(), probe);
        xcb_flush(x11());
        done = testsupport::waitUntil(framed, 5000);
    }
    xcb_destroy_window(x11(), probe);
    xcb_flush(x11());
    return done;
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
        EXPECT_TRUE(testsupport::waitUntil(windowManagerRunning, 60000)) << "openbox did not take the screen";
        EXPECT_TRUE(windowManagerFrames()) << "openbox frames no window";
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
    // The X server is asked rather than Qt: Qt learns of the frame and of
    // the exposure only from events the window manager may send late, or
    // not at all when it has nothing to change, and the server's state is
    // what the player sees.
    static QSize shownOuterSize(QWidget *window, const QSize &expected)
    {
        // The window manager is another process: on a busy machine it may
        // take its time.
        constexpr int limit = 60000;
        window->show();
        ServerWindow seen;
        testsupport::waitUntil(
            [&] {
                seen = serverWindow(window);
                // The client's own size settles last, once the correction
                // for the frame has reached the server.
                return seen.viewable && seen.framed && seen.outer == expected &&
                       seen.client == window->size();
            },
            limit);
        EXPECT_TRUE(seen.viewable) << "the window was not shown: " << window->objectName().toStdString();
        EXPECT_TRUE(seen.framed) << "the window manager did not frame the window";
        return seen.outer;
    }

    static QProcess *s_windowManager;
};

QProcess *WindowSizeTest::s_windowManager = nullptr;

TEST_F(WindowSizeTest, OuterSizesIncludeTheFrame)
{
    auto main = std::make_unique<TForm3>(program.path());
    EXPECT_EQ(shownOuterSize(main.get(), QSize(777, 443)), QSize(777, 443));
    // The outer size is also the smallest the main window can be made.
    EXPECT_EQ(main->minimumSize(), serverWindow(main.get()).client);

    Tdebug log;
    EXPECT_EQ(shownOuterSize(&log, QSize(415, 492)), QSize(415, 492));

    TForm7 carChoice;
    EXPECT_EQ(shownOuterSize(&carChoice, QSize(342, 297)), QSize(342, 297));
}

// The log window's "Error" box comes up over the main window, although the
// log, its owner, is still hidden where it was made.
TEST_F(WindowSizeTest, TheInstallErrorBoxIsCentredOverTheMainWindow)
{
    QWidget main;
    main.resize(600, 400);
    // Well away from the screen's corner, where a hidden window stands.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    main.move(screen.right() - 650, screen.bottom() - 450);
    main.show();
    ServerWindow mainSeen;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            mainSeen = serverWindow(&main);
            return mainSeen.viewable && mainSeen.framed;
        },
        60000));

    Tdebug log;
    log.setCentreOn(&main);
    for (const char *line : {"Installing...", "ERROR - Cannot copy a.txt", "All Done"})
        log.addLine(QString::fromLatin1(line));
    QMessageBox *box = log.findChild<QMessageBox *>();
    ASSERT_NE(box, nullptr);
    ServerWindow boxSeen;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            boxSeen = serverWindow(box);
            mainSeen = serverWindow(&main);
            return boxSeen.viewable && boxSeen.framed && boxSeen.outer.height() > boxSeen.client.height();
        },
        60000));
    const QPoint mainCentre =
        mainSeen.outerPosition + QPoint(mainSeen.outer.width(), mainSeen.outer.height()) / 2;
    const QPoint boxCentre =
        boxSeen.outerPosition + QPoint(boxSeen.outer.width(), boxSeen.outer.height()) / 2;
    EXPECT_LE((boxCentre - mainCentre).manhattanLength(), 8)
        << "box centre " << boxCentre.x() << "," << boxCentre.y() << ", main window centre " << mainCentre.x()
        << "," << mainCentre.y();
    box->accept();
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.isVisible(); }));
}

} // namespace
