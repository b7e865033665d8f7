// IMAGE_ADDFILE, IMAGE_DELETEFILE and IMAGE_RENAMEFILE: entries of the game's
// IMG archives, with the entries an install deletes kept in the container.
// Each handler holds its archive as a local object, so however the command
// ends the archive is closed and not left locked for the next one.
#include "formats/gta3archive.h"
#include "installer/commandhandlers.h"
#include "packages/yilpackage.h"
#include "platform/core/codepage1252.h"
#include "platform/core/error.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryFile>
#include <optional>

namespace {

// Copies every entry named `entryName` (ignoring ASCII case) into the
// container under `name`, in directory order. Returns the member name of the
// last one, the entry the delete removes: backups of one name are kept apart
// by the container, so the uninstall gives back the data that was deleted.
QString BackupFromImage(CommandContext &context, TGTA3Archive &archive, const QByteArray &entryName,
                        const QString &name)
{
    QString member;
    for (const int index : archive.indexesOf(entryName, ImgNameMatch::IgnoreAsciiCase)) {
        QTemporaryFile data(QDir(context.tempFolder()).filePath(QStringLiteral("img-entry-XXXXXX")));
        if (!data.open())
            throw KoxError::cannotCreate(data.fileTemplate());
        archive.ExtractToStream(index, data);
        if (!data.flush())
            throw KoxError(QStringLiteral("Stream write error"));
        member = context.addBackup(data.fileName(), name);
        context.log(QStringLiteral("info - Backup file of ") + name + QStringLiteral(" created"));
    }
    return member;
}

// The delete behind IMAGE_DELETEFILE and behind IMAGE_ADDFILE of a present
// name, after its trace line, on the open archive.
void deleteEntry(CommandContext &context, TGTA3Archive &archive, const QString &imgFile, const QString &name)
{
    const QByteArray entryName = toCp1252(name);
    const int index = archive.lastIndexOf(entryName, ImgNameMatch::IgnoreAsciiCase);
    if (index < 0) {
        context.log(QStringLiteral("ERROR - file does not exist in archive - can not delete"));
        return;
    }
    if (context.installing()) {
        const QString member = BackupFromImage(context, archive, entryName, name);
        context.recordInverseOf(ChangeKind::Rewrite, archive.dirPath(), QStringLiteral("image_addfile"),
                                {imgFile, member});
    }
    // Once the directory may have changed the entry counts as deleted, and the
    // inverse stays: restoring an entry that is still there only replaces it.
    archive.removeEntry(index);
}

void addEntry(CommandContext &context, TGTA3Archive &archive, const QByteArray &entryName,
              const QByteArray &data)
{
    QBuffer source;
    source.setData(data);
    source.open(QIODevice::ReadOnly);
    archive.AddFile(entryName, source);
    context.fileWritten(archive.imgPath());
    context.fileWritten(archive.dirPath());
}

void deleteTrace(CommandContext &context, const QString &imgFile, const QString &name)
{
    context.log(traceLine(QStringLiteral("image_deletefile"), {imgFile, name}));
}

void imageDeleteFile(CommandContext &context, const QStringList &params)
{
    const QString imgFile = param(params, 0);
    const QString name = param(params, 1);
    deleteTrace(context, imgFile, name);
    const std::optional<QString> path = context.gameFile(imgFile);
    if (!path || scratchNameRefused(context, name))
        return;
    TGTA3Archive archive(*path);
    deleteEntry(context, archive, imgFile, name);
}

// Install: param2 names the package member and the entry. Uninstall: param2
// is a backup in the container, whose name may carry the ":<n>" that keeps
// backups of one name apart; the entry takes the name without it.
void imageAddFile(CommandContext &context, const QStringList &params)
{
    const QString imgFile = param(params, 0);
    const QString name = param(params, 1);
    context.log(traceLine(QStringLiteral("image_addfile"), {imgFile, name}));
    const std::optional<QString> path = context.gameFile(imgFile);
    if (!path)
        return;
    const bool installing = context.installing();
    const QString entryText = installing ? name : MemberFileName(name);
    if (scratchNameRefused(context, entryText))
        return;

    TGTA3Archive archive(*path);
    // The new data first: without it an entry it would replace stays as it is.
    const std::optional<QByteArray> data =
        installing ? context.packageMember(name) : context.backupMember(name);
    if (!data) {
        logMissingSource(context, name);
        return;
    }
    // The entry is named as the command names it, cut to the field's 24 bytes.
    const QByteArray entryName = toCp1252(entryText);
    if (archive.lastIndexOf(entryName, ImgNameMatch::IgnoreAsciiCase) >= 0) {
        context.log(QStringLiteral("info - file does exist in archive - replacing"));
        deleteTrace(context, imgFile, entryText);
        deleteEntry(context, archive, imgFile, entryText);
        addEntry(context, archive, entryName, *data);
        return;
    }
    context.recordInverseOf(ChangeKind::Rewrite, archive.dirPath(), QStringLiteral("image_deletefile"),
                            {imgFile, name});
    try {
        addEntry(context, archive, entryName, *data);
    } catch (...) {
        // AddFile gives both files back their former length on failure.
        context.withdrawInverse();
        throw;
    }
    context.log(QStringLiteral("info - file does not exist in archive - adding"));
}

void imageRenameFile(CommandContext &context, const QStringList &params)
{
    const QString imgFile = param(params, 0);
    const QString oldName = param(params, 1);
    const QString newName = param(params, 2);
    context.log(traceLine(QStringLiteral("image_renamefile"), {imgFile, oldName, newName}));
    const std::optional<QString> path = context.gameFile(imgFile);
    if (!path)
        return;
    TGTA3Archive archive(*path);
    const int index = archive.lastIndexOf(toCp1252(oldName), ImgNameMatch::Exact);
    if (index < 0) {
        context.log(QStringLiteral("ERROR - file does not exist in archive"));
        return;
    }
    context.recordInverseOf(ChangeKind::Rewrite, archive.dirPath(), QStringLiteral("image_renamefile"),
                            {imgFile, newName, oldName});
    try {
        archive.RenameEntry(index, toCp1252(newName));
    } catch (...) {
        context.withdrawInverse();
        throw;
    }
    context.fileWritten(archive.dirPath());
}

} // namespace

void registerImgCommands(CommandRegistry &registry)
{
    // Each handler serves both directions; CommandContext::installing() tells
    // which, and only an install backs up and records.
    registry.add(QStringLiteral("IMAGE_ADDFILE"), 2, imageAddFile, imageAddFile);
    registry.add(QStringLiteral("IMAGE_DELETEFILE"), 2, imageDeleteFile, imageDeleteFile);
    registry.add(QStringLiteral("IMAGE_RENAMEFILE"), 3, imageRenameFile, imageRenameFile);
}
