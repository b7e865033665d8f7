// KoxGet as the player runs it: the real program in a program folder of its
// own, a stand-in KOXM beside it that notes each start, and the web server
// on 127.0.0.1. Boxes go to stderr (KOX_TEST_BOXES=stderr).
#include "httpfixture.h"
#include "platform/core/settingsstore.h"
#include "responses.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

using testsupport::TempFolder;

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// The player's side of KoxGet's window, spoken over X directly: find the
// top-level window by its title, ask it to close as a window manager passes
// on a click on the close button, and see whether it is still shown. With
// `pid` only a window of that process counts: a window of an earlier copy
// may still be about while the X server has not yet cleaned up after it.
class XWindow
{
public:
    explicit XWindow(const QByteArray &title, qint64 pid = 0) : m_c(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const xcb_atom_t pidAtom = atom(m_c, "_NET_WM_PID");
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root), nullptr);
        const xcb_window_t *children = tree ? xcb_query_tree_children(tree) : nullptr;
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !m_window; ++i) {
            xcb_get_property_reply_t *name = xcb_get_property_reply(
                m_c,
                xcb_get_property(m_c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                nullptr);
            if (name &&
                QByteArray(static_cast<const char *>(xcb_get_property_value(name)),
                           xcb_get_property_value_length(name)) == title &&
                (pid == 0 || windowPid(children[i], pidAtom) == pid))
                m_window = children[i];
            std::free(name);
        }
        std::free(tree);
    }
    ~XWindow() { xcb_disconnect(m_c); }

    bool found() const { return m_window != 0; }

    void close()
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = atom(m_c, "WM_PROTOCOLS");
        event.data.data32[0] = atom(m_c, "WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_c);
    }

    int width() const
    {
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, m_window), nullptr);
        const int result = geometry ? geometry->width : 0;
        std::free(geometry);
        return result;
    }

    bool viewable() const
    {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, m_window), nullptr);
        const bool result = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return result;
    }

private:
    qint64 windowPid(xcb_window_t window, xcb_atom_t pidAtom) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const quint32 *>(xcb_get_property_value(reply));
        std::free(reply);
        return pid;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_window = 0;
};

const char standInScript[] =
    "#!/bin/sh\n"
    "{ echo \"args=$#:$*\"; echo \"cwd=$(pwd)\"; } >> \"$(dirname \"$0\")/started.log\"\n";

class KoxGet : public ::testing::Test
{
protected:
    HttpFixture server;
    TempFolder program;
    TempFolder config;
    QString stderrText;
    qint64 koxGetPid = 0; // the copy run() started last

    void SetUp() override
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(KOXGET_PATH), program.file("KoxGet")));
        testsupport::writeFile(program.file("KOXM"), standInScript);
        QFile::setPermissions(program.file("KOXM"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir(program.path()).mkpath("mods/kox"));
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        SettingsStore(true).writeString(QStringLiteral("Web Server"), server.baseUrl() + u'/');
    }

    QString package(const QString &id) const
    {
        return program.file(QStringLiteral("mods/kox/") + id + ".kox");
    }

    // Runs KoxGet with `arguments` while this process serves the fixture.
    // With `stayOpen` KoxGet is expected to wait for its window to be closed
    // after an error box; the window is closed once the box came, and KoxGet
    // has to end then.
    void run(const QStringList &arguments, bool stayOpen = false, const std::function<void()> &meanwhile = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KOX_TEST_BOXES", "stderr");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QDir::tempPath());
        process.start(program.file("KoxGet"), arguments);
        ASSERT_TRUE(process.waitForStarted());
        koxGetPid = process.processId();
        if (meanwhile)
            meanwhile();
        if (stayOpen) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    stderrText += QString::fromUtf8(process.readAllStandardError());
                    return stderrText.contains(QStringLiteral("KoxGet: "));
                },
                20000));
            // Its window still waits to be closed.
            XWindow window("KOXGet - Please Wait...", process.processId());
            EXPECT_TRUE(window.found() && window.viewable()) << "no window waits to be closed";
            EXPECT_EQ(process.state(), QProcess::Running) << "KoxGet ended after the error";
            // The player ends KoxGet by closing its window. Under load a
            // close request sent the moment the message came was seen to go
            // unanswered, as a click that did nothing; the player clicks
            // again, and so does this test while KoxGet runs.
            if (window.found()) {
                QElapsedTimer sinceClose;
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] {
                        if (!sinceClose.isValid() || sinceClose.elapsed() > 2000) {
                            window.close();
                            sinceClose.start();
                        }
                        return process.state() == QProcess::NotRunning;
                    },
                    20000))
                    << "KoxGet still runs";
            } else {
                process.terminate();
            }
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000))
            << "KoxGet still runs";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        stderrText += QString::fromUtf8(process.readAllStandardError());
    }

    // Whether a copy of the stand-in still runs. KoxGet has ended by now, and
    // every start it made had begun (a detached start returns once the
    // program runs): once none runs, all their notes are written.
    bool standInRunning() const
    {
        const QByteArray path = QFile::encodeName(program.file("KOXM"));
        for (const QString &process : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile commandLine(QStringLiteral("/proc/") + process + QStringLiteral("/cmdline"));
            if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(path))
                return true;
        }
        return false;
    }

    // The stand-in's notes, once every start of it has written them.
    QStringList starts(bool expected)
    {
        const QString log = program.file("started.log");
        if (expected) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    QFile file(log);
                    return file.open(QIODevice::ReadOnly) && file.readAll().contains("cwd=");
                },
                20000));
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return !standInRunning(); }, 20000));
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QStringList startedOnce() { return {QStringLiteral("args=0:"), QStringLiteral("cwd=") + program.path()}; }

    // Serves `response` for the link of "Old", whose older package is in
    // the folder: the download fails without a word, the older package
    // stays as it was and alone, and KOXM starts once all the same.
    void expectTheOlderPackageKept(const HttpFixture::Response &response)
    {
        QFile::remove(program.file("started.log"));
        server.route("/data/download.php", response);
        testsupport::writeFile(package("Old"), "older package");
        run({QStringLiteral("KOX://DOWNLOAD/Old")});
        EXPECT_EQ(testsupport::readFile(package("Old")), "older package");
        EXPECT_EQ(QDir(program.file("mods/kox")).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"Old.kox"});
        EXPECT_EQ(starts(true), startedOnce());
        EXPECT_EQ(stderrText, QString());
    }
};

} // namespace

