#include "installer/installengine.h"

#include "installer/commandhandlers.h"
#include "installer/journal.h"
#include "installer/modinfo.h"
#include "installer/runlock.h"
#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <algorithm>
#include <vector>

// Everything a handler may use during one run; see CommandContext.
class InstallEngine::Run : public CommandContext
{
public:
    Run(InstallEngine &engine, bool installing, const EngineFolders &folders)
        : m_engine(engine), m_installing(installing), m_gamePath(folders.gamePath),
          m_tempDir(folders.tempDir), m_paths(folders.gamePath)
    {
        m_canonicalGame = QFileInfo(m_gamePath).canonicalFilePath();
    }

    std::optional<PackageReader> package;
    std::optional<ContainerReader> container;
    std::optional<ContainerWriter> writer;
    // An install's lines and temporary files; an uninstall's temporary
    // files only.
    std::optional<InstallJournal> journal;

    bool installing() const override { return m_installing; }
    QString gamePath() const override { return m_gamePath; }
    QString tempFolder() const override { return m_tempDir; }
    void log(const QString &line) override { m_engine.log(line); }
    void messageBox(const QString &caption, const QString &text) override
    {
        m_engine.messageBox(caption, text);
    }

    std::optional<QString> gameFileQuietly(const QString &scriptPath) override
    {
        return m_paths.join(scriptPath);
    }

    std::optional<QString> gameFile(const QString &scriptPath) override
    {
        std::optional<QString> path = m_paths.join(scriptPath);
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
        const QString parent = canonicalFolder(QFileInfo(*path).absolutePath());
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
        if (m_installing)
            recordLine(InverseCommandLine(commandName, params, blankBeforeClose), std::nullopt);
    }

    void recordInverseOf(ChangeKind kind, const QString &path, const QString &commandName,
                         const QStringList &params, bool blankBeforeClose) override
    {
        if (m_installing)
            recordLine(InverseCommandLine(commandName, params, blankBeforeClose),
                       ChangeGuard::taken(kind, path, m_change));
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
        if (!m_installing || m_lines.isEmpty())
            return;
        m_lines.removeFirst();
        --m_linesOfCommand;
        if (journal)
            journal->withdraw();
    }

    bool rewrittenEarlier(const QString &path) override
    {
        return !m_installing && journal && journal->rewrittenEarlier(m_change, path);
    }

    void aboutToRewrite(const QString &path, const QByteArray &bytes) override
    {
        if (!m_installing && journal)
            journal->aboutToRewrite(m_change, path, bytes);
    }

    bool deferChange(const QString &path, std::shared_ptr<AtomicFileWriter> staged, Change change) override
    {
        if (!m_installing || !journal)
            return false;
        m_pendingBytes += staged ? staged->size() : 0;
        m_pending.push_back({asciiUpper(path), std::move(staged), std::move(change), m_linesOfCommand});
        // A group stays small enough for its open files and the room its
        // staged files take beside the ones they replace.
        if (m_pending.size() >= kMostPendingChanges || m_pendingBytes >= kMostPendingBytes)
            settleChanges();
        return true;
    }

    bool changePending(const QString &path) const override
    {
        const QString key = asciiUpper(path);
        return std::any_of(m_pending.begin(), m_pending.end(),
                           [&](const PendingChange &change) { return change.path == key; });
    }

