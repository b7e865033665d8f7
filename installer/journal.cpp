#include "installer/journal.h"

#include "installer/runlock.h"
#include "installer/script.h"
#include "packages/yilpackage.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Journal lines, fields separated by tabs, each line ended by "\n"; texts
// percent-encoded so that no tab or line end occurs inside a field:
//   KOXJOURNAL1 <container length> <installed-as> <game folder> <start time>
//   I <container length> <guard> <inverse line>          a recorded line
//   W <container length>                                 the last line taken back
// The length is the container's size when the line was written: bytes after
// the last one belong to backups whose changes were never made. The guard is
// "-" or the rewritten file's path and identity before its change. A line
// without its "\n" was cut off by the end of the run and counts as not there.

namespace {

const QByteArray kMagic = "KOXJOURNAL1";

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

// Flushes a file or folder to disk; failures are not errors here, as the
// data still reach the disk with the system's own write-back.
void syncPath(const QString &path, bool folder = false)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

void syncFolderOf(const QString &path)
{
    syncPath(QFileInfo(path).absolutePath(), true);
}

// Which version of a file stands at a path: a replacement by rename always
// brings another inode and newer times.
QByteArray fileIdentity(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return "absent";
    return QByteArray::number(qulonglong(status.st_dev)) + ',' +
           QByteArray::number(qulonglong(status.st_ino)) + ',' +
           QByteArray::number(qlonglong(status.st_size)) + ',' +
           QByteArray::number(qlonglong(status.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(status.st_mtim.tv_nsec)) + ',' +
           QByteArray::number(qlonglong(status.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(status.st_ctim.tv_nsec));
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
    QByteArray guard; // "-" or path,identity
};

struct JournalContents
{
    bool valid = false;
    qint64 containerLength = 0; // as of the last complete line
    bool containerExisted = false;
    QString installedAs;
    QString gamePath;
    qint64 startTime = 0;  // seconds since the epoch
    QList<Recorded> lines; // oldest first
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
    const QByteArrayList header = lines.takeFirst().split('\t');
    if (header.size() != 5 || header.at(0) != kMagic)
        return contents;
    contents.valid = true;
    contents.containerLength = header.at(1).toLongLong();
    contents.containerExisted = contents.containerLength > 0;
    contents.installedAs = decode(header.at(2));
    contents.gamePath = decode(header.at(3));
    contents.startTime = header.at(4).toLongLong();
    for (const QByteArray &line : std::as_const(lines)) {
        const QByteArrayList fields = line.split('\t');
        if (fields.size() == 4 && fields.at(0) == "I") {
            contents.lines.append({decode(fields.at(3)), fields.at(2)});
        } else if (fields.size() == 2 && fields.at(0) == "W") {
            if (!contents.lines.isEmpty())
                contents.lines.removeLast();
        } else {
            break; // not written by us: trust nothing after it
        }
        contents.containerLength = fields.at(1).toLongLong();
    }
    return contents;
}

// A guarded line whose file is still the version it was before the change:
// the run died before the replacement, so there is nothing to undo.
bool changeNeverMade(const Recorded &recorded)
{
    if (recorded.guard == "-")
        return false;
    const qsizetype comma = recorded.guard.indexOf(',');
    const QByteArray identity = recorded.guard.mid(comma + 1);
    const QString path = decode(recorded.guard.left(comma));
    return comma > 0 && fileIdentity(path) == identity;
}

// A file replaced by a temporary file and a rename leaves that temporary
// file behind when the run dies between the two: "<name>.XXXXXX" beside
// "<name>" (our own rewrites), or ".<name>.<8 hex digits>.part" (member
// extraction). Only such names, written since the run started, are removed.
void removeScratchFiles(const QString &folder, qint64 startTime)
{
    static const QRegularExpression rewrite(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            removeScratchFiles(entry.filePath(), startTime);
            continue;
        }
        if (!entry.isFile() || entry.lastModified().toSecsSinceEpoch() < startTime)
            continue;
        const QRegularExpressionMatch match = rewrite.match(entry.fileName());
        if ((match.hasMatch() && QFileInfo(QDir(folder).filePath(match.captured(1))).isFile()) ||
            AtomicFileWriter::isScratchName(entry.fileName()))
            QFile::remove(entry.filePath());
    }
}

void recoverJournal(const QString &journalPath)
{
    const QString containerPath = journalPath.chopped(QStringLiteral(".journal").size());
    const JournalContents journal = readJournal(journalPath);
    QStringList inverseLines; // newest first
    if (journal.valid) {
        if (!journal.gamePath.isEmpty())
            removeScratchFiles(journal.gamePath, journal.startTime);
        for (const Recorded &recorded : journal.lines) {
            if (!changeNeverMade(recorded))
                inverseLines.prepend(recorded.line);
        }
        if (fileLength(containerPath) > journal.containerLength) {
            QFile container(containerPath);
            if (!container.resize(journal.containerLength))
                throw KoxError::cannotWrite(containerPath);
        }
        if (!inverseLines.isEmpty()) {
            ContainerWriter(containerPath)
                .addData(ScriptLinesToBytes(UninstallScriptLines(inverseLines, journal.installedAs)),
                         QString::fromLatin1(kUninstallScriptMember), MemberNaming::Exact);
            syncPath(containerPath);
        } else if (!journal.containerExisted) {
            // Nothing was changed, and the container is this run's own.
            QFile::remove(containerPath);
        }
    }
    // Without a complete header the run died before its first command.
    QFile::remove(journalPath);
    syncFolderOf(journalPath);
}

} // namespace

QString InstallJournal::pathFor(const QString &containerPath)
{
    return containerPath + QStringLiteral(".journal");
}

InstallJournal::InstallJournal(const QString &containerPath, const QString &installedAs,
                               const QString &gamePath)
    : m_containerPath(containerPath), m_path(pathFor(containerPath))
{
    m_descriptor =
        ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_descriptor < 0)
        throw KoxError::cannotCreate(m_path);
    // A second early, so that a file written in the second the run started
    // counts as written during the run.
    const qint64 startTime = QDateTime::currentSecsSinceEpoch() - 1;
    append(kMagic, encode(installedAs) + '\t' + encode(gamePath) + '\t' + QByteArray::number(startTime));
    syncFolderOf(m_path);
}

InstallJournal::~InstallJournal()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void InstallJournal::record(const QString &inverseLine, const QString &rewrittenFile, qint64 containerLength)
{
    const QByteArray guard =
        rewrittenFile.isEmpty() ? QByteArray("-") : encode(rewrittenFile) + ',' + fileIdentity(rewrittenFile);
    append("I", guard + '\t' + encode(inverseLine), containerLength);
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
}

void InstallJournal::finish()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    QFile::remove(m_path);
    syncFolderOf(m_path);
}

void InstallJournal::syncContainer(qint64 containerLength)
{
    if (containerLength != m_syncedContainerLength) {
        syncPath(m_containerPath);
        m_syncedContainerLength = containerLength;
    }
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
