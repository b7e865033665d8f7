#include "packages/memberreader.h"

#include "platform/core/codepage1252.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

namespace {

QByteArray nameBytes(const QString &memberName)
{
    return asciiUpper(toCp1252(memberName));
}

// One zlib stream inflated as its input arrives.
class Inflater
{
public:
    Inflater() { m_started = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_started)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    bool ended() const { return m_ended; }

    // Inflates `size` more bytes of input into `sink`; returns why the
    // stream is bad, else an empty text. Input after the stream's end is
    // ignored.
    template <typename Sink> QString feed(const char *data, qsizetype size, Sink &&sink)
    {
        if (!m_started)
            return QStringLiteral("zlib: cannot start inflating");
        if (m_ended || size == 0)
            return {};
        constexpr qsizetype kOut = 256 * 1024;
        if (m_out.isEmpty())
            m_out.resize(kOut);
        char *out = m_out.data();
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(size);
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(out);
            m_stream.avail_out = uInt(kOut);
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            const qsizetype produced = kOut - qsizetype(m_stream.avail_out);
            if (produced > 0)
                sink(out, produced);
            if (rc == Z_STREAM_END) {
                m_ended = true;
                return {};
            }
            if (rc == Z_BUF_ERROR) // all input taken: more must come
                return {};
            if (rc == Z_NEED_DICT)
                return QStringLiteral("zlib stream needs a preset dictionary");
            if (rc != Z_OK)
                return m_stream.msg ? QString::fromLatin1(m_stream.msg) : QString::fromLatin1(zError(rc));
        } while (m_stream.avail_in > 0 || m_stream.avail_out == 0);
        return {};
    }

private:
    z_stream m_stream{};
    QByteArray m_out;
    bool m_started = false;
    bool m_ended = false;
};

// Inflates one zlib stream, handing the output to `sink` in pieces. Returns
// an empty text on success, else why it failed. Bytes after the stream's end
// are ignored; input that ends before it is a failure.
template <typename Sink> QString inflateStream(const char *data, qsizetype size, Sink &&sink)
{
    Inflater inflater;
    constexpr qsizetype kInStep = qsizetype(1) << 30; // avail_in is 32 bits wide
    qsizetype fed = 0;
    do {
        const qsizetype step = std::min(size - fed, kInStep);
        const QString failure = inflater.feed(data + fed, step, sink);
        if (!failure.isEmpty())
            return failure;
        fed += step;
    } while (fed < size && !inflater.ended());
    return inflater.ended() ? QString() : QStringLiteral("compressed data end early");
}

KoxError memberError(const QByteArray &name, const QString &path, const QString &why)
{
    return KoxError(QStringLiteral("Cannot extract %1 from %2: %3").arg(fromCp1252(name), path, why));
}

QString largerThan(qint64 maxBytes)
{
    return QStringLiteral("it is larger than %1 MB").arg((maxBytes + kMegabyte - 1) / kMegabyte);
}

} // namespace

MemberReader::MemberReader(const QString &path, char frame) : m_path(path), m_frame(frame)
{
    m_bytes = readWholeFile(path, MaxFileBytes).value();
    try {
        indexMarkers();
    } catch (const std::bad_alloc &) {
        throw KoxError::noMemoryToRead(path);
    }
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
        // Names holding the frame character escape the index; search for
        // them, once per name.
        if (const auto known = m_searched.constFind(name); known != m_searched.constEnd())
            return *known;
        const QByteArray framed = m_frame + name + m_frame;
        std::optional<Start> start;
        for (const char flag : {'0', '1'}) {
            const qsizetype at = m_bytes.indexOf(framed + flag + "sf");
            if (at >= 0) {
                start = Start{at + framed.size() + 3, flag == '1'};
                break;
            }
        }
        m_searched.insert(name, start);
        return start;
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
    if (const auto known = m_located.constFind(name); known != m_located.constEnd())
        return *known;
    const auto start = findStart(name);
    std::optional<Found> found;
    if (start) {
        const qsizetype end = m_bytes.indexOf(m_frame + name + m_frame + "ef", start->dataStart);
        if (end < 0)
            damaged(name, QStringLiteral("end marker missing"));
        found = Found{name, start->dataStart, end, start->compressed};
    }
    m_located.insert(name, found);
    return found;
}

void MemberReader::damaged(const QByteArray &name, const QString &why) const
{
    throw memberError(name, m_path, why);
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
    const QByteArray name = nameBytes(memberName);
    if (const auto known = m_located.constFind(name); known != m_located.constEnd())
        return known->has_value();
    return findStart(name).has_value();
}

std::optional<QByteArray> MemberReader::read(const QString &memberName, qint64 maxBytes) const
{
    const auto found = locate(memberName);
    if (!found)
        return std::nullopt;
    QByteArray out;
    try {
        deliver(*found, [&](const char *piece, qsizetype n) {
            if (out.size() + n > maxBytes)
                damaged(found->name, largerThan(maxBytes));
            out.append(piece, n);
        });
    } catch (const std::bad_alloc &) {
        damaged(found->name, QStringLiteral("not enough memory"));
    }
    return out;
}

