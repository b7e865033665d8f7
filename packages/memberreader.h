#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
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
//   rejects or that ends early): "Cannot extract <NAME> from <path>: <why>".
// On any error no output file is left behind, and a file already at the
// output path stays as it was. Outputs are written to a temporary file in the
// same folder and renamed into place (not synced to disk).
class MemberReader
{
public:
    MemberReader(const QString &path, char frame);

    QString path() const { return m_path; }
    char frame() const { return m_frame; }

    // Whether a member of this name (any case) is present.
    bool contains(const QString &memberName) const;

    // The member's bytes, inflated when compressed; nothing when absent.
    std::optional<QByteArray> read(const QString &memberName) const;

    // Writes the member's bytes to `outPath` (replacing a file there). Returns
    // false, writing nothing, when the member is absent.
    bool extract(const QString &outPath, const QString &memberName) const;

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
};
