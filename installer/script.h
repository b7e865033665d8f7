#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class PackageReader;
class ContainerReader;

// One command of a loaded script.
struct Tcommand
{
    QString Name;       // as loaded, ASCII upper case
    QStringList Params; // param1..paramN, N from the command table; absent ones are ""
};

// A loaded command script, commands in document order.
struct Tscript
{
    qint32 CommandCount = 0;
    QList<Tcommand> Commands; // only the first CommandCount count
};

// Parameter count of an (already upper-cased) name, compared exactly, as the
// command registry gives it; 0 when it is not a command.
int CommandParamCount(const QString &name);

// Called after every part of the document a loader reads (the application
// passes its event pump; the engine itself has no window to keep alive).
using ScriptLoadPump = std::function<void()>;

// Load the install script ("kox.xml" of the package) or the uninstall script
// ("yil.xml" of the container). The member is read into memory and must not
// inflate past TXmlParser::MaxDocumentBytes. A
// missing member gives an empty script. Extraction errors (package or
// container that cannot be opened, damaged or oversized member) are thrown
// as KoxError. Element names are compared exactly; command names are upper-cased;
// `param1`..`param4` of the `command` start tag are the parameters; an
// empty-element `command` is no command; a document that is not well-formed is
// read as far as it goes.
Tscript LoadPackageScript(const QString &packagePath, const ScriptLoadPump &pump = {});
Tscript LoadPackageScript(const PackageReader &package, const ScriptLoadPump &pump = {});
Tscript LoadContainerScript(const QString &containerPath, const ScriptLoadPump &pump = {});
Tscript LoadContainerScript(const ContainerReader &container, const ScriptLoadPump &pump = {});
// The same rules on a document in memory.
Tscript ParseCommandScript(const QByteArray &document, const ScriptLoadPump &pump = {});

// Escapes text for a double-quoted attribute value or element text: & < > "
// as entity references, tab, CR and LF as numeric character references.
QString XmlEscape(const QString &text);

// One inverse command line of the uninstall script, without line end:
// six spaces, <command param1="..." ...>name</command>, one attribute per
// entry of `params` (all written, empty ones too), values and name escaped.
// `blankBeforeClose` puts one blank before the ">" of the start tag (the form
// one configuration-line record uses).
QString InverseCommandLine(const QString &commandName, const QStringList &params,
                           bool blankBeforeClose = false);

// The installed-as line: six spaces, <installedas>value</installedas>.
QString InstalledAsLine(const QString &installedAs);

// The whole uninstall script as lines: "<uninstallscript>", the installed-as
// line, the inverse command lines (newest first, as given) and
// "</uninstallscript>".
QStringList UninstallScriptLines(const QStringList &inverseLines, const QString &installedAs);

// The file form of script lines: each line in Windows-1252 followed by CR LF.
QByteArray ScriptLinesToBytes(const QStringList &lines);
