// The Download page's web requests against servers on 127.0.0.1 that
// misbehave: servers that go quiet or trickle, and bodies that never end.

#include "cataloguefixture.h"
#include "platform/core/fileio.h"
#include "responses.h"
#include "services/http/advhttp.h"

#include <QMessageBox>

namespace {

using cataloguetest::CataloguePage;
using cataloguetest::newModPackage;
using cataloguetest::oneEntry;
using managetest::manifest;

// Boxes are recorded by ModalAnswerer as "title|text". This one is what a failed version check
// shows, quoted as the program writes it.
const QString kOutOfDate = QStringLiteral("ERROR|Your KOX Manager is out of date or a connection to the "
                                          "server cound not be made, please download new version.");
const QString kNoIndex = QStringLiteral("KOX Manager|Error - Unable to get index");

// Short, so that a quiet server fails a request within the test's patience.
constexpr int kSilenceMs = 1500;
// The low-speed window: less than 1 KiB in it fails a request.
constexpr int kLowSpeedWindowMs = 2000;

// A response for which the server sends nothing, so only the silence limit can end the request.
HttpFixture::Response silent()
{
    HttpFixture::Response r;
    r.silent = true;
    return r;
}

// Headers and the first bytes of a long body, then nothing more.
HttpFixture::Response stalled()
{
    // 5000 of 200000 bytes arrive, then nothing. Over the 2000 ms window that is under 1 KiB, so
    // the low-speed check fails the request.
    HttpFixture::Response r;
    r.generatedBodySize = 200000;
    r.stallAfterBytes = 5000;
    return r;
}

// No Content-Length is sent and the body never ends, so the client cannot refuse by declared size
// and must stop at its own bound while reading.
HttpFixture::Response endless()
{
    HttpFixture::Response r;
    r.generatedBodySize = HttpFixture::endless;
    r.contentLength = false;
    return r;
}

class WebRequests : public CataloguePage
{
protected:
    void SetUp() override
    {
        CataloguePage::SetUp();
        // These limits are process-wide statics. TearDown sets them back to 0, along with the
        // write budget to -1, so later tests in this program do not inherit them.
        TAdvHttp::setSilenceLimitForTesting(kSilenceMs);
        TAdvHttp::setLowSpeedWindowForTesting(kLowSpeedWindowMs);
        server.route("/data/search.xml", body(oneEntry(server.baseUrl(), "One", "one")));
        server.route("/files/one.kox", body(newModPackage()));
    }
    void TearDown() override
    {
        TAdvHttp::setSilenceLimitForTesting(0);
        TAdvHttp::setLowSpeedWindowForTesting(0);
        setWriteBudgetForTesting(-1);
        CataloguePage::TearDown();
    }

    // Unticking cb_hidelocal keeps the row listed once its package is local. Each case starts from
    // one listed row before it swaps a route.
    void searchedPage()
    {
        openWindow();
        form->cb_hidelocal->setChecked(false);
        ASSERT_NO_FATAL_FAILURE(openDownloadPage());
        ASSERT_NO_FATAL_FAILURE(search());
        ASSERT_EQ(model()->rowCount(), 1);
    }

