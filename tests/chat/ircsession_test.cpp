// The chat session's records and handlers on raw lines, without a
// connection: which record gets which line in which colour, tabs moving,
// names lists and the unread mark.
#include "chat/ircsession.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using C = IrcColour;

// Drives an IrcSession with no socket: each raw server line goes through ircDispatchLine, and
// every event it yields goes into handleEvent. The helpers below then read the session's records
// back by name, so each test checks which record got which line in which colour.
class Session : public ::testing::Test
{
protected:
    IrcSession session;

    // With the own nick set to "me", a line whose prefix is ":me!..." counts as the session's own
    // JOIN, PART, QUIT or KICK target in the tests below.
    void SetUp() override { session.client()->NickName = "me"; }

    // Passes the line to ircDispatchLine with "KOXM" and "now" as its further arguments, then
    // hands every resulting event to the session in the order given.
    void receive(const QByteArray &line)
    {
        for (const IrcEvent &event : ircDispatchLine(line, "KOXM", "now").events)
            session.handleEvent(event);
    }

    // Linear search by exact, case-sensitive name. On a miss it records a non-fatal failure and
    // returns a static empty record, so the caller's checks go on and fail on their own instead of
    // crashing.
    const TIRCChannel &channel(const QByteArray &name)
    {
        for (const TIRCChannel &each : session.channels())
            if (each.name == name)
                return each;
        ADD_FAILURE() << "no channel " << name.constData();
        static const TIRCChannel none;
        return none;
    }

    // Flattens a record's log into colour and text pairs, so a whole log can be compared with one
    // EXPECT_EQ. A missing record yields an empty list after the failure reported by channel.
    QList<QPair<C, QByteArray>> lines(const QByteArray &name)
    {
        QList<QPair<C, QByteArray>> out;
        for (const IrcLogLine &line : channel(name).log)
            out.append({line.colour, line.text});
        return out;
    }

    // Record names in the session's own order, which the tests treat as tab order.
    QByteArrayList names()
    {
        QByteArrayList out;
        for (const TIRCChannel &each : session.channels())
            out.append(each.name);
        return out;
    }
};

// Before any record exists, a server notice and an addtext call land nowhere. addtext returns
// false, no view refresh is requested and the active index stays -1.
TEST_F(Session, NothingIsShownBeforeTheFirstChannel)
{
    QSignalSpy refresh(&session, &IrcSession::viewRefreshRequested);
    receive(":srv NOTICE * :*** Looking up your hostname");
    EXPECT_FALSE(session.addtext(C::Red, "#kox", "x"));
    EXPECT_TRUE(session.channels().isEmpty());
    EXPECT_EQ(refresh.count(), 0);
    EXPECT_EQ(session.activeIndex(), -1);
}

// The own JOIN creates "#kox" and makes it active. The expected log shows that 353 names are
// appended in arrival order. It also shows that a MODE line gives both a grey raw copy and, when a
// user sets it, a red "Sets mode" line.
TEST_F(Session, OwnJoinOpensTheChannelAndEventsFillIt)
{
    receive(":me!~u@h JOIN :#kox");
    receive(":srv 332 me #kox :All about mods");
    receive(":srv 353 me = #kox :@op alice");
    receive(":srv 353 me = #kox :me bob");
    receive(":srv 366 me #kox :End of NAMES list");
    receive(":alice!~a@h PRIVMSG #kox :hi <b>bold</b>");
    receive(":bob!~b@h JOIN :#kox");
    receive(":alice!~a@h NOTICE #kox :notice");
    receive(":alice!~a@h TOPIC #kox :new");
    receive(":alice!~a@h PRIVMSG #kox :\x01"
            "ACTION dances\x01");
    receive(":bob!~b@h PART #kox :bye");
    receive(":bob!~b@h QUIT :Quit: later");
    receive(":alice!~a@h NICK :alicia");
    receive(":op!~o@h MODE #kox +o alicia");
    receive(":srv MODE me :+i");
    receive(":alice!~a@h PRIVMSG &local :not shown");

    // Only one record exists, because the message to "&local" opened none.
    ASSERT_EQ(names(), QByteArrayList{"#kox"});
    EXPECT_EQ(session.activeIndex(), 0);
    EXPECT_EQ(channel("#kox").users, (QByteArrayList{"@op", "alice", "me", "bob"}));
    const QList<QPair<C, QByteArray>> expected = {
        {C::Fuchsia, "Now talking in #kox"},
        {C::Green, "Topic: All about mods"},
        {C::Black, "<alice> hi <b>bold</b>"},
        {C::Fuchsia, "* bob has joined #kox"},
        {C::Black, "<alice> notice"},
        {C::Green, "Topic: new"},
        {C::Green, "* alice dances"},
        {C::Red, "bob has left #kox"},
        {C::Grey, "* bob quit (Quit: later)"},
        {C::Silver, "* alice is now known as alicia"},
        {C::Grey, ":op!~o@h MODE #kox +o alicia"},
        {C::Red, "op Sets mode MODE #kox +o alicia"},
        {C::Grey, ":srv MODE me :+i"},
    };
    EXPECT_EQ(lines("#kox"), expected);
}

