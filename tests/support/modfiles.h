#pragma once

// Mod packages and uninstall containers made from bytes, in the shapes the
// mod library reads: a manifest with its commands, a package with the
// manifest as its first member, a container holding an uninstall script.

#include "testsupport.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace testsupport {

// One element of a manifest, written as given.
struct Field
{
    const char *name;
    QByteArray value;
};

inline QByteArray manifest(const QList<Field> &fields, const QByteArray &commands = {})
{
    QByteArray xml = "<?xml version=\"1.0\"?>\r\n<kox>\r\n";
    for (const Field &field : fields)
        xml += "  <" + QByteArray(field.name) + ">" + field.value + "</" + field.name + ">\r\n";
    return xml + commands + "</kox>\r\n";
}

// One FILE_COPY command line of a manifest.
inline QByteArray fileCopy(const QByteArray &member, const QByteArray &folder)
{
    return "  <command param1=\"" + member + "\" param2=\"" + folder + "\">FILE_COPY</command>\r\n";
}

// The uninstall script of a container saying `installedAs`; a null value
// leaves the element out.
inline QByteArray uninstallScript(const QByteArray &installedAs)
{
    QByteArray script = "<uninstallscript>\r\n";
    if (!installedAs.isNull())
        script += "      <installedas>" + installedAs + "</installedas>\r\n";
    return script + "</uninstallscript>\r\n";
}

// `packageFolder`/`name`: the manifest, then `members`.
inline void addPackage(const QString &packageFolder, const QString &name, const QByteArray &manifestBytes,
                       QList<Member> members = {})
{
    members.prepend({"KOX.XML", manifestBytes});
    writeFile(packageFolder + u'/' + name, frameMembers(members));
}

// `containerFolder`/`name`: an uninstall container holding only the script.
inline void addContainer(const QString &containerFolder, const QString &name, const QByteArray &installedAs)
{
    writeFile(containerFolder + u'/' + name,
              containerFile(frameMembers({{"YIL.XML", uninstallScript(installedAs)}}, '|')));
}

} // namespace testsupport
