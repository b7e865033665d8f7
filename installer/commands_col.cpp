// COL_REPLACECHUNK: the body of one model's chunks in a collision file, with
// the old bodies kept in the container.
#include "formats/collision.h"
#include "installer/commandhandlers.h"
#include "packages/yilpackage.h"
#include "platform/core/codepage1252.h"

namespace {

// Install: param3 is a package member. Uninstall: param3 is the backup the
// install stored, whose name may carry the ":<n>" that keeps backups of one
// name apart.
void colReplaceChunk(CommandContext &context, const QStringList &params)
{
    const QString colFile = param(params, 0);
    const QString chunkName = param(params, 1);
    const QString member = param(params, 2);
    context.log(traceLine(QStringLiteral("col_replacechunk"), {colFile, chunkName, member}));
    const std::optional<QString> path = context.gameFile(colFile);
    if (!path)
        return;
    const bool installing = context.installing();
    if (scratchNameRefused(context, chunkName) ||
        scratchNameRefused(context, installing ? member : MemberFileName(member)))
        return;
    const QByteArray chunk = toCp1252(chunkName);

    // Read (and checked) before anything is recorded: a missing or damaged
    // file stops here.
    const QByteArray oldBodies = installing ? ExtractColChunk(chunk, *path) : QByteArray();
    const std::optional<QByteArray> body =
        installing ? context.packageMember(member) : context.backupMember(member);
    // A package without the new body is broken: like IMAGE_ADDFILE, the
    // command then saves and records nothing, and the run goes on.
    if (!body) {
        logMissingSource(context, member);
        return;
    }
    if (!installing) {
        ReplaceColChunk(chunk, *path, *body);
        return;
    }
    // Saved even when no chunk matches, so the uninstall has its member.
    const QString backup = context.addBackupBytes(oldBodies, chunkName + QStringLiteral(".col"));
    context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("col_replacechunk"),
                            {colFile, chunkName, backup});
    try {
        ReplaceColChunk(chunk, *path, *body);
    } catch (...) {
        // The rewrite goes through a rename, so a failure leaves the file as it was.
        context.withdrawInverse();
        throw;
    }
}

} // namespace

void registerColCommands(CommandRegistry &registry)
{
    registry.add(QStringLiteral("COL_REPLACECHUNK"), 3, colReplaceChunk, colReplaceChunk);
}
