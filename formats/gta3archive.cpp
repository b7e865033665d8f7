#include "formats/gta3archive.h"

#include "platform/core/error.h"
#include "platform/core/gamepath.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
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
// the same files at the same time.
void openLocked(QFile &file, const QString &path)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        throw KoxError::cannotOpen(path);
    if (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0) {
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

char asciiUpperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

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
    // named GTA3.IMG and gta3.dir.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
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
    m_records.reserve(qsizetype(count));

    const qint64 entriesPerChunk = CopyChunk / EntrySize;
    QByteArray buffer(int(CopyChunk), '\0');
    qint64 done = 0;
    while (done < count) {
        const qint64 part = std::min(entriesPerChunk, count - done);
        if (m_dir.read(buffer.data(), part * EntrySize) != part * EntrySize)
            throw KoxError::streamRead();
        for (qint64 i = 0; i < part; ++i) {
            const uchar *bytes = reinterpret_cast<const uchar *>(buffer.constData()) + i * EntrySize;
            Record record;
            record.offset = qFromLittleEndian<quint32>(bytes);
            record.size = qFromLittleEndian<quint32>(bytes + 4);
            std::memcpy(record.nameField.data(), bytes + 8, NameFieldSize);
            record.index = qint32(done + i);
            m_records.append(record);
        }
        done += part;
    }
}

TGTA3Archive::~TGTA3Archive() = default;

int TGTA3Archive::EntryCount() const
{
    return int(m_records.size());
}

void TGTA3Archive::checkIndex(int index) const
{
    if (index < 0 || index >= m_records.size())
        throw KoxError::listIndex(index);
}

TDirEntry TGTA3Archive::GetEntry(int index) const
{
    checkIndex(index);
    const Record &record = m_records.at(index);
    TDirEntry entry;
    entry.Offset = record.offset;
    entry.Size = record.size;
    entry.Name = QByteArray(record.nameField.data(), qstrnlen(record.nameField.data(), NameFieldSize));
    entry.Index = record.index;
    entry.Deleted = record.deleted ? 1 : 0;
    return entry;
}

QByteArray TGTA3Archive::encode(const Record &record)
{
    QByteArray bytes(int(EntrySize), '\0');
    uchar *out = reinterpret_cast<uchar *>(bytes.data());
    qToLittleEndian<quint32>(record.offset, out);
    qToLittleEndian<quint32>(record.size, out + 4);
    std::memcpy(out + 8, record.nameField.data(), NameFieldSize);
    return bytes;
}

static std::array<char, TGTA3Archive::NameFieldSize> nameFieldOf(const QByteArray &name)
{
    std::array<char, TGTA3Archive::NameFieldSize> field{};
    std::memcpy(field.data(), name.constData(),
                size_t(std::min<qsizetype>(name.size(), TGTA3Archive::NameFieldSize)));
    return field;
}

