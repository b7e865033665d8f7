#include "packages/yilpackage.h"

#include "platform/core/codepage1252.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cstring>
#include <openssl/evp.h>

namespace {

constexpr char kFrame = '|';
constexpr qint64 kHeaderSize = 36;
constexpr qint64 kBlock = 256 * 1024;
// Sources up to this size are read once into memory instead of twice.
constexpr qint64 kHeldInMemory = 32 * 1024 * 1024;
// Names longer than this are not tracked when met inside data; real member
// names are file names and far shorter.
constexpr qsizetype kLongestTrackedName = 1024;

const QByteArray &zeroHeader()
{
    static const QByteArray header = QByteArray("yilm") + QByteArray(32, '0');
    return header;
}

QByteArray nameBytes(const QString &memberName)
{
    return asciiUpper(toCp1252(memberName));
}

// Finds, in bytes fed in pieces, the names of every container start marker
// ("|NAME|0sf", "|NAME|1sf") and end marker ("|NAME|ef").
class MarkerScanner
{
public:
    QSet<QByteArray> startNames;
    QSet<QByteArray> endNames;

    void feed(const char *data, qsizetype size)
    {
        qsizetype pos = 0;
        while (pos < size) {
            const void *hit = std::memchr(data + pos, kFrame, size_t(size - pos));
            const qsizetype stop = hit ? static_cast<const char *>(hit) - data : size;
            addToToken(data + pos, stop - pos);
            if (!hit)
                break;
            m_previous = m_tokenLength <= kLongestTrackedName && m_sawFrame
                             ? std::optional<QByteArray>(m_token)
                             : std::nullopt;
            m_sawFrame = true;
            m_token.clear();
            m_tokenLength = 0;
            pos = stop + 1;
        }
    }

private:
    void addToToken(const char *data, qsizetype size)
    {
        if (size == 0)
            return;
        const qsizetype before = m_tokenLength;
        m_tokenLength += size;
        const qsizetype room = kLongestTrackedName + 1 - m_token.size();
        if (room > 0)
            m_token.append(data, std::min(room, size));
        if (!m_previous)
            return;
        if (before < 2 && m_tokenLength >= 2 && m_token.startsWith("ef"))
            endNames.insert(*m_previous);
        if (before < 3 && m_tokenLength >= 3 && (m_token.startsWith("0sf") || m_token.startsWith("1sf")))
            startNames.insert(*m_previous);
    }

    bool m_sawFrame = false;
    std::optional<QByteArray> m_previous; // the name between the last two frame characters
    QByteArray m_token;                   // bytes after the last frame character (capped)
    qsizetype m_tokenLength = 0;
};

// A running MD5 (OpenSSL's) that can be copied: an append hashes on a copy
// and keeps it only once the whole member is written.
class Md5
{
public:
    Md5() : m_context(newContext())
    {
        if (EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1) {
            EVP_MD_CTX_free(m_context);
            throw std::bad_alloc();
        }
    }
    Md5(const Md5 &other) : m_context(newContext())
    {
        if (EVP_MD_CTX_copy_ex(m_context, other.m_context) != 1) {
            EVP_MD_CTX_free(m_context);
            throw std::bad_alloc();
        }
    }
    Md5 &operator=(const Md5 &other)
    {
        if (this != &other && EVP_MD_CTX_copy_ex(m_context, other.m_context) != 1)
            throw std::bad_alloc();
        return *this;
    }
    ~Md5() { EVP_MD_CTX_free(m_context); }

    void addData(const char *data, std::size_t length) { EVP_DigestUpdate(m_context, data, length); }
    void addData(const QByteArray &data) { addData(data.constData(), std::size_t(data.size())); }
    // The digest of everything added so far; the running state stays as it was.
    std::array<std::uint8_t, 16> result() const
    {
        Md5 copy(*this);
        std::array<std::uint8_t, 16> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(copy.m_context, digest.data(), &length);
        return digest;
    }

private:
    static EVP_MD_CTX *newContext()
    {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        if (!context)
            throw std::bad_alloc();
        return context;
    }

