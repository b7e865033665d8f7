// The Download page against a web server on 127.0.0.1: the version check,
// the search request, the list drawn from a result document, downloads into
// the package folder and the preview pane.

#include "app/gradientheader.h"
#include "cataloguefixture.h"

#include <QMessageBox>
#include <QSignalSpy>

namespace {

using cataloguetest::CataloguePage;
using managetest::Field;
using managetest::manifest;

// Compared whole with the list of boxes the answerer saw, in the same "title|text" form as the
// other expected boxes, so it must match the page's message exactly.
const QString kOutOfDate = QStringLiteral("ERROR|Your KOX Manager is out of date or a connection to the "
                                          "server cound not be made, please download new version.");

// Six entries: the first has no `validated` (it takes the query's value),
// the second no `buzz` (it keeps the first's), the fifth's package is in the
// package folder and the sixth's id would leave it.
QByteArray resultDocument(const QString &base)
{
    const QByteArray b = base.toLatin1();
    // One result element whose links point back at the test server; for the id "hot" the package
    // is <base>/files/hot.kox and the preview <base>/preview/hot.html, the paths the tests route.
    auto entry = [&](const QByteArray &title, const QByteArray &id, const QByteArray &extra) {
        return "<result><title>" + title + "</title><id>" + id + "</id><pathtokox>" + b + "/files/" + id +
               ".kox</pathtokox><pathtopreview>" + b + "/preview/" + id + ".html</pathtopreview>" + extra +
               "</result>\n";
    };
    // The entries come in the order the unsorted rows are expected in: Hot, Carried, Moderators,
    // Poor, Grey, Unsafe.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<results>\n" +
           entry("Hot", "hot", "<buzz>1</buzz><modtype>1</modtype><author>Ann</author>") +
           entry("Carried", "carried", "") +
           entry("Moderators", "mods", "<buzz>2</buzz><validated>1</validated><modtype>0</modtype>") +
           entry("Poor", "poor", "<buzz>-1</buzz>") +
           entry("Grey", "local", "<buzz>0</buzz><validated>0</validated>") +
           entry("Unsafe", "../evil", "<validated>true</validated>") + "</results>\n";
}

// Each test starts with a server that answers the search, the start page and Hot's preview, and
// with local.kox in the package folder, so the entry with id "local" counts as local.
class CatalogueTest : public CataloguePage
{
protected:
    void SetUp() override
    {
        CataloguePage::SetUp();
        HttpFixture::Response result;
        // The links inside the result are built from this server's own address, so downloads and
        // previews reach it too.
        result.body = resultDocument(server.baseUrl());
        server.route("/data/search.xml", result);
        HttpFixture::Response preview;
        preview.headers = {{"Content-Type", "text/html"}};
        preview.body = "<html><body>preview</body></html>";
        // The start page is served as HTML, so the preview pane can show it when the Download page
        // opens.
        server.route("/data/start.php", preview);
        server.route("/preview/hot.html", preview);
        // Named after the "local" entry's id, which makes the Grey row the only local one.
        addPackage(QStringLiteral("local.kox"), manifest({{"title", "Local Mod"}, {"info", ""}}));
    }

    // The window on the Download page after a search that keeps local rows.
    void searchShowingLocal()
    {
        openWindow();
        form->cb_hidelocal->setChecked(false);
        ASSERT_NO_FATAL_FAILURE(openDownloadPage());
        ASSERT_NO_FATAL_FAILURE(search());
    }

