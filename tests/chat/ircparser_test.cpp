// The IRC line dispatcher on raw lines: which event a line raises with
// which fields, and what the client answers on its own.
#include "chat/ircparser.h"

#include <gtest/gtest.h>

namespace {

using K = IrcEvent::Kind;

// Each row is one raw line and what dispatching it must give. Fields follow the declaration order
// from, shortfrom, target, text, kicked, replies, so a row that only expects replies has to pad
// the five fields before them with "{}". Fields a row leaves out default to empty, and the test
// still compares them.
struct Row
{
    const char *name;
    QByteArray line;
    // Rows of kind RawData or Ping have only their kind, raw line and replies checked; the other
    // fields are ignored for them.
    K kind; // None: no event at all
    QByteArray from = {}, shortfrom = {}, target = {}, text = {}, kicked = {};
    QByteArrayList replies = {};
};

// gtest finds this overload by argument-dependent lookup and prints a failing parameter by its row
// name instead of dumping its bytes.
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

// The prefix without its leading colon is what `from` must hold for a user-prefixed line;
// `shortfrom` is only the part before "!".
const QByteArray kAlice = "alice!~a@host.example";

// The nick rows put the new nick in target, and the 353 row expects the server prefix in from.
// Several CTCP literals break after "\x01" because a following hex letter such as the A of ACTION,
// F of FINGER or E of ERRMSG would otherwise be read as part of the escape. The TIME answer
// carries the date string that the test passes to ircDispatchLine.
const Row kRows[] = {
    {"ping", "PING :irc.example.net", K::Ping, {}, {}, {}, {}, {}, {"PONG irc.example.net"}},
    {"ping without colon is raw", "PING token", K::RawData},
    {"one word", "HELLO", K::RawData},
    {"server notice", ":irc.example.net NOTICE * :*** Looking up your hostname", K::RawData},
    {"error line", "ERROR :Closing connection", K::RawData},
    {"topic 332", ":srv 332 me #kox :Mods and more", K::Topic332, {}, {}, "#kox", "Mods and more"},
    {"names 353", ":srv 353 me = #kox :@op +voice alice", K::Names353, "srv", {}, "#kox", "@op +voice alice"},
    {"end of names 366", ":srv 366 me #kox :End of NAMES list", K::Names366, {}, {}, "#kox"},
    {"other numerics are dropped", ":srv 433 * KOXG_1 :Nickname already in use", K::None},
    {"welcome numeric is dropped", ":srv 001 me :Welcome", K::None},
    {"join with colon", ":alice!~a@host.example JOIN :#kox", K::Join, kAlice, "alice", "#kox"},
    {"join without colon", ":alice!~a@host.example JOIN #kox", K::Join, kAlice, "alice", "#kox"},
    {"part", ":alice!~a@host.example PART #kox :bye", K::Part, kAlice, "alice", "#kox"},
    {"quit", ":alice!~a@host.example QUIT :Quit: gone home", K::Quit, kAlice, "alice", {}, "Quit: gone home"},
    {"nick with colon", ":alice!~a@host.example NICK :alicia", K::NickChange, kAlice, "alice", "alicia"},
    {"nick lower case", ":alice!~a@host.example nick alicia", K::NickChange, kAlice, "alice", "alicia"},
    {"channel message", ":alice!~a@host.example PRIVMSG #kox :hello all", K::ChannelMsg, kAlice, "alice",
     "#kox", "hello all"},
    {"local channel message", ":alice!~a@host.example PRIVMSG &local :hi", K::LocalChannelMsg, kAlice,
     "alice", "&local", "hi"},
    {"private message", ":alice!~a@host.example PRIVMSG me :psst  two spaces", K::PrivateMsg, kAlice, "alice",
     "me", "psst  two spaces"},
    {"ipv6 host prefix", ":bob!~b@2001:db8::1 PRIVMSG #kox :hi", K::ChannelMsg, "bob!~b@2001:db8::1", "bob",
     "#kox", "hi"},
    {"ipv6 host join", ":bob!~b@2001:db8::1 JOIN :#kox", K::Join, "bob!~b@2001:db8::1", "bob", "#kox"},
    {"ctcp version",
     ":alice!~a@host.example PRIVMSG me :\x01VERSION\x01",
     K::None,
     {},
     {},
     {},
     {},
     {},
     {"NOTICE alice :\x01VERSION KOXM\x01"}},
    {"ctcp ping echoed",
     ":alice!~a@host.example PRIVMSG me :\x01PING 12345\x01",
     K::RawData,
     {},
     {},
     {},
     {},
     {},
     {"NOTICE alice :\x01PING 12345\x01"}},
    {"ctcp time",
     ":alice!~a@host.example PRIVMSG me :\x01TIME\x01",
     K::None,
     {},
     {},
     {},
     {},
     {},
     {"NOTICE alice :\x01TIME Wed, 16 Dec 2026\x01"}},
    {"ctcp action in channel",
     ":alice!~a@host.example PRIVMSG #kox :\x01"
     "ACTION waves\x01",
     K::CtcpAction, kAlice, "alice", "#kox", "waves"},
    {"ctcp unknown",
     ":alice!~a@host.example PRIVMSG me :\x01"
     "FINGER\x01",
     K::None,
     {},
     {},
     {},
     {},
     {},
     {"NOTICE alice :\x01"
      "ERRMSG finger\x01"}},
    {"channel notice", ":alice!~a@host.example NOTICE #kox :listen up", K::NoticeMsg, kAlice, "alice", "#kox",
     "listen up"},
    {"private notice is not shown", ":alice!~a@host.example NOTICE me :hi", K::None},
    {"topic change", ":alice!~a@host.example TOPIC #kox :new topic", K::TopicMsg, kAlice, "alice", "#kox",
     "new topic"},
    {"kick", ":op!~o@host KICK #kox alice :behave", K::Kick, "op!~o@host", "op", "#kox", "behave", "alice"},
    {"kick from another channel", ":op!~o@host KICK #other alice :x", K::Kick, "op!~o@host", "op", "#other",
     "x", "alice"},
    {"user mode line is raw", ":op!~o@host MODE #kox +o alice", K::RawData},
    {"server mode line is raw", ":srv MODE me :+i", K::RawData},
    {"three words with user prefix", ":alice!~a@host.example AWAY :x", K::RawData},
};

// The fixture is empty: it only gives TEST_P its parameter type.
class Dispatch : public ::testing::TestWithParam<Row>
{
};

TEST_P(Dispatch, RaisesTheEventAndAnswers)
{
    const Row &row = GetParam();
    // "KOXM" and the date are what the VERSION and TIME rows expect to see echoed in their
    // replies.
    const IrcDispatch out = ircDispatchLine(row.line, "KOXM", "Wed, 16 Dec 2026");
    // Replies are compared before the kind is looked at, so rows that raise no event still have
    // their answers checked.
    EXPECT_EQ(out.replies, row.replies);
    if (row.kind == K::None) {
        EXPECT_TRUE(out.events.isEmpty());
        return;
    }
    // ASSERT rather than EXPECT, so first() is never reached on an empty list.
    ASSERT_EQ(out.events.size(), 1);
    const IrcEvent &event = out.events.first();
    EXPECT_EQ(event.kind, row.kind);
    // Every event keeps the whole input line in raw, whatever its kind.
    EXPECT_EQ(event.raw, row.line);
    if (row.kind == K::RawData || row.kind == K::Ping)
        return;
    EXPECT_EQ(event.from, row.from);
    EXPECT_EQ(event.shortfrom, row.shortfrom);
    EXPECT_EQ(event.target, row.target);
    EXPECT_EQ(event.text, row.text);
    EXPECT_EQ(event.kicked, row.kicked);
}

// Gives one test per table row, numbered by its position in kRows.
INSTANTIATE_TEST_SUITE_P(Lines, Dispatch, ::testing::ValuesIn(kRows));

// The wire form stops at the first CR, LF or NUL and is cut to 510 bytes before CRLF is added.
// Example: the 14-byte prefix plus 1000 x's is 1014 bytes, and only the first 510 of them go out.
TEST(WireLine, NoTextStartsASecondCommand)
{
    EXPECT_EQ(ircWireLine("PRIVMSG #kox :hi"), "PRIVMSG #kox :hi\r\n");
    EXPECT_EQ(ircWireLine("PRIVMSG #kox :hi\r\nQUIT :x"), "PRIVMSG #kox :hi\r\n");
    EXPECT_EQ(ircWireLine("PRIVMSG #kox :a\nJOIN #evil"), "PRIVMSG #kox :a\r\n");
    // sizeof minus one drops only the literal's final NUL; building the array from the pointer
    // alone would stop at the embedded NUL, and the case would not be tested.
    static const char withNul[] = "NOTICE x :\x01PING a\0QUIT\x01";
    EXPECT_EQ(ircWireLine(QByteArray(withNul, sizeof withNul - 1)), "NOTICE x :\x01PING a\r\n");
    const QByteArray longLine = "PRIVMSG #kox :" + QByteArray(1000, 'x');
    EXPECT_EQ(ircWireLine(longLine), longLine.left(510) + "\r\n");
}

TEST(WireLine, CtcpEchoCannotCarryACommand)
{
    // A lone CR inside a line survives the split at LF; the echo of a CTCP
    // PING must still go out as one line.
    const IrcDispatch out =
        ircDispatchLine(":eve!~e@h PRIVMSG me :\x01PING x\rQUIT :pwned\x01", "KOXM", "now");
    // The CR stays inside the one NOTICE reply, so the cut has to come from ircWireLine.
    ASSERT_EQ(out.replies.size(), 1);
    EXPECT_EQ(ircWireLine(out.replies.first()), "NOTICE eve :\x01PING x\r\n");
}

// An unfinished line is held until a later feed completes it. Empty and blank lines are dropped,
// and trailing spaces and tabs are trimmed: the held "PING" plus " :b \t" comes out as "PING :b".
TEST(LineBuffer, KeepsPartialLinesAcrossReads)
{
    IrcLineBuffer buffer;
    EXPECT_TRUE(buffer.feed(":srv NOTICE * :par").isEmpty());
    EXPECT_EQ(buffer.feed("tial\r\nPING :a\r\n\r\n  \nPING"),
              (QByteArrayList{":srv NOTICE * :partial", "PING :a"}));
    EXPECT_EQ(buffer.feed(" :b \t\r\n"), QByteArrayList{"PING :b"});
}

// After 4 MB with no line end, one line of kIrcMaxIncomingLine bytes comes out. The rest of that
// overlong line, "tail" included, is discarded, and the next line arrives whole.
TEST(LineBuffer, CutsALineWithoutEnd)
{
    IrcLineBuffer buffer;
    QByteArrayList lines;
    const QByteArray chunk(4096, 'a');
    for (int i = 0; i < 1000; ++i) // 4 MB without a line end
        lines += buffer.feed(chunk);
    lines += buffer.feed("tail\nPING :z\n");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QByteArray(kIrcMaxIncomingLine, 'a'));
    EXPECT_EQ(lines.at(1), "PING :z");