    // The staged files and the lines reach the disk, then the changes are
    // made in order. A change that fails takes back its lines past those it
    // kept and the lines of every change after it; one that reported its
    // failure (kept fewer lines) lets the later ones go on, their lines
    // written again after the taken-back ones.
    void settleChanges() override
    {
        if (m_pending.empty())
            return;
        std::vector<PendingChange> group = std::exchange(m_pending, {});
        m_pendingBytes = 0;
        // Called inside a command: its lines stay held and counted as they
        // were, whatever is taken back and written again here.
        const auto restore = qScopeGuard([this, held = journal->held(), lines = m_linesOfCommand] {
            if (held)
                journal->hold();
            m_linesOfCommand = lines;
        });
        try {
            QStringList stagedIn;
            for (const PendingChange &change : group) {
                if (change.staged) {
                    change.staged->flushToDisk();
                    stagedIn.append(QFileInfo(change.staged->temporaryPath()).absolutePath());
                }
            }
            // Recovery takes a copy whose staged file is gone as made: the
            // staged names are durable before the lines that say so.
            stagedIn.removeDuplicates();
            journal->makeChangesDurable(stagedIn);
            journal->release();
        } catch (...) {
            takeBack(group, 0, 0);
            throw;
        }
        for (size_t i = 0; i < group.size(); ++i) {
            int kept = 0;
            try {
                group[i].change(kept);
            } catch (...) {
                takeBack(group, i, kept);
                throw;
            }
            if (kept < group[i].lines) {
                const QList<Line> later = takeBack(group, i, kept);
                journal->hold();
                for (const Line &line : later)
                    recordLine(line.text, line.guard);
                journal->release();
            }
        }
    }

    void entryCreated(const QString &path) override
    {
        m_paths.created(path);
        noteChange(path, InstallJournal::Change::NameMade);
    }
    void entryRemoved(const QString &path) override
    {
        m_paths.removed(path);
        noteChange(path, InstallJournal::Change::NameRemoved);
    }
    void folderRemoved(const QString &path) override
    {
        m_paths.removedFolder(path);
        m_canonicalFolders.clear();
        noteChange(path, InstallJournal::Change::NameRemoved);
    }
    void fileWritten(const QString &path) override { noteChange(path, InstallJournal::Change::BytesWritten); }

    // After each command: the lines of one that put nothing off go to disk
    // now.
    void endCommand()
    {
        if (journal && m_pending.empty())
            journal->release();
    }

    // Before each command: the lines it records are counted from here, and
    // a command that does not report its names finds every folder listed
    // anew.
    void beginCommand(const CommandHandlers &handlers)
    {
        m_linesOfCommand = 0;
        ++m_change;
        if (!handlers.defersChanges) {
            // The group before it is settled, and this command changes the
            // folder at once: its lines must reach the journal first, not
            // wait in memory behind a hold left by the group.
            settleChanges();
            if (journal)
                journal->release();
        } else if (journal)
            journal->hold(); // its lines wait for the group's flush
        if (!handlers.reportsEntries) {
            settleChanges();
            m_paths.forgetAll();
            m_canonicalFolders.clear();
        }
    }

    // The inverse lines recorded, newest first.
    QStringList inverseLines() const
    {
        QStringList lines;
        lines.reserve(m_lines.size());
        for (const Line &line : m_lines)
            lines.append(line.text);
        return lines;
    }

    ContainerWriter &containerWriter()
    {
        if (!writer)
            writer.emplace(m_engine.m_containerPath);
        return *writer;
    }

private:
    static constexpr size_t kMostPendingChanges = 64;
    static constexpr qint64 kMostPendingBytes = 64 * kMegabyte;

    struct PendingChange
    {
        QString path; // upper-cased
        std::shared_ptr<AtomicFileWriter> staged;
        Change change;
        int lines; // recorded by its command, the newest of them at the time
    };

    struct Line
    {
        QString text;
        std::optional<ChangeGuard> guard;
    };

    void noteChange(const QString &path, InstallJournal::Change change)
    {
        if (journal)
            journal->changed(path, change);
    }

    // On disk first: a line that is in the journal is undone after a crash.
    void recordLine(const QString &line, const std::optional<ChangeGuard> &guard)
    {
        if (journal)
            journal->record(line, guard, writer ? writer->size() : -1);
        m_lines.prepend({line, guard});
        ++m_linesOfCommand;
    }

