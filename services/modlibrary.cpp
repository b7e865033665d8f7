#include "services/modlibrary.h"

#include "installer/journal.h"

#include "installer/installengine.h"
#include "installer/modinfo.h"
#include "installer/runlock.h"
#include "platform/core/error.h"
#include "platform/folderwatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QThread>
#include <QTimer>
#include <optional>
#include <sys/stat.h>

namespace {

// About one frame: the GUI thread takes the job's reports no more often.
constexpr qint64 kReportInterval = 16; // ms

// The description values of one rebuild. They are not cleared between
// packages: a manifest that lacks an element shows the value read last.
struct HeldValues
{
    QString title;
    QString author;
    QString version;
    QString shortDescription;
    QString modType;
    QString installedAs;
};

QString folderWithSeparator(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder;
    return folder + u'/';
}

// What stat() tells of a file that decides whether it changed.
struct FileStamp
{
    qint64 size = 0;
    qint64 modified = 0;      // ns
    qint64 statusChanged = 0; // ns
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp &) const = default;
};

struct FileState
{
    bool exists = false;
    bool regular = false;
    FileStamp stamp;
};

FileState fileState(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    FileState state;
    state.exists = true;
    state.regular = S_ISREG(status.st_mode);
    state.stamp.size = qint64(status.st_size);
    state.stamp.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    state.stamp.statusChanged = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    state.stamp.inode = quint64(status.st_ino);
    state.stamp.device = quint64(status.st_dev);
    return state;
}

// What was read of one package: its manifest's description parts, or why
// it could not be read.
struct PackageInfo
{
    FileStamp stamp;
    QList<ManifestPart> parts;
    QString failure;
};

// What was read of one container: the installed-as value of its uninstall
// script, or why it could not be read.
struct ContainerInfo
{
    FileStamp stamp;
    std::optional<QString> installedAs;
    QString failure;
};

} // namespace

struct LocalModCache::Entries
{
    QHash<QString, PackageInfo> packages;
    QHash<QString, ContainerInfo> containers;
    int filesRead = 0;
};

LocalModCache::LocalModCache() : m_entries(std::make_unique<Entries>()) {}
LocalModCache::~LocalModCache() = default;

int LocalModCache::filesRead() const
{
    return m_entries->filesRead;
}

namespace {

// Reads the file at `path` with `read` unless `cache` holds what was read
// of it as it stands. What is read is kept for the next scan only when the
// file did not change while it was read.
template <typename Info, typename Read>
Info readThroughCache(const QString &path, const FileState &state, const QHash<QString, Info> &cache,
                      QHash<QString, Info> &kept, int &filesRead, Read &&read)
{
    if (const auto known = cache.constFind(path); known != cache.constEnd() && known->stamp == state.stamp) {
        kept.insert(path, *known);
        return *known;
    }
    Info info;
    info.stamp = state.stamp;
    ++filesRead;
    if (!state.regular) {
        // A pipe or a device of the name would block the read or never end.
        info.failure = KoxError::cannotOpen(path).message();
    } else {
        try {
            read(info);
        } catch (const std::exception &error) {
            info.failure = exceptionMessage(error);
        }
    }
    if (fileState(path).stamp == state.stamp)
        kept.insert(path, info);
    return info;
}

} // namespace

bool ModInstalled(const QString &containerDir, const QString &fileName)
{
    // A folder of the container's name holds no uninstall information.
    return QFileInfo(InstallEngine::containerPathFor(containerDir, fileName)).isFile();
}

QSet<QString> LocalPackageFiles(const QString &packageDir)
{
    const QStringList names =
        QDir(packageDir)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    return QSet<QString>(names.begin(), names.end());
}

