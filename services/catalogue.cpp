/*
 * Turns a downloaded search-result document into catalogue entries, and builds the search URL that
 * fetches such a document. CatalogueSearch::parseFile hands the file to a one-thread pool, where
 * readAndParse reads it, deletes it and calls parseCatalogue. The result comes back through a
 * shared QPromise, whose future a QFutureWatcher on the owner's thread watches. Only the watcher
 * held in m_watcher reports: cancelRunning detaches and cancels the one before, and its worker
 * notices through the stop callback.
 */
#include "services/catalogue.h"

#include "platform/core/codepage1252.h"
#include "platform/core/xmlparser.h"

#include <QFile>
#include <QPromise>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

QString catalogueTooLargeMessage(const CatalogueLimits &limits)
{
    // Integer division: the default 16 MB bound reads "over 16384 KB".
    return QStringLiteral("Error - search result too large (over %1 KB)").arg(limits.maxDocumentBytes / 1024);
}

namespace {

// Pairs an element name with the CatalogueEntry member its text fills, so one assignment through
// the member pointer serves every field.
struct ValueSlot
{
    const char16_t *element;
    QString CatalogueEntry::*member;
};

constexpr size_t kSlotCount = 14;

// A slot's position in this table is its index in lastOfSlot and the value that slotOf returns.
const std::array<ValueSlot, kSlotCount> kValueSlots{{
    {u"title", &CatalogueEntry::title},
    {u"validated", &CatalogueEntry::validated},
    {u"buzz", &CatalogueEntry::buzz},
    {u"author", &CatalogueEntry::author},
    {u"uploaddate", &CatalogueEntry::uploaddate},
    {u"downloadcount", &CatalogueEntry::downloadcount},
    {u"id", &CatalogueEntry::id},
    {u"modtype", &CatalogueEntry::modtype},
    {u"shortdesc", &CatalogueEntry::shortdesc},
    {u"sizeinKB", &CatalogueEntry::sizeinKB},
    {u"pathtopreview", &CatalogueEntry::pathtopreview},
    {u"pathtokox", &CatalogueEntry::pathtokox},
    {u"rating", &CatalogueEntry::rating},
    {u"version", &CatalogueEntry::version},
}};

CatalogueResult readAndParse(const QString &path, const QString &validatedDefault,
                             const CatalogueLimits &limits, const std::function<bool()> &stop)
{
    CatalogueResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // No error and no entries: the caller keeps the list it shows.
        result.missing = true;
        return result;
    }
    // One byte past the bound, so that parseCatalogue refuses a document
    // too large by what is read, not by the size the file claims.
    const QByteArray document = file.read(limits.maxDocumentBytes + 1);
    file.close();
    // The bytes are already in memory, so the file goes whether or not parsing succeeds.
    QFile::remove(path);
    return parseCatalogue(document, validatedDefault, limits, stop);
}

} // namespace

QString percentEncodeCp1252(const QString &text)
{
    return QString::fromLatin1(toCp1252(text).toPercentEncoding());
}

QString catalogueSearchUrl(const QString &webServer, bool validatedOnly, CatalogueField field,
                           const QString &query)
{
    // In the order of CatalogueField.
    static const char *const fieldKeys[] = {"all", "sdesc", "author", "title"};
    // The enum's value indexes fieldKeys, so CatalogueField::Author (2) gives "author".
    const QString m = QString::fromLatin1(fieldKeys[int(field)]);
    return webServer + QStringLiteral("/data/search.xml?validated=") + validatedQueryValue(validatedOnly) +
           QStringLiteral("&m=") + m + QStringLiteral("&q=") + percentEncodeCp1252(query);
}

