#include "packages/yilpackage.h"

#include "platform/core/codepage1252.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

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
// ("|NAME|0sf", "|NAME|1sf") and end marker ("|NAME|ef"). A name is copied
// only when a marker follows it, so data full of frame characters costs
// little more than the search for them.
class MarkerScanner
{
public:
    QSet<QByteArray> startNames;
    QSet<QByteArray> endNames;

    void feed(const char *data, qsizetype size)
    {
        const void *hit = std::memchr(data, kFrame, size_t(size));
        if (!hit) {
            addToToken(data, size);
            return;
        }
        const qsizetype first = static_cast<const char *>(hit) - data;
        addToToken(data, first);
        // The name before the first frame character here is what was carried.
        std::optional<QByteArray> carried = m_tokenLength <= kLongestTrackedName && m_sawFrame
                                                ? std::optional<QByteArray>(m_token)
                                                : std::nullopt;
        qsizetype before = -1; // the frame character before `at` in this piece
        qsizetype at = first;
        for (;;) {
            const void *next = std::memchr(data + at + 1, kFrame, size_t(size - at - 1));
            if (!next)
                break;
            const qsizetype end = static_cast<const char *>(next) - data;
            const char *token = data + at + 1;
            const qsizetype length = end - at - 1;
            const bool isEnd = length >= 2 && token[0] == 'e' && token[1] == 'f';
            const bool isStart =
                length >= 3 && (token[0] == '0' || token[0] == '1') && token[1] == 's' && token[2] == 'f';
            if (isEnd || isStart) {
                std::optional<QByteArray> name;
                if (before >= 0) {
                    if (at - before - 1 <= kLongestTrackedName)
                        name = QByteArray(data + before + 1, at - before - 1);
                } else {
                    name = carried;
                }
                if (name)
                    (isEnd ? endNames : startNames).insert(*name);
            }
            before = at;
            at = end;
        }
        // Carry the last name and the bytes after the last frame character on.
        if (before >= 0)
            m_previous = at - before - 1 <= kLongestTrackedName
                             ? std::optional<QByteArray>(QByteArray(data + before + 1, at - before - 1))
                             : std::nullopt;
        else
            m_previous = std::move(carried);
        m_sawFrame = true;
        m_token.clear();
        m_tokenLength = 0;
        addToToken(data + at + 1, size - at - 1);
    }

    // A scanner that goes on from where this one stands, with no names yet.
    MarkerScanner continuation() const
    {
        MarkerScanner next;
        next.m_sawFrame = m_sawFrame;
        next.m_previous = m_previous;
        next.m_token = m_token;
        next.m_tokenLength = m_tokenLength;
        return next;
    }

    // Takes the names and the position of a continuation fed after this one.
    void absorb(MarkerScanner &&later)
    {
        startNames.unite(later.startNames);
        endNames.unite(later.endNames);
        m_sawFrame = later.m_sawFrame;
        m_previous = std::move(later.m_previous);
        m_token = std::move(later.m_token);
        m_tokenLength = later.m_tokenLength;
    }

    // Forgets what was fed before, keeping the names found: feeding bytes that
    // start two frame characters before the end of a run leaves the scanner as
    // feeding the whole run would.
    void restart()
    {
        m_sawFrame = false;
        m_previous.reset();
        m_token.clear();
        m_tokenLength = 0;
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
    Md5 &operator=(const Md5 &) = delete;
    Md5(Md5 &&other) noexcept : m_context(std::exchange(other.m_context, nullptr)) {}
    Md5 &operator=(Md5 &&other) noexcept
    {
        std::swap(m_context, other.m_context);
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
    // The container stays open between appends; a file put at the path by
    // someone else (another inode) is opened afresh.
    QFile file;
    dev_t device = 0;
    ino_t inode = 0;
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
    // A plain read: QFile would stat the source several times per backup.
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw KoxError::cannotOpen(filePath);
    const auto closeSource = qScopeGuard([fd] { ::close(fd); });
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        throw KoxError::cannotOpen(filePath);
    if (S_ISDIR(info.st_mode))
        throw KoxError::cannotOpen(filePath);
    if (!S_ISREG(info.st_mode) || info.st_size > kHeldInMemory) {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly))
            throw KoxError::cannotOpen(filePath);
        return addStream(file, memberName, '0', naming);
    }
    // One byte more than the file holds: a regular file's read comes back
    // short only at its end, so one call reads it and shows it did not grow
    // (the source is opened without sharing).
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw KoxError::streamRead();
        got += n;
        if (n == 0 || got == bytes.size())
            break;
    }
    if (got != info.st_size)
        throw KoxError::streamRead();
    bytes.truncate(got);
    BytesSource held(bytes);
    return append(held, memberName, '0', naming);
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