    // Takes back the lines of `group` from change `from` on, but the first
    // `kept` of that change; gives the later changes' lines, oldest first.
    QList<Line> takeBack(const std::vector<PendingChange> &group, size_t from, int kept)
    {
        int laterCount = 0;
        for (size_t i = from + 1; i < group.size(); ++i)
            laterCount += group[i].lines;
        const int count = laterCount + group[from].lines - kept;
        QList<Line> later = m_lines.mid(0, laterCount);
        std::reverse(later.begin(), later.end());
        for (int i = 0; i < count && !m_lines.isEmpty(); ++i) {
            m_lines.removeFirst();
            if (journal)
                journal->withdraw();
        }
        return later;
    }

    // The canonical path of a folder, found once per folder while nothing
    // that could change it happens.
    QString canonicalFolder(const QString &folder)
    {
        const auto known = m_canonicalFolders.constFind(folder);
        if (known != m_canonicalFolders.constEnd())
            return *known;
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        m_canonicalFolders.insert(folder, canonical);
        return canonical;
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
    GamePathResolver m_paths;
    QHash<QString, QString> m_canonicalFolders;
    std::vector<PendingChange> m_pending;
    qint64 m_pendingBytes = 0;
    int m_linesOfCommand = 0;
    QList<Line> m_lines; // recorded, newest first
    int m_change = 0;                           // the command running, counted from 1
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

void InstallEngine::refuseInstallOverScript(const QString &yilDir, const QString &packagePath)
{
    const QString containerPath = containerPathFor(yilDir, packagePath);
    // A second install would add a second script that the uninstall never
    // runs: what it changed in the game folder would stay for good.
    if (QFileInfo(containerPath).isFile() && ReadContainerScript(containerPath))
        throw KoxError(QStringLiteral("The mod %1 is already installed: its uninstall container %2 holds an "
                                      "uninstall script. Uninstall the mod before installing it again.")
                           .arg(QFileInfo(packagePath).fileName(), containerPath));
}

bool InstallEngine::installmod(const EngineFolders &folders, const QString &packagePath,
                               const QString &installedAs)
{
    if (m_running)
        return false;
    RunningFlag running(m_running);
    const QString containerPath = containerPathFor(folders.yilDir, packagePath);
    const std::unique_ptr<RunLock> lock = lockContainerFolder(containerPath);
    // Recovery may just have stored the script of a dead install.
    refuseInstallOverScript(folders.yilDir, packagePath);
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
        {
            const ScratchFileLogging scratchFiles(*run.journal);
            runCommands(run);
        }

        log(QStringLiteral("Generating Uninstall Info..."));
        m_uninstallScript = UninstallScriptLines(run.inverseLines(), installedAs);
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
        // Files the uninstall stages beside their places are noted, so that a
        // run that dies leaves none for good; the container stays until the
        // end, for the next uninstall to run again.
        run.journal.emplace(InstallJournal::ForUninstall{}, m_containerPath, m_gamePath);
        bool completed = false;
        {
            const ScratchFileLogging scratchFiles(*run.journal);
            completed = runCommands(run);
        }
        // The container goes only once the game folder's restores are
        // durable: should power go before, the mod still counts as installed
        // and its uninstall runs again.
        run.journal->makeChangesDurable();
        if (completed && hasScript && !QFile::remove(m_containerPath))
            log(QStringLiteral("ERROR - Cannot delete file ") + m_containerPath);
        run.journal->finish();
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
            run.beginCommand(*handlers);
            const CommandHandler &handler = run.installing() ? handlers->install : handlers->uninstall;
            if (handler)
                handler(run, command.Params);
            run.endCommand();
        }
        run.settleChanges();
    } catch (const std::exception &error) {
        // What the commands before this one put off is still made.
        try {
            run.settleChanges();
        } catch (const std::exception &earlier) {
            log(QStringLiteral("ERROR - ") + exceptionMessage(earlier));
        }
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
        // The owner's bits come with the listing's stat; the full set of
        // permissions asks the system three more times, so only when needed.
        if (!entry.permission(QFileDevice::WriteOwner)) {
            QFile::setPermissions(path, entry.permissions() | QFileDevice::WriteOwner);
            log(QStringLiteral("Reset readonly flag on file - ") + path);
        }
        if (entry.isDir())
            resetReadOnly(path);
    }
}
