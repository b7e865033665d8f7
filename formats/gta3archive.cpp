#include "formats/gta3archive.h"

#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/file.h>

namespace {

// Entry data moves through a buffer of this size, whatever the entry's Size says.
constexpr qint64 CopyChunk = 64 * 1024;

KoxError streamWrite()
{
    return KoxError(QStringLiteral("Stream write error"));
}

// Opens an existing file for reading and writing and takes an exclusive lock,
// so that a second archive object (in this process or another) cannot work on
// the same files at the same time. A file system without locks (some network
// or FUSE mounts) does not keep the archive from being opened.
void openLocked(QFile &file, const QString &path)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        throw KoxError::cannotOpen(path);
    if (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        file.close();
        throw KoxError::cannotOpen(path);
    }
}

void writeAll(QIODevice &device, const char *data, qint64 length)
{
    if (device.write(data, length) != length)
        throw streamWrite();
}

void writeZeros(QIODevice &device, qint64 length)
{
    static const QByteArray zeros(int(CopyChunk), '\0');
    while (length > 0) {
        const qint64 part = std::min(length, CopyChunk);
        writeAll(device, zeros.constData(), part);
        length -= part;
    }
}

// A stored name is cut to the field's 24 bytes; the rest of the field is zero.
void storeName(char *field, const QByteArray &name)
{
    std::memset(field, 0, TGTA3Archive::NameFieldSize);
    std::memcpy(field, name.constData(),
                size_t(std::min<qsizetype>(name.size(), TGTA3Archive::NameFieldSize)));
}

char asciiUpperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Compares a name with 24-byte name fields; the name must fill the field up
// to its first zero byte (or all of it), so a longer name never matches.
struct NameMatcher
{
    const QByteArray &name;
    ImgNameMatch match;

    bool operator()(const char *field) const
    {
        const qsizetype length = name.size();
        if (length > TGTA3Archive::NameFieldSize ||
            (length < TGTA3Archive::NameFieldSize && field[length] != '\0'))
            return false;
        const char *given = name.constData();
        if (match == ImgNameMatch::Exact)
            return std::memcmp(field, given, size_t(length)) == 0;
        for (qsizetype i = 0; i < length; ++i) {
            if (asciiUpperChar(field[i]) != asciiUpperChar(given[i]))
                return false;
        }
        return true;
    }
};

} // namespace

qint64 TDirEntry::byteOffset() const
{
    return qint64(Offset) * TGTA3Archive::SectorSize;
}

qint64 TDirEntry::byteLength() const
{
    return qint64(Size) * TGTA3Archive::SectorSize;
}

QString TGTA3Archive::dirPathFor(const QString &imgPath)
{
    const QFileInfo info(imgPath);
    const QString wanted = info.completeBaseName() + QStringLiteral(".dir");
    const QString folder = info.path();
    const QString exact = folder + u'/' + wanted;
    if (QFileInfo::exists(exact))
        return exact;
    // The game comes from a file system that ignores case; its files may be
    // named GTA3.IMG and gta3.dir. Of two names that differ only in case the
    // first in name order is taken, as game paths are looked up: never the
    // one the folder happens to list first, which may change between runs.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (asciiEqualsIgnoreCase(name, wanted))
            return folder + u'/' + name;
    }
    return exact;
}

TGTA3Archive::TGTA3Archive(const QString &fileName)
{
    openLocked(m_img, fileName);
    openLocked(m_dir, dirPathFor(fileName));

    // The entry count comes from the file's real length, so nothing read
    // from the file itself can make the list larger than the file.
    const qint64 count = m_dir.size() / EntrySize;
    if (count > std::numeric_limits<qint32>::max())
        throw KoxError::streamRead();
    // Room for the few entries one command adds, so that adding does not
    // copy the whole directory.
    m_entries.reserve(qsizetype((count + 32) * EntrySize));
    m_entries.resize(qsizetype(count * EntrySize));
    if (m_dir.read(m_entries.data(), m_entries.size()) != m_entries.size())
        throw KoxError::streamRead();
    m_deleted = QList<bool>(qsizetype(count), false);
}

TGTA3Archive::~TGTA3Archive() = default;

int TGTA3Archive::EntryCount() const
{
    return int(m_deleted.size());
}

void TGTA3Archive::checkIndex(int index) const
{
    if (index < 0 || index >= m_deleted.size())
        throw KoxError::listIndex(index);
}

TDirEntry TGTA3Archive::GetEntry(int index) const
{
    checkIndex(index);
    const char *bytes = entryBytes(index);
    TDirEntry entry;
    entry.Offset = qFromLittleEndian<quint32>(bytes);
    entry.Size = qFromLittleEndian<quint32>(bytes + 4);
    entry.Name = QByteArray(bytes + 8, qsizetype(qstrnlen(bytes + 8, NameFieldSize)));
    entry.Index = index;
    entry.Deleted = m_deleted.at(index) ? 1 : 0;
    return entry;
}

void TGTA3Archive::ExtractToStream(int index, QIODevice &dest)
{
    copyEntry(index, [&](const char *data, qint64 length) { writeAll(dest, data, length); });
}

