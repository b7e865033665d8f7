#include "installer/journal.h"

#include "installer/runlock.h"
#include "installer/script.h"
#include "packages/yilpackage.h"
#include "platform/core/asciitext.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Journal lines, fields separated by tabs, each line ended by "\n"; texts
// percent-encoded so that no tab, comma or line end occurs inside a field:
//   KOXJOURNAL2 <container length> <run> <installed-as> <game folder>
//   I <container length> <guard> <inverse line>          a recorded line
//   W <container length>                                 the last line taken back
//   S <path>                                             a temporary file about to be made
//   U <container length> <change> <path> <state after>   an uninstall rewrites a file whole
//   D                                                    recovery stored the script
// The run is "install" or "uninstall". The length is the container's size
// when the line was written: bytes after the last one belong to backups
// whose changes were never made. The guard is "-" or
// "<R|C|P|M>,<change>,<path>,<state before>" (ChangeKind Replace, Create,
// Rewrite, PutInPlace). A line without its "\n" was cut off by the end
// of the run and counts as not there.
//
// An uninstall journal that recovery finds with U lines while its container
// is still there is kept, with its header and U lines only, for the next
// run of that uninstall.
//
// The last version wrote "KOXJOURNAL1 <length> <installed-as> <game folder>
// <start time>", guards "<path>,<identity>" of rewritten files, and no S
// lines: its journals are still recovered, and as they name no temporary
// files, none is removed for them.

