#pragma once

#include "chat/ircparser.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// The chat's one IRC connection: registers when the socket connects,
// answers server pings and CTCP queries itself, and reports every line as
// an event. Nothing is sent while the socket is not connected, and no QUIT
// is ever sent: the connection closes with the program.
class TircClient : public QObject
{
    Q_OBJECT
public:
    explicit TircClient(QObject *parent = nullptr);
    ~TircClient() override;

    QString IrcAddr;
    quint16 IrcPort = 6667; // tests point it at their own server
    QByteArray NickName = "KOXMGuest";
    QByteArray AltNickName = "KOXMGuest";
    QByteArray UserName = "KOXMGuest";
    QByteArray RealName = "KOXMGuest";
    QByteArray VersionReply = "KOXM";

    void Connect();
    void Join(const QByteArray &channel);
    void SendRaw(const QByteArray &line);
    // Takes effect locally at once, whatever the server answers.
    void ChangeNick(const QByteArray &newNick);
    // Sent only to "#" and "&" channels.
    void Say(const QByteArray &channel, const QByteArray &text);
    // A line the chat sends on its own when others act (joins, names
    // requests). A burst of kAutomaticBurst goes at once, then one a second;
    // a line already waiting is not queued again. What the player types
    // never waits behind these.
    void SendAutomatic(const QByteArray &line);

    static constexpr int kAutomaticBurst = 8;
    static constexpr qint64 kAutomaticIntervalMs = 1000;
    static constexpr qsizetype kAutomaticQueue = 16;

    bool isConnected() const;

Q_SIGNALS:
    void ircEvent(const IrcEvent &event);
    // The connection could not be made, or broke or was closed later.
    void connectionFailed(const QString &reason);
    void connectionClosed(const QString &reason);

private:
    void onConnected();
    void onReadyRead();
    void onError();
    void sendWaitingAutomatic();

    QTcpSocket *m_socket;
    IrcLineBuffer m_lines;
    IrcCtcpLimiter m_ctcpLimiter;
    QElapsedTimer m_clock;
    QByteArrayList m_automatic; // waiting, each line at most once
    double m_automaticTokens = kAutomaticBurst;
    qint64 m_automaticTokensAt = 0;
    QTimer *m_automaticTimer;
    bool m_wasConnected = false;
    bool m_reported = false;
};
