// IMAGE_ADDFILE must cost the same whatever the archive's size: the .img is
// only appended to and the .dir gets one 32-byte entry; only opening the
// archive reads the whole .dir. Adds a 100 KB entry to a 300 MB / 6,000-entry
// archive and to a 3 MB / 60-entry one through the engine's command, and
// prints both times and their ratio (goal: at most 1.2). A second pair runs a
// whole install of a package holding that one command.

#include "benchsupport.h"
#include "installer/commandhandlers.h"
#include "installer/installengine.h"
#include "platform/core/gamepath.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace {

using benchsupport::AddedBytes;
using benchsupport::SectorsPerEntry;
const QString ImgParam = QStringLiteral("\\models\\gta3.img");
const QString AddedName = QStringLiteral("added.dff");

struct BenchGame
{
    QTemporaryDir folder;
    QString game;
    QString imgPath;
    QString dirPath;
    QString packagePath;
    qint64 imgLength = 0;
    qint64 dirLength = 0;

    // Back to the archive as built, so that every add meets the same size.
    void reset() const
    {
        QFile::resize(imgPath, imgLength);
        QFile::resize(dirPath, dirLength);
    }
};

// A game folder with models\gta3.img (sparse: only its length matters) and
// its .dir, and a package holding the added entry. Built once per size.
BenchGame *gameWith(int entries)
{
    static std::map<int, std::unique_ptr<BenchGame>> made;
    std::unique_ptr<BenchGame> &slot = made[entries];
    if (slot)
        return slot.get();

    auto bench = std::make_unique<BenchGame>();
    bench->game = bench->folder.filePath(QStringLiteral("game"));
    bench->imgPath = bench->game + QStringLiteral("/models/gta3.img");
    bench->dirPath = bench->game + QStringLiteral("/models/gta3.dir");
    bench->packagePath = bench->folder.filePath(QStringLiteral("kox/added.kox"));
    bench->imgLength = benchsupport::imgLength(entries);
    bench->dirLength = entries * 32;
    for (const char *sub : {"game/models", "kox", "yil", "tmp"})
        QDir().mkpath(bench->folder.filePath(QString::fromLatin1(sub)));

    const QByteArray manifest = "<kox><title>bench</title><info>x</info><command param1=\"" +
                                ImgParam.toLatin1() + "\" param2=\"" + AddedName.toLatin1() +
                                "\">IMAGE_ADDFILE</command></kox>";
    const QByteArray package = testsupport::frameMembers(
        {{"KOX.XML", manifest}, {asciiUpper(AddedName).toLatin1(), QByteArray(qsizetype(AddedBytes), 'k')}});
    if (!bench->folder.isValid() ||
        !benchsupport::writeSparseArchive(bench->imgPath, bench->dirPath, entries, SectorsPerEntry) ||
        !benchsupport::writeWhole(bench->packagePath, package))
        return nullptr;
    slot = std::move(bench);
    return slot.get();
}

// What the command needs of a run: the game folder, the package member, the
// uninstall script lines.
class BenchContext : public CommandContext
{
public:
    BenchContext(const QString &game, const QString &temp) : m_game(game), m_temp(temp) {}

    QByteArray member = QByteArray(qsizetype(AddedBytes), 'k');
    QStringList inverseLines;

    bool installing() const override { return true; }
    QString gamePath() const override { return m_game; }
    std::optional<QString> gameFile(const QString &scriptPath) override
    {
        return joinGamePath(m_game, scriptPath);
    }
    std::optional<QString> gameFileToRemove(const QString &scriptPath) override
    {
        return gameFile(scriptPath);
    }
    QString tempFolder() const override { return m_temp; }
    void log(const QString &) override {}
    void messageBox(const QString &, const QString &) override {}
    bool packageHasMember(const QString &) override { return true; }
    std::optional<QByteArray> packageMember(const QString &) override { return member; }
    QString addBackup(const QString &, const QString &memberName) override { return memberName; }
    QString addBackupBytes(const QByteArray &, const QString &memberName) override { return memberName; }
    bool backupHasMember(const QString &) override { return false; }
    std::optional<QByteArray> backupMember(const QString &) override { return std::nullopt; }
    std::unique_ptr<AtomicFileWriter> stageMember(const QString &, const QString &) override
    {
        return nullptr;
    }
    void recordInverse(const QString &commandName, const QStringList &params, bool) override
    {
        inverseLines.prepend(commandName + params.join(u','));
    }
    void withdrawInverse() override { inverseLines.removeFirst(); }

private:
    QString m_game;
    QString m_temp;
};

// The command itself: open the archive (reading the whole .dir), look the name
// up, append the entry, close.
void BM_AddFileCommand(benchmark::State &state)
{
    const int entries = int(state.range(0));
    BenchGame *bench = gameWith(entries);
    const CommandHandlers *handlers = CommandRegistry::all().find(QStringLiteral("IMAGE_ADDFILE"));
    if (!bench || !handlers) {
        state.SkipWithError("cannot build the game folder");
        return;
    }
    BenchContext context(bench->game, bench->folder.filePath(QStringLiteral("tmp")));
    const QStringList params{ImgParam, AddedName};
    for (auto _ : state) {
        try {
            handlers->install(context, params);
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            break;
        }
        state.PauseTiming();
        bench->reset();
        context.inverseLines.clear();
        state.ResumeTiming();
    }
    state.SetLabel(benchsupport::sizeLabel(entries));
}
BENCHMARK(BM_AddFileCommand)->Arg(60)->Arg(6000)->Unit(benchmark::kMicrosecond);

class QuietObserver : public EngineObserver
{
public:
    void logLine(const QString &) override {}
};

// A whole install of a package whose one command is that IMAGE_ADDFILE:
// reading the package, the script, the command and storing the uninstall
// script in a new container.
void BM_InstallRun(benchmark::State &state)
{
    const int entries = int(state.range(0));
    BenchGame *bench = gameWith(entries);
    if (!bench) {
        state.SkipWithError("cannot build the game folder");
        return;
    }
    QuietObserver observer;
    InstallEngine engine(observer);
    const EngineFolders folders{bench->game, bench->folder.filePath(QStringLiteral("yil")),
                                bench->folder.filePath(QStringLiteral("tmp")) + u'/'};
    const QString container = InstallEngine::containerPathFor(folders.yilDir, bench->packagePath);
    for (auto _ : state) {
        try {
            engine.installmod(folders, bench->packagePath, QStringLiteral("General"));
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            break;
        }
        state.PauseTiming();
        bench->reset();
        QFile::remove(container);
        state.ResumeTiming();
    }
    state.SetLabel(benchsupport::sizeLabel(entries));
}
BENCHMARK(BM_InstallRun)->Arg(60)->Arg(6000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::runWithRatios(
        argc, argv,
        {{"BM_AddFileCommand", "IMAGE_ADDFILE"}, {"BM_InstallRun", "install of one IMAGE_ADDFILE"}});
}
