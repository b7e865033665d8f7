/*
 * Turns incoming IRC bytes into events and automatic replies, and frames outgoing lines.
 * IrcLineBuffer::feed splits socket data at each LF, caps line length, keeps a partial line across
 * calls, and trims each line with ircCleanLine. ircDispatchLine answers server pings, then sorts
 * the words of each line into three-digit numerics, user-prefixed commands, and messages by their
 * target kind, handing CTCP queries inside a PRIVMSG to dispatchCtcp. IrcCtcpLimiter keeps a
 * sliding window of replies it has allowed. ircWireLine cuts outgoing text to its first line and
 * the length limit.
 */
#include "chat/ircparser.h"

#include "platform/core/asciitext.h"

#include <algorithm>

namespace {

struct Word
{
    // The offset into the original line, so textAfter can take the rest verbatim, inner spaces
    // included.
    qsizetype begin;
    QByteArray text;
};

QList<Word> splitWords(const QByteArray &line)
{
    QList<Word> words;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        // Only spaces separate words, and runs collapse: "a  b" gives {0,"a"} and {3,"b"}; a word
        // is never empty.
        while (i < n && line.at(i) == ' ')
            ++i;
        if (i >= n)
            break;
        const qsizetype begin = i;
        while (i < n && line.at(i) != ' ')
            ++i;
        words.append({begin, line.mid(begin, i - begin)});
    }
    return words;
}

// The free text after the fixed word `index`: from the next word on, its
// leading ":" removed.
QByteArray textAfter(const QByteArray &line, const QList<Word> &words, qsizetype index)
{
    // Empty when no word follows the fixed word at index.
    if (index + 1 >= words.size())
        return {};
    QByteArray rest = line.mid(words.at(index + 1).begin);
    if (rest.startsWith(':'))
        rest.remove(0, 1);
    return rest;
}

QByteArray withoutColon(const QByteArray &word)
{
    return word.startsWith(':') ? word.mid(1) : word;
}

bool isNumeric(const QByteArray &word)
{
    // Exactly three ASCII digits, such as "353"; "35" or "35a" fail.
    if (word.size() != 3)
        return false;
    for (char c : word)
        if (c < '0' || c > '9')
            return false;
    return true;
}

QByteArray ctcpNotice(const QByteArray &to, const QByteArray &text)
{
    return "NOTICE " + to + " :\x01" + text + '\x01';
}

// A CTCP query framed by byte 1 inside a PRIVMSG.
void dispatchCtcp(IrcDispatch &out, IrcEvent base, const QByteArray &versionReply, const QByteArray &timeText)
{
    // Drops the leading byte 1 and cuts at the closing one; with no closing byte the rest of the
    // text is the query.
    QByteArray query = base.text.mid(1);
    if (const qsizetype end = query.indexOf('\x01'); end >= 0)
        query.truncate(end);
    const qsizetype space = query.indexOf(' ');
    const QByteArray command = space >= 0 ? query.left(space) : query;
    const QByteArray argument = space >= 0 ? query.mid(space + 1) : QByteArray();
    const QByteArray upper = asciiUpper(command);
    // Every command except ACTION, unknown ones included, marks the dispatch as a reply so the
    // client's limiter can hold it back.
    if (upper != "ACTION") {
        out.ctcpReply = true;
        out.ctcpSender = base.shortfrom;
    }

    if (upper == "ACTION") {
        base.kind = IrcEvent::CtcpAction;
        base.text = argument;
        out.events.append(base);
    } else if (upper == "VERSION") {
        out.replies.append(ctcpNotice(base.shortfrom, "VERSION " + versionReply));
    } else if (upper == "PING") {
        // Echoes the whole query, argument included: "PING 123" comes back as "PING 123".
        out.replies.append(ctcpNotice(base.shortfrom, query));
        IrcEvent raw;
        raw.kind = IrcEvent::RawData;
        raw.raw = base.raw;
        out.events.append(raw);
    } else if (upper == "TIME") {
        out.replies.append(ctcpNotice(base.shortfrom, "TIME " + timeText));
    } else {
        // Any other command is answered with ERRMSG and the command lower-cased.
        out.replies.append(ctcpNotice(base.shortfrom, "ERRMSG " + asciiLower(command)));
    }
}

} // namespace