    // The text colour of a row's first column, as the model reports it for painting.
    QColor foreground(int row) const
    {
        return model()->data(model()->index(row, 0), Qt::ForegroundRole).value<QColor>();
    }
    // The bold flag of the font the model gives a row's first column.
    bool bold(int row) const
    {
        return model()->data(model()->index(row, 0), Qt::FontRole).value<QFont>().bold();
    }
};

TEST_F(CatalogueTest, VersionCheckOpensThePageAndLoadsTheStartPageOnce)
{
    openWindow();
    openDownloadPage();
    // Every request under /data/ counts, so the version check must come first, before the start
    // page.
    const auto checks = requestsFor("/data/");
    ASSERT_GE(checks.size(), 1);
    EXPECT_EQ(checks.first().target, "/data/1.0.ver");
    EXPECT_EQ(checks.first().headerValue("User-Agent"), "KOX Manager");
    // Once the check succeeds, the Download page replaces the Manage panel.
    EXPECT_FALSE(form->managepanel->isVisible());

    // The pane fetches the start page itself, as "KOX Manager".
    ASSERT_TRUE(waitUntil([&] { return !requestsFor("/data/start.php").isEmpty(); }, 30000));
    EXPECT_EQ(requestsFor("/data/start.php").first().headerValue("User-Agent"), "KOX Manager");
    EXPECT_EQ(page()->preweb1->requestedUrl().toString(), server.baseUrl() + "/data/start.php");

    // Going to Manage and back must not load the start page again: the pane keeps the preview it
    // was sent to.
    form->manageButton->click();
    page()->preweb1->Navigate(server.baseUrl() + "/preview/hot.html");
    openDownloadPage();
    EXPECT_EQ(page()->preweb1->requestedUrl().toString(), server.baseUrl() + "/preview/hot.html");
}

// One way the version check can fail; the name becomes the test's suffix.
struct FailedCheck
{
    const char *name;
    // Status, reason and headers of the answer to the check; a status of 0 means nothing listens
    // at all.
    int status; // 0: no server at all
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> headers;
};

class VersionCheckFails : public CataloguePage, public ::testing::WithParamInterface<FailedCheck>
{
};

TEST_P(VersionCheckFails, ShowsTheBoxAndKeepsThePage)
{
    const FailedCheck &c = GetParam();
    // With no server, the page is pointed at a port found free, so the connection is refused.
    if (c.status == 0) {
        // A port nobody listens on.
        const quint16 port = testsupport::freePort();
        // The assertion rejects port 0, which the test cannot use as an address.
        ASSERT_NE(port, 0);
        setWebServer(QStringLiteral("http://127.0.0.1:%1").arg(port));
    } else {
        HttpFixture::Response response;
        response.status = c.status;
        response.reason = c.reason;
        response.headers = c.headers;
        response.body = "<html>gone</html>";
        // Only the check's own path gets the failing answer; the "NotFoundInAHeader" case answers
        // 200 and is still expected to fail because of its header.
        server.route(versionPath(), response);
    }
    openWindow();
    // Accepts each box as it opens, so a modal box does not stop the test, and records its text.
    ModalAnswerer answerer(&ModalAnswerer::acceptBox);
    form->downloadButton->click();
    // The long wait leaves time for a refused or failed connection to be reported.
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty(); }, 35000));
    EXPECT_EQ(answerer.seen(), QStringList({kOutOfDate}));
    // A failed check leaves the window on the Manage panel.
    EXPECT_TRUE(form->managepanel->isVisible());
    EXPECT_FALSE(form->downloadpanel->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Catalogue, VersionCheckFails,
                         ::testing::Values(FailedCheck{"NotFound", 404, "Not Found", {}},
                                           FailedCheck{
                                               "NotFoundInAHeader", 200, "OK", {{"X-Note", "404 Not Found"}}},
                                           FailedCheck{"NoServer", 0, {}, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CatalogueTest, ASecondClickWhileTheCheckWaitsStartsNoSecondCheck)
{
    // The body of the check's answer comes slowly, in delayed chunks, so the check is still
    // running when the second click comes.
    HttpFixture::Response slow;
    slow.generatedBodySize = 16 * 1024;
    slow.delayMsPerChunk = 100;
    server.route(versionPath(), slow);
    openWindow();
    form->downloadButton->click();
    ASSERT_TRUE(waitUntil([&] { return !requestsFor("/data/1.0.ver").isEmpty(); }));
    // The first click's check is still under way here.
    EXPECT_TRUE(page()->versionCheckRunning());
    form->downloadButton->click();
    ASSERT_TRUE(waitUntil([&] { return form->downloadpanel->isVisible(); }, 20000));
    // The second click waited for the first check instead of sending another.
    EXPECT_EQ(requestsFor("/data/1.0.ver").size(), 1);
}

TEST_F(CatalogueTest, SearchSendsEveryValueAndDrawsTheRows)
{
    openWindow();
    // Hiding invalid entries sends validated=true; keeping local rows keeps Grey in the list.
    form->cb_hideinvalid->setChecked(true);
    form->cb_hidelocal->setChecked(false);
    openDownloadPage();
    // The text has characters that need escaping; the 2 chooses the field sent as m=author, as
    // index 3 of DL_SF gives m=title below.
    search(QStringLiteral("a&b=c #\u00E9+"), 2);
    const auto searches = requestsFor("/data/search.xml");
    ASSERT_EQ(searches.size(), 1);
    // Each special character is escaped, and é as the single byte %E9 rather than its UTF-8 pair:
    // "a&b=c #é+" becomes a%26b%3Dc%20%23%E9%2B.
    EXPECT_EQ(searches.first().target, "/data/search.xml?validated=true&m=author&q=a%26b%3Dc%20%23%E9%2B");
    EXPECT_EQ(searches.first().headerValue("User-Agent"), "KOX Manager");

    // Without a sort chosen, rows keep the document's order.
    ASSERT_EQ(titles(), QStringList({"Hot", "Carried", "Moderators", "Poor", "Grey", "Unsafe"}));
    // The colours follow each entry's buzz and validated values, as the document sets them or
    // carries them over from an earlier entry.
    const QList<QColor> colours = {QColor(255, 0, 0),     QColor(255, 0, 0),     QColor(0, 0, 255),
                                   QColor(168, 128, 100), QColor(128, 128, 128), QColor(0, 0, 0)};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(foreground(row), colours[row]) << row;
        EXPECT_EQ(bold(row), row == 2) << row;
        // Stripes alternate by row: even rows light blue, odd rows white.
        EXPECT_EQ(model()->data(model()->index(row, 3), Qt::BackgroundRole).value<QColor>(),
                  row % 2 == 0 ? QColor(243, 244, 254) : QColor(Qt::white))
            << row;
        // Only the package that is in the folder is grey; "../evil" is never looked for.
        EXPECT_EQ(model()->row(row).local, row == 4) << row;
    }
    // The modtype 1 of Hot shows as "Car" and modtype 0 of Moderators as "General".
    EXPECT_EQ(model()->data(model()->index(0, CatalogueModel::ColumnType), Qt::DisplayRole), "Car");
    // The second entry keeps the first one's type and author.
    EXPECT_EQ(model()->data(model()->index(1, CatalogueModel::ColumnType), Qt::DisplayRole), "Car");
    EXPECT_EQ(model()->data(model()->index(1, CatalogueModel::ColumnAuthor), Qt::DisplayRole), "Ann");
    EXPECT_EQ(model()->data(model()->index(2, CatalogueModel::ColumnType), Qt::DisplayRole), "General");
    // Hot has no validated element and shows the query's true.
    EXPECT_EQ(model()->data(model()->index(0, CatalogueModel::ColumnValidated), Qt::DisplayRole), "true");
    // Columns from ColumnPackageUrl up to the end are kept for the page's own use and hidden from
    // the list.
    EXPECT_EQ(model()->columnCount(), 14);
    for (int column = CatalogueModel::ColumnPackageUrl; column < CatalogueModel::ColumnCount; ++column)
        EXPECT_TRUE(page()->ListView1->isColumnHidden(column)) << column;

    // Enter in the search box searches too: not validated, local ones hidden.
    form->cb_hideinvalid->setChecked(false);
    form->cb_hidelocal->setChecked(true);
    // Index 3 of the field box is sent as m=title.
    page()->DL_SF->setCurrentIndex(3);
    page()->e_search->setText(QStringLiteral("x"));
    QTest::keyClick(page()->e_search, Qt::Key_Return);
    ASSERT_TRUE(
        waitUntil([&] { return requestsFor("/data/search.xml").size() == 2 && !page()->searchRunning(); }));
    EXPECT_EQ(requestsFor("/data/search.xml").last().target, "/data/search.xml?validated=false&m=title&q=x");
    // With local rows hidden, Grey is gone.
    ASSERT_EQ(titles(), QStringList({"Hot", "Carried", "Moderators", "Poor", "Unsafe"}));
    // Hot and Carried now take the query's validated=false and turn grey, while Moderators keeps
    // its own validated 1 and stays blue.
    EXPECT_EQ(foreground(0), QColor(128, 128, 128));
    EXPECT_EQ(foreground(1), QColor(128, 128, 128));
    EXPECT_EQ(foreground(2), QColor(0, 0, 255));
}

TEST_F(CatalogueTest, HeadersSortAndANewSearchKeepsTheOrderChosen)
{
    ASSERT_NO_FATAL_FAILURE(searchShowingLocal());
    EXPECT_EQ(titles(), QStringList({"Hot", "Carried", "Moderators", "Poor", "Grey", "Unsafe"}));
    // The catalogue's header is painted in its own flavour and follows the sort.
    const auto *header = qobject_cast<GradientHeader *>(page()->ListView1->header());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->flavour(), HeaderFlavour::Online);
    // Sorting by one column and then another: the header's sorted column follows the latest each
    // time.
    page()->ListView1->sortByColumn(CatalogueModel::ColumnVersion, Qt::AscendingOrder);
    EXPECT_EQ(header->sortedColumn(), CatalogueModel::ColumnVersion);
    page()->ListView1->sortByColumn(CatalogueModel::ColumnTitle, Qt::AscendingOrder);
    EXPECT_EQ(header->sortedColumn(), CatalogueModel::ColumnTitle);
    const QStringList sorted = {"Carried", "Grey", "Hot", "Moderators", "Poor", "Unsafe"};
    EXPECT_EQ(titles(), sorted);
    // After sorting, the first row on screen gets the even stripe, so stripes go by position, not
    // by entry.
    EXPECT_EQ(model()->data(model()->index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(243, 244, 254));
    // A new search's rows come sorted by title, the order chosen before.
    search();
    EXPECT_EQ(titles(), sorted);
}

// A search's rows are made and sorted away from the GUI thread, in the order
// chosen when the result came; a header clicked meanwhile still decides.
TEST(CatalogueModelTest, RowsMadeForAnotherOrderAreSortedByTheCurrentOne)
{
    // Each row's size is its title's length, so sorting by size gives another order than by title:
    // "a" is 1, "dddd" 4.
    auto rowsTitled = [](const QStringList &titles) {
        QList<CatalogueModel::Row> rows;
        for (const QString &title : titles) {
            CatalogueEntry entry;
            entry.title = title;
            entry.sizeinKB = QString::number(title.size());
            rows.append({entry, false, 0});
        }
        return rows;
    };
    // Neither sorted by title nor by size.
    const QStringList document = {"bb", "a", "dddd", "ccc"};
    // Each case names the order the rows were made in, with -1 meaning none, and the order the
    // model is set to, and what must be shown.
    const struct
    {
        int madeBy;
        Qt::SortOrder madeOrder;
        int column;
        Qt::SortOrder order;
        QStringList shown;
    } cases[] = {
        {-1, Qt::AscendingOrder, CatalogueModel::ColumnTitle, Qt::AscendingOrder, {"a", "bb", "ccc", "dddd"}},
        {CatalogueModel::ColumnTitle,
         Qt::DescendingOrder,
         CatalogueModel::ColumnTitle,
         Qt::AscendingOrder,
         {"a", "bb", "ccc", "dddd"}},
        {CatalogueModel::ColumnTitle,
         Qt::AscendingOrder,
         CatalogueModel::ColumnSize,
         Qt::DescendingOrder,
         {"dddd", "ccc", "bb", "a"}},
    };
    for (const auto &c : cases) {
        CatalogueModel model(nullptr);
        // Set before the rows arrive, like a header clicked while the rows were being made.
        model.sort(c.column, c.order);
        QList<CatalogueModel::Row> rows = rowsTitled(document);
        // Done as the background work would do it, for the order current when the result came.
        CatalogueModel::sortRows(rows, c.madeBy, c.madeOrder);
        model.setEntries(rows, c.madeBy, c.madeOrder);
        QStringList shown;
        for (int i = 0; i < model.rowCount(); ++i)
            shown << model.row(i).entry.title;
        EXPECT_EQ(shown, c.shown) << "made by column " << c.madeBy << ", shown by column " << c.column;
    }
}

TEST_F(CatalogueTest, FailedSearchKeepsTheRows)
{
    ASSERT_NO_FATAL_FAILURE(searchShowingLocal());
    ASSERT_EQ(model()->rowCount(), 6);
    HttpFixture::Response broken;
    // The error page's body would parse as one row; the unchanged count shows a failed answer's
    // body is not read.
    broken.status = 500;
    broken.reason = "Internal Server Error";
    broken.body = "<results><result><title>Error page</title></result></results>";
    server.route("/data/search.xml", broken);
    ModalAnswerer answerer(&ModalAnswerer::acceptBox);
    page()->sb_search->click();
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty(); }));
    EXPECT_EQ(answerer.seen(), QStringList({"KOX Manager|Error - Unable to get index"}));
    EXPECT_EQ(model()->rowCount(), 6);

    // An empty document empties the list without a word.
    HttpFixture::Response empty;
    // A default answer with an empty body is a valid, empty result.
    server.route("/data/search.xml", empty);
    search();
    EXPECT_EQ(model()->rowCount(), 0);
    // Still only the box of the failed search.
    EXPECT_EQ(answerer.seen().size(), 1);
}

