// Run-scoped package reading and container appending against writing the
// same bytes with zlib and plain files directly.
#include "benchsupport.h"
#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "testsupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr int kMembers = 200;
// 50 MiB split over 200 members gives 262,144 bytes (256 KiB) each; the 500 appends of 100 KiB
// total 51,200,000 bytes.
constexpr qsizetype kMemberSize = 50 * 1024 * 1024 / kMembers;
constexpr int kAppends = 500;
constexpr qsizetype kAppendSize = 100 * 1024;

QTemporaryDir &scratch()
{
    // One directory for the whole process, removed when the static is destroyed at exit; every
    // scratch file lives in it.
    static QTemporaryDir dir;
    return dir;
}

QString scratchFile(const QString &name)
{
    return scratch().path() + u'/' + name;
}

// Half random bytes, half text-like runs: compressed members keep most of
// their size, so the package is about 50 MB.
QByteArray memberData(int index, qsizetype size)
{
    // Seeded from the index, so each member's bytes are the same on every run and differ from
    // member to member.
    QRandomGenerator random(quint32(index + 1));
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = (i / 4096) % 2 ? char(random.bounded(256)) : char('a' + (i * 7 + index) % 26);
    return data;
}

QString memberName(int i)
{
    // The package stores these names upper-cased (see package()), while extraction asks for this
    // lowercase form.
    return QStringLiteral("member%1.dat").arg(i);
}

struct Package
{
    QString path;
    // Kept so the zlib benchmark can work from the exact bytes the package holds, without going
    // through the reader.
    QList<QByteArray> payloads; // as framed: compressed members hold the zlib stream
    QList<bool> compressed;
};

const Package &package()
{
    // Built and written once, on first call; every benchmark calls package() before its timed
    // loop, so building is never timed.
    static const Package built = [] {
        Package p;
        p.path = scratchFile(QStringLiteral("big.kox"));
        QList<testsupport::Member> members;
        for (int i = 0; i < kMembers; ++i) {
            // Even-indexed members are compressed and odd ones stored, giving 100 of each.
            const bool packed = i % 2 == 0;
            const QByteArray data = memberData(i, kMemberSize);
            members.append({memberName(i).toUpper().toLatin1(), data, packed});
            p.payloads.append(packed ? testsupport::zlibCompress(data) : data);
            p.compressed.append(packed);
        }
        QFile file(p.path);
        if (!file.open(QIODevice::WriteOnly) || file.write(testsupport::frameMembers(members)) < 0)
            std::abort();
        return p;
    }();
    return built;
}

void writeAll(const QString &path, const char *data, qsizetype size)
{
    QFile file(path);
    // A short write counts as failure too: the write must return exactly size.
    if (!file.open(QIODevice::WriteOnly) || file.write(data, size) != size)
        std::abort();
}

void ExtractAllMembers_PackageReader(benchmark::State &state)
{
    const Package &p = package();
    for (auto _ : state) {
        // The reader is constructed inside the loop, so opening the package is part of each timed
        // iteration.
        const PackageReader reader(p.path);
        for (int i = 0; i < kMembers; ++i)
            reader.extract(scratchFile(QStringLiteral("out%1").arg(i)), memberName(i));
    }
    // Counts uncompressed bytes, 200 × 262,144 = 52,428,800 per iteration, whatever the compressed
    // payloads weigh.
    state.SetBytesProcessed(state.iterations() * kMembers * kMemberSize);
}

void ExtractAllMembers_ZlibDirect(benchmark::State &state)
{
    const Package &p = package();
    // Allocated once and reused; every member inflates to exactly kMemberSize, so this capacity is
    // enough.
    QByteArray out(kMemberSize, Qt::Uninitialized);
    for (auto _ : state) {
        for (int i = 0; i < kMembers; ++i) {
            const QByteArray &payload = p.payloads.at(i);
            if (!p.compressed.at(i)) {
                writeAll(scratchFile(QStringLiteral("raw%1").arg(i)), payload.constData(), payload.size());
                continue;
            }
            // In, the buffer's capacity; out, what uncompress wrote. Any result other than Z_OK,
            // such as a buffer too small, aborts.
            uLongf size = uLongf(out.size());
            if (uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                           reinterpret_cast<const Bytef *>(payload.constData()),
                           uLong(payload.size())) != Z_OK)
                std::abort();
            writeAll(scratchFile(QStringLiteral("raw%1").arg(i)), out.constData(), qsizetype(size));
        }
    }
    state.SetBytesProcessed(state.iterations() * kMembers * kMemberSize);
}