    EVP_MD_CTX *m_context;
};

const QRegularExpression &distinctSuffix()
{
    static const QRegularExpression suffix(QStringLiteral("^(.*):[0-9]+$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    return suffix;
}

} // namespace

QString MemberFileName(const QString &memberName)
{
    const auto match = distinctSuffix().match(memberName);
    return match.hasMatch() ? match.captured(1) : memberName;
}

QString DigestToHex(const std::array<std::uint8_t, 16> &digest)
{
    static const char digits[] = "0123456789ABCDEF";
    QString hex;
    hex.reserve(32);
    for (const std::uint8_t b : digest) {
        hex.append(QLatin1Char(digits[b >> 4]));
        hex.append(QLatin1Char(digits[b & 15]));
    }
    return hex;
}

QString DigestToHex(const QByteArray &digest)
{
    std::array<std::uint8_t, 16> bytes{};
    for (qsizetype i = 0; i < 16 && i < digest.size(); ++i)
        bytes[size_t(i)] = std::uint8_t(digest[i]);
    return DigestToHex(bytes);
}

// A member's bytes, readable twice: once to choose its name, once to copy.
class ContainerWriter::Source
{
public:
    virtual ~Source() = default;
    virtual void rewind() = 0;
    // Up to `max` bytes; 0 at the end. Throws "Stream read error".
    virtual qint64 read(char *buffer, qint64 max) = 0;
    // All bytes at once, when they are in memory.
    virtual const QByteArray *whole() const { return nullptr; }
};

namespace {

class BytesSource : public ContainerWriter::Source
{
public:
    explicit BytesSource(const QByteArray &bytes) : m_bytes(bytes) {}
    void rewind() override { m_pos = 0; }
    qint64 read(char *buffer, qint64 max) override
    {
        const qint64 n = std::min(max, qint64(m_bytes.size()) - m_pos);
        std::memcpy(buffer, m_bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    const QByteArray *whole() const override { return &m_bytes; }

private:
    const QByteArray &m_bytes;
    qint64 m_pos = 0;
};

class DeviceSource : public ContainerWriter::Source
{
public:
    explicit DeviceSource(QIODevice &device) : m_device(device) {}
    void rewind() override
    {
        if (!m_device.seek(0))
            throw KoxError::streamRead();
    }
    qint64 read(char *buffer, qint64 max) override
    {
        const qint64 n = m_device.read(buffer, max);
        if (n < 0)
            throw KoxError::streamRead();
        return n;
    }

private:
    QIODevice &m_device;
};

} // namespace

struct ContainerWriter::State
{
    bool known = false;    // the fields below match the file
    qint64 size = 0;       // the file's length after our last append
    QByteArray header;     // the header bytes we last wrote
    Md5 digest;            // of the file so far, the digest digits taken as "0"
    MarkerScanner markers; // over the file from offset 36 on
    // Per name asked for, the first ":<n>" not yet tried: a run that backs up
    // many files of one name does not test every earlier suffix again.
    QHash<QByteArray, int> nextSuffix;
    QByteArray block;
};

ContainerWriter::ContainerWriter(const QString &containerPath)
    : m_path(containerPath), m_state(std::make_unique<State>())
{
}

ContainerWriter::~ContainerWriter() = default;
ContainerWriter::ContainerWriter(ContainerWriter &&) noexcept = default;
ContainerWriter &ContainerWriter::operator=(ContainerWriter &&) noexcept = default;

QString ContainerWriter::addFile(const QString &filePath, const QString &memberName, MemberNaming naming)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw KoxError::cannotOpen(filePath);
    return addStream(file, memberName, '0', naming);
}

QString ContainerWriter::addData(const QByteArray &data, const QString &memberName, MemberNaming naming)
{
    BytesSource source(data);
    return append(source, memberName, '0', naming);
}

QString ContainerWriter::addStream(QIODevice &source, const QString &memberName, char flag,
                                   MemberNaming naming)
{
    if (source.isSequential() || source.size() <= kHeldInMemory) {
        // Read once and kept: a stream that cannot seek could not be read twice.
        if (!source.isSequential() && !source.seek(0))
            throw KoxError::streamRead();
        const QByteArray bytes = source.readAll();
        if (!source.isSequential() && bytes.size() != source.size())
            throw KoxError::streamRead();
        BytesSource held(bytes);
        return append(held, memberName, flag, naming);
    }
    DeviceSource device(source);
    return append(device, memberName, flag, naming);
}

namespace {

// Reads what the writer must know of an existing container: the digest of
// its bytes with a zero header and the member names in it.
void readState(QFile &container, qint64 size, Md5 &digest, MarkerScanner &markers, QByteArray &block)
{
    digest = Md5();
    markers = MarkerScanner();
    digest.addData(zeroHeader());
    if (size <= kHeaderSize)
        return;
    if (!container.seek(kHeaderSize))
        throw KoxError::streamRead();
    for (qint64 left = size - kHeaderSize; left > 0;) {
        const qint64 n = container.read(block.data(), std::min(left, kBlock));
        if (n <= 0)
            throw KoxError::streamRead();
        digest.addData(block.constData(), size_t(n));
        markers.feed(block.constData(), n);
        left -= n;
    }
}

} // namespace

QString ContainerWriter::append(Source &source, const QString &memberName, char flag, MemberNaming naming)
{
    State &state = *m_state;
    QByteArray &block = state.block;
    if (block.size() != kBlock)
        block = QByteArray(kBlock, Qt::Uninitialized);
    const QByteArray *whole = source.whole();

    // First pass over the data: a member must not be cut short by its own
    // end marker standing inside its data.
    MarkerScanner inData;
    if (naming == MemberNaming::Distinct) {
        if (whole) {
            inData.feed(whole->constData(), whole->size());
        } else {
            source.rewind();
            for (qint64 n; (n = source.read(block.data(), kBlock)) > 0;)
                inData.feed(block.constData(), n);
        }
    }

    QFile container(m_path);
    const bool existed = container.exists();
    if (existed ? !container.open(QIODevice::ReadWrite)
                : !container.open(QIODevice::ReadWrite | QIODevice::NewOnly))
        throw existed ? KoxError::cannotOpen(m_path) : KoxError::cannotCreate(m_path);

    const qint64 oldSize = container.size();
    const QByteArray oldHeader = container.read(kHeaderSize);
    if (!state.known || state.size != oldSize || state.header != oldHeader) {
        state.known = false;
        readState(container, oldSize, state.digest, state.markers, block);
        state.nextSuffix.clear();
        state.known = true;
        state.size = oldSize;
        state.header = oldHeader;
    }

    // The name.
    QString used = memberName;
    if (naming == MemberNaming::Distinct) {
        const auto taken = [&](const QString &candidate) {
            const QByteArray upper = nameBytes(candidate);
            return upper == "YIL.XML" || state.markers.startNames.contains(upper) ||
                   inData.endNames.contains(upper);
        };
        // A name that already looks like one made distinct gets a suffix of
        // its own, so MemberFileName never takes off part of a real name.
        bool available = !taken(used) && !distinctSuffix().match(used).hasMatch();
        int &next = state.nextSuffix[nameBytes(memberName)];
        for (int n = std::max(next, 2); !available; ++n) {
            used = memberName + u':' + QString::number(n);
            available = !taken(used);
            next = n + 1;
        }
    }
    const QByteArray name = nameBytes(used);

    Md5 digest = state.digest;
    MarkerScanner markers = state.markers;
    const auto rollBack = [&] {
        if (!existed) {
            container.close();
            container.remove();
            return;
        }
        container.resize(oldSize);
        if (container.seek(0))
            container.write(oldHeader);
        container.close();
    };
    try {
        // The uninstall script may use the disk's reserve: without it the
        // backups already stored could not be put back.
        const DiskReserve reserve = naming == MemberNaming::Exact ? DiskReserve::MayUse : DiskReserve::Keep;
        const auto put = [&](const char *data, qint64 size) {
            claimDiskSpace(container, m_path, size, reserve);
            if (container.write(data, size) != size)
                throw KoxError(QStringLiteral("Cannot write file %1").arg(m_path));
            digest.addData(data, size_t(size));
            markers.feed(data, size);
        };
        if (!container.seek(std::max(oldSize, kHeaderSize)))
            throw KoxError(QStringLiteral("Cannot write file %1").arg(m_path));
        const QByteArray start = kFrame + name + kFrame + flag + "sf";
        put(start.constData(), start.size());
        if (whole) {
            put(whole->constData(), whole->size());
        } else {
            source.rewind();
            for (qint64 n; (n = source.read(block.data(), kBlock)) > 0;)
                put(block.constData(), n);
        }
        const QByteArray end = kFrame + name + kFrame + "ef";
        put(end.constData(), end.size());

        const QByteArray header = "yilm" + DigestToHex(digest.result()).toLatin1();
        if (!container.seek(0) || container.write(header) != header.size() || !container.flush())
            throw KoxError(QStringLiteral("Cannot write file %1").arg(m_path));
        state.size = container.size();
        state.header = header;
        state.digest = digest;
        state.markers = std::move(markers);
    } catch (...) {
        state.known = false;
        rollBack();
        throw;
    }
    container.close();
    if (container.error() != QFileDevice::NoError) {
        state.known = false;
        throw KoxError(QStringLiteral("Cannot write file %1").arg(m_path));
    }
    return used;
}

bool ExtractContainerFile(const QString &containerPath, const QString &outPath, const QString &memberName)
{
    return ContainerReader(containerPath).extract(outPath, memberName);
}

QString AddContainerFile(const QString &containerPath, const QString &filePath, const QString &memberName,
                         MemberNaming naming)
{
    return ContainerWriter(containerPath).addFile(filePath, memberName, naming);
}

void WriteContainerMember(const QString &containerPath, const QString &memberName, QIODevice &source,
                          char flag)
{
    ContainerWriter(containerPath).addStream(source, memberName, flag, MemberNaming::Exact);
}