// Private messages open one tab per sender, comparing nicks case-sensitively, so "Bob" and "bob"
// get two tabs. An ACTION from a nick without a tab opens none. Receiving never moves the active
// tab, and unreadChanged fires once per new unread tab.
TEST_F(Session, PrivateTabsAreReleasedUnreadAndCaseSensitive)
{
    receive(":me!~u@h JOIN :#kox");
    QSignalSpy unread(&session, &IrcSession::unreadChanged);
    receive(":Bob!~b@h PRIVMSG me :hello");
    receive(":bob!~b@h PRIVMSG me :other bob");
    receive(":carol!~c@h PRIVMSG me :\x01"
            "ACTION waves\x01"); // no tab for carol: dropped
    receive(":Bob!~b@h PRIVMSG me :\x01"
            "ACTION smiles\x01");

    EXPECT_EQ(names(), (QByteArrayList{"#kox", "Bob", "bob"}));
    EXPECT_EQ(session.activeIndex(), 0);
    EXPECT_TRUE(channel("Bob").unread);
    EXPECT_TRUE(channel("bob").unread);
    EXPECT_EQ(unread.count(), 2);
    EXPECT_EQ(lines("Bob"),
              (QList<QPair<C, QByteArray>>{{C::Black, "<Bob> hello"}, {C::Green, "* Bob smiles"}}));
    EXPECT_EQ(lines("bob"), (QList<QPair<C, QByteArray>>{{C::Black, "<bob> other bob"}}));

    // Clicking tab 1 makes it active and clears its unread mark.
    session.clickTab(1);
    EXPECT_EQ(session.activeIndex(), 1);
    EXPECT_FALSE(channel("Bob").unread);
}

// With C active at index 2, deleting B leaves index 0 active. channelRemoved carries the removed
// record's former index, 1. Deleting the first record, or a name that has no record, changes
// nothing.
TEST_F(Session, RemovingAChannelPressesThePreviousTab)
{
    for (const QByteArray name : {"A", "B", "C", "D"})
        session.addchannel(name);
    session.clickTab(2); // C
    QSignalSpy removed(&session, &IrcSession::channelRemoved);
    session.delchannel("B");
    EXPECT_EQ(names(), (QByteArrayList{"A", "C", "D"}));
    EXPECT_EQ(session.activeIndex(), 0);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.first().first().toInt(), 1);

    session.delchannel("A"); // the first record stays
    session.delchannel("nobody");
    EXPECT_EQ(names(), (QByteArrayList{"A", "C", "D"}));
}

// Kicking the own nick removes a later channel such as "#other". For the first record it only
// writes a red line. The later own JOIN adds a second "Now talking" line to that same record
// instead of opening a new one.
TEST_F(Session, KickRemovesALaterChannelButNeverTheFirst)
{
    receive(":me!~u@h JOIN :#kox");
    receive(":me!~u@h JOIN :#other");
    receive(":op!~o@h KICK #other me :out");
    EXPECT_EQ(names(), QByteArrayList{"#kox"});
    receive(":op!~o@h KICK #kox alice :spam");
    receive(":op!~o@h KICK #kox me :behave");
    receive(":me!~u@h JOIN :#kox");
    EXPECT_EQ(lines("#kox"), (QList<QPair<C, QByteArray>>{{C::Fuchsia, "Now talking in #kox"},
                                                          {C::Red, "* alice was kicked By op, spam"},
                                                          {C::Red, "* Kicked By op, behave"},
                                                          {C::Fuchsia, "Now talking in #kox"}}));
}

// 353 replies gather names until 366. A second 366 with no 353 before it leaves users empty, so
// each end reply replaces the list with what was gathered since the last one. A 353 for a channel
// that has no record is ignored.
TEST_F(Session, NamesRepliesJoinIntoOneList)
{
    session.addchannel("#kox");
    receive(":srv 353 me = #kox :a b");
    receive(":srv 353 me = #kox :c d");
    receive(":srv 366 me #kox :End");
    EXPECT_EQ(channel("#kox").users, (QByteArrayList{"a", "b", "c", "d"}));
    receive(":srv 366 me #kox :End");
    EXPECT_TRUE(channel("#kox").users.isEmpty());
    receive(":srv 353 me = #nothere :x"); // ignored
}

