// The member reads of the local mod list: a package member found while the
// file passes by in pieces, and a container's uninstall script read from
// the container's end. Both must choose the member and fail as a whole-file
// reader does, wherever the piece boundaries fall.

#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "platform/core/error.h"
#include "testsupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <optional>

using namespace testsupport;

namespace {

// The reader's piece size: pads around it put markers across two pieces.
constexpr qsizetype kPiece = 1024 * 1024;

// Hands one member, with its compression flag false, to frameMembers in the given frame character.
// '!' is the package frame; the container cases below pass '|'.
QByteArray stored(const QByteArray &name, const QByteArray &data, char frame = '!')
{
    return frameMembers({{name, data, false}}, frame);
}

// The compressed twin of stored. Hand-written cases below spell such members directly as
// "!NAME!1sf", the data, then "!NAME!ef", with 0 in place of 1 for stored data.
QByteArray compressed(const QByteArray &name, const QByteArray &data, char frame = '!')
{
    return frameMembers({{name, data, true}}, frame);
}

// The member's bytes, or the error's text after "error: ", or "(none)".
template <typename Read> std::string outcome(Read &&read)
{
    // Folds every result into one string, so that a piece read and a whole-file read, or a read
    // and an expected text, compare with a single EXPECT_EQ. Only KoxError is caught, so any other
    // exception fails the test rather than becoming an outcome.
    try {
        const std::optional<QByteArray> bytes = read();
        return bytes ? "bytes: " + bytes->toStdString() : std::string("(none)");
    } catch (const KoxError &error) {
        return "error: " + error.message().toStdString();
    }
}

// The explicit length of 13 keeps the embedded NUL, which a bare literal would end at. Repeated 50
// times, this gives 650 bytes.
const QByteArray kPayload = QByteArray("hello \0 world", 13).repeated(50);
// Compresses 100000 'z' bytes followed by the payload, 100650 bytes in all. Cases cut this stream
// or leave off its end marker, so that a read runs out while zlib is still inflating.
const QByteArray kPacked = zlibCompress(QByteArray(100000, 'z') + kPayload);

// One parameterized case. The expected result is not stored here, because the whole-file reader's
// result on the same bytes is the reference.
struct PieceCase
{
    const char *label;
    // Written after the pad, so its markers land at different offsets relative to the piece
    // boundaries.
    QByteArray package;
    // Passed as the same limit to both readers. The "larger than allowed" cases set it to 4096 so
    // that a 5000-byte member goes over it.
    qint64 maxBytes;
};

// gtest finds this overload by argument-dependent lookup and prints only the label, so failures do
// not dump packages that can be megabytes long.
void PrintTo(const PieceCase &c, std::ostream *os)
{
    *os << c.label;
}

class MemberInPieces : public ::testing::TestWithParam<PieceCase>
{
protected:
    // Each parameter instance gets its own folder. The path inside it is rewritten for every pad
    // in the loop.
    TempFolder folder;
};

TEST_P(MemberInPieces, ChoosesAndFailsAsTheWholeFileReader)
{
    // With kPiece = 1048576, a pad of kPiece - 1 puts the package's first byte, a '!', as the last
    // byte of the first piece, and the rest of the marker in the second piece. A pad of kPiece - 4
    // lets "junk" fill the first piece exactly. A pad of 2 * kPiece - 6 moves the same splits to
    // the second boundary.
    const PieceCase &c = GetParam();
    // Pads without frame characters move every marker across the first and
    // second piece boundaries.
    for (const qsizetype pad : {qsizetype(0), kPiece - 9, kPiece - 4, kPiece - 1, 2 * kPiece - 6}) {
        const QString path = folder.file(QStringLiteral("mod.kox"));
        // The pad is made of 'p' bytes, which are neither '!' nor any marker text, so it cannot
        // start or end a member.
        writeFile(path, QByteArray(pad, 'p') + c.package);
        // The reference result, including any error text. The piece reader must match it exactly,
        // whichever way it fails.
        const std::string whole =
            outcome([&] { return PackageReader(path).read(QStringLiteral("a.txt"), c.maxBytes); });
        EXPECT_EQ(outcome([&] { return ReadMemberInPieces(path, '!', QStringLiteral("a.txt"), c.maxBytes); }),
                  whole)
            << "pad " << pad;
    }
}

// The cases cover choosing the member (stored after compressed, first of two, "XA.TXT" whose tail
// spells the name), damaged framing (no end marker, flag 2, cut or non-zlib data) and size limits.
// An example: 3 * kPiece bytes of 'q' inflate to 3 MB, which is under the 4 * kPiece limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemberInPieces,
    ::testing::Values(
        PieceCase{"stored", "junk" + stored("A.TXT", kPayload) + "tail", 1 << 20},
        PieceCase{"compressed", "junk" + compressed("A.TXT", kPayload) + "tail", 1 << 20},
        PieceCase{"compressed larger than a piece",
                  "!A.TXT!1sf" + zlibCompress(QByteArray(3 * kPiece, 'q')) + "!A.TXT!ef", 4 * kPiece},
        PieceCase{"stored larger than a piece", stored("A.TXT", QByteArray(kPiece + 77, 's')), 2 * kPiece},
        PieceCase{"bytes after the zlib stream", "!A.TXT!1sf" + zlibCompress(kPayload) + "trail!A.TXT!ef",
                  1 << 20},
        PieceCase{"stored after compressed wins", compressed("A.TXT", "packed") + stored("A.TXT", "plain"),
                  1 << 20},
        PieceCase{"first of two stored", stored("A.TXT", "first") + stored("A.TXT", "second"), 1 << 20},
        PieceCase{"first of two compressed", compressed("A.TXT", "first") + compressed("A.TXT", "second"),
                  1 << 20},
        PieceCase{"end marker first after the data start", "!A.TXT!ef" + stored("A.TXT", "x"), 1 << 20},
        PieceCase{"empty member", "!A.TXT!0sf!A.TXT!ef", 1 << 20},
        PieceCase{"tail of another name", stored("XA.TXT", "long") + stored("A.TXT", "short"), 1 << 20},
        PieceCase{"lower-case name", "!a.txt!0sfdata!a.txt!ef", 1 << 20},
        PieceCase{"flag 2", "!A.TXT!2sfdata!A.TXT!ef", 1 << 20},
        PieceCase{"missing", stored("B.TXT", "b"), 1 << 20}, PieceCase{"empty file", QByteArray(), 1 << 20},
        PieceCase{"stored without end marker", "!A.TXT!0sfdata", 1 << 20},
        PieceCase{"compressed without end marker", "!A.TXT!1sf" + kPacked, 1 << 20},
        PieceCase{"truncated zlib stream", "!A.TXT!1sf" + kPacked.left(kPacked.size() / 2) + "!A.TXT!ef",
                  1 << 20},
        PieceCase{"data zlib rejects", "!A.TXT!1sfnot a zlib stream!A.TXT!ef", 1 << 20},
        PieceCase{"stored larger than allowed", stored("A.TXT", QByteArray(5000, 's')), 4096},
        PieceCase{"stored larger than allowed, no end", "!A.TXT!0sf" + QByteArray(3 * kPiece, 's'), 4096},
        PieceCase{"inflates past what is allowed", compressed("A.TXT", QByteArray(5000, 'z')), 4096}));

