// What the server sends, through the line buffer and the dispatcher into
// the chat session, with some lines typed by the player in between: the
// records stay bounded and consistent, and every line the client would
// send is one IRC line.
#include "chat/ircsession.h"
#include "fuzzsupport.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    static int argc = 1;
    static char name[] = "fuzz_ircsession";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    IrcSession session;
    session.client()->NickName = "me";
    IrcLineBuffer buffer;
    for (const QByteArray &line : buffer.feed(bytes(data, size))) {
        // A line that starts with byte 2 is typed by the player instead.
        if (line.startsWith('\x02')) {
            session.typedLine(line.mid(1));
            continue;
        }
        const IrcDispatch dispatch = ircDispatchLine(line, "KOXM", "now");
        for (const QByteArray &reply : dispatch.replies) {
            const QByteArray wire = ircWireLine(reply);
            check(wire.size() <= kIrcMaxOutgoingLine + 2, "reply longer than an IRC line");
            check(wire.indexOf('\n') == wire.size() - 1 && wire.indexOf('\r') == wire.size() - 2 &&
                      !wire.contains('\0'),
                  "reply is not exactly one line");
        }
        check(dispatch.ctcpReply || dispatch.ctcpSender.isEmpty(), "CTCP sender without a reply");
        for (const IrcEvent &event : dispatch.events)
            session.handleEvent(event);
    }

    const QList<TIRCChannel> &channels = session.channels();
    // The peers' records, "#kox" and a first record opened by a peer.
    check(channels.size() <= kIrcMaxPeerRecords + 2, "more records than the bound");
    check(channels.isEmpty() ? session.activeIndex() == -1
                             : session.activeIndex() >= 0 && session.activeIndex() < channels.size(),
          "active record out of range");
    for (const TIRCChannel &channel : channels) {
        check(channel.log.size() <= kIrcScrollback, "log past the scrollback");
        check(quint64(channel.log.size()) <= channel.log.appended(), "log holds more than was added");
        check(session.channelexists(channel.name), "record not found by its name");
    }
    for (qsizetype i = 0; i < channels.size(); ++i)
        for (qsizetype j = i + 1; j < channels.size(); ++j)
            check(channels.at(i).name != channels.at(j).name, "two records of one name");
    return 0;
}