void TGTA3Archive::copyEntry(int index, const std::function<void(const char *, qint64)> &sink)
{
    const TDirEntry entry = GetEntry(index);
    const qint64 start = entry.byteOffset();
    qint64 remaining = entry.byteLength();
    // An empty entry has no sectors to read, wherever its Offset points.
    if (remaining == 0)
        return;
    if (start + remaining > m_img.size())
        throw KoxError::streamRead();
    if (!m_img.seek(start))
        throw KoxError::streamRead();
    QByteArray buffer(qsizetype(std::min(remaining, CopyChunk)), Qt::Uninitialized);
    while (remaining > 0) {
        const qint64 part = std::min(remaining, CopyChunk);
        if (m_img.read(buffer.data(), part) != part)
            throw KoxError::streamRead();
        sink(buffer.constData(), part);
        remaining -= part;
    }
}

void TGTA3Archive::AddFile(const QByteArray &name, QIODevice &source)
{
    const qint64 oldImgLength = m_img.size();
    const qint64 oldDirLength = m_dir.size();
    // An .img that does not end on a sector boundary is filled up first, so
    // that the new entry's first sector is where its data begins.
    const qint64 start = (oldImgLength + SectorSize - 1) / SectorSize * SectorSize;
    // The entry goes after the whole entries of the .dir, over a partial one;
    // that is also its list position.
    const qint64 dirPosition = oldDirLength / EntrySize * EntrySize;
    if (start / SectorSize > std::numeric_limits<quint32>::max())
        throw streamWrite();

    QByteArray entry(qsizetype(EntrySize), '\0');
    qToLittleEndian<quint32>(quint32(start / SectorSize), entry.data());
    storeName(entry.data() + 8, name);
    try {
        if (!m_img.seek(oldImgLength))
            throw streamWrite();
        writeZeros(m_img, start - oldImgLength);
        QByteArray buffer(qsizetype(CopyChunk), Qt::Uninitialized);
        qint64 copied = 0;
        for (;;) {
            const qint64 got = source.read(buffer.data(), CopyChunk);
            if (got < 0)
                throw KoxError::streamRead();
            if (got == 0)
                break;
            claimDiskSpace(m_img, m_img.fileName(), got);
            writeAll(m_img, buffer.constData(), got);
            copied += got;
        }
        const qint64 sectors = (copied + SectorSize - 1) / SectorSize;
        if (sectors > std::numeric_limits<quint32>::max())
            throw streamWrite();
        writeZeros(m_img, sectors * SectorSize - copied);
        qToLittleEndian<quint32>(quint32(sectors), entry.data() + 4);

        if (!m_dir.seek(dirPosition))
            throw streamWrite();
        writeAll(m_dir, entry.constData(), EntrySize);
    } catch (...) {
        m_dir.resize(oldDirLength);
        m_img.resize(oldImgLength);
        throw;
    }
    m_entries += entry;
    m_deleted.append(false);
}

void TGTA3Archive::RenameEntry(int index, const QByteArray &newName)
{
    checkIndex(index);
    QByteArray entry(entryBytes(index), qsizetype(EntrySize));
    storeName(entry.data() + 8, newName);
    if (!m_dir.seek(qint64(index) * EntrySize))
        throw streamWrite();
    writeAll(m_dir, entry.constData(), EntrySize);
    m_entries.replace(qsizetype(index) * EntrySize, EntrySize, entry);
}

void TGTA3Archive::MarkDeleted(int index)
{
    checkIndex(index);
    m_deleted[index] = true;
}

void TGTA3Archive::Compact()
{
    QByteArray kept;
    kept.reserve(m_entries.size());
    for (int i = 0; i < m_deleted.size(); ++i) {
        if (!m_deleted.at(i))
            kept.append(entryBytes(i), EntrySize);
    }
    // Written whole beside the .dir and renamed over it: a run that stops
    // anywhere leaves the old directory or the new one, never one torn or
    // with its last entry twice.
    const QString path = m_dir.fileName();
    AtomicFileWriter out(path);
    out.write(kept);
    out.commit();
    m_entries = kept;
    m_deleted = QList<bool>(kept.size() / EntrySize, false);
    // The file at the path is the new one.
    m_dir.close();
    openLocked(m_dir, path);
}

int TGTA3Archive::lastIndexOf(const QByteArray &name, ImgNameMatch match) const
{
    const NameMatcher matches{name, match};
    for (int i = EntryCount() - 1; i >= 0; --i) {
        if (matches(entryBytes(i) + 8) && !m_deleted.at(i))
            return i;
    }
    return -1;
}

QList<int> TGTA3Archive::indexesOf(const QByteArray &name, ImgNameMatch match) const
{
    const NameMatcher matches{name, match};
    QList<int> found;
    for (int i = 0; i < EntryCount(); ++i) {
        if (matches(entryBytes(i) + 8) && !m_deleted.at(i))
            found.append(i);
    }
    return found;
}

void TGTA3Archive::addFileFromPath(const QByteArray &name, const QString &path)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        throw KoxError::cannotOpen(path);
    AddFile(name, source);
}

void TGTA3Archive::extractToFile(int index, const QString &path)
{
    checkIndex(index);
    AtomicFileWriter out(path);
    copyEntry(index, [&](const char *data, qint64 length) { out.write(data, length); });
    out.commit();
}

void TGTA3Archive::removeEntry(int index)
{
    MarkDeleted(index);
    Compact();
}
