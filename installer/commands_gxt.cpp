// GXT_ADDKEY and GXT_DELETEKEY: one key of one table of a GXT text file.
#include "installer/commands_gxt.h"
#include "platform/core/codepage1252.h"

namespace {

// The uninstall puts a deleted key back with GXT_addkey, which never adds a
// name of 8 characters or more: deleting such a key, or the last key of such
// a table (which goes with it), would lose it for good.
bool deletionUndoable(const Tvicegxt &gxt, const QString &table, const QString &key)
{
    const int t = gxt.FindTable(table);
    if (gxt.FindKey(t, key) < 0)
        return true;
    constexpr qsizetype NameField = 8;
    const auto fits = [](const QString &name) { return toCp1252(name).size() < NameField; };
    return fits(key) && (gxt.sections().at(t).KeyCount > 1 || fits(table));
}

void gxtAddKey(CommandContext &context, const QStringList &params)
{
    const QString file = param(params, 0);
    const QString table = param(params, 1);
    const QString key = param(params, 2);
    const QString text = param(params, 3);
    context.log(traceLine(QStringLiteral("GXT_addkey"), {file, table, key, text}));
    const std::optional<QString> path = context.gameFile(file);
    if (!path)
        return;
    std::optional<Tvicegxt> gxt = loadCommandGxt(context, *path);
    if (!gxt)
        return;
    switch (gxt->AddKey(table, key, text)) {
    case Tvicegxt::KeyAdded:
        context.log(QStringLiteral("info - key added"));
        context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("GXT_deletekey"),
                                {file, table, key});
        break;
    case Tvicegxt::KeyReplaced:
        context.log(QStringLiteral("info - key replaced"));
        context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("GXT_addkey"),
                                {file, table, key, gxt->ReplacedText});
        break;
    default:
        context.log(gxtKeyNotAddedLine(table, key));
        return;
    }
    saveCommandGxt(context, *gxt, *path, context.installing());
}

void gxtDeleteKey(CommandContext &context, const QStringList &params)
{
    const QString file = param(params, 0);
    const QString table = param(params, 1);
    const QString key = param(params, 2);
    context.log(traceLine(QStringLiteral("GXT_deletekey"), {file, table, key}));
    const std::optional<QString> path = context.gameFile(file);
    if (!path)
        return;
    std::optional<Tvicegxt> gxt = loadCommandGxt(context, *path);
    if (!gxt)
        return;
    if (context.installing() && !deletionUndoable(*gxt, table, key)) {
        context.log(QStringLiteral("ERROR - key not deleted, an uninstall could not add it back - ") + table +
                    QStringLiteral(", ") + key);
        return;
    }
    bool recorded = false;
    if (gxt->DeleteKey(table, key) == -1) {
        context.log(QStringLiteral("ERROR - no key delete"));
    } else if (context.installing()) {
        context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("GXT_addkey"),
                                {file, table, key, gxt->DeletedText});
        recorded = true;
    }
    saveCommandGxt(context, *gxt, *path, recorded);
}

} // namespace

std::optional<Tvicegxt> loadCommandGxt(CommandContext &context, const QString &path)
{
    try {
        return Tvicegxt(path);
    } catch (const GxtFormatError &error) {
        // The engine opens no window: the box the player would get for each
        // block without "TDAT" becomes a log line.
        for (int i = 0; i < error.missingTdatBlocks(); ++i)
            context.messageBox(GxtFormatError::boxCaption(), GxtFormatError::boxText());
        context.log(QStringLiteral("ERROR - ") + error.message() +
                    QStringLiteral(", the file is left as it is"));
        return std::nullopt;
    }
}

QString gxtKeyNotAddedLine(const QString &table, const QString &key)
{
    return QStringLiteral("ERROR - key not added, table and key names must be shorter than 8 characters - ") +
           table + QStringLiteral(", ") + key;
}

void saveCommandGxt(CommandContext &context, Tvicegxt &gxt, const QString &path, bool recorded)
{
    try {
        gxt.SaveToFile(path);
    } catch (const KoxError &) {
        if (recorded)
            context.withdrawInverse();
        throw;
    }
}

void registerGxtCommands(CommandRegistry &registry)
{
    // One handler per command serves both directions; only an install records.
    registry.add(QStringLiteral("GXT_ADDKEY"), 4, gxtAddKey, gxtAddKey);
    registry.add(QStringLiteral("GXT_DELETEKEY"), 3, gxtDeleteKey, gxtDeleteKey);
}