// Writes all pieces at `offset` with as few calls as the kernel allows.
void writeAt(int fd, std::initializer_list<std::pair<const char *, qint64>> pieces, qint64 offset,
             const QString &path)
{
    std::array<iovec, 4> vector{};
    int count = 0;
    for (const auto &[data, size] : pieces)
        if (size > 0)
            vector[size_t(count++)] = iovec{const_cast<char *>(data), size_t(size)};
    iovec *pending = vector.data();
    while (count > 0) {
        const ssize_t n = ::pwritev(fd, pending, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw KoxError::cannotWrite(path);
        offset += n;
        size_t done = size_t(n);
        for (; count > 0 && done >= pending->iov_len; --count)
            done -= pending++->iov_len;
        if (count > 0) {
            pending->iov_base = static_cast<char *>(pending->iov_base) + done;
            pending->iov_len -= done;
        }
    }
}

// Reads what the writer must know of an existing container: the digest of
// its bytes with a zero header and the member names in it.
void readState(int fd, qint64 size, Md5 &digest, MarkerScanner &markers, QByteArray &block)
{
    digest = Md5();
    markers = MarkerScanner();
    digest.addData(zeroHeader());
    for (qint64 offset = kHeaderSize; offset < size;) {
        const ssize_t n = ::pread(fd, block.data(), size_t(std::min(size - offset, kBlock)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw KoxError::streamRead();
        digest.addData(block.constData(), size_t(n));
        markers.feed(block.constData(), n);
        offset += n;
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
    // end marker standing inside its data. Its start names are kept too.
    MarkerScanner inData;
    if (whole) {
        inData.feed(whole->constData(), whole->size());
    } else if (naming == MemberNaming::Distinct) {
        source.rewind();
        for (qint64 n; (n = source.read(block.data(), kBlock)) > 0;)
            inData.feed(block.constData(), n);
    }

    // One stat tells whether the file we hold is still the one at the path.
    const QByteArray encodedPath = QFile::encodeName(m_path);
    struct stat info
    {
    };
    const bool existed = ::stat(encodedPath.constData(), &info) == 0;
    if (!existed && errno != ENOENT)
        throw KoxError::cannotOpen(m_path);
    if (!existed || !state.file.isOpen() || info.st_dev != state.device || info.st_ino != state.inode) {
        state.file.close();
        state.known = false;
        const int fd = existed ? ::open(encodedPath.constData(), O_RDWR | O_CLOEXEC)
                               : ::open(encodedPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            throw existed ? KoxError::cannotOpen(m_path) : KoxError::cannotCreate(m_path);
        if (::fstat(fd, &info) != 0 ||
            !state.file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw existed ? KoxError::cannotOpen(m_path) : KoxError::cannotCreate(m_path);
        }
        state.device = info.st_dev;
        state.inode = info.st_ino;
    }
    const int fd = state.file.handle();
    const qint64 oldSize = info.st_size;
    QByteArray oldHeader(kHeaderSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::pread(fd, oldHeader.data(), size_t(kHeaderSize), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw KoxError::cannotOpen(m_path);
        oldHeader.truncate(n);
        break;
    }
    if (!state.known || state.size != oldSize || state.header != oldHeader) {
        state.known = false;
        readState(fd, oldSize, state.digest, state.markers, block);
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
    MarkerScanner markers = state.markers.continuation();
    try {
        // The uninstall script may use the disk's reserve: without it the
        // backups already stored could not be put back.
        const DiskReserve reserve = naming == MemberNaming::Exact ? DiskReserve::MayUse : DiskReserve::Keep;
        qint64 offset = std::max(oldSize, kHeaderSize);
        const QByteArray start = kFrame + name + kFrame + flag + "sf";
        const QByteArray end = kFrame + name + kFrame + "ef";
        markers.feed(start.constData(), start.size());
        if (whole) {
            const char *data = whole->constData();
            const qsizetype size = whole->size();
            claimDiskSpace(state.file, m_path, start.size() + size + end.size(), reserve);
            writeAt(fd, {{start.constData(), start.size()}, {data, size}, {end.constData(), end.size()}},
                    offset, m_path);
            offset += start.size() + size + end.size();
            digest.addData(start);
            digest.addData(data, size_t(size));
            digest.addData(end);
            // The names inside the data are known from the first pass; only
            // the frame characters at its two ends meet the markers around.
            const char *first = static_cast<const char *>(std::memchr(data, kFrame, size_t(size)));
            const qsizetype head = first ? std::min(size, qsizetype(first - data) + 4) : size;
            markers.feed(data, head);
            markers.startNames.unite(inData.startNames);
            markers.endNames.unite(inData.endNames);
            if (head < size) {
                const char *last =
                    static_cast<const char *>(memrchr(data + head, kFrame, size_t(size - head)));
                const char *secondLast =
                    last ? static_cast<const char *>(memrchr(data, kFrame, size_t(last - data))) : nullptr;
                if (last && secondLast && secondLast >= data + head) {
                    markers.restart();
                    markers.feed(secondLast, size - (secondLast - data));
                } else {
                    markers.feed(data + head, size - head);
                }
            }
        } else {
            claimDiskSpace(state.file, m_path, start.size(), reserve);
            writeAt(fd, {{start.constData(), start.size()}}, offset, m_path);
            offset += start.size();
            digest.addData(start);
            source.rewind();
            for (qint64 n; (n = source.read(block.data(), kBlock)) > 0;) {
                claimDiskSpace(state.file, m_path, n, reserve);
                writeAt(fd, {{block.constData(), n}}, offset, m_path);
                offset += n;
                digest.addData(block.constData(), size_t(n));
                markers.feed(block.constData(), n);
            }
            claimDiskSpace(state.file, m_path, end.size(), reserve);
            writeAt(fd, {{end.constData(), end.size()}}, offset, m_path);
            offset += end.size();
            digest.addData(end);
        }
        markers.feed(end.constData(), end.size());

        const QByteArray header = "yilm" + DigestToHex(digest.result()).toLatin1();
        writeAt(fd, {{header.constData(), header.size()}}, 0, m_path);
        state.size = offset;
        state.header = header;
        state.digest = std::move(digest);
        state.markers.absorb(std::move(markers));
    } catch (...) {
        state.known = false;
        // Leave the container as it was: cut back, old header bytes put back,
        // or gone when this append made it.
        if (!existed) {
            state.file.close();
            ::unlink(encodedPath.constData());
        } else {
            while (::ftruncate(fd, off_t(oldSize)) != 0 && errno == EINTR) {
            }
            ::pwrite(fd, oldHeader.constData(), size_t(oldHeader.size()), 0);
        }
        throw;
    }
    return used;
}

std::optional<QByteArray> ReadLastContainerMember(const QString &containerPath, const QString &memberName,
                                                  qint64 maxBytes)
{
    const QByteArray name = nameBytes(memberName);
    const QByteArray stored = kFrame + name + kFrame + "0sf";
    const QByteArray compressed = kFrame + name + kFrame + "1sf";
    const QByteArray end = kFrame + name + kFrame + "ef";
    QFile file(containerPath);
    if (!file.open(QIODevice::ReadOnly))
        throw KoxError::cannotOpen(containerPath);
    const qint64 size = file.size();
    // The tail grows until it holds the member's start marker or the member
    // would be larger than allowed.
    const qint64 longest = maxBytes + stored.size() + end.size();
    for (qint64 span = 64 * 1024;; span *= 4) {
        const qint64 take = std::min({span, size, longest});
        if (!file.seek(size - take))
            throw KoxError::streamRead();
        const QByteArray tail = file.read(take);
        if (tail.size() != take)
            throw KoxError::streamRead();
        if (!tail.endsWith(end))
            break;
        const qsizetype last = tail.size() - end.size() - stored.size();
        const qsizetype at = last < 0 ? -1 : tail.lastIndexOf(stored, last);
        if (tail.lastIndexOf(compressed, std::max<qsizetype>(last, 0)) > at)
            break;
        if (at >= 0) {
            const qsizetype dataStart = at + stored.size();
            QByteArray data = tail.mid(dataStart, tail.size() - end.size() - dataStart);
            // Data holding the end marker would end earlier for a reader
            // from the start.
            if (data.contains(end))
                break;
            return data;
        }
        if (take == size || take == longest)
            break;
    }
    file.close();
    return ReadMemberInPieces(containerPath, kFrame, memberName, maxBytes);
}

qint64 ContainerWriter::size() const
{
    return m_state && m_state->known ? m_state->size : -1;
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
