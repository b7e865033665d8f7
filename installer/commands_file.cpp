// FILE_COPY, FILE_DELETE, FILE_MOVE, FOLDER_DELETE and FOLDER_MAKE: plain
// files and folders below the game folder.
#include "installer/commandhandlers.h"
#include "packages/yilpackage.h"
#include "platform/core/asciitext.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

qsizetype lastSeparator(const QString &path)
{
    return std::max({path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'), path.lastIndexOf(u':')});
}

QString fileNamePart(const QString &path)
{
    return path.mid(lastSeparator(path) + 1);
}

QString folderPart(const QString &path)
{
    return path.left(lastSeparator(path) + 1);
}

// The game-relative path of `path` (as gameFile gave it for `scriptPath`) in
// the script's form, spelt as the names stand on disk: paths match ignoring
// case, so an uninstall must put a file back under the name it had, not the
// script's spelling of it. The script's leading and trailing "\" are kept.
QString diskSpelling(CommandContext &context, const QString &path, const QString &scriptPath)
{
    const std::optional<QString> root = context.gameFileQuietly(QString());
    const QString prefix = (root && *root != u"/") ? *root + u'/' : QStringLiteral("/");
    if (!path.startsWith(prefix))
        return scriptPath;
    QString spelt = path.mid(prefix.size());
    spelt.replace(u'/', u'\\');
    const auto separator = [](QChar c) { return c == u'\\' || c == u'/'; };
    if (!scriptPath.isEmpty() && separator(scriptPath.front()))
        spelt.prepend(u'\\');
    if (!scriptPath.isEmpty() && separator(scriptPath.back()) && !spelt.endsWith(u'\\'))
        spelt.append(u'\\');
    return spelt;
}

// `path` (as gameFile gave it for `scriptPath`) with its last name as the
// script spells it. For a name a command writes after removing what stood
// there, or an uninstall puts back: the lookup ignores case, and in a folder
// that holds two names differing only in case it would take the other one.
std::optional<QString> withScriptName(const std::optional<QString> &path, const QString &scriptPath)
{
    QString trimmed = scriptPath;
    while (trimmed.endsWith(u'\\') || trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const QString name = fileNamePart(trimmed);
    if (!path || name.isEmpty() || name == u"." || name == u"..")
        return path;
    return path->left(path->lastIndexOf(u'/') + 1) + name;
}

// The path where a command makes a name: while installing, the name the
// lookup finds ignoring case (a script may spell the game's names in any
// case); while uninstalling, the name exactly as the inverse line spells it,
// so that it comes back beside one that differs from it only in case.
std::optional<QString> pathToMake(CommandContext &context, const QString &scriptPath)
{
    const std::optional<QString> path = context.gameFile(scriptPath);
    return context.installing() ? path : withScriptName(path, scriptPath);
}

// A folder of the same name is no file, as for the game's own file search.
bool fileExists(const QString &path)
{
    return QFileInfo(path).isFile();
}

bool folderExists(const QString &path)
{
    return QFileInfo(path).isDir();
}

// Removes a folder with everything below it. A symbolic link is removed
// itself, never what it points to, here or anywhere below.
bool deleteFolderTree(const QString &path)
{
    if (QFileInfo(path).isSymLink())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

// The first half of the delete behind FILE_DELETE and FILE_COPY onto an
// existing file: the trace line, the path, and while installing the backup
// and its "file_copy" inverse, both under the names found on disk. The path
// to remove, or nothing when it was refused or (logged) there is no file.
std::optional<QString> saveGameFile(CommandContext &context, const QString &scriptPath, bool knownToExist,
                                    bool &missing)
{
    missing = false;
    context.log(QStringLiteral("File_delete( ") + context.gamePath() + scriptPath + QStringLiteral(" );"));
    // An uninstall removes the name its line spells, the one the install
    // made. A run that died between removing the old file and writing the
    // new one left that name missing: the file beside it whose name differs
    // only in case is the player's, and stays.
    const std::optional<QString> path =
        context.installing() ? context.gameFileToRemove(scriptPath)
                             : withScriptName(context.gameFileToRemove(scriptPath), scriptPath);
    if (!path)
        return path;
    if (!knownToExist && !fileExists(*path)) {
        context.log(QStringLiteral("ERROR - No file to Delete"));
        missing = true;
        return std::nullopt;
    }
    if (context.installing()) {
        const QString member = context.addBackup(*path, fileNamePart(*path));
        context.recordInverseOf(ChangeKind::Replace, *path, QStringLiteral("file_copy"),
                                {member, folderPart(diskSpelling(context, *path, scriptPath))});
    }
    return path;
}

// The delete behind FILE_DELETE and behind FILE_COPY onto an existing file.
// True when the file is gone; false when it was refused or could not be
// deleted, so that FILE_COPY does not write over a file it could not save
// and remove.
bool deleteGameFile(CommandContext &context, const QString &scriptPath, bool knownToExist = false)
{
    bool missing = false;
    const std::optional<QString> path = saveGameFile(context, scriptPath, knownToExist, missing);
    if (!path)
        return missing;
    if (!QFile::remove(*path)) {
        context.log(QStringLiteral("ERROR - Cannot delete file ") + *path);
        if (context.installing())
            context.withdrawInverse();
        return false;
    }
    context.entryRemoved(*path);
    return true;
}

void fileDelete(CommandContext &context, const QStringList &params)
{
    deleteGameFile(context, param(params, 0));
}

// Install: param1 is a package member, also the name of the file written.
// Uninstall: param1 is a backup in the container, whose name may carry the
// ":<n>" that keeps backups of one file name apart; the file takes the name
// without it.
void fileCopy(CommandContext &context, const QStringList &params)
{
    const QString name = param(params, 0);
    const QString folder = param(params, 1);
    const bool installing = context.installing();
    const QString file = folder + (installing ? name : MemberFileName(name));
    const QString trace = QStringLiteral("File_copy( ") + name + QStringLiteral(" , ") + context.gamePath() +
                          folder + QStringLiteral(" );");
    // The trace line comes first, as for every command; only the delete of
    // an existing file, with its own trace line, goes before it.
    std::optional<QString> existing = context.gameFileQuietly(file);
    if (existing && context.changePending(*existing)) {
        context.settleChanges();
        existing = context.gameFileQuietly(file);
    }
    if (!existing) {
        context.log(trace);
        context.gameFile(file); // logs the refusal
        return;
    }
    // Without the new file there is nothing to put in place of the old one,
    // so the player's file stays as it is.
    const bool present = installing ? context.packageHasMember(name) : context.backupHasMember(name);
    if (!present) {
        context.log(trace);
        logMissingSource(context, name);
        return;
    }
    // The new file is written whole beside its place first: one that cannot
    // be (a full disk, damaged data) leaves the old file, no backup and no
    // inverse.
    std::shared_ptr<AtomicFileWriter> staged;
    try {
        staged = context.stageMember(name, *existing);
    } catch (...) {
        context.log(trace);
        throw;
    }
    // The file goes in under the name the script gives, in the folder the
    // lookup found. An uninstall puts a backup back under the name it had,
    // never over a file whose name differs from it only in case.
    const QString target = *withScriptName(existing, file);
    if (!installing) {
        if (fileExists(target) && !deleteGameFile(context, file, true))
            return;
        context.log(trace);
        if (!staged)
            return;
        staged->commit(target);
        context.entryCreated(target);
        return;
    }

    // Installing: the backup and both inverse lines come before any change,
    // and the change itself may wait for the lines of later copies, so that
    // all of them reach the disk with one flush.
    std::optional<QString> oldPath;
    if (fileExists(*existing)) {
        bool missing = false;
        oldPath = saveGameFile(context, file, true, missing);
        if (!oldPath)
            return;
    }
    context.log(trace);
    if (!staged)
        return;
    context.recordInverseOf(ChangeKind::PutInPlace, staged->temporaryPath(), QStringLiteral("file_delete"),
                            {diskSpelling(context, target, file)});
    const int lines = oldPath ? 2 : 1;
    CommandContext::Change change = [&context, oldPath, target, staged, lines](int &kept) {
        kept = 0;
        if (oldPath) {
            if (!QFile::remove(*oldPath)) {
                context.log(QStringLiteral("ERROR - Cannot delete file ") + *oldPath);
                return;
            }
            context.entryRemoved(*oldPath);
            kept = 1;
        }
        // Not looked up again after the delete: a file whose name differs
        // only in case would be found, and overwritten without a backup.
        staged->commit(target);
        context.entryCreated(target);
        kept = lines;
    };
    if (context.deferChange(*existing, staged, change))
        return;
    int kept = 0;
    try {
        change(kept);
    } catch (...) {
        for (int i = kept; i < lines; ++i)
            context.withdrawInverse();
        throw;
    }
    for (int i = kept; i < lines; ++i)
        context.withdrawInverse();
}

void fileMove(CommandContext &context, const QStringList &params)
{
    const QString source = param(params, 0);
    const QString dest = param(params, 1);
    context.log(QStringLiteral("File_Move( ") + source + QStringLiteral(" , ") + dest +
                QStringLiteral(" );"));
    const std::optional<QString> from = context.gameFileToRemove(source);
    if (!from)
        return;
    const std::optional<QString> to = pathToMake(context, dest);
    if (!to)
        return;
    if (fileExists(*to)) {
        context.log(QStringLiteral("ERROR - destination file already exists"));
        return;
    }
    const bool installing = context.installing();
    if (installing)
        context.recordInverseOf(ChangeKind::Replace, *from, QStringLiteral("file_move"),
                                {diskSpelling(context, *to, dest), diskSpelling(context, *from, source)});
    if (!QFile::rename(*from, *to)) {
        context.log(QStringLiteral("ERROR - Cannot move file ") + *from + QStringLiteral(" to ") + *to);
        if (installing)
            context.withdrawInverse();
        return;
    }
    context.folderRemoved(*from);
    context.entryCreated(*to);
}

// What FOLDER_DELETE keeps of a folder so that the uninstall can bring it
// back: every sub-folder and every plain file below it. Links are removed
// as links and not kept (their targets are never touched); other special
// entries (pipes, sockets, devices) are removed and not kept either.
struct FolderContents
{
    struct Folder
    {
        QString path;       // on disk
        QString scriptPath; // as the uninstall makes it again
    };
    QList<Folder> folders; // each parent before its children
    struct File
    {
        QString path;         // on disk
        QString scriptFolder; // script path of its folder, ending with "\"
        QString name;
    };
    QList<File> files;
};

// False when a name could not be written back through a script path: it
// holds a separator or a colon, or a neighbour differs from it only in
// case (the game's paths match ignoring case, so one would land on the other).
bool collectFolder(const QString &path, const QString &scriptFolder, FolderContents &contents)
{
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QSet<QString> seen;
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || (!entry.isDir() && !entry.isFile()))
            continue;
        const QString name = entry.fileName();
        if (name.contains(u'\\') || name.contains(u':') || seen.contains(asciiUpper(name)))
            return false;
        seen.insert(asciiUpper(name));
        if (entry.isDir()) {
            const QString folder = scriptFolder + name;
            contents.folders.append({entry.filePath(), folder});
            if (!collectFolder(entry.filePath(), folder + u'\\', contents))
                return false;
        } else {
            contents.files.append({entry.filePath(), scriptFolder, name});
        }
    }
    return true;
}

bool folderContentsIntact(const QString &path, const FolderContents &contents)
{
    if (!folderExists(path))
        return false;
    for (const FolderContents::File &file : contents.files) {
        if (!fileExists(file.path))
            return false;
    }
    for (const FolderContents::Folder &folder : contents.folders) {
        if (!folderExists(folder.path))
            return false;
    }
    return true;
}

void folderDelete(CommandContext &context, const QStringList &params)
{
    const QString folder = param(params, 0);
    context.log(traceLine(QStringLiteral("Folder_delete"), {folder}));
    const std::optional<QString> path = context.gameFileToRemove(folder);
    if (!path)
        return;
    if (!folderExists(*path)) {
        context.log(QStringLiteral("ERROR - folder already deleted"));
        return;
    }
    const bool installing = context.installing();
    if (!installing) {
        if (!deleteFolderTree(*path))
            context.log(QStringLiteral("ERROR - Cannot delete folder ") + *path);
        context.folderRemoved(*path);
        return;
    }

    // Everything is backed up before the first inverse is recorded, and
    // everything recorded before the first file goes: a run that stops
    // anywhere in between leaves an uninstall that restores the whole tree.
    // The uninstall runs the lines newest first, so the top folder is
    // recorded last, sub-folders deepest first, and files before them.
    FolderContents contents;
    const QString spelt = diskSpelling(context, *path, folder);
    QString scriptFolder = spelt;
    while (scriptFolder.endsWith(u'\\') || scriptFolder.endsWith(u'/'))
        scriptFolder.chop(1);
    scriptFolder += u'\\';
    if (!QFileInfo(*path).isSymLink() && !collectFolder(*path, scriptFolder, contents)) {
        context.log(QStringLiteral("ERROR - Folder not deleted, a name in it could not be restored - ") +
                    *path);
        return;
    }
    QStringList members;
    for (const FolderContents::File &file : contents.files)
        members.append(context.addBackup(file.path, file.name));
    context.beginInverseBatch();
    for (qsizetype i = contents.files.size() - 1; i >= 0; --i)
        context.recordInverseOf(ChangeKind::Replace, contents.files.at(i).path, QStringLiteral("file_copy"),
                                {members.at(i), contents.files.at(i).scriptFolder});
    for (qsizetype i = contents.folders.size() - 1; i >= 0; --i)
        context.recordInverseOf(ChangeKind::Replace, contents.folders.at(i).path,
                                QStringLiteral("folder_make"), {contents.folders.at(i).scriptPath});
    context.recordInverseOf(ChangeKind::Replace, *path, QStringLiteral("folder_make"), {spelt});
    context.endInverseBatch();
    const bool deleted = deleteFolderTree(*path);
    context.folderRemoved(*path);
    if (deleted)
        return;
    context.log(QStringLiteral("ERROR - Cannot delete folder ") + *path);
    // Lines of a tree that is still whole would only fail on uninstall; a
    // tree partly gone keeps them all, so what went comes back.
    if (folderContentsIntact(*path, contents)) {
        for (qsizetype i = 0; i < contents.files.size() + contents.folders.size() + 1; ++i)
            context.withdrawInverse();
    }
}

void folderMake(CommandContext &context, const QStringList &params)
{
    const QString folder = param(params, 0);
    context.log(traceLine(QStringLiteral("Folder_Make"), {folder}));
    const std::optional<QString> path = pathToMake(context, folder);
    if (!path)
        return;
    if (folderExists(*path)) {
        context.log(QStringLiteral("ERROR - destination folder already exists"));
        return;
    }
    const bool installing = context.installing();
    if (installing)
        context.recordInverseOf(ChangeKind::Create, *path, QStringLiteral("folder_delete"),
                                {diskSpelling(context, *path, folder)});
    if (!QDir().mkdir(*path)) {
        context.log(QStringLiteral("ERROR - Cannot create folder ") + *path);
        if (installing)
            context.withdrawInverse();
        return;
    }
    context.entryCreated(*path);
}

} // namespace

void registerFileCommands(CommandRegistry &registry)
{
    // Each handler serves both directions; CommandContext::installing() tells
    // which, and only an install backs up and records.
    // They tell the run of every name they make or remove; FILE_COPY may put
    // its change off while installing.
    registry.add(QStringLiteral("FILE_COPY"), 2, fileCopy, fileCopy, true, true);
    registry.add(QStringLiteral("FILE_DELETE"), 1, fileDelete, fileDelete, true);
    registry.add(QStringLiteral("FILE_MOVE"), 2, fileMove, fileMove, true);
    registry.add(QStringLiteral("FOLDER_DELETE"), 1, folderDelete, folderDelete, true);
    registry.add(QStringLiteral("FOLDER_MAKE"), 1, folderMake, folderMake, true);
}
