// The chat session against a real IRC server (ngircd on 127.0.0.1) with a
// second player on a raw socket: registration, join, messages both ways,
// the automatic replies, kick and rejoin, and the server going away.
#include "chat/ircsession.h"
#include "ircpeers.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using testsupport::waitUntil;

class ServerSession : public ::testing::Test
{
protected:
    chattest::Ngircd server;
    chattest::RawClient other;
    IrcSession session;

    void SetUp() override
    {
        ASSERT_TRUE(server.started()) << "ngircd did not start";
        // The other player is in the channel first and holds its operator
        // status, so it can kick.
        other.connectTo(server.port(), "tester");
        other.send("JOIN #kox");
        ASSERT_TRUE(other.waitForLine(" 366 "));
        session.client()->IrcPort = server.port();
    }

    const TIRCChannel *find(const QByteArray &name)
    {
        for (const TIRCChannel &channel : session.channels())
            if (channel.name == name)
                return &channel;
        return nullptr;
    }

    bool logHas(const QByteArray &name, IrcColour colour, const QByteArray &text)
    {
        const TIRCChannel *channel = find(name);
        return channel && std::any_of(channel->log.begin(), channel->log.end(), [&](const IrcLogLine &line) {
                   return line.colour == colour && line.text == text;
               });
    }

    int countOf(const QByteArray &name, const QByteArray &text)
    {
        const TIRCChannel *channel = find(name);
        return channel ? int(std::count_if(channel->log.begin(), channel->log.end(),
                                           [&](const IrcLogLine &line) { return line.text == text; }))
                       : 0;
    }
};

TEST_F(ServerSession, ConversationKickAndLostServer)
{
    session.connectOnce("kox_player", "", QStringLiteral("127.0.0.1"));

    // Registration with the configured names, then the join the chat sends
    // after the server's first raw line.
    ASSERT_TRUE(other.waitForLine(":kox_player!~KOXMGuest@127.0.0.1 JOIN :#kox"))
        << other.lines.join("\n").constData();
    ASSERT_TRUE(waitUntil([&] { return logHas("#kox", IrcColour::Fuchsia, "Now talking in #kox"); }));
    ASSERT_TRUE(waitUntil([&] { return find("#kox") && find("#kox")->users.size() == 2; }));
    EXPECT_EQ(find("#kox")->users, (QByteArrayList{"kox_player", "@tester"}));

    other.send("PRIVMSG #kox :hello <i>there</i>");
    other.send("PRIVMSG kox_player :psst");
    ASSERT_TRUE(waitUntil([&] { return logHas("tester", IrcColour::Black, "<tester> psst"); }));
    EXPECT_TRUE(logHas("#kox", IrcColour::Black, "<tester> hello <i>there</i>"));
    EXPECT_FALSE(logHas("#kox", IrcColour::Black, "<tester> psst"));
    EXPECT_TRUE(find("tester")->unread);
    EXPECT_EQ(session.activeIndex(), 0);

    // Typed lines in "#kox": an action and a message carrying CR LF.
    session.typedLine("/me waves");
    ASSERT_TRUE(other.waitForLine("PRIVMSG #kox :\x01"
                                  "ACTION waves\x01"));
    EXPECT_TRUE(logHas("#kox", IrcColour::Blue, "* kox_player waves"));
    session.typedLine("one\r\nQUIT :injected");
    ASSERT_TRUE(other.waitForLine("PRIVMSG #kox :one"));

    // CTCP VERSION is answered by the client itself.
    other.send("PRIVMSG kox_player :\x01VERSION\x01");
    ASSERT_TRUE(other.waitForLine("NOTICE tester :\x01VERSION KOXM\x01"));

    // The injected QUIT never reached the server: the player is still there
    // and can change nick.
    session.typedLine("/nick kox_renamed");
    ASSERT_TRUE(other.waitForLine(":kox_player!~KOXMGuest@127.0.0.1 NICK :kox_renamed"));
    ASSERT_TRUE(waitUntil(
        [&] { return logHas("#kox", IrcColour::Silver, "* kox_player is now known as kox_renamed"); }));
    EXPECT_FALSE(other.receivedLineContaining("QUIT"));
    EXPECT_EQ(session.nickName(), "kox_renamed");

    // A kick: the line, then the rejoin at once; "#kox" is the first record
    // and keeps its tab.
    other.send("KICK #kox kox_renamed :behave");
    ASSERT_TRUE(waitUntil([&] { return logHas("#kox", IrcColour::Red, "* Kicked By tester, behave"); }));
    ASSERT_TRUE(other.waitForLine(":kox_renamed!~KOXMGuest@127.0.0.1 JOIN :#kox"));
    ASSERT_TRUE(waitUntil([&] { return countOf("#kox", "Now talking in #kox") == 2; }));

    // The server goes away: a line says so and the session stays usable.
    server.stop();
    ASSERT_TRUE(waitUntil([&] {
        const TIRCChannel *channel = find("#kox");
        return channel && channel->log.last().colour == IrcColour::Red &&
               channel->log.last().text.startsWith("* Disconnected from the chat server");
    }));
    session.typedLine("anyone?");
    EXPECT_TRUE(logHas("#kox", IrcColour::Blue, "<kox_renamed> anyone?"));
}

TEST_F(ServerSession, UnreachableServerIsReportedOnceAndNotRetried)
{
    QSignalSpy failed(&session, &IrcSession::connectionFailed);
    QSignalSpy status(&session, &IrcSession::statusLine);
    session.client()->IrcPort = testsupport::freePort(); // nothing listens there
    session.connectOnce("kox_player", "", QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    EXPECT_TRUE(failed.first().at(0).toString().startsWith(
        QStringLiteral("Cannot connect to the chat server 127.0.0.1 (")));
    // The error box tells the player; no line is written.
    EXPECT_EQ(status.count(), 0);
    // Were it tried again, its connection would come ahead of a later one.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, quint16(session.client()->IrcPort)));
    session.connectOnce("kox_player", "", QStringLiteral("127.0.0.1"));
    QTcpSocket later;
    later.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    ASSERT_TRUE(waitUntil([&] {
        return listener.hasPendingConnections() && later.state() == QAbstractSocket::ConnectedState;
    }));
    EXPECT_EQ(listener.nextPendingConnection()->peerPort(), later.localPort())
        << "the session connected again";
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(status.count(), 0);
}

} // namespace
