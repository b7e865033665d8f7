/*
 * Checks findTopLevelWindow against real X11 windows: ones Qt shows, ones made on a separate xcb
 * connection, and lookups with DISPLAY unset or pointing at no server. The tests cover exact and
 * prefix matching, letter case, titles beyond ASCII, a title set only as Latin-1 WM_NAME, a titled
 * window inside an untitled parent, and windows that go away. Qt and xcb send their changes to the
 * server in their own time, so the checks that follow a change poll through becomes instead of
 * asking once.
 */
#include "platform/windowlookup.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace {

const QString trainerTitle = QStringLiteral("Brannock By Vardel");

// Waits for the X server to agree, for changes made through Qt's own
// connection.
bool becomes(bool expected, const QString &title, TitleMatch match = TitleMatch::Exact)
{
    // Polls every 20 ms for up to 10 seconds.
    QDeadlineTimer deadline(10000);
    while (findTopLevelWindow(title, match) != expected && !deadline.hasExpired())
        QTest::qWait(20);
    // Asked once more after the loop, so the result is the last state seen even when the deadline
    // ran out.
    return findTopLevelWindow(title, match) == expected;
}

TEST(WindowLookupTest, FindsAShownWindowByItsTitle)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(trainerTitle);
    window->resize(200, 100);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::windowShownMs));

    EXPECT_TRUE(becomes(true, trainerTitle));
    // A prefix match is case-insensitive and only counts from the start of the title: "Vardel"
    // fails. An exact match fails on a trailing space, and an empty prefix finds nothing.
    EXPECT_TRUE(findTopLevelWindow(QStringLiteral("Brannock"), TitleMatch::Prefix));
    EXPECT_TRUE(findTopLevelWindow(trainerTitle, TitleMatch::Prefix));
    EXPECT_FALSE(findTopLevelWindow(QStringLiteral("Brannock")));
    EXPECT_FALSE(findTopLevelWindow(trainerTitle + u' '));
    EXPECT_TRUE(findTopLevelWindow(QStringLiteral("brannock by vardel")));
    EXPECT_TRUE(findTopLevelWindow(QStringLiteral("BRANNOCK"), TitleMatch::Prefix));
    EXPECT_FALSE(findTopLevelWindow(QStringLiteral("Vardel"), TitleMatch::Prefix));
    EXPECT_FALSE(findTopLevelWindow(QStringLiteral("Grand Theft Auto")));
    EXPECT_FALSE(findTopLevelWindow(QString(), TitleMatch::Prefix));

    // After a retitle, the new title with non-Latin-1 characters must be found, and the old one
    // must no longer match.
    window->setWindowTitle(QStringLiteral("Pelmora v1.0 \u00fc\u2713"));
    EXPECT_TRUE(becomes(true, QStringLiteral("Pelmora v1.0 \u00fc\u2713")));
    EXPECT_TRUE(findTopLevelWindow(QStringLiteral("Pelmora"), TitleMatch::Prefix));
    EXPECT_FALSE(findTopLevelWindow(trainerTitle));

    window.reset();
    // Destroying the widget removes its window, so even the prefix match must turn false.
    EXPECT_TRUE(becomes(false, QStringLiteral("Pelmora"), TitleMatch::Prefix));
}

// Windows of other programs, made on a connection of our own: one with only
// the old Latin-1 title, and one inside a nameless frame, the way a
// reparenting window manager holds it.
TEST(WindowLookupTest, FindsOldStyleTitlesAndFramedWindows)
{
    // A connection apart from Qt's, so these windows belong to another client; a null display name
    // uses DISPLAY.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto makeWindow = [&](xcb_window_t parent, const char *latin1Title) {
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Only WM_NAME is set, as 8-bit STRING bytes, so the lookup must read Latin-1 titles: byte
        // e9 must match U+00E9.
        if (latin1Title)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                8, uint32_t(strlen(latin1Title)), latin1Title);
        return window;
    };
    makeWindow(root, "GTA: Vice City \xe9");
    // The untitled frame sits on the root and the titled window inside it, so the lookup has to
    // look below the top level.
    const xcb_window_t frame = makeWindow(root, nullptr);
    makeWindow(frame, "Framed program");
    xcb_flush(connection);
    // A round trip: once this reply comes, the server has handled every request sent before it.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    EXPECT_TRUE(findTopLevelWindow(QStringLiteral("GTA: Vice City \u00e9")));
    EXPECT_TRUE(findTopLevelWindow(QStringLiteral("Framed program")));
    EXPECT_TRUE(findTopLevelWindow(QStringLiteral("Framed"), TitleMatch::Prefix));

    xcb_disconnect(connection); // its windows go with it
    EXPECT_TRUE(becomes(false, QStringLiteral("Framed program")));
    EXPECT_FALSE(findTopLevelWindow(QStringLiteral("GTA: Vice City \u00e9")));
}

TEST(WindowLookupTest, WithoutADisplayNothingIsFound)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(trainerTitle);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::windowShownMs));
    ASSERT_TRUE(becomes(true, trainerTitle));

    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    // With DISPLAY unset or pointing at no server, the lookup finds nothing. After DISPLAY is
    // restored, the same call succeeds again.
    EXPECT_FALSE(findTopLevelWindow(trainerTitle));
    qputenv("DISPLAY", ":4711"); // no server there
    EXPECT_FALSE(findTopLevelWindow(trainerTitle));
    qputenv("DISPLAY", display);
    EXPECT_TRUE(findTopLevelWindow(trainerTitle));
}

} // namespace