TEST_F(CatalogueTest, UntrustedResultsAreBounded)
{
    QByteArray many = "<results>";
    // The loop runs from 0 to 10000 inclusive, 10001 entries; the list keeps 10000, ending at
    // "9999".
    for (int i = 0; i <= 10000; ++i)
        many += "<result><title>" + QByteArray::number(i) + "</title></result>";
    HttpFixture::Response response;
    response.body = many + "</results>";
    server.route("/data/search.xml", response);
    ASSERT_NO_FATAL_FAILURE(searchShowingLocal());
    ASSERT_EQ(model()->rowCount(), 10000);
    EXPECT_EQ(model()->row(9999).entry.title, QStringLiteral("9999"));

    // A document over 16 MB is refused, and the list stays.
    HttpFixture::Response huge;
    // One byte over 16 × 1024 KB, which is the 16384 KB the message names.
    huge.generatedBodySize = 16 * 1024 * 1024 + 1;
    server.route("/data/search.xml", huge);
    ModalAnswerer answerer(&ModalAnswerer::acceptBox);
    page()->sb_search->click();
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty(); }, 20000));
    EXPECT_EQ(answerer.seen(), QStringList({"KOX Manager|Error - search result too large (over 16384 KB)"}));
    EXPECT_EQ(model()->rowCount(), 10000);
    // A refused result leaves no file behind in the temporary folder.
    EXPECT_TRUE(QDir(form->TempDir).entryList(QDir::Files).isEmpty());
}

