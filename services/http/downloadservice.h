#pragma once

#include "services/http/advhttp.h"

#include <QObject>
#include <QString>
#include <functional>

// The Settings page's proxy fields as they stand.
struct HttpProxySettings
{
    bool enabled = false;
    QString address;
    QString port;
    QString userName;
    QString password;
};

// The one rule that turns the proxy fields into a proxy, for the downloads
// and the preview pane alike. Throws KoxError "'%s' is not a valid integer
// value" for a ticked box with a port that is not a whole number from 0 to
// 65535; port 0 stands for the usual HTTP port 80. An unticked box or an
// empty address gives no proxy of the program's own.
TAdvHttp::Proxy proxyFromSettings(const HttpProxySettings &settings);

struct GetFileResult
{
    bool ok = false;       // completed with a 2xx status; the body is in place under fileName
    int status = 0;        // HTTP status, 0 when none arrived
    QString error;         // non-empty: a message for the default error box
    bool tooLarge = false; // the body passed the request's size limit and was dropped
};

// Every web request of both programs goes through here: the version check,
// the catalogue search, the package downloads and the link downloader's
// download. One file request and one version check at a time; both end by
// a signal on every way out (completion, failure, silence, abort).
class DownloadService : public QObject
{
    Q_OBJECT
public:
    explicit DownloadService(QObject *parent = nullptr);
    ~DownloadService() override;

    // Read anew for every file request; without one (KoxGet) the system's
    // proxy configuration applies.
    void setProxyProvider(std::function<HttpProxySettings()> provider);
    void setUserAgent(const QString &userAgent);
    // Asked when a reply has completed, with its header text, before its
    // body is put in place; false keeps the body out.
    void setResponseCheck(std::function<bool(const QString &header)> check);

    // Starts fetching url into fileName, through the atomic writer: an older
    // file is replaced only by a completed 2xx reply. A body of more than
    // maxBytes (when not negative) is refused while it streams. Returns
    // false when a file request is already running; otherwise fileFinished
    // follows exactly once, also for a URL or proxy the client refuses.
    bool getfile(const QString &url, const QString &fileName, qint64 maxBytes = -1);
    // Ends the running file request as failed; fileFinished follows at once.
    void abort();
    bool busy() const { return m_running; }

    // Asks the web server for the version file at url through the system's
    // proxy configuration. Returns false while a check runs; otherwise
    // versionChecked follows exactly once.
    bool checkVersion(const QString &url);
    bool versionCheckRunning() const { return m_checking; }
    // Whether a version check's header text lets the player in: a reply
    // came, and it holds no "404 Not Found".
    static bool versionAccepted(const QString &header);

Q_SIGNALS:
    // While the body of a file request arrives: its bytes so far, those since
    // the previous report, and the reply's header text.
    void progress(qint64 received, qint64 chunk, const QString &headers);
    void fileFinished(const GetFileResult &result);
    void versionChecked(bool accepted, const QString &header);

private:
    void fileComplete();
    void fileFailed(HttpFailure failure, const QString &message);
    void finish(const GetFileResult &result);
    void headerEnded(const QString &header);

    TAdvHttp *m_file;
    TAdvHttp *m_header;
    std::function<HttpProxySettings()> m_proxyProvider;
    std::function<bool(const QString &)> m_responseCheck;
    quint64 m_request = 0;
    bool m_running = false;
    bool m_checking = false;
};
