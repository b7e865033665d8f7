// The proxy of the Settings page reaches the preview pane only: once the
// pane has loaded a page through it and the box is unticked, no search,
// download, version check or chat connection goes through it. The web
// engine takes the proxy once per process, hence a program of its own.

#include "cataloguefixture.h"
#include "chat/ircclient.h"
#include "responses.h"

#include <QHostInfo>
#include <QTcpServer>

namespace {

using cataloguetest::CataloguePage;
using cataloguetest::newModPackage;
using cataloguetest::oneEntry;

class ProxyScope : public CataloguePage
{
};

// Qt sends nothing for 127.0.0.1 or "localhost" through a proxy, so a leak
// shows only for another name of this machine: its own host name, when that
// leads to 127.0.0.1.
QString loopbackName()
{
    const QString name = QHostInfo::localHostName();
    for (const QHostAddress &address : QHostInfo::fromName(name).addresses())
        if (address == QHostAddress(QHostAddress::LocalHost))
            return name;
    return {};
}

bool anyTarget(const HttpFixture &peer, const QByteArray &part)
{
    for (const auto &request : peer.requests())
        if (request.target.contains(part))
            return true;
    return false;
}

TEST_F(ProxyScope, TheProxyOfThePaneReachesNoOtherClient)
{
    const QString host = loopbackName();
    if (host.isEmpty())
        GTEST_SKIP() << "this machine's name does not lead to 127.0.0.1";
    const QString base = QStringLiteral("http://%1:%2").arg(host).arg(server.port());
    setWebServer(base);
    server.route("/data/search.xml", body(oneEntry(base, "One", "one")));
    server.route("/files/one.kox", body(newModPackage()));
    HttpFixture proxy;
    HttpFixture::Response page;
    page.headers = {{"Content-Type", "text/html"}};
    page.body = "<html><body>through the proxy</body></html>";
    proxy.route("/proxied/page.html", page);
    proxy.route("/data/search.xml", body(oneEntry(base, "Proxied", "one")));

    openWindow();
    form->cb_hidelocal->setChecked(false);
    form->SetProxyenabled->setChecked(true);
    form->SetProxyaddress->setText(QStringLiteral("127.0.0.1"));
    form->setProxyport->setText(QString::number(proxy.port()));
    ASSERT_NO_FATAL_FAILURE(openDownloadPage());
    // A name nobody resolves: only the proxy can bring this page.
    this->page()->preweb1->Navigate(QStringLiteral("http://kox-preview.invalid/proxied/page.html"));
    ASSERT_TRUE(waitUntil([&] { return anyTarget(proxy, "kox-preview.invalid/proxied/page.html"); }, 30000));

    // Ticked, the search goes through it; unticked, the next one does not.
    ASSERT_NO_FATAL_FAILURE(search());
    ASSERT_EQ(titles(), QStringList{"Proxied"});
    form->SetProxyenabled->setChecked(false);
    ASSERT_NO_FATAL_FAILURE(search());
    EXPECT_EQ(titles(), QStringList{"One"});
    EXPECT_EQ(requestsFor("/data/search.xml").size(), 1);

    doubleClickRow(0);
    ASSERT_TRUE(waitUntil([&] { return model()->row(0).local; }));
    EXPECT_EQ(testsupport::readFile(kox(QStringLiteral("one.kox"))), newModPackage());

    form->manageButton->click();
    ASSERT_NO_FATAL_FAILURE(openDownloadPage());
    EXPECT_EQ(requestsFor(versionPath()).size(), 2);

    QTcpServer chatServer;
    ASSERT_TRUE(chatServer.listen(QHostAddress::LocalHost));
    TircClient chat;
    chat.IrcAddr = host;
    chat.IrcPort = chatServer.serverPort();
    chat.Connect();
    ASSERT_TRUE(waitUntil([&] { return chat.isConnected() && chatServer.hasPendingConnections(); }));

    // The proxy saw the pane's page and the one search made while ticked.
    for (const HttpFixture::Request &request : proxy.requests()) {
        EXPECT_NE(request.method, "CONNECT") << request.target.constData();
        EXPECT_FALSE(request.target.contains(".ver")) << request.target.constData();
        EXPECT_FALSE(request.target.contains("/files/")) << request.target.constData();
    }
    int searches = 0;
    for (const HttpFixture::Request &request : proxy.requests())
        searches += request.target.contains("/data/search.xml") ? 1 : 0;
    EXPECT_EQ(searches, 1);
}

} // namespace