    // Everything in the package folder, scratch files of the writer included.
    QStringList packageFolder() const
    {
        return QDir(form->KoxDir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The three conditions are checked together: no dialog busy, no search running, and the window
    // enabled again. Disk and list checks wait for all of them.
    bool idle() const { return !dialog->busy() && !page()->searchRunning() && form->isEnabled(); }
};

enum class Kind { Search, VersionCheck, Package };

struct QuietCase
{
    const char *name;
    Kind kind;
    HttpFixture::Response response;
};

class QuietServer : public WebRequests, public ::testing::WithParamInterface<QuietCase>
{
};

// A server that goes quiet, or sends less than the low-speed limit asks,
// fails the request as a refused connection does:
// the same box, the window enabled again, nothing changed on disk, and the
// next attempt goes through.
TEST_P(QuietServer, FailsWithinTheLimitAndTheNextAttemptWorks)
{
    const QuietCase &c = GetParam();
    std::unique_ptr<ModalAnswerer> answerer;
    QStringList before;
    switch (c.kind) {
    case Kind::VersionCheck:
        server.route(versionPath(), c.response);
        openWindow();
        answerer = std::make_unique<ModalAnswerer>(&ModalAnswerer::acceptBox);
        form->downloadButton->click();
        // The version check runs when the Download button is clicked, and its box appears before
        // the page opens. The route is then set back to an empty response so that openDownloadPage
        // succeeds.
        ASSERT_TRUE(waitUntil([&] { return !answerer->seen().isEmpty(); }, 30000));
        EXPECT_EQ(answerer->seen(), QStringList{kOutOfDate});
        EXPECT_FALSE(page()->versionCheckRunning());
        server.route(versionPath(), {});
        ASSERT_NO_FATAL_FAILURE(openDownloadPage());
        break;
    case Kind::Search:
        ASSERT_NO_FATAL_FAILURE(searchedPage());
        server.route("/data/search.xml", c.response);
        answerer = std::make_unique<ModalAnswerer>(&ModalAnswerer::acceptBox);
        page()->sb_search->click();
        // The window is disabled at once while the search runs.
        EXPECT_FALSE(form->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return !answerer->seen().isEmpty() && idle(); }, 30000));
        EXPECT_EQ(answerer->seen(), QStringList{kNoIndex});
        EXPECT_EQ(titles(), QStringList{"One"});
        // The old list stays, and no partial download is left in the temporary folder.
        EXPECT_TRUE(QDir(form->TempDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
        server.route("/data/search.xml", body(oneEntry(server.baseUrl(), "Again", "again")));
        ASSERT_NO_FATAL_FAILURE(search());
        EXPECT_EQ(titles(), QStringList{"Again"});
        break;
    case Kind::Package:
        ASSERT_NO_FATAL_FAILURE(searchedPage());
        // An older package sits in place so the test can show that a failed download neither
        // replaces it nor leaves scratch files; before includes hidden ones.
        testsupport::writeFile(kox(QStringLiteral("one.kox")), "older package");
        before = packageFolder();
        server.route("/files/one.kox", c.response);
        doubleClickRow(0);
        // Waits for the request to reach the server before checking that the window is disabled,
        // so the check falls inside the download.
        ASSERT_TRUE(waitUntil([&] { return !requestsFor("/files/one.kox").isEmpty(); }));
        EXPECT_FALSE(form->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return idle(); }, 30000));
        EXPECT_FALSE(model()->row(0).local);
        EXPECT_EQ(testsupport::readFile(kox(QStringLiteral("one.kox"))), "older package");
        EXPECT_EQ(packageFolder(), before);
        server.route("/files/one.kox", body(newModPackage()));
        doubleClickRow(0);
        ASSERT_TRUE(waitUntil([&] { return model()->row(0).local; }));
        EXPECT_EQ(testsupport::readFile(kox(QStringLiteral("one.kox"))), newModPackage());
        break;
    }
}

// Each of the three failure shapes is paired with each of the three request kinds, nine cases in
// all.
INSTANTIATE_TEST_SUITE_P(Catalogue, QuietServer,
                         ::testing::Values(QuietCase{"SilentVersionCheck", Kind::VersionCheck, silent()},
                                           QuietCase{"StalledVersionCheck", Kind::VersionCheck, stalled()},
                                           QuietCase{"TricklingVersionCheck", Kind::VersionCheck,
                                                     trickling()},
                                           QuietCase{"SilentSearch", Kind::Search, silent()},
                                           QuietCase{"StalledSearch", Kind::Search, stalled()},
                                           QuietCase{"TricklingSearch", Kind::Search, trickling()},
                                           QuietCase{"SilentPackage", Kind::Package, silent()},
                                           QuietCase{"StalledPackage", Kind::Package, stalled()},
                                           QuietCase{"TricklingPackage", Kind::Package, trickling()}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WebRequests, AnEndlessSearchResultIsRefusedAtItsBound)
{
    ASSERT_NO_FATAL_FAILURE(searchedPage());
    server.route("/data/search.xml", endless());
    ModalAnswerer answerer(&ModalAnswerer::acceptBox);
    page()->sb_search->click();
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty() && idle(); }, 30000));
    // The search body is refused at 16384 KB with this box. The previous list stays and the
    // temporary folder is left empty.
    EXPECT_EQ(answerer.seen(), QStringList({"KOX Manager|Error - search result too large (over 16384 KB)"}));
    EXPECT_EQ(titles(), QStringList{"One"});
    EXPECT_TRUE(QDir(form->TempDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(WebRequests, AnEndlessPackageStopsAtTheDiskReserve)
{
    ASSERT_NO_FATAL_FAILURE(searchedPage());
    // The older package is a valid framed package, so the check after the failure compares it byte
    // for byte.
    const QByteArray older =
        testsupport::frameMembers({{"KOX.XML", manifest({{"title", "Old"}, {"info", ""}})}});
    testsupport::writeFile(kox(QStringLiteral("one.kox")), older);
    const QStringList before = packageFolder();
    server.route("/files/one.kox", endless());
    // The disk's room as the engine's writers see it: the reserve is reached
    // after this much more.
    setWriteBudgetForTesting(8 * kMegabyte);
    ModalAnswerer answerer(&ModalAnswerer::acceptBox);
    doubleClickRow(0);
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty() && idle(); }, 30000));
    ASSERT_EQ(answerer.seen().size(), 1);
    // Only the text after the title bar is fixed here. It names the package path and the 64 MB
    // reserve.
    EXPECT_TRUE(
        answerer.seen().first().endsWith(QStringLiteral("|Cannot write file %1: the disk is full (64 MB "
                                                        "must stay free)")
                                             .arg(kox(QStringLiteral("one.kox")))))
        << answerer.seen().first().toStdString();
    EXPECT_EQ(testsupport::readFile(kox(QStringLiteral("one.kox"))), older);
    // The folder listing, hidden files included, matches the one taken before, so no part-written
    // file survives the disk-full stop.
    EXPECT_EQ(packageFolder(), before);
    EXPECT_FALSE(model()->row(0).local);
}

} // namespace
