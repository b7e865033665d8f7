/*
 * Holds the chat's channel records and turns client events and typed lines into log lines, tab
 * changes and outgoing IRC lines. Records live in m_channels in tab order, with m_indexByName
 * mapping each name to its position; every method that inserts or removes a record keeps the two
 * in step. handleEvent is the entry point for the network, typedLine and the click methods for the
 * page, and every change ends in a signal the page turns into widgets. Records opened by network
 * lines are counted against kIrcMaxPeerRecords, and the count drops again when such a record is
 * deleted.
 */
#include "chat/ircsession.h"

#include "platform/core/asciitext.h"
#include "platform/core/replacetext.h"

#include <QRandomGenerator>

namespace {

const QByteArray kChannel = "#kox";
const QByteArray kAll = "all";

// What is left of a typed text: up to its first line end (anything after it
// would be a second command) and short enough that `before` + text +
// `after` fits one IRC line.
QByteArray fitTypedText(const QByteArray &text, qsizetype before, qsizetype after)
{
    // Room left for the text once the fixed parts are counted: with a 20-byte prefix and a 1-byte
    // suffix, 510 - 20 - 1 = 489 bytes; negative room is clamped to 0, so the text is then dropped
    // whole.
    const qsizetype room = qMax<qsizetype>(0, kIrcMaxOutgoingLine - before - after);
    return ircFirstLine(text).left(room);
}

} // namespace

IrcSession::IrcSession(QObject *parent) : QObject(parent), m_client(new TircClient(this))
{
    connect(m_client, &TircClient::ircEvent, this, &IrcSession::handleEvent);
    // The player learns of it from the default error box; the page stays as
    // it was.
    connect(m_client, &TircClient::connectionFailed, this, [this](const QString &reason) {
        Q_EMIT connectionFailed(
            QStringLiteral("Cannot connect to the chat server %1 (%2)").arg(m_client->IrcAddr, reason));
    });
    connect(m_client, &TircClient::connectionClosed, this, [this](const QString &reason) {
        connectionLine("* Disconnected from the chat server (" + reason.toUtf8() + ")");
    });
}

void IrcSession::connectOnce(const QByteArray &nickSetting, const QByteArray &altNickSetting,
                             const QString &host)
{
    if (m_connected)
        return;
    // The guest nick takes a number below 99999 from the global generator, so two guests can draw
    // the same one.
    m_client->NickName = !nickSetting.isEmpty()
                             ? nickSetting
                             : "KOXG_" + QByteArray::number(QRandomGenerator::global()->bounded(99999));
    m_client->AltNickName = altNickSetting;
    m_client->IrcAddr = host;
    m_client->Connect();
    // Set whether or not the connection later succeeds; a failed attempt therefore also blocks
    // further calls.
    m_connected = true;
}

int IrcSession::indexOf(const QByteArray &name) const
{
    return m_indexByName.value(name, -1);
}

void IrcSession::reindexFrom(int index)
{
    // After a removal every record from `index` on has moved down by one: removing index 2 of five
    // records re-inserts the names now at 2 and 3.
    for (int i = index; i < m_channels.size(); ++i)
        m_indexByName.insert(m_channels.at(i).name, i);
}

bool IrcSession::channelexists(const QByteArray &name) const
{
    return indexOf(name) >= 0;
}

void IrcSession::addchannel(const QByteArray &name)
{
    if (channelexists(name))
        return;
    TIRCChannel channel;
    // Ids start at 1 and only grow, so the page can use 0 as "no record" and still find a record
    // after its index shifts.
    channel.id = m_nextId++;
    channel.name = name;
    m_channels.append(channel);
    const int index = m_channels.size() - 1;
    m_indexByName.insert(name, index);
    Q_EMIT channelAdded(index);
    // The first record ever added becomes the active one on its own.
    if (index == 0)
        setActive(0);
}

void IrcSession::delchannel(const QByteArray &name)
{
    const int index = indexOf(name);
    // Unknown names give -1 and record 0 gives 0, so neither is ever removed.
    if (index < 1)
        return;
    if (m_channels.at(index).openedByPeer) {
        --m_peerRecords;
        // A freed slot lets the limit notice show again the next time the bound is reached.
        m_peerLimitShown = false;
    }
    m_indexByName.remove(name);
    m_channels.removeAt(index);
    reindexFrom(index);
    Q_EMIT channelRemoved(index);
    // The record before the removed one is pressed, active or not before.
    setActive(index - 1);
}

void IrcSession::setActive(int index)
{
    m_active = index;
    Q_EMIT activeChanged(index);
}

