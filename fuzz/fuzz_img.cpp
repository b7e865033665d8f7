// IMG archives: a .dir from the input and an .img of a length the input
// picks, opened, read entry by entry, then renamed, added to and compacted.
#include "formats/gta3archive.h"
#include "fuzzsupport.h"
#include "platform/core/error.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    if (size < 2)
        return 0;
    // The .img holds up to 64 sectors; entries that point further are the
    // damaged case every reader must meet with an error.
    const qint64 sectors = data[0] % 65;
    const QString img = scratch(QStringLiteral("archive.img"));
    const QString dir = scratch(QStringLiteral("archive.dir"));
    writeFile(dir, bytes(data + 1, size - 1));
    writeFile(img, QByteArray());
    QFile::resize(img, sectors * TGTA3Archive::SectorSize);
    try {
        TGTA3Archive archive(img);
        const int count = archive.EntryCount();
        check(count >= 0, "negative entry count");
        for (int i = 0; i < count && i < 64; ++i) {
            const TDirEntry entry = archive.GetEntry(i);
            check(entry.Index == i, "entry index differs from its position");
            archive.lastIndexOf(entry.Name, ImgNameMatch::IgnoreAsciiCase);
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            try {
                archive.ExtractToStream(i, out);
                check(out.size() == entry.byteLength(), "extracted length differs from the entry's");
            } catch (const KoxError &) {
            }
        }
        if (count > 0) {
            archive.RenameEntry(0, QByteArray("renamed.dff"));
            archive.MarkDeleted(count - 1);
        }
        QBuffer added;
        added.setData(QByteArray(100, 'x'));
        added.open(QIODevice::ReadOnly);
        archive.AddFile(QByteArray("added.txd"), added);
        archive.Compact();
        const int after = archive.EntryCount();
        check(after == (count > 0 ? count : 1), "compact kept the wrong number of entries");
        check(archive.lastIndexOf(QByteArray("added.txd"), ImgNameMatch::Exact) == after - 1,
              "added entry is not last");
    } catch (const KoxError &) {
    }
    return 0;
}
