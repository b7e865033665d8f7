/*
 * Drives two TAdvHttp clients. m_file downloads one file at a time into a body file and reports
 * through fileFinished. m_header fetches a URL whose reply headers decide a version check, which
 * versionChecked reports. The flags m_running and m_checking mark a request in flight. Every
 * ending, including a failure to start, goes through finish or headerEnded, which clear the flag
 * before emitting.
 */
#include "services/http/downloadservice.h"

#include "platform/core/error.h"

#include <QTimer>

// A disabled proxy or a blank address gives an empty host, which TAdvHttp reads as the system's
// proxy settings.
TAdvHttp::Proxy proxyFromSettings(const HttpProxySettings &settings)
{
    TAdvHttp::Proxy proxy;
    if (!settings.enabled)
        return proxy;
    bool ok = false;
    const int port = settings.port.toInt(&ok, 10);
    // The port is checked before the address, so an empty port throws even when the address is
    // blank; "8080" passes, while "" and "70000" throw.
    if (!ok || port < 0 || port > 65535)
        throw KoxError(QStringLiteral("'%1' is not a valid integer value").arg(settings.port));
    if (settings.address.trimmed().isEmpty())
        return proxy;
    proxy.host = settings.address.trimmed();
    // Port 0 means the default 80.
    proxy.port = quint16(port == 0 ? 80 : port);
    proxy.userName = settings.userName;
    proxy.password = settings.password;
    return proxy;
}

DownloadService::DownloadService(QObject *parent)
    : QObject(parent), m_file(new TAdvHttp(this)), m_header(new TAdvHttp(this))
{
    connect(m_file, &TAdvHttp::responseReceived, this, [this] {
        Q_EMIT progress(m_file->bytesReceived(), m_file->lastChunkSize(), m_file->responseHeaders());
    });
    connect(m_file, &TAdvHttp::requestComplete, this, &DownloadService::fileComplete);
    connect(m_file, &TAdvHttp::requestFailed, this, &DownloadService::fileFailed);

    connect(m_header, &TAdvHttp::requestComplete, this, [this] { headerEnded(m_header->responseHeaders()); });
    // The failure message is ignored; only the kind decides whether header text is passed on.
    connect(m_header, &TAdvHttp::requestFailed, this, [this](HttpFailure failure) {
        // A reply that asked for credentials did arrive; only a request that
        // got no reply has no header text.
        headerEnded(failure == HttpFailure::Network ? QString() : m_header->responseHeaders());
    });
}

DownloadService::~DownloadService() = default;

void DownloadService::setProxyProvider(std::function<HttpProxySettings()> provider)
{
    m_proxyProvider = std::move(provider);
}

void DownloadService::setUserAgent(const QString &userAgent)
{
    m_file->setUserAgent(userAgent);
    m_header->setUserAgent(userAgent);
}

void DownloadService::setResponseCheck(std::function<bool(const QString &)> check)
{
    m_responseCheck = std::move(check);
}

bool DownloadService::getfile(const QString &url, const QString &fileName, qint64 maxBytes)
{
    if (m_running)
        return false;
    m_running = true;
    // The number lets a deferred start failure be dropped once abort or a newer getfile has taken
    // over.
    const quint64 request = ++m_request;
    try {
        // A bad port or URL throws here, yet getfile still returns true, because the ending is
        // reported later.
        m_file->setProxy(m_proxyProvider ? proxyFromSettings(m_proxyProvider()) : TAdvHttp::Proxy());
        m_file->setURL(url);
        m_file->setBodyFile(fileName);
        m_file->setMaxBodyBytes(maxBytes);
        m_file->execute();
    } catch (const std::exception &error) {
        GetFileResult result;
        result.error = exceptionMessage(error);
        // Reported from the event loop, as every other ending is, so that
        // the caller has finished starting before it hears of the end.
        QTimer::singleShot(0, this, [this, request, result] {
            if (m_running && m_request == request)
                finish(result);
        });
    }
    return true;
}

void DownloadService::abort()
{
    if (!m_running)
        return;
    // TAdvHttp::abort emits nothing, so the ending is reported here with ok false and no error.
    m_file->abort();
    GetFileResult result;
    result.status = m_file->status();
    finish(result);
}

void DownloadService::fileComplete()
{
    GetFileResult result;
    result.status = m_file->status();
    const bool accepted = !m_responseCheck || m_responseCheck(m_file->responseHeaders());
    // The body is kept only for an accepted 2xx reply; otherwise ok stays false and the body file
    // is not committed.
    if (accepted && result.status >= 200 && result.status < 300) {
        try {
            m_file->keepBody();
            result.ok = true;
        } catch (const std::exception &error) {
            result.error = exceptionMessage(error);
        }
    }
    finish(result);
}

void DownloadService::fileFailed(HttpFailure failure, const QString &message)
{
    GetFileResult result;
    result.status = m_file->status();
    // Only a write failure carries a message; other failures report the status alone.
    if (failure == HttpFailure::Write)
        result.error = message;
    result.tooLarge = failure == HttpFailure::TooLarge;
    finish(result);
}

void DownloadService::finish(const GetFileResult &result)
{
    m_running = false;
    Q_EMIT fileFinished(result);
}

bool DownloadService::checkVersion(const QString &url)
{
    // Also tests the client itself, since a check can still be in flight after headerEnded has
    // cleared m_checking.
    if (m_checking || m_header->busy())
        return false;
    m_checking = true;
    try {
        m_header->setURL(url);
        m_header->execute();
    } catch (const std::exception &) {
        QTimer::singleShot(0, this, [this] { headerEnded(QString()); });
    }
    return true;
}

bool DownloadService::versionAccepted(const QString &header)
{
    // A failed request gives "", and a reply starting "HTTP/1.1 404 Not Found" is refused.
    return !header.isEmpty() && !header.contains(QStringLiteral("404 Not Found"));
}

void DownloadService::headerEnded(const QString &header)
{
    // Reports each check once, even when a deferred start failure and a client signal both arrive.
    if (!m_checking)
        return;
    m_checking = false;
    Q_EMIT versionChecked(versionAccepted(header), header);
}
