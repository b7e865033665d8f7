// The search result reader over any bytes: the bounds hold, and on a small
// document the entries are those of reading every end tag's text.
#include "fuzzsupport.h"
#include "naivereaders.h"
#include "services/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray document = fuzzsupport::bytes(data, size);
    CatalogueLimits limits;
    // Small limits let short inputs reach both the entry cap and the text length cap.
    limits.maxEntries = 50;
    limits.maxTextLength = 16;
    const CatalogueResult result = parseCatalogue(document, QStringLiteral("false"), limits);
    // Every input here is within the size bound, so any error string means the reader refused a
    // document it should read.
    fuzzsupport::check(result.error.isEmpty(), "a document within the size bound refused");
    fuzzsupport::check(result.entries.size() <= limits.maxEntries, "more entries than the bound");
    // Truncation may be reported only when exactly the maximum number of entries was kept.
    fuzzsupport::check(!result.truncated || result.entries.size() == limits.maxEntries,
                       "truncated below the bound");
    for (const CatalogueEntry &entry : result.entries) {
        for (const QString *value :
             {&entry.title, &entry.validated, &entry.buzz, &entry.author, &entry.uploaddate,
              &entry.downloadcount, &entry.id, &entry.modtype, &entry.shortdesc, &entry.sizeinKB,
              &entry.pathtopreview, &entry.pathtokox, &entry.rating, &entry.version})
            fuzzsupport::check(value->size() <= limits.maxTextLength, "a value longer than the bound");
    }
    // The slower reference reader runs only on small documents; its entries and truncation must
    // equal the real reader's exactly.
    if (document.size() <= naivereaders::SmallEnough) {
        const CatalogueResult expected = naivereaders::catalogue(document, QStringLiteral("false"), limits);
        fuzzsupport::check(result.entries == expected.entries && result.truncated == expected.truncated,
                           "entries differ from reading every end tag");
    }
    return 0;
}
