#include "platform/folderwatch.h"

#include "platform/core/error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

// A burst ends once the tree has been quiet this long; a stream of changes
// that never pauses is still reported at least this often.
constexpr int quietMilliseconds = 150;
constexpr qint64 longestBurstMilliseconds = 1000;

} // namespace

struct TfisFileNotification::Private
{
    QString directory;
    bool subtree = false;
    bool active = false;
    std::unique_ptr<QFileSystemWatcher> watcher;
    QTimer quiet;
    QElapsedTimer burst;

    // The watcher's own list is the one to trust: it drops a folder the
    // moment the system reports it gone, also when a folder of the same name
    // has been made meanwhile.
    bool isWatched(const QString &folder) const { return watcher->directories().contains(folder); }

    // The watcher reports each folder on its own and sees nothing in the
    // folders below, so every folder of the tree is watched. Each is watched
    // before it is read, so that a folder made meanwhile is still reported.
    void watchTree(const QString &root)
    {
        if (isWatched(root) || !watcher->addPath(root))
            return;
        if (!subtree)
            return;
        const QDir folder(root);
        for (const QString &entry : folder.entryList(folderFilter))
            watchTree(folder.filePath(entry));
    }

    // Folders that appeared in `path` are watched from now on (with what
    // they hold: a folder may arrive full), those that left it are dropped.
    // A folder that went and came back before this turn is watched anew.
    void update(const QString &path)
    {
        if (!QFileInfo(path).isDir()) {
            watcher->removePath(path);
            return;
        }
        watchTree(path);
        if (!subtree)
            return;
        const QDir folder(path);
        for (const QString &entry : folder.entryList(folderFilter))
            watchTree(folder.filePath(entry));
        const QString prefix = path + u'/';
        for (const QString &child : watcher->directories()) {
            if (child.startsWith(prefix) && child.indexOf(u'/', prefix.size()) < 0 &&
                !QFileInfo(child).isDir())
                watcher->removePath(child);
        }
    }

    static constexpr QDir::Filters folderFilter =
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks;
};

TfisFileNotification::TfisFileNotification(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    // Parented, so that they follow the object to another thread.
    d->quiet.setParent(this);
    d->quiet.setSingleShot(true);
    d->quiet.setInterval(quietMilliseconds);
    connect(&d->quiet, &QTimer::timeout, this, &TfisFileNotification::DirectoryChanged);
}

TfisFileNotification::~TfisFileNotification() = default;

void TfisFileNotification::setDirectory(const QString &directory)
{
    d->directory = directory;
    if (d->active)
        Start();
}

QString TfisFileNotification::directory() const
{
    return d->directory;
}

void TfisFileNotification::setSubtree(bool subtree)
{
    d->subtree = subtree;
    if (d->active)
        Start();
}

bool TfisFileNotification::isActive() const
{
    return d->active;
}

void TfisFileNotification::Start()
{
    Stop();
    if (!QFileInfo(d->directory).isDir())
        throw KoxError::cannotOpen(d->directory);
    d->watcher = std::make_unique<QFileSystemWatcher>(this);
    const QString root = QDir(d->directory).absolutePath();
    d->watchTree(root);
    if (!d->isWatched(root)) {
        d->watcher.reset();
        throw KoxError::cannotOpen(d->directory);
    }
    connect(d->watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this](const QString &path) {
        d->update(path);
        if (!d->quiet.isActive())
            d->burst.start();
        if (d->burst.elapsed() < longestBurstMilliseconds)
            d->quiet.start();
    });
    d->active = true;
}

void TfisFileNotification::Stop()
{
    d->active = false;
    d->quiet.stop();
    d->watcher.reset();
}
