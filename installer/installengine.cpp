#include "installer/installengine.h"

#include "installer/commandhandlers.h"
#include "installer/journal.h"
#include "installer/runlock.h"
#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Everything a handler may use during one run; see CommandContext.
class InstallEngine::Run : public CommandContext
{
public:
    Run(InstallEngine &engine, bool installing, const EngineFolders &folders)
        : m_engine(engine), m_installing(installing), m_gamePath(folders.gamePath), m_tempDir(folders.tempDir)
    {
        m_canonicalGame = QFileInfo(m_gamePath).canonicalFilePath();
    }

    std::optional<PackageReader> package;
    std::optional<ContainerReader> container;
    std::optional<ContainerWriter> writer;
    std::optional<InstallJournal> journal; // installs only
    QStringList inverseLines;              // newest first

    bool installing() const override { return m_installing; }
    QString gamePath() const override { return m_gamePath; }
    QString tempFolder() const override { return m_tempDir; }
    void log(const QString &line) override { m_engine.log(line); }
    void messageBox(const QString &caption, const QString &text) override
    {
        m_engine.messageBox(caption, text);
    }

    std::optional<QString> gameFile(const QString &scriptPath) override
    {
        std::optional<QString> path = joinGamePath(m_gamePath, scriptPath);
        if (!path)
            log(QStringLiteral("ERROR - Path refused, it leads outside the game folder - ") + scriptPath);
        return path;
    }

    std::optional<QString> gameFileToRemove(const QString &scriptPath) override
    {
        const std::optional<QString> path = gameFile(scriptPath);
        if (!path)
            return path;
        if (QDir::cleanPath(*path) == QDir::cleanPath(m_gamePath)) {
            log(QStringLiteral("ERROR - Path refused, it names the game folder - ") + scriptPath);
            return std::nullopt;
        }
        // The entry itself may be a link (removing it removes the link only);
        // the folders on the way to it must stay inside the game folder.
        const QString parent = QFileInfo(QFileInfo(*path).absolutePath()).canonicalFilePath();
        if (!parent.isEmpty() && !insideGameFolder(parent)) {
            log(QStringLiteral("ERROR - Path refused, a link leads outside the game folder - ") + scriptPath);
            return std::nullopt;
        }
        return path;
    }

    bool packageHasMember(const QString &memberName) override
    {
        return package && package->contains(memberName);
    }

    std::optional<QByteArray> packageMember(const QString &memberName) override
    {
        return package ? package->read(memberName) : std::nullopt;
    }

    QString addBackup(const QString &filePath, const QString &memberName) override
    {
        return containerWriter().addFile(filePath, memberName);
    }

    QString addBackupBytes(const QByteArray &bytes, const QString &memberName) override
    {
        return containerWriter().addData(bytes, memberName);
    }

    bool backupHasMember(const QString &memberName) override
    {
        return container && container->contains(memberName);
    }

    std::optional<QByteArray> backupMember(const QString &memberName) override
    {
        return container ? container->read(memberName) : std::nullopt;
    }

    std::unique_ptr<AtomicFileWriter> stageMember(const QString &memberName, const QString &outPath) override
    {
        if (m_installing)
            return package ? package->stage(outPath, memberName) : nullptr;
        return container ? container->stage(outPath, memberName) : nullptr;
    }

    void recordInverse(const QString &commandName, const QStringList &params, bool blankBeforeClose) override
    {
        record(commandName, params, blankBeforeClose, QString());
    }

    void recordInverseOfRewrite(const QString &path, const QString &commandName, const QStringList &params,
                                bool blankBeforeClose) override
    {
        record(commandName, params, blankBeforeClose, path);
    }

    void beginInverseBatch() override
    {
        if (journal)
            journal->hold();
    }

    void endInverseBatch() override
    {
        if (journal)
            journal->release();
    }

    void withdrawInverse() override
    {
        if (!m_installing || inverseLines.isEmpty())
            return;
        inverseLines.removeFirst();
        if (journal)
            journal->withdraw();
    }

    ContainerWriter &containerWriter()
    {
        if (!writer)
            writer.emplace(m_engine.m_containerPath);
        return *writer;
    }

private:
    // On disk first: a line that is in the journal is undone after a crash.
    void record(const QString &commandName, const QStringList &params, bool blankBeforeClose,
                const QString &rewrittenFile)
    {
        if (!m_installing)
            return;
        const QString line = InverseCommandLine(commandName, params, blankBeforeClose);
        if (journal)
            journal->record(line, rewrittenFile);
        inverseLines.prepend(line);
    }

    bool insideGameFolder(const QString &canonicalPath) const
    {
        if (m_canonicalGame.isEmpty())
            return false;
        if (canonicalPath == m_canonicalGame || m_canonicalGame == u"/")
            return true;
        return canonicalPath.startsWith(m_canonicalGame + u'/');
    }

    InstallEngine &m_engine;
    bool m_installing;
    QString m_gamePath;
    QString m_tempDir;
    QString m_canonicalGame;
};

namespace {

// Clears the running flag however the run ends.
class RunningFlag
{
public:
    explicit RunningFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;

private:
    bool &m_flag;
};

// Taken before a run starts anything: another run on the same containers
// refuses this one with KoxError. What runs that died left is recovered
// first, so that their packages uninstall.
std::unique_ptr<RunLock> lockContainerFolder(const QString &containerPath)
{
    const QString folder = QFileInfo(containerPath).absolutePath();
    auto lock = std::make_unique<RunLock>(folder);
    recoverJournals(folder);
    return lock;
}

} // namespace

InstallEngine::InstallEngine(EngineObserver &observer) : m_observer(observer) {}

