/*
 * Reads and rewrites the named chunks of a collision file held whole in memory. ParseColChunks
 * walks the chunk headers once, checking each size against the buffer's length, and records
 * offsets that ColChunkBodies and ReplaceColChunkBodies then copy bytes by. ExtractColChunk and
 * ReplaceColChunk read the file and run those on it; a replace writes back only a result that
 * differs. Parsing comes before any write, so a damaged file throws before it is touched.
 */
#include "formats/collision.h"

#include "platform/core/asciitext.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include <QtEndian>
#include <cstring>

namespace {

constexpr char Tag[] = "COLL";
constexpr qint64 TagSize = 4;
// Tag, size field and name field: 4 + 4 + 9 = 17 bytes before each body.
constexpr qint64 HeaderSize = TagSize + 4 + ColNameFieldSize;

// Collision files of the game are a few MB; the whole file is held twice
// while a chunk is replaced.
constexpr qint64 MaxColFileBytes = 256 * kMegabyte;

QByteArray readWhole(const QString &path)
{
    return readWholeFile(path, MaxColFileBytes).value();
}

} // namespace

TColLayout ParseColChunks(const QByteArray &file)
{
    TColLayout layout;
    const qint64 length = file.size();
    const char *bytes = file.constData();
    qint64 position = 0;
    // The loop ends at the first position with fewer than 4 bytes left or no "COLL" there; that
    // position starts the tail.
    while (length - position >= TagSize && std::memcmp(bytes + position, Tag, TagSize) == 0) {
        if (length - position < HeaderSize)
            throw KoxError::streamRead();
        const qint64 size = qFromLittleEndian<quint32>(bytes + position + TagSize);
        // A size below the name field would make the next chunk start inside
        // this one's header; one past the end would read outside the file.
        if (size < ColNameFieldSize || size > length - position - 8)
            throw KoxError::streamRead();
        TColChunk chunk;
        chunk.start = position;
        const char *field = bytes + position + 8;
        chunk.name = QByteArray(field, qsizetype(qstrnlen(field, ColNameFieldSize)));
        chunk.bodyStart = position + HeaderSize;
        // A size field of 29 gives a 20-byte body starting 17 bytes after the tag, and the next
        // chunk starts 8 + 29 = 37 bytes after this one.
        chunk.bodyLength = size - ColNameFieldSize;
        layout.chunks.append(chunk);
        position += 8 + size;
    }
    layout.tailStart = position;
    return layout;
}

bool ColChunkMatches(const QByteArray &storedName, const QByteArray &wanted)
{
    return asciiLower(trimBlanks(storedName)) == asciiLower(wanted);
}

QByteArray ColChunkBodies(const QByteArray &file, const QByteArray &chunkName)
{
    QByteArray bodies;
    for (const TColChunk &chunk : ParseColChunks(file).chunks) {
        if (ColChunkMatches(chunk.name, chunkName))
            bodies.append(file.constData() + chunk.bodyStart, qsizetype(chunk.bodyLength));
    }
    return bodies;
}

QByteArray ReplaceColChunkBodies(const QByteArray &file, const QByteArray &chunkName, const QByteArray &body)
{
    const TColLayout layout = ParseColChunks(file);
    QByteArray sizeField(4, '\0');
    // Computed once and shared by every matching chunk, since each gets the same body.
    qToLittleEndian<quint32>(quint32(body.size() + ColNameFieldSize), sizeField.data());

    QByteArray rebuilt;
    rebuilt.reserve(file.size());
    for (const TColChunk &chunk : layout.chunks) {
        if (!ColChunkMatches(chunk.name, chunkName)) {
            // Unmatched chunks are copied byte for byte, from tag to body end (8 + size bytes).
            rebuilt.append(file.constData() + chunk.start,
                           qsizetype(chunk.bodyStart + chunk.bodyLength - chunk.start));
            continue;
        }
        QByteArray nameField = chunk.name;
        // Bytes that followed the first zero in the old name field become zeros.
        nameField.resize(ColNameFieldSize, '\0');
        rebuilt += Tag;
        rebuilt += sizeField;
        rebuilt += nameField;
        rebuilt += body;
    }
    rebuilt.append(file.constData() + layout.tailStart, qsizetype(file.size() - layout.tailStart));
    return rebuilt;
}

QByteArray ExtractColChunk(const QByteArray &chunkName, const QString &colPath)
{
    return ColChunkBodies(readWhole(colPath), chunkName);
}

void ReplaceColChunk(const QByteArray &chunkName, const QString &colPath, const QByteArray &body)
{
    const QByteArray old = readWhole(colPath);
    const QByteArray rebuilt = ReplaceColChunkBodies(old, chunkName, body);
    // Skipping the write leaves the file's timestamps alone when nothing matched or the body was
    // already the same.
    if (rebuilt == old)
        return;
    writeFileAtomically(colPath, rebuilt).check();
}
