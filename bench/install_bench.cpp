// A whole install through the engine against the least work that install
// needs: 200 FILE_COPY commands of 250 KB members, each over an existing game
// file that is backed up first. The floor inflates the members, reads the old
// files, appends them to one container with a running MD5 and writes the new
// files, with no journal, no syncs and no checks.
#include "installer/installengine.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kFiles = 200;
constexpr qsizetype kFileSize = 250 * 1024;

// Set by --prepare=<folder>: the fixture is written there and kept.
QString g_preparedFolder;

QString scratchPath(const QString &relative)
{
    static QTemporaryDir dir;
    return (g_preparedFolder.isEmpty() ? dir.path() : g_preparedFolder) + u'/' + relative;
}

QString gameFolder()
{
    return scratchPath(QStringLiteral("game"));
}

QString fileName(int i)
{
    return QStringLiteral("file%1.dat").arg(i, 3, 10, QLatin1Char('0'));
}

// Text-like runs with random stretches: members compress to about half.
QByteArray fileData(int index, char salt)
{
    QRandomGenerator random(quint32(index * 2 + (salt == 'n')));
    QByteArray data(kFileSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < kFileSize; ++i)
        data[i] = (i / 2048) % 2 ? char(random.bounded(256)) : char(salt + (i * 7 + index) % 20);
    return data;
}

struct Fixture
{
    QString packagePath;
    QByteArray packageBytes;
    QList<QByteArray> oldFiles;
};

const Fixture &fixture()
{
    static const Fixture built = [] {
        Fixture f;
        QByteArray xml = "<kox>\r\n<title>Bench</title><modtype>0</modtype><info>x</info>\r\n";
        QList<testsupport::Member> members;
        for (int i = 0; i < kFiles; ++i) {
            xml += "<command param1=\"" + fileName(i).toLatin1() +
                   "\" param2=\"\\data\\\">FILE_COPY</command>\r\n";
            members.append({fileName(i).toUpper().toLatin1(), fileData(i, 'n'), true});
            f.oldFiles.append(fileData(i, 'a'));
        }
        members.prepend({"KOX.XML", xml + "</kox>\r\n"});
        f.packageBytes = testsupport::frameMembers(members);
        f.packagePath = scratchPath(QStringLiteral("mod.kox"));
        QFile file(f.packagePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(f.packageBytes) != f.packageBytes.size())
            std::abort();
        return f;
    }();
    return built;
}

void writeWhole(const QString &path, const char *data, qsizetype size)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data, size_t(size)) != ssize_t(size))
        std::abort();
    ::close(fd);
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

// The game folder before the install, and no container.
void resetGame()
{
    const Fixture &f = fixture();
    QDir(gameFolder()).removeRecursively();
    QDir(scratchPath(QStringLiteral("yil"))).removeRecursively();
    QDir().mkpath(gameFolder() + QStringLiteral("/data"));
    QDir().mkpath(scratchPath(QStringLiteral("yil")));
    QDir().mkpath(scratchPath(QStringLiteral("tmp")));
    for (int i = 0; i < kFiles; ++i)
        writeWhole(gameFolder() + QStringLiteral("/data/") + fileName(i), f.oldFiles.at(i).constData(),
                   f.oldFiles.at(i).size());
    // The old files reach the disk now, not in the middle of a timed run.
    ::sync();
}

class QuietObserver : public EngineObserver
{
public:
    void logLine(const QString &) override {}
};

void Install_Engine(benchmark::State &state)
{
    const Fixture &f = fixture();
    QuietObserver observer;
    InstallEngine engine(observer);
    const EngineFolders folders{gameFolder(), scratchPath(QStringLiteral("yil")),
                                scratchPath(QStringLiteral("tmp/"))};
    for (auto _ : state) {
        state.PauseTiming();
        resetGame();
        state.ResumeTiming();
        if (!engine.installmod(folders, f.packagePath, QStringLiteral("General")))
            std::abort();
    }
    state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}

