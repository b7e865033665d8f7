// KoxGet's link: any text as the first argument. A link that gives an id
// must give one that stays in the package folder, and the download request
// must carry that id whole as the one value of `f`.
#include "fuzzsupport.h"
#include "linkget/downloadlink.h"
#include "platform/core/packageid.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    const QString link = QString::fromUtf8(bytes(data, size));
    const std::optional<QString> id = packageIdFromLink(link);
    if (isSafePackageId(link)) {
        for (const char16_t c : {u'/', u'\\', u':', u'\0'})
            check(!link.contains(c), "a safe id holds a path character");
        check(link != u"." && link != u"..", "a safe id names a folder");
    }
    if (!id)
        return 0;
    check(isSafePackageId(*id), "a link gave an id that leaves the package folder");
    check(id->size() <= 2000, "an id longer than 2000 characters");
    check(link.left(15).toUpper() == u"KOX://DOWNLOAD/", "an id from a link without the prefix");
    check(link.mid(15, 2000) == *id, "the id is not the link's rest");

    const QString request = downloadUrl(QStringLiteral("http://127.0.0.1:8080"), *id);
    const QUrl url(request, QUrl::StrictMode);
    check(url.isValid(), "the download request is no valid URL");
    check(url.path() == u"/data/download.php", "the id leaked into the path");
    const QString query = url.query(QUrl::FullyEncoded);
    check(query.startsWith(u"f=") && !query.mid(2).contains(u'&') && !query.contains(u'#'),
          "the id leaked into another query key");
    check(QUrl::fromPercentEncoding(query.mid(2).toLatin1()) == *id,
          "the id does not reach the server whole");
    return 0;
}