namespace {

const QByteArray kMagic = "KOXJOURNAL2";
const QByteArray kLastVersionMagic = "KOXJOURNAL1";
const QByteArray kInstallRun = "install";
const QByteArray kUninstallRun = "uninstall";
const QByteArray kAbsent = "absent";

QByteArray encode(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

QString decode(const QByteArray &field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

qint64 fileLength(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_size) : 0;
}

void syncFolderOf(const QString &path)
{
    syncFolder(QFileInfo(path).absolutePath());
}

// How an entry stands. A file by its device, inode, size and times: a
// replacement by rename always brings another inode (the form is the last
// version's, whose guards compare with it). A folder by its device and inode
// only, as its times change with every name added or removed in it.
QByteArray entryState(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return kAbsent;
    if (S_ISDIR(status.st_mode))
        return "folder," + QByteArray::number(qulonglong(status.st_dev)) + ',' +
               QByteArray::number(qulonglong(status.st_ino));
    return QByteArray::number(qulonglong(status.st_dev)) + ',' +
           QByteArray::number(qulonglong(status.st_ino)) + ',' +
           QByteArray::number(qlonglong(status.st_size)) + ',' +
           QByteArray::number(qlonglong(status.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(status.st_mtim.tv_nsec)) + ',' +
           QByteArray::number(qlonglong(status.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(status.st_ctim.tv_nsec));
}

// The state of a file of the bytes whose MD5 digest is `digest`.
QByteArray stateOfDigest(const QByteArray &digest)
{
    return "md5:" + digest.toHex();
}

// A file written in place keeps its inode, and its times may not move
// within the clock's tick; a rewrite through a temporary file always gets a
// new inode, made or not once the power is back: its bytes tell.
QByteArray contentState(const QString &path)
{
    QCryptographicHash digest(QCryptographicHash::Md5);
    try {
        FileInPieces file(path);
        QByteArray piece;
        while (file.readInto(piece)) {
            digest.addData(piece);
            piece.resize(0);
        }
    } catch (const KoxError &) {
        return kAbsent;
    }
    return stateOfDigest(digest.result());
}

QByteArray stateOf(ChangeKind kind, const QString &path)
{
    return kind == ChangeKind::Rewrite ? contentState(path) : entryState(path);
}

const char kKindLetters[] = {'R', 'C', 'P', 'M'}; // in the order of ChangeKind

QByteArray encodeGuard(const std::optional<ChangeGuard> &guard)
{
    if (!guard)
        return "-";
    return kKindLetters[int(guard->kind)] + (',' + QByteArray::number(guard->change)) + ',' +
           encode(guard->path) + ',' + guard->before;
}

std::optional<ChangeGuard> decodeGuard(const QByteArray &field)
{
    const QByteArrayList parts = field.split(',');
    if (parts.size() < 4 || parts.at(0).size() != 1)
        return std::nullopt;
    const char *letter = std::find(std::begin(kKindLetters), std::end(kKindLetters), parts.at(0).at(0));
    if (letter == std::end(kKindLetters))
        return std::nullopt;
    const qsizetype stateStart = parts.at(0).size() + parts.at(1).size() + parts.at(2).size() + 3;
    return ChangeGuard{ChangeKind(letter - kKindLetters), decode(parts.at(2)), parts.at(1).toInt(),
                       field.mid(stateStart)};
}

// The last version's guard "<path>,<identity>": a rewrite, each its own change.
std::optional<ChangeGuard> decodeLastVersionGuard(const QByteArray &field, int change)
{
    const qsizetype comma = field.indexOf(',');
    if (field == "-" || comma <= 0)
        return std::nullopt;
    return ChangeGuard{ChangeKind::Replace, decode(field.left(comma)), change, field.mid(comma + 1)};
}

void writeAll(int descriptor, const QByteArray &bytes, const QString &path)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw KoxError::cannotWrite(path);
        done += written;
    }
}

struct Recorded
{
    QString line;
    std::optional<ChangeGuard> guard;
    qint64 containerLength = 0; // when the line was written: its backups lie before
};

struct JournalContents
{
    bool valid = false;
    bool install = true;
    qint64 containerLength = 0; // as of the last complete line
    bool containerExisted = false;
    QString installedAs;
    QList<Recorded> lines; // oldest first
    QStringList scratchFiles;
    QList<InstallJournal::Rewrite> rewrites; // uninstall runs
    QByteArray rewriteNotes;                 // the header and the U lines, as written
    bool onlyRewriteNotes = true;            // no other line follows the header
    bool scriptStored = false;               // by a recovery cut short
    qint64 trustedLength = 0;  // bytes up to the end of the last line read
};

JournalContents readJournal(const QString &path)
{
    JournalContents contents;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KoxError::cannotOpen(path);
    QByteArrayList lines = file.readAll().split('\n');
    lines.removeLast(); // the part after the last "\n": empty, or cut off
    if (lines.isEmpty())
        return contents;
    const QByteArray headerLine = lines.takeFirst();
    const QByteArrayList header = headerLine.split('\t');
    const bool lastVersion = header.size() == 5 && header.at(0) == kLastVersionMagic;
    if (!lastVersion && (header.size() != 5 || header.at(0) != kMagic))
        return contents;
    contents.valid = true;
    contents.containerLength = header.at(1).toLongLong();
    contents.containerExisted = contents.containerLength > 0;
    contents.install = lastVersion || header.at(2) == kInstallRun;
    contents.installedAs = decode(header.at(lastVersion ? 2 : 3));
    contents.trustedLength = headerLine.size() + 1;
    contents.rewriteNotes = headerLine + '\n';
    for (const QByteArray &line : std::as_const(lines)) {
        const QByteArrayList fields = line.split('\t');
        const qint64 lineEnd = contents.trustedLength + line.size() + 1;
        if (fields.size() == 5 && fields.at(0) == "U" && !contents.install) {
            contents.rewrites.append({fields.at(2).toInt(), decode(fields.at(3)), fields.at(4)});
            contents.rewriteNotes += line + '\n';
            contents.trustedLength = lineEnd;
            continue;
        }
        contents.onlyRewriteNotes = false;
        if (fields.size() == 4 && fields.at(0) == "I") {
            const int index = int(contents.lines.size());
            contents.lines.append(
                {decode(fields.at(3)),
                 lastVersion ? decodeLastVersionGuard(fields.at(2), index) : decodeGuard(fields.at(2)),
                 fields.at(1).toLongLong()});
        } else if (fields.size() == 2 && fields.at(0) == "W") {
            if (!contents.lines.isEmpty())
                contents.lines.removeLast();
        } else if (fields.size() == 2 && fields.at(0) == "S" && !lastVersion) {
            contents.scratchFiles.append(decode(fields.at(1)));
            contents.trustedLength = lineEnd;
            continue;
        } else if (line == "D") {
            contents.scriptStored = true;
            contents.trustedLength = lineEnd;
            continue;
        } else {
            break; // not written by us: trust nothing after it
        }
        contents.containerLength = fields.at(1).toLongLong();
        contents.trustedLength = lineEnd;
    }
    return contents;
}

// Whether the change behind a guarded line happened: its path no longer
// stands as it did before. A creation counts only once something is there,
// a staged file only once it is gone (not while its permissions are set).
bool changeMade(const ChangeGuard &guard)
{
    const QByteArray now = stateOf(guard.kind, guard.path);
    switch (guard.kind) {
    case ChangeKind::Create:
        return now != guard.before && now != kAbsent;
    case ChangeKind::PutInPlace:
        return now == kAbsent;
    default:
        return now != guard.before;
    }
}

// The lines, newest first, less those whose change was never made: the
// uninstall would fail on them ("No file to Delete", "destination folder
// already exists") or undo an edit that never happened. A run makes a
// change before it touches the same path again, so only the newest change
// of each path can be one that was not made; the lines of one change are
// judged together, each by its own kind.
QStringList linesOfChangesMade(const QList<Recorded> &lines)
{
    QHash<QString, int> newest;
    for (const Recorded &recorded : lines) {
        if (recorded.guard) {
            int &change = newest[recorded.guard->path];
            change = std::max(change, recorded.guard->change);
        }
    }
    QStringList made;
    for (const Recorded &recorded : lines) {
        const std::optional<ChangeGuard> &guard = recorded.guard;
        if (!guard || guard->change != newest.value(guard->path) || changeMade(*guard))
            made.prepend(recorded.line);
    }
    return made;
}

// Removes the temporary files a journal names, and only files of our own
// form there: a damaged journal never removes another. Their folders are
// synced, so that none comes back once the journal is gone.
void removeScratchFiles(const QStringList &paths)
{
    QSet<QString> folders;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!AtomicFileWriter::isScratchName(info.fileName()) || info.isSymLink() || !info.isFile())
            continue;
        QFile::remove(path);
        folders.insert(info.absolutePath());
    }
    for (const QString &folder : std::as_const(folders))
        syncFolder(folder);
}