TEST_F(CatalogueTest, DoubleClickDownloadsIntoThePackageFolder)
{
    // A package whose KOX.XML manifest gives the title the local list should show.
    HttpFixture::Response package;
    package.body = testsupport::frameMembers(
        {{"KOX.XML", manifest({{"title", "Hot Mod"}, {"author", "Ann"}, {"info", ""}})}});
    server.route("/files/hot.kox", package);
    server.route("/files/mods.kox", package);
    ASSERT_NO_FATAL_FAILURE(searchShowingLocal());

    doubleClickRow(rowOf("Hot"));
    // The row turns local once the package is written in the package folder.
    ASSERT_TRUE(waitUntil([&] { return model()->row(rowOf("Hot")).local; }));
    // The file holds the bytes as served.
    EXPECT_EQ(testsupport::readFile(kox(QStringLiteral("hot.kox"))), package.body);
    EXPECT_EQ(requestsFor("/files/hot.kox").first().headerValue("User-Agent"), "KOX Manager");
    // The new package also appears in the local list under its manifest's title.
    ASSERT_TRUE(
        waitUntil([&] { return column(LocalModsModel::ColumnTitle).contains(QStringLiteral("Hot Mod")); }));

    // Hide-local ticked: the downloaded row goes.
    form->cb_hidelocal->setChecked(true);
    // With hide-local ticked, a finished download removes its row.
    doubleClickRow(rowOf("Moderators"));
    ASSERT_TRUE(waitUntil([&] { return rowOf("Moderators") < 0; }));
    EXPECT_TRUE(QFileInfo::exists(kox(QStringLiteral("mods.kox"))));

    // A row already local asks nothing of the server.
    ModalAnswerer answerer(&ModalAnswerer::acceptBox);
    // A local row only shows a box; the request count stays at the first download's one.
    doubleClickRow(rowOf("Hot"));
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty(); }));
    EXPECT_EQ(answerer.seen(), QStringList({"KOX Manager|Error - mod already local"}));
    EXPECT_EQ(requestsFor("/files/hot.kox").size(), 1);
}

