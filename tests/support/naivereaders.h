#pragma once

// The manifest and search result readers written the plain way: the text of
// every end tag they know is built as it comes. On a document small enough
// that no reader could run out of end tag text (SmallEnough), the real
// readers must give exactly what these give.
#include "installer/modinfo.h"
#include "platform/core/xmlparser.h"
#include "services/catalogue.h"

#include <QStringList>
#include <array>

namespace naivereaders {

// Every end tag's text together stays within the parser's allowance on a
// document of at most this many bytes: at most 128 of its end tags ("</a>"
// and longer) close an element, each around at most 512 characters.
constexpr qsizetype SmallEnough = 512;

// The values a local mod list sees: "title|author|version|shortdesc|modtype"
// at each "info" end tag, then the same held at the end.
inline QStringList manifestRows(const QByteArray &manifest)
{
    static const std::array<QString, 5> names{QStringLiteral("title"), QStringLiteral("author"),
                                              QStringLiteral("version"), QStringLiteral("shortdesc"),
                                              QStringLiteral("modtype")};
    std::array<QString, 5> held;
    QStringList rows;
    TXmlParser parser;
    parser.LoadFromBuffer(manifest);
    while (parser.NextPart()) {
        if (parser.PartType() != TXmlParser::ptEndTag)
            continue;
        if (parser.PartName() == u"info")
            rows << QStringList(held.begin(), held.end()).join(u'|');
        for (size_t i = 0; i < names.size(); ++i) {
            if (parser.PartName() == names[i])
                held[i] = parser.PartContent();
        }
    }
    rows << QStringList(held.begin(), held.end()).join(u'|');
    return rows;
}

// The same values from the real reader's parts, taken in order.
inline QStringList manifestRowsOf(const QList<ManifestPart> &parts)
{
    std::array<QString, 5> held;
    QStringList rows;
    for (const ManifestPart &part : parts) {
        if (part.kind == ManifestPart::Info)
            rows << QStringList(held.begin(), held.end()).join(u'|');
        else
            held[size_t(part.kind)] = part.content;
    }
    rows << QStringList(held.begin(), held.end()).join(u'|');
    return rows;
}

// A search result read the plain way, with the same limits.
inline CatalogueResult catalogue(const QByteArray &document, const QString &validatedDefault,
                                 const CatalogueLimits &limits = {})
{
    static const std::array<std::pair<QString, QString CatalogueEntry::*>, 14> valueSlots{{
        {QStringLiteral("title"), &CatalogueEntry::title},
        {QStringLiteral("validated"), &CatalogueEntry::validated},
        {QStringLiteral("buzz"), &CatalogueEntry::buzz},
        {QStringLiteral("author"), &CatalogueEntry::author},
        {QStringLiteral("uploaddate"), &CatalogueEntry::uploaddate},
        {QStringLiteral("downloadcount"), &CatalogueEntry::downloadcount},
        {QStringLiteral("id"), &CatalogueEntry::id},
        {QStringLiteral("modtype"), &CatalogueEntry::modtype},
        {QStringLiteral("shortdesc"), &CatalogueEntry::shortdesc},
        {QStringLiteral("sizeinKB"), &CatalogueEntry::sizeinKB},
        {QStringLiteral("pathtopreview"), &CatalogueEntry::pathtopreview},
        {QStringLiteral("pathtokox"), &CatalogueEntry::pathtokox},
        {QStringLiteral("rating"), &CatalogueEntry::rating},
        {QStringLiteral("version"), &CatalogueEntry::version},
    }};
    CatalogueResult result;
    TXmlParser parser;
    parser.LoadFromBuffer(document);
    CatalogueEntry held;
    held.validated = validatedDefault;
    while (parser.NextPart()) {
        if (parser.PartType() != TXmlParser::ptEndTag)
            continue;
        if (parser.PartName() == u"result") {
            if (result.entries.size() >= limits.maxEntries) {
                result.truncated = true;
                break;
            }
            result.entries.append(held);
            continue;
        }
        for (const auto &[name, member] : valueSlots) {
            if (parser.PartName() == name)
                held.*member = parser.PartContentPrefix(limits.maxTextLength);
        }
    }
    return result;
}

} // namespace naivereaders
