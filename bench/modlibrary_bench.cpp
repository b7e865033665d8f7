// The mod library's budgets: (a) a rebuild of the local mod list over
// 1,000 packages of 1 MB and 500 containers against a plain loop that reads
// each file once and inflates its manifest (or copies its uninstall
// script); (b) the rebuild after one package changed, and the time from an
// install job's end until its row shows as installed, both with those 1,000
// packages in the folder; (c) the longest stall of the GUI thread, seen as
// the longest gap between ticks of a 10 ms timer, while a job installs a
// 200-member, 50 MB package, and while a job rewrites and installs a 200 MB
// car mod, each with the list rebuilt after it. Beside it, the same timer
// while a plain thread reads 50 MB whole or in pieces, and with no work at
// all, and for each the scheduler's account of the GUI thread's longest gap:
// busy with events, waiting for a CPU, or blocked.

#include "benchsupport.h"
#include "modfiles.h"
#include "services/modlibrary.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>
#include <zlib.h>

namespace {

using testsupport::Member;

constexpr int kPackages = 1000;
constexpr int kContainers = 500;
constexpr qsizetype kPackageSize = 1024 * 1024;
constexpr int kInstallMembers = 200;
constexpr qsizetype kInstallMemberSize = 50 * 1024 * 1024 / kInstallMembers;

// Filler without frame characters, so that a member search meets no
// false markers.
QByteArray filler(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

QByteArray manifestOf(int index, const QByteArray &commands = {})
{
    return testsupport::manifest({{"title", "Mod " + QByteArray::number(index)},
                                  {"author", "Bench"},
                                  {"version", "1.0"},
                                  {"shortdesc", "A mod made for the benchmark"},
                                  {"modtype", "0"},
                                  {"info", ""}},
                                 commands);
}

// The library's folders, written once per program run: the data member
// first, so that finding the manifest means passing over the whole file.
struct LibraryFolders
{
    QTemporaryDir root;
    QString packageDir;
    QString containerDir;
    bool ready = false;

    LibraryFolders()
    {
        packageDir = root.path() + QStringLiteral("/kox/");
        containerDir = root.path() + QStringLiteral("/yil/");
        QDir().mkpath(packageDir);
        QDir().mkpath(containerDir);
        const QByteArray data = filler(kPackageSize);
        const QByteArray script = testsupport::uninstallScript("General");
        ready = true;
        for (int i = 0; i < kPackages && ready; ++i) {
            const QString name = QStringLiteral("mod%1").arg(i, 4, 10, QLatin1Char('0'));
            ready = benchsupport::writeWhole(
                packageDir + name + QStringLiteral(".kox"),
                testsupport::frameMembers({{"DATA.BIN", data}, {"KOX.XML", manifestOf(i), true}}));
            if (ready && i % 2 == 0)
                ready = benchsupport::writeWhole(containerDir + name + QStringLiteral(".yil"),
                                                 testsupport::containerFile(testsupport::frameMembers(
                                                     {{"BACKUP.DAT", "backup"}, {"YIL.XML", script}}, '|')));
        }
    }
};

LibraryFolders &libraryFolders()
{
    static LibraryFolders folders;
    return folders;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where `needle` first stands in `haystack` from `from` on, -1 when nowhere
// (the C library's own search, as fast as a plain loop gets).
qsizetype find(const QByteArray &haystack, const QByteArray &needle, qsizetype from = 0)
{
    const void *found = memmem(haystack.constData() + from, size_t(haystack.size() - from),
                               needle.constData(), size_t(needle.size()));
    return found ? static_cast<const char *>(found) - haystack.constData() : -1;
}

// The member's bytes between its frames, found by a plain search.
QByteArray framedMember(const QByteArray &file, const QByteArray &start, const QByteArray &end)
{
    const qsizetype from = find(file, start);
    if (from < 0)
        return {};
    const qsizetype dataStart = from + start.size();
    const qsizetype to = find(file, end, dataStart);
    return to < 0 ? QByteArray() : file.mid(dataStart, to - dataStart);
}

QByteArray inflateAll(const QByteArray &compressed)
{
    QByteArray out(64 * 1024, Qt::Uninitialized);
    uLongf length = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                   reinterpret_cast<const Bytef *>(compressed.constData()), uLong(compressed.size())) != Z_OK)
        return {};
    out.truncate(qsizetype(length));
    return out;
}

void RebuildLocalList_ModLibrary(benchmark::State &state)
{
    LibraryFolders &folders = libraryFolders();
    if (!folders.ready) {
        state.SkipWithError("cannot write the packages");
        return;
    }
    for (auto _ : state) {
        const LocalModScan scan = ScanLocalMods(folders.packageDir, folders.containerDir);
        if (scan.mods.size() != kPackages || !scan.failures.isEmpty())
            state.SkipWithError("the scan did not find every package");
        benchmark::DoNotOptimize(scan.mods.constData());
    }
}

void RebuildLocalList_PlainLoop(benchmark::State &state)
{
    LibraryFolders &folders = libraryFolders();
    if (!folders.ready) {
        state.SkipWithError("cannot write the packages");
        return;
    }
    const QStringList packages = QDir(folders.packageDir).entryList({QStringLiteral("*.kox")}, QDir::Files);
    const QStringList containers =
        QDir(folders.containerDir).entryList({QStringLiteral("*.yil")}, QDir::Files);
    for (auto _ : state) {
        qsizetype bytes = 0;
        for (const QString &name : packages)
            bytes +=
                inflateAll(framedMember(readWhole(folders.packageDir + name), "!KOX.XML!1sf", "!KOX.XML!ef"))
                    .size();
        for (const QString &name : containers)
            bytes +=
                framedMember(readWhole(folders.containerDir + name), "|YIL.XML|0sf", "|YIL.XML|ef").size();
        benchmark::DoNotOptimize(bytes);
    }
}

BENCHMARK(RebuildLocalList_ModLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(RebuildLocalList_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The scan after one package of the 1,000 changed, with what the scans
// before read kept.
void RebuildAfterOneChange_ModLibrary(benchmark::State &state)
{
    LibraryFolders &folders = libraryFolders();
    if (!folders.ready) {
        state.SkipWithError("cannot write the packages");
        return;
    }
    LocalModCache cache;
    ScanLocalMods(folders.packageDir, folders.containerDir, &cache);
    const QString changed = folders.packageDir + QStringLiteral("mod0500.kox");
    const QByteArray data = filler(kPackageSize);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool written = benchsupport::writeWhole(
            changed, testsupport::frameMembers({{"DATA.BIN", data}, {"KOX.XML", manifestOf(++round), true}}));
        state.ResumeTiming();
        const LocalModScan scan = ScanLocalMods(folders.packageDir, folders.containerDir, &cache);
        if (!written || scan.mods.size() != kPackages || cache.filesRead() != 1 ||
            scan.mods.at(500).title != QStringLiteral("Mod %1").arg(round))
            state.SkipWithError("the scan did not read the one changed package");
    }
}

BENCHMARK(RebuildAfterOneChange_ModLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Times every event the GUI thread handles, so that a long gap between
// ticks can be told apart: the thread busy with events, or not running.
class TimedApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const bool result = QCoreApplication::notify(receiver, event);
        const qint64 spent = clock.nsecsElapsed();
        ++events;
        handling += spent;
        if (spent > longestEvent) {
            longestEvent = spent;
            longestEventType = int(event->type());
        }
        return result;
    }

    qint64 events = 0;
    qint64 handling = 0; // ns
    qint64 longestEvent = 0;
    int longestEventType = 0;
};

TimedApplication *timedApp()
{
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

// What the GUI thread did during its longest gap of one benchmark.
struct GapAnatomy
{
    qint64 gapMs = 0;
    double runningMs = 0;
    double waitingMs = 0;
    double blockedMs = 0;
    qint64 events = 0;
    double handlingMs = 0;
    double longestEventMs = 0;
    int longestEventType = 0;
};

std::map<std::string, GapAnatomy> g_anatomy;
std::map<std::string, std::vector<qint64>> g_gaps;

// The longest gap between ticks of a 10 ms timer on this thread while it
// runs, from start() on, and what the thread did meanwhile.
class TickGaps : public benchsupport::TickGaps
{
public:
    // Stops the run and keeps its longest gap under `name` and in the
    // benchmark's counter, with what the thread did during the longest of
    // all runs. The gap still open counts too: a run shorter than a tick is
    // one gap.
    void stop(benchmark::State &state, const std::string &name)
    {
        benchsupport::TickGaps::stop();
        g_gaps[name].push_back(m_longest.gapMs);
        if (m_longest.gapMs >= g_anatomy[name].gapMs)
            g_anatomy[name] = m_longest;
        state.counters["longest_gap_ms"] =
            std::max(state.counters["longest_gap_ms"].value, double(m_longest.gapMs));
    }

private:
    void started() override
    {
        m_longest = {};
        m_lastEvents = timedApp()->events;
        m_lastHandling = timedApp()->handling;
        timedApp()->longestEvent = 0;
    }
    void ticked(bool endedTheLongest) override
    {
        TimedApplication *app = timedApp();
        if (endedTheLongest) {
            const benchsupport::TickGap &gap = longest();
            m_longest.gapMs = gap.ms;
            m_longest.runningMs = gap.runningMs;
            m_longest.waitingMs = gap.waitingMs;
            m_longest.blockedMs = std::max(0.0, double(gap.ms) - gap.runningMs - gap.waitingMs);
            m_longest.events = app->events - m_lastEvents;
            m_longest.handlingMs = double(app->handling - m_lastHandling) / 1e6;
            m_longest.longestEventMs = double(app->longestEvent) / 1e6;
            m_longest.longestEventType = app->longestEventType;
        }
        m_lastEvents = app->events;
        m_lastHandling = app->handling;
        app->longestEvent = 0;
    }

    GapAnatomy m_longest;
    qint64 m_lastEvents = 0;
    qint64 m_lastHandling = 0;
};

// The folders of one job benchmark: packages, containers, the game and
// the temporary folder, below a folder removed at the end.
struct JobFolders
{
    JobFolders()
    {
        for (const QString &folder : {packageDir, containerDir, gameDir, tempDir})
            QDir().mkpath(folder);
    }
    void hand(ModLibrary &library) const { library.setFolders(packageDir, containerDir, tempDir); }

    QTemporaryDir root;
    const QString packageDir = root.path() + QStringLiteral("/kox/");
    const QString containerDir = root.path() + QStringLiteral("/yil/");
    const QString gameDir = root.path() + QStringLiteral("/game");
    const QString tempDir = root.path() + QStringLiteral("/tmp/");
};

// Runs the event loop from a job's start until the list rebuilt at its end
// arrives; false when the job did not start.
bool runJobToItsList(ModLibrary &library, bool started)
{
    if (!started)
        return false;
    QEventLoop loop;
    const auto connection = QObject::connect(&library, &ModLibrary::listChanged, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return true;
}

// Installs and uninstalls the package once per iteration; the GUI thread
// only runs its event loop and the 10 ms timer meanwhile.
void InstallJob_LongestGuiStall(benchmark::State &state)
{
    const JobFolders folders;
    const QString &packageDir = folders.packageDir;
    const QString &gameDir = folders.gameDir;
    QList<Member> members;
    QByteArray commands;
    const QByteArray data = filler(kInstallMemberSize);
    for (int i = 0; i < kInstallMembers; ++i) {
        const QByteArray name = "FILE" + QByteArray::number(i) + ".DAT";
        members.append({name, data});
        commands += testsupport::fileCopy(name.toLower(), "\\");
    }
    members.prepend({"KOX.XML", manifestOf(0, commands), true});
    if (!benchsupport::writeWhole(packageDir + QStringLiteral("big.kox"),
                                  testsupport::frameMembers(members))) {
        state.SkipWithError("cannot write the package");
        return;
    }

    ModLibrary library;
    folders.hand(library);
    TickGaps gaps;

    for (auto _ : state) {
        gaps.start();
        const bool installed =
            runJobToItsList(library, library.install(gameDir, packageDir + QStringLiteral("big.kox"),
                                                     QStringLiteral("General")));
        gaps.stop(state, "InstallJob_LongestGuiStall");
        state.PauseTiming();
        if (!installed ||
            !runJobToItsList(library,
                             library.uninstall(gameDir, library.containerPathFor(QStringLiteral("big.kox")))))
            state.SkipWithError("the job did not start");
        state.ResumeTiming();
    }
}

BENCHMARK(InstallJob_LongestGuiStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// From an install job's end (its jobFinished) until the list shows the
// package installed, with the 1,000 packages and 500 containers beside it.
void InstallEndToRowShown(benchmark::State &state)
{
    LibraryFolders &folders = libraryFolders();
    QTemporaryDir root;
    const QString gameDir = root.path() + QStringLiteral("/game");
    QDir().mkpath(gameDir);
    const QString packagePath = folders.packageDir + QStringLiteral("zz_new.kox");
    if (!folders.ready ||
        !benchsupport::writeWhole(
            packagePath,
            testsupport::frameMembers(
                {{"KOX.XML", manifestOf(kPackages, testsupport::fileCopy("readme.txt", "\\")), true},
                 {"README.TXT", "hello"}}))) {
        state.SkipWithError("cannot write the packages");
        return;
    }
    ModLibrary library;
    library.setFolders(folders.packageDir, folders.containerDir, root.path() + u'/');
    const auto rowShown = [&](bool installed) {
        return !library.rebuilding() && library.mods().size() == kPackages + 1 &&
               library.mods().constLast().installed == installed;
    };
    library.rescan();
    testsupport::waitUntil([&] { return rowShown(false); }, 120000);

    QElapsedTimer clock;
    QObject::connect(&library, &ModLibrary::jobFinished, [&] { clock.start(); });
    for (auto _ : state) {
        if (!library.install(gameDir, packagePath, QStringLiteral("General")) ||
            !testsupport::waitUntil([&] { return clock.isValid() && rowShown(true); }, 60000)) {
            state.SkipWithError("the row did not show as installed");
            break;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        clock.invalidate();
        if (!library.uninstall(gameDir, library.containerPathFor(QStringLiteral("zz_new.kox"))) ||
            !testsupport::waitUntil([&] { return clock.isValid() && rowShown(false); }, 60000)) {
            state.SkipWithError("the uninstall did not end");
            break;
        }
        clock.invalidate();
    }
    QFile::remove(packagePath);
}

BENCHMARK(InstallEndToRowShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The same timer while a job rewrites a 200 MB car package (20 members of
// 10 MB, each with the four placeholders), installs the copy and the list
// is rebuilt; the uninstall between runs is not timed.
void CarInstallJob_LongestGuiStall(benchmark::State &state)
{
    constexpr int kCarMembers = 20;
    constexpr qsizetype kCarMemberSize = 200 * 1024 * 1024 / kCarMembers;
    const JobFolders folders;
    const QString &packageDir = folders.packageDir;
    const QString &gameDir = folders.gameDir;
    QList<Member> members;
    QByteArray commands;
    const QByteArray placeholders = "%%carname%% %%carnameingame%% %%carfilename%% %%carhandlingname%%";
    QByteArray data = filler(kCarMemberSize - 2 * placeholders.size());
    data = placeholders + data + placeholders;
    for (int i = 0; i < kCarMembers; ++i) {
        const QByteArray name = "CAR" + QByteArray::number(i) + ".DFF";
        members.append({name, data});
        commands += testsupport::fileCopy(name.toLower(), "\\");
    }
    members.prepend({"KOX.XML", manifestOf(0, commands), true});
    if (!benchsupport::writeWhole(packageDir + QStringLiteral("car.kox"),
                                  testsupport::frameMembers(members))) {
        state.SkipWithError("cannot write the package");
        return;
    }
    members.clear();
    data.clear();

    ModLibrary library;
    folders.hand(library);
    TickGaps gaps;
    for (auto _ : state) {
        gaps.start();
        const bool installed =
            runJobToItsList(library, library.installCar(gameDir, packageDir + QStringLiteral("car.kox"),
                                                        QStringLiteral("idaho")));
        gaps.stop(state, "CarInstallJob_LongestGuiStall");
        state.PauseTiming();
        if (!installed || library.mods().isEmpty() || !library.mods().first().installed ||
            !runJobToItsList(library,
                             library.uninstall(gameDir, library.containerPathFor(QStringLiteral("car.kox")))))
            state.SkipWithError("the car install did not complete");
        state.ResumeTiming();
    }
}

BENCHMARK(CarInstallJob_LongestGuiStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reads the file in pieces of 1 MB into one buffer, no 50 MB of fresh
// memory to fault in and give back; 30 times over, so that it lasts about
// as long as one whole read.
qsizetype readInPieces(const QString &path)
{
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    qsizetype total = 0;
    for (int pass = 0; pass < 30; ++pass) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        for (qint64 got; (got = file.read(piece.data(), piece.size())) > 0;)
            total += got;
    }
    return total;
}

// The timer while a plain thread does `read` on a 50 MB file, with no
// signal to the GUI thread at all.
void PlainReadGaps(benchmark::State &state, const std::string &name,
                   const std::function<qsizetype(const QString &)> &read)
{
    QTemporaryDir root;
    const QString path = root.path() + QStringLiteral("/big.bin");
    if (!benchsupport::writeWhole(path, filler(50 * 1024 * 1024))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    TickGaps gaps;
    for (auto _ : state) {
        gaps.start();
        QEventLoop loop;
        QThread *reader = QThread::create([&path, &read] { benchmark::DoNotOptimize(read(path)); });
        QObject::connect(reader, &QThread::finished, &loop, &QEventLoop::quit);
        reader->start();
        loop.exec();
        reader->wait();
        delete reader;
        gaps.stop(state, name);
    }
}

// For comparison: a thread that reads the file whole, as the member reader
// reads a package.
void PlainReadOnAThread_LongestGap(benchmark::State &state)
{
    PlainReadGaps(state, "PlainReadOnAThread_LongestGap",
                  [](const QString &path) { return readWhole(path).size(); });
}

// And one that reads it in pieces, 30 times.
void PieceReadOnAThread_LongestGap(benchmark::State &state)
{
    PlainReadGaps(state, "PieceReadOnAThread_LongestGap", readInPieces);
}

BENCHMARK(PlainReadOnAThread_LongestGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PieceReadOnAThread_LongestGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same timer for a second with no work at all.
void IdleEventLoop_LongestGap(benchmark::State &state)
{
    TickGaps gaps;
    for (auto _ : state) {
        gaps.start();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        gaps.stop(state, "IdleEventLoop_LongestGap");
    }
}

BENCHMARK(IdleEventLoop_LongestGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    const auto ours = reporter.times.find("RebuildLocalList_ModLibrary/iterations:5/real_time");
    const auto plain = reporter.times.find("RebuildLocalList_PlainLoop/iterations:5/real_time");
    if (ours != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
        std::printf(
            "rebuild of %d packages of 1 MB and %d containers: %.1f ms against a plain loop's %.1f ms, "
            "ratio %.2f (budget 3)\n",
            kPackages, kContainers, ours->second, plain->second, ours->second / plain->second);
    const auto afterOne = reporter.times.find("RebuildAfterOneChange_ModLibrary/iterations:20/real_time");
    if (afterOne != reporter.times.end())
        std::printf("rebuild after one of %d packages changed: %.1f ms\n", kPackages, afterOne->second);
    const auto rowShown = reporter.times.find("InstallEndToRowShown/iterations:5/manual_time");
    if (rowShown != reporter.times.end())
        std::printf("from an install job's end to its row shown installed, %d packages beside it: %.1f ms "
                    "(budget 150 ms)\n",
                    kPackages, rowShown->second);
    const auto longestGap = [](const std::string &name) { return double(g_anatomy[name].gapMs); };
    if (reporter.times.count("InstallJob_LongestGuiStall/iterations:3/real_time"))
        std::printf("install of %d members, 50 MB: longest gap between 10 ms ticks of the GUI thread %.0f ms "
                    "(budget 50 ms), ratio to the budget %.2f\n",
                    kInstallMembers, longestGap("InstallJob_LongestGuiStall"),
                    longestGap("InstallJob_LongestGuiStall") / 50.0);
    if (reporter.times.count("CarInstallJob_LongestGuiStall/iterations:3/real_time"))
        std::printf(
            "car install of a 200 MB package (rewrite, copy, install): longest gap between 10 ms ticks "
            "of the GUI thread %.0f ms (budget 50 ms)\n",
            longestGap("CarInstallJob_LongestGuiStall"));
    if (reporter.times.count("PlainReadOnAThread_LongestGap/iterations:3/real_time"))
        std::printf("  the same timer while a plain thread reads 50 MB whole: %.0f ms; in pieces of 1 MB, 30 "
                    "times: %.0f ms; "
                    "with no work: %.0f ms\n",
                    longestGap("PlainReadOnAThread_LongestGap"), longestGap("PieceReadOnAThread_LongestGap"),
                    longestGap("IdleEventLoop_LongestGap"));
    for (const auto &[name, gaps] : g_gaps) {
        const GapAnatomy &worst = g_anatomy[name];
        QStringList each;
        for (const qint64 gap : gaps)
            each.append(QString::number(gap));
        std::printf("  %s: longest gaps %s ms; the worst: %.1f ms running, %.1f ms waiting for a CPU, "
                    "%.1f ms blocked; %lld events handled in %.1f ms, the longest (type %d) %.1f ms\n",
                    name.c_str(), qPrintable(each.join(u' ')), worst.runningMs, worst.waitingMs,
                    worst.blockedMs, static_cast<long long>(worst.events), worst.handlingMs,
                    worst.longestEventType, worst.longestEventMs);
    }
    return 0;
}
