// Readers of outside input take time in proportion to it: each kind of input
// that once cost the square of its size is read at two sizes, and ten times
// the input may take about ten times as long, not a hundred.
#include "../engine/archivefiles.h"
#include "formats/collision.h"
#include "formats/textlines.h"
#include "installer/script.h"
#include "packages/koxpackage.h"
#include "platform/core/fileio.h"
#include "platform/core/xmlparser.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>

namespace {

// Large buffers are otherwise handed back to the system after each run and
// faulted in again on the next: that would be measured instead of the reader.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    return true;
}();

// Reads every part of a document the way the readers of scripts and
// manifests do, asking each end tag for as much text as they need.
void readAllParts(const QByteArray &document)
{
    TXmlParser parser;
    parser.LoadFromBuffer(document);
    while (parser.NextPart()) {
        if (parser.PartType() == TXmlParser::ptEndTag)
            parser.PartContentPrefix(64);
        else if (parser.PartType() == TXmlParser::ptContent)
            parser.PartContent();
    }
}

QByteArray repeated(const QByteArray &piece, qsizetype bytes)
{
    return piece.repeated(std::max<qsizetype>(bytes / piece.size(), 1));
}

// A package of many small members, every one of them read.
struct PackageCase
{
    testsupport::TempFolder folder;
    QString path;
    QStringList names;
};

struct SlowKind
{
    const char *label;
    // Builds the input of about `bytes` bytes and returns the work to time.
    std::function<std::function<void()>(qsizetype bytes)> make;
};

void PrintTo(const SlowKind &kind, std::ostream *os)
{
    *os << kind.label;
}

const SlowKind kKinds[] = {
    {"many & in text",
     [](qsizetype n) {
         const QByteArray doc = "<a>" + repeated("&", n) + "</a>";
         return [doc] { readAllParts(doc); };
     }},
    {"many & in an attribute",
     [](qsizetype n) {
         const QByteArray doc = "<a v=\"" + repeated("&", n) + "\"/>";
         return [doc] { readAllParts(doc); };
     }},
    {"deep nesting with text",
     [](qsizetype n) {
         const QByteArray doc = repeated("<a>x ", n / 2) + repeated("</a>", n / 2);
         return [doc] { readAllParts(doc); };
     }},
    {"many unmatched end tags",
     [](qsizetype n) {
         const QByteArray doc = repeated("<a>", n / 2) + repeated("</b>", n / 2);
         return [doc] { readAllParts(doc); };
     }},
    {"script of nested commands with text",
     [](qsizetype n) {
         const QByteArray doc =
             repeated("<command param1=\"x\">FILE_COPY ", n / 2) + repeated("</command>", n / 4);
         return [doc] { ParseCommandScript(doc); };
     }},
    {"package of many members, each read",
     [](qsizetype n) {
         auto package = std::make_shared<PackageCase>();
         QList<testsupport::Member> members;
         for (qsizetype i = 0; i < n / 40; ++i) {
             const QByteArray name = "M" + QByteArray::number(i) + ".TXT";
             members.append({name, "data of the member"});
             package->names << QString::fromLatin1(name);
         }
         package->path = package->folder.file(QStringLiteral("p.kox"));
         testsupport::writeFile(package->path, testsupport::frameMembers(members));
         return [package] {
             const PackageReader reader(package->path);
             for (const QString &name : package->names)
                 reader.read(name);
         };
     }},
    {"package member named many times, its end marker far away",
     [](qsizetype n) {
         auto package = std::make_shared<PackageCase>();
         QByteArray bytes = "!FAR!0sf" + QByteArray(n, 'x') + "!FAR!ef";
         package->path = package->folder.file(QStringLiteral("p.kox"));
         testsupport::writeFile(package->path, bytes);
         const qsizetype times = n / 1000;
         return [package, times] {
             const PackageReader reader(package->path);
             // Each try finds the member, then fails to create its output.
             for (qsizetype i = 0; i < times; ++i) {
                 try {
                     reader.stage(package->folder.file(QStringLiteral("none/x")), QStringLiteral("far"));
                 } catch (const std::exception &) {
                 }
             }
         };
     }},
    {"text file of many lines",
     [](qsizetype n) {
         const QByteArray text = repeated("line\r\n", n);
         return [text] { findFirstLineContaining(splitTextLines(text), "absent"); };
     }},
    {"collision file of many chunks",
     [](qsizetype n) {
         const QByteArray file = repeated(archivefiles::chunk("car", "b"), n);
         return [file] { ReplaceColChunkBodies(file, "car", "new"); };
     }},
};

class LinearTime : public ::testing::TestWithParam<SlowKind>
{
};

TEST_P(LinearTime, TenTimesTheInputTakesAboutTenTimesAsLong)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' bookkeeping grows with the memory in use and blurs
    // the ratio; the plain build of this test measures it.
    GTEST_SKIP() << "timing is measured in the build without sanitizers";
#endif
    // Both sizes beyond the processor's nearest caches, so that the ratio
    // tells the work, not where the memory sits.
    constexpr qsizetype kSmall = 256 * 1024;
    const auto small = GetParam().make(kSmall);
    const auto large = GetParam().make(10 * kSmall);
    const double ratio =
        double(testsupport::leastThreadTime(7, large)) / double(testsupport::leastThreadTime(7, small));
    // Quadratic work gives about 100; leave room for a busy machine.
    EXPECT_LT(ratio, 20.0) << GetParam().label << ": " << ratio;
    RecordProperty("ratio", std::to_string(ratio));
}

INSTANTIATE_TEST_SUITE_P(SlowInputs, LinearTime, ::testing::ValuesIn(kKinds));

} // namespace
