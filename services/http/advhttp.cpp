#include "services/http/advhttp.h"

#include "platform/core/error.h"
#include "platform/core/fileio.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Neither sends nor keeps a cookie.
class NoCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// Errors Qt reports for a reply that did arrive whole with an error status.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// What the system's settings say for each request, and never the
// application's proxy, which the preview pane sets for the web engine.
class SystemProxies : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

constexpr int defaultSilenceMs = 30000;
int g_silenceForTesting = 0;
// A server that sends a byte now and then is never silent; the low-speed
// limit (curl's --speed-limit and --speed-time) ends it all the same.
constexpr int defaultLowSpeedWindowMs = 30000;
int g_lowSpeedWindowForTesting = 0;
constexpr int progressIntervalMs = 50;
constexpr qint64 readChunk = 128 * 1024;
constexpr qint64 replyBuffer = 1024 * 1024;

// A limit as a test set it, else as the environment set it (read once by
// the caller: the silence limit is asked at every piece that arrives), else
// its default.
int limitMs(int setForTesting, int fromEnvironment, int defaultMs)
{
    if (setForTesting > 0)
        return setForTesting;
    return fromEnvironment > 0 ? fromEnvironment : defaultMs;
}

} // namespace

TAdvHttp::TAdvHttp(QObject *parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCookieJar(new NoCookies(m_manager));
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    m_silenceTimer.setSingleShot(true);
    connect(&m_silenceTimer, &QTimer::timeout, this,
            [this] { fail(HttpFailure::Network, QStringLiteral("Connection timed out")); });
    connect(&m_speedTimer, &QTimer::timeout, this, &TAdvHttp::checkSpeed);
}

int TAdvHttp::silenceLimitMs()
{
    static const int fromEnvironment = qEnvironmentVariableIntValue("KOX_TEST_SILENCE_MS");
    return limitMs(g_silenceForTesting, fromEnvironment, defaultSilenceMs);
}

void TAdvHttp::setSilenceLimitForTesting(int ms)
{
    g_silenceForTesting = ms;
}

int TAdvHttp::lowSpeedWindowMs()
{
    static const int fromEnvironment = qEnvironmentVariableIntValue("KOX_TEST_LOW_SPEED_MS");
    return limitMs(g_lowSpeedWindowForTesting, fromEnvironment, defaultLowSpeedWindowMs);
}

void TAdvHttp::setLowSpeedWindowForTesting(int ms)
{
    g_lowSpeedWindowForTesting = ms;
}

TAdvHttp::~TAdvHttp()
{
    abort();
}

void TAdvHttp::setURL(const QString &url)
{
    const QUrl parsed(url);
    if (!isWebScheme(parsed))
        throw KoxError(QStringLiteral("Invalid protocol"));
    if (!parsed.isValid() || parsed.host().isEmpty())
        throw KoxError(QStringLiteral("Invalid URL %1").arg(url));
    m_url = parsed;
}

void TAdvHttp::execute()
{
    if (busy())
        return;
    m_status = 0;
    m_headers.clear();
    m_received = m_lastChunk = m_notified = 0;
    m_body.reset();
    m_sinceNotice.invalidate();

    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    request.setRawHeader("Pragma", "no-cache");
    request.setRawHeader("Cache-Control", "no-cache");
    // Asked for explicitly so that no compressed body hides Content-Length
    // from the progress display.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Connection", "Keep-Alive");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setMaximumRedirectsAllowed(20);

    if (m_proxy.host.isEmpty()) {
        m_manager->setProxyFactory(new SystemProxies);
    } else {
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_proxy.host, m_proxy.port,
                                          m_proxy.userName, m_proxy.password));
        // Sent with the first request, as a proxy that wants them expects;
        // tunnelled https requests get them from the proxy settings above.
        if (!m_proxy.userName.isEmpty() && m_url.scheme().toLower() == u"http")
            request.setRawHeader("Proxy-Authorization",
                                 "Basic " + (m_proxy.userName + u':' + m_proxy.password).toUtf8().toBase64());
    }

    QNetworkReply *reply = m_manager->get(request);
    m_reply = reply;
    reply->setReadBufferSize(replyBuffer);
    connect(reply, &QNetworkReply::metaDataChanged, this, &TAdvHttp::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &TAdvHttp::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &TAdvHttp::onFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &TAdvHttp::heardFromPeer);
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &target) {
        if (isWebScheme(target))
            emit reply->redirectAllowed();
        else
            fail(HttpFailure::Network, QStringLiteral("Invalid protocol"));
    });
    m_silenceTimer.start(silenceLimitMs());
    m_movedAtWindowStart = 0;
    m_speedTimer.start(lowSpeedWindowMs());
}

