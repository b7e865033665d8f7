#include "platform/core/gamepath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

QString rootOf(const QString &folder)
{
    QString root = folder;
    while (root.size() > 1 && (root.endsWith(u'/') || root.endsWith(u'\\')))
        root.chop(1);
    return root;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

GamePathResolver::GamePathResolver(const QString &folder) : m_root(rootOf(folder)) {}

const GamePathResolver::Listing &GamePathResolver::listing(const QString &directory)
{
    if (const auto known = m_listings.constFind(directory); known != m_listings.constEnd())
        return *known;
    Listing listing;
    const QStringList entries = QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries)
        listing.names[asciiUpper(entry)].append(entry);
    return *m_listings.insert(directory, listing);
}

// The entry of `directory` that `part` names: the exact name first,
// otherwise the first one (in name order) equal to it ignoring ASCII case.
QString GamePathResolver::matchEntry(const QString &directory, const QString &part)
{
    if (m_listOnlyWhenMissing && QFileInfo::exists(directory + u'/' + part))
        return part;
    const Listing &names = listing(directory);
    const auto it = names.names.constFind(asciiUpper(part));
    if (it == names.names.constEnd() || it->contains(part))
        return part;
    return it->constFirst();
}

std::optional<QString> GamePathResolver::join(const QString &windowsPath)
{
    // Without a folder every path would land at the top of the file system.
    if (m_root.isEmpty())
        return std::nullopt;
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
        const QString parent = resolved.isEmpty() ? m_root : m_root + u'/' + resolved.join(u'/');
        resolved.append(matchEntry(parent, part));
    }
    if (resolved.isEmpty())
        return m_root;
    return (m_root == u"/" ? QString() : m_root) + u'/' + resolved.join(u'/');
}

void GamePathResolver::created(const QString &path)
{
    // A folder moved here keeps its entries: what was known of this path
    // while nothing stood there is void.
    forgetBelow(path);
    const auto known = m_listings.find(parentOf(path));
    if (known == m_listings.end())
        return;
    const QString name = nameOf(path);
    QStringList &same = known->names[asciiUpper(name)];
    if (same.contains(name))
        return;
    if (same.isEmpty())
        same.append(name);
    else
        m_listings.erase(known); // where it sorts among its look-alikes: list again
}

void GamePathResolver::removed(const QString &path)
{
    const auto known = m_listings.find(parentOf(path));
    if (known == m_listings.end())
        return;
    const QString name = nameOf(path);
    const auto same = known->names.find(asciiUpper(name));
    if (same == known->names.end())
        return;
    same->removeAll(name);
    if (same->isEmpty())
        known->names.erase(same);
}

void GamePathResolver::removedFolder(const QString &path)
{
    // Listed again: a tree that could not be removed whole keeps some names.
    m_listings.remove(parentOf(path));
    forgetBelow(path);
}

void GamePathResolver::forgetBelow(const QString &path)
{
    const QString below = path + u'/';
    for (auto it = m_listings.begin(); it != m_listings.end();) {
        if (it.key() == path || it.key().startsWith(below))
            it = m_listings.erase(it);
        else
            ++it;
    }
}

void GamePathResolver::forget(const QString &path)
{
    m_listings.remove(path);
}

void GamePathResolver::forgetAll()
{
    m_listings.clear();
}

std::optional<QString> joinGamePath(const QString &folder, const QString &windowsPath)
{
    // One path alone: a folder is listed only when its exact name is missing.
    GamePathResolver once(folder);
    once.m_listOnlyWhenMissing = true;
    return once.join(windowsPath);
}
