#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

// The IRC client's protocol side as pure functions over bytes: the socket
// only feeds lines in and writes the reply lines out, so every rule can be
// tested on raw lines.

// What one incoming line reports to the chat. Every text stays the bytes
// the server sent; only the display decodes them.
struct IrcEvent
{
    enum Kind {
        None,            // nothing reaches the chat (unbound events, other numerics)
        Ping,            // a server ping (already answered)
        RawData,         // any line no other event takes
        ChannelMsg,      // PRIVMSG to a "#" channel
        LocalChannelMsg, // PRIVMSG to a "&" channel
        PrivateMsg,      // PRIVMSG to anything else (normally the own nick)
        NoticeMsg,       // NOTICE to a "#" channel
        TopicMsg,        // TOPIC on a "#" channel
        Topic332,        // numeric 332: channel topic on join
        Names353,        // numeric 353: a part of a channel's names
        Names366,        // numeric 366: end of names
        Join,
        Part,
        Quit,
        NickChange,
        Kick,      // KICK on a "#" channel
        CtcpAction // CTCP ACTION in a PRIVMSG
    };

    Kind kind = None;
    QByteArray from;      // the sender's whole prefix without ":" (nick!user@host)
    QByteArray shortfrom; // the sender's nick
    QByteArray target;    // channel or message target; the new nick for NickChange
    QByteArray text;      // message, notice, topic, names, reason or action text
    QByteArray kicked;    // the nick a KICK removes
    QByteArray raw;       // the whole (cleaned) line

    bool operator==(const IrcEvent &) const = default;
};

// What the client does with one line: the events it raises, in order, and
// the lines it answers with on its own (PONG, CTCP replies), without CR LF.
struct IrcDispatch
{
    QList<IrcEvent> events;
    QByteArrayList replies;
    // The replies answer a CTCP query of `ctcpSender`; anyone can ask those,
    // so the client rate-limits them (IrcCtcpLimiter).
    bool ctcpReply = false;
    QByteArray ctcpSender;
};

// Longest line kept from the server; longer ones are cut, so a peer that
// never ends a line cannot make the client grow without bound.
inline constexpr qsizetype kIrcMaxIncomingLine = 8192;
// Longest line the client sends, CR LF not counted (an IRC line is 512).
inline constexpr qsizetype kIrcMaxOutgoingLine = 510;

// Removes the trailing blanks and control characters the client ignores.
QByteArray ircCleanLine(const QByteArray &line);

// Splits one cleaned line into events and automatic replies. `versionReply`
// answers CTCP VERSION; `timeText` answers CTCP TIME.
IrcDispatch ircDispatchLine(const QByteArray &line, const QByteArray &versionReply,
                            const QByteArray &timeText);

// `text` up to its first CR, LF or NUL: what follows would be read as a
// second command.
QByteArray ircFirstLine(const QByteArray &text);

// The bytes put on the wire for one outgoing line: cut at the first CR, LF
// or NUL (so no text can start a second command), at most
// kIrcMaxOutgoingLine bytes, then CR LF.
QByteArray ircWireLine(const QByteArray &line);

// Decides which automatic CTCP replies go out: at most kOverall in any
// window of kWindowMs, at most kPerSender of them to one nick. A burst of
// queries therefore costs a few lines, and the server's flood control never
// holds back what the player types behind a wall of replies.
class IrcCtcpLimiter
{
public:
    static constexpr int kOverall = 4;
    static constexpr int kPerSender = 2;
    static constexpr qint64 kWindowMs = 10000;

    // True when a reply to `sender` may go at `nowMs` (a monotonic clock);
    // it is then counted.
    bool allow(const QByteArray &sender, qint64 nowMs);

private:
    struct Sent
    {
        qint64 at;
        QByteArray to;
    };
    QList<Sent> m_sent; // at most kOverall, the oldest first
};

// Collects received bytes and hands back complete lines (split at LF, CR
// before it removed, cleaned, empty ones skipped). Partial lines wait for
// the next read; a line past kIrcMaxIncomingLine is cut there and the rest
// of it up to its LF is dropped.
class IrcLineBuffer
{
public:
    QByteArrayList feed(const QByteArray &data);

private:
    QByteArray m_pending;
    bool m_discarding = false;
};