void TAdvHttp::heardFromPeer()
{
    if (m_reply)
        m_silenceTimer.start(silenceLimitMs());
}

void TAdvHttp::checkSpeed()
{
    if (!m_reply)
        return;
    // Bytes the reply holds unread have arrived as well.
    const qint64 moved = m_received + m_reply->bytesAvailable();
    if (moved - m_movedAtWindowStart < lowSpeedBytes)
        return fail(HttpFailure::Network, QStringLiteral("Transfer too slow"));
    m_movedAtWindowStart = moved;
}

void TAdvHttp::abort()
{
    m_silenceTimer.stop();
    m_speedTimer.stop();
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_body.reset();
}

void TAdvHttp::onMetaData()
{
    if (!m_reply)
        return;
    heardFromPeer();
    m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    QByteArray text = "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason + "\r\n";
    for (const auto &[name, value] : m_reply->rawHeaderPairs())
        text += name + ": " + value + "\r\n";
    m_headers = QString::fromLatin1(text);
}

void TAdvHttp::writeBody(const char *data, qint64 size)
{
    if (!m_body)
        m_body = std::make_unique<AtomicFileWriter>(m_bodyFile);
    if (size > 0)
        m_body->write(data, size);
}

void TAdvHttp::onReadyRead()
{
    if (!m_reply)
        return;
    if (m_status == 0)
        onMetaData();
    heardFromPeer();
    const bool store = !m_bodyFile.isEmpty() && m_status >= 200 && m_status < 300;
    if (m_buffer.size() < readChunk)
        m_buffer.resize(readChunk);
    qint64 n;
    while (m_reply && (n = m_reply->read(m_buffer.data(), readChunk)) > 0) {
        if (m_maxBody >= 0 && n > m_maxBody - m_received)
            return fail(HttpFailure::TooLarge, QString());
        if (store) {
            try {
                writeBody(m_buffer.constData(), n);
            } catch (const KoxError &error) {
                return fail(HttpFailure::Write, error.message());
            }
        }
        m_received += n;
    }
    if (!m_sinceNotice.isValid() || m_sinceNotice.elapsed() >= progressIntervalMs)
        notifyProgress();
}

void TAdvHttp::notifyProgress()
{
    if (m_received == m_notified && m_sinceNotice.isValid())
        return;
    m_lastChunk = m_received - m_notified;
    m_notified = m_received;
    m_sinceNotice.start();
    emit responseReceived();
}

void TAdvHttp::onFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    onReadyRead();
    if (!m_reply)
        return; // the body could not be written, or passed its bound
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::AuthenticationRequiredError)
        return fail(HttpFailure::NeedAuth, reply->errorString());
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return fail(HttpFailure::NeedProxyAuth, reply->errorString());
    if (error != QNetworkReply::NoError && !(m_status != 0 && isStatusError(error)))
        return fail(HttpFailure::Network, reply->errorString());
    onMetaData();
    notifyProgress();
    // Stopped only now: reading the rest above counts as hearing the peer.
    m_silenceTimer.stop();
    m_speedTimer.stop();
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    emit requestComplete();
}

void TAdvHttp::fail(HttpFailure failure, const QString &message)
{
    abort();
    emit requestFailed(failure, message);
}

void TAdvHttp::keepBody()
{
    if (m_bodyFile.isEmpty())
        return;
    if (!m_body)
        writeBody(nullptr, 0); // an empty body still makes the file
    std::unique_ptr<AtomicFileWriter> body = std::move(m_body);
    // The rename replaces an older file in one step, so a reader sees either
    // the old package or the whole new one.
    body->commit();
}