// As an install writes them: every member staged, the group flushed to disk
// together, then each renamed into place.
void ExtractAllMembers_StagedGroup(benchmark::State &state)
{
    const Package &p = package();
    for (auto _ : state) {
        const PackageReader reader(p.path);
        // All 200 writers stay alive together, so every member is staged before any is flushed.
        std::vector<std::unique_ptr<AtomicFileWriter>> staged;
        for (int i = 0; i < kMembers; ++i)
            staged.push_back(reader.stage(scratchFile(QStringLiteral("staged%1").arg(i)), memberName(i)));
        // Order matters: the whole group is flushed first, and only then is each writer committed.
        for (const auto &writer : staged)
            writer->flushToDisk();
        for (const auto &writer : staged)
            writer->commit();
    }
    state.SetBytesProcessed(state.iterations() * kMembers * kMemberSize);
}

const QStringList &appendSources()
{
    // The 500 source files of 100 KiB are written once, on first use, before any timed loop.
    static const QStringList sources = [] {
        QStringList paths;
        for (int i = 0; i < kAppends; ++i) {
            paths << scratchFile(QStringLiteral("backup%1.bin").arg(i));
            const QByteArray data = memberData(i, kAppendSize);
            writeAll(paths.last(), data.constData(), data.size());
        }
        return paths;
    }();
    return sources;
}

void AppendBackups_ContainerWriter(benchmark::State &state)
{
    const QStringList &sources = appendSources();
    const QString container = scratchFile(QStringLiteral("run.yil"));
    for (auto _ : state) {
        // Deleting the container is excluded from timing, and each iteration starts without one.
        state.PauseTiming();
        QFile::remove(container);
        state.ResumeTiming();
        ContainerWriter writer(container);
        for (int i = 0; i < kAppends; ++i)
            writer.addFile(sources.at(i), QStringLiteral("backup.bin")); // one name: every append is renamed
    }
    state.SetBytesProcessed(state.iterations() * kAppends * kAppendSize);
}

void AppendBackups_RawWrite(benchmark::State &state)
{
    const QStringList &sources = appendSources();
    const QString target = scratchFile(QStringLiteral("raw.bin"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
        // Opened once per iteration in WriteOnly, which truncates; all 500 sources are
        // concatenated into it.
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly))
            std::abort();
        for (int i = 0; i < kAppends; ++i) {
            QFile in(sources.at(i));
            // Each source must be written whole, exactly kAppendSize bytes, or the run aborts.
            if (!in.open(QIODevice::ReadOnly) || out.write(in.readAll()) != kAppendSize)
                std::abort();
        }
    }
    state.SetBytesProcessed(state.iterations() * kAppends * kAppendSize);
}

// OpenSSL's MD5 over one run of bytes at a time, the result thrown away.
class LibraryMd5
{
public:
    LibraryMd5() : m_context(EVP_MD_CTX_new()) {}
    ~LibraryMd5() { EVP_MD_CTX_free(m_context); }
    // Copying is deleted so each context is freed exactly once.
    LibraryMd5(const LibraryMd5 &) = delete;
    LibraryMd5 &operator=(const LibraryMd5 &) = delete;

    // Reinitialising resets the context, so one object serves every iteration.
    void begin() { EVP_DigestInit_ex(m_context, EVP_md5(), nullptr); }
    void add(const QByteArray &bytes)
    {
        EVP_DigestUpdate(m_context, bytes.constData(), size_t(bytes.size()));
    }
    void end()
    {
        // EVP_MAX_MD_SIZE fits any digest; MD5 uses 16 bytes of it.
        unsigned char digest[EVP_MAX_MD_SIZE];
        EVP_DigestFinal_ex(m_context, digest, nullptr);
        benchmark::DoNotOptimize(digest);
    }

private:
    EVP_MD_CTX *m_context;
};

// Each source read and hashed, nothing written: an append stamps the digest
// of the whole container before it returns, so no writer can take less.
void AppendBackups_ReadAndHash(benchmark::State &state)
{
    const QStringList &sources = appendSources();
    // A single context, reset by begin() on each iteration.
    LibraryMd5 md5;
    for (auto _ : state) {
        md5.begin();
        for (int i = 0; i < kAppends; ++i) {
            QFile in(sources.at(i));
            if (!in.open(QIODevice::ReadOnly))
                std::abort();
            md5.add(in.readAll());
        }
        md5.end();
    }
    state.SetBytesProcessed(state.iterations() * kAppends * kAppendSize);
}

