#include "packages/yilpackage.h"
#include "platform/core/error.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace testsupport;

namespace {

QByteArray member(const QByteArray &name, const QByteArray &data)
{
    return frameMembers({{name, data, false}}, '|');
}

// Recomputes the header digest the way a checker would: digits set to "0",
// MD5 of the whole file, upper-case hex.
void expectDigestHolds(const QByteArray &file)
{
    ASSERT_GE(file.size(), 36);
    EXPECT_TRUE(file.startsWith("yilm"));
    QByteArray zeroed = file;
    zeroed.replace(4, 32, QByteArray(32, '0'));
    EXPECT_EQ(file.mid(4, 32), QCryptographicHash::hash(zeroed, QCryptographicHash::Md5).toHex().toUpper());
}

class Container : public ::testing::Test
{
protected:
    TempFolder folder;
    QString container = folder.file(QStringLiteral("mod.yil"));

    QString source(const QByteArray &bytes, const QString &name = QStringLiteral("source.bin"))
    {
        const QString path = folder.file(QStringLiteral("src/") + name);
        writeFile(path, bytes);
        return path;
    }
    QByteArray bytes() { return readFile(container); }
};

TEST_F(Container, NewContainerWithOneFileIsSixtyBytes)
{
    EXPECT_EQ(AddContainerFile(container, source("hello"), QStringLiteral("a.txt")), QStringLiteral("a.txt"));
    const QByteArray file = bytes();
    ASSERT_EQ(file.size(), 60);
    EXPECT_EQ(file.mid(36, 10), "|A.TXT|0sf");
    EXPECT_EQ(file.mid(46, 5), "hello");
    EXPECT_EQ(file.mid(51, 9), "|A.TXT|ef");
    expectDigestHolds(file);
    EXPECT_EQ(file, containerFile(member("A.TXT", "hello")));
}

struct StartCase
{
    const char *label;
    QByteArray existing; // empty label "none": no file
    bool exists;
    QByteArray bodyBefore; // what stays after the header
};

void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << c.label;
}

class AppendTo : public Container, public ::testing::WithParamInterface<StartCase>
{
};

// Whatever the file held, the result is a header over the old bytes from 36
// on, then the new member; the digest holds after every append.
TEST_P(AppendTo, WritesHeaderAndMemberAfterTheExistingBytes)
{
    const StartCase &c = GetParam();
    if (c.exists)
        writeFile(container, c.existing);
    AddContainerFile(container, source("one"), QStringLiteral("one.txt"));
    expectDigestHolds(bytes());
    AddContainerFile(container, source(QByteArray(5000, '\x01')), QStringLiteral("two.dat"));
    EXPECT_EQ(bytes(), containerFile(c.bodyBefore + member("ONE.TXT", "one") +
                                     member("TWO.DAT", QByteArray(5000, '\x01'))));
}

const QByteArray kOldBody = member("OLD.TXT", "old data") + "some junk";

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendTo,
    ::testing::Values(StartCase{"no file", {}, false, {}}, StartCase{"empty file", {}, true, {}},
                      StartCase{"file shorter than the header", "0123456789", true, {}},
                      StartCase{"existing container", containerFile(kOldBody), true, kOldBody},
                      StartCase{"header overwritten", QByteArray(36, 'x') + kOldBody, true, kOldBody}));

// A source that breaks after `failAt` bytes. It claims to be large, so that
// the writer streams it and the failure comes while the member is written.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(qint64 failAt) : m_failAt(failAt) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return std::max<qint64>(m_failAt * 2, 64 * 1024 * 1024); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        if (pos() >= m_failAt)
            return -1;
        const qint64 n = std::min(max, m_failAt - pos());
        std::memset(data, 'f', size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_failAt;
};

// A failed append cuts the container back to what it was; the writer then
// goes on as if the failure had not happened.
TEST_F(Container, FailedAppendLeavesTheContainerAsItWas)
{
    const QByteArray before = QByteArray(36, 'h') + kOldBody;
    writeFile(container, before);
    FailingDevice failing(40 * 1024 * 1024);
    try {
        WriteContainerMember(container, QStringLiteral("big.bin"), failing, '0');
        ADD_FAILURE();
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Stream read error"));
    }
    EXPECT_EQ(bytes(), before);

    ContainerWriter writer(container);
    writer.addData("a", QStringLiteral("a"));
    EXPECT_THROW(writer.addStream(failing, QStringLiteral("b"), '0', MemberNaming::Exact), KoxError);
    EXPECT_EQ(bytes(), containerFile(kOldBody + member("A", "a")));
    writer.addData("c", QStringLiteral("c"));
    EXPECT_EQ(bytes(), containerFile(kOldBody + member("A", "a") + member("C", "c")));
}

// While set, no file of this process may grow past `limit` bytes: a write
// past it fails as on a full disk (EFBIG instead of the signal).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_before;
        lowered.rlim_cur = rlim_t(limit);
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_before{};
    void (*m_signal)(int) = nullptr;
};

