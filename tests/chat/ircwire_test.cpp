// What the chat puts on the wire, byte for byte, with the test playing the
// server on a local socket: registration, the joins after raw lines and
// pings, names requests, CTCP answers, typed lines, and no QUIT at the end.
#include "chat/ircsession.h"
#include "ircpeers.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::waitUntil;

class Wire : public ::testing::Test
{
protected:
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    std::unique_ptr<IrcSession> session = std::make_unique<IrcSession>();
    QByteArray received;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        session->client()->IrcPort = server.serverPort();
        session->connectOnce("kox_player", "", QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [this] { received += peer->readAll(); });
    }

    void send(const QByteArray &bytes)
    {
        peer->write(bytes);
        peer->flush();
    }

    // The lines the client sent since the last call, once `count` are there:
    // all it sent before a mark line sent after them. The mark goes straight
    // to the wire, as a typed line does, and takes nothing from the pace of
    // the automatic joins (a PING as the mark would have cost a join each).
    QByteArrayList take(qsizetype count)
    {
        // Bytes may have come in before the connection to readyRead.
        waitUntil([&] {
            received += peer->readAll();
            return received.count("\r\n") >= count;
        });
        QByteArray sent;
        if (peer->state() == QAbstractSocket::ConnectedState) {
            static const QByteArray answer = "KOX-MARK\r\n";
            session->client()->SendRaw("KOX-MARK");
            EXPECT_TRUE(waitUntil([&] {
                received += peer->readAll();
                return received.contains(answer);
            })) << "the mark line never came";
            const qsizetype at = received.indexOf(answer);
            sent = received.left(at < 0 ? received.size() : at);
            received = at < 0 ? QByteArray() : received.mid(at + answer.size());
        } else {
            sent = received + peer->readAll();
            received.clear();
        }
        QByteArrayList lines = sent.split('\n');
        lines.removeLast(); // after the last LF
        for (QByteArray &line : lines) {
            EXPECT_TRUE(line.endsWith('\r')) << line.constData();
            line.chop(1);
        }
        return lines;
    }
};

