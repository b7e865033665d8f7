// The recorder's stand-ins for the C library's file calls, and the model of
// what a power cut leaves. See durablefs.h.

// The checked forms of open() are inline wrappers that this file could not
// define again.
#undef _FORTIFY_SOURCE

#include "durablefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace durablefs {

namespace {

// Wall-clock time in nanoseconds. It stamps each noted operation and becomes a modelled file's
// time, so it must use the same clock as the files' modification times that readInto records.
qint64 nowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The modification time in nanoseconds. For example, 1500 s and 123 ns become 1500000000123.
qint64 modifiedNsOf(const struct stat &status)
{
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// readlink does not add a terminating NUL, so only the n bytes it returns are used. A failed read
// gives an empty target.
QByteArray linkTarget(const QByteArray &path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target);
    return n < 0 ? QByteArray() : QByteArray(target, n);
}

// Adds `path` (on disk: `diskPath`) and everything below it to `tree`.
void readInto(Tree &tree, const QString &path, const QByteArray &diskPath)
{
    // lstat is used so that a symbolic link is recorded as a link rather than followed. A path
    // that cannot be examined is left out of the tree. Files that are neither links, folders nor
    // regular files are left out too. A regular file that cannot be opened is also skipped.
    struct stat status
    {
    };
    if (::lstat(diskPath.constData(), &status) != 0)
        return;
    if (S_ISLNK(status.st_mode)) {
        tree[path] = {Entry::Kind::Link, linkTarget(diskPath), 0};
    } else if (S_ISDIR(status.st_mode)) {
        tree[path] = {Entry::Kind::Folder, {}, 0};
        // Hidden and system entries are included, so dot files below a root are recorded as well.
        // Only "." and ".." are left out.
        const QStringList names =
            QDir(QFile::decodeName(diskPath))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names)
            readInto(tree, path + u'/' + name, diskPath + '/' + QFile::encodeName(name));
    } else if (S_ISREG(status.st_mode)) {
        QFile file(QFile::decodeName(diskPath));
        if (file.open(QIODevice::ReadOnly))
            tree[path] = {Entry::Kind::File, file.readAll(), modifiedNsOf(status)};
    }
}

// True for the root itself or for a path below it. For example, with root "cache", "cache/x" is
// below it but "caches" is not. The at() call cannot go out of range because a path that starts
// with root and is not equal to it is longer than root.
bool below(const QString &path, const QString &root)
{
    return path == root || (path.startsWith(root) && path.at(root.size()) == u'/');
}

} // namespace

// Keys are relative to base and begin with a root's name, for example "data/a/b". The map order
// puts each folder before its contents.
Tree readTree(const QString &base, const QStringList &roots)
{
    Tree tree;
    for (const QString &root : roots)
        readInto(tree, root, QFile::encodeName(base + u'/' + root));
    return tree;
}

// Each root is cleared first, whether it is a folder or a file, then rebuilt from the tree. Tree
// entries outside the given roots are skipped.
void writeTree(const Tree &tree, const QString &base, const QStringList &roots)
{
    for (const QString &root : roots) {
        const QString path = base + u'/' + root;
        QDir(path).removeRecursively();
        QFile::remove(path);
    }
    // A folder's path sorts before the paths below it.
    for (const auto &[relative, entry] : tree) {
        if (std::none_of(roots.begin(), roots.end(),
                         [&](const QString &root) { return below(relative, root); }))
            continue;
        const QString path = base + u'/' + relative;
        const QByteArray diskPath = QFile::encodeName(path);
        switch (entry.kind) {
        case Entry::Kind::Folder:
            QDir().mkdir(path);
            break;
        case Entry::Kind::Link:
            ::symlink(entry.bytes.constData(), diskPath.constData());
            break;
        case Entry::Kind::File: {
            QFile file(path);
            // A short or failed write stops the test run at once, because a partial tree would
            // make every later comparison meaningless.
            if (!file.open(QIODevice::WriteOnly) || file.write(entry.bytes) != entry.bytes.size())
                qFatal("durablefs: cannot write %s", diskPath.constData());
            file.close();
            // Recovery tells files of the run that died from older ones by
            // their times.
            const timespec times[2] = {
                {0, UTIME_OMIT},
                {time_t(entry.modifiedNs / 1000000000), long(entry.modifiedNs % 1000000000)}};
            ::utimensat(AT_FDCWD, diskPath.constData(), times, 0);
            break;
        }
        }
    }
}

// The entries at root and below it, found with the same prefix rule that below() applies.
Tree subtree(const Tree &tree, const QString &root)
{
    Tree part;
    for (const auto &[path, entry] : tree) {
        if (below(path, root))
            part.emplace(path, entry);
    }
    return part;
}

namespace {

QString kindName(Entry::Kind kind)
{
    switch (kind) {
    case Entry::Kind::File:
        return QStringLiteral("file");
    case Entry::Kind::Folder:
        return QStringLiteral("folder");
    case Entry::Kind::Link:
        return QStringLiteral("link");
    }
    return {};
}

} // namespace

// Compares kinds and bytes only, not times. Returns one line per difference and an empty string
// when the trees match. When there are more lines than shown, only the first shown are kept. For
// example, 12 lines with shown 10 keep 10 and add "... and 2 more".
QString treeDifferences(const Tree &expected, const Tree &actual, int shown)
{
    QStringList lines;
    for (const auto &[path, entry] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end())
            lines << QStringLiteral("missing %1 %2").arg(kindName(entry.kind), path);
        else if (found->second.kind != entry.kind)
            lines << QStringLiteral("%1 is a %2, not a %3")
                         .arg(path, kindName(found->second.kind), kindName(entry.kind));
        else if (found->second.bytes != entry.bytes)
            lines << QStringLiteral("other bytes in %1 (%2 bytes, not %3)")
                         .arg(path)
                         .arg(found->second.bytes.size())
                         .arg(entry.bytes.size());
    }
    for (const auto &[path, entry] : actual) {
        if (!expected.count(path))
            lines << QStringLiteral("extra %1 %2").arg(kindName(entry.kind), path);
    }
    if (lines.size() > shown) {
        const qsizetype more = lines.size() - shown;
        lines.resize(shown);
        lines << QStringLiteral("... and %1 more").arg(more);
    }
    return lines.join(u'\n');
}

