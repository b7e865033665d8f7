#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/core/asciitext.h"

// Joins a Windows-style path from a script or a setting ("\data\handling.cfg")
// to a folder on this machine. Separators may be "\" or "/"; every part that
// exists is matched ignoring ASCII case, as the game's own file system would;
// parts that do not exist yet are kept as written. A path that would leave
// the folder (a ".." step above it, a drive or a colon) gives no result.
// An empty path, or one of separators only, names the folder itself; an
// empty folder gives no result.
[[nodiscard]] std::optional<QString> joinGamePath(const QString &folder, const QString &windowsPath);

// joinGamePath for the many paths of one run: each folder is listed once and
// its names kept. The run tells it of every name it creates or removes; a
// change it was not told of needs forget() (or forgetAll()) before the next
// join.
class GamePathResolver
{
public:
    explicit GamePathResolver(const QString &folder);

    // As joinGamePath(folder, windowsPath).
    [[nodiscard]] std::optional<QString> join(const QString &windowsPath);

    // The run made or removed the entry at `path` (as join gave it).
    void created(const QString &path);
    void removed(const QString &path);
    // The run removed, or tried to remove, or renamed the folder (or any
    // entry) at `path` with all below it.
    void removedFolder(const QString &path);
    // Forgets what is known of the folder `path` (names are listed again).
    void forget(const QString &path);
    void forgetAll();

private:
    friend std::optional<QString> joinGamePath(const QString &, const QString &);

    struct Listing
    {
        // The entries of each ASCII upper-cased name, in name order.
        QHash<QString, QStringList> names;
    };
    const Listing &listing(const QString &directory);
    QString matchEntry(const QString &directory, const QString &part);
    void forgetBelow(const QString &path);

    QString m_root;
    QHash<QString, Listing> m_listings;
    bool m_listOnlyWhenMissing = false;
};