TEST_F(KoxGet, GoodLinkStoresPackageAndStartsManager)
{
    server.route("/data/download.php", body("PACKAGE BYTES"));
    run({QStringLiteral("kox://Download/My Mod&v=2"), QStringLiteral("ignored")});

    ASSERT_EQ(server.requests().size(), 1);
    const HttpFixture::Request r = server.requests().first();
    EXPECT_EQ(r.target, "/data/download.php?f=My%20Mod%26v%3D2");
    EXPECT_EQ(r.headerValue("User-Agent"), "KOX Get");
    EXPECT_FALSE(r.hasHeader("Proxy-Authorization"));
    EXPECT_EQ(testsupport::readFile(package("My Mod&v=2")), "PACKAGE BYTES");
    EXPECT_EQ(QDir(program.file("mods/kox")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"My Mod&v=2.kox"});
    EXPECT_EQ(starts(true), startedOnce());
    EXPECT_EQ(stderrText, QString());
}

TEST_F(KoxGet, NotFoundHeaderStoresNothing)
{
    HttpFixture::Response notFound = body("not a package");
    notFound.headers = {{"KOX", "404 Not Found"}};
    server.route("/data/download.php", notFound);
    testsupport::writeFile(package("Old"), "older package");
    run({QStringLiteral("KOX://DOWNLOAD/Old")});

    EXPECT_TRUE(stderrText.contains(QStringLiteral("KOXGet - Error: Error Mod not found in database")))
        << stderrText.toStdString();
    EXPECT_EQ(testsupport::readFile(package("Old")), "older package");
    EXPECT_EQ(QDir(program.file("mods/kox")).entryList(QDir::Files | QDir::Hidden), QStringList{"Old.kox"});
    EXPECT_EQ(starts(true), startedOnce());
}

TEST_F(KoxGet, FailedDownloadsKeepOlderPackage)
{
    HttpFixture::Response dropped;
    dropped.generatedBodySize = 500000;
    dropped.dropAfterBytes = 10000;
    HttpFixture::Response serverError = body("<html>error</html>");
    serverError.status = 500;
    serverError.reason = "Internal Server Error";
    for (const HttpFixture::Response &response : {dropped, serverError}) {
        SCOPED_TRACE(response.status);
        expectTheOlderPackageKept(response);
    }
}

// A server that takes the request and then goes quiet, before its reply or
// in the middle of the body, fails the download within the silence limit as
// a refused connection does, and one that trickles within the low-speed
// limit; the next link goes through.
TEST_F(KoxGet, AQuietServerFailsTheDownloadWithinTheLimit)
{
    qputenv("KOX_TEST_SILENCE_MS", "1500");
    qputenv("KOX_TEST_LOW_SPEED_MS", "2000");
    HttpFixture::Response silent;
    silent.silent = true;
    HttpFixture::Response stalled;
    stalled.generatedBodySize = 200000;
    stalled.stallAfterBytes = 5000;
    const struct
    {
        const char *name;
        HttpFixture::Response response;
    } cases[] = {{"silent", silent}, {"stalled", stalled}, {"trickling", trickling()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectTheOlderPackageKept(c.response);
    }
    server.route("/data/download.php", body("NEW PACKAGE"));
    run({QStringLiteral("KOX://DOWNLOAD/Old")});
    EXPECT_EQ(testsupport::readFile(package("Old")), "NEW PACKAGE");
    qunsetenv("KOX_TEST_SILENCE_MS");
    qunsetenv("KOX_TEST_LOW_SPEED_MS");
}

// The "Invalid request" box is wide enough for its caption in a bold title
// font beside three title bar buttons, so no window manager cuts it.
TEST_F(KoxGet, TheErrorBoxShowsItsCaptionWhole)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("KOX_TEST_BOXES");
    process.setProcessEnvironment(env);
    process.start(program.file("KoxGet"), {});
    ASSERT_TRUE(process.waitForStarted());
    std::unique_ptr<XWindow> box;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            box = std::make_unique<XWindow>("KOXGet - Error", process.processId());
            return box->found() && box->viewable();
        },
        20000));
    QFont title = QApplication::font("QMdiSubWindowTitleBar");
    title.setBold(true);
    EXPECT_GE(box->width(), QFontMetrics(title).horizontalAdvance(QStringLiteral("KOXGet - Error")) + 3 * 32);
    box->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(starts(false), QStringList());
}