TEST(MemberInPieces, FileErrorsCarryTheirTexts)
{
    TempFolder folder;
    // A path in the temporary folder that is never written, so opening it fails in both readers.
    const QString missing = folder.file(QStringLiteral("none.kox"));
    EXPECT_EQ(outcome([&] { return ReadMemberInPieces(missing, '!', QStringLiteral("kox.xml"), 100); }),
              "error: Cannot open file " + missing.toStdString());
    // The container reader must report the same "Cannot open file" text as the piece reader.
    EXPECT_EQ(outcome([&] { return ReadLastContainerMember(missing, QStringLiteral("yil.xml"), 100); }),
              "error: Cannot open file " + missing.toStdString());
}

// The peak of this process's resident memory since the last reset, in
// bytes, and the reset; nothing where the system offers neither.
std::optional<qint64> residentPeak()
{
    // Reads the Linux per-process status file. Where it cannot be opened, nothing is returned.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For example, "VmHWM:    123456 kB" becomes "123456" after mid(6), trimmed and the split
        // on spaces, and the result is 123456 * 1024 = 126418944 bytes.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    // No VmHWM line at all also gives nothing.
    return std::nullopt;
}

bool resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing "5" to clear_refs resets the peak resident size that VmHWM reports. Success needs
    // both the open and a one-byte write.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A member at the end of a file of 512 MB (sparse: it takes no disk) costs