bool MemberReader::extract(const QString &outPath, const QString &memberName) const
{
    const std::unique_ptr<AtomicFileWriter> out = stage(outPath, memberName);
    if (!out)
        return false;
    out->commit();
    return true;
}

std::unique_ptr<AtomicFileWriter> MemberReader::stage(const QString &outPath, const QString &memberName) const
{
    const auto found = locate(memberName);
    if (!found)
        return nullptr;
    auto out = std::make_unique<AtomicFileWriter>(outPath, AtomicFileWriter::Link::Replace);
    deliver(*found, [&](const char *piece, qsizetype n) { out->write(piece, n); });
    // Waiting for the disk is left to commit() or to a caller that flushes
    // many staged files together.
    out->startWriteBack();
    return out;
}

namespace {

qsizetype findIn(const QByteArray &haystack, const QByteArray &needle, qsizetype from = 0)
{
    if (from >= haystack.size())
        return -1;
    const void *hit = memmem(haystack.constData() + from, size_t(haystack.size() - from), needle.constData(),
                             size_t(needle.size()));
    return hit ? static_cast<const char *>(hit) - haystack.constData() : -1;
}

} // namespace

std::optional<QByteArray> ReadMemberInPieces(const QString &path, char frame, const QString &memberName,
                                             qint64 maxBytes)
{
    const QByteArray name = nameBytes(memberName);
    const QByteArray framed = frame + name + frame;
    const QByteArray stored = framed + "0sf";
    const QByteArray compressed = framed + "1sf";
    const QByteArray end = framed + "ef";
    const auto damaged = [&](const QString &why) { return memberError(name, path, why); };
    const auto tooLarge = [&] { return damaged(largerThan(maxBytes)); };

    try {
        // The first stored start marker wins wherever it stands; the first
        // compressed one counts only when there is none.
        FileInPieces file(path);
        // Kept from call to call: fresh memory for every package costs a
        // page fault per page.
        static thread_local QByteArray window;
        window.resize(0);
        qint64 windowStart = 0; // where window[0] stands in the file
        std::optional<qint64> compressedData;
        qsizetype storedAt = -1;
        for (bool more = true; more;) {
            more = file.readInto(window);
            // Both start markers begin with C NAME C; one search finds both.
            for (qsizetype at = findIn(window, framed); at >= 0; at = findIn(window, framed, at + 1)) {
                if (window.size() - at < stored.size())
                    break; // whole in the next window
                const char *flag = window.constData() + at + framed.size();
                if (flag[1] != 's' || flag[2] != 'f')
                    continue;
                if (flag[0] == '0') {
                    storedAt = at;
                    break;
                }
                if (flag[0] == '1' && !compressedData)
                    compressedData = windowStart + at + compressed.size();
            }
            if (storedAt >= 0)
                break;
            // Shorter than a marker: nothing found in it is found again.
            const qsizetype keep = std::min(window.size(), stored.size() - 1);
            windowStart += window.size() - keep;
            window.remove(0, window.size() - keep);
        }

        if (storedAt >= 0) {
            QByteArray data = window.mid(storedAt + stored.size());
            qsizetype searchFrom = 0;
            for (;;) {
                const qsizetype at = findIn(data, end, searchFrom);
                if (at >= 0) {
                    if (at > maxBytes)
                        throw tooLarge();
                    data.truncate(at);
                    return data;
                }
                if (data.size() > maxBytes + end.size()) {
                    // Too large, unless the end marker is missing: that
                    // error comes first, as for a whole-file read.
                    for (;;) {
                        data.remove(0, data.size() - (end.size() - 1));
                        if (!file.readInto(data))
                            throw damaged(QStringLiteral("end marker missing"));
                        if (findIn(data, end) >= 0)
                            throw tooLarge();
                    }
                }
                searchFrom = std::max<qsizetype>(0, data.size() - end.size() + 1);
                if (!file.readInto(data))
                    throw damaged(QStringLiteral("end marker missing"));
            }
        }
        if (!compressedData)
            return std::nullopt;

        // Inflated as read; the bytes that could begin an end marker wait
        // for the next piece.
        FileInPieces member(path, *compressedData);
        Inflater inflater;
        QByteArray out;
        const auto sink = [&](const char *piece, qsizetype n) {
            if (out.size() + n > maxBytes)
                throw tooLarge();
            out.append(piece, n);
        };
        window.resize(0);
        for (;;) {
            const bool more = member.readInto(window);
            const qsizetype at = findIn(window, end);
            if (at < 0 && !more)
                throw damaged(QStringLiteral("end marker missing"));
            const qsizetype usable = at >= 0 ? at : std::max<qsizetype>(0, window.size() - (end.size() - 1));
            const QString failure = inflater.feed(window.constData(), usable, sink);
            if (!failure.isEmpty())
                throw damaged(failure);
            if (at >= 0)
                break;
            window.remove(0, usable);
        }
        if (!inflater.ended())
            throw damaged(QStringLiteral("compressed data end early"));
        return out;
    } catch (const std::bad_alloc &) {
        throw damaged(QStringLiteral("not enough memory"));
    }
}
