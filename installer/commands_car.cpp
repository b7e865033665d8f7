// CAR_UPDATEHANDLING, CAR_UPDATEIDE and CAR_UPDATEDISPLAYNAME: one car's line
// in "\data\handling.cfg" and "\data\default.ide", and its display name in
// table MAIN of "\text\american.gxt".
#include "installer/commands_gxt.h"
#include "installer/commands_textlines.h"
#include "platform/core/codepage1252.h"
#include "platform/core/gamepath.h"

namespace {

const QString HandlingFile = QStringLiteral("\\data\\handling.cfg");
const QString IdeFile = QStringLiteral("\\data\\default.ide");
const QString GxtFile = QStringLiteral("\\text\\american.gxt");
const QString GxtTable = QStringLiteral("MAIN");

// The model definition keeps its first five characters (the id and what
// follows it); the new text joins them after one blank.
constexpr qsizetype IdePrefixLength = 5;

// The name must be followed by a blank or the end of the line: with a bare
// prefix SABRE would take the SABRETUR line and its uninstall would destroy
// that car's identifier.
void carUpdateHandling(CommandContext &context, const QStringList &params)
{
    const bool installing = context.installing();
    const QString carName = installing ? asciiUpper(param(params, 0)) : param(params, 0);
    const QString rest = param(params, 1);
    context.log(traceLine(QStringLiteral("car_updatehandling"), {carName, rest}));
    const std::optional<QString> path = context.gameFile(HandlingFile);
    if (!path || context.rewrittenEarlier(*path))
        return;
    TextLines lines = readTextLines(*path);
    const QByteArray name = toCp1252(carName);
    const qsizetype found = findLastLineBeginningWithName(lines, name);
    if (found < 0) {
        context.log(QStringLiteral("ERROR - car name NOT found"));
        return;
    }
    const QByteArray newLine = name + "  " + trimBlanks(toCp1252(rest));
    if (lineTextRefused(context, newLine))
        return;
    // The whole old rest, blanks after the name included, so the uninstall
    // gives the line back its values however long they are.
    if (installing)
        context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("car_updatehandling"),
                                {carName, fromCp1252(lines.at(found).mid(name.size()))});
    lines[found] = newLine;
    writeCommandLines(context, *path, lines, installing);
}

// What the inverse command keeps of an old model definition line. After a
// blank fifth character it is the line from that blank on, which the
// uninstall trims. Another fifth character stays in the kept prefix, so
// the inverse keeps what follows it: taking the character along would write
// it twice when the line is put back.
QByteArray ideRestOf(const QByteArray &line)
{
    const qsizetype blank = IdePrefixLength - 1;
    if (line.size() <= blank || quint8(line.at(blank)) <= 32)
        return line.mid(blank);
    return line.mid(IdePrefixLength);
}

bool continuesName(const QByteArray &line, qsizetype position)
{
    if (position < 0 || position >= line.size())
        return false;
    const char c = line.at(position);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The line of a model: the model name stands after the id, its first
// occurrence as a whole name at character 2 to 19 of the line; the last such
// line wins. A whole name only, so that "sabre" never takes the line of
// "sabretur": its uninstall would put the other car's line back, but the mod
// would have changed the wrong car. -1 when no line qualifies.
qsizetype findModelLine(const TextLines &lines, const QByteArray &modelName)
{
    if (modelName.isEmpty())
        return -1;
    const QByteArray wanted = asciiUpper(modelName);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray &line = lines.at(i);
        const QByteArray upper = asciiUpper(line);
        qsizetype position = upper.indexOf(wanted);
        while (position >= 0 && position <= 18 &&
               (continuesName(line, position - 1) || continuesName(line, position + wanted.size())))
            position = upper.indexOf(wanted, position + 1);
        if (position >= 1 && position <= 18)
            return i;
    }
    return -1;
}

void carUpdateIde(CommandContext &context, const QStringList &params)
{
    const QString modelName = param(params, 0);
    const QString text = param(params, 1);
    context.log(traceLine(QStringLiteral("car_updateide"), {modelName, text}));
    const std::optional<QString> path = context.gameFile(IdeFile);
    if (!path || context.rewrittenEarlier(*path))
        return;
    TextLines lines = readTextLines(*path);
    const qsizetype found = findModelLine(lines, toCp1252(modelName));
    if (found < 0) {
        context.log(QStringLiteral("ERROR - car name NOT found in ide"));
        return;
    }
    const QByteArray old = lines.at(found);
    const QByteArray newLine = old.left(IdePrefixLength) + ' ' + trimBlanks(toCp1252(text));
    if (lineTextRefused(context, newLine))
        return;
    if (context.installing())
        context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("car_updateide"),
                                {modelName, fromCp1252(ideRestOf(old))});
    lines[found] = newLine;
    writeCommandLines(context, *path, lines, context.installing());
}

void carUpdateDisplayName(CommandContext &context, const QStringList &params)
{
    const QString key = param(params, 0);
    const QString text = param(params, 1);
    context.log(traceLine(QStringLiteral("car_updatename"), {key, text}));
    const std::optional<QString> path = context.gameFile(GxtFile);
    if (!path)
        return;
    std::optional<Tvicegxt> gxt = loadCommandGxt(context, *path);
    if (!gxt)
        return;
    switch (gxt->AddKey(GxtTable, key, text)) {
    case Tvicegxt::KeyAdded:
        context.log(QStringLiteral("ERROR - car was not found in gxt created new key (not good)"));
        context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("GXT_deletekey"),
                                {GxtFile, GxtTable, key});
        break;
    case Tvicegxt::KeyReplaced:
        context.log(QStringLiteral("info - key replaced"));
        context.recordInverseOf(ChangeKind::Rewrite, *path, QStringLiteral("GXT_addkey"),
                                {GxtFile, GxtTable, key, gxt->ReplacedText});
        break;
    default:
        context.log(gxtKeyNotAddedLine(GxtTable, key));
        return;
    }
    saveCommandGxt(context, *gxt, *path, context.installing());
}

} // namespace

void registerCarCommands(CommandRegistry &registry)
{
    // One handler per command serves both directions; only an install
    // upper-cases the handling name and records.
    registry.add(QStringLiteral("CAR_UPDATEHANDLING"), 2, carUpdateHandling, carUpdateHandling);
    registry.add(QStringLiteral("CAR_UPDATEIDE"), 2, carUpdateIde, carUpdateIde);
    registry.add(QStringLiteral("CAR_UPDATEDISPLAYNAME"), 2, carUpdateDisplayName, carUpdateDisplayName);
}