LocalModScan ScanLocalMods(const QString &packageDir, const QString &containerDir, LocalModCache *cache)
{
    LocalModCache scratch;
    LocalModCache::Entries &entries = *(cache ? cache : &scratch)->m_entries;
    LocalModCache::Entries kept; // what the next scan may take from this one
    LocalModScan scan;
    scan.carFree.fill(-1);
    const QStringList files =
        QDir(packageDir)
            .entryList({QStringLiteral("*.kox")}, QDir::Files | QDir::Hidden | QDir::System,
                       QDir::Name | QDir::IgnoreCase);
    const QString packageFolder = folderWithSeparator(packageDir);

    HeldValues held;
    for (const QString &file : files) {
        const QString packagePath = packageFolder + file;
        const QString containerPath = InstallEngine::containerPathFor(containerDir, file);
        const FileState packageState = fileState(packagePath);
        if (!packageState.exists)
            continue; // gone since the listing; the folder watch reports it
        const FileState containerState = fileState(containerPath);
        // A folder of the container's name holds no uninstall information.
        const bool installed = containerState.exists && containerState.regular;

        const PackageInfo package = readThroughCache(packagePath, packageState, entries.packages,
                                                     kept.packages, kept.filesRead, [&](PackageInfo &info) {
                                                         if (const std::optional<QByteArray> manifest =
                                                                 ReadPackageManifest(packagePath))
                                                             info.parts = ReadManifestParts(*manifest);
                                                     });
        if (!package.failure.isEmpty()) {
            // A package whose manifest cannot be read still gets its row,
            // named by its file, so the player can see it and delete it.
            scan.failures.append(package.failure);
            LocalMod mod;
            mod.title = file;
            mod.fileName = file;
            mod.packagePath = packagePath;
            mod.containerPath = containerPath;
            mod.installed = installed;
            mod.installedAs = installed ? QString() : QStringLiteral(" ");
            mod.packageDamaged = true;
            scan.mods.append(mod);
            continue;
        }

        // The uninstall script is read at most once however many rows the
        // manifest gives, and only when it gives one.
        std::optional<ContainerInfo> container;
        bool containerDamaged = false;
        for (const ManifestPart &part : package.parts) {
            switch (part.kind) {
            case ManifestPart::Title:
                held.title = part.content;
                continue;
            case ManifestPart::Author:
                held.author = part.content;
                continue;
            case ManifestPart::Version:
                held.version = part.content;
                continue;
            case ManifestPart::ShortDescription:
                held.shortDescription = part.content;
                continue;
            case ManifestPart::ModType:
                held.modType = part.content;
                continue;
            case ManifestPart::Info:
                break;
            }

            if (installed) {
                if (!container) {
                    container = readThroughCache(containerPath, containerState, entries.containers,
                                                 kept.containers, kept.filesRead, [&](ContainerInfo &info) {
                                                     if (const std::optional<QByteArray> script =
                                                             ReadContainerScript(containerPath))
                                                         info.installedAs = ReadInstalledAs(*script);
                                                 });
                    // A container that cannot be read keeps the row: it shows
                    // the value held, like a container without a script.
                    if (!container->failure.isEmpty()) {
                        containerDamaged = true;
                        scan.failures.append(container->failure);
                    }
                }
                if (container->installedAs)
                    held.installedAs = *container->installedAs;
                const int car = CarIndex(held.installedAs);
                if (car >= 0)
                    scan.carFree[size_t(car)] = 0;
            } else {
                held.installedAs = QStringLiteral(" ");
            }
            // Changed in the held value itself, so a row that inherits it
            // shows the same form.
            if (!held.installedAs.isEmpty()) {
                const QChar first = held.installedAs.at(0);
                if (first >= u'a' && first <= u'z')
                    held.installedAs[0] = QChar(first.unicode() - u'a' + u'A');
            }

            LocalMod mod;
            mod.title = held.title;
            mod.version = held.version;
            mod.car = held.modType == u"1";
            mod.installedAs = held.installedAs;
            mod.description = held.shortDescription;
            mod.author = held.author;
            mod.fileName = file;
            mod.packagePath = packagePath;
            mod.containerPath = containerPath;
            mod.installed = installed;
            mod.containerDamaged = containerDamaged;
            scan.mods.append(mod);
        }
    }
    // Files gone since the scan before leave the cache.
    std::swap(entries.packages, kept.packages);
    std::swap(entries.containers, kept.containers);
    entries.filesRead = kept.filesRead;
    return scan;
}

// Runs on the job's worker thread: everything the engine reports is handed
// to the library's thread in the order it happens.
class ModLibrary::Observer : public EngineObserver
{
public:
    explicit Observer(ModLibrary &library) : m_library(library) {}

    void logLine(const QString &line) override
    {
        post([line](ModLibrary &library) { Q_EMIT library.logLine(line); });
    }
    void progressRange(int maximum) override
    {
        post([maximum](ModLibrary &library) { Q_EMIT library.progressRange(maximum); });
    }
    void progressPosition(int position) override
    {
        post([position](ModLibrary &library) { Q_EMIT library.progressPosition(position); });
    }
    void fatalRaised() override
    {
        post([](ModLibrary &library) { Q_EMIT library.fatalRaised(); });
    }
    void scriptShown(const QStringList &lines) override
    {
        post([lines](ModLibrary &library) { Q_EMIT library.scriptShown(lines); });
    }
    // The job blocks here, never the GUI thread, until the window answers.
    void messageBox(const QString &caption, const QString &text) override
    {
        if (m_library.m_closing)
            return;
        post([caption, text](ModLibrary &library) {
            if (library.isSignalConnected(QMetaMethod::fromSignal(&ModLibrary::questionAsked)))
                Q_EMIT library.questionAsked(caption, text);
            else
                library.answerQuestion();
        });
        m_library.m_answered.acquire();
    }

private:
    template <typename Function> void post(Function function)
    {
        ModLibrary *library = &m_library;
        library->postReport([library, function] { function(*library); });
    }

