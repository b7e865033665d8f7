#include "chat/ircclient.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

TircClient::TircClient(QObject *parent)
    : QObject(parent), m_socket(new QTcpSocket(this)), m_automaticTimer(new QTimer(this))
{
    m_automaticTimer->setSingleShot(true);
    connect(m_automaticTimer, &QTimer::timeout, this, &TircClient::sendWaitingAutomatic);
    // The chat never goes through a proxy, whatever the preview pane set.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::connected, this, &TircClient::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TircClient::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TircClient::onError);
    m_clock.start();
}

TircClient::~TircClient()
{
    // Closing without a QUIT is what the program does at its end; no signal
    // should reach a page that is going away with it.
    m_socket->disconnect(this);
    m_socket->abort();
}

void TircClient::Connect()
{
    m_reported = false;
    m_socket->connectToHost(IrcAddr, IrcPort);
}

bool TircClient::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void TircClient::SendRaw(const QByteArray &line)
{
    if (isConnected())
        m_socket->write(ircWireLine(line));
}

void TircClient::Join(const QByteArray &channel)
{
    SendRaw("JOIN " + channel);
}

void TircClient::ChangeNick(const QByteArray &newNick)
{
    SendRaw("NICK " + newNick);
    AltNickName = NickName;
    NickName = newNick;
}

void TircClient::Say(const QByteArray &channel, const QByteArray &text)
{
    if (channel.startsWith('#') || channel.startsWith('&'))
        SendRaw("PRIVMSG " + channel + " :" + text);
}

void TircClient::SendAutomatic(const QByteArray &line)
{
    if (!isConnected() || m_automatic.contains(line) || m_automatic.size() >= kAutomaticQueue)
        return;
    m_automatic.append(line);
    sendWaitingAutomatic();
}

void TircClient::sendWaitingAutomatic()
{
    const qint64 now = m_clock.elapsed();
    m_automaticTokens = qMin<double>(kAutomaticBurst, m_automaticTokens + double(now - m_automaticTokensAt) /
                                                                              double(kAutomaticIntervalMs));
    m_automaticTokensAt = now;
    while (m_automaticTokens >= 1 && !m_automatic.isEmpty()) {
        SendRaw(m_automatic.takeFirst());
        m_automaticTokens -= 1;
    }
    if (!m_automatic.isEmpty() && !m_automaticTimer->isActive())
        m_automaticTimer->start(int((1 - m_automaticTokens) * double(kAutomaticIntervalMs)) + 1);
}

void TircClient::onConnected()
{
    m_wasConnected = true;
    SendRaw("NICK " + NickName);
    const QByteArray address = m_socket->localAddress().toString().toLatin1();
    SendRaw("USER " + UserName + ' ' + address + ' ' + QHostInfo::localHostName().toLatin1() + " :" +
            RealName);
}

void TircClient::onReadyRead()
{
    // A handler may drop the client with its page; stop dispatching then.
    QPointer<TircClient> alive(this);
    const QByteArrayList lines = m_lines.feed(m_socket->readAll());
    const QByteArray now = QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1();
    for (const QByteArray &line : lines) {
        const IrcDispatch dispatch = ircDispatchLine(line, VersionReply, now);
        // Queries past the limit are dropped whole, not queued: a queue
        // would only put off the flood and the player's lines behind it. The
        // echo of a CTCP PING goes with its report as a raw line, and the
        // join that follows it.
        if (dispatch.ctcpReply && !m_ctcpLimiter.allow(dispatch.ctcpSender, m_clock.elapsed()))
            continue;
        for (const QByteArray &reply : dispatch.replies)
            SendRaw(reply);
        for (const IrcEvent &event : dispatch.events) {
            Q_EMIT ircEvent(event);
            if (!alive)
                return;
        }
    }
}

void TircClient::onError()
{
    if (m_reported)
        return;
    m_reported = true;
    const QString reason = m_socket->errorString();
    if (m_wasConnected)
        Q_EMIT connectionClosed(reason);
    else
        Q_EMIT connectionFailed(reason);
}