// The name "all" reaches every record, even one that is itself named "all". Each record gets
// exactly one line, addtext returns false, and the "all" record is not marked unread.
TEST_F(Session, AllReachesEveryRecordEvenOneNamedAll)
{
    session.addchannel("#kox");
    session.addchannel("all");
    EXPECT_FALSE(session.addtext(C::Grey, "all", "everyone"));
    EXPECT_EQ(lines("#kox").size(), 1);
    EXPECT_EQ(lines("all").size(), 1);
    EXPECT_FALSE(channel("all").unread);
}

// Own PART and own QUIT both remove "#kox". "#first" was added before it and so stays as the first
// record.
TEST_F(Session, OwnPartAndQuitCloseTheChannel)
{
    session.addchannel("#first");
    receive(":me!~u@h JOIN :#kox");
    receive(":me!~u@h PART #kox");
    EXPECT_EQ(names(), QByteArrayList{"#first"});
    receive(":me!~u@h JOIN :#kox");
    receive(":me!~u@h QUIT :Quit");
    EXPECT_EQ(names(), QByteArrayList{"#first"});
}

// With no connection, typed lines are still echoed in blue into the active record. "/ME" matches
// regardless of case, and "/menu" is read as "/me" followed by "nu". Unknown commands and blank
// lines are echoed as plain text. /nick changes the nick at once and keeps the old one as
// AltNickName.
TEST_F(Session, TypedLinesWithoutAConnectionAreStillEchoed)
{
    receive(":me!~u@h JOIN :#kox");
    session.typedLine("/ME waves /me");
    session.typedLine("/menu");
    session.typedLine("/join #elsewhere");
    session.typedLine("   ");
    session.typedLine("/nick newme");
    session.typedLine("after");
    EXPECT_EQ(session.nickName(), "newme");
    EXPECT_EQ(session.client()->AltNickName, "me");
    EXPECT_EQ(lines("#kox"), (QList<QPair<C, QByteArray>>{{C::Fuchsia, "Now talking in #kox"},
                                                          {C::Blue, "* me waves"},
                                                          {C::Blue, "* me nu"},
                                                          {C::Blue, "<me> /join #elsewhere"},
                                                          {C::Blue, "<me>    "},
                                                          {C::Blue, "<newme> after"}}));
}

// Text after CR LF is dropped, so only "first" is echoed. A 600-byte line is cut so that "PRIVMSG
// #kox :" (14 bytes) plus the text fits in 510 bytes, which leaves 496 x's.
TEST_F(Session, ATypedLineIsCutToOneIrcLine)
{
    receive(":me!~u@h JOIN :#kox");
    session.typedLine("first\r\nQUIT :injected");
    session.typedLine(QByteArray(600, 'x'));
    const auto log = lines("#kox");
    EXPECT_EQ(log.at(1).second, "<me> first");
    // "PRIVMSG #kox :" takes 14 of the 510 bytes.
    EXPECT_EQ(log.at(2).second, "<me> " + QByteArray(510 - 14, 'x'));
}

// A null entry does nothing. The entry "@op" opens a tab named exactly "@op", with the prefix
// kept, and makes it active at index 1.
TEST_F(Session, UserListDoubleClickOpensAPrivateTab)
{
    session.userlistDblClick(nullptr); // no channel: nothing
    EXPECT_TRUE(session.channels().isEmpty());
    session.addchannel("#kox");
    const QByteArray entry = "@op";
    session.userlistDblClick(&entry);
    EXPECT_EQ(names(), (QByteArrayList{"#kox", "@op"}));
    EXPECT_EQ(session.activeIndex(), 1);
}

// An empty nick becomes "KOXG_" followed by one to five digits, and the alternate nick is stored.
// A second connectOnce is ignored, so the nick never becomes "other".
TEST_F(Session, TheFirstClickConnectsOnceWithARandomGuestNick)
{
    session.connectOnce("", "alt", QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(session.connected());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^KOXG_[0-9]{1,5}$"))
                    .match(QString::fromLatin1(session.nickName()))
                    .hasMatch())
        << session.nickName().constData();
    EXPECT_EQ(session.client()->AltNickName, "alt");
    session.connectOnce("other", "", QStringLiteral("127.0.0.1"));
    EXPECT_NE(session.nickName(), "other");
}