TEST_F(KoxGet, BadLinksAreRefused)
{
    server.route("/data/download.php", body("PACKAGE"));
    const QStringList links = {
        QString(),
        QStringLiteral("http://127.0.0.1/data/download.php?f=x"),
        QStringLiteral("KOX://DOWNLOA"),
        QStringLiteral("KOX:/DOWNLOAD/abc"),
        QStringLiteral("KOX://DOWNLOAD/"),
        QStringLiteral("KOX://DOWNLOAD/."),
        QStringLiteral("KOX://DOWNLOAD/.."),
        QStringLiteral("KOX://DOWNLOAD/../../KOXM"),
        QStringLiteral("KOX://DOWNLOAD/sub/pack"),
        QStringLiteral("KOX://DOWNLOAD/..\\pack"),
        QStringLiteral("KOX://DOWNLOAD/c:pack"),
        QStringLiteral("KOX://DOWNLOAD//etc/passwd"),
    };
    for (const QString &link : links) {
        SCOPED_TRACE(link.toStdString());
        stderrText.clear();
        run(link.isNull() ? QStringList() : QStringList{link});
        EXPECT_EQ(stderrText, QStringLiteral("KOXGet - Error: Invalid request\n"));
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(QDir(program.file("mods/kox")).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(starts(false), QStringList());
}

TEST_F(KoxGet, ManagerWindowOpenIsNotStartedAgain)
{
    QWidget manager;
    manager.setWindowTitle(QStringLiteral("pelmora v9"));
    manager.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager, testsupport::windowShownMs));
    server.route("/data/download.php", body("PACKAGE"));
    run({QStringLiteral("KOX://DOWNLOAD/Pack")});
    EXPECT_EQ(testsupport::readFile(package("Pack")), "PACKAGE");
    EXPECT_EQ(starts(false), QStringList());
}

TEST_F(KoxGet, LongIdIsCutTo2000)
{
    server.route("/data/download.php", body("PACKAGE"));
    const QString id = QString(2005, u'a');
    // No file system takes a name of 2004 characters: the error box comes
    // and KoxGet waits for its window to be closed.
    run({QStringLiteral("KOX://DOWNLOAD/") + id}, true);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().target, "/data/download.php?f=" + QByteArray(2000, 'a'));
    EXPECT_TRUE(stderrText.contains(QStringLiteral("KoxGet: Cannot create file ") + package(id.left(2000))))
        << stderrText.toStdString();
    EXPECT_EQ(starts(false), QStringList());
}

TEST_F(KoxGet, MissingPackageFolderIsAnErrorAndNotCreated)
{
    ASSERT_TRUE(QDir(program.file("mods/kox")).removeRecursively());
    server.route("/data/download.php", body("PACKAGE"));
    run({QStringLiteral("KOX://DOWNLOAD/Pack")}, true);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(stderrText, QStringLiteral("KoxGet: Cannot create file %1\n").arg(package("Pack")));
    EXPECT_FALSE(QFileInfo::exists(program.file("mods/kox")));
    EXPECT_EQ(starts(false), QStringList());
}

TEST_F(KoxGet, ClosingTheWindowDoesNotStopTheDownload)
{
    HttpFixture::Response slow;
    slow.generatedBodySize = 150 * 1024;
    slow.delayMsPerChunk = 10; // about a second and a half
    server.route("/data/download.php", slow);
    run({QStringLiteral("KOX://DOWNLOAD/Slow")}, false, [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().isEmpty(); }, 20000));
        XWindow window("KOXGet - Please Wait...", koxGetPid);
        ASSERT_TRUE(window.found());
        EXPECT_TRUE(window.viewable());
        window.close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.viewable(); }, 5000)) << "the window did not close";
    });
    EXPECT_EQ(testsupport::readFile(package("Slow")), HttpFixture::generatedBody(slow.generatedBodySize));
    EXPECT_EQ(starts(true), startedOnce());
}