    // A fresh buffer checks the same cut when the overlong line and its end arrive in a single
    // read.
    IrcLineBuffer one;
    const QByteArrayList cut = one.feed(QByteArray(20000, 'b') + "\nPING :y\n");
    EXPECT_EQ(cut, (QByteArrayList{QByteArray(kIrcMaxIncomingLine, 'b'), "PING :y"}));
}

// Which lines make the client answer a CTCP query, and to whom: only those
// answers are rate-limited.
TEST(Dispatch, MarksCtcpAnswersWithTheirSender)
{
    struct Case
    {
        QByteArray line;
        bool ctcpReply;
        QByteArray sender;
    };
    // A CTCP query in a channel counts as well. ACTION, a server PING and a bare "VERSION" without
    // the \x01 markers raise no answer to be limited.
    const Case cases[] = {
        {":eve!~e@h PRIVMSG me :\x01VERSION\x01", true, "eve"},
        {":eve!~e@h PRIVMSG me :\x01PING 1\x01", true, "eve"},
        {":eve!~e@h PRIVMSG #kox :\x01TIME\x01", true, "eve"},
        {":eve!~e@h PRIVMSG me :\x01"
         "FINGER\x01",
         true, "eve"},
        {":eve!~e@h PRIVMSG me :\x01"
         "ACTION waves\x01",
         false,
         {}},
        {"PING :server", false, {}},
        {":eve!~e@h PRIVMSG me :VERSION", false, {}},
    };
    for (const Case &c : cases) {
        const IrcDispatch out = ircDispatchLine(c.line, "KOXM", "now");
        EXPECT_EQ(out.ctcpReply, c.ctcpReply) << c.line.constData();
        EXPECT_EQ(out.ctcpSender, c.sender) << c.line.constData();
    }
}

