#pragma once

#include "installer/journal.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// How install commands plug into the engine.
//
// Every command name (FILE_COPY, IMAGE_ADDFILE, ...) has two handlers: the
// install handler runs when the name stands in a package's install script,
// the uninstall handler when it stands in an uninstall script. Both get a
// CommandContext and the command's parameters exactly as the script wrote
// them (param1 first; as many as the command table gives, missing ones
// empty).
//
// Adding a command family:
//   1. Write installer/commands_<family>.cpp with
//        void registerXxxCommands(CommandRegistry &registry)
//        {
//            registry.add(QStringLiteral("IMAGE_ADDFILE"), 2, installImageAddFile, uninstallImageAddFile);
//            ...
//        }
//      where each handler is  void handler(CommandContext &context, const QStringList &params).
//      One function may serve both directions (context.installing() tells
//      which), and a lambda may bind extra arguments, e.g. the CONFIG_ modes:
//        registry.add(QStringLiteral("CONFIG_INSERTLINEA"), 3,
//                     [](CommandContext &c, const QStringList &p) { installConfigEdit(c, p, 1); },
//                     [](CommandContext &c, const QStringList &p) { uninstallConfigEdit(c, p, 1); });
//   2. Add the line  KOX_COMMAND_FAMILY(Xxx)  to installer/commandfamilies.h.
//   3. Test it end to end like tests/engine/engine_filecommands_test.cpp
//      (tests/engine/enginefixture.h builds packages and runs the engine).
// Names nobody registered are passed over silently, as the drivers pass
// over unknown names.
//
// What a handler does, in this order:
//   - append its trace line with context.log(...) before it touches anything;
//     trace lines show script paths appended to context.gamePath() as
//     written ("File_delete( " + context.gamePath() + p1 + " );");
//   - turn EVERY path of the script into a real path with
//     context.gameFile(p) (or context.gameFileToRemove(p) for what it deletes
//     or moves away). When one gives std::nullopt, the refusal line is
//     already logged: return at once, having changed and recorded nothing;
//   - an install handler backs up what it would lose (context.addBackup,
//     which returns the member name really used: record THAT name; it may
//     end in ":<n>" when the container already holds that name, and
//     MemberFileName() from packages/yilpackage.h gives the file or entry
//     name back when the uninstall handler needs it) and
//     records its inverse with context.recordInverseOf(...) BEFORE changing
//     the game folder, naming the path the change touches and how; if the
//     change then fails it logs an "ERROR - " line and calls
//     context.withdrawInverse();
//   - a failed step is one "ERROR - " line and a return: the run goes on;
//   - handlers catch nothing: a KoxError (file that cannot be opened or
//     created, damaged archive) ends the command loop with a "FATAL - " line.
// Rewrites of existing game files go through a temporary file and a rename
// in the same folder (writeFileAtomically, platform/core/fileio.h).
class CommandContext
{
public:
    virtual ~CommandContext() = default;

    // True while installing a package, false while uninstalling.
    virtual bool installing() const = 0;

    // The game folder as the run took it (no trailing separator); for trace
    // lines and joinGamePath only, never to build a path by hand.
    virtual QString gamePath() const = 0;
    // Joins a script path ("\data\handling.cfg") to the game folder, confined
    // to it and matched ignoring ASCII case. nullopt after logging one
    // "ERROR - " line when the path would leave the game folder.
    virtual std::optional<QString> gameFile(const QString &scriptPath) = 0;
    // As gameFile, and also refused when a symbolic link on the way leads out
    // of the game folder: for paths that are deleted or moved away.
    virtual std::optional<QString> gameFileToRemove(const QString &scriptPath) = 0;
    // The temporary folder of the run, for scratch files.
    virtual QString tempFolder() const = 0;

    // Appends one line to the install log.
    virtual void log(const QString &line) = 0;
    // Shows the player a message box (caption, text) without ending the run.
    virtual void messageBox(const QString &caption, const QString &text) = 0;

    // The package being installed (install runs only; read once per run).
    virtual bool packageHasMember(const QString &memberName) = 0;
    virtual std::optional<QByteArray> packageMember(const QString &memberName) = 0;

    // The uninstall container of the run. Backups are appended (install
    // runs); the returned name is the member name actually used, which the
    // inverse command must give.
    virtual QString addBackup(const QString &filePath, const QString &memberName) = 0;
    virtual QString addBackupBytes(const QByteArray &bytes, const QString &memberName) = 0;
    // Reading backups (uninstall runs).
    virtual bool backupHasMember(const QString &memberName) = 0;
    virtual std::optional<QByteArray> backupMember(const QString &memberName) = 0;
    // The package member (install) or backup (uninstall) written whole to a
    // temporary file beside `outPath`, not yet in place (see
    // MemberReader::stage); nullptr when it is absent.
    virtual std::unique_ptr<AtomicFileWriter> stageMember(const QString &memberName,
                                                          const QString &outPath) = 0;

