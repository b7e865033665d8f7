#include "packages/memberreader.h"

#include "platform/core/codepage1252.h"
#include "platform/core/error.h"
#include "platform/core/gamepath.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cstdio>
#include <cstring>
#include <memory>
#include <zlib.h>

namespace {

QByteArray nameBytes(const QString &memberName)
{
    return asciiUpper(toCp1252(memberName));
}

// Inflates one zlib stream, handing the output to `sink` in pieces. Returns
// an empty text on success, else why it failed. Bytes after the stream's end
// are ignored; input that ends before it is a failure.
template <typename Sink> QString inflateStream(const char *data, qsizetype size, Sink &&sink)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return QStringLiteral("zlib: cannot start inflating");
    // The sink may throw; the stream's memory goes with it.
    const std::unique_ptr<z_stream, int (*)(z_stream *)> release(&stream, inflateEnd);
    constexpr qsizetype kOut = 256 * 1024;
    constexpr qsizetype kInStep = qsizetype(1) << 30; // avail_in is 32 bits wide
    QByteArray out(kOut, Qt::Uninitialized);
    qsizetype fed = 0;
    for (;;) {
        if (stream.avail_in == 0 && fed < size) {
            const qsizetype step = std::min(size - fed, kInStep);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + fed));
            stream.avail_in = uInt(step);
            fed += step;
        }
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(kOut);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const qsizetype produced = kOut - qsizetype(stream.avail_out);
        if (produced > 0)
            sink(out.constData(), produced);
        switch (rc) {
        case Z_STREAM_END:
            return {};
        case Z_OK:
            continue;
        case Z_BUF_ERROR: // no progress with room to write: the input is used up
            return QStringLiteral("compressed data end early");
        case Z_NEED_DICT:
            return QStringLiteral("zlib stream needs a preset dictionary");
        default:
            return stream.msg ? QString::fromLatin1(stream.msg) : QString::fromLatin1(zError(rc));
        }
    }
}

// An output written beside its final path and renamed over it when complete,
// so that a failed extraction leaves whatever was there before. Not synced
// to disk: an install writes many members, and the rename already keeps a
// crash from leaving a half-written file under the final name.
class ReplacingFile
{
public:
    explicit ReplacingFile(const QString &path) : m_path(path)
    {
        const QFileInfo target(path);
        for (int attempt = 0; attempt < 16 && !m_file.isOpen(); ++attempt) {
            m_file.setFileName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                               QStringLiteral(".%1.part")
                                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                break;
            if (!QFileInfo(target.absolutePath()).isDir())
                break;
        }
        if (!m_file.isOpen())
            throw KoxError::cannotCreate(path);
    }
    ~ReplacingFile()
    {
        if (!m_committed)
            m_file.remove();
    }

    void write(const char *data, qsizetype size)
    {
        if (m_file.write(data, size) != size)
            failed();
    }

    void commit()
    {
        if (!m_file.flush())
            failed();
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            failed();
        if (QFileInfo::exists(m_path))
            m_file.setPermissions(QFile::permissions(m_path));
        if (std::rename(QFile::encodeName(m_file.fileName()).constData(),
                        QFile::encodeName(m_path).constData()) != 0)
            throw KoxError::cannotCreate(m_path);
        m_committed = true;
    }

private:
    [[noreturn]] void failed() { throw KoxError(QStringLiteral("Cannot write file %1").arg(m_path)); }

    QString m_path;
    QFile m_file;
    bool m_committed = false;
};

} // namespace

MemberReader::MemberReader(const QString &path, char frame) : m_path(path), m_frame(frame)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KoxError::cannotOpen(path);
    m_bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw KoxError::streamRead();
    indexMarkers();
}

void MemberReader::indexMarkers()
{
    // Every start marker C NAME C F "sf" whose NAME holds no C ends in C F
    // "sf" and begins at the frame character before that: one pass over the
    // frame characters finds them all.
    const char *data = m_bytes.constData();
    const qsizetype size = m_bytes.size();
    qsizetype previous = -1;
    for (qsizetype pos = 0; pos < size;) {
        const void *hit = std::memchr(data + pos, m_frame, size_t(size - pos));
        if (!hit)
            break;
        const qsizetype at = static_cast<const char *>(hit) - data;
        if (previous >= 0 && size - at >= 4 && (data[at + 1] == '0' || data[at + 1] == '1') &&
            data[at + 2] == 's' && data[at + 3] == 'f') {
            const QByteArray name(data + previous + 1, at - previous - 1);
            auto &index = data[at + 1] == '0' ? m_stored : m_compressed;
            if (!index.contains(name))
                index.insert(name, at + 4);
        }
        previous = at;
        pos = at + 1;
    }
}

std::optional<MemberReader::Start> MemberReader::findStart(const QByteArray &name) const
{
    if (name.contains(m_frame)) {
        // Names holding the frame character escape the index; search for them.
        const QByteArray framed = m_frame + name + m_frame;
        for (const char flag : {'0', '1'}) {
            const qsizetype at = m_bytes.indexOf(framed + flag + "sf");
            if (at >= 0)
                return Start{at + framed.size() + 3, flag == '1'};
        }
        return std::nullopt;
    }
    if (const auto it = m_stored.constFind(name); it != m_stored.constEnd())
        return Start{*it, false};
    if (const auto it = m_compressed.constFind(name); it != m_compressed.constEnd())
        return Start{*it, true};
    return std::nullopt;
}

std::optional<MemberReader::Found> MemberReader::locate(const QString &memberName) const
{
    const QByteArray name = nameBytes(memberName);
    const auto start = findStart(name);
    if (!start)
        return std::nullopt;
    const qsizetype end = m_bytes.indexOf(m_frame + name + m_frame + "ef", start->dataStart);
    if (end < 0)
        damaged(name, QStringLiteral("end marker missing"));
    return Found{name, start->dataStart, end, start->compressed};
}

void MemberReader::damaged(const QByteArray &name, const QString &why) const
{
    throw KoxError(QStringLiteral("Cannot extract %1 from %2: %3").arg(fromCp1252(name), m_path, why));
}

void MemberReader::deliver(const Found &found, const std::function<void(const char *, qsizetype)> &sink) const
{
    const char *data = m_bytes.constData() + found.dataStart;
    const qsizetype size = found.dataEnd - found.dataStart;
    if (!found.compressed) {
        sink(data, size);
        return;
    }
    const QString failure = inflateStream(data, size, sink);
    if (!failure.isEmpty())
        damaged(found.name, failure);
}

bool MemberReader::contains(const QString &memberName) const
{
    return findStart(nameBytes(memberName)).has_value();
}

std::optional<QByteArray> MemberReader::read(const QString &memberName) const
{
    const auto found = locate(memberName);
    if (!found)
        return std::nullopt;
    QByteArray out;
    deliver(*found, [&](const char *piece, qsizetype n) { out.append(piece, n); });
    return out;
}

bool MemberReader::extract(const QString &outPath, const QString &memberName) const
{
    const auto found = locate(memberName);
    if (!found)
        return false;
    ReplacingFile out(outPath);
    deliver(*found, [&](const char *piece, qsizetype n) { out.write(piece, n); });
    out.commit();
    return true;
}
