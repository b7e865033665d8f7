#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>

class AtomicFileWriter;
class QNetworkAccessManager;
#include <QNetworkReply>

// Why a request ended without a complete reply.
enum class HttpFailure {
    Network,       // name not found, refused, timed out, transfer broken
    NeedAuth,      // the server asked for credentials (401)
    NeedProxyAuth, // the proxy asked for credentials (407)
    Write,         // the body could not be written; the message says where
    TooLarge,      // the body passed the request's size limit
};

// The HTTP client of both programs: one GET at a time, caches and cookies
// bypassed, redirects followed between http and https, the body streamed
// through the atomic writer beside its target (keeping the disk's reserve)
// and put in place only when the caller keeps it. A request that receives
// nothing for the silence limit, or less than lowSpeedBytes in a window of
// the low-speed limit, fails as a refused connection does, at any stage.
// Events arrive on the thread that owns the client.
class TAdvHttp : public QObject
{
    Q_OBJECT
public:
    struct Proxy
    {
        QString host; // empty: the system's proxy configuration, never the application's
        quint16 port = 0;
        QString userName;
        QString password;
    };

    explicit TAdvHttp(QObject *parent = nullptr);
    ~TAdvHttp() override;

    void setUserAgent(const QString &userAgent) { m_userAgent = userAgent; }
    QString userAgent() const { return m_userAgent; }
    void setProxy(const Proxy &proxy) { m_proxy = proxy; }
    // Bytes of body a request may bring; a negative value sets no bound.
    void setMaxBodyBytes(qint64 bytes) { m_maxBody = bytes; }

    // How long a request may receive nothing: 30 s, or for tests the
    // milliseconds in KOX_TEST_SILENCE_MS or those set here (0 restores).
    static int silenceLimitMs();
    static void setSilenceLimitForTesting(int ms);
    // A request must move lowSpeedBytes in each window of the low-speed
    // limit, which lasts 30 s, or for tests the milliseconds in
    // KOX_TEST_LOW_SPEED_MS or those set here (0 restores).
    static constexpr qint64 lowSpeedBytes = 1024;
    static int lowSpeedWindowMs();
    static void setLowSpeedWindowForTesting(int ms);

    // Throws KoxError "Invalid protocol" for anything but http and https and
    // keeps the previous URL then.
    void setURL(const QString &url);
    QString URL() const { return m_url.toString(); }

    // The file the body of a 2xx reply is written for; empty reads the body
    // and drops it.
    void setBodyFile(const QString &fileName) { m_bodyFile = fileName; }

    // Starts the request; events follow. Nothing happens while busy().
    void execute();
    // Stops the request and closes its connection; no event follows.
    void abort();
    bool busy() const { return m_reply != nullptr; }

    // The latest response: 0 before one arrived.
    int status() const { return m_status; }
    // Status line first, each line ended by CR LF.
    QString responseHeaders() const { return m_headers; }
    // Bytes of the body received since execute(), and those of the latest
    // progress notification.
    qint64 bytesReceived() const { return m_received; }
    qint64 lastChunkSize() const { return m_lastChunk; }

    // After requestComplete: puts the body in place of the body file,
    // replacing an older one. Throws KoxError "Cannot create file %s", or
    // "Cannot write file %s: ..." when the data cannot reach the disk.
    void keepBody();

signals:
    // At most about 20 times a second while the body arrives.
    void responseReceived();
    // The reply is complete; the body waits for keepBody().
    void requestComplete();
    void requestFailed(HttpFailure failure, const QString &message);

private:
    void heardFromPeer();
    void checkSpeed();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void notifyProgress();
    void writeBody(const char *data, qint64 size);
    void fail(HttpFailure failure, const QString &message);

    QNetworkAccessManager *m_manager;
    QString m_userAgent = QStringLiteral("KOX Manager");
    Proxy m_proxy;
    QUrl m_url;
    QString m_bodyFile;

    QPointer<QNetworkReply> m_reply;
    qint64 m_maxBody = -1;
    QTimer m_silenceTimer;
    QTimer m_speedTimer;
    qint64 m_movedAtWindowStart = 0;
    std::unique_ptr<AtomicFileWriter> m_body;
    int m_status = 0;
    QString m_headers;
    qint64 m_received = 0;
    qint64 m_lastChunk = 0;
    qint64 m_notified = 0;
    QElapsedTimer m_sinceNotice;
    QByteArray m_buffer;
};
