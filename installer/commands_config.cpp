// CONFIG_DELETELINE, CONFIG_REPLACELINE, CONFIG_INSERTLINEA and
// CONFIG_INSERTLINEB: one line of any text file below the game folder, found
// by a piece of its text.
#include "installer/commands_textlines.h"
#include "platform/core/codepage1252.h"

namespace {

enum ConfigMode : int {
    DeleteLine = -1,
    ReplaceLine = 0,
    InsertAbove = 1,
    InsertBelow = 2,
};

struct Anchor
{
    QString command;
    QString text;
};

// The inverse of deleting line `index`: an insert next to a neighbour that
// the uninstall finds again. The uninstall inserts beside the FIRST line that
// contains the anchor's text, in the file as it stands after this deletion,
// so a neighbour whose text an earlier line also holds (an empty line, a
// common setting) would put the line back in the wrong place or nowhere. The
// following line with an insert above is tried first, then the preceding
// line with an insert below; when neither is found in its own place the
// following line serves, else the preceding one. A file of one line has no
// neighbour: the read past its end ends the run before anything changes.
Anchor deletionAnchor(const TextLines &lines, qsizetype index)
{
    TextLines after = lines;
    after.removeAt(index);
    const auto foundInPlace = [&after](qsizetype position) {
        return position >= 0 && position < after.size() &&
               findFirstLineContaining(after, after.at(position)) == position;
    };
    const QString above = QStringLiteral("config_insertlineA");
    const QString below = QStringLiteral("config_insertlineB");
    if (foundInPlace(index))
        return {above, fromCp1252(after.at(index))};
    if (foundInPlace(index - 1))
        return {below, fromCp1252(after.at(index - 1))};
    if (index + 1 < lines.size())
        return {above, fromCp1252(lines.at(index + 1))};
    return {below, fromCp1252(lineAt(lines, index - 1))};
}

void configEdit(CommandContext &context, const QStringList &params, ConfigMode mode)
{
    const QString file = param(params, 0);
    const QString subString = param(params, 1);
    const QString newLine = mode == DeleteLine ? QString() : param(params, 2);
    context.log(traceLine(QStringLiteral("config_editconfig"),
                          {file, subString, newLine, QString::number(int(mode))}));
    const std::optional<QString> path = context.gameFile(file);
    if (!path || context.rewrittenEarlier(*path))
        return;
    TextLines lines = readTextLines(*path);
    const qsizetype found = findFirstLineContaining(lines, toCp1252(subString));
    if (found < 0) {
        context.log(QStringLiteral("ERROR - sub string not found, Nothing to replace!"));
    } else {
        const QByteArray newBytes = toCp1252(newLine);
        if (mode != DeleteLine && lineTextRefused(context, newBytes))
            return;
        // recordInverse records nothing while uninstalling; the anchor is
        // only looked for when it is needed, as its read may fail.
        switch (mode) {
        case DeleteLine:
            if (context.installing()) {
                const Anchor anchor = deletionAnchor(lines, found);
                context.recordInverseOf(ChangeKind::Rewrite, *path, anchor.command,
                                        {file, anchor.text, fromCp1252(lines.at(found))});
            }
            context.log(QStringLiteral("info - line DELETED DO NOT USE IN INSTALLER"));
            lines.removeAt(found);
            break;
        case ReplaceLine:
            context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("config_replaceline"),
                                    {file, newLine, fromCp1252(lines.at(found))});
            context.log(QStringLiteral("info - line replaced"));
            lines[found] = newBytes;
            break;
        case InsertAbove:
            context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("config_deleteline"),
                                    {file, newLine});
            context.log(QStringLiteral("info - line inserted above"));
            lines.insert(found, newBytes);
            break;
        case InsertBelow:
            context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("config_deleteline"),
                                    {file, newLine}, true);
            context.log(QStringLiteral("info - line inserted below"));
            lines.insert(found + 1, newBytes);
            break;
        }
    }
    // Written back also when no line matched: the file then only gets CR LF
    // line ends, as every rewrite gives it.
    writeCommandLines(context, *path, lines, context.installing() && found >= 0);
}

void addConfigCommand(CommandRegistry &registry, const char *name, ConfigMode mode)
{
    const auto handler = [mode](CommandContext &context, const QStringList &params) {
        configEdit(context, params, mode);
    };
    // A deletion takes the file and the text; the others also take a line.
    registry.add(QString::fromLatin1(name), mode == DeleteLine ? 2 : 3, handler, handler);
}

} // namespace

void registerConfigCommands(CommandRegistry &registry)
{
    addConfigCommand(registry, "CONFIG_DELETELINE", DeleteLine);
    addConfigCommand(registry, "CONFIG_REPLACELINE", ReplaceLine);
    addConfigCommand(registry, "CONFIG_INSERTLINEA", InsertAbove);
    addConfigCommand(registry, "CONFIG_INSERTLINEB", InsertBelow);
}