// A write the system refuses halfway (the file would grow past its limit)
// cuts the container back, for members held in memory and for members
// streamed in blocks; the writer goes on once writes succeed again.
TEST_F(Container, WriteRefusedBySystemLeavesTheContainerAsItWas)
{
    const QByteArray before = containerFile(kOldBody);
    writeFile(container, before);
    QByteArray streamed(40 * 1024 * 1024, 's');
    QBuffer stream(&streamed);
    stream.open(QIODevice::ReadOnly);

    const QString big = source(QByteArray(300 * 1024, 'w'));

    ContainerWriter writer(container);
    {
        const FileSizeLimit limit(before.size() + 100 * 1024);
        EXPECT_EQ(errorOf([&] { writer.addFile(big, QStringLiteral("big.dat")); }),
                  QStringLiteral("Cannot write file ") + container);
        EXPECT_EQ(bytes(), before);
        EXPECT_THROW(writer.addStream(stream, QStringLiteral("stream.dat")), KoxError);
        EXPECT_EQ(bytes(), before);
    }
    writer.addData(QByteArray(70 * 1024, 'a'), QStringLiteral("a"));
    EXPECT_EQ(bytes(), containerFile(kOldBody + member("A", QByteArray(70 * 1024, 'a'))));
}

TEST_F(Container, FailedFirstAppendRemovesTheNewContainer)
{
    FailingDevice failing(10);
    EXPECT_THROW(WriteContainerMember(container, QStringLiteral("x"), failing, '0'), KoxError);
    EXPECT_FALSE(QFile::exists(container));
}

TEST_F(Container, FileErrorsCarryTheirTexts)
{
    const QString missing = folder.file(QStringLiteral("missing.bin"));
    try {
        AddContainerFile(container, missing, QStringLiteral("m"));
        ADD_FAILURE();
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot open file ") + missing);
    }
    EXPECT_FALSE(QFile::exists(container)); // the source is opened first

    const QString nowhere = folder.file(QStringLiteral("no/folder/mod.yil"));
    try {
        AddContainerFile(nowhere, source("x"), QStringLiteral("m"));
        ADD_FAILURE();
    } catch (const KoxError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot create file ") + nowhere);
    }
}

// One writer over a run gives the same bytes as the plain routine called for
// every append, also when someone else appends in between.
TEST_F(Container, WriterMatchesThePlainRoutineByteForByte)
{
    const QString plain = folder.file(QStringLiteral("plain.yil"));
    writeFile(container, containerFile(kOldBody));
    writeFile(plain, containerFile(kOldBody));
    ContainerWriter writer(container);
    QByteArray body = kOldBody;
    for (int i = 0; i < 20; ++i) {
        const QByteArray data = QByteArray::number(i).repeated(i * 700 + 1);
        const QString file = source(data, QStringLiteral("f%1.dat").arg(i));
        const QString name = QStringLiteral("f%1.dat").arg(i);
        EXPECT_EQ(writer.addFile(file, name), name);
        AddContainerFile(plain, file, name);
        body += member(name.toUpper().toLatin1(), data);
        if (i == 10) {
            AddContainerFile(container, source("between"), QStringLiteral("other"));
            AddContainerFile(plain, source("between"), QStringLiteral("other"));
            body += member("OTHER", "between");
        }
    }
    const QByteArray expected = containerFile(body);
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(readFile(plain), expected);

    // A sequential source goes in the same way.
    QByteArray piped = "piped";
    QBuffer buffer(&piped);
    buffer.open(QIODevice::ReadOnly);
    writer.addStream(buffer, QStringLiteral("p"), '1', MemberNaming::Exact);
    EXPECT_EQ(bytes(), containerFile(body + "|P|1sfpiped|P|ef"));
}

struct NamingCase
{
    const char *label;
    QByteArray existingBody;                   // container before the run, if not empty
    QList<QPair<QByteArray, QString>> appends; // data, name asked for (Distinct)
    QStringList used;
};

void PrintTo(const NamingCase &c, std::ostream *os)
{
    *os << c.label;
}

class DistinctNames : public Container, public ::testing::WithParamInterface<NamingCase>
{
};

