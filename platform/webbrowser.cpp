#include "platform/webbrowser.h"

#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <unistd.h>

namespace {

// The web engine ends the whole program when asked to start its sandbox as
// root, which the sandbox does not support. As root it therefore starts
// without one, and the program says so once; any other user keeps it. A set
// QTWEBENGINE_DISABLE_SANDBOX switches it off already, and the engine says so.
void allowEngineToStartForThisUser()
{
    static bool decided = false; // the engine starts once per process
    if (decided)
        return;
    decided = true;
    if ((getuid() != 0 && geteuid() != 0) || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return;
    const QByteArray noSandbox = QByteArrayLiteral("--no-sandbox");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.split(' ').contains(noSandbox))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + ' ' + noSandbox).trimmed());
    std::fputs("KOXM: running as root: the preview pane's web engine runs with its sandbox switched off\n",
               stderr);
}

// Pages of the catalogue may only lead to other web pages, never to local
// files or other handlers.
class PreviewPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        return url.scheme() == u"http" || url.scheme() == u"https";
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
};

} // namespace

TWebBrowserWithUI::TWebBrowserWithUI(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setContextMenuPolicy(Qt::NoContextMenu);
}

TWebBrowserWithUI::~TWebBrowserWithUI()
{
    // The page must go before the profile it was made with.
    delete m_view;
    delete m_profile;
}

void TWebBrowserWithUI::createView()
{
    if (m_proxyProvider) {
        const QNetworkProxy proxy = m_proxyProvider();
        if (proxy.type() != QNetworkProxy::DefaultProxy)
            QNetworkProxy::setApplicationProxy(proxy);
    }
    // The engine reads its start switches when the first profile is made.
    allowEngineToStartForThisUser();
    // An off-the-record profile: nothing of the previews stays on disk.
    m_profile = new QWebEngineProfile;
    m_profile->setHttpUserAgent(QStringLiteral("KOX Manager"));
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("preweb1view"));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *page = new PreviewPage(m_profile, m_view);
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    m_view->setPage(page);
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        m_loading = false;
        Q_EMIT loadFinished(ok);
    });
    layout()->addWidget(m_view);
}

bool TWebBrowserWithUI::Navigate(const QString &url)
{
    const QUrl target(url);
    if (!target.isValid() || (target.scheme() != u"http" && target.scheme() != u"https"))
        return false;
    // A click on a row follows its selection change: one load is enough.
    if (m_loading && target == m_requested)
        return true;
    if (!m_view)
        createView();
    m_requested = target;
    m_loading = true;
    m_view->load(target);
    return true;
}
