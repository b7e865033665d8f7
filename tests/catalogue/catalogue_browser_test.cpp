// The preview pane goes through the Settings page's proxy. The web engine
// takes the proxy once per process, hence a program of its own.

#include "cataloguefixture.h"

namespace {

using cataloguetest::CataloguePage;

class PreviewProxy : public CataloguePage
{
};

TEST_F(PreviewProxy, PagesGoThroughTheProxyOfTheSettingsPage)
{
    HttpFixture proxy;
    HttpFixture::Response page;
    page.headers = {{"Content-Type", "text/html"}};
    page.body = "<html><body>through the proxy</body></html>";
    proxy.route("/preview/1.html", page);
    openWindow();
    form->SetProxyenabled->setChecked(true);
    form->SetProxyaddress->setText(QStringLiteral("127.0.0.1"));
    form->setProxyport->setText(QString::number(proxy.port()));

    ASSERT_TRUE(this->page()->preweb1->Navigate(QStringLiteral("http://catalogue.invalid/preview/1.html")));
    ASSERT_TRUE(waitUntil([&] { return !proxy.requests().isEmpty(); }, 30000));
    const HttpFixture::Request request = proxy.requests().first();
    EXPECT_EQ(request.target, "http://catalogue.invalid/preview/1.html");
    EXPECT_EQ(request.headerValue("User-Agent"), "KOX Manager");
}

} // namespace
