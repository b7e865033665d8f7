// FILE_COPY, FILE_DELETE, FILE_MOVE, FOLDER_DELETE and FOLDER_MAKE: plain
// files and folders below the game folder.
#include "installer/commandhandlers.h"
#include "packages/yilpackage.h"
#include "platform/core/fileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// The delete behind FILE_DELETE and behind FILE_COPY onto an existing file.
// `folder` is the folder the inverse "file_copy" restores into. True when
// the file is gone; false when it was refused or could not be deleted, so
// that FILE_COPY does not write over a file it could not save and remove.
bool deleteGameFile(CommandContext &context, const QString &scriptPath, const QString &folder)
{
    context.log(QStringLiteral("File_delete( ") + context.gamePath() + scriptPath + QStringLiteral(" );"));
    const std::optional<QString> path = context.gameFileToRemove(scriptPath);
    if (!path)
        return false;
    if (!fileExists(*path)) {
        context.log(QStringLiteral("ERROR - No file to Delete"));
        return true;
    }
    const bool installing = context.installing();
    if (installing) {
        const QString member = context.addBackup(*path, fileNamePart(scriptPath));
        context.recordInverse(QStringLiteral("file_copy"), {member, folder});
    }
    if (!QFile::remove(*path)) {
        context.log(QStringLiteral("ERROR - Cannot delete file ") + *path);
        if (installing)
            context.withdrawInverse();
        return false;
    }
    return true;
}

void fileDelete(CommandContext &context, const QStringList &params)
{
    const QString file = param(params, 0);
    deleteGameFile(context, file, folderPart(file));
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
    const std::optional<QString> existing = context.gameFile(file);
    if (!existing)
        return;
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
    std::unique_ptr<AtomicFileWriter> staged;
    try {
        staged = context.stageMember(name, *existing);
    } catch (...) {
        context.log(trace);
        throw;
    }
    if (fileExists(*existing) && !deleteGameFile(context, file, folder))
        return;
    context.log(trace);
    // Resolved again: the delete may have removed a file whose name differed
    // in case, and the new file takes the name as the script spells it.
    const std::optional<QString> target = context.gameFile(file);
    if (!target || !staged)
        return;
    if (installing)
        context.recordInverse(QStringLiteral("file_delete"), {file});
    try {
        staged->commit(*target);
    } catch (...) {
        if (installing)
            context.withdrawInverse();
        throw;
    }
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
    const std::optional<QString> to = context.gameFile(dest);
    if (!to)
        return;
    if (fileExists(*to)) {
        context.log(QStringLiteral("ERROR - destination file already exists"));
        return;
    }
    const bool installing = context.installing();
    if (installing)
        context.recordInverse(QStringLiteral("file_move"), {dest, source});
    if (!QFile::rename(*from, *to)) {
        context.log(QStringLiteral("ERROR - Cannot move file ") + *from + QStringLiteral(" to ") + *to);
        if (installing)
            context.withdrawInverse();
    }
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
    if (installing)
        context.recordInverse(QStringLiteral("folder_make"), {folder});
    if (!deleteFolderTree(*path)) {
        context.log(QStringLiteral("ERROR - Cannot delete folder ") + *path);
        if (installing)
            context.withdrawInverse();
    }
}

void folderMake(CommandContext &context, const QStringList &params)
{
    const QString folder = param(params, 0);
    context.log(traceLine(QStringLiteral("Folder_Make"), {folder}));
    const std::optional<QString> path = context.gameFile(folder);
    if (!path)
        return;
    if (folderExists(*path)) {
        context.log(QStringLiteral("ERROR - destination folder already exists"));
        return;
    }
    const bool installing = context.installing();
    if (installing)
        context.recordInverse(QStringLiteral("folder_delete"), {folder});
    if (!QDir().mkdir(*path)) {
        context.log(QStringLiteral("ERROR - Cannot create folder ") + *path);
        if (installing)
            context.withdrawInverse();
    }
}

} // namespace

void registerFileCommands(CommandRegistry &registry)
{
    // Each handler serves both directions; CommandContext::installing() tells
    // which, and only an install backs up and records.
    registry.add(QStringLiteral("FILE_COPY"), fileCopy, fileCopy);
    registry.add(QStringLiteral("FILE_DELETE"), fileDelete, fileDelete);
    registry.add(QStringLiteral("FILE_MOVE"), fileMove, fileMove);
    registry.add(QStringLiteral("FOLDER_DELETE"), folderDelete, folderDelete);
    registry.add(QStringLiteral("FOLDER_MAKE"), folderMake, folderMake);
}
