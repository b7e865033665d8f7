#pragma once

#include <QByteArray>

namespace testsupport {

// About `bytes` of a peer's NICK changes, each followed by a private message
// from the new nick: every nick would open a tab, and every nick line goes
// to every tab.
inline QByteArray nickAndMessageFlood(qsizetype bytes)
{
    QByteArray out = ":me!~u@h JOIN :#kox\r\n";
    for (int i = 0; out.size() < bytes; ++i) {
        const QByteArray from = "n" + QByteArray::number(i);
        const QByteArray to = "n" + QByteArray::number(i + 1);
        out += ":" + from + "!~u@h NICK :" + to + "\r\n";
        out += ":" + to + "!~u@h PRIVMSG me :hello from " + to + "\r\n";
    }
    return out;
}

} // namespace testsupport