QByteArray ircCleanLine(const QByteArray &line)
{
    qsizetype end = line.size();
    // Strips trailing bytes up to 32 (space, CR, tab, other controls), so "PING :x\r" becomes
    // "PING :x"; leading bytes are kept.
    while (end > 0 && quint8(line.at(end - 1)) <= 32)
        --end;
    return line.left(end);
}

IrcDispatch ircDispatchLine(const QByteArray &line, const QByteArray &versionReply,
                            const QByteArray &timeText)
{
    IrcDispatch out;
    if (line.isEmpty())
        return out;

    // Answered with everything after the first colon: "PING :irc.host" gives "PONG irc.host". A
    // PING line without a colon falls through to word parsing.
    if (line.startsWith("PING") && line.contains(':')) {
        out.replies.append("PONG " + line.mid(line.indexOf(':') + 1));
        IrcEvent ping;
        ping.kind = IrcEvent::Ping;
        ping.raw = line;
        out.events.append(ping);
        return out;
    }

    const QList<Word> words = splitWords(line);
    IrcEvent event;
    event.raw = line;
    auto emitRaw = [&] {
        event.kind = IrcEvent::RawData;
        out.events.append(event);
        return out;
    };

    // Fewer than three words, such as "ERROR :x", is passed on whole as raw data.
    if (words.size() < 3)
        return emitRaw();

    const QByteArray &second = words.at(1).text;
    // Only 332, 353 and 366 make events; other numerics make nothing at all, not even raw data. In
    // ":srv 353 me = #c :a b" the target is "#c" and the text "a b".
    if (isNumeric(second)) {
        if (second == "332" && words.size() >= 4) {
            event.kind = IrcEvent::Topic332;
            event.target = words.at(3).text;
            event.text = textAfter(line, words, 3);
        } else if (second == "353" && words.size() >= 5) {
            event.kind = IrcEvent::Names353;
            event.from = withoutColon(words.at(0).text);
            event.target = words.at(4).text;
            event.text = textAfter(line, words, 4);
        } else if (second == "366" && words.size() >= 4) {
            event.kind = IrcEvent::Names366;
            event.target = words.at(3).text;
        }
        if (event.kind != IrcEvent::None)
            out.events.append(event);
        return out;
    }

    const QByteArray &first = words.at(0).text;
    // A prefix counts as a user only with both '!' and '@'; shortfrom is the part before '!', as
    // in "nick" from "nick!u@h".
    const bool userPrefix = first.contains('!') && first.contains('@');
    if (userPrefix) {
        event.from = withoutColon(first);
        event.shortfrom = event.from.left(event.from.indexOf('!'));
    }
    const QByteArray command = asciiUpper(second);

    if (userPrefix) {
        // Real servers send the channel of a JOIN and the new nick with a
        // leading ":"; the names are used without it.
        if (command == "JOIN" || command == "PART") {
            event.kind = command == "JOIN" ? IrcEvent::Join : IrcEvent::Part;
            event.target = withoutColon(words.at(2).text);
            out.events.append(event);
            return out;
        }
        if (command == "QUIT") {
            event.kind = IrcEvent::Quit;
            // The quit message runs from the third word on, since QUIT takes no target.
            event.text = textAfter(line, words, 1);
            out.events.append(event);
            return out;
        }
        if (command == "NICK") {
            event.kind = IrcEvent::NickChange;
            event.target = withoutColon(words.at(2).text);
            out.events.append(event);
            return out;
        }
    }

    // From here a line needs a user prefix and at least four words, which the PRIVMSG and KICK
    // paths below index without a further check.
    if (words.size() == 3 || !userPrefix)
        return emitRaw();

    const QByteArray &to = words.at(2).text;
    // Safe to read, since splitWords never yields an empty word.
    const char kindOfTarget = to.at(0);
    if (command == "PRIVMSG") {
        event.target = to;
        event.text = textAfter(line, words, 2);
        // The text handed on still starts with byte 1, because textAfter removed only the colon.
        if (words.at(3).text.startsWith(":\x01")) {
            dispatchCtcp(out, event, versionReply, timeText);
            return out;
        }
        event.kind = kindOfTarget == '#'   ? IrcEvent::ChannelMsg
                     : kindOfTarget == '&' ? IrcEvent::LocalChannelMsg
                                           : IrcEvent::PrivateMsg;
        out.events.append(event);
        return out;
    }
    if (command == "NOTICE" || command == "TOPIC" || command == "KICK") {
        // The same commands on "&" channels and private notices raise events
        // the chat does not listen to.
        if (kindOfTarget != '#') {
            // NOTICE to a non-'#' target and TOPIC or KICK on '&' produce nothing; TOPIC or KICK
            // to any other target is passed on as raw data.
            if (command == "NOTICE" || kindOfTarget == '&')
                return out;
            return emitRaw();
        }
        event.target = to;
        if (command == "KICK") {
            event.kind = IrcEvent::Kick;
            event.kicked = words.at(3).text;
            event.text = textAfter(line, words, 3);
        } else {
            event.kind = command == "NOTICE" ? IrcEvent::NoticeMsg : IrcEvent::TopicMsg;
            event.text = textAfter(line, words, 2);
        }
        out.events.append(event);
        return out;
    }
    return emitRaw();
}