    // Inserts the inverse command line at the top of the uninstall script
    // (install runs; ignored while uninstalling). The name is written as
    // given ("file_copy"); params are param1, param2, ... in order, every one
    // written. `blankBeforeClose` writes the one record whose start tag has a
    // blank before its ">".
    virtual void recordInverse(const QString &commandName, const QStringList &params,
                               bool blankBeforeClose = false) = 0;
    // As recordInverse, for a change of the kind `kind` to the entry `path`
    // (as gameFile gave it; for PutInPlace the staged file), taken as it
    // stands now: should the run die before the change was made, recovery
    // drops the line, whose undoing would fail or do harm (a line edit
    // undone on a file that never had it, a file deleted that never came).
    virtual void recordInverseOf(ChangeKind kind, const QString &path, const QString &commandName,
                                 const QStringList &params, bool blankBeforeClose = false)
    {
        Q_UNUSED(kind);
        Q_UNUSED(path);
        recordInverse(commandName, params, blankBeforeClose);
    }
    // Many lines for one change: those recorded between the two calls are
    // flushed to disk once, at the end; the change comes after the end.
    virtual void beginInverseBatch() {}
    virtual void endInverseBatch() {}
    // Takes back the line recorded last, for a change that then failed.
    virtual void withdrawInverse() = 0;

    // Whether a run of this uninstall that stopped before its end already
    // rewrote the file at `path` as this command would, or as a later
    // command does; the command then leaves it as it is. False in installs.
    virtual bool rewrittenEarlier(const QString &path)
    {
        Q_UNUSED(path);
        return false;
    }
    // The command is about to rewrite the file at `path` whole with `bytes`
    // (noted by uninstall runs only).
    virtual void aboutToRewrite(const QString &path, const QByteArray &bytes)
    {
        Q_UNUSED(path);
        Q_UNUSED(bytes);
    }

    // Install runs may put a plain file change off, so that the changes of
    // many commands need one flush to disk between them and their inverse
    // lines: `change` runs later, in order, once `staged` (may be null), the
    // backups and the lines recorded so far in this command are on disk.
    // It sets `kept` to how many of the command's lines stand for what it
    // did (lines past that are taken back), and may throw as a handler
    // does. `path` is the game file it replaces. False: make it now.
    using Change = std::function<void(int &kept)>;
    virtual bool deferChange(const QString &path, std::shared_ptr<AtomicFileWriter> staged, Change change)
    {
        Q_UNUSED(path);
        Q_UNUSED(staged);
        Q_UNUSED(change);
        return false;
    }
    // Makes every change put off so far; a handler that looks at a path a
    // pending change touches calls it first.
    virtual void settleChanges() {}
    virtual bool changePending(const QString &path) const
    {
        Q_UNUSED(path);
        return false;
    }
    // As gameFile, logging nothing on a refusal.
    virtual std::optional<QString> gameFileQuietly(const QString &scriptPath)
    {
        return joinGamePath(gamePath(), scriptPath);
    }

    // The handler made or removed the entry `path` (as gameFile gave it) or
    // the folder `path` with everything below it: paths joined later see it,
    // and the run makes the change durable before it relies on it.
    virtual void entryCreated(const QString &path) { Q_UNUSED(path); }
    virtual void entryRemoved(const QString &path) { Q_UNUSED(path); }
    virtual void folderRemoved(const QString &path) { Q_UNUSED(path); }
    // The handler wrote the file `path` where it lies, not through a
    // writer's rename (an IMG archive): the run syncs it before it relies
    // on it.
    virtual void fileWritten(const QString &path) { Q_UNUSED(path); }
};

// The command's parameter `index` (0 is param1); empty when the script gave
// fewer.
inline QString param(const QStringList &params, int index)
{
    return index < params.size() ? params.at(index) : QString();
}

// The ERROR line of a command whose new data are missing: the package member
// while installing, the backup while uninstalling.
void logMissingSource(CommandContext &context, const QString &memberName);

// A trace line "<name>( a, b, c );" of a command's arguments.
QString traceLine(const QString &name, const QStringList &arguments);

// Entry, chunk and member names never become paths: their data pass through
// memory or temporary files of our own naming. A name that would still climb
// out of a folder it were joined to is no mod's file name: it is refused
// with one "ERROR - " line, and the command must stop.
bool scratchNameRefused(CommandContext &context, const QString &name);

using CommandHandler = std::function<void(CommandContext &context, const QStringList &params)>;

struct CommandHandlers
{
    // How many of param1..param4 the script loader keeps for the name.
    int paramCount = 0;
    // The handlers tell the context of every name they create or remove
    // (entryCreated and the like), so that the run's folder listings stay
    // true; for other commands they are listed again.
    bool reportsEntries = false;
    // Its install handler may put its change off (CommandContext::
    // deferChange); before any other command those changes are made.
    bool defersChanges = false;
    CommandHandler install;
    CommandHandler uninstall;
};

// The command table: every command name with its parameter count and its
// handlers, looked up by the upper-cased name.
class CommandRegistry
{
public:
    void add(const QString &name, int paramCount, CommandHandler install, CommandHandler uninstall,
             bool reportsEntries = false, bool defersChanges = false);
    const CommandHandlers *find(const QString &name) const;

    // The registry with every family of installer/commandfamilies.h.
    static const CommandRegistry &all();

private:
    QHash<QString, CommandHandlers> m_handlers;
};