// One readable line per operation, used in the model's problem list and to name each cut.
QString Operation::describe() const
{
    switch (kind) {
    case Kind::Open:
        // Of the open flags, only creating and truncating are shown.
        return QStringLiteral("open %1%2%3")
            .arg(path, (flags & O_CREAT) ? QStringLiteral(" (create)") : QString(),
                 (flags & O_TRUNC) ? QStringLiteral(" (truncate)") : QString());
    case Kind::Close:
        return QStringLiteral("close %1").arg(path);
    case Kind::Duplicate:
        return QStringLiteral("dup %1").arg(path);
    case Kind::Write:
        return QStringLiteral("write %1 bytes at %2 of %3").arg(bytes.size()).arg(offset).arg(path);
    case Kind::SetContents:
        return QStringLiteral("clone or allocate %1 (%2 bytes)").arg(path).arg(bytes.size());
    case Kind::Truncate:
    case Kind::TruncatePath:
        return QStringLiteral("truncate %1 to %2").arg(path).arg(length);
    case Kind::Sync:
        return QStringLiteral("sync %1").arg(path);
    case Kind::SyncAll:
        return QStringLiteral("sync everything");
    case Kind::Rename:
        return QStringLiteral("rename %1 -> %2").arg(path, otherPath);
    case Kind::Remove:
        return QStringLiteral("remove %1").arg(path);
    case Kind::MakeFolder:
        return QStringLiteral("mkdir %1").arg(path);
    case Kind::Link:
        return QStringLiteral("link %1 -> %2").arg(path, otherPath);
    case Kind::LinkOpenFile:
        return QStringLiteral("link open %1 as %2").arg(path, otherPath);
    case Kind::Symlink:
        return QStringLiteral("symlink %1 -> %2").arg(path, QString::fromLocal8Bit(bytes));
    case Kind::Adopt:
        return QStringLiteral("moved in from outside: %1").arg(path);
    case Kind::Unsupported:
        return QStringLiteral("not followed: %1").arg(QString::fromLocal8Bit(bytes));
    }
    return {};
}

// ---------------------------------------------------------------------------
// The recorder: what the stand-ins below note while a Recorder is active.

