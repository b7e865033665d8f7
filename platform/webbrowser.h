#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QWebEngineProfile;
class QWebEngineView;

// The embedded browser pane of the catalogue's previews: no scroll bars,
// border or context menu. It opens only http and https addresses, sends the
// user agent "KOX Manager" and keeps no cookies or cache on disk. The web
// engine starts with the first Navigate, after the proxy provider (read
// then) has set the application's proxy, which the engine takes only once;
// as root it starts without its sandbox, which cannot run as root.
class TWebBrowserWithUI : public QWidget
{
    Q_OBJECT
public:
    explicit TWebBrowserWithUI(QWidget *parent = nullptr);
    ~TWebBrowserWithUI() override;

    // A DefaultProxy answer leaves the application's proxy as it is.
    void setProxyProvider(std::function<QNetworkProxy()> provider) { m_proxyProvider = std::move(provider); }

    // Loads `url`; any other scheme than http or https is ignored. Returns
    // whether a load was started.
    bool Navigate(const QString &url);

    // The address asked for last (empty before the first Navigate).
    QUrl requestedUrl() const { return m_requested; }

Q_SIGNALS:
    void loadFinished(bool ok);

private:
    void createView();

    std::function<QNetworkProxy()> m_proxyProvider;
    QWebEngineProfile *m_profile = nullptr;
    QWebEngineView *m_view = nullptr;
    QUrl m_requested;
    bool m_loading = false;
};