void TGTA3Archive::ExtractToStream(int index, QIODevice &dest)
{
    checkIndex(index);
    const Record &record = m_records.at(index);
    const qint64 start = qint64(record.offset) * SectorSize;
    qint64 remaining = qint64(record.size) * SectorSize;
    if (start + remaining > m_img.size())
        throw KoxError::streamRead();
    if (remaining == 0)
        return;
    if (!m_img.seek(start))
        throw KoxError::streamRead();
    QByteArray buffer(int(std::min(remaining, CopyChunk)), '\0');
    while (remaining > 0) {
        const qint64 part = std::min(remaining, CopyChunk);
        if (m_img.read(buffer.data(), part) != part)
            throw KoxError::streamRead();
        writeAll(dest, buffer.constData(), part);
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
    const qint64 dirIndex = oldDirLength / EntrySize;
    if (start / SectorSize > std::numeric_limits<quint32>::max() ||
        dirIndex > std::numeric_limits<qint32>::max())
        throw streamWrite();

    Record record;
    record.offset = quint32(start / SectorSize);
    record.nameField = nameFieldOf(name);
    record.index = qint32(dirIndex);

    try {
        if (!m_img.seek(oldImgLength))
            throw streamWrite();
        writeZeros(m_img, start - oldImgLength);
        QByteArray buffer(int(CopyChunk), '\0');
        qint64 copied = 0;
        for (;;) {
            const qint64 got = source.read(buffer.data(), CopyChunk);
            if (got < 0)
                throw KoxError::streamRead();
            if (got == 0)
                break;
            writeAll(m_img, buffer.constData(), got);
            copied += got;
        }
        const qint64 sectors = (copied + SectorSize - 1) / SectorSize;
        if (sectors > std::numeric_limits<quint32>::max())
            throw streamWrite();
        writeZeros(m_img, sectors * SectorSize - copied);
        record.size = quint32(sectors);

        // The entry goes at the end of the whole entries, over a partial one.
        const QByteArray entry = encode(record);
        if (!m_dir.seek(dirIndex * EntrySize))
            throw streamWrite();
        writeAll(m_dir, entry.constData(), EntrySize);
    } catch (...) {
        m_dir.resize(oldDirLength);
        m_img.resize(oldImgLength);
        throw;
    }
    m_records.append(record);
}

void TGTA3Archive::RenameEntry(int index, const QByteArray &newName)
{
    checkIndex(index);
    Record renamed = m_records.at(index);
    renamed.nameField = nameFieldOf(newName);
    const QByteArray entry = encode(renamed);
    if (!m_dir.seek(qint64(renamed.index) * EntrySize))
        throw streamWrite();
    writeAll(m_dir, entry.constData(), EntrySize);
    m_records[index] = renamed;
}

void TGTA3Archive::MarkDeleted(int index)
{
    checkIndex(index);
    m_records[index].deleted = true;
}

void TGTA3Archive::Compact()
{
    QList<Record> kept = m_records;
    std::sort(kept.begin(), kept.end(), [](const Record &a, const Record &b) { return a.index < b.index; });
    kept.removeIf([](const Record &record) { return record.deleted; });

    QByteArray bytes;
    bytes.reserve(kept.size() * EntrySize);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        kept[i].index = qint32(i);
        bytes += encode(kept[i]);
    }
    // The remaining entries are written before the .dir is cut, so that an
    // interruption in between leaves a directory that still lists them all.
    if (!m_dir.seek(0))
        throw streamWrite();
    writeAll(m_dir, bytes.constData(), bytes.size());
    if (!m_dir.resize(bytes.size()))
        throw streamWrite();
    m_records = kept;
}

bool TGTA3Archive::nameMatches(const Record &record, const QByteArray &name, ImgNameMatch match)
{
    const qsizetype length = qsizetype(qstrnlen(record.nameField.data(), NameFieldSize));
    if (name.size() != length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        const char stored = record.nameField[size_t(i)];
        const char given = name.at(i);
        if (match == ImgNameMatch::Exact ? stored != given : asciiUpperChar(stored) != asciiUpperChar(given))
            return false;
    }
    return true;
}

int TGTA3Archive::lastIndexOf(const QByteArray &name, ImgNameMatch match) const
{
    for (qsizetype i = m_records.size() - 1; i >= 0; --i) {
        if (!m_records.at(i).deleted && nameMatches(m_records.at(i), name, match))
            return int(i);
    }
    return -1;
}

QList<int> TGTA3Archive::indexesOf(const QByteArray &name, ImgNameMatch match) const
{
    QList<int> found;
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (!m_records.at(i).deleted && nameMatches(m_records.at(i), name, match))
            found.append(int(i));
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
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw KoxError::cannotCreate(path);
    ExtractToStream(index, out);
    if (!out.commit())
        throw streamWrite();
}

void TGTA3Archive::removeEntry(int index)
{
    MarkDeleted(index);
    Compact();
}
