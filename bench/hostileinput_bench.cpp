// Reading a 1 MB manifest made of each kind of input that once cost the
// square of its size. Each must run at 10 MB/s or more; the MB column says (per second).
#include "installer/script.h"

#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype kManifestBytes = 1024 * 1024;

QByteArray repeated(const QByteArray &piece, qsizetype bytes)
{
    return piece.repeated(std::max<qsizetype>(bytes / piece.size(), 1));
}

QByteArray manifestOf(int kind)
{
    const qsizetype n = kManifestBytes;
    switch (kind) {
    case 0: // many "&", each once a search to the end for ";"
        return "<kox>" + repeated("&", n) + "</kox>";
    case 1:
        return "<kox><command param1=\"" + repeated("&", n) + "\">FILE_COPY</command></kox>";
    case 2: // deep nesting with text: each end tag once went over all inner text
        return repeated("<command>FILE_COPY ", n / 2) + repeated("</command>", n / 2 / 19);
    default: // unmatched end tags: each once walked the whole stack
        return repeated("<a>", n / 2) + repeated("</b>", n / 2);
    }
}

const char *const kKinds[] = {"many & in text", "many & in an attribute", "deep nesting with text",
                              "unmatched end tags"};

void BM_ReadManifest(benchmark::State &state)
{
    const QByteArray manifest = manifestOf(int(state.range(0)));
    state.SetLabel(kKinds[state.range(0)]);
    for (auto _ : state) {
        const Tscript script = ParseCommandScript(manifest);
        benchmark::DoNotOptimize(script.CommandCount);
    }
    state.SetBytesProcessed(state.iterations() * manifest.size());
    state.counters["MB"] =
        benchmark::Counter(double(manifest.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ReadManifest)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
