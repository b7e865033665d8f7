#include "installer/modinfo.h"

#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "platform/core/xmlparser.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

struct PartName
{
    const char16_t *name;
    ManifestPart::Kind kind;
};

constexpr std::array<PartName, 6> kPartNames{{
    {u"title", ManifestPart::Title},
    {u"author", ManifestPart::Author},
    {u"version", ManifestPart::Version},
    {u"shortdesc", ManifestPart::ShortDescription},
    {u"modtype", ManifestPart::ModType},
    {u"info", ManifestPart::Info},
}};

} // namespace

namespace {

std::optional<ManifestPart::Kind> partKindOf(QStringView name)
{
    for (const PartName &known : kPartNames) {
        if (name == QStringView(known.name))
            return known.kind;
    }
    return std::nullopt;
}

} // namespace

// Two passes over the parts: the first finds which description end tags the
// list will see (the last of each kind before an "info" end tag, and the last
// of each kind overall, which carries over to the next package), the second
// builds the text of those alone. A text that a later end tag of its kind
// replaces unseen is never built, however deep it is nested.
QList<ManifestPart> ReadManifestParts(const QByteArray &manifest)
{
    TXmlParser reader;
    reader.LoadFromBuffer(manifest);

    std::vector<quint32> wanted; // part numbers, ascending
    qsizetype infos = 0;
    std::array<qint64, 5> lastOfKind;
    lastOfKind.fill(-1);
    const auto keepLastOfEachKind = [&] {
        std::array<qint64, 5> sorted = lastOfKind;
        std::sort(sorted.begin(), sorted.end());
        for (const qint64 part : sorted) {
            if (part >= 0)
                wanted.push_back(quint32(part));
        }
        lastOfKind.fill(-1);
    };
    reader.BeginScan();
    for (quint32 part = 0; reader.NextPart(); ++part) {
        if (reader.PartType() != TXmlParser::ptEndTag)
            continue;
        const std::optional<ManifestPart::Kind> kind = partKindOf(reader.PartName());
        if (!kind)
            continue;
        if (*kind == ManifestPart::Info) {
            keepLastOfEachKind();
            ++infos;
        } else
            lastOfKind[size_t(*kind)] = part;
    }
    keepLastOfEachKind();

    QList<ManifestPart> parts;
    parts.reserve(infos + qsizetype(wanted.size()));
    auto next = wanted.cbegin();
    reader.BeginScan();
    for (quint32 part = 0; reader.NextPart(); ++part) {
        if (reader.PartType() != TXmlParser::ptEndTag)
            continue;
        const bool isWanted = next != wanted.cend() && *next == part;
        if (isWanted)
            ++next;
        const std::optional<ManifestPart::Kind> kind = partKindOf(reader.PartName());
        if (kind == ManifestPart::Info)
            parts.append(ManifestPart{ManifestPart::Info, {}});
        else if (isWanted)
            parts.append(ManifestPart{*kind, reader.PartContent()});
    }
    return parts;
}

std::optional<QString> ReadInstalledAs(const QByteArray &uninstallScript)
{
    // Only the last "installedas" end tag counts: find it first, then build
    // its text alone.
    TXmlParser reader;
    reader.LoadFromBuffer(uninstallScript);
    qint64 last = -1;
    reader.BeginScan();
    for (qint64 part = 0; reader.NextPart(); ++part) {
        if (reader.PartType() == TXmlParser::ptEndTag && reader.PartName() == u"installedas")
            last = part;
    }
    if (last < 0)
        return std::nullopt;
    reader.BeginScan();
    for (qint64 part = 0; reader.NextPart(); ++part) {
        if (part == last)
            return reader.PartContent();
    }
    return std::nullopt;
}

std::optional<QByteArray> ReadPackageManifest(const QString &packagePath)
{
    return ReadMemberInPieces(packagePath, '!', QStringLiteral("kox.xml"), TXmlParser::MaxDocumentBytes);
}

std::optional<QByteArray> ReadContainerScript(const QString &containerPath)
{
    return ReadLastContainerMember(containerPath, QString::fromLatin1(kUninstallScriptMember),
                                   TXmlParser::MaxDocumentBytes);
}
