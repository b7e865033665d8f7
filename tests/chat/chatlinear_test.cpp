// A peer that keeps changing its nick and writing to the player from each
// new one: every nick would open a tab and every nick line goes to every
// tab. Reading such a stream must take time and memory in proportion to it.
#include "chat/ircsession.h"

#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>

namespace {

// Large buffers are otherwise handed back to the system after each run and
// faulted in again on the next: that would be measured instead of the chat.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    return true;
}();

// About `bytes` of NICK changes, each followed by a private message from
// the new nick.
QByteArray nickAndMessageFlood(qsizetype bytes)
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

// What the client does with what it reads, in reads of 16 KB.
void feed(IrcSession &session, const QByteArray &stream)
{
    IrcLineBuffer buffer;
    for (qsizetype at = 0; at < stream.size(); at += 16384)
        for (const QByteArray &line : buffer.feed(stream.mid(at, 16384)))
            for (const IrcEvent &event : ircDispatchLine(line, "KOXM", "now").events)
                session.handleEvent(event);
}

qint64 threadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 bestOf(const QByteArray &stream)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i) {
        IrcSession session;
        session.client()->NickName = "me";
        const qint64 start = threadNanoseconds();
        feed(session, stream);
        best = std::min(best, threadNanoseconds() - start);
    }
    return std::max<qint64>(best, 1);
}

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

TEST(NickAndMessageFlood, TenTimesTheInputTakesAboutTenTimesAsLong)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "timing is measured in the build without sanitizers";
#endif
    constexpr qsizetype kSmall = 64 * 1024;
    const QByteArray small = nickAndMessageFlood(kSmall);
    const QByteArray large = nickAndMessageFlood(10 * kSmall);
    const double ratio = double(bestOf(large)) / double(bestOf(small));
    // Writing every nick line to a tab per nick gives about 100.
    EXPECT_LT(ratio, 20.0) << ratio;
    RecordProperty("ratio", std::to_string(ratio));
}

TEST(NickAndMessageFlood, MemoryStaysASmallMultipleOfTheInput)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers keep freed memory aside";
#endif
    struct Size
    {
        qsizetype bytes;
        double bound; // memory kept, in multiples of the input
    };
    // Past the scrollback the records stop growing.
    for (const Size size : {Size{256 * 1024, 8.0}, Size{4 * 1024 * 1024, 3.0}}) {
        const QByteArray stream = nickAndMessageFlood(size.bytes);
        const qint64 before = heapInUse();
        IrcSession session;
        session.client()->NickName = "me";
        feed(session, stream);
        const double multiple = double(heapInUse() - before) / double(stream.size());
        EXPECT_LT(multiple, size.bound) << size.bytes << " bytes";
        EXPECT_EQ(session.channels().size(), 1 + kIrcMaxPeerRecords);
        for (const TIRCChannel &channel : session.channels())
            EXPECT_LE(channel.log.size(), kIrcScrollback);
        RecordProperty("multiple_" + std::to_string(size.bytes), std::to_string(multiple));
    }
}

} // namespace