    ModLibrary &m_library;
};

ModLibrary::ModLibrary(QObject *parent)
    : QObject(parent), m_watch(new TfisFileNotification(this)), m_cache(std::make_unique<LocalModCache>()),
      m_observer(std::make_unique<Observer>(*this)), m_engine(std::make_unique<InstallEngine>(*m_observer))
{
    m_carFree.fill(-1);
    m_reportTimer = new QTimer(this);
    m_reportTimer->setSingleShot(true);
    connect(m_reportTimer, &QTimer::timeout, this, &ModLibrary::deliverReports);
    m_watch->setObjectName(QStringLiteral("fn1"));
    m_watch->setSubtree(true);
    // The watch reports a burst once it has calmed down: one rebuild each.
    connect(m_watch, &TfisFileNotification::DirectoryChanged, this, &ModLibrary::rescan);
}

ModLibrary::~ModLibrary()
{
    m_closing = true;
    if (m_jobThread) {
        m_answered.release(1000); // a job waiting for an answer gets none
        m_jobThread->wait();
        delete m_jobThread;
    }
    if (m_rebuildThread) {
        m_rebuildThread->wait();
        delete m_rebuildThread;
    }
}

void ModLibrary::startDetached(QThread *thread)
{
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void ModLibrary::setFolders(const QString &packageDir, const QString &containerDir, const QString &tempDir)
{
    m_packageDir = packageDir;
    m_containerDir = containerDir;
    m_tempDir = tempDir;
}

void ModLibrary::watch(const QString &folder)
{
    // The first rebuild makes the run lock file in the container folder.
    // Made before the watch starts, it is not taken for the player's change
    // and rebuilt (and its failures shown) a second time.
    if (!m_containerDir.isEmpty()) {
        QFile lockFile(QDir(m_containerDir).filePath(RunLock::fileName()));
        (void)lockFile.open(QIODevice::ReadWrite);
    }
    m_watch->setDirectory(folder);
    m_watch->Start();
}

bool ModLibrary::modinstalled(const QString &fileName) const
{
    return ModInstalled(m_containerDir, fileName);
}

QString ModLibrary::containerPathFor(const QString &fileName) const
{
    return InstallEngine::containerPathFor(m_containerDir, fileName);
}

void ModLibrary::rescan()
{
    // The job's own changes would be read half made; its end rebuilds.
    if (m_jobRunning)
        return;
    if (m_rebuilding) {
        m_rebuildAgain = true;
        return;
    }
    startRebuild();
}

void ModLibrary::startRebuild()
{
    if (m_packageDir.isEmpty())
        return;
    m_rebuilding = true;
    m_rebuildAgain = false;
    Q_EMIT rebuildStarted();
    const QString packageDir = m_packageDir;
    const QString containerDir = m_containerDir;
    // The first rebuild also finishes what a run that died left behind, so
    // its package shows as installed and can be uninstalled. Later runs
    // recover by themselves; doing it at every rebuild would hold the run
    // lock while the player may start a job.
    const bool recover = !m_recovered;
    m_recovered = true;
    LocalModCache *cache = m_cache.get();
    m_rebuildThread = QThread::create([this, packageDir, containerDir, recover, cache] {
        QString recoveryError;
        if (recover && !containerDir.isEmpty() && m_runOrRecovery.tryLock()) {
            try {
                recoverInterruptedRuns(containerDir);
            } catch (const std::exception &error) {
                recoveryError = exceptionMessage(error);
            }
            m_runOrRecovery.unlock();
        }
        LocalModScan scan = ScanLocalMods(packageDir, containerDir, cache);
        if (!recoveryError.isEmpty())
            scan.failures.prepend(recoveryError);
        QMetaObject::invokeMethod(
            this, [this, scan = std::move(scan)] { rebuildDone(scan); }, Qt::QueuedConnection);
    });
    startDetached(m_rebuildThread);
}

void ModLibrary::rebuildDone(const LocalModScan &scan)
{
    // The folder changed meanwhile: this list is already old. While a job
    // runs, the rebuild at its end reads the change.
    if (m_rebuildAgain && !m_jobRunning) {
        startRebuild();
        return;
    }
    m_rebuildAgain = false;
    m_mods = scan.mods;
    m_carFree = scan.carFree;
    m_rebuilding = false;
    Q_EMIT listChanged();
    if (!scan.failures.isEmpty())
        Q_EMIT rebuildFailed(scan.failures.join(u'\n'));
}

bool ModLibrary::install(const QString &gamePath, const QString &packagePath, const QString &installedAs)
{
    const EngineFolders folders{gamePath, m_containerDir, m_tempDir};
    return startJob(
        true,
        [this, folders, packagePath, installedAs] {
            m_engine->installmod(folders, packagePath, installedAs);
        },
        QString());
}

bool ModLibrary::installCar(const QString &gamePath, const QString &packagePath, const QString &carModel)
{
    const EngineFolders folders{gamePath, m_containerDir, m_tempDir};
    const QString copy = m_tempDir + QFileInfo(packagePath).fileName();
    return startJob(
        true,
        [this, folders, packagePath, carModel, copy] {
            // Not worth rewriting the package for an install that is refused.
            InstallEngine::refuseInstallOverScript(folders.yilDir, packagePath);
            // A copy left from an earlier run must never be installed in
            // place of this one (an empty package writes none).
            QFile::remove(copy);
            RewriteCarPackage(packagePath, copy, CarIndex(carModel));
            m_engine->installmod(folders, copy, carModel);
        },
        copy);
}

bool ModLibrary::uninstall(const QString &gamePath, const QString &containerPath)
{
    const EngineFolders folders{gamePath, m_containerDir, m_tempDir};
    return startJob(
        false, [this, folders, containerPath] { m_engine->uninstallmod(folders, containerPath); }, QString());
}

bool ModLibrary::startJob(bool installing, std::function<void()> run, const QString &removeWhenDone)
{
    if (m_jobRunning)
        return false;
    m_jobRunning = true;
    m_jobInstalling = installing;
    // The job's own changes come back by the one rebuild at its end.
    m_watchPaused = m_watch->isActive();
    if (m_watchPaused)
        m_watch->Stop();
    Q_EMIT jobStarted(installing);
    m_jobThread = QThread::create([this, run = std::move(run), removeWhenDone] {
        QString error;
        try {
            const QMutexLocker running(&m_runOrRecovery);
            run();
        } catch (const std::exception &raised) {
            error = exceptionMessage(raised);
        }
        // Removing a file of gigabytes may take a while: here, not on the
        // library's thread.
        if (!removeWhenDone.isEmpty())
            QFile::remove(removeWhenDone);
        // Behind the job's last report, like every report before it.
        postReport([this, error] { jobDone(error); });
    });
    startDetached(m_jobThread);
    return true;
}

void ModLibrary::jobDone(const QString &error)
{
    if (m_watchPaused) {
        m_watchPaused = false;
        try {
            m_watch->Start();
        } catch (const KoxError &) {
            // The mods folder went away; the rebuild below still runs.
        }
    }
    m_jobRunning = false;
    // Started first: the row shows the job's outcome the sooner.
    rescan();
    Q_EMIT jobFinished(m_jobInstalling, error);
}

void ModLibrary::answerQuestion()
{
    m_answered.release();
}

void ModLibrary::postReport(std::function<void()> report)
{
    bool ask = false;
    {
        const QMutexLocker locker(&m_reportsLock);
        m_posted.append(std::move(report));
        ask = !std::exchange(m_deliveryAsked, true);
    }
    if (ask)
        QMetaObject::invokeMethod(this, &ModLibrary::scheduleReports, Qt::QueuedConnection);
}

void ModLibrary::scheduleReports()
{
    const qint64 since = m_sinceDelivery.isValid() ? m_sinceDelivery.elapsed() : kReportInterval;
    if (since >= kReportInterval)
        deliverReports();
    else if (!m_reportTimer->isActive())
        m_reportTimer->start(int(kReportInterval - since));
}

void ModLibrary::deliverReports()
{
    {
        const QMutexLocker locker(&m_reportsLock);
        for (std::function<void()> &report : m_posted)
            m_delivering.push_back(std::move(report));
        m_posted.clear();
        m_deliveryAsked = false;
    }
    m_sinceDelivery.start();
    // Taken one at a time from the member: a slot that runs the event loop
    // delivers the later reports itself, still in order.
    const QPointer<ModLibrary> alive(this);
    while (alive && !m_delivering.empty()) {
        const std::function<void()> report = std::move(m_delivering.front());
        m_delivering.pop_front();
        report();
    }
}