// Notes in the journal, after the last line it trusts, that the container
// holds the uninstall script made of it: the staged files that told some
// lines go next, and a recovery cut short after that must not judge those
// lines again.
void markScriptStored(const QString &journalPath, qint64 trustedLength)
{
    const int descriptor = ::open(QFile::encodeName(journalPath).constData(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw KoxError::cannotOpen(journalPath);
    const bool written = ::ftruncate(descriptor, trustedLength) == 0 &&
                         ::pwrite(descriptor, "D\n", 2, trustedLength) == 2 && ::fdatasync(descriptor) == 0;
    ::close(descriptor);
    if (!written)
        throw KoxError::cannotWrite(journalPath);
}

// Makes the container hold the uninstall script of what the journal's run
// did, durable (bytes and name) before the journal says so.
void storeRecoveredScript(const QString &containerPath, const JournalContents &journal)
{
    const bool existed = QFileInfo::exists(containerPath);
    const qint64 length = existed ? fileLength(containerPath) : 0;
    // A line written when the container was longer than it is now names
    // backups that never reached the disk: as each line comes after its
    // backups are durable, neither did its change (a journal of the last
    // version, or a container damaged since, gives such lines).
    QList<Recorded> backedUp;
    for (const Recorded &recorded : journal.lines) {
        if (recorded.containerLength <= length)
            backedUp.append(recorded);
    }
    // Judged before the staged files go, as some lines are told by them.
    const QStringList inverseLines = linesOfChangesMade(backedUp);
    const bool cut = length > journal.containerLength;
    if (cut) {
        QFile container(containerPath);
        if (!container.resize(journal.containerLength))
            throw KoxError::cannotWrite(containerPath);
    }
    if (!inverseLines.isEmpty()) {
        ContainerWriter(containerPath)
            .addData(ScriptLinesToBytes(UninstallScriptLines(inverseLines, journal.installedAs)),
                     QString::fromLatin1(kUninstallScriptMember), MemberNaming::Exact);
        syncFile(containerPath);
        if (!existed)
            syncFolderOf(containerPath);
    } else if (!journal.containerExisted) {
        // Nothing was changed, and the container is this run's own.
        if (existed) {
            QFile::remove(containerPath);
            syncFolderOf(containerPath);
        }
    } else if (cut) {
        syncFile(containerPath);
    }
}

void recoverJournal(const QString &journalPath)
{
    const QString containerPath = journalPath.chopped(QStringLiteral(".journal").size());
    const JournalContents journal = readJournal(journalPath);
    // Without a complete header the run died before it changed anything.
    if (journal.valid) {
        // An uninstall's container still holds its script, whole: the next
        // uninstall runs it again.
        if (journal.install && !journal.scriptStored) {
            storeRecoveredScript(containerPath, journal);
            markScriptStored(journalPath, journal.trustedLength);
        }
        removeScratchFiles(journal.scratchFiles);
        // The next run of the uninstall must know which files it rewrote.
        if (!journal.install && !journal.rewrites.isEmpty() && QFileInfo(containerPath).isFile()) {
            if (!journal.onlyRewriteNotes) {
                writeFileAtomically(journalPath, journal.rewriteNotes).check();
                syncFolderOf(journalPath);
            }
            return;
        }
    }
    QFile::remove(journalPath);
    syncFolderOf(journalPath);
}

} // namespace

ChangeGuard ChangeGuard::taken(ChangeKind kind, const QString &path, int change)
{
    return ChangeGuard{kind, path, change, stateOf(kind, path)};
}

QString InstallJournal::pathFor(const QString &containerPath)
{
    return containerPath + QStringLiteral(".journal");
}

InstallJournal::InstallJournal(const QString &containerPath, const QString &installedAs,
                               const QString &gamePath)
    : InstallJournal(containerPath, kInstallRun, installedAs, gamePath)
{
}

InstallJournal::InstallJournal(ForUninstall, const QString &containerPath, const QString &gamePath)
    : InstallJournal(containerPath, kUninstallRun, QString(), gamePath)
{
}

InstallJournal::InstallJournal(const QString &containerPath, const QByteArray &run,
                               const QString &installedAs, const QString &gamePath)
    : m_containerPath(containerPath), m_path(pathFor(containerPath)), m_install(run == kInstallRun)
{
    const qint64 containerLength = fileLength(m_containerPath);
    // A container there before the run was made durable by the run that made it.
    m_containerNamed = containerLength > 0;
    m_syncedContainerLength = containerLength;
    // Recovery, which comes first, leaves only an uninstall's notes of its
    // rewrites, durable: carried on, not written again.
    if (!m_install && QFileInfo::exists(m_path)) {
        const JournalContents earlier = readJournal(m_path);
        if (earlier.valid && !earlier.install && earlier.onlyRewriteNotes) {
            m_earlierRewrites = earlier.rewrites;
            m_rewritesNoted = !m_earlierRewrites.isEmpty();
        }
    }
    const int truncate = m_rewritesNoted ? O_APPEND : O_TRUNC;
    m_descriptor = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | truncate | O_CLOEXEC, 0644);
    if (m_descriptor < 0)
        throw KoxError::cannotCreate(m_path);
    if (m_rewritesNoted)
        return;
    append(kMagic, run + '\t' + encode(installedAs) + '\t' + encode(gamePath), containerLength);
    syncFolderOf(m_path);
}

