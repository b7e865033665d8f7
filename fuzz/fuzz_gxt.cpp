// GXT text tables from bytes; a table that loads must save, load again and
// save to the same bytes, also after a key is added.
#include "formats/vicegxt.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    try {
        Tvicegxt gxt = Tvicegxt::fromBytes(bytes(data, size), QStringLiteral("fuzz.gxt"));
        const QByteArray saved = gxt.toBytes();
        Tvicegxt reloaded = Tvicegxt::fromBytes(saved, QStringLiteral("saved.gxt"));
        check(reloaded.tableCount() == gxt.tableCount(), "reload changed the table count");
        check(reloaded.toBytes() == saved, "save of a reloaded table differs");
        gxt.AddKey(QStringLiteral("MAIN"), QStringLiteral("FUZZ"), QStringLiteral("text"));
        const QByteArray changed = gxt.toBytes();
        check(Tvicegxt::fromBytes(changed).toBytes() == changed, "save after AddKey does not reload");
    } catch (const GxtFormatError &) {
    }
    return 0;
}
