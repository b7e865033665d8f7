// The HTTP client and the download dialog against a local fixture server:
// what goes on the wire, what lands on disk, and what every way out leaves.
#include "app/download/form2.h"
#include "app/download/progresstext.h"
#include "httpfixture.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "responses.h"
#include "testsupport.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

using testsupport::errorOf;
using testsupport::TempFolder;

namespace {

// Starts a download and spins the event loop for up to 20 seconds until its done callback runs. A
// second call of the callback fails the test. On a timeout an empty GetFileResult comes back, so
// the caller's checks fail instead of reading a missing value.
GetFileResult fetch(TForm2 &form, QWidget *sender, bool showProgress, const QString &url, const QString &file)
{
    std::optional<GetFileResult> result;
    EXPECT_TRUE(form.getfile(sender, showProgress, url, file, [&](const GetFileResult &r) {
        EXPECT_FALSE(result.has_value()) << "done called twice";
        result = r;
    }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    return result.value_or(GetFileResult{});
}

// Returns the header text of one version check, or no value if versionChecked does not arrive
// within 20 seconds.
std::optional<QString> header(TForm2 &form, const QString &url)
{
    std::optional<QString> text;
    QMetaObject::Connection heard = QObject::connect(form.service(), &DownloadService::versionChecked,
                                                     [&](bool, const QString &h) { text = h; });
    EXPECT_TRUE(form.service()->checkVersion(url));
    EXPECT_TRUE(QTest::qWaitFor([&] { return text.has_value(); }, 20000));
    // Disconnecting keeps a later versionChecked from writing into `text` after this function has
    // returned.
    QObject::disconnect(heard);
    return text;
}

QStringList folderEntries(const QString &path)
{
    // Hidden files are listed too, so a left-over dot file of a transfer would show in the checks
    // that the folder holds only the expected files.
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(ProgressText, FormatsOfTheDisplay)
{
    struct Case
    {
        qint64 received;
        int maximum;
        qint64 chunk;
        double interval;
        const char *rec, *speed, *time;
    };
    // Worked through the first case: 4096 bytes are 4.00kB of 8192 = 8.00kB, 50%; 1024 bytes in
    // 0.5 s give 2048 B/s = 2.00kB/s; the 4096 bytes left take 4096 / 2048 = 2 s. In the second,
    // 512 / 8192 = 6.25% prints as " 6%", and the 7680 bytes left at 2048 B/s take 3.75 s, shown
    // as 4s.
    const Case cases[] = {
        {4096, 8192, 1024, 0.5, "Downloaded : 4.00kB of 8.00kB (50%)", "Speed : 2.00kB/s", "Time : 2s"},
        {512, 8192, 512, 0.25, "Downloaded : 0.50kB of 8.00kB ( 6%)", "Speed : 2.00kB/s", "Time : 4s"},
        // A half goes to the even number: 2.5% and 3.5%.
        {1024, 40960, 1, 1.0, "Downloaded : 1.00kB of 40.00kB ( 2%)", "Speed : 0.00kB/s", "Time : 39936s"},
        {7, 200, 1, 1.0, "Downloaded : 0.01kB of 0.20kB ( 4%)", "Speed : 0.00kB/s", "Time : 193s"},
        {3145728, 3145728, 65536, 0.05, "Downloaded : 3072.00kB of 3072.00kB (100%)", "Speed : 1280.00kB/s",
         "Time : 0s"},
        // Without bytes or time since the previous notice only the amount changes.
        {2048, 8192, 0, 0.5, "Downloaded : 2.00kB of 8.00kB (25%)", "", ""},
        {2048, 8192, 10, 0.0, "Downloaded : 2.00kB of 8.00kB (25%)", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rec);
        // In the fourth case 7 and 200 bytes are 0.0068 and 0.195 kB, shown as 0.01 and 0.20; in
        // the fifth, 65536 bytes in 0.05 s make 1310720 B/s = 1280.00kB/s.
        const ProgressLines lines = progressLines(c.received, c.maximum, c.chunk, c.interval);
        EXPECT_TRUE(lines.show);
        EXPECT_EQ(lines.received, QString::fromLatin1(c.rec));
        EXPECT_EQ(lines.speed, QString::fromLatin1(c.speed));
        EXPECT_EQ(lines.timeLeft, QString::fromLatin1(c.time));
    }
    // The bar's maximum must exceed the chunk for anything to show.
    EXPECT_FALSE(progressLines(100, 100, 100, 1).show);
    EXPECT_FALSE(progressLines(50, 100, 200, 1).show);
}

TEST(ProgressText, MaximumFromContentLength)
{
    struct Case
    {
        const char *headers;
        qint64 current, expected;
    };
    // An exact "Content-Length" made of digits that fits a qint64 replaces the current value, so
    // 2147483648 counts although it passes the 32-bit range. The 20-digit value, a lowercase name,
    // trailing letters, a sign or a missing header leave `current` as it was. A length of zero
    // does replace it.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n", 100, 8192},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", 100, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n", 100, 2147483647},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n", 77, 2147483648},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n", 77, 77},
        {"HTTP/1.1 200 OK\r\ncontent-length: 8192\r\n", 100, 100}, // the case counts
        {"HTTP/1.1 200 OK\r\nContent-Length: 12ab\r\n", 100, 100},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n", 100, 100},
        {"HTTP/1.1 200 OK\r\n", 5000, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(progressMaximum(QString::fromLatin1(c.headers), c.current), c.expected);
    }
}

TEST(ProxySettings, PortTextAndDefaults)
{
    // The host is given with blanks around it and comes back trimmed.
    HttpProxySettings s{true, QStringLiteral(" proxy.local "), QStringLiteral("3128"), QStringLiteral("u"),
                        QStringLiteral("p")};
    TAdvHttp::Proxy p = proxyFromSettings(s);
    EXPECT_EQ(p.host, QStringLiteral("proxy.local"));
    EXPECT_EQ(p.port, 3128);
    s.port = QStringLiteral("0");
    // A port of 0 falls back to 80.
    EXPECT_EQ(proxyFromSettings(s).port, 80);
    s.enabled = false;
    // With the proxy off, the bad port raises no error and the host comes back empty.
    s.port = QStringLiteral("junk");
    EXPECT_TRUE(proxyFromSettings(s).host.isEmpty());
    s.enabled = true;
    // Each text is rejected with the same message naming it: not a number, empty, two numbers,
    // 65536 past the 16-bit port range, a negative and a fraction.
    for (const char *bad : {"junk", "", "80 80", "65536", "-1", "8.5"}) {
        s.port = QString::fromLatin1(bad);
        EXPECT_EQ(errorOf([&] { proxyFromSettings(s); }),
                  QStringLiteral("'%1' is not a valid integer value").arg(s.port))
            << bad;
    }
}

// Members are built in the order declared: `folder` before `target`, which takes its path from it,
// and `mainWindow` before `form`, which gets a pointer to it. Moving a member above the one it
// uses would read an object not yet built.
class Download : public ::testing::Test
{
protected:
    HttpFixture server;
    TempFolder folder;
    QWidget mainWindow;
    TForm2 form{&mainWindow};
    QString target = folder.file(QStringLiteral("pack.kox"));

    void SetUp() override
    {
        // The main window is shown, so a test can see it disabled while a download runs and
        // enabled again after.
        mainWindow.resize(400, 300);
        mainWindow.show();
    }
    QString url(const char *path) const { return server.baseUrl() + QLatin1String(path); }
};

TEST_F(Download, RequestAsSentAndFileInPlace)
{
    // The first reply sets a cookie; the later request must not send it back, as the Cookie check
    // below expects.
    HttpFixture::Response first = body("first");
    first.headers = {{"Set-Cookie", "session=abc; Path=/"}};
    server.route("/cookie", first);
    HttpFixture::Response big;
    // 3 MiB are 3072.00kB, the figure the last progress text below shows.
    big.generatedBodySize = 3 * 1024 * 1024;
    server.route("/data/big.kox", big);
    testsupport::writeFile(target, "older package");

    ASSERT_TRUE(fetch(form, &mainWindow, false, url("/cookie"), folder.file("c.txt")).ok);

    std::optional<GetFileResult> result;
    ASSERT_TRUE(form.getfile(&mainWindow, true, url("/data/big.kox?x=1"), target,
                             [&](const GetFileResult &r) { result = r; }));
    // While the download runs the main window is disabled, the dialog shown and the form busy; a
    // second getfile is refused with false and its callback never runs.
    EXPECT_FALSE(mainWindow.isEnabled());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.busy());
    EXPECT_FALSE(form.getfile(&mainWindow, true, url("/x"), target,
                              [](const GetFileResult &) { ADD_FAILURE() << "a second request ran"; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->error.isEmpty());
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_FALSE(form.isVisible());
    // The older package is replaced whole, and the folder holds no file beyond the two targets.
    EXPECT_EQ(testsupport::readFile(target), HttpFixture::generatedBody(big.generatedBodySize));
    EXPECT_EQ(folderEntries(folder.path()), (QStringList{"c.txt", "pack.kox"}));

    // The bar takes Content-Length as its maximum; the last notice shows all.
    EXPECT_EQ(form.findChild<QProgressBar *>("pb")->maximum(), 3 * 1024 * 1024);
    EXPECT_EQ(form.findChild<QLabel *>("l_rec")->text(),
              QStringLiteral("Downloaded : 3072.00kB of 3072.00kB (100%)"));

    const QList<HttpFixture::Request> requests = server.requests();
    // Two requests reach the server, the cookie one and the big one; the refused getfile sent
    // none.
    ASSERT_EQ(requests.size(), 2);
    const HttpFixture::Request &r = requests.last();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/data/big.kox?x=1");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.headerValue("User-Agent"), "KOX Manager");
    EXPECT_EQ(r.headerValue("Pragma"), "no-cache");
    EXPECT_EQ(r.headerValue("Accept-Encoding"), "identity");
    EXPECT_EQ(r.headerValue("Connection").toLower(), "keep-alive");
    EXPECT_FALSE(r.hasHeader("Cookie"));
    EXPECT_FALSE(r.hasHeader("Proxy-Authorization"));
}

TEST_F(Download, RedirectToAnotherPort)
{
    // A second fixture listens on another port, and the first answers 302 with a Location there;
    // the redirected request still carries the client's User-Agent.
    HttpFixture other;
    other.route("/real.kox", body("moved body"));
    HttpFixture::Response moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.headers = {{"Location", (other.baseUrl() + QStringLiteral("/real.kox")).toLatin1()}};
    server.route("/old.kox", moved);

    const GetFileResult result = fetch(form, &mainWindow, false, url("/old.kox"), target);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(testsupport::readFile(target), "moved body");
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_EQ(other.requests().first().headerValue("User-Agent"), "KOX Manager");
}

// Every failure leaves no file behind and an older file of the name as it was.
TEST_F(Download, FailuresKeepTheOlderFile)
{
    struct Case
    {
        const char *name;
        HttpFixture::Response response;
        QString url;
        // The cases where no HTTP reply is read expect status 0.
        int status;
        QString error;
        std::function<HttpProxySettings()> proxy;
    };
    HttpFixture::Response auth = body("who are you");
    auth.status = 401;
    auth.reason = "Unauthorized";
    auth.headers = {{"WWW-Authenticate", "Basic realm=\"kox\""}};
    HttpFixture::Response proxyAuth = body("proxy says no");
    proxyAuth.status = 407;
    proxyAuth.reason = "Proxy Authentication Required";
    proxyAuth.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
    HttpFixture::Response notFound = body("<html>gone</html>");
    notFound.status = 404;
    notFound.reason = "Not Found";
    HttpFixture::Response serverError = body("oops");
    serverError.status = 500;
    serverError.reason = "Internal Server Error";
    // The connection drops after 5000 of 200000 bytes: the status is 200, yet the result is not
    // ok.
    HttpFixture::Response dropped;
    dropped.generatedBodySize = 200000;
    dropped.dropAfterBytes = 5000;
    HttpFixture::Response good = body("fine");
    const QString file = url("/file.kox");
    // Port 1 on the loopback address is expected to have no listener, so the connection is
    // refused.
    const QString closedPort = QStringLiteral("http://127.0.0.1:1/file.kox");
    const QString badPort = QStringLiteral("x8080");

    const Case cases[] = {
        {"401", auth, file, 401, {}, {}},
        {"404", notFound, file, 404, {}, {}},
        {"500", serverError, file, 500, {}, {}},
        {"dropped", dropped, file, 200, {}, {}},
        {"refused", good, closedPort, 0, {}, {}},
        {"ftp", good, QStringLiteral("ftp://127.0.0.1/file.kox"), 0, QStringLiteral("Invalid protocol"), {}},
        {"mailto",
         good,
         QStringLiteral("mailto:me@example.invalid"),
         0,
         QStringLiteral("Invalid protocol"),
         {}},
        {"407",
         proxyAuth,
         QStringLiteral("http://kox.example.invalid/file.kox"),
         407,
         {},
         [&] {
             // For 407 the fixture is the proxy: the request for the invalid host goes to it, and
             // its /file.kox route answers.
             return HttpProxySettings{
                 true, QStringLiteral("127.0.0.1"), QString::number(server.port()), {}, {}};
         }},
        {"port", good, file, 0, QStringLiteral("'x8080' is not a valid integer value"),
         [&] {
             return HttpProxySettings{true, QStringLiteral("127.0.0.1"), badPort, {}, {}};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the older package in place and its own route for /file.kox.
        testsupport::writeFile(target, "older package");
        server.route("/file.kox", c.response);
        // The provider is set in every case, with an empty function where the case names no proxy.
        form.service()->setProxyProvider(c.proxy);
        const GetFileResult result = fetch(form, &mainWindow, true, c.url, target);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(mainWindow.isEnabled());
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(testsupport::readFile(target), "older package");
        EXPECT_EQ(folderEntries(folder.path()), QStringList{"pack.kox"});
    }
}

TEST_F(Download, MissingFolderIsCannotCreate)
{
    server.route("/file.kox", body("fine"));
    // Two folder levels that do not exist: the download does not make them, and the error names
    // the full path.
    const QString missing = folder.file(QStringLiteral("no/such/pack.kox"));
    const GetFileResult result = fetch(form, &mainWindow, false, url("/file.kox"), missing);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("Cannot create file %1").arg(missing));
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST_F(Download, AbortLeavesNothing)
{
    // 4 MiB sent with a 10 ms pause per chunk, so the transfer is still running when the button is
    // clicked.
    HttpFixture::Response slow;
    slow.generatedBodySize = 4 * 1024 * 1024;
    slow.delayMsPerChunk = 10;
    server.route("/slow.kox", slow);
    testsupport::writeFile(target, "older package");

    std::optional<GetFileResult> result;
    ASSERT_TRUE(form.getfile(&mainWindow, true, url("/slow.kox"), target,
                             [&](const GetFileResult &r) { result = r; }));
    auto *rec = form.findChild<QLabel *>("l_rec");
    // The first progress text shows that the transfer has started before the abort.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec->text().startsWith("Downloaded : "); }, 10000));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isEnabled()); // the main window is disabled, not its dialog
    // Clicking SpeedButton1 ends the transfer: the done callback has run by the time click()
    // returns, with no error text.
    form.findChild<QPushButton *>("SpeedButton1")->click();
    ASSERT_TRUE(result.has_value()); // at once, not when the transfer would end
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->error.isEmpty());
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_FALSE(form.isVisible());
    // A late event of the stopped transfer would come before the answer to a
    // later request, and must change nothing.
    ASSERT_TRUE(header(form, url("/after")));
    EXPECT_EQ(testsupport::readFile(target), "older package");
    EXPECT_EQ(folderEntries(folder.path()), QStringList{"pack.kox"});
}

TEST_F(Download, ProxyGetsAbsoluteRequestAndCredentials)
{
    server.route("/data/file.kox", body("via proxy"));
    int asked = 0;
    // The provider counts its calls: two downloads ask it twice, so the proxy settings are read
    // for each request.
    form.service()->setProxyProvider([&] {
        ++asked;
        return HttpProxySettings{true, QStringLiteral("127.0.0.1"), QString::number(server.port()),
                                 QStringLiteral("player"), QStringLiteral("s3cret")};
    });
    const QString remote = QStringLiteral("http://kox.example.invalid/data/file.kox?f=1");
    ASSERT_TRUE(fetch(form, &mainWindow, false, remote, target).ok);
    ASSERT_TRUE(fetch(form, &mainWindow, false, remote, target).ok);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(testsupport::readFile(target), "via proxy");
    // Through a proxy the request line carries the whole URL, and the credentials go as Basic with
    // the base64 of "player:s3cret".
    const HttpFixture::Request r = server.requests().first();
    EXPECT_EQ(r.target, "http://kox.example.invalid/data/file.kox?f=1");
    EXPECT_EQ(r.headerValue("Proxy-Authorization"), "Basic " + QByteArray("player:s3cret").toBase64());
}

TEST_F(Download, HeaderTextOrEmpty)
{
    // The version check hands back the raw header block: the status line, each header on a CRLF
    // line, and a final CRLF.
    HttpFixture::Response version = body("1.0");
    version.headers = {{"X-Kox", "yes"}};
    server.route("/data/1.0.ver", version);

    const auto found = header(form, url("/data/1.0.ver"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n"))) << found->toStdString();
    EXPECT_TRUE(found->contains(QStringLiteral("\r\nX-Kox: yes\r\n")));
    EXPECT_TRUE(found->contains(QStringLiteral("\r\nContent-Length: 3\r\n")));
    EXPECT_TRUE(found->endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(server.requests().last().headerValue("User-Agent"), "KOX Manager");

    // A 404 still yields header text, starting with its status line.
    const auto missing = header(form, url("/data/0.9.ver"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->startsWith(QStringLiteral("HTTP/1.1 404 Not Found\r\n")));

    // A refused connection and a file URL both report an empty string rather than no signal.
    EXPECT_EQ(header(form, QStringLiteral("http://127.0.0.1:1/data/1.0.ver")), QString());
    EXPECT_EQ(header(form, QStringLiteral("file:///etc/passwd")), QString());

    // One version check at a time.
    DownloadService *service = form.service();
    // A second check while one is pending is refused; the wait then retries until the first has
    // ended and a new one starts.
    ASSERT_TRUE(service->checkVersion(url("/data/1.0.ver")));
    EXPECT_FALSE(service->checkVersion(url("/data/1.0.ver")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->checkVersion(url("/data/1.0.ver")); }, 5000));
}

// Bodies that grow past their bound, go quiet or trickle end the request
// while they stream: nothing of them stays on disk and an older file keeps
// its bytes.
TEST_F(Download, LimitsHoldWhileTheBodyStreams)
{
    struct Case
    {
        const char *name;
        HttpFixture::Response response;
        qint64 maxBytes;
        qint64 writeBudget; // < 0: the disk has room
        bool tooLarge;
        QString error;
    };
    // The announced Content-Length of 300000 passes the 100000 bound; the endless body has no
    // length and crosses its bound while streaming; the silent reply sends nothing; the stalled
    // one stops after 4096 of 300000 bytes.
    HttpFixture::Response announced;
    announced.generatedBodySize = 300000;
    HttpFixture::Response endless;
    endless.generatedBodySize = HttpFixture::endless;
    endless.contentLength = false;
    HttpFixture::Response silent;
    silent.silent = true;
    HttpFixture::Response stalled;
    stalled.generatedBodySize = 300000;
    stalled.stallAfterBytes = 4096;
    // The error the disk-reserve case expects once its write budget of 2000000 bytes runs out.
    const QString diskFull =
        QStringLiteral("Cannot write file %1: the disk is full (64 MB must stay free)").arg(target);

    const Case cases[] = {
        {"announced over the bound", announced, 100000, -1, true, {}},
        {"endless over the bound", endless, 1000000, -1, true, {}},
        {"endless to the disk's reserve", endless, -1, 2000000, false, diskFull},
        {"silent", silent, -1, -1, false, {}},
        {"stalled", stalled, -1, -1, false, {}},
        {"trickling", trickling(), -1, -1, false, {}},
    };
    // Shortened to 1 s of silence and a 2 s low-speed window so the quiet and trickling cases end
    // quickly; both are set back to 0 below.
    TAdvHttp::setSilenceLimitForTesting(1000);
    TAdvHttp::setLowSpeedWindowForTesting(2000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(target, "older package");
        server.route("/file.kox", c.response);
        // Each case gets its write budget before the request, and it is set back to -1 as soon as
        // the result comes, before the later cases and downloads.
        setWriteBudgetForTesting(c.writeBudget);
        std::optional<GetFileResult> result;
        ASSERT_TRUE(form.getfile(
            &mainWindow, true, url("/file.kox"), target, [&](const GetFileResult &r) { result = r; },
            c.maxBytes));
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        setWriteBudgetForTesting(-1);
        EXPECT_FALSE(result->ok);
        EXPECT_EQ(result->tooLarge, c.tooLarge);
        EXPECT_EQ(result->error, c.error);
        EXPECT_TRUE(mainWindow.isEnabled());
        EXPECT_EQ(testsupport::readFile(target), "older package");
        EXPECT_EQ(folderEntries(folder.path()), QStringList{"pack.kox"});
    }
    // The version check's request ends the same way: no header text.
    server.route("/data/1.0.ver", trickling());
    EXPECT_EQ(header(form, url("/data/1.0.ver")), QString());
    TAdvHttp::setSilenceLimitForTesting(0);
    TAdvHttp::setLowSpeedWindowForTesting(0);

    // The same client fetches the next file whole.
    server.route("/file.kox", announced);
    // With the test limits back at 0 and no write budget, the same form downloads the 300000-byte
    // body whole.
    EXPECT_TRUE(fetch(form, &mainWindow, false, url("/file.kox"), target).ok);
    EXPECT_EQ(testsupport::readFile(target), HttpFixture::generatedBody(announced.generatedBodySize));
}

// The silence limit ends with the request: a reply that came whole, or with
// an error status, is never reported as failed afterwards.
TEST(SilenceLimit, ARequestThatEndedNeverFailsLater)
{
    HttpFixture server;
    HttpFixture::Response notFound = body("no such file");
    notFound.status = 404;
    notFound.reason = "Not Found";
    HttpFixture::Response silent;
    silent.silent = true;
    server.route("/whole", body("whole reply"));
    server.route("/missing", notFound);
    server.route("/quiet", silent);
    // A 300 ms silence limit for every client made in this test.
    TAdvHttp::setSilenceLimitForTesting(300);
    for (const char *path : {"/whole", "/missing"}) {
        SCOPED_TRACE(path);
        TAdvHttp ended;
        QSignalSpy complete(&ended, &TAdvHttp::requestComplete);
        QSignalSpy failed(&ended, &TAdvHttp::requestFailed);
        ended.setURL(server.baseUrl() + QLatin1String(path));
        ended.execute();
        // The request has completed; the checks below watch this client for a late failure.
        ASSERT_TRUE(testsupport::waitUntil([&] { return complete.size() == 1; }));

        // Two quiet requests of another client, one after the other: when
        // the second fails, the limit of the ended request, started before
        // the first, has run out whatever timers coarser than asked do.
        TAdvHttp quiet;
        QSignalSpy quietFailed(&quiet, &TAdvHttp::requestFailed);
        quiet.setURL(server.baseUrl() + QStringLiteral("/quiet"));
        for (int round = 1; round <= 2; ++round) {
            quiet.execute();
            ASSERT_TRUE(testsupport::waitUntil([&] { return quietFailed.size() == round; }));
        }
        // A timer of the ended request that outlived it would have made requestFailed fire on
        // `ended` by now.
        EXPECT_EQ(failed.size(), 0);
        EXPECT_EQ(complete.size(), 1);
    }
    // Set back to 0, as the other tests expect it.
    TAdvHttp::setSilenceLimitForTesting(0);
}