TEST_F(CatalogueTest, AnIdThatLeavesTheFolderDownloadsNothing)
{
    ASSERT_NO_FATAL_FAILURE(searchShowingLocal());
    // The id "../evil" would lead the package path out of the package folder.
    doubleClickRow(rowOf("Unsafe"));
    // Right after the double click nothing is busy, so no download started.
    EXPECT_FALSE(dialog->busy());
    // A download's request would have reached the server before a later search.
    ASSERT_NO_FATAL_FAILURE(search());
    EXPECT_TRUE(requestsFor("/files/").isEmpty());
    EXPECT_FALSE(model()->row(rowOf("Unsafe")).local);
}

// One way a download fails; the name becomes the test's suffix.
struct FailedDownload
{
    const char *name;
    HttpFixture::Response response;
};

class DownloadFails : public CatalogueTest, public ::testing::WithParamInterface<FailedDownload>
{
};

TEST_P(DownloadFails, LeavesTheOlderPackageUntouched)
{
    server.route("/files/carried.kox", GetParam().response);
    ASSERT_NO_FATAL_FAILURE(searchShowingLocal());
    // Put there after the search: the row still offers the download.
    testsupport::writeFile(kox(QStringLiteral("carried.kox")), "older package");
    ASSERT_FALSE(model()->row(rowOf("Carried")).local);
    doubleClickRow(rowOf("Carried"));
    ASSERT_TRUE(waitUntil([&] { return !requestsFor("/files/carried.kox").isEmpty(); }));
    // The download has ended once the dialog is idle and the window enabled again.
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy() && form->isEnabled(); }, 10000));
    // A failed download does not overwrite the package already there.
    EXPECT_EQ(testsupport::readFile(kox(QStringLiteral("carried.kox"))), "older package");
    EXPECT_FALSE(model()->row(rowOf("Carried")).local);
}

