// Adding one entry must cost the same whatever the archive's size: the .img
// is only appended to and the .dir gets one 32-byte entry. Adds 100 KB to a
// 300 MB / 6,000-entry archive and to a 3 MB / 60-entry one, and prints the
// ratio of the two times (goal: near 1). A second pair includes opening the
// archive, which reads the whole .dir (192 KB for 6,000 entries), and the
// name look-up, as the add command does them.

#include "benchsupport.h"
#include "formats/gta3archive.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace {

using benchsupport::AddedBytes;
using benchsupport::SectorsPerEntry;

struct BenchArchive
{
    QTemporaryDir folder;
    QString imgPath;
    QString dirPath;
    QString sourcePath;
    qint64 imgLength = 0;
    qint64 dirLength = 0;
};

// Built once per size and kept for every run of that benchmark. The .img is
// sparse: only its length matters here.
BenchArchive *archiveWith(int entries)
{
    static std::map<int, std::unique_ptr<BenchArchive>> made;
    std::unique_ptr<BenchArchive> &slot = made[entries];
    if (slot)
        return slot.get();

    auto archive = std::make_unique<BenchArchive>();
    archive->imgPath = archive->folder.filePath(QStringLiteral("gta3.img"));
    archive->dirPath = archive->folder.filePath(QStringLiteral("gta3.dir"));
    archive->sourcePath = archive->folder.filePath(QStringLiteral("added.dff"));
    archive->imgLength = benchsupport::imgLength(entries);
    archive->dirLength = entries * TGTA3Archive::EntrySize;

    QByteArray added(qsizetype(AddedBytes), 'k');
    if (!archive->folder.isValid() || !benchsupport::writeWhole(archive->sourcePath, added) ||
        !benchsupport::writeSparseArchive(archive->imgPath, archive->dirPath, entries, SectorsPerEntry))
        return nullptr;
    slot = std::move(archive);
    return slot.get();
}

// AddFile() alone, on an archive kept open: the .img is only appended to.
void BM_AddToOpenArchive(benchmark::State &state)
{
    const int entries = int(state.range(0));
    BenchArchive *archive = archiveWith(entries);
    if (!archive) {
        state.SkipWithError("cannot build the archive");
        return;
    }
    try {
        TGTA3Archive img(archive->imgPath);
        QFile source(archive->sourcePath);
        if (!source.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the added file");
            return;
        }
        for (auto _ : state) {
            source.seek(0);
            img.AddFile("added.dff", source);
            // Back to the archive as built, so that every add meets the same size.
            state.PauseTiming();
            img.removeEntry(img.EntryCount() - 1);
            QFile::resize(archive->imgPath, archive->imgLength);
            state.ResumeTiming();
        }
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
    }
    state.SetLabel(benchsupport::sizeLabel(entries));
}
BENCHMARK(BM_AddToOpenArchive)->Arg(60)->Arg(6000)->Unit(benchmark::kMicrosecond);

// The archive's share of the add command: open (which reads the whole .dir),
// look the name up, add from a file, close.
void BM_OpenLookUpAndAdd(benchmark::State &state)
{
    const int entries = int(state.range(0));
    BenchArchive *archive = archiveWith(entries);
    if (!archive) {
        state.SkipWithError("cannot build the archive");
        return;
    }
    for (auto _ : state) {
        try {
            TGTA3Archive img(archive->imgPath);
            if (img.lastIndexOf("added.dff", ImgNameMatch::IgnoreAsciiCase) >= 0) {
                state.SkipWithError("entry already present");
                break;
            }
            img.addFileFromPath("added.dff", archive->sourcePath);
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            break;
        }
        state.PauseTiming();
        QFile::resize(archive->imgPath, archive->imgLength);
        QFile::resize(archive->dirPath, archive->dirLength);
        state.ResumeTiming();
    }
    state.SetLabel(benchsupport::sizeLabel(entries));
}
BENCHMARK(BM_OpenLookUpAndAdd)->Arg(60)->Arg(6000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::runWithRatios(
        argc, argv, {{"BM_AddToOpenArchive", "add"}, {"BM_OpenLookUpAndAdd", "open, look up and add"}});
}
