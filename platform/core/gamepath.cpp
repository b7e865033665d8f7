#include "platform/core/gamepath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// Finds the entry of `directory` that `part` names: the exact name first,
// otherwise the first one (in name order) equal to it ignoring ASCII case.
QString matchEntry(const QString &directory, const QString &part)
{
    if (QFileInfo::exists(directory + u'/' + part))
        return part;
    QDir dir(directory);
    if (!dir.exists())
        return part;
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (asciiEqualsIgnoreCase(entry, part))
            return entry;
    }
    return part;
}

} // namespace

std::optional<QString> joinGamePath(const QString &folder, const QString &windowsPath)
{
    // Without a folder every path would land at the top of the file system.
    if (folder.isEmpty())
        return std::nullopt;
    QString root = folder;
    while (root.size() > 1 && (root.endsWith(u'/') || root.endsWith(u'\\')))
        root.chop(1);

    QString path = windowsPath;
    path.replace(u'\\', u'/');
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);

    QStringList resolved;
    for (const QString &part : parts) {
        if (part.contains(u':') || part.contains(QChar(0)))
            return std::nullopt;
        if (part == u".")
            continue;
        if (part == u"..") {
            if (resolved.isEmpty())
                return std::nullopt;
            resolved.removeLast();
            continue;
        }
        const QString parent = resolved.isEmpty() ? root : root + u'/' + resolved.join(u'/');
        resolved.append(matchEntry(parent, part));
    }
    if (resolved.isEmpty())
        return root;
    return (root == u"/" ? QString() : root) + u'/' + resolved.join(u'/');
}