// What no install can do without: the package read, every member inflated
// and written, every old file read and appended to one container whose MD5
// runs along and is stamped at the end.
void Install_Floor(benchmark::State &state)
{
    const Fixture &f = fixture();
    QByteArray out(kFileSize, Qt::Uninitialized);
    for (auto _ : state) {
        state.PauseTiming();
        resetGame();
        state.ResumeTiming();
        const QByteArray package = readWhole(f.packagePath);
        const QString containerPath = scratchPath(QStringLiteral("yil/mod.yil"));
        const int container = ::open(QFile::encodeName(containerPath).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EVP_MD_CTX *md5 = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
        const QByteArray header = "yilm" + QByteArray(32, '0');
        EVP_DigestUpdate(md5, header.constData(), size_t(header.size()));
        if (::write(container, header.constData(), size_t(header.size())) != ssize_t(header.size()))
            std::abort();
        qsizetype searchFrom = 0;
        for (int i = 0; i < kFiles; ++i) {
            const QByteArray name = fileName(i).toUpper().toLatin1();
            const QByteArray start = "!" + name + "!1sf";
            // The members stand in script order: each search starts where
            // the last member ended.
            const qsizetype dataStart = package.indexOf(start, searchFrom) + start.size();
            const qsizetype dataEnd = package.indexOf("!" + name + "!ef", dataStart);
            searchFrom = dataEnd;
            uLongf size = uLongf(out.size());
            if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                           reinterpret_cast<const Bytef *>(package.constData() + dataStart),
                           uLong(dataEnd - dataStart)) != Z_OK)
                std::abort();
            const QString target = gameFolder() + QStringLiteral("/data/") + fileName(i);
            const QByteArray old = readWhole(target);
            const QByteArray member = "|" + name + "|0sf" + old + "|" + name + "|ef";
            EVP_DigestUpdate(md5, member.constData(), size_t(member.size()));
            if (::write(container, member.constData(), size_t(member.size())) != ssize_t(member.size()))
                std::abort();
            // Removed and made anew: a file cut to nothing and written again
            // is flushed on close by some file systems (ext4), which no
            // floor should pay.
            ::unlink(QFile::encodeName(target).constData());
            writeWhole(target, out.constData(), qsizetype(size));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        EVP_DigestFinal_ex(md5, digest, nullptr);
        EVP_MD_CTX_free(md5);
        const QByteArray stamped =
            "yilm" + QByteArray(reinterpret_cast<const char *>(digest), 16).toHex().toUpper();
        if (::pwrite(container, stamped.constData(), size_t(stamped.size()), 0) != ssize_t(stamped.size()))
            std::abort();
        ::close(container);
    }
    state.SetBytesProcessed(state.iterations() * kFiles * kFileSize);
}

BENCHMARK(Install_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);
BENCHMARK(Install_Engine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(9);

// Keeps every repetition's wall-clock time, for medians.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, std::vector<double>> times;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double median(const std::string &name)
    {
        std::vector<double> &all = times[name];
        if (all.empty())
            return 0;
        std::sort(all.begin(), all.end());
        return all[all.size() / 2];
    }
};

} // namespace

int main(int argc, char **argv)
{
    // --prepare=<folder> writes the package and the game folder there and
    // stops, so that a single install can be traced (strace -c) on its own:
    //   engine_kill_child <folder>/game <folder>/yil <folder>/tmp/ <folder>/mod.kox 0
    if (argc == 2 && std::strncmp(argv[1], "--prepare=", 10) == 0) {
        g_preparedFolder = QString::fromLocal8Bit(argv[1] + 10);
        QDir().mkpath(g_preparedFolder);
        fixture();
        resetGame();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double engine = reporter.median("Install_Engine");
    const double floor = reporter.median("Install_Floor");
    if (engine > 0 && floor > 0)
        std::printf("\ninstall of 200 files of 250 KB over existing ones, medians: engine %.0f ms, "
                    "floor %.0f ms, ratio %.2f (goal 2.00 or less)\n",
                    engine, floor, engine / floor);
    return 0;
}
