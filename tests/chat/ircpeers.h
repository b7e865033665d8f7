#pragma once

// Real peers for the chat tests, all on 127.0.0.1: an ngircd started by the
// test on a free port with a configuration of our own, and a second IRC
// client played by the test over a raw socket.

#include "testsupport.h"

#include <QByteArrayList>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace chattest {

class Ngircd
{
public:
    Ngircd() : m_port(testsupport::freePort())
    {
        const QString config = m_folder.file(QStringLiteral("ngircd.conf"));
        testsupport::writeFile(config, "[Global]\n"
                                       "Name = irc.kox.test\n"
                                       "Info = KOX test server\n"
                                       "AdminInfo1 = KOX tests\n"
                                       "AdminInfo2 = here\n"
                                       "AdminEMail = nobody@localhost\n"
                                       "Listen = 127.0.0.1\n"
                                       "Ports = " +
                                           QByteArray::number(m_port) +
                                           "\n"
                                           "MotdPhrase = KOX test server\n"
                                           "[Limits]\n"
                                           "MaxNickLength = 30\n"
                                           "[Options]\n"
                                           "PAM = no\n"
                                           "DNS = no\n"
                                           "Ident = no\n"
                                           // Like public networks, greet with a
                                           // mode line: the chat joins after it.
                                           "DefaultUserModes = i\n");
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/sbin/ngircd"),
                        {QStringLiteral("-n"), QStringLiteral("-p"), QStringLiteral("-f"), config});
        m_started = m_process.waitForStarted(20000) && waitForListening();
    }

    ~Ngircd() { stop(); }

    bool started() const { return m_started; }
    quint16 port() const { return m_port; }

    // Ends the server by its process id, as if it went away mid-session.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    bool waitForListening()
    {
        return testsupport::waitUntil([this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            return probe.waitForConnected(100);
        });
    }

    testsupport::TempFolder m_folder;
    quint16 m_port;
    QProcess m_process;
    bool m_started = false;
};

// The other player: a raw IRC connection whose every received line is kept.
class RawClient
{
public:
    void connectTo(quint16 port, const QByteArray &nick)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            m_pending += m_socket.readAll();
            qsizetype lf;
            while ((lf = m_pending.indexOf('\n')) >= 0) {
                QByteArray line = m_pending.left(lf);
                m_pending.remove(0, lf + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.startsWith("PING "))
                    send("PONG " + line.mid(5));
                lines.append(line);
            }
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(m_socket.waitForConnected(20000));
        send("NICK " + nick);
        send("USER " + nick + " 0 * :test player");
        ASSERT_TRUE(waitForLine(" 001 "));
    }

    void send(const QByteArray &line)
    {
        m_socket.write(line + "\r\n");
        m_socket.flush();
    }

    // Waits for a received line holding `part`, after those already looked at.
    bool waitForLine(const QByteArray &part, int ms = 20000)
    {
        return testsupport::waitUntil(
            [&] {
                for (; m_seen < lines.size(); ++m_seen)
                    if (lines.at(m_seen).contains(part)) {
                        ++m_seen;
                        return true;
                    }
                return false;
            },
            ms);
    }

    bool receivedLineContaining(const QByteArray &part) const
    {
        for (const QByteArray &line : lines)
            if (line.contains(part))
                return true;
        return false;
    }

    QByteArrayList lines;

private:
    QTcpSocket m_socket;
    QByteArray m_pending;
    qsizetype m_seen = 0;
};

} // namespace chattest
