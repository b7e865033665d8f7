// The chat log view with long logs: adding a line to the channel on screen
// must cost the same with 1,000 or 100,000 lines before it, and showing a
// channel again refills the view once in proportion to its length.
#include "benchsupport.h"
#include "chat/ircsession.h"
#include "chat/ui/chatpage.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// The panel is the parent passed to both the layout and the page; the session holds two channels
// so that switching tabs has somewhere to go.
struct Chat
{
    QWidget panel;
    IrcSession session;
    ChatPage *page;

    // Fills #kox with `lines` lines, grey when i is a multiple of 3 and black otherwise (334 grey
    // for 1,000), then shows them once so the timed loops start with a full view.
    explicit Chat(int lines)
    {
        new QVBoxLayout(&panel);
        page = new ChatPage(&panel, &session);
        session.addchannel("#kox");
        session.addchannel("other");
        for (int i = 0; i < lines; ++i)
            session.addtext(i % 3 ? IrcColour::Black : IrcColour::Grey, "#kox",
                            "<someone> line " + QByteArray::number(i) + " of the chat");
        page->showactive();
    }
};

// Each iteration leaves its line in the log, so the log grows by one line per iteration beyond its
// starting length.
void BM_AppendToShownLog(benchmark::State &state)
{
    Chat chat(int(state.range(0)));
    for (auto _ : state) {
        chat.session.addtext(IrcColour::Black, "#kox", "<someone> one more line");
        chat.page->showactive();
    }
}
BENCHMARK(BM_AppendToShownLog)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ShowChannelAgain(benchmark::State &state)
{
    Chat chat(int(state.range(0)));
    for (auto _ : state) {
        // Switching to "other" and back to tab 0 makes each iteration show #kox again, refilling
        // the view with its whole log.
        chat.session.clickTab(1);
        chat.page->showactive();
        chat.session.clickTab(0);
        chat.page->showactive();
    }
}
BENCHMARK(BM_ShowChannelAgain)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
    // Missing names read as 0 through operator[], so a benchmark left out by a filter prints
    // nothing; 12 µs and 13.2 µs print 1.10.
    auto ratio = [&](const char *name) {
        const std::string base = name;
        const double small = reporter.times[base + "/1000"];
        const double large = reporter.times[base + "/100000"];
        if (small > 0 && large > 0)
            std::printf("%s: 100,000 lines / 1,000 lines = %.2f\n", name, large / small);
    };
    ratio("BM_AppendToShownLog");
    ratio("BM_ShowChannelAgain");
    return 0;
}
