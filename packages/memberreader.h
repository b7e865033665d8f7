#pragma once

#include "platform/core/fileio.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Reader of the member frames that packages and uninstall containers share:
// start marker C NAME C F "sf", the data, end marker C NAME C "ef", with C
// the frame character and F "0" (stored) or "1" (one zlib stream).
//
// The file is read once, when the reader is made; every member can then be
// found without searching the file again. A member is looked up by its name
// in ASCII upper case. The first stored member of a name wins over any
// compressed one; among members of one kind the first in the file wins. A
// member's data end at the first end marker after its data start.
//
// Errors are thrown as KoxError:
// - the file cannot be opened: "Cannot open file <path>";
// - an output file cannot be created: "Cannot create file <path>"; one that
//   cannot be written: "Cannot write file <path>";
// - a damaged member (no end marker after its data, a zlib stream that zlib
//   rejects or that ends early) or one larger than a read allows:
//   "Cannot extract <NAME> from <path>: <why>";
// - an output that would fill the disk: "Cannot write file <path>: ...".
// On any error no output file is left behind, and a file already at the
// output path stays as it was. Outputs are written to a temporary file in the
// same folder and renamed into place (AtomicFileWriter).
class MemberReader
{
public:
    MemberReader(const QString &path, char frame);

    QString path() const { return m_path; }
    char frame() const { return m_frame; }

    // Whether a member of this name (any case) is present.
    bool contains(const QString &memberName) const;

    // The package or container file itself is read whole, up to this size.
    static constexpr qint64 MaxFileBytes = qint64(2) * 1024 * 1024 * 1024;
    // A member read into memory (an archive entry, a collision body, a
    // script) is refused past this size, however small it is compressed.
    static constexpr qint64 MaxMemberInMemory = 256 * 1024 * 1024;

    // The member's bytes, inflated when compressed; nothing when absent. A
    // member larger than `maxBytes` throws "Cannot extract <NAME> from
    // <path>: it is larger than <n> MB".
    std::optional<QByteArray> read(const QString &memberName, qint64 maxBytes = MaxMemberInMemory) const;

    // Writes the member's bytes to `outPath` (replacing a file there). Returns
    // false, writing nothing, when the member is absent. The output stops with
    // an error before the disk would have less than kDiskReserve free.
    bool extract(const QString &outPath, const QString &memberName) const;

    // As extract, but stops short of the rename: the member is complete in a
    // temporary file beside `outPath` that AtomicFileWriter::commit() puts in
    // place and that goes away when the writer is dropped. Nothing when the
    // member is absent.
    std::unique_ptr<AtomicFileWriter> stage(const QString &outPath, const QString &memberName) const;

private:
    struct Start
    {
        qsizetype dataStart;
        bool compressed;
    };
    struct Found
    {
        QByteArray name; // as framed
        qsizetype dataStart;
        qsizetype dataEnd;
        bool compressed;
    };
    std::optional<Start> findStart(const QByteArray &name) const;
    std::optional<Found> locate(const QString &memberName) const;
    // Hands the member's bytes, inflated when compressed, to `sink` in pieces.
    void deliver(const Found &found, const std::function<void(const char *, qsizetype)> &sink) const;
    void indexMarkers();
    [[noreturn]] void damaged(const QByteArray &name, const QString &why) const;

    QString m_path;
    char m_frame;
    QByteArray m_bytes;
    // First data start of every name met in a start marker, per kind.
    QHash<QByteArray, qsizetype> m_stored;
    QHash<QByteArray, qsizetype> m_compressed;
    // Members located once: a script naming one member many times searches
    // for its end marker once.
    mutable QHash<QByteArray, std::optional<Found>> m_located;
    mutable QHash<QByteArray, std::optional<Start>> m_searched;
};

// Reads one member passing over the file in pieces, so that memory holds a
// piece and the member, never the whole file: for the local mod list, which
// wants one small member of each package. The member chosen and the errors
// are MemberReader::read's; a stored member may stand anywhere, so finding
// that a compressed one is the right one takes a pass over the whole file.
std::optional<QByteArray> ReadMemberInPieces(const QString &path, char frame, const QString &memberName,
                                             qint64 maxBytes);
