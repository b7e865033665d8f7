#include "installer/cartable.h"

#include "packages/memberreader.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"
#include "platform/core/replacetext.h"

// Indexed alike: entry i of each table belongs to the same car.
const std::array<const char *, CarCount> CarModel = {
    "landstal", "idaho",    "stinger", "linerun",  "peren",    "sentinel", "firetruk", "trash",   "stretch",
    "manana",   "infernus", "voodoo",  "pony",     "mule",     "cheetah",  "ambulan",  "fbicar",  "moonbeam",
    "esperant", "taxi",     "washing", "bobcat",   "mrwhoop",  "bfinject", "hunter",   "police",  "enforcer",
    "securica", "banshee",  "bus",     "rhino",    "barracks", "cuban",    "coach",    "cabbie",  "stallion",
    "rumpo",    "rcbandit", "romero",  "packer",   "sentxs",   "admiral",  "seaspar",  "gangbur", "flatbed",
    "yankee",   "caddy",    "zebra",   "topfun",   "rcbaron",  "rcraider", "glendale", "oceanic", "sparrow",
    "patriot",  "lovefist", "hermes",  "sabre",    "sabretur", "pheonix",  "walton",   "regina",  "comet",
    "deluxo",   "burrito",  "spand",   "baggage",  "kaufman",  "maverick", "vcnmav",   "rancher", "fbiranch",
    "virgo",    "greenwoo", "hotring", "sandking", "blistac",  "polmav",   "boxville", "benson",  "mesa",
    "rcgoblin", "hotrina",  "hotrinb", "bloodra",  "bloodrb",  "vicechee",
};

const std::array<const char *, CarCount> CarGxtKey = {
    "LANDSTK", "IDAHO",   "STINGER", "LINERUN", "PEREN",   "SENTINL", "FIRETRK", "TRASHM",  "STRETCH",
    "MANANA",  "INFERNS", "VOODOO",  "PONY",    "MULE",    "CHEETAH", "AMBULAN", "FBICAR",  "MOONBM",
    "ESPERAN", "TAXI",    "WASHING", "BOBCAT",  "WHOOPEE", "BFINJC",  "HUNTER",  "POLICAR", "ENFORCR",
    "SECURI",  "BANSHEE", "BUS",     "RHINO",   "BARRCKS", "CUBAN",   "COACH",   "CABBIE",  "STALION",
    "RUMPO",   "RCBANDT", "ROMERO",  "PACKER",  "SENTXS",  "ADMIRAL", "SEASPAR", "GANGBUR", "FLATBED",
    "YANKEE",  "CADDY",   "ZEBRA",   "TOPFUN",  "RCBARON", "RCRAIDE", "GLENDAL", "OCEANIC", "SPARROW",
    "PATRIOT", "LOVEFIS", "HERMES",  "SABRE",   "SABRETU", "PHOENIX", "WALTON",  "REGINA",  "COMET",
    "DELUXO",  "BURRITO", "SPAND",   "BAGGAGE", "KAUFMAN", "MAVERIC", "VCNMAV",  "RANCHER", "FBIRANC",
    "VIRGO",   "GREENWO", "HOTRING", "SANDKIN", "BLISTAC", "POLMAV",  "BOXVILL", "BENSON",  "MESA",
    "RCGOBLI", "HOTRINA", "HOTRINB", "BLOODRA", "BLOODRB", "CHEETAH",
};

const std::array<const char *, CarCount> CarHandlingId = {
    "LANDSTAL", "IDAHO",    "STINGER", "LINERUN",  "PEREN",    "SENTINEL", "FIRETRUK", "TRASH",   "STRETCH",
    "MANANA",   "INFERNUS", "VOODOO",  "PONY",     "MULE",     "CHEETAH",  "AMBULAN",  "FBICAR",  "MOONBEAM",
    "ESPERANT", "TAXI",     "WASHING", "BOBCAT",   "MRWHOOP",  "BFINJECT", "HUNTER",   "POLICE",  "ENFORCER",
    "SECURICA", "BANSHEE",  "BUS",     "RHINO",    "BARRACKS", "CUBAN",    "COACH",    "CABBIE",  "STALLION",
    "RUMPO",    "RCBANDIT", "ROMERO",  "PACKER",   "MAFIA",    "ADMIRAL",  "SEASPAR",  "GANGBUR", "FLATBED",
    "YANKEE",   "GOLFCART", "ZEBRA",   "TOPFUN",   "RCBARON",  "RCCOPTER", "GLENDALE", "OCEANIC", "SPARROW",
    "PATRIOT",  "LOVEFIST", "HERMES",  "SABRE1",   "SABRETUR", "PHEONIX",  "WALTON",   "REGINA",  "COMET",
    "DELUXO",   "BURRITO",  "SPAND",   "BAGGAGE",  "KAUFMAN",  "MAVERICK", "COASTMAV", "RANCHER", "FBIRANCH",
    "VIRGO",    "GREENWOO", "HOTRING", "SANDKING", "BLISTAC",  "POLMAV",   "BOXVILLE", "BENSON",  "DESPERAD",
    "RCGOBLIN", "HOTRING",  "HOTRING", "BLOODRA",  "BLOODRB",  "CHEETAH",
};

int CarIndex(const QString &name)
{
    for (int i = 0; i < CarCount; ++i) {
        if (name == QLatin1String(CarModel[size_t(i)]))
            return i;
    }
    return -1;
}

QByteArray ReplaceCarPlaceholders(const QByteArray &data, int carIndex)
{
    if (carIndex < 0 || carIndex >= CarCount)
        return data;
    const QByteArray model = CarModel[size_t(carIndex)];
    QByteArray result = ReplaceTextAll(data, "%%carname%%", model);
    result = ReplaceTextAll(result, "%%carnameingame%%", CarGxtKey[size_t(carIndex)]);
    result = ReplaceTextAll(result, "%%carfilename%%", asciiUpper(model));
    return ReplaceTextAll(result, "%%carhandlingname%%", CarHandlingId[size_t(carIndex)]);
}

QByteArray ReadTextFile(const QString &fileName)
{
    // The car install reads a whole package this way.
    return readWholeFile(fileName, MemberReader::MaxFileBytes).value();
}

void WriteTextFile(const QByteArray &text, const QString &fileName)
{
    if (text.isEmpty())
        return;
    writeFileAtomically(fileName, text).check();
}
