#pragma once

// Collision chunks and archive directory entries built from bytes, for the
// tests and the fuzz seeds.

#include <QByteArray>
#include <QtEndian>
#include <algorithm>

namespace archivefiles {

// "COLL", size, the name field (padded with zero bytes to 9), body. A size
// of -1 means the right one.
inline QByteArray chunk(const QByteArray &nameField, const QByteArray &body, qint64 size = -1)
{
    QByteArray bytes = "COLL";
    QByteArray sizeField(4, '\0');
    qToLittleEndian<quint32>(quint32(size < 0 ? body.size() + 9 : size), sizeField.data());
    return bytes + sizeField + nameField.leftJustified(9, '\0', true) + body;
}

// One 32-byte entry of a .dir file: offset and size in sectors, the name
// field (padded with zero bytes to 24).
inline QByteArray dirEntry(quint32 offset, quint32 size, const QByteArray &nameField)
{
    QByteArray bytes(32, '\0');
    qToLittleEndian<quint32>(offset, bytes.data());
    qToLittleEndian<quint32>(size, bytes.data() + 4);
    bytes.replace(8, int(std::min<qsizetype>(nameField.size(), 24)), nameField.left(24));
    return bytes;
}

} // namespace archivefiles