namespace {

struct Recording
{
    std::mutex mutex;
    std::atomic<bool> active{false};
    QByteArray base;
    // The base with symbolic links resolved. Paths from getcwd and /proc/self/fd arrive resolved,
    // so both this form and the plain base are matched.
    QByteArray canonicalBase;
    QList<QByteArray> roots;
    std::vector<Operation> operations;
    std::map<int, QString> descriptors; // open below the roots: fd -> path
};

// Never destroyed: the stand-ins may still be called while the program ends.
Recording &recording()
{
    static Recording *const instance = new Recording;
    return *instance;
}

// Set while this thread notes a call, so that the recorder's own file calls
// (reading a file back) are not noted in turn.
thread_local bool t_noting = false;

// Held around a real call and its note, so that calls of several threads are
// noted in the order they were made. recording() is false when no recorder
// is active; the call then only goes through.
class Call
{
public:
    // Checks active without the lock first, then again under the lock, because stop may clear it
    // in between. A call made while this thread is already noting passes through unrecorded.
    Call()
    {
        Recording &state = durablefs::recording();
        if (t_noting || !state.active.load(std::memory_order_acquire))
            return;
        state.mutex.lock();
        if (!state.active.load(std::memory_order_relaxed)) {
            state.mutex.unlock();
            return;
        }
        t_noting = true;
        m_recording = true;
    }
    // Releases the lock only if the constructor took it.
    ~Call()
    {
        if (!m_recording)
            return;
        t_noting = false;
        durablefs::recording().mutex.unlock();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    bool recording() const { return m_recording; }

private:
    bool m_recording = false;
};

// The caller sees the errno of the real call, whatever noting it did.
class KeepErrno
{
public:
    // Saves errno before the noting starts and restores it on destruction.
    KeepErrno() : m_saved(errno) {}
    ~KeepErrno() { errno = m_saved; }

private:
    int m_saved;
};

// Works on the text alone and follows no links. For example, "/a/./b/../c//d" becomes "/a/c/d". A
// ".." at the top is dropped, and an empty path becomes "/".
QByteArray normalPath(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return '/' + parts.join('/');
}

// The path the kernel reports for the descriptor, read from its /proc/self/fd entry.
QByteArray descriptorPath(int fd)
{
    return linkTarget("/proc/self/fd/" + QByteArray::number(fd));
}

// Returns nullopt for a null or empty path, as in AT_EMPTY_PATH calls. It also returns nullopt
// when the folder descriptor's target does not begin with "/". Relative paths are resolved against
// the working folder or against dirfd's folder.
std::optional<QByteArray> absolutePath(int dirfd, const char *path)
{
    if (!path || !*path)
        return std::nullopt;
    const QByteArray given(path);
    if (given.startsWith('/'))
        return normalPath(given);
    QByteArray folder;
    if (dirfd == AT_FDCWD) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::nullopt;
        folder = cwd;
    } else {
        folder = descriptorPath(dirfd);
    }
    if (!folder.startsWith('/'))
        return std::nullopt;
    return normalPath(folder + '/' + given);
}

// The path below the base of an absolute path inside a root.
std::optional<QString> keyOfAbsolute(const QByteArray &absolute)
{
    // Tries the plain base, then the canonical one. For example, with base "/tmp/t" and roots
    // {"data"}, "/tmp/t/data/x" gives "data/x". "/tmp/t/other/x" and "/tmp/t" itself give nothing.
    const Recording &state = recording();
    for (const QByteArray &base : {state.base, state.canonicalBase}) {
        if (base.isEmpty() || !absolute.startsWith(base + '/'))
            continue;
        const QByteArray rest = absolute.mid(base.size() + 1);
        // The root is the first component of the rest. When the rest has no slash, it is the root
        // itself.
        const QByteArray root = rest.left(rest.indexOf('/') < 0 ? rest.size() : rest.indexOf('/'));
        if (state.roots.contains(root))
            return QFile::decodeName(rest);
    }
    return std::nullopt;
}

std::optional<QString> keyOf(int dirfd, const char *path)
{
    const std::optional<QByteArray> absolute = absolutePath(dirfd, path);
    return absolute ? keyOfAbsolute(*absolute) : std::nullopt;
}

// Returns a pointer into the descriptor map, which becomes invalid once that entry is erased or
// replaced. noteDuplicate copies the name before it changes the map.
const QString *trackedPath(int fd)
{
    const auto &descriptors = recording().descriptors;
    const auto found = descriptors.find(fd);
    return found == descriptors.end() ? nullptr : &found->second;
}

// Called only while a Call holds the recording mutex, so operations appear in the order the calls
// were made, across threads.
void note(Operation operation)
{
    operation.whenNs = nowNs();
    recording().operations.push_back(std::move(operation));
}

// Calls on descriptors that are not tracked, because they were opened outside the roots or before
// recording began, are ignored.
void noteOnDescriptor(Operation::Kind kind, int fd, qint64 offset = 0, QByteArray bytes = {},
                      qint64 length = 0)
{
    const QString *path = trackedPath(fd);
    if (!path)
        return;
    Operation operation;
    operation.kind = kind;
    operation.fd = fd;
    operation.path = *path;
    operation.offset = offset;
    operation.bytes = std::move(bytes);
    operation.length = length;
    note(std::move(operation));
}

// The path and the text are joined into bytes, which describe() prints, and the model reports the
// operation as a problem.
void noteUnsupported(const QString &path, const QByteArray &what)
{
    Operation operation;
    operation.kind = Operation::Kind::Unsupported;
    operation.path = path;
    operation.bytes = what + ' ' + QFile::encodeName(path);
    note(std::move(operation));
}

// Only tracked descriptors get a Close note. Erasing the entry afterwards frees the number for a
// later open.
void noteClosed(int fd)
{
    if (!trackedPath(fd))
        return;
    noteOnDescriptor(Operation::Kind::Close, fd);
    recording().descriptors.erase(fd);
}

void noteOpened(int fd, int dirfd, const char *path, int flags)
{
    // A number that comes back without a close we saw was closed unseen.
    noteClosed(fd);
    std::optional<QString> key = keyOf(dirfd, path);
    if (!key)
        return;
    // O_TMPFILE includes the O_DIRECTORY bits, so the check needs all of its bits set, or a plain
    // folder open would match. The path names the folder, so the unnamed file is keyed below it.
    if ((flags & O_TMPFILE) == O_TMPFILE)
        *key += QStringLiteral("/(unnamed file)");
    recording().descriptors[fd] = *key;
    Operation operation;
    operation.kind = Operation::Kind::Open;
    operation.fd = fd;
    operation.path = *key;
    operation.flags = flags;
    note(std::move(operation));
}

// dup2 and dup3 silently close an open copy, so that copy is closed here first. Duplicating a
// number onto itself changes nothing. An untracked source still ends the copy's old tracking.
void noteDuplicate(int fd, int copy)
{
    if (copy != fd)
        noteClosed(copy);
    const QString *path = trackedPath(fd);
    if (!path || copy == fd)
        return;
    const QString name = *path;
    recording().descriptors[copy] = name;
    Operation operation;
    operation.kind = Operation::Kind::Duplicate;
    operation.fd = fd;
    operation.otherFd = copy;
    operation.path = name;
    note(std::move(operation));
}

// Reads bytes of an open file back, also through a descriptor opened for
// writing only.
QByteArray readBack(int fd, qint64 offset, qint64 length)
{
    // Reads length bytes from offset, or to the end when length is negative. A pread on a
    // write-only descriptor fails. The file is then opened again read-only through /proc/self/fd,
    // and any bytes from the first try are discarded.
    QByteArray bytes;
    const auto readFrom = [&](int from) {
        char block[65536];
        for (qint64 at = offset; length < 0 || at < offset + length;) {
            const size_t want =
                length < 0 ? sizeof block : size_t(std::min<qint64>(sizeof block, offset + length - at));
            const ssize_t n = ::pread(from, block, want, off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            // End of file counts as success. An error returns false, which leads to the reopen.
            if (n <= 0)
                return n == 0;
            bytes.append(block, n);
            at += n;
        }
        return true;
    };
    if (readFrom(fd))
        return bytes;
    bytes.clear();
    const int again = ::open(("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_RDONLY | O_CLOEXEC);
    if (again >= 0) {
        readFrom(again);
        ::close(again);
    }
    return bytes;
}

// `flags`: those of pwritev2 (RWF_DSYNC makes the write durable).
void noteWrite(int fd, qint64 offset, QByteArray bytes, int flags)
{
    // Untracked descriptors are ignored. The flags go with the operation so the model can treat
    // RWF_DSYNC and RWF_SYNC writes as durable.
    const QString *path = trackedPath(fd);
    if (!path)
        return;
    Operation operation;
    operation.kind = Operation::Kind::Write;
    operation.fd = fd;
    operation.path = *path;
    operation.offset = offset;
    operation.bytes = std::move(bytes);
    operation.flags = flags;
    note(std::move(operation));
}

// After a write at the current position: where it began.
qint64 startOfLastWrite(int fd, qint64 written)
{
    // For example, if the position is 120 after writing 20 bytes, the write began at 100.
    return qint64(::lseek(fd, 0, SEEK_CUR)) - written;
}

// Takes only the first written bytes across the buffers. For example, buffers of 10 and 10 with 15
// written give 10 bytes, then 5.
QByteArray gather(const iovec *vector, int count, qint64 written)
{
    QByteArray bytes;
    for (int i = 0; i < count && bytes.size() < written; ++i)
        bytes.append(static_cast<const char *>(vector[i].iov_base),
                     qsizetype(std::min<qint64>(qint64(vector[i].iov_len), written - bytes.size())));
    return bytes;
}

void noteSyncAll()
{
    Operation operation;
    operation.kind = Operation::Kind::SyncAll;
    note(std::move(operation));
}

// Paths outside the roots are not noted.
void notePathOperation(Operation::Kind kind, int dirfd, const char *path, QByteArray bytes = {},
                       qint64 length = 0)
{
    const std::optional<QString> key = keyOf(dirfd, path);
    if (!key)
        return;
    Operation operation;
    operation.kind = kind;
    operation.path = *key;
    operation.bytes = std::move(bytes);
    operation.length = length;
    note(std::move(operation));
}

// Records the whole subtree as it is on disk now. Its contents were written outside the roots,
// where no call was noted, so the model takes them in one step.
void noteAdopted(const QString &key, const QByteArray &absolute)
{
    Operation operation;
    operation.kind = Operation::Kind::Adopt;
    operation.path = key;
    readInto(operation.adopted, key, absolute);
    note(std::move(operation));
}

// When both ends are inside the roots, the rename is noted. An exchange with a path outside cannot
// be followed. Moving out of the roots is noted as a removal. Moving in is noted as an adoption of
// what arrived.
void noteRenamed(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    const std::optional<QByteArray> fromAbsolute = absolutePath(fromDir, from);
    const std::optional<QByteArray> toAbsolute = absolutePath(toDir, to);
    const std::optional<QString> fromKey = fromAbsolute ? keyOfAbsolute(*fromAbsolute) : std::nullopt;
    const std::optional<QString> toKey = toAbsolute ? keyOfAbsolute(*toAbsolute) : std::nullopt;
    if (fromKey && toKey) {
        Operation operation;
        operation.kind = Operation::Kind::Rename;
        operation.path = *fromKey;
        operation.otherPath = *toKey;
        operation.flags = int(flags);
        note(std::move(operation));
    } else if ((fromKey || toKey) && (flags & RENAME_EXCHANGE)) {
        noteUnsupported(fromKey ? *fromKey : *toKey, "an exchange with a path outside the roots:");
    } else if (fromKey) {
        // The path is already absolute, so AT_FDCWD plays no part.
        notePathOperation(Operation::Kind::Remove, AT_FDCWD, fromAbsolute->constData());
    } else if (toKey) {
        noteAdopted(*toKey, *toAbsolute);
    }
}

// Links whose new name lies outside the roots are not noted.
void noteLinked(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    const std::optional<QByteArray> toAbsolute = absolutePath(toDir, to);
    const std::optional<QString> toKey = toAbsolute ? keyOfAbsolute(*toAbsolute) : std::nullopt;
    if (!toKey)
        return;
    // A file opened without a name (O_TMPFILE) gets one by its descriptor.
    int openFile = -1;
    const QByteArray fromText(from ? from : "");
    // linkat(fd, "", dir, name, AT_EMPTY_PATH) names the file open on fd. A /proc/self/fd/N path
    // does the same when followed. The 14 is the length of "/proc/self/fd/".
    if ((flags & AT_EMPTY_PATH) && fromText.isEmpty())
        openFile = fromDir;
    else if (fromText.startsWith("/proc/self/fd/") && (flags & AT_SYMLINK_FOLLOW))
        openFile = fromText.mid(14).toInt();
    if (openFile >= 0 && trackedPath(openFile)) {
        Operation operation;
        operation.kind = Operation::Kind::LinkOpenFile;
        operation.fd = openFile;
        operation.path = *trackedPath(openFile);
        operation.otherPath = *toKey;
        note(std::move(operation));
        return;
    }
    // A source outside the roots, or an open file that is not tracked, is noted as an adoption of
    // the new name's contents.
    const std::optional<QString> fromKey = openFile >= 0 ? std::nullopt : keyOf(fromDir, from);
    if (!fromKey) {
        noteAdopted(*toKey, *toAbsolute);
        return;
    }
    Operation operation;
    operation.kind = Operation::Kind::Link;
    operation.path = *fromKey;
    operation.otherPath = *toKey;
    note(std::move(operation));
}

// RTLD_NEXT finds the next definition after this one, which is the C library's. Without it no call
// could be passed on, so the program aborts.
template <typename Function> Function next(const char *name)
{
    void *symbol = ::dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "durablefs: the C library has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

} // namespace

// The initial tree is read before the recorder becomes active, so readTree's own file calls are
// not noted. Only one recorder may be active at a time.
Recorder::Recorder(const QString &base, const QStringList &roots)
{
    m_record.base = base;
    m_record.roots = roots;
    m_record.initial = readTree(base, roots);
    Recording &state = recording();
    const std::lock_guard lock(state.mutex);
    if (state.active.load())
        qFatal("durablefs: one recorder at a time");
    state.base = normalPath(QFile::encodeName(QFileInfo(base).absoluteFilePath()));
    state.canonicalBase = QFile::encodeName(QFileInfo(base).canonicalFilePath());
    state.roots.clear();
    for (const QString &root : roots) {
        // A root must be a single name for a folder directly below the base, because keyOfAbsolute
        // compares only the first path component.
        if (root.contains(u'/') || !QFileInfo(base + u'/' + root).isDir())
            qFatal("durablefs: a root must be a folder right below the base");
        state.roots.append(QFile::encodeName(root));
    }
    state.operations.clear();
    state.descriptors.clear();
    // This release pairs with the acquire in Call, so a thread that sees active also sees the new
    // base and roots.
    state.active.store(true, std::memory_order_release);
}

Recorder::~Recorder()
{
    if (!m_stopped)
        stop();
}

// Deactivates under the lock, so no call is halfway through a note. Takes the noted operations and
// hands over the record.
Record Recorder::stop()
{
    Recording &state = recording();
    {
        const std::lock_guard lock(state.mutex);
        state.active.store(false, std::memory_order_release);
        m_record.operations = std::exchange(state.operations, {});
        state.descriptors.clear();
    }
    m_stopped = true;
    return std::move(m_record);
}

// ---------------------------------------------------------------------------
// The model: replays a record over inodes, each with its live and its
// durable contents.

namespace {

// Nodes stand for inodes and are indexed by their position in m_nodes. Names map to indexes, so
// hard links and open descriptors share a node. Nodes are never removed. Removing a name only
// drops the entry that points to the node.
class Replay
{
public:
    // What was on disk before recording counts as durable, so each initial node's durable copy
    // equals its live one.
    Replay(const Record &record, QStringList &problems) : m_problems(problems)
    {
        for (const QString &root : record.roots)
            m_roots[root] = -1;
        for (const auto &[path, entry] : record.initial) {
            // Roots missing from the initial tree keep node -1 and appear in no tree.
            const int node = create(path, entry.kind, false);
            if (node < 0)
                continue;
            Node &made = m_nodes[size_t(node)];
            made.data = made.durableData = entry.bytes;
            made.changedNs = made.durableChangedNs = entry.modifiedNs;
        }
        for (Node &node : m_nodes)
            node.durableEntries = node.entries;
    }

    // Which kind of sync an operation was. DurableModel counts each kind and takes a cut for every
    // one that is not Nothing.
    enum class Synced { Nothing, File, Folder, Everything };

    Synced apply(const Operation &op)
    {
        using Kind = Operation::Kind;
        m_now = op.whenNs;
        switch (op.kind) {
        case Kind::Open: {
            int node = -1;
            // An O_TMPFILE file has no name. It can only be reached by its descriptor until
            // LinkOpenFile names it.
            if ((op.flags & O_TMPFILE) == O_TMPFILE) {
                node = newNode(Entry::Kind::File);
            } else {
                node = find(op.path);
                // Creating adds only a live entry. The name becomes durable only when its folder
                // is synced.
                if (node < 0 && (op.flags & O_CREAT))
                    node = create(op.path, Entry::Kind::File, true);
                if (node < 0) {
                    problem(op, QStringLiteral("the path is not in the model"));
                    return Synced::Nothing;
                }
                // O_TRUNC has no effect on a read-only open.
                if ((op.flags & O_TRUNC) && (op.flags & O_ACCMODE) != O_RDONLY)
                    setData(node, {});
            }
            // O_SYNC includes O_DSYNC.
            m_descriptors[op.fd] = {node, (op.flags & O_DSYNC) != 0};
            break;
        }
        case Kind::Close:
            m_descriptors.erase(op.fd);
            break;
        case Kind::Duplicate:
            // The copy shares the node and the synchronous flag of the original.
            if (open(op) >= 0)
                m_descriptors[op.otherFd] = m_descriptors[op.fd];
            break;
        case Kind::Write:
            if (const int node = openFile(op); node >= 0) {
                // In place: a container grows by many appends.
                Node &file = m_nodes[size_t(node)];
                // Changes the live bytes only.
                writeInto(file.data, op.offset, op.bytes);
                file.changedNs = m_now;
                // A synchronous write makes its own bytes durable, not what
                // earlier writes left unsynced.
                if (m_descriptors[op.fd].synchronous || (op.flags & (RWF_DSYNC | RWF_SYNC))) {
                    // Only these bytes are copied into the durable data. Earlier unsynced writes
                    // stay volatile.
                    writeInto(file.durableData, op.offset, op.bytes);
                    file.durableChangedNs = m_now;
                    return Synced::File;
                }
            }
            break;
        case Kind::SetContents:
            // The bytes read back after a clone or an allocation replace the whole live contents.
            if (const int node = openFile(op); node >= 0)
                setData(node, op.bytes);
            break;
        case Kind::Truncate:
            if (const int node = openFile(op); node >= 0)
                truncate(node, op.length);
            break;
        case Kind::TruncatePath:
            if (const int node = existing(op, op.path); node >= 0)
                truncate(node, op.length);
            break;
        case Kind::Sync: {
            // One makeDurable serves both cases. It copies a file's data and time, and a folder's
            // entries.
            const int node = open(op);
            if (node < 0)
                return Synced::Nothing;
            makeDurable(m_nodes[size_t(node)]);
            return m_nodes[size_t(node)].kind == Entry::Kind::Folder ? Synced::Folder : Synced::File;
        }
        case Kind::SyncAll:
            // Makes every node durable, including nodes that no name reaches any more.
            for (Node &node : m_nodes)
                makeDurable(node);
            return Synced::Everything;
        case Kind::Rename:
            rename(op);
            break;
        case Kind::Remove:
            // Drops the name only. The node stays reachable through other names or open
            // descriptors.
            if (Node *parent = parentFor(op, op.path); parent && !parent->entries.erase(name(op.path)))
                problem(op, QStringLiteral("the path is not in the model"));
            break;
        case Kind::MakeFolder:
            if (create(op.path, Entry::Kind::Folder, true) < 0)
                problem(op, QStringLiteral("its parent folder is not in the model"));
            break;
        case Kind::Link:
            if (const int node = existing(op, op.path); node >= 0)
                addName(op, op.otherPath, node);
            break;
        case Kind::LinkOpenFile:
            if (const int node = open(op); node >= 0)
                addName(op, op.otherPath, node);
            break;
        case Kind::Symlink:
            // A link's target is durable as soon as the link exists, but its name becomes durable
            // only when its folder is synced.
            if (const int node = create(op.path, Entry::Kind::Link, true); node >= 0)
                m_nodes[size_t(node)].data = m_nodes[size_t(node)].durableData = op.bytes;
            else
                problem(op, QStringLiteral("its parent folder is not in the model"));
            break;
        case Kind::Adopt:
            // The adopted tree is sorted, so each folder is created before its contents. The first
            // failure stops the loop. Adopted data stays volatile until a sync.
            for (const auto &[path, entry] : op.adopted) {
                const int node = create(path, entry.kind, true);
                if (node < 0) {
                    problem(op, QStringLiteral("its parent folder is not in the model"));
                    break;
                }
                m_nodes[size_t(node)].data = entry.bytes;
            }
            break;
        case Kind::Unsupported:
            problem(op, QString());
            break;
        }
        return Synced::Nothing;
    }

    // Each root is walked through either the live entries or the durable ones. A root that was
    // never made gives nothing.
    Tree tree(bool durable) const
    {
        Tree result;
        for (const auto &[root, node] : m_roots) {
            if (node >= 0)
                add(result, root, node, durable);
        }
        return result;
    }

private:
    // Each node keeps a live and a durable copy of its data, time and entries.
    struct Node
    {
        Entry::Kind kind = Entry::Kind::File;
        QByteArray data; // a file's bytes, a link's target
        QByteArray durableData;
        qint64 changedNs = 0;
        qint64 durableChangedNs = 0;
        std::map<QString, int> entries; // a folder's
        std::map<QString, int> durableEntries;
    };

    static QString name(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

    // Puts `bytes` at `offset`; a file written past its end reads zeros in
    // between.
    static void writeInto(QByteArray &data, qint64 offset, const QByteArray &bytes)
    {
        // For example, with data "abc", offset 5 and bytes "xy", end is 7. Four zeros are
        // appended, then "xy" replaces positions 5 and 6.
        const qint64 end = offset + bytes.size();
        if (data.size() < end)
            data.append(QByteArray(end - data.size(), '\0'));
        data.replace(offset, bytes.size(), bytes);
    }

    void problem(const Operation &op, const QString &why)
    {
        m_problems << (why.isEmpty() ? op.describe() : op.describe() + QStringLiteral(": ") + why);
    }

    // A new node's live and durable times both start at the current operation's time.
    int newNode(Entry::Kind kind)
    {
        Node node;
        node.kind = kind;
        node.changedNs = node.durableChangedNs = m_now;
        m_nodes.push_back(std::move(node));
        return int(m_nodes.size() - 1);
    }

    // Walks from the root through live entries, one name at a time. It returns -1 once a name is
    // missing. A file has no entries, so a path that continues below a file also gives -1.
    int find(const QString &path) const
    {
        const QStringList parts = path.split(u'/');
        const auto root = m_roots.find(parts.first());
        int node = root == m_roots.end() ? -1 : root->second;
        for (qsizetype i = 1; i < parts.size() && node >= 0; ++i) {
            const auto &entries = m_nodes[size_t(node)].entries;
            const auto found = entries.find(parts.at(i));
            node = found == entries.end() ? -1 : found->second;
        }
        return node;
    }

    // The folder that holds `path`; null (and a problem) when there is none.
    Node *parentFor(const Operation &op, const QString &path)
    {
        // A path without a slash is a root. Roots cannot be removed, renamed or given names.
        const qsizetype slash = path.lastIndexOf(u'/');
        const int parent = slash < 0 ? -1 : find(path.left(slash));
        if (parent < 0 || m_nodes[size_t(parent)].kind != Entry::Kind::Folder) {
            problem(op, slash < 0 ? QStringLiteral("a root itself cannot change")
                                  : QStringLiteral("its folder is not in the model"));
            return nullptr;
        }
        return &m_nodes[size_t(parent)];
    }

    // A new node named `path`, or -1 when its folder is missing. At the start
    // (`during` false) the roots are made this way too.
    int create(const QString &path, Entry::Kind kind, bool during)
    {
        // During replay, a root is never created. At the start, only names listed as roots become
        // roots.
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash < 0) {
            if (during || !m_roots.count(path))
                return -1;
            return m_roots[path] = newNode(kind);
        }
        const int parent = find(path.left(slash));
        if (parent < 0 || m_nodes[size_t(parent)].kind != Entry::Kind::Folder)
            return -1;
        const int node = newNode(kind);
        m_nodes[size_t(parent)].entries[name(path)] = node;
        return node;
    }

    int existing(const Operation &op, const QString &path)
    {
        const int node = find(path);
        if (node < 0)
            problem(op, QStringLiteral("the path is not in the model"));
        return node;
    }

    // The node open on op.fd. A descriptor the model never saw opened is reported as a problem.
    int open(const Operation &op)
    {
        const auto found = m_descriptors.find(op.fd);
        if (found != m_descriptors.end())
            return found->second.node;
        problem(op, QStringLiteral("the descriptor was never opened"));
        return -1;
    }

    // Writes and truncation need a regular file. Using a descriptor open on a folder or a link is
    // reported as a problem.
    int openFile(const Operation &op)
    {
        const int node = open(op);
        if (node >= 0 && m_nodes[size_t(node)].kind != Entry::Kind::File) {
            problem(op, QStringLiteral("not a file"));
            return -1;
        }
        return node;
    }

    void addName(const Operation &op, const QString &path, int node)
    {
        // An existing name is overwritten.
        if (Node *parent = parentFor(op, path))
            parent->entries[name(path)] = node;
    }

    void setData(int node, const QByteArray &data)
    {
        m_nodes[size_t(node)].data = data;
        m_nodes[size_t(node)].changedNs = m_now;
    }

    // A shorter length cuts the data. A longer one pads it with zeros. For example, "abc"
    // truncated to 5 becomes "abc\0\0".
    void truncate(int node, qint64 length)
    {
        QByteArray data = m_nodes[size_t(node)].data;
        if (length < data.size())
            data.truncate(length);
        else
            data.append(QByteArray(length - data.size(), '\0'));
        setData(node, data);
    }

    static void makeDurable(Node &node)
    {
        node.durableData = node.data;
        node.durableChangedNs = node.changedNs;
        node.durableEntries = node.entries;
    }

    // Only live entries change. The new names become durable only when both folders are synced.
    void rename(const Operation &op)
    {
        Node *from = parentFor(op, op.path);
        Node *to = parentFor(op, op.otherPath);
        if (!from || !to)
            return;
        const QString fromName = name(op.path);
        const QString toName = name(op.otherPath);
        const auto moving = from->entries.find(fromName);
        if (moving == from->entries.end()) {
            problem(op, QStringLiteral("the path is not in the model"));
            return;
        }
        const int node = moving->second;
        // An exchange swaps the nodes under the two names, and both names must exist.
        if (op.flags & RENAME_EXCHANGE) {
            const auto other = to->entries.find(toName);
            if (other == to->entries.end()) {
                problem(op, QStringLiteral("the other path is not in the model"));
                return;
            }
            moving->second = other->second;
            other->second = node;
            return;
        }
        from->entries.erase(moving);
        to->entries[toName] = node;
    }

    // Folders carry no bytes. A node reachable through two names appears under both paths.
    void add(Tree &tree, const QString &path, int index, bool durable) const
    {
        const Node &node = m_nodes[size_t(index)];
        Entry entry;
        entry.kind = node.kind;
        if (node.kind != Entry::Kind::Folder)
            entry.bytes = durable ? node.durableData : node.data;
        entry.modifiedNs = durable ? node.durableChangedNs : node.changedNs;
        tree[path] = entry;
        for (const auto &[name, child] : durable ? node.durableEntries : node.entries)
            add(tree, path + u'/' + name, child, durable);
    }

    QStringList &m_problems;
    std::vector<Node> m_nodes;
    std::map<QString, int> m_roots;
    struct Descriptor
    {
        int node = -1;
        bool synchronous = false; // opened with O_SYNC or O_DSYNC: each write's bytes are durable
    };
    std::map<int, Descriptor> m_descriptors;
    // The time of the operation being applied, given to nodes made or changed by it.
    qint64 m_now = 0;
};

} // namespace

// Cut 0 is the durable state before any operation. Each sync adds a cut with its number, its
// description, its operation's index and the durable tree at that point. m_volatile is the live
// tree after the last operation.
DurableModel::DurableModel(const Record &record) : m_base(record.base), m_roots(record.roots)
{
    Replay replay(record, m_problems);
    m_cuts.push_back({0, QString(), -1, replay.tree(true)});
    int syncs = 0;
    for (size_t i = 0; i < record.operations.size(); ++i) {
        const Operation &op = record.operations[i];
        const Replay::Synced synced = replay.apply(op);
        if (synced == Replay::Synced::Nothing)
            continue;
        // Increments the counter that matches the kind of sync.
        ++(synced == Replay::Synced::File     ? m_fileSyncs
           : synced == Replay::Synced::Folder ? m_folderSyncs
                                              : m_wholeSyncs);
        m_cuts.push_back({++syncs, op.describe(), int(i), replay.tree(true)});
    }
    m_volatile = replay.tree(false);
}

QString DurableModel::checkAgainstDisk() const
{
    QStringList lines;
    if (!m_problems.isEmpty())
        lines << QStringLiteral("operations the model could not follow:") << m_problems;
    const QString differences = treeDifferences(m_volatile, readTree(m_base, m_roots));
    if (!differences.isEmpty())
        lines << QStringLiteral("the disk differs from the record (a call went unseen):") << differences;
    return lines.join(u'\n');
}

} // namespace durablefs

// ---------------------------------------------------------------------------
// The stand-ins. Each makes the real call, then, while a recorder is active
// and the call succeeded below its roots, notes what it did. On this 64-bit
// system each "64" call is the same call as the one without.

static_assert(sizeof(off_t) == sizeof(off64_t));

using durablefs::noteOnDescriptor;
using durablefs::notePathOperation;
using Kind = durablefs::Operation::Kind;

extern "C" {

// With the fortify macro undefined, the headers do not declare these. Callers built with
// fortification still reach open through them.
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);

} // extern "C"

namespace {

// The C library's own definition of `name`, found once.
#define REAL(name, type) static const auto real = durablefs::next<type>(#name)

// Makes the real call; while a recorder is active, `note` then sees its
// result, and the caller still sees the call's errno.
template <typename RealCall, typename Note> auto passOn(const RealCall &realCall, const Note &note)
{
    // The Call is held across both the real call and the note, so no other thread's call is noted
    // in between.
    const durablefs::Call call;
    const auto result = realCall();
    if (call.recording()) {
        const durablefs::KeepErrno keep;
        note(result);
    }
    return result;
}

// The mode argument exists only with O_CREAT or O_TMPFILE, and reading it otherwise is undefined
// behaviour. Variadic arguments are promoted, so it is read as an int.
mode_t modeArgument(int flags, va_list arguments)
{
    return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode_t(va_arg(arguments, int)) : 0;
}

// Every open variant ends here, so every kind of open is noted the same way.
int openAt(int dirfd, const char *path, int flags, mode_t mode)
{
    REAL(openat, int (*)(int, const char *, int, ...));
    return passOn([&] { return real(dirfd, path, flags, mode); },
                  [&](int fd) {
                      if (fd >= 0)
                          durablefs::noteOpened(fd, dirfd, path, flags);
                  });
}

// `offset` -1: at the descriptor's position.
ssize_t noteWritten(ssize_t written, int fd, qint64 offset, const std::function<QByteArray()> &bytes,
                    int flags = 0)
{
    // The bytes are built only for a tracked descriptor and a positive result.
    if (written > 0 && durablefs::trackedPath(fd))
        durablefs::noteWrite(fd, offset >= 0 ? offset : durablefs::startOfLastWrite(fd, written), bytes(),
                             flags);
    return written;
}

// For pwritev2 and writev, an offset of -1 means the descriptor's current position. noteWritten
// then works out where the write began.
ssize_t writeVector(int fd, const iovec *vector, int count, off_t offset, int flags)
{
    REAL(pwritev2, ssize_t(*)(int, const iovec *, int, off_t, int));
    return passOn([&] { return real(fd, vector, count, offset, flags); },
                  [&](ssize_t written) {
                      noteWritten(
                          written, fd, offset, [&] { return durablefs::gather(vector, count, written); },
                          flags);
                  });
}

// What a copy into `out` wrote there, read back.
ssize_t noteCopied(ssize_t written, int out, qint64 offset)
{
    // The source bytes are not in memory, so they are read back from out.
    const qint64 start = offset >= 0 ? offset : qint64(::lseek(out, 0, SEEK_CUR)) - qint64(written);
    return noteWritten(written, out, start, [&] { return durablefs::readBack(out, start, written); });
}

// After a successful clone or allocation, the target's whole contents are read back and noted as
// SetContents.
void noteWholeContents(int result, int fd)
{
    if (result == 0 && durablefs::trackedPath(fd))
        noteOnDescriptor(Kind::SetContents, fd, 0, durablefs::readBack(fd, 0, -1));
}

// Only successful syncs are noted.
int noteSynced(int result, int fd)
{
    if (result == 0)
        noteOnDescriptor(Kind::Sync, fd);
    return result;
}

// Only successful path calls are noted.
int withPath(int result, Kind kind, int dirfd, const char *path, const QByteArray &bytes = {})
{
    if (result == 0)
        notePathOperation(kind, dirfd, path, bytes);
    return result;
}

int renameAt(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    REAL(renameat2, int (*)(int, const char *, int, const char *, unsigned int));
    return passOn([&] { return real(fromDir, from, toDir, to, flags); },
                  [&](int result) {
                      if (result == 0)
                          durablefs::noteRenamed(fromDir, from, toDir, to, flags);
                  });
}

int linkAt(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    REAL(linkat, int (*)(int, const char *, int, const char *, int));
    return passOn([&] { return real(fromDir, from, toDir, to, flags); },
                  [&](int result) {
                      if (result == 0)
                          durablefs::noteLinked(fromDir, from, toDir, to, flags);
                  });
}

// A negative result means the duplication failed and nothing is noted.
int duplicated(int result, int fd, int copy)
{
    if (result >= 0)
        durablefs::noteDuplicate(fd, copy);
    return result;
}

} // namespace

extern "C" {

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(dirfd, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(AT_FDCWD, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openAt(dirfd, path, flags, mode);
}

// These entry points are reached without a mode argument, so 0 is passed.
int __open_2(const char *path, int flags)
{
    return openAt(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char *path, int flags)
{
    return openAt(AT_FDCWD, path, flags, 0);
}
int __openat_2(int dirfd, const char *path, int flags)
{
    return openAt(dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char *path, int flags)
{
    return openAt(dirfd, path, flags, 0);
}
// Equals an open that creates, writes only and truncates.
int creat(const char *path, mode_t mode)
{
    return openAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char *path, mode_t mode)
{
    return creat(path, mode);
}

int close(int fd)
{
    REAL(close, int (*)(int));
    // The number is free again even when close reports an error.
    return passOn([&] { return real(fd); }, [&](int) { durablefs::noteClosed(fd); });
}

int dup(int fd) noexcept
{
    REAL(dup, int (*)(int));
    // dup's result is the copy's number.
    return passOn([&] { return real(fd); }, [&](int copy) { duplicated(copy, fd, copy); });
}

int dup2(int fd, int copy) noexcept
{
    REAL(dup2, int (*)(int, int));
    return passOn([&] { return real(fd, copy); }, [&](int result) { duplicated(result, fd, copy); });
}

int dup3(int fd, int copy, int flags) noexcept
{
    REAL(dup3, int (*)(int, int, int));
    return passOn([&] { return real(fd, copy, flags); }, [&](int result) { duplicated(result, fd, copy); });
}

// Offset -1 means the write began at the position it left, less the bytes written.
ssize_t write(int fd, const void *data, size_t size)
{
    REAL(write, ssize_t(*)(int, const void *, size_t));
    return passOn([&] { return real(fd, data, size); },
                  [&](ssize_t written) {
                      noteWritten(written, fd, -1,
                                  [&] { return QByteArray(static_cast<const char *>(data), written); });
                  });
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    REAL(pwrite, ssize_t(*)(int, const void *, size_t, off_t));
    return passOn([&] { return real(fd, data, size, offset); },
                  [&](ssize_t written) {
                      noteWritten(written, fd, offset,
                                  [&] { return QByteArray(static_cast<const char *>(data), written); });
                  });
}

ssize_t pwrite64(int fd, const void *data, size_t size, off64_t offset)
{
    return pwrite(fd, data, size, offset);
}
ssize_t writev(int fd, const iovec *vector, int count)
{
    return writeVector(fd, vector, count, -1, 0);
}
ssize_t pwritev(int fd, const iovec *vector, int count, off_t offset)
{
    return writeVector(fd, vector, count, offset, 0);
}
ssize_t pwritev64(int fd, const iovec *vector, int count, off64_t offset)
{
    return writeVector(fd, vector, count, offset, 0);
}
ssize_t pwritev2(int fd, const iovec *vector, int count, off_t offset, int flags)
{
    return writeVector(fd, vector, count, offset, flags);
}
ssize_t pwritev64v2(int fd, const iovec *vector, int count, off64_t offset, int flags)
{
    return writeVector(fd, vector, count, offset, flags);
}

// The offset is taken before the call, because the call advances *outOffset.
ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t length,
                        unsigned int flags)
{
    REAL(copy_file_range, ssize_t(*)(int, off64_t *, int, off64_t *, size_t, unsigned int));
    const qint64 at = outOffset ? qint64(*outOffset) : -1;
    return passOn([&] { return real(in, inOffset, out, outOffset, length, flags); },
                  [&](ssize_t written) { noteCopied(written, out, at); });
}

// The output is always written at out's current position, so the start is found from there.
ssize_t sendfile(int out, int in, off_t *inOffset, size_t count) noexcept
{
    REAL(sendfile, ssize_t(*)(int, int, off_t *, size_t));
    return passOn([&] { return real(out, in, inOffset, count); },
                  [&](ssize_t written) { noteCopied(written, out, -1); });
}

ssize_t sendfile64(int out, int in, off64_t *inOffset, size_t count) noexcept
{
    return sendfile(out, in, inOffset, count);
}

// A clone (QFile::copy tries FICLONE first) replaces the target's bytes.
int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    // The single argument is passed on unchanged.
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    REAL(ioctl, int (*)(int, unsigned long, ...));
    return passOn([&] { return real(fd, request, argument); },
                  [&](int result) {
                      if (request == FICLONE || request == FICLONERANGE)
                          noteWholeContents(result, fd);
                  });
}

// An allocation can change the length, so the whole contents are read back.
int fallocate(int fd, int mode, off_t offset, off_t length)
{
    REAL(fallocate, int (*)(int, int, off_t, off_t));
    return passOn([&] { return real(fd, mode, offset, length); },
                  [&](int result) { noteWholeContents(result, fd); });
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    return fallocate(fd, mode, offset, length);
}

int posix_fallocate(int fd, off_t offset, off_t length)
{
    REAL(posix_fallocate, int (*)(int, off_t, off_t));
    return passOn([&] { return real(fd, offset, length); },
                  [&](int result) { noteWholeContents(result, fd); });
}

int posix_fallocate64(int fd, off64_t offset, off64_t length)
{
    return posix_fallocate(fd, offset, length);
}

// Notes the new length. The model pads or cuts the data to match.
int ftruncate(int fd, off_t length) noexcept
{
    REAL(ftruncate, int (*)(int, off_t));
    return passOn([&] { return real(fd, length); },
                  [&](int result) {
                      if (result == 0)
                          noteOnDescriptor(Kind::Truncate, fd, 0, {}, length);
                  });
}

int ftruncate64(int fd, off64_t length) noexcept
{
    return ftruncate(fd, length);
}

// Paths outside the roots are not noted.
int truncate(const char *path, off_t length) noexcept
{
    REAL(truncate, int (*)(const char *, off_t));
    return passOn([&] { return real(path, length); },
                  [&](int result) {
                      if (result == 0)
                          notePathOperation(Kind::TruncatePath, AT_FDCWD, path, {}, length);
                  });
}

int truncate64(const char *path, off64_t length) noexcept
{
    return truncate(path, length);
}

// fsync and fdatasync are both noted as Sync, and the model treats them the same way.
int fsync(int fd)
{
    REAL(fsync, int (*)(int));
    return passOn([&] { return real(fd); }, [&](int result) { noteSynced(result, fd); });
}

int fdatasync(int fd)
{
    REAL(fdatasync, int (*)(int));
    return passOn([&] { return real(fd); }, [&](int result) { noteSynced(result, fd); });
}

// A successful syncfs counts as syncing everything.
int syncfs(int fd) noexcept
{
    REAL(syncfs, int (*)(int));
    return passOn([&] { return real(fd); },
                  [&](int result) {
                      if (result == 0)
                          durablefs::noteSyncAll();
                  });
}

// sync returns no result, so it is always noted.
void sync() noexcept
{
    REAL(sync, void (*)());
    passOn(
        [&] {
            real();
            return 0;
        },
        [&](int) { durablefs::noteSyncAll(); });
}

int rename(const char *from, const char *to) noexcept
{
    return renameAt(AT_FDCWD, from, AT_FDCWD, to, 0);
}
int renameat(int fromDir, const char *from, int toDir, const char *to) noexcept
{
    return renameAt(fromDir, from, toDir, to, 0);
}
int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) noexcept
{
    return renameAt(fromDir, from, toDir, to, flags);
}

// unlink and rmdir both go through here.
int unlinkat(int dirfd, const char *path, int flags) noexcept
{
    REAL(unlinkat, int (*)(int, const char *, int));
    return passOn([&] { return real(dirfd, path, flags); },
                  [&](int result) { withPath(result, Kind::Remove, dirfd, path); });
}

int unlink(const char *path) noexcept
{
    return unlinkat(AT_FDCWD, path, 0);
}
int rmdir(const char *path) noexcept
{
    return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

// Any file call made inside the real remove is not noted again, because this thread's t_noting is
// set while the Call is held.
int remove(const char *path) noexcept
{
    REAL(remove, int (*)(const char *));
    return passOn([&] { return real(path); },
                  [&](int result) { withPath(result, Kind::Remove, AT_FDCWD, path); });
}

int mkdirat(int dirfd, const char *path, mode_t mode) noexcept
{
    REAL(mkdirat, int (*)(int, const char *, mode_t));
    return passOn([&] { return real(dirfd, path, mode); },
                  [&](int result) { withPath(result, Kind::MakeFolder, dirfd, path); });
}

int mkdir(const char *path, mode_t mode) noexcept
{
    return mkdirat(AT_FDCWD, path, mode);
}

int link(const char *from, const char *to) noexcept
{
    return linkAt(AT_FDCWD, from, AT_FDCWD, to, 0);
}
int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) noexcept
{
    return linkAt(fromDir, from, toDir, to, flags);
}

// The link's target text goes with the operation as its bytes.
int symlinkat(const char *target, int dirfd, const char *path) noexcept
{
    REAL(symlinkat, int (*)(const char *, int, const char *));
    return passOn([&] { return real(target, dirfd, path); },
                  [&](int result) { withPath(result, Kind::Symlink, dirfd, path, QByteArray(target)); });
}

int symlink(const char *target, const char *path) noexcept
{
    return symlinkat(target, AT_FDCWD, path);
}

} // extern "C"
