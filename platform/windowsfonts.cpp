#include "platform/windowsfonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRawFont>
#include <QtEndian>

namespace {

// Where fonts-wine puts its fonts; fontconfig does not search there.
const QString kWineFontFolder = QStringLiteral("/usr/share/wine/fonts/");

struct WindowsFont
{
    const char *family;
    QStringList files;
    QStringList fallbacks;
};

} // namespace

void installWindowsFontSubstitutes()
{
    const WindowsFont fonts[] = {
        {"Tahoma",
         {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")},
         {QStringLiteral("DejaVu Sans")}},
        {"MS Sans Serif",
         {QStringLiteral("ms_sans_serif.ttf")},
         {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")}},
    };
    for (const WindowsFont &font : fonts) {
        const QString family = QString::fromLatin1(font.family);
        QStringList registered;
        if (!QFontDatabase::hasFamily(family)) {
            for (const QString &file : font.files) {
                const QString path = kWineFontFolder + file;
                const int id = QFile::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
                if (id >= 0)
                    registered += QFontDatabase::applicationFontFamilies(id);
            }
        }
        // A substitute only counts when the family itself is missing: then a
        // copy under another family name, or a near family, stands in.
        registered.removeAll(family);
        registered.removeDuplicates();
        QFont::insertSubstitutions(family, registered + font.fallbacks);
    }
}

WindowsFontMetrics windowsFontMetrics(const QFont &font)
{
    // usWinAscent and usWinDescent of the OS/2 table, at offsets 74 and 76.
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray table = raw.isValid() ? raw.fontTable("OS/2") : QByteArray();
    if (table.size() < 78 || raw.unitsPerEm() <= 0) {
        const QFontMetrics metrics(font);
        return {metrics.ascent(), metrics.height()};
    }
    const auto *bytes = reinterpret_cast<const uchar *>(table.constData());
    const qreal scale = raw.pixelSize() / raw.unitsPerEm();
    const int ascent = qRound(qFromBigEndian<quint16>(bytes + 74) * scale);
    const int descent = qRound(qFromBigEndian<quint16>(bytes + 76) * scale);
    return {ascent, ascent + descent};
}
