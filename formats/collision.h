#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Collision files (.col) as the chunk command sees them: "COLL" chunks one
// after another from the start of the file, each
//   "COLL", size (u32 LE: bytes after this field, 9 + body length),
//   9-byte name field (the name up to its first zero byte), body,
// followed by a tail that is kept as it is: everything from the first place
// where no "COLL" tag stands.
//
// Every size is checked against the file's real length before it is used: a
// chunk whose header or body would reach past the end of the file, or whose
// size is below 9, makes the file damaged and throws KoxError "Stream read
// error" before anything is written.

struct TColChunk
{
    qint64 start = 0;      // where its "COLL" tag stands
    QByteArray name;       // the name field up to its first zero byte
    qint64 bodyStart = 0;  // start + 17
    qint64 bodyLength = 0; // size - 9
};

struct TColLayout
{
    QList<TColChunk> chunks;
    qint64 tailStart = 0; // end of the last chunk; the tail runs to the end
};

inline constexpr qint64 ColNameFieldSize = 9;

// The chunks of a whole collision file held in memory.
TColLayout ParseColChunks(const QByteArray &file);

// Whether a stored chunk name stands for `wanted`: the stored name, trimmed
// of characters of code 32 or less at both ends, equals `wanted` with only
// the letters A-Z folded. `wanted` itself is not trimmed.
bool ColChunkMatches(const QByteArray &storedName, const QByteArray &wanted);

// The bodies of every chunk named `chunkName`, one after another in file order
// (empty when none matches).
QByteArray ColChunkBodies(const QByteArray &file, const QByteArray &chunkName);

// The file with `body` as the body of every chunk named `chunkName` and the
// size fields set to match; the name field is rewritten as the stored name
// padded with zero bytes. Every other byte stays as it was.
QByteArray ReplaceColChunkBodies(const QByteArray &file, const QByteArray &chunkName, const QByteArray &body);

// The same on files. ExtractColChunk reads the file at `colPath` ("Cannot
// open file %s" when it cannot). ReplaceColChunk rewrites it through a
// temporary file and a rename in the same folder, so a failure leaves the old
// file whole; a file that would not change is not written.
QByteArray ExtractColChunk(const QByteArray &chunkName, const QString &colPath);
void ReplaceColChunk(const QByteArray &chunkName, const QString &colPath, const QByteArray &body);