// atMs is the clock value passed to allow(); allowed is the answer expected at that moment.
struct LimiterStep
{
    qint64 atMs;
    QByteArray sender;
    bool allowed;
};

struct LimiterCase
{
    const char *name;
    QList<LimiterStep> steps;
};

void PrintTo(const LimiterCase &c, std::ostream *out)
{
    *out << c.name;
}

class CtcpLimiter : public ::testing::TestWithParam<LimiterCase>
{
};

TEST_P(CtcpLimiter, AllowsAFewRepliesPerWindow)
{
    // One limiter serves all the steps of a case, so each answer depends on every earlier step.
    IrcCtcpLimiter limiter;
    for (const LimiterStep &step : GetParam().steps)
        EXPECT_EQ(limiter.allow(step.sender, step.atMs), step.allowed)
            << "at " << step.atMs << " ms to " << step.sender.constData();
}

// The cases imply these limits: at most two replies per sender and four overall within any 10000
// ms, and refused requests are not counted. Sliding example: replies at 0 and 4000 refuse 8000; at
// 10000 the reply at 0 has left the window; 13999 still sees 4000 and 10000, while 14000 no longer
// sees 4000. Nicks differing only in case are counted apart.
INSTANTIATE_TEST_SUITE_P(
    Windows, CtcpLimiter,
    ::testing::Values(LimiterCase{"one sender gets two per window",
                                  {{0, "eve", true},
                                   {1, "eve", true},
                                   {2, "eve", false},
                                   {9999, "eve", false},
                                   {10000, "eve", true},
                                   {10001, "eve", true},
                                   {10002, "eve", false}}},
                      LimiterCase{"four overall, whoever asks",
                                  {{0, "a", true},
                                   {0, "b", true},
                                   {0, "c", true},
                                   {0, "d", true},
                                   {0, "e", false},
                                   {5000, "f", false},
                                   {10000, "f", true}}},
                      LimiterCase{"a burst of many nicks costs four replies",
                                  {{0, "n1", true},
                                   {0, "n2", true},
                                   {0, "n3", true},
                                   {0, "n4", true},
                                   {0, "n5", false},
                                   {1, "n6", false},
                                   {2, "n1", false}}},
                      LimiterCase{"the window slides with the oldest reply",
                                  {{0, "a", true},
                                   {4000, "a", true},
                                   {8000, "a", false},
                                   {10000, "a", true},
                                   {13999, "a", false},
                                   {14000, "a", true}}},
                      LimiterCase{
                          "nicks are told apart byte for byte",
                          {{0, "Eve", true}, {0, "Eve", true}, {0, "eve", true}, {0, "Eve", false}}}));

} // namespace
