// The progress lines for replies that bring more than they announced,
// more than 2 GB, or no length at all.
#include "app/download/progresstext.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

constexpr qint64 GB = 1024LL * 1024 * 1024;

struct Case
{
    const char *name;
    const char *headers; // the reply's header text
    qint64 before;       // the maximum from an earlier reply (100 at start)
    qint64 received, chunk;
    double interval;
    bool show;
    qint64 maximum;
    const char *rec; // l_rec when shown
    int barMaximum, position;
};

class ProgressBeyond : public ::testing::TestWithParam<Case>
{
};

TEST_P(ProgressBeyond, StaysInRange)
{
    const Case &c = GetParam();
    const qint64 maximum = progressMaximum(QString::fromLatin1(c.headers), c.before);
    EXPECT_EQ(maximum, c.maximum);
    const ProgressLines lines = progressLines(c.received, maximum, c.chunk, c.interval);
    ASSERT_EQ(lines.show, c.show);
    if (!c.show)
        return;
    EXPECT_EQ(lines.received, QString::fromLatin1(c.rec));
    EXPECT_EQ(lines.barMaximum, c.barMaximum);
    EXPECT_EQ(lines.position, c.position);
}

INSTANTIATE_TEST_SUITE_P(
    ProgressText, ProgressBeyond,
    ::testing::Values(
        // More body than announced: the bar stays full, the percentage at 100.
        Case{"AboveTheMaximum", "HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n", 100, 12288, 1024, 1.0, true,
             8192, "Downloaded : 12.00kB of 8.00kB (100%)", 8192, 8192},
        // Past 2^31 bytes against a small announced size: no overflow to a
        // negative percentage.
        Case{"Above2GBWithSmallMaximum", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n", 100, 3 * GB, 65536,
             1.0, true, 1048576, "Downloaded : 3145728.00kB of 1024.00kB (100%)", 1048576, 1048576},
        // A 3 GB package announced whole: a true percentage, the bar scaled.
        Case{"Above2GBAnnounced", "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n", 100, 3 * GB / 2, 65536,
             1.0, true, 3 * GB, "Downloaded : 1572864.00kB of 3145728.00kB (50%)", 1 << 30, 1 << 29},
        Case{"All2GBAnnounced", "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n", 100, 3 * GB, 65536, 1.0,
             true, 3 * GB, "Downloaded : 3145728.00kB of 3145728.00kB (100%)", 1 << 30, 1 << 30},
        // No length: the maximum stays that of the earlier reply.
        Case{"MissingLengthAfterAnother", "HTTP/1.1 200 OK\r\nConnection: close\r\n", 4096, 5 * GB, 1000, 1.0,
             true, 4096, "Downloaded : 5242880.00kB of 4.00kB (100%)", 4096, 4096},
        // No length and 100 at start: a chunk as big shows nothing.
        Case{"MissingLengthAtStart", "HTTP/1.1 200 OK\r\n", 100, 3 * GB, 65536, 1.0, false, 100, "", 0, 0},
        Case{"NothingYet", "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n", 100, 0, 0, 1.0, true, 3 * GB,
             "Downloaded : 0.00kB of 3145728.00kB ( 0%)", 1 << 30, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