bool IrcSession::peerAddchannel(const QByteArray &name)
{
    if (channelexists(name))
        return true;
    // The channel the chat joins always gets its record back.
    const bool counted = name != kChannel && !m_channels.isEmpty();
    if (counted && m_peerRecords >= kIrcMaxPeerRecords) {
        if (!m_peerLimitShown) {
            m_peerLimitShown = true;
            addtext(IrcColour::Grey, kAll,
                    "* Too many conversations open: messages from new nicks are dropped until a tab "
                    "is closed");
        }
        return false;
    }
    addchannel(name);
    if (counted) {
        // The record just added is the last one, as addchannel appends.
        m_channels.last().openedByPeer = true;
        ++m_peerRecords;
    }
    return true;
}

bool IrcSession::addtext(IrcColour colour, const QByteArray &target, const QByteArray &text)
{
    bool received = false;
    const IrcLog::Line line(colour, text);
    if (target == kAll) {
        // The same shared line goes into every log; no record is marked unread and the result
        // stays false.
        for (TIRCChannel &channel : m_channels)
            channel.log.append(line);
    } else if (const int index = indexOf(target); index >= 0) {
        TIRCChannel &channel = m_channels[index];
        if (index != m_active && !channel.unread) {
            channel.unread = true;
            Q_EMIT unreadChanged(index);
        }
        channel.log.append(line);
        received = true;
    }
    // Runs even when no record took the line, so the page can refresh whatever is active.
    showactive();
    return received;
}

bool IrcSession::addusers(const QByteArray &channel, const QByteArray &names)
{
    const int index = indexOf(channel);
    if (index < 0)
        return false;
    QByteArray &pending = m_channels[index].pendingNames;
    // Several 353 lines for one channel are joined with a single space before 366 ends the list.
    if (!pending.isEmpty())
        pending += ' ';
    pending += names;
    return true;
}

bool IrcSession::finishuser(const QByteArray &channel)
{
    const int index = indexOf(channel);
    if (index < 0)
        return false;
    TIRCChannel &record = m_channels[index];
    QByteArrayList users;
    // The names come from received lines, which hold no LF and end in no CR
    // (IrcLineBuffer): spaces alone separate them.
    for (const QByteArray &name : record.pendingNames.split(' ')) {
        // Runs of spaces give empty pieces, which are skipped.
        if (!name.isEmpty())
            users.append(name);
    }
    // The new list replaces the old one whole, so nicks missing from this reply disappear.
    record.users = users;
    record.pendingNames.clear();
    return true;
}

bool IrcSession::showactive()
{
    if (m_active < 0)
        return false;
    Q_EMIT viewRefreshRequested();
    return true;
}

void IrcSession::clickTab(int index)
{
    if (index < 0 || index >= m_channels.size())
        return;
    setActive(index);
    if (m_channels[index].unread) {
        m_channels[index].unread = false;
        Q_EMIT unreadChanged(index);
    }
    showactive();
}

void IrcSession::userlistDblClick(const QByteArray *entry)
{
    if (m_channels.isEmpty())
        return;
    if (entry)
        addchannel(*entry);
    // Clicks the last tab even when `entry` already had a record and nothing was added.
    clickTab(m_channels.size() - 1);
}

void IrcSession::typedLine(const QByteArray &text)
{
    // With no active record the target is empty.
    const QByteArray target = m_active >= 0 ? m_channels.at(m_active).name : QByteArray();
    sendmessage(target, text);
}

void IrcSession::sendmessage(const QByteArray &target, const QByteArray &text)
{
    const QByteArray upper = asciiUpper(text);
    const QByteArray &nick = m_client->NickName;
    if (upper.startsWith("/ME")) {
        const QByteArray before = "PRIVMSG " + target + " :\x01" + "ACTION ";
        // Room for the action text leaves 1 byte for the closing \x01 after it.
        const QByteArray action = fitTypedText(trimBlanks(ReplaceTextAll(text, "/ME", "")), before.size(), 1);
        m_client->SendRaw(before + action + '\x01');
        addtext(IrcColour::Blue, target, "* " + nick + ' ' + action);
    } else if (upper.startsWith("/NICK")) {
        // 5 is the length of "NICK " that goes before the new nick.
        const QByteArray newNick = fitTypedText(trimBlanks(ReplaceTextAll(text, "/NICK", "")), 5, 0);
        m_client->ChangeNick(newNick);
    } else {
        const QByteArray before = "PRIVMSG " + target + " :";
        const QByteArray message = fitTypedText(text, before.size(), 0);
        // Channel targets go through Say; any other target gets the PRIVMSG line built here.
        if (target.startsWith('#'))
            m_client->Say(target, message);
        else
            m_client->SendRaw(before + message);
        addtext(IrcColour::Blue, target, "<" + m_client->NickName + "> " + message);
    }
}