// The digest alone over the bytes the appends write: the floor under the
// container writer, which hashes every byte it appends.
const QByteArray &digestInput()
{
    // Built once with the same total size the appends write, 51,200,000 bytes, so its throughput
    // compares directly.
    static const QByteArray bytes = memberData(1, kAppends * kAppendSize);
    return bytes;
}

void Md5_OpenSsl(benchmark::State &state)
{
    const QByteArray &bytes = digestInput();
    LibraryMd5 md5;
    for (auto _ : state) {
        md5.begin();
        md5.add(bytes);
        md5.end();
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// MinTime and UseRealTime add "/min_time:…/real_time" to the run names; the lookup strings in main
// must change with them.
BENCHMARK(Md5_OpenSsl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(ExtractAllMembers_PackageReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ExtractAllMembers_ZlibDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ExtractAllMembers_StagedGroup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(AppendBackups_ContainerWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(AppendBackups_RawWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(AppendBackups_ReadAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Records each run's wall and CPU times by name, in the two maps the ratios below read.
    benchsupport::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed once for wall time and once for CPU time; a run missing from either map, or a
    // non-positive denominator, is skipped. For example, 120 ms against 80 ms gives ratio 1.50.
    const auto ratio = [&](const char *label, const std::string &ours, const std::string &direct) {
        for (const auto *times : {&reporter.times, &reporter.cpuTimes}) {
            const auto a = times->find(ours), b = times->find(direct);
            if (a == times->end() || b == times->end() || b->second <= 0)
                continue;
            std::printf("%s (%s): %.1f ms against %.1f ms, ratio %.2f\n", label,
                        times == &reporter.times ? "wall" : "CPU", a->second, b->second,
                        a->second / b->second);
        }
    };
    std::printf("\n");
    ratio("extract 200 members of a 50 MB package",
          "ExtractAllMembers_PackageReader/min_time:2.000/real_time",
          "ExtractAllMembers_ZlibDirect/min_time:2.000/real_time");
    ratio("  staged and flushed as one group, as an install does",
          "ExtractAllMembers_StagedGroup/min_time:2.000/real_time",
          "ExtractAllMembers_ZlibDirect/min_time:2.000/real_time");
    ratio("500 appends of 100 KB to one container", "AppendBackups_ContainerWriter/min_time:2.000/real_time",
          "AppendBackups_RawWrite/min_time:2.000/real_time");
    ratio("  MD5 alone over the same bytes", "Md5_OpenSsl/min_time:1.000/real_time",
          "AppendBackups_RawWrite/min_time:2.000/real_time");
    ratio("  reading and hashing the sources, nothing written",
          "AppendBackups_ReadAndHash/min_time:2.000/real_time",
          "AppendBackups_RawWrite/min_time:2.000/real_time");
    // Every appended byte is written once and hashed once: the writer cannot
    // come below the raw write plus MD5.
    for (const auto *times : {&reporter.times, &reporter.cpuTimes}) {
        const auto raw = times->find("AppendBackups_RawWrite/min_time:2.000/real_time");
        const auto md5 = times->find("Md5_OpenSsl/min_time:1.000/real_time");
        // (raw + MD5) / raw: raw 80 ms and MD5 60 ms give 1.75, the lowest ratio the container
        // writer can reach against the raw write.
        if (raw != times->end() && md5 != times->end() && raw->second > 0)
            std::printf("  the floor, raw write plus MD5 (%s): ratio %.2f\n",
                        times == &reporter.times ? "wall" : "CPU", (raw->second + md5->second) / raw->second);
    }
    // Wall time only, taken as milliseconds: 51.2 MB in 100 ms gives 512 MB/s.
    const auto rate = [&](const char *label, const std::string &name) {
        const auto it = reporter.times.find(name);
        if (it != reporter.times.end() && it->second > 0)
            std::printf("%s: %.0f MB/s\n", label, double(kAppends * kAppendSize) / 1e6 / (it->second / 1e3));
    };
    rate("MD5 alone over the same bytes (OpenSSL)", "Md5_OpenSsl/min_time:1.000/real_time");
    // Called after the reporter's figures are printed; the reporter is not read after this.
    benchmark::Shutdown();
    return 0;
}
