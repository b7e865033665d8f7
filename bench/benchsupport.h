#pragma once

// What the benchmarks share: a reporter that keeps each benchmark's time so
// that runs can be compared at the end, and for the archive benchmarks a
// sparse test archive of a given size.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace benchsupport {

// The archives compared: entries of 50 KB, so that 6,000 of them make about
// 300 MB, and one added entry of 100 KB.
constexpr qint64 SectorsPerEntry = 25;
constexpr qint64 AddedBytes = 100 * 1024;

// The .img length of an archive of `entries` such entries.
inline qint64 imgLength(int entries)
{
    return entries * SectorsPerEntry * 2048;
}

// "<entries> entries, <size> MB", the label of one run.
inline std::string sizeLabel(int entries)
{
    return QStringLiteral("%1 entries, %2 MB")
        .arg(entries)
        .arg(double(imgLength(entries)) / 1e6, 0, 'f', 1)
        .toStdString();
}

inline bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An .img of `entries` entries of `sectorsPerEntry` 2048-byte sectors each
// (sparse: only its length matters) and its .dir naming them model<i>.dff.
inline bool writeSparseArchive(const QString &imgPath, const QString &dirPath, int entries,
                               qint64 sectorsPerEntry)
{
    QByteArray dir(qsizetype(entries) * 32, '\0');
    for (int i = 0; i < entries; ++i) {
        char *entry = dir.data() + qsizetype(i) * 32;
        qToLittleEndian<quint32>(quint32(i * sectorsPerEntry), entry);
        qToLittleEndian<quint32>(quint32(sectorsPerEntry), entry + 4);
        const QByteArray name = "model" + QByteArray::number(i) + ".dff";
        std::memcpy(entry + 8, name.constData(), size_t(name.size()));
    }
    return writeWhole(dirPath, dir) && writeWhole(imgPath, {}) &&
           QFile::resize(imgPath, entries * sectorsPerEntry * 2048);
}

// Shows the usual table and keeps each benchmark's least wall-clock and CPU
// time per iteration over its repetitions, in the benchmark's own unit: on a
// loaded machine the fastest run is the fairest.
class TimeReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> times; // wall clock
    std::map<std::string, double> cpuTimes;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            keepLeast(times, run.benchmark_name(), run.GetAdjustedRealTime());
            keepLeast(cpuTimes, run.benchmark_name(), run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    static void keepLeast(std::map<std::string, double> &kept, const std::string &name, double time)
    {
        const auto [it, added] = kept.emplace(name, time);
        if (!added)
            it->second = std::min(it->second, time);
    }
};

// The archive benchmarks' reporter: <name>/60 against <name>/6000.
class RatioReporter : public TimeReporter
{
public:
    // Prints "<what>: <small> us, <large> us, ratio" for the runs <name>/60
    // and <name>/6000.
    void printRatio(const char *name, const char *what) const
    {
        const auto small = times.find(std::string(name) + "/60");
        const auto large = times.find(std::string(name) + "/6000");
        if (small == times.end() || large == times.end() || small->second <= 0)
            return;
        std::printf("%s of 100 KB: 3 MB / 60 entries %.1f us, 300 MB / 6,000 entries %.1f us, ratio %.2f\n",
                    what, small->second, large->second, large->second / small->second);
    }
};

// Runs the registered benchmarks and prints the ratios of `pairs` after them.
inline int runWithRatios(int argc, char **argv,
                         std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto &[name, what] : pairs)
        reporter.printRatio(name, what);
    return 0;
}

// The calling thread's times from the scheduler, in nanoseconds: on a CPU,
// and ready but waiting for one. What a gap spends in neither it spent
// blocked (a lock, a page fault, the disk); on a loaded machine a gap can be
// mostly waiting, which no change to the program shortens.
struct ThreadTimes
{
    qint64 running = 0;
    qint64 waiting = 0;
};

inline ThreadTimes threadTimes()
{
    ThreadTimes times;
    if (FILE *file = std::fopen("/proc/thread-self/schedstat", "r")) {
        long long running = 0;
        long long waiting = 0;
        if (std::fscanf(file, "%lld %lld", &running, &waiting) == 2)
            times = {running, waiting};
        std::fclose(file);
    }
    return times;
}

// One gap between ticks and how the thread spent it.
struct TickGap
{
    qint64 ms = 0;
    double runningMs = 0;
    double waitingMs = 0;
};

// The longest gap between ticks of a 10 ms timer on the calling thread, from
// start() until stop(); the gap still open at stop() counts too. A subclass
// hears of every tick, and whether it ended the longest gap so far, to note
// more of what the thread did meanwhile.
class TickGaps
{
public:
    TickGaps()
    {
        m_ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticks, &QTimer::timeout, [this] { tick(); });
    }
    virtual ~TickGaps() = default;

    void start()
    {
        m_clock.start();
        m_lastTick = 0;
        m_longest = {};
        m_lastTimes = threadTimes();
        started();
        m_ticks.start(10);
    }
    TickGap stop()
    {
        tick();
        m_ticks.stop();
        return m_longest;
    }

protected:
    virtual void started() {}
    virtual void ticked(bool /*endedTheLongest*/) {}
    const TickGap &longest() const { return m_longest; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const ThreadTimes times = threadTimes();
        const bool longest = now - m_lastTick > m_longest.ms;
        if (longest)
            m_longest = {now - m_lastTick, double(times.running - m_lastTimes.running) / 1e6,
                         double(times.waiting - m_lastTimes.waiting) / 1e6};
        m_lastTick = now;
        m_lastTimes = times;
        ticked(longest);
    }

    QTimer m_ticks;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    TickGap m_longest;
    ThreadTimes m_lastTimes;
};

} // namespace benchsupport