void IrcSession::handleEvent(const IrcEvent &event)
{
    const QByteArray &nick = m_client->NickName;
    const QByteArray &who = event.shortfrom;
    switch (event.kind) {
    case IrcEvent::None:
    case IrcEvent::LocalChannelMsg:
        break;
    case IrcEvent::ChannelMsg:
        addtext(IrcColour::Black, event.target, "<" + who + "> " + event.text);
        break;
    case IrcEvent::NoticeMsg:
        addtext(IrcColour::Black, kAll, "<" + who + "> " + event.text);
        break;
    case IrcEvent::PrivateMsg:
        // A message from someone new opens a tab; unless it is the first,
        // it stays released so the line marks it unread.
        if (!peerAddchannel(who))
            break;
        addtext(IrcColour::Black, who, "<" + who + "> " + event.text);
        break;
    case IrcEvent::TopicMsg:
    case IrcEvent::Topic332:
        addtext(IrcColour::Green, event.target, "Topic: " + event.text);
        break;
    case IrcEvent::Join:
        if (who == nick) {
            // Our own join opens the channel's record, subject to the peer bound; others' joins
            // only write into an existing record.
            if (!peerAddchannel(event.target))
                break;
            addtext(IrcColour::Fuchsia, event.target, "Now talking in " + event.target);
        } else {
            addtext(IrcColour::Fuchsia, event.target, "* " + who + " has joined " + event.target);
        }
        break;
    case IrcEvent::Part:
        if (who == nick) {
            addtext(IrcColour::Red, event.target, "You quit " + event.target);
            if (event.target == kChannel)
                delchannel(kChannel);
        } else {
            addtext(IrcColour::Red, event.target, who + " has left " + event.target);
            // Another user leaving asks the server for a fresh names list, so the user list can be
            // rebuilt when the 366 reply comes.
            m_client->SendAutomatic("NAMES " + event.target);
        }
        break;
    case IrcEvent::Quit:
        addtext(IrcColour::Grey, kAll, "* " + who + " quit (" + event.text + ")");
        m_client->SendAutomatic("NAMES " + kChannel);
        if (who == nick)
            delchannel(kChannel);
        break;
    case IrcEvent::Kick:
        if (event.kicked == nick) {
            addtext(IrcColour::Red, event.target, "* Kicked By " + who + ", " + event.text);
            delchannel(event.target);
        } else {
            addtext(IrcColour::Red, event.target,
                    "* " + event.kicked + " was kicked By " + who + ", " + event.text);
        }
        // After any kick, ours or another's, the client asks to join "#kox" again.
        m_client->SendAutomatic("JOIN " + kChannel);
        break;
    case IrcEvent::NickChange:
        addtext(IrcColour::Silver, kAll, "* " + who + " is now known as " + event.target);
        m_client->SendAutomatic("NAMES " + kChannel);
        break;
    case IrcEvent::CtcpAction:
        // An action sent to a channel goes into that channel; one sent to us goes into the
        // sender's record.
        addtext(IrcColour::Green, event.target.startsWith('#') ? event.target : who,
                "* " + who + ' ' + event.text);
        break;
    case IrcEvent::Names353:
        addusers(event.target, event.text);
        break;
    case IrcEvent::Names366:
        finishuser(event.target);
        showactive();
        break;
    case IrcEvent::RawData:
        addtext(IrcColour::Grey, kAll, event.raw);
        // Every unclassified line is shown in all logs, checked for a mode change and followed by
        // a join request for "#kox".
        modeLine(event.raw);
        m_client->SendAutomatic("JOIN " + kChannel);
        break;
    case IrcEvent::Ping:
        m_client->SendAutomatic("JOIN " + kChannel);
        break;
    }
}

void IrcSession::modeLine(const QByteArray &raw)
{
    // A mode change by a user: shown again, in red, in the channel it names.
    const qsizetype mode = raw.indexOf("MODE ");
    const qsizetype bang = raw.indexOf('!');
    if (mode < 0 || bang < 0)
        return;
    // For ":op!u@h MODE #kox +o bob", `after` is "#kox +o bob", the target "#kox", the setter "op"
    // and `modes` "MODE #kox +o bob".
    const QByteArray after = raw.mid(mode + 5, 2000);
    const qsizetype space = after.indexOf(' ');
    const QByteArray target = space >= 0 ? after.left(space) : QByteArray();
    // The setter runs from after the leading ":" up to "!"; a "!" at offset 0 or 1 leaves it
    // empty.
    const QByteArray setter = bang > 1 ? raw.mid(1, bang - 1) : QByteArray();
    const QByteArray modes = raw.mid(raw.indexOf("MODE"), 2000);
    addtext(IrcColour::Red, target, setter + " Sets mode " + modes);
}

void IrcSession::connectionLine(const QByteArray &text)
{
    // Before any record exists the line goes to the view directly through statusLine.
    if (m_channels.isEmpty())
        Q_EMIT statusLine(IrcColour::Red, text);
    else
        addtext(IrcColour::Red, kAll, text);
}
