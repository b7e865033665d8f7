#pragma once

#include "packages/memberreader.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// Uninstall containers (.yil): a 36-byte header "yilm" + 32 upper-case hex
// digits of the MD5 of the whole file (taken while those 32 bytes are all
// "0"), then members framed with "|", appended one after another.

// The member that holds the uninstall script.
inline constexpr char kUninstallScriptMember[] = "yil.xml";

// How an append names its member.
enum class MemberNaming {
    // The name as given unless it is taken: a start marker of that name
    // stands anywhere in the container (a member, or bytes inside earlier
    // data that would be found first), the member's own data hold its end
    // marker, the name is "yil.xml" (the uninstall script's), or the name
    // already ends in ":<number>". A taken name gets ":2", ":3", ... appended,
    // the first one free. ":" cannot occur in a file name on the game's
    // system, so these names never meet a real file's; MemberFileName() gives
    // the name back without it. Backups use this, so two backups of one name
    // never hide each other and each is found under the name returned.
    Distinct,
    // The name exactly as given: for the uninstall script.
    Exact,
};

// The file (or archive entry) name a member stands for: its name without the
// ":<number>" that Distinct naming added. Names written by older containers
// come back unchanged.
QString MemberFileName(const QString &memberName);

// Reads a container once for a whole uninstall run; see MemberReader. The
// header is neither read nor checked.
class ContainerReader : public MemberReader
{
public:
    explicit ContainerReader(const QString &containerPath) : MemberReader(containerPath, '|') {}
};

// Appends members to one container over a whole install run. It keeps the
// digest state between appends, so each append costs only its own bytes; the
// file it leaves is byte for byte what appending with AddContainerFile would
// give. The container stays open between appends. When it was changed by
// someone else since the last append (its length or header differ), the next
// append reads it once again; a file put in its place is opened anew.
//
// Every append creates the container when it does not exist, writes the
// member after the existing bytes (an existing file shorter than 36 bytes is
// first extended by the header) and stamps the header. It returns the member
// name actually used (see MemberNaming), in the case given.
//
// Errors are thrown as KoxError: "Cannot open file <path>" (source, or
// container that cannot be opened), "Cannot create file <path>" (a new
// container), "Stream read error" (a source that fails while read), or
// "Cannot write file <path>" (the container). A failed append leaves the container as it
// was before (cut back to its old length, old header bytes put back; a
// container made by that append is removed).
class ContainerWriter
{
public:
    explicit ContainerWriter(const QString &containerPath);
    ~ContainerWriter();
    ContainerWriter(ContainerWriter &&) noexcept;
    ContainerWriter &operator=(ContainerWriter &&) noexcept;

    QString path() const { return m_path; }
    // The container's length after this writer's last append; -1 before
    // the first one or after one that failed.
    qint64 size() const;

    // Appends the whole content of the file at `filePath` as a stored member.
    // The source is opened before the container is touched.
    QString addFile(const QString &filePath, const QString &memberName,
                    MemberNaming naming = MemberNaming::Distinct);
    // Appends `data` as a stored member.
    QString addData(const QByteArray &data, const QString &memberName,
                    MemberNaming naming = MemberNaming::Distinct);
    // Appends every byte of `source` from its first byte, with storage flag
    // `flag` ('0' stored, '1' one zlib stream). Sources up to 32 MB are read
    // into memory once; larger ones must be able to seek and are read twice.
    QString addStream(QIODevice &source, const QString &memberName, char flag = '0',
                      MemberNaming naming = MemberNaming::Distinct);

    // Where an append reads the member's bytes from (defined with the writer).
    class Source;

private:
    QString append(Source &source, const QString &memberName, char flag, MemberNaming naming);

    QString m_path;
    // What this writer knows of the file after its last append; checked
    // against the file's length and header before it is relied on.
    struct State;
    std::unique_ptr<State> m_state;
};

// The member `memberName` (any case) of the container when it is the last
// member, read from the end of the file: the install appends the uninstall
// script last, so the local mod list finds it without reading the backups
// before it. A container whose last member is another, or a compressed one,
// is read from its start with ReadMemberInPieces. Nothing when the member is
// absent; errors as MemberReader gives them.
std::optional<QByteArray> ReadLastContainerMember(const QString &containerPath, const QString &memberName,
                                                  qint64 maxBytes);

// Writes the member `memberName` (any case) of the container to `outPath`;
// a missing member writes nothing (returns false). Errors as MemberReader.
bool ExtractContainerFile(const QString &containerPath, const QString &outPath, const QString &memberName);

// Appends the file at `filePath` to the container as a stored member named
// `memberName`, creating the container when needed; see ContainerWriter for
// naming, errors and what a failure leaves. Reads the container once.
QString AddContainerFile(const QString &containerPath, const QString &filePath, const QString &memberName,
                         MemberNaming naming = MemberNaming::Distinct);

// Appends every byte of `source` from its first byte as a member with storage
// flag `flag`, named exactly `memberName` (upper-cased), and stamps the header.
void WriteContainerMember(const QString &containerPath, const QString &memberName, QIODevice &source,
                          char flag);

// The 32 upper-case hexadecimal digits of a digest, high nibble first.
QString DigestToHex(const std::array<std::uint8_t, 16> &digest);
QString DigestToHex(const QByteArray &digest);