// A 4096-byte body of 'n'; dropAfter cuts the connection after that many bytes, and ErrorPage
// passes -1 to send it whole.
HttpFixture::Response failing(int status, qint64 dropAfter)
{
    HttpFixture::Response response;
    response.status = status;
    // The reason matches the two statuses the cases use, 200 and 404.
    response.reason = status == 200 ? "OK" : "Not Found";
    response.body = QByteArray(4096, 'n');
    response.dropAfterBytes = dropAfter;
    return response;
}

// ErrorPage answers a full 404 page; Dropped starts a 200 answer and breaks off after 100 of 4096
// bytes.
INSTANTIATE_TEST_SUITE_P(Catalogue, DownloadFails,
                         ::testing::Values(FailedDownload{"ErrorPage", failing(404, -1)},
                                           FailedDownload{"Dropped", failing(200, 100)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CatalogueTest, PreviewFollowsTheSelection)
{
    ASSERT_NO_FATAL_FAILURE(searchShowingLocal());
    clickRow(rowOf("Hot"));
    // The pane records the address as soon as the row is clicked, before the page arrives.
    EXPECT_EQ(page()->preweb1->requestedUrl().toString(), server.baseUrl() + "/preview/hot.html");
    ASSERT_TRUE(waitUntil([&] { return !requestsFor("/preview/hot.html").isEmpty(); }, 30000));
    EXPECT_EQ(requestsFor("/preview/hot.html").first().headerValue("User-Agent"), "KOX Manager");

    // The keyboard moves the selection, and the preview with it.
    QTest::keyClick(page()->ListView1, Qt::Key_Down);
    // The row below Hot is Carried, so its preview is asked for.
    EXPECT_EQ(page()->preweb1->requestedUrl().toString(), server.baseUrl() + "/preview/carried.html");

    // A click beside the rows shows the start page.
    const QPoint below(10, page()->ListView1->viewport()->height() - 3);
    ASSERT_FALSE(page()->ListView1->indexAt(below).isValid());
    QTest::mouseClick(page()->ListView1->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(page()->preweb1->requestedUrl().toString(), server.baseUrl() + "/data/start.php");

    // Only web addresses are opened.
    EXPECT_FALSE(page()->preweb1->Navigate(QStringLiteral("file:///etc/passwd")));
    EXPECT_EQ(page()->preweb1->requestedUrl().toString(), server.baseUrl() + "/data/start.php");
}

// The second press of a double click comes as a press and a double-click
// event, then its release; the list takes it for no second click.
TEST_F(CatalogueTest, DoubleClickLoadsThePreviewOnce)
{
    HttpFixture::Response package;
    package.body = testsupport::frameMembers({{"KOX.XML", manifest({{"title", "Hot Mod"}, {"info", ""}})}});
    server.route("/files/hot.kox", package);
    // Every load of the preview reaches the server.
    HttpFixture::Response preview;
    // With no-store, each load of the preview asks the server again, so the request count equals
    // the loads.
    preview.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}};
    preview.body = "<html><body>preview</body></html>";
    server.route("/preview/hot.html", preview);
    openWindow();
    form->cb_hidelocal->setChecked(false);
    QSignalSpy loads(page()->preweb1, &TWebBrowserWithUI::loadFinished);
    ASSERT_NO_FATAL_FAILURE(openDownloadPage());
    // The first load is the start page that opening the Download page brings.
    ASSERT_TRUE(waitUntil([&] { return loads.count() == 1; }, 30000)); // the start page
    ASSERT_NO_FATAL_FAILURE(search());
    QWidget *viewport = page()->ListView1->viewport();
    const QPoint at = rowPoint(rowOf("Hot"));
    // Raw events at the row's point, sent one by one, so the exact press, double-click and release
    // order can be given.
    const auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };

    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    // A local preview is in before the second press.
    ASSERT_TRUE(waitUntil([&] { return loads.count() == 2; }, 30000));
    ASSERT_EQ(requestsFor("/preview/hot.html").size(), 1);
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    // The second press comes as a press followed by a double-click event, as the comment above the
    // test describes.
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);

    // Later events: the download the double click started, then the preview
    // of another row.
    ASSERT_TRUE(waitUntil([&] { return model()->row(rowOf("Hot")).local; }));
    // Another row's preview request serves as a marker: any second load of Hot's preview would
    // have reached the server before it.
    clickRow(rowOf("Poor"));
    ASSERT_TRUE(waitUntil([&] { return !requestsFor("/preview/poor.html").isEmpty(); }, 30000));
    EXPECT_EQ(requestsFor("/preview/hot.html").size(), 1);
    // The double click started exactly one download.
    EXPECT_EQ(requestsFor("/files/hot.kox").size(), 1);
}

} // namespace