// Every backup gets a name under which it alone is found first, and that
// name leads back to the file name.
TEST_P(DistinctNames, KeepEveryBackupReadable)
{
    const NamingCase &c = GetParam();
    if (!c.existingBody.isEmpty())
        writeFile(container, containerFile(c.existingBody));
    ContainerWriter writer(container);
    QStringList used;
    for (const auto &[data, name] : c.appends)
        used << writer.addData(data, name);
    EXPECT_EQ(used, c.used);

    const ContainerReader reader(container);
    for (qsizetype i = 0; i < used.size(); ++i) {
        EXPECT_EQ(reader.read(used.at(i)), c.appends.at(i).first) << used.at(i).toStdString();
        EXPECT_EQ(MemberFileName(used.at(i)), c.appends.at(i).second);
    }
    expectDigestHolds(bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DistinctNames,
    ::testing::Values(
        NamingCase{"two files of one name",
                   {},
                   {{"first", "a.txt"}, {"second", "A.TXT"}, {"third", "a.Txt"}},
                   {"a.txt", "A.TXT:2", "a.Txt:3"}},
        NamingCase{
            "a name in a container written before", member("A.TXT", "old"), {{"new", "a.txt"}}, {"a.txt:2"}},
        NamingCase{"a backup named like the uninstall script", {}, {{"backup", "yil.xml"}}, {"yil.xml:2"}},
        NamingCase{
            "a name that looks made distinct", {}, {{"x", "x:5"}, {"y", "x:5:2"}}, {"x:5:2", "x:5:2:2"}},
        NamingCase{"data holding the member's own end marker", {}, {{"ab|A.TXT|efcd", "a.txt"}}, {"a.txt:2"}},
        NamingCase{"earlier data holding a later start marker",
                   {},
                   {{"x|B.TXT|0sfy", "a"}, {"b", "b.txt"}},
                   {"a", "b.txt:2"}},
        NamingCase{"different names", {}, {{"1", "one"}, {"2", "two"}}, {"one", "two"}}));

// A run's writer learns the names in each member from its data and the
// frame characters at the data's edges, not from a read of the whole file;
// it must still name every member as a fresh read of the container would.
TEST_F(Container, RunWriterNamesAsAFreshReadOfTheContainer)
{
    const QList<QPair<QByteArray, QString>> appends = {
        {"x|0sfy", "a"},                     // after the start marker: "|A|0sfx|0sfy"
        {"0sfx", "0sfx"},    {"q|Z", "0sf"}, // before the end marker: "|Z|0SF|ef"
        {"z", "z"},          {"|", "lone"},  // one frame character, at both edges
        {"||1sf|", "edges"}, {"", "edges"},  {"pre|M|1sf" + QByteArray(5000, '|') + "|N|0sfpost|", "many"},
        {"m", "m"},          {"n", "n"},     {"|ef|", "ef"},
        {"e", "ef"},
    };
    const QString fresh = folder.file(QStringLiteral("fresh.yil"));
    ContainerWriter writer(container);
    QStringList used;
    for (const auto &[data, name] : appends) {
        used << writer.addData(data, name);
        EXPECT_EQ(ContainerWriter(fresh).addData(data, name), used.last()) << name.toStdString();
    }
    EXPECT_EQ(bytes(), readFile(fresh));
    EXPECT_EQ(used.mid(8, 2), (QStringList{QStringLiteral("m:2"), QStringLiteral("n:2")}));
    const ContainerReader reader(container);
    for (qsizetype i = 0; i < used.size(); ++i)
        EXPECT_EQ(reader.read(used.at(i)), appends.at(i).first) << used.at(i).toStdString();
    expectDigestHolds(bytes());
}

TEST_F(Container, UninstallScriptKeepsItsNameAfterABackupOfThatName)
{
    ContainerWriter writer(container);
    EXPECT_EQ(writer.addData("game file", QStringLiteral("yil.xml")), QStringLiteral("yil.xml:2"));
    EXPECT_EQ(
        writer.addData("<uninstallscript>", QString::fromLatin1(kUninstallScriptMember), MemberNaming::Exact),
        QStringLiteral("yil.xml"));
    const QString out = folder.file(QStringLiteral("yil.xml"));
    ASSERT_TRUE(ExtractContainerFile(container, out, QStringLiteral("yil.xml")));
    EXPECT_EQ(readFile(out), "<uninstallscript>");
}

// Containers of older writers: the first member of a name is read, and the
// header is not looked at.
TEST_F(Container, ExtractReadsTheFirstMemberAndIgnoresTheHeader)
{
    writeFile(container, QByteArray(36, '?') + member("A.TXT", "first") + member("A.TXT", "second"));
    const QString out = folder.file(QStringLiteral("out.txt"));
    EXPECT_TRUE(ExtractContainerFile(container, out, QStringLiteral("a.txt")));
    EXPECT_EQ(readFile(out), "first");
    EXPECT_FALSE(ExtractContainerFile(container, out, QStringLiteral("b.txt")));
    EXPECT_EQ(MemberFileName(QStringLiteral("A.TXT")), QStringLiteral("A.TXT"));
    EXPECT_EQ(MemberFileName(QStringLiteral("a:b")), QStringLiteral("a:b"));
}

TEST(DigestToHex, UpperCaseHighNibbleFirst)
{
    const QByteArray digest = QByteArray::fromHex("00010a0fa0ffde7c00010a0fa0ffde7c");
    EXPECT_EQ(DigestToHex(digest), QStringLiteral("00010A0FA0FFDE7C00010A0FA0FFDE7C"));
}

} // namespace
