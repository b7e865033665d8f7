#include "installer/modinfo.h"

#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "platform/core/xmlparser.h"

#include <array>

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

QList<ManifestPart> ReadManifestParts(const QByteArray &manifest)
{
    QList<ManifestPart> parts;
    TXmlParser reader;
    reader.LoadFromBuffer(manifest);
    reader.BeginScan();
    while (reader.NextPart()) {
        if (reader.PartType() != TXmlParser::ptEndTag)
            continue;
        const QString name = reader.PartName();
        for (const PartName &known : kPartNames) {
            if (name == QStringView(known.name)) {
                parts.append({known.kind, reader.PartContent()});
                break;
            }
        }
    }
    return parts;
}

std::optional<QString> ReadInstalledAs(const QByteArray &uninstallScript)
{
    std::optional<QString> value;
    TXmlParser reader;
    reader.LoadFromBuffer(uninstallScript);
    reader.BeginScan();
    while (reader.NextPart()) {
        if (reader.PartType() == TXmlParser::ptEndTag && reader.PartName() == u"installedas")
            value = reader.PartContent();
    }
    return value;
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
