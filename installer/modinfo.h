#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// What the local mod list reads of a package and of its uninstall container:
// the manifest's description elements and the installed-as value the install
// writes into the uninstall script.

// One end tag of a manifest that names the mod, in document order. An "info"
// end tag closes one row of the list; its own text is never shown, so its
// content is left empty.
struct ManifestPart
{
    enum Kind { Title, Author, Version, ShortDescription, ModType, Info };
    Kind kind;
    QString content;
};
Q_DECLARE_TYPEINFO(ManifestPart, Q_RELOCATABLE_TYPE);

// The description end tags of a manifest, wherever they stand in it (names
// compared case-sensitively); other parts are passed over. A description end
// tag that a later one of its kind replaces before the next "info" end tag is
// left out: taking the parts in order gives the same values at every "info"
// and at the end.
QList<ManifestPart> ReadManifestParts(const QByteArray &manifest);

// The content of the last "installedas" end tag of an uninstall script, or
// nothing when it has none.
std::optional<QString> ReadInstalledAs(const QByteArray &uninstallScript);

// The manifest member of the package at `packagePath`, nothing when it has
// none; the package is read in pieces, never whole. Errors (file cannot be
// opened, damaged member) are thrown as KoxError.
std::optional<QByteArray> ReadPackageManifest(const QString &packagePath);

// The uninstall script member of the container at `containerPath`, nothing
// when it has none; read from the container's end, where the install put it.
// Errors as above.
std::optional<QByteArray> ReadContainerScript(const QString &containerPath);