// Two passes over the parts: the first finds the value end tags an entry
// takes (the last of each value before a "result" end tag), the second
// builds the text of those alone. A value that a later one replaces before
// any entry takes it is never built, however deep it is nested.
CatalogueResult parseCatalogue(const QByteArray &document, const QString &validatedDefault,
                               const CatalogueLimits &limits, const std::function<bool()> &stop)
{
    CatalogueResult result;
    // readAndParse reads at most one byte past the bound, so an oversized file arrives as exactly
    // maxDocumentBytes + 1 bytes and is refused here.
    if (document.size() > limits.maxDocumentBytes) {
        result.error = catalogueTooLargeMessage(limits);
        return result;
    }
    TXmlParser parser;
    parser.LoadFromBuffer(document);

    const auto slotOf = [](QStringView name) -> qsizetype {
        for (qsizetype slot = 0; slot < qsizetype(kSlotCount); ++slot) {
            if (name == QStringView(kValueSlots[size_t(slot)].element))
                return slot;
        }
        return -1;
    };

    // lastOfSlot holds, for each slot, the part number of that value's latest end tag since the
    // previous "result" end tag, or -1 for none.
    std::vector<quint32> wanted; // part numbers, ascending
    std::array<qint64, kSlotCount> lastOfSlot;
    lastOfSlot.fill(-1);
    quint32 partsRead = 0; // the second pass reads no further than the first
    int entries = 0;
    parser.BeginScan();
    for (; parser.NextPart(); ++partsRead) {
        // Asked once every 1024 parts, after parts 0 to 1023 and so on; breaking here also caps
        // the second pass at the parts read so far.
        if (stop && (partsRead + 1) % 1024 == 0 && stop())
            break;
        if (parser.PartType() != TXmlParser::ptEndTag)
            continue;
        const QString name = parser.PartName();
        if (name == u"result") {
            // With maxEntries 2, the third "result" ends the scan before partsRead counts it, so
            // the second pass never reaches it and makes two entries.
            if (entries >= limits.maxEntries) {
                result.truncated = true;
                break;
            }
            ++entries;
            // Sorting puts the parts in document order, with the -1s first, so wanted stays
            // ascending across entries and one forward iterator can match it.
            std::array<qint64, kSlotCount> sorted = lastOfSlot;
            std::sort(sorted.begin(), sorted.end());
            for (const qint64 part : sorted) {
                if (part >= 0)
                    wanted.push_back(quint32(part));
            }
            lastOfSlot.fill(-1);
            continue;
        }
        if (const qsizetype slot = slotOf(name); slot >= 0)
            lastOfSlot[size_t(slot)] = partsRead;
    }

    // held is never reset, so a value an entry lacks keeps the previous entry's value.
    CatalogueEntry held;
    held.validated = validatedDefault;
    auto next = wanted.cbegin();
    parser.BeginScan();
    // The bound is tested before NextPart, so the parser is never moved past the first pass's last
    // part.
    for (quint32 part = 0; part < partsRead && parser.NextPart(); ++part) {
        if (parser.PartType() != TXmlParser::ptEndTag)
            continue;
        if (next != wanted.cend() && *next == part) {
            ++next;
            // Both passes number the same parts, so a wanted part is a value end tag and slotOf
            // finds its slot.
            const ValueSlot &slot = kValueSlots[size_t(slotOf(parser.PartName()))];
            held.*slot.member = parser.PartContentPrefix(limits.maxTextLength);
        } else if (parser.PartName() == u"result") {
            result.entries.append(held);
        }
    }
    return result;
}

CatalogueSearch::CatalogueSearch(QObject *parent) : QObject(parent)
{
    // One thread: a new parse queues behind a cancelled one until that one's stop check ends it.
    m_pool.setMaxThreadCount(1);
}

CatalogueSearch::~CatalogueSearch()
{
    cancelRunning();
    // Waits for the worker before the pool member is destroyed.
    m_pool.waitForDone();
}

bool CatalogueSearch::busy() const
{
    return m_watcher != nullptr;
}

void CatalogueSearch::cancelRunning()
{
    if (!m_watcher)
        return;
    // Disconnected first, so the superseded watcher's finished never reaches the handler below.
    m_watcher->disconnect(this);
    m_watcher->cancel();
    m_watcher->deleteLater();
    m_watcher = nullptr;
}

void CatalogueSearch::parseFile(const QString &path, bool validatedOnly)
{
    cancelRunning();
    // Shared so that the worker's copy keeps the promise alive after this call returns.
    auto promise = std::make_shared<QPromise<CatalogueResult>>();
    m_watcher = new QFutureWatcher<CatalogueResult>(this);
    QFutureWatcher<CatalogueResult> *watcher = m_watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        if (watcher != m_watcher)
            return;
        m_watcher = nullptr;
        watcher->deleteLater();
        const QFuture<CatalogueResult> future = watcher->future();
        // A cancelled run adds no result, so it emits nothing.
        if (future.resultCount() > 0)
            Q_EMIT finished(future.result());
    });
    watcher->setFuture(promise->future());
    const CatalogueLimits limits = m_limits;
    const QString validatedDefault = validatedQueryValue(validatedOnly);
    promise->start();
    m_pool.start([promise, path, validatedDefault, limits] {
        CatalogueResult result =
            readAndParse(path, validatedDefault, limits, [&promise] { return promise->isCanceled(); });
        // A superseded request finishes without a result.
        if (!promise->isCanceled())
            promise->addResult(std::move(result));
        promise->finish();
    });
}
