// The IRC line buffer over any bytes, fed in pieces whose sizes the input
// chooses: the lines must not depend on how the bytes were cut, and each
// must be one clean, bounded line.
#include "chat/ircparser.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    if (size == 0)
        return 0;
    // The first byte sizes the pieces: 1 to 256 bytes, then as they come.
    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArray stream = bytes(data + 1, size - 1);

    IrcLineBuffer whole;
    const QByteArrayList all = whole.feed(stream);

    IrcLineBuffer cut;
    QByteArrayList pieces;
    for (qsizetype at = 0; at < stream.size(); at += piece)
        pieces += cut.feed(stream.mid(at, piece));

    check(all == pieces, "lines depend on how the input was cut");
    check(all.size() <= stream.count('\n') + stream.size() / kIrcMaxIncomingLine + 1,
          "more lines than line ends and cuts");
    for (const QByteArray &line : all) {
        check(!line.isEmpty(), "empty line delivered");
        check(line.size() <= kIrcMaxIncomingLine, "line longer than the limit");
        check(!line.contains('\n'), "line holds a line end");
        check(quint8(line.back()) > 32, "line ends in a blank or control byte");
        check(ircCleanLine(line) == line, "line not clean");
    }
    return 0;
}
