/*
 * Turns a KOX download link into a package id, and an id into the server's download URL.
 */
#include "linkget/downloadlink.h"

#include "platform/core/asciitext.h"
#include "platform/core/packageid.h"

#include <QUrl>

namespace {
const QString prefix = QStringLiteral("KOX://DOWNLOAD/");
constexpr qsizetype maxIdLength = 2000;
} // namespace

std::optional<QString> packageIdFromLink(const QString &link)
{
    if (link.size() < prefix.size() || !asciiEqualsIgnoreCase(link.left(prefix.size()), prefix))
        return std::nullopt;
    const QString id = link.mid(prefix.size(), maxIdLength);
    // The id becomes a file name in the package folder.
    if (!isSafePackageId(id))
        return std::nullopt;
    return id;
}

QString downloadUrl(const QString &webServer, const QString &id)
{
    // Example: an id holding a space gives %20 in its place.
    return webServer + QStringLiteral("/data/download.php?f=") +
           QString::fromLatin1(QUrl::toPercentEncoding(id));
}
