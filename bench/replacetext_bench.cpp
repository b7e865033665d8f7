// The car rewrite of a whole package: the four placeholder passes over
// package bytes, with texts that make a plain search back up often.
#include "benchsupport.h"
#include "installer/cartable.h"
#include "platform/core/replacetext.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

namespace {

// Random bytes with many near-misses of the placeholders ("%%car..." cut
// short) and a few real ones.
QByteArray packageBytes(qsizetype size)
{
    QRandomGenerator random(7);
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        switch (random.bounded(8)) {
        case 0:
            data += "%%CarName%%";
            break;
        case 1:
            data += "%%carnameingam";
            break;
        default:
            for (int i = 0; i < 64; ++i)
                data += char(random.bounded(256));
        }
    }
    return data;
}

void BM_CarPlaceholders(benchmark::State &state)
{
    const QByteArray data = packageBytes(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceCarPlaceholders(data, 59));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_CarPlaceholders)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// A pattern of one repeated letter over a text of that letter: the case a
// naive search handles in time proportional to both lengths.
void BM_RepeatedLetters(benchmark::State &state)
{
    const QByteArray data(state.range(0), 'a');
    const QByteArray pattern = QByteArray(1000, 'a') + 'b';
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceTextAll(data, pattern, "x"));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_RepeatedLetters)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchsupport::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // CPU time: the routine runs on one thread, so other work on the machine
    // does not count. The benchmarks report milliseconds.
    const auto rate = [&](const char *label, const std::string &name, double bytes, double floor) {
        const auto it = reporter.cpuTimes.find(name);
        if (it == reporter.cpuTimes.end() || it->second <= 0)
            return;
        const double mbPerSecond = bytes / 1e6 / (it->second / 1e3);
        if (floor > 0)
            std::printf("%s: %.0f MB/s, at least %.0f wanted: ratio %.2f\n", label, mbPerSecond, floor,
                        mbPerSecond / floor);
        else
            std::printf("%s: %.0f MB/s\n", label, mbPerSecond);
    };
    std::printf("\n");
    rate("four car placeholders over 16 MB", "BM_CarPlaceholders/16777216", 16 << 20, 500);
    rate("1,000 repeated letters over 16 MB", "BM_RepeatedLetters/16777216", 16 << 20, 0);
    return 0;
}