QString InstallEngine::containerPathFor(const QString &yilDir, const QString &packagePath)
{
    const qsizetype separator = std::max(
        {packagePath.lastIndexOf(u'\\'), packagePath.lastIndexOf(u'/'), packagePath.lastIndexOf(u':')});
    QString name = packagePath.mid(separator + 1);
    const qsizetype point = name.lastIndexOf(u'.');
    if (point >= 0)
        name.truncate(point);
    QString folder = yilDir;
    if (!folder.isEmpty() && !folder.endsWith(u'/') && !folder.endsWith(u'\\'))
        folder += u'/';
    return folder + name + QStringLiteral(".yil");
}

bool InstallEngine::installmod(const EngineFolders &folders, const QString &packagePath,
                               const QString &installedAs)
{
    if (m_running)
        return false;
    RunningFlag running(m_running);
    const QString containerPath = containerPathFor(folders.yilDir, packagePath);
    const std::unique_ptr<RunLock> lock = lockContainerFolder(containerPath);
    m_observer.runStarted();
    try {
        log(QStringLiteral("Installing..."));
        m_gamePath = folders.gamePath;
        m_packagePath = packagePath;
        m_containerPath = containerPath;
        Run run(*this, true, folders);

        log(QStringLiteral("Checking file flags..."));
        resetReadOnly(m_gamePath);

        log(QStringLiteral("Loading Script..."));
        run.package.emplace(m_packagePath);
        m_script = LoadPackageScript(*run.package, [this] { m_observer.pumpEvents(); });

        log(QStringLiteral("Processing commands..."));
        m_observer.progressRange(std::max(m_script.CommandCount - 1, 0));
        run.journal.emplace(m_containerPath, installedAs, m_gamePath);
        runCommands(run);

        log(QStringLiteral("Generating Uninstall Info..."));
        m_uninstallScript = UninstallScriptLines(run.inverseLines, installedAs);
        run.containerWriter().addData(ScriptLinesToBytes(m_uninstallScript),
                                      QString::fromLatin1(kUninstallScriptMember), MemberNaming::Exact);
        run.journal->finish();

        log(QStringLiteral("All Done"));
        m_observer.scriptShown(m_uninstallScript);
        m_observer.packagesChanged();
        m_observer.runFinished();
    } catch (...) {
        m_observer.runFinished();
        throw;
    }
    return true;
}

bool InstallEngine::uninstallmod(const EngineFolders &folders, const QString &containerPath)
{
    if (m_running)
        return false;
    RunningFlag running(m_running);
    const std::unique_ptr<RunLock> lock = lockContainerFolder(containerPath);
    m_observer.runStarted();
    try {
        log(QStringLiteral("Uninstalling..."));
        m_gamePath = folders.gamePath;
        m_packagePath.clear();
        m_containerPath = containerPath;
        Run run(*this, false, folders);

        log(QStringLiteral("Checking file flags..."));
        resetReadOnly(m_gamePath);

        log(QStringLiteral("Loading Script..."));
        run.container.emplace(m_containerPath);
        const bool hasScript = run.container->contains(QString::fromLatin1(kUninstallScriptMember));
        m_script = LoadContainerScript(*run.container, [this] { m_observer.pumpEvents(); });
        // Without its script the container still holds the backups of an
        // install that stopped early: keep it, so nothing is lost.
        if (!hasScript)
            log(QStringLiteral("ERROR - No uninstall script in ") + m_containerPath +
                QStringLiteral(", the container is kept"));

        log(QStringLiteral("Processing commands..."));
        const int maximum = std::max(m_script.CommandCount - 1, 0);
        m_observer.progressRange(maximum);
        m_observer.progressPosition(maximum);
        if (runCommands(run) && hasScript && !QFile::remove(m_containerPath))
            log(QStringLiteral("ERROR - Cannot delete file ") + m_containerPath);
        m_observer.packagesChanged();
        log(QStringLiteral("All Done"));
        m_observer.scriptShown({});
        m_observer.runFinished();
    } catch (...) {
        m_observer.runFinished();
        throw;
    }
    return true;
}

bool InstallEngine::runCommands(Run &run)
{
    const CommandRegistry &registry = CommandRegistry::all();
    const int count = m_script.CommandCount;
    const int maximum = std::max(count - 1, 0);
    try {
        for (int i = 0; i < count; ++i) {
            m_observer.progressPosition(run.installing() ? i : maximum - i);
            const Tcommand &command = m_script.Commands.at(i);
            const CommandHandlers *handlers = registry.find(command.Name);
            if (!handlers)
                continue;
            const CommandHandler &handler = run.installing() ? handlers->install : handlers->uninstall;
            if (handler)
                handler(run, command.Params);
        }
    } catch (const std::exception &error) {
        fatal(error);
        return false;
    }
    return true;
}

void InstallEngine::fatal(const std::exception &error)
{
    log(QStringLiteral("FATAL - ") + exceptionMessage(error) +
        QStringLiteral("- Installation will now halt."));
    m_observer.fatalRaised();
}

// A file without the owner's write permission is what the game's own system
// called read-only. Links are neither changed nor followed, so the reset
// never reaches outside the game folder.
void InstallEngine::resetReadOnly(const QString &dir)
{
    if (dir.isEmpty())
        return; // an empty path would name the current folder, not a game folder
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue;
        const QString path = entry.filePath();
        const QFileDevice::Permissions permissions = entry.permissions();
        if (!(permissions & QFileDevice::WriteOwner)) {
            QFile::setPermissions(path, permissions | QFileDevice::WriteOwner);
            log(QStringLiteral("Reset readonly flag on file - ") + path);
        }
        if (entry.isDir())
            resetReadOnly(path);
    }
}