InstallJournal::~InstallJournal()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void InstallJournal::record(const QString &inverseLine, const std::optional<ChangeGuard> &guard,
                            qint64 containerLength)
{
    // Recovery takes every change of a path but the newest as made.
    if (guard && m_changedPaths.contains(asciiUpper(guard->path)))
        makeChangesDurable();
    append("I", encodeGuard(guard) + '\t' + encode(inverseLine), containerLength);
}

void InstallJournal::aboutToMake(const QString &path)
{
    // A file made after the journal is gone could not be found again.
    if (m_descriptor < 0)
        throw KoxError::cannotWrite(m_path);
    writeAll(m_descriptor, "S\t" + encode(path) + '\n', m_path);
    m_notesUnsynced = true;
}

void InstallJournal::aboutToRewrite(int change, const QString &path, const QByteArray &bytes)
{
    // Flushed at once: the file may be in place on the disk before any
    // other sync of this run.
    append("U", QByteArray::number(change) + '\t' + encode(path) + '\t' +
                    stateOfDigest(QCryptographicHash::hash(bytes, QCryptographicHash::Md5)));
    writePending();
    m_rewritesNoted = true;
}

bool InstallJournal::rewrittenEarlier(int change, const QString &path) const
{
    QList<QByteArray> states;
    for (const Rewrite &rewrite : m_earlierRewrites) {
        if (rewrite.change >= change && rewrite.path == path)
            states.append(rewrite.state);
    }
    // Read only for the files an earlier run rewrote.
    return !states.isEmpty() && states.contains(contentState(path));
}

