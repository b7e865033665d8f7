/*
 * Turns command scripts from XML into Tscript values, and writes the uninstall script back out as
 * text. Loading runs from a package or container reader through loadMember, which reads one member
 * into memory up to the parser's document limit. It then goes to ParseCommandScript and parse,
 * which walk the document part by part and call the pump after each part. Writing builds escaped
 * lines with InverseCommandLine and InstalledAsLine, wraps them in UninstallScriptLines and gives
 * them as bytes with ScriptLinesToBytes.
 */
#include "installer/script.h"

#include "installer/commandhandlers.h"

#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "platform/core/asciitext.h"
#include "platform/core/codepage1252.h"
#include "platform/core/xmlparser.h"

// The name is looked up in the command registry; a name it does not hold gives 0, so such a
// command keeps no parameters.
int CommandParamCount(const QString &name)
{
    const CommandHandlers *entry = CommandRegistry::all().find(name);
    return entry ? entry->paramCount : 0;
}

namespace {

// Command names are short (white space around them included); a longer element text names no command whether
// it is read whole or cut here, and cutting it keeps nested elements from
// costing the square of their text.
constexpr qsizetype kLongestName = 256;

// A start tag adds an empty command at once and keeps its four attributes aside; only an end tag
// names the last command and cuts the kept attributes to that name's count. A start tag with no
// end tag therefore leaves a command with an empty name and no parameters. With nested command
// tags, the next end tag takes the attributes of the latest start tag.
Tscript parse(TXmlParser &parser, const ScriptLoadPump &pump)
{
    static const QString kCommand = QStringLiteral("command");
    Tscript script;
    QStringList pending;
    parser.BeginScan();
    while (parser.NextPart()) {
        if (parser.PartType() == TXmlParser::ptStartTag && parser.PartName() == kCommand) {
            script.Commands.append(Tcommand{});
            ++script.CommandCount;
            pending = {parser.AttrValue(QStringLiteral("param1")), parser.AttrValue(QStringLiteral("param2")),
                       parser.AttrValue(QStringLiteral("param3")),
                       parser.AttrValue(QStringLiteral("param4"))};
        } else if (parser.PartType() == TXmlParser::ptEndTag && parser.PartName() == kCommand &&
                   script.CommandCount > 0) {
            Tcommand &command = script.Commands.last();
            // Trimmed after references are resolved, so a name written with
            // "&#32;" or "&#9;" around it is still found.
            command.Name = asciiUpper(trimXmlSpace(parser.PartContentPrefix(kLongestName)));
            // Example: a name whose registry count is 2 keeps param1 and param2 and drops the
            // other two; an unknown name keeps none.
            command.Params = pending.mid(0, CommandParamCount(command.Name));
        }
        if (pump)
            pump();
    }
    return script;
}

// Reads `member` straight into memory, no larger than any script can
// sensibly be: a member that inflates without end never reaches the disk.
template <typename Reader>
Tscript loadMember(const Reader &reader, const QString &member, const ScriptLoadPump &pump)
{
    const std::optional<QByteArray> document = reader.read(member, TXmlParser::MaxDocumentBytes);
    // A missing member is not an error: the caller gets a script with no commands.
    if (!document)
        return {};
    return ParseCommandScript(*document, pump);
}

} // namespace

Tscript ParseCommandScript(const QByteArray &document, const ScriptLoadPump &pump)
{
    TXmlParser parser;
    parser.LoadFromBuffer(document);
    return parse(parser, pump);
}

Tscript LoadPackageScript(const PackageReader &package, const ScriptLoadPump &pump)
{
    return loadMember(package, QStringLiteral("kox.xml"), pump);
}

Tscript LoadPackageScript(const QString &packagePath, const ScriptLoadPump &pump)
{
    return LoadPackageScript(PackageReader(packagePath), pump);
}

Tscript LoadContainerScript(const ContainerReader &container, const ScriptLoadPump &pump)
{
    return loadMember(container, QString::fromLatin1(kUninstallScriptMember), pump);
}

Tscript LoadContainerScript(const QString &containerPath, const ScriptLoadPump &pump)
{
    return LoadContainerScript(ContainerReader(containerPath), pump);
}

QString XmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Example: a<b"c becomes a&lt;b&quot;c. Tab, CR and LF become numeric references because an
    // XML reader turns literal ones in an attribute value into spaces.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\t':
            out += QLatin1String("&#9;");
            break;
        case u'\r':
            out += QLatin1String("&#13;");
            break;
        case u'\n':
            out += QLatin1String("&#10;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString InverseCommandLine(const QString &commandName, const QStringList &params, bool blankBeforeClose)
{
    QString line = QStringLiteral("      <command");
    // Attributes are numbered from 1 in list order, so {"x", ""} gives param1="x" param2="", the
    // empty one written too.
    for (qsizetype k = 0; k < params.size(); ++k)
        line += QStringLiteral(" param%1=\"%2\"").arg(k + 1).arg(XmlEscape(params.at(k)));
    if (blankBeforeClose)
        line += u' ';
    line += u'>' + XmlEscape(commandName) + QLatin1String("</command>");
    return line;
}

QString InstalledAsLine(const QString &installedAs)
{
    return QLatin1String("      <installedas>") + XmlEscape(installedAs) + QLatin1String("</installedas>");
}

QStringList UninstallScriptLines(const QStringList &inverseLines, const QString &installedAs)
{
    QStringList lines;
    // The three fixed lines are the opening tag, the installed-as line and the closing tag.
    lines.reserve(inverseLines.size() + 3);
    lines << QStringLiteral("<uninstallscript>") << InstalledAsLine(installedAs) << inverseLines
          << QStringLiteral("</uninstallscript>");
    return lines;
}

QByteArray ScriptLinesToBytes(const QStringList &lines)
{
    QByteArray bytes;
    // Every line, the last included, ends in CR LF; an empty list gives no bytes.
    for (const QString &line : lines)
        bytes += toCp1252(line, '?') + "\r\n";
    return bytes;
}