// memory of a few pieces, not of the file.
TEST(MemberInPieces, AMemberAtTheEndOfALargeFileReadsInBoundedMemory)
{
    // 536870912 bytes, which is 512 pieces, so reading the whole file would dwarf the bound
    // checked below.
    constexpr qint64 kSize = 512 * 1024 * 1024;
    TempFolder folder;
    const QByteArray manifest = "<kox><title>Last</title><info/></kox>";
    // The '!' file is read by ReadMemberInPieces with a compressed member. The '|' file is read by
    // ReadLastContainerMember with a stored member.
    for (const char frame : {'!', '|'}) {
        const QString path =
            folder.file(frame == '!' ? QStringLiteral("big.kox") : QStringLiteral("big.yil"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Zero bytes hold no frame character; the member stands last.
            ASSERT_TRUE(file.seek(kSize));
            const QByteArray member =
                frame == '!' ? compressed("KOX.XML", manifest) : stored("YIL.XML", manifest, '|');
            ASSERT_EQ(file.write(member), member.size());
        }
        // Resetting after the file is written leaves only the read itself in the peak measured
        // below.
        if (!resetResidentPeak())
            GTEST_SKIP() << "the resident memory peak cannot be reset here";
        const std::optional<qint64> before = residentPeak();
        ASSERT_TRUE(before);
        const std::optional<QByteArray> read =
            frame == '!' ? ReadMemberInPieces(path, '!', QStringLiteral("kox.xml"), 16 * kPiece)
                         : ReadLastContainerMember(path, QStringLiteral("yil.xml"), 16 * kPiece);
        const std::optional<qint64> after = residentPeak();
        ASSERT_TRUE(read);
        // The bound is 32 * kPiece, 33554432 bytes. That is twice the 16-piece read limit and one
        // sixteenth of the file.
        EXPECT_EQ(*read, manifest);
#ifndef __SANITIZE_ADDRESS__
        // The address sanitizer's allocator keeps freed pieces in quarantine.
        EXPECT_LT(*after - *before, 32 * kPiece) << "frame " << frame;
#endif
    }
}

// A container case whose expected outcome is spelled out, not taken from another reader.
struct ScriptCase
{
    const char *label;
    QByteArray body; // the container's members
    // Empty when no script is expected. It is ignored whenever error is set.
    std::optional<QByteArray> expected;
    // When this is set, the read must throw, with this reason after the path.
    const char *error = nullptr; // the error's reason, after the path
};

void PrintTo(const ScriptCase &c, std::ostream *os)
{
    *os << c.label;
}

class LastContainerMember : public ::testing::TestWithParam<ScriptCase>
{
protected:
    TempFolder folder;
};

const QByteArray kScript = "<uninstallscript><installedas>idaho</installedas></uninstallscript>";
// Counted as 300000 spaces plus 35 tag bytes, 300035 bytes, for the case labelled larger than the
// first tail read.
const QByteArray kBigScript = "<uninstallscript>" + QByteArray(300000, ' ') + "</uninstallscript>";

TEST_P(LastContainerMember, ReadsTheScriptFromTheEnd)
{
    const ScriptCase &c = GetParam();
    const QString path = folder.file(QStringLiteral("mod.yil"));
    writeFile(path, containerFile(c.body));
    // An error reason takes priority over expected. Either way, the text has the same shape that
    // outcome produces.
    const std::string expected =
        c.error ? "error: Cannot extract YIL.XML from " + path.toStdString() + ": " + c.error
                : (c.expected ? "bytes: " + c.expected->toStdString() : std::string("(none)"));
    // The limit is 1 << 20, 1048576 bytes. The "larger than allowed" case stores 2 << 20 = 2097152
    // bytes, so it must fail with "it is larger than 1 MB".
    EXPECT_EQ(outcome([&] { return ReadLastContainerMember(path, QStringLiteral("yil.xml"), 1 << 20); }),
              expected);
}

// In "data holding the end marker end there", the data runs from "0sf" only to the first
// "|YIL.XML|ef" after it. That yields "a", even though "b" and a second end marker follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastContainerMember,
    ::testing::Values(
        ScriptCase{"script last", stored("A.DFF", "backup", '|') + stored("YIL.XML", kScript, '|'), kScript},
        ScriptCase{"script larger than the first tail read",
                   stored("A.DFF", "backup", '|') + stored("YIL.XML", kBigScript, '|'), kBigScript},
        ScriptCase{"the later of two scripts",
                   stored("YIL.XML", "old", '|') + stored("A.DFF", "b", '|') +
                       stored("YIL.XML", kScript, '|'),
                   kScript},
        ScriptCase{"script not last: the first one, read from the start",
                   stored("YIL.XML", kScript, '|') + stored("A.DFF", "backup", '|'), kScript},
        ScriptCase{"bytes after the last member", stored("YIL.XML", kScript, '|') + "junk", kScript},
        ScriptCase{"compressed script last", stored("A.DFF", "b", '|') + compressed("YIL.XML", kScript, '|'),
                   kScript},
        ScriptCase{"stored script before a compressed one wins",
                   stored("YIL.XML", "plain", '|') + compressed("YIL.XML", kScript, '|'),
                   QByteArray("plain")},
        ScriptCase{"data holding the end marker end there", "|YIL.XML|0sfa|YIL.XML|efb|YIL.XML|ef",
                   QByteArray("a")},
        ScriptCase{"backup data holding a start marker",
                   stored("A.DFF", "|YIL.XML|0sf", '|') + stored("YIL.XML", kScript, '|'), kScript},
        ScriptCase{"no script", stored("A.DFF", "backup", '|'), std::nullopt},
        ScriptCase{"header only", QByteArray(), std::nullopt},
        ScriptCase{"empty script", "|YIL.XML|0sf|YIL.XML|ef", QByteArray()},
        ScriptCase{"damaged compressed script", "|YIL.XML|1sf" + kPacked.left(9) + "|YIL.XML|ef",
                   std::nullopt, "compressed data end early"},
        ScriptCase{"script larger than allowed", stored("YIL.XML", QByteArray(2 << 20, 's'), '|'),
                   std::nullopt, "it is larger than 1 MB"}));

} // namespace