void InstallJournal::changed(const QString &path, Change change)
{
    m_changedPaths.insert(asciiUpper(path));
    if (change == Change::BytesWritten)
        m_writtenFiles.insert(path);
    else
        (change == Change::NameMade ? m_foldersGained : m_foldersLost).insert(QFileInfo(path).absolutePath());
}

void InstallJournal::putInPlace(const QString &path, const QString &file)
{
    // A later line names the path as the command gave it.
    m_changedPaths.insert(asciiUpper(path));
    changed(file, Change::NameMade);
}

namespace {

QStringList sorted(const QSet<QString> &paths)
{
    QStringList list(paths.begin(), paths.end());
    list.sort();
    return list;
}

} // namespace

void InstallJournal::makeChangesDurable(const QStringList &stagedIn)
{
    QSet<QString> gained = std::exchange(m_foldersGained, {});
    for (const QString &folder : stagedIn)
        gained.insert(folder);
    QSet<QString> lost = std::exchange(m_foldersLost, {});
    lost.subtract(gained);
    // A folder sync makes the temporary names in it durable: their notes
    // must be already.
    if (m_notesUnsynced && (!gained.isEmpty() || !lost.isEmpty())) {
        if (::fdatasync(m_descriptor) != 0)
            throw KoxError::cannotWrite(m_path);
        m_notesUnsynced = false;
    }
    for (const QString &file : sorted(std::exchange(m_writtenFiles, {}))) {
        if (QFileInfo::exists(file))
            syncFile(file);
    }
    for (const QString &folder : sorted(gained) + sorted(lost))
        syncFolder(folder);
    m_changedPaths.clear();
}

void InstallJournal::withdraw()
{
    append("W");
}

void InstallJournal::hold()
{
    m_held = true;
}

void InstallJournal::release()
{
    m_held = false;
    writePending();
}

void InstallJournal::writePending()
{
    if (m_descriptor < 0 || m_pending.isEmpty())
        return;
    // The backups a line names reach the disk before the line does.
    syncContainer(m_pendingContainerLength);
    const QByteArray lines = std::exchange(m_pending, {});
    writeAll(m_descriptor, lines, m_path);
    if (::fdatasync(m_descriptor) != 0)
        throw KoxError::cannotWrite(m_path);
    m_notesUnsynced = false;
}

void InstallJournal::finish()
{
    // What the journal describes is on the disk for good before it goes: the
    // game folder's changes, and an install's uninstall script.
    makeChangesDurable();
    if (m_install)
        syncContainer(fileLength(m_containerPath));
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    // An uninstall that leaves its container keeps the notes of its rewrites
    // for the next run of it (the next start's recovery drops the rest).
    if (!m_install && m_rewritesNoted && QFileInfo(m_containerPath).isFile())
        return;
    QFile::remove(m_path);
    syncFolderOf(m_path);
}

void InstallJournal::syncContainer(qint64 containerLength)
{
    // An uninstall never writes its container.
    if (!m_install || containerLength <= 0 || containerLength == m_syncedContainerLength)
        return;
    syncFile(m_containerPath);
    if (!m_containerNamed) {
        syncFolderOf(m_containerPath);
        m_containerNamed = true;
    }
    m_syncedContainerLength = containerLength;
}

void InstallJournal::append(const QByteArray &kind, const QByteArray &rest, qint64 knownLength)
{
    if (m_descriptor < 0)
        return;
    const qint64 containerLength = knownLength >= 0 ? knownLength : fileLength(m_containerPath);
    QByteArray line = kind + '\t' + QByteArray::number(containerLength);
    if (!rest.isEmpty())
        line += '\t' + rest;
    line += '\n';
    m_pending += line;
    m_pendingContainerLength = containerLength;
    // A held line is not even written yet: the system may write a file back
    // at any time, and no line may reach the disk before the backups it
    // names.
    if (!m_held)
        writePending();
}

void recoverJournals(const QString &containerFolder)
{
    const QDir folder(containerFolder.isEmpty() ? QStringLiteral(".") : containerFolder);
    const QStringList journals =
        folder.entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : journals)
        recoverJournal(folder.filePath(name));
}

bool recoverInterruptedRuns(const QString &containerFolder)
{
    const std::unique_ptr<RunLock> lock = RunLock::tryTake(containerFolder);
    if (!lock)
        return false;
    recoverJournals(containerFolder);
    return true;
}