TEST_F(Wire, WhatTheChatSends)
{
    const QByteArray host = QHostInfo::localHostName().toLatin1();
    EXPECT_EQ(take(2),
              (QByteArrayList{"NICK kox_player", "USER KOXMGuest 127.0.0.1 " + host + " :KOXMGuest"}));

    // Numerics are not raw lines; a notice is, and a join follows it.
    send(":srv 001 kox_player :Welcome\r\n");
    EXPECT_EQ(take(0), QByteArrayList{});
    send(":srv NOTICE AUTH :*** Looking up your hostname\r\n");
    EXPECT_EQ(take(1), QByteArrayList{"JOIN #kox"});
    send("PING :tok123\r\n");
    EXPECT_EQ(take(2), (QByteArrayList{"PONG tok123", "JOIN #kox"}));

    // Enter before any channel exists: an empty target, nothing shown.
    session->typedLine("anyone");
    EXPECT_EQ(take(1), QByteArrayList{"PRIVMSG  :anyone"});

    // A line split over two reads is one line (the answer to the PING shows
    // that the first part has been read).
    send("PING :split\r\n:kox_player!~u@h JO");
    ASSERT_TRUE(waitUntil([&] {
        received += peer->readAll();
        return received.endsWith("PONG split\r\nJOIN #kox\r\n");
    }));
    EXPECT_EQ(received, "PONG split\r\nJOIN #kox\r\n");
    received.clear();
    send("IN :#kox\r\n");
    ASSERT_TRUE(waitUntil([&] { return session->channelexists("#kox"); }));

    send(":bob!~b@h PART #kox :bye\r\n:bob!~b@h QUIT :gone\r\n:al!~a@h NICK :ally\r\n");
    EXPECT_EQ(take(3), (QByteArrayList{"NAMES #kox", "NAMES #kox", "NAMES #kox"}));

    send(":bob!~b@h PRIVMSG kox_player :\x01TIME\x01\r\n");
    const QByteArrayList time = take(1);
    ASSERT_EQ(time.size(), 1);
    EXPECT_TRUE(time.first().startsWith("NOTICE bob :\x01TIME ")) << time.first().constData();
    EXPECT_TRUE(time.first().endsWith('\x01'));

    // A CR inside a CTCP PING is echoed up to the CR only; the echoed query
    // is also a raw line, so a join follows.
    send(":eve!~e@h PRIVMSG kox_player :\x01PING 1\rQUIT :bye\x01\r\n");
    EXPECT_EQ(take(2), (QByteArrayList{"NOTICE eve :\x01PING 1", "JOIN #kox"}));

    session->typedLine("/ME waves");
    session->typedLine("/nick other_nick");
    session->typedLine("hi all");
    EXPECT_EQ(take(3), (QByteArrayList{"PRIVMSG #kox :\x01"
                                       "ACTION waves\x01",
                                       "NICK other_nick", "PRIVMSG #kox :hi all"}));

    // In a private tab a typed line goes to the nick.
    send(":bob!~b@h PRIVMSG other_nick :psst\r\n");
    ASSERT_TRUE(waitUntil([&] { return session->channelexists("bob"); }));
    session->clickTab(1);
    session->typedLine("hello bob");
    EXPECT_EQ(take(1), QByteArrayList{"PRIVMSG bob :hello bob"});

    // The program's end closes the connection without a QUIT.
    session.reset();
    ASSERT_TRUE(waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(take(0), QByteArrayList{});
}

// A burst of CTCP queries from many nicks: only a few answers go out, and a
// line the player types meanwhile reaches the server at once, with no more
// than those few lines ahead of it (a real server works through what a
// client sent at a few lines a second).
TEST_F(Wire, ACtcpFloodIsAnsweredAFewTimesAndThePlayerStillTalks)
{
    take(2); // registration
    send(":kox_player!~u@h JOIN :#kox\r\n");
    ASSERT_TRUE(waitUntil([&] { return session->channelexists("#kox"); }));

    // Mostly VERSION, as in the wild; an echoed PING is also a raw line,
    // which the chat follows with a join.
    auto queries = [](int from, int to) {
        QByteArray burst;
        for (int i = from; i < to; ++i)
            burst += ":q" + QByteArray::number(i) + "!~q@h PRIVMSG kox_player :\x01" +
                     (i % 4 == 3 ? "PING " + QByteArray::number(i) : QByteArray("VERSION")) + "\x01\r\n";
        return burst;
    };
    send(queries(0, 1000));
    ASSERT_TRUE(waitUntil([&] {
        received += peer->readAll();
        return received.contains("NOTICE q");
    }));

    QElapsedTimer typed;
    typed.start();
    session->typedLine("still talking");
    send(queries(1000, 2000));
    const QByteArray line = "PRIVMSG #kox :still talking\r\n";
    ASSERT_TRUE(waitUntil(
        [&] {
            received += peer->readAll();
            return received.contains(line);
        },
        1000))
        << "after " << typed.elapsed() << " ms";
    EXPECT_LE(received.left(received.indexOf(line)).count("\r\n"), 2 * IrcCtcpLimiter::kOverall);

    // A ping after the burst: once its answer is here, every answer to the
    // burst that was ever going to be sent is here too.
    send("PING :after\r\n");
    ASSERT_TRUE(waitUntil([&] {
        received += peer->readAll();
        return received.contains("PONG after\r\n");
    }));
    EXPECT_EQ(received.count("NOTICE q"), IrcCtcpLimiter::kOverall);
    EXPECT_EQ(received.count("JOIN #kox"), received.count("NOTICE q3 :\x01PING 3\x01") + 1); // + the PING's
    EXPECT_TRUE(received.contains("NOTICE q0 :\x01VERSION KOXM\x01\r\n"));
}

// Every nick change of another user asks for the names again: a flood of
// them costs a few requests, and a line the player types meanwhile goes
// out at once.
TEST_F(Wire, ANickFloodAsksForNamesAFewTimesAndThePlayerStillTalks)
{
    take(2); // registration
    send(":kox_player!~u@h JOIN :#kox\r\n");
    ASSERT_TRUE(waitUntil([&] { return session->channelexists("#kox"); }));

    auto changes = [](int from, int to) {
        QByteArray burst;
        for (int i = from; i < to; ++i)
            burst += ":n" + QByteArray::number(i) + "!~n@h NICK :n" + QByteArray::number(i + 1) + "\r\n";
        return burst;
    };
    QElapsedTimer flood;
    flood.start();
    send(changes(0, 1000));
    ASSERT_TRUE(waitUntil([&] {
        received += peer->readAll();
        return received.contains("NAMES #kox");
    }));

    session->typedLine("still talking");
    send(changes(1000, 2000));
    const QByteArray line = "PRIVMSG #kox :still talking\r\n";
    ASSERT_TRUE(waitUntil(
        [&] {
            received += peer->readAll();
            return received.contains(line);
        },
        1000));
    EXPECT_LE(received.left(received.indexOf(line)).count("\r\n"), TircClient::kAutomaticBurst);

    send("PING :after\r\n");
    ASSERT_TRUE(waitUntil([&] {
        received += peer->readAll();
        return received.contains("PONG after\r\n");
    }));
    // One more request may go each second after the burst.
    EXPECT_LE(received.count("NAMES #kox"),
              TircClient::kAutomaticBurst + 1 + flood.elapsed() / TircClient::kAutomaticIntervalMs);
    // The join the ping asked for comes too, once its turn is there.
    ASSERT_TRUE(waitUntil([&] {
        received += peer->readAll();
        return received.contains("JOIN #kox\r\n");
    }));
}

} // namespace
