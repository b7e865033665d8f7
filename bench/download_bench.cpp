// Download of a 1 GB body from a local server: the HTTP client against curl
// fetching the same URL, into a file (the budget) and, to see the client
// apart from the disk, read and dropped (curl to /dev/null); and how much
// the client's peak memory grows.
#include "benchsupport.h"
#include "services/http/advhttp.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

// 1 GiB, 1,073,741,824 bytes; it is also the path of the URL the server is asked for.
constexpr qint64 bodySize = qint64(1) << 30;

QString g_url;
QTemporaryDir *g_folder = nullptr;
qint64 g_baselineKb = 0;

// Returns the first number after `key` on the matching /proc/self/status line, in kB ("VmHWM:
// 51200 kB" gives 51200); 0 if the file cannot be read or the key is absent.
qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The previous run's file leaves dirty pages behind; written out before each
// run, they slow neither side down.
void flushDisk(benchmark::State &state)
{
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
}

// Range 1 writes into client.bin; range 0 passes an empty path as the body file.
void BM_KoxHttp(benchmark::State &state)
{
    const QString target = state.range(0) ? g_folder->filePath(QStringLiteral("client.bin")) : QString();
    TAdvHttp http;
    http.setURL(g_url);
    http.setBodyFile(target);
    for (auto _ : state) {
        flushDisk(state);
        QEventLoop loop;
        bool ok = false;
        // The lambdas use `loop` as their context, so these connections end when the loop is
        // destroyed at the end of each iteration and do not pile up across iterations.
        QObject::connect(&http, &TAdvHttp::requestComplete, &loop, [&] {
            ok = true;
            loop.quit();
        });
        QObject::connect(&http, &TAdvHttp::requestFailed, &loop, [&] { loop.quit(); });
        http.execute();
        loop.exec();
        // A failed download ends the run rather than being timed as if it had worked.
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
        if (!target.isEmpty()) {
            http.keepBody();
            if (QFileInfo(target).size() != bodySize)
                state.SkipWithError("wrong size");
            QFile::remove(target);
        }
    }
    state.SetBytesProcessed(state.iterations() * bodySize);
    // VmHWM is the process's lifetime peak, so this also covers any run made before this one;
    // 70,000 kB against a 20,000 kB baseline gives 48.8 MB.
    state.counters["peak_growth_MB"] = double(statusKb("VmHWM:") - g_baselineKb) / 1024;
}

void BM_Curl(benchmark::State &state)
{
    const QString target =
        state.range(0) ? g_folder->filePath(QStringLiteral("curl.bin")) : QStringLiteral("/dev/null");
    for (auto _ : state) {
        flushDisk(state);
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target, g_url});
        // A timeout of -1 waits for as long as curl takes.
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed (is curl installed? tools/setup.sh)");
            break;
        }
        // Never remove the device curl wrote into in the read-and-drop case.
        if (state.range(0))
            QFile::remove(target);
    }
    state.SetBytesProcessed(state.iterations() * bodySize);
}

// Real time is used because the CPU time of this process leaves out curl, which runs as a separate
// process.
BENCHMARK(BM_Curl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_KoxHttp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral(KOX_BENCH_DIR "/download_server.py")});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }
    // The server prints its port on its first line; the start fails after 10 s without it.
    const int port = server.readLine().trimmed().toInt();
    g_url = QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(bodySize);
    // The folder and whatever is left in it are removed when `folder` goes out of scope at the end
    // of main.
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/download_bench.XXXXXX"));
    g_folder = &folder;
    // Taken before any benchmark runs, so every growth figure is measured from the same point.
    g_baselineKb = statusKb("VmRSS:");

    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    server.kill();
    server.waitForFinished();

    for (const auto &[arg, what] : {std::pair{"1", "into a file"}, std::pair{"0", "read and dropped"}}) {
        // Dividing curl's time by the client's gives their throughput ratio: 1,000 ms against
        // 1,200 ms gives 0.83.
        const double curl = reporter.times[std::string("BM_Curl/") + arg + "/iterations:3/real_time"];
        const double client = reporter.times[std::string("BM_KoxHttp/") + arg + "/iterations:3/real_time"];
        if (curl > 0 && client > 0)
            std::printf("1 GB download %s: curl %.0f ms, client %.0f ms, throughput ratio client/curl %.2f "
                        "(budget >= 0.80)\n",
                        what, curl, client, curl / client);
    }
    // The memory of the curl processes does not appear here, only this process's own peak.
    const double growth = double(statusKb("VmHWM:") - g_baselineKb) / 1024;
    std::printf("Peak resident memory growth during the downloads: %.1f MB (budget < 64 MB)\n", growth);
    return 0;
}