// Two channel records plus kIrcMaxPeerRecords private tabs fill the bound. Past it, new nicks and
// an unasked own JOIN open nothing. The first rejection writes one grey line to every record, and
// later rejections stay silent.
TEST_F(Session, NewNicksOpenTabsOnlyUpToTheBound)
{
    session.addchannel("#first");
    receive(":me!~u@h JOIN :#kox");
    auto message = [&](const QByteArray &nick, const QByteArray &text) {
        receive(":" + nick + "!~u@h PRIVMSG me :" + text);
    };
    for (int i = 0; i < kIrcMaxPeerRecords; ++i)
        message("n" + QByteArray::number(i), "hi");
    // The two channel records are not counted against the peer bound.
    ASSERT_EQ(session.channels().size(), 2 + kIrcMaxPeerRecords);
    const qsizetype before = lines("#kox").size();

    // Past the bound: one grey line in every tab, then silence.
    message("late1", "dropped");
    message("late2", "dropped too");
    receive(":me!~u@h JOIN :#unasked");
    EXPECT_FALSE(session.channelexists("late1"));
    EXPECT_FALSE(session.channelexists("late2"));
    EXPECT_FALSE(session.channelexists("#unasked"));
    ASSERT_EQ(lines("#kox").size(), before + 1);
    EXPECT_EQ(lines("#kox").last().first, C::Grey);
    // The notice is the same line in every record, shown here by comparing a peer tab with "#kox".
    EXPECT_EQ(lines("n0").last(), lines("#kox").last());

    // Open conversations go on; the player still opens tabs.
    message("n3", "still here");
    EXPECT_EQ(lines("n3").last().second, "<n3> still here");
    const QByteArray entry = "friend";
    session.userlistDblClick(&entry);
    EXPECT_TRUE(session.channelexists("friend"));

    // "#kox" gets its record back even at the bound.
    receive(":me!~u@h PART #kox");
    // After the own PART, the own JOIN of "#kox" opens its record again at the end of the list,
    // even though the peer tabs are at the bound.
    EXPECT_FALSE(session.channelexists("#kox"));
    receive(":me!~u@h JOIN :#kox");
    EXPECT_EQ(session.channels().last().name, "#kox");

    // Closing a peer's tab makes room for one more, and the notice comes
    // again the next time the bound is reached.
    session.delchannel("n5");
    message("late1", "now shown");
    EXPECT_EQ(lines("late1"), (QList<QPair<C, QByteArray>>{{C::Black, "<late1> now shown"}}));
    const qsizetype notices = lines("n1").size();
    message("late3", "dropped");
    EXPECT_FALSE(session.channelexists("late3"));
    EXPECT_EQ(lines("n1").size(), notices + 1);
    EXPECT_EQ(lines("n1").last().first, C::Grey);
}

// Records stay reachable by exact name after deletions from the middle and the end. The re-added
// "B" goes last and stays distinct from "b", and "c&d" works as a name. addtext returns true for a
// known single record and false for the removed "e".
TEST_F(Session, RecordsAreFoundByNameAfterOthersGo)
{
    const QByteArrayList all = {"#kox", "a", "B", "b", "c&d", "e"};
    for (const QByteArray &name : all)
        session.addchannel(name);
    session.delchannel("B");
    session.delchannel("e");
    session.addchannel("B"); // comes back last
    for (const QByteArray &name : QByteArrayList{"#kox", "a", "b", "c&d", "B"})
        EXPECT_TRUE(session.addtext(C::Black, name, "to " + name)) << name.constData();
    EXPECT_FALSE(session.addtext(C::Black, "e", "gone"));
    EXPECT_EQ(names(), (QByteArrayList{"#kox", "a", "b", "c&d", "B"}));
    for (const TIRCChannel &each : session.channels()) {
        ASSERT_EQ(each.log.size(), 1) << each.name.constData();
        EXPECT_EQ(each.log.last().text, "to " + each.name);
    }
}

TEST_F(Session, ALogKeepsTheNewestLinesOfItsScrollback)
{
    session.addchannel("#kox");
    session.addchannel("other");
    // Odd i go only to "#kox" and even i go to "all", so "#kox" receives all total lines while
    // "other" receives only the even ones.
    const qsizetype total = kIrcScrollback + 25;
    for (qsizetype i = 0; i < total; ++i) {
        if (i % 2)
            session.addtext(C::Black, "#kox", "line " + QByteArray::number(i));
        else
            session.addtext(C::Grey, "all", "line " + QByteArray::number(i));
    }
    const IrcLog &kox = channel("#kox").log;
    ASSERT_EQ(kox.size(), kIrcScrollback);
    EXPECT_EQ(kox.appended(), quint64(total));
    EXPECT_EQ(kox.at(0).text, "line 25");
    EXPECT_EQ(kox.at(0).colour, C::Black);
    EXPECT_EQ(kox.last().text, "line " + QByteArray::number(total - 1));

    // "other" got only the lines for everyone, all of them still kept.
    const IrcLog &other = channel("other").log;
    ASSERT_EQ(other.size(), total / 2 + 1);
    EXPECT_EQ(other.at(0).text, "line 0");
    EXPECT_EQ(other.last().text, "line " + QByteArray::number(total - 1));
}

} // namespace
