// A peer that keeps changing its nick and writing to the player from each
// new one: every nick would open a tab and every nick line goes to every
// tab. Reading such a stream must take time and memory in proportion to it.
#include "chat/ircsession.h"
#include "chatflood.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>

namespace {

// Large buffers are otherwise handed back to the system after each run and
// faulted in again on the next: that would be measured instead of the chat.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    return true;
}();

// What the client does with what it reads, in reads of 16 KB.
void feed(IrcSession &session, const QByteArray &stream)
{
    IrcLineBuffer buffer;
    for (qsizetype at = 0; at < stream.size(); at += 16384)
        for (const QByteArray &line : buffer.feed(stream.mid(at, 16384)))
            for (const IrcEvent &event : ircDispatchLine(line, "KOXM", "now").events)
                session.handleEvent(event);
}

// The least processor time the client took for `stream`, each try with a
// new session.
qint64 bestOf(const QByteArray &stream)
{
    std::unique_ptr<IrcSession> session;
    return testsupport::leastThreadTime(
        5, [&] { feed(*session, stream); },
        [&] {
            session = std::make_unique<IrcSession>();
            session->client()->NickName = "me";
        });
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
    const QByteArray small = testsupport::nickAndMessageFlood(kSmall);
    const QByteArray large = testsupport::nickAndMessageFlood(10 * kSmall);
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
        const QByteArray stream = testsupport::nickAndMessageFlood(size.bytes);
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
