// A peer that alternates nick changes and private messages from each new
// nick, 1 MB of it, read by the chat with its page on screen: how fast it is
// read (goal: at least 10 MB/s) and how much memory it takes at its peak
// (goal: at most 8 times the input).
#include "benchsupport.h"
#include "chat/ircsession.h"
#include "chat/ui/chatpage.h"
#include "chatflood.h"

#include <QApplication>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>

namespace {

constexpr qsizetype kInputBytes = 1024 * 1024;

struct Chat
{
    QWidget panel;
    IrcSession session;
    ChatPage *page = nullptr;

    explicit Chat(bool withPage)
    {
        session.client()->NickName = "me";
        if (withPage) {
            new QVBoxLayout(&panel);
            page = new ChatPage(&panel, &session);
        }
    }

    // What the client does with each read of 16 KB; between reads the event
    // loop brings the page up to date. `afterRead` runs after each.
    void read(const QByteArray &stream, const std::function<void()> &afterRead = {})
    {
        IrcLineBuffer buffer;
        for (qsizetype at = 0; at < stream.size(); at += 16384) {
            for (const QByteArray &line : buffer.feed(stream.mid(at, 16384)))
                for (const IrcEvent &event : ircDispatchLine(line, "KOXM", "now").events)
                    session.handleEvent(event);
            if (page)
                QCoreApplication::processEvents();
            if (afterRead)
                afterRead();
        }
    }
};

void BM_ReadNickAndMessageFlood(benchmark::State &state)
{
    const QByteArray stream = testsupport::nickAndMessageFlood(kInputBytes);
    const bool withPage = state.range(0) != 0;
    for (auto _ : state) {
        // Only the reading is timed, not making and closing the page.
        state.PauseTiming();
        auto chat = std::make_unique<Chat>(withPage);
        state.ResumeTiming();
        chat->read(stream);
        state.PauseTiming();
        chat.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.SetLabel(withPage ? "session and page" : "session alone");
}
BENCHMARK(BM_ReadNickAndMessageFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The most heap the chat holds at once while it reads the flood, over the
// input's size; looked at after every read, once the lines of that read are
// on screen.
double peakGrowthMultiple(const QByteArray &stream, bool withPage)
{
    const qint64 before = heapInUse();
    qint64 peak = before;
    {
        Chat chat(withPage);
        chat.read(stream, [&] { peak = std::max(peak, heapInUse()); });
    }
    return double(peak - before) / double(stream.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchsupport::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const QByteArray stream = testsupport::nickAndMessageFlood(kInputBytes);
    const double megabytes = double(stream.size()) / 1e6;
    // Processor time counts, so that a busy machine does not hide the
    // chat's own speed; the clock's figure is printed beside it.
    for (const auto &[arg, label] : {std::pair{"0", "session alone"}, std::pair{"1", "session and page"}}) {
        const std::string name = std::string("BM_ReadNickAndMessageFlood/") + arg + "/min_time:2.000";
        const auto cpu = reporter.cpuTimes.find(name);
        const auto wall = reporter.times.find(name);
        if (cpu != reporter.cpuTimes.end() && cpu->second > 0 && wall != reporter.times.end())
            std::printf("reading speed, %s: %.1f MB/s of processor time, %.1f MB/s by the clock "
                        "(goal: at least 10 MB/s)\n",
                        label, megabytes / (cpu->second / 1000.0), megabytes / (wall->second / 1000.0));
    }
    for (const auto &[withPage, label] :
         {std::pair{false, "session alone"}, std::pair{true, "session and page"}})
        std::printf("peak memory growth, %s: %.1f times the %.2f MB input (goal: at most 8)\n", label,
                    peakGrowthMultiple(stream, withPage), megabytes);
    // The logs and the view stop growing at their scrollback: four times the
    // input takes about the same memory.
    const QByteArray fourTimes = testsupport::nickAndMessageFlood(4 * kInputBytes);
    std::printf("peak memory growth, session and page: %.1f times the %.2f MB input\n",
                peakGrowthMultiple(fourTimes, true), double(fourTimes.size()) / 1e6);
    return 0;
}
