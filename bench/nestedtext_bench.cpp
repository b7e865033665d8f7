// Reading a 1 MB manifest and a 1 MB search result whose elements nest
// around their text. Each must run at 10 MB/s or more (the MB/s column) and
// raise the heap by no more than 8 times its size (the "heap x" column).
#include "heapcounter.h"
#include "installer/modinfo.h"
#include "nestedshapes.h"
#include "services/catalogue.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

// Each generated document is asked for at 1 MiB (1,048,576 bytes), but throughput and the heap
// ratio are both computed from the document's actual size, not from this constant.
constexpr qsizetype kBytes = 1024 * 1024;

// One benchmark case. The label serves as the benchmark's label and as the key in g_heapTimes, and
// read is called in the timed loop and once more under heap counting.
struct Shape
{
    const char *label;
    QByteArray document;
    std::function<void(const QByteArray &)> read;
};

void readManifest(const QByteArray &manifest)
{
    const QList<ManifestPart> parts = ReadManifestParts(manifest);
    // DoNotOptimize keeps the parsed size live so the compiler cannot drop the parse as unused.
    benchmark::DoNotOptimize(parts.size());
}

void readCatalogue(const QByteArray &document)
{
    const CatalogueResult result = parseCatalogue(document, QStringLiteral("false"));
    benchmark::DoNotOptimize(result.entries.size());
}

const std::vector<Shape> &shapes()
{
    // Static, so the five documents are generated once on first use, outside every timed loop; the
    // position of each entry is the index that DenseRange(0, 4) passes in.
    static const std::vector<Shape> all{
        {"manifest: info nested around one text", nestedshapes::manifestInfoAroundOneText(kBytes),
         readManifest},
        {"manifest: titles nested with text between", nestedshapes::manifestTitlesWithTextBetween(kBytes),
         readManifest},
        {"manifest: rows of nested titles", nestedshapes::manifestRowsOfNestedTitles(kBytes), readManifest},
        {"search result: values nested around one text", nestedshapes::catalogueNestedAroundOneText(kBytes),
         readCatalogue},
        {"search result: values nested with text between",
         nestedshapes::catalogueNestedAroundOneText(kBytes, true), readCatalogue},
    };
    return all;
}

// Filled by each benchmark run and printed by main after all runs; std::map prints in label order,
// not run order, and a repeated run overwrites its label's figure.
std::map<std::string, double> g_heapTimes;

void BM_ReadNested(benchmark::State &state)
{
    // state.range(0) selects the entry; at() throws for an index past the last of the five.
    const Shape &shape = shapes().at(size_t(state.range(0)));
    state.SetLabel(shape.label);
    for (auto _ : state)
        shape.read(shape.document);
    // Measured once, after the timed loop, so heap counting adds nothing to the timing; for
    // example 4 MiB of peak growth over a 1 MiB document gives 4.0.
    const qint64 growth = heapcounter::peakGrowth([&] { shape.read(shape.document); });
    const double times = double(growth) / double(shape.document.size());
    g_heapTimes[shape.label] = times;
    state.SetBytesProcessed(state.iterations() * shape.document.size());
    state.counters["heap x"] = times;
}

// Registers indices 0 through 4, one run per entry in shapes().
BENCHMARK(BM_ReadNested)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The per-label lines below are printed whether or not counting is on.
    if (!heapcounter::counting())
        std::printf("heap growth: not counted in this build\n");
    for (const auto &[label, times] : g_heapTimes)
        std::printf("%s: heap grew by %.2f times the input (goal: at most 8)\n", label.c_str(), times);
    return 0;
}