QByteArray ircFirstLine(const QByteArray &text)
{
    // Stops at the first CR, LF or NUL, so embedded commands cannot ride along on one line.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\r' || c == '\n' || c == '\0')
            return text.left(i);
    }
    return text;
}

QByteArray ircWireLine(const QByteArray &line)
{
    // The result is at most kIrcMaxOutgoingLine bytes plus the two of CRLF.
    return ircFirstLine(line).left(kIrcMaxOutgoingLine) + "\r\n";
}

bool IrcCtcpLimiter::allow(const QByteArray &sender, qint64 nowMs)
{
    // Entries are appended in call order, so with non-decreasing times the oldest are at the front
    // and expire first.
    while (!m_sent.isEmpty() && nowMs - m_sent.first().at >= kWindowMs)
        m_sent.removeFirst();
    // The overall cap is checked before the per-sender cap; only allowed replies are recorded, so
    // refusals do not extend the window.
    if (m_sent.size() >= kOverall)
        return false;
    const auto toSender =
        std::count_if(m_sent.cbegin(), m_sent.cend(), [&](const Sent &sent) { return sent.to == sender; });
    if (toSender >= kPerSender)
        return false;
    m_sent.append({nowMs, sender});
    return true;
}

QByteArrayList IrcLineBuffer::feed(const QByteArray &data)
{
    QByteArrayList lines;
    auto deliver = [&lines](const QByteArray &line) {
        const QByteArray clean = ircCleanLine(line);
        if (!clean.isEmpty())
            lines.append(clean);
    };
    qsizetype from = 0;
    while (from < data.size()) {
        const qsizetype lf = data.indexOf('\n', from);
        const qsizetype end = lf >= 0 ? lf : data.size();
        if (!m_discarding) {
            // Takes only the room left, keeping m_pending at or below kIrcMaxIncomingLine; an
            // over-long line whose LF is in this chunk is simply cut to the limit.
            m_pending.append(data.constData() + from,
                             qMin(end - from, kIrcMaxIncomingLine - m_pending.size()));
            // With no LF in sight and the buffer full, the cut line is delivered now and the
            // remaining bytes are discarded until the next LF arrives.
            if (m_pending.size() >= kIrcMaxIncomingLine && lf < 0) {
                // Cut here; the rest of this line is dropped up to its LF.
                deliver(std::exchange(m_pending, {}));
                m_discarding = true;
            }
        }
        if (lf < 0)
            break;
        // The LF ends the discarded tail; nothing more is delivered for that line.
        if (m_discarding)
            m_discarding = false;
        else
            deliver(std::exchange(m_pending, {}));
        // A trailing piece without an LF stays in m_pending for the next call.
        from = lf + 1;
    }
    return lines;
}
