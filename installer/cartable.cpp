/*
 * Holds three parallel tables of car names, indexed alike, and turns a car package into one made
 * for a single car. CarIndex finds a car's index from its model name. ReplaceCarPlaceholders then
 * runs four whole-text ReplaceTextAll passes in the order carPlaceholders gives. RewriteCarPackage
 * applies the same passes while streaming: each piece read from the package goes through a chain
 * of PieceReplacer objects, and each one's output becomes the next one's input. The copy is opened
 * only when the first output bytes appear, and it is committed after the last piece.
 */
#include "installer/cartable.h"

#include "packages/memberreader.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"
#include "platform/core/replacetext.h"

#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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

// Unlike the model names, keys may repeat: index 14 and the last entry are both CHEETAH.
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

// Identifiers may repeat too: HOTRING stands for three cars and CHEETAH for two.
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

// A linear scan with an exact, case-sensitive comparison, so "Idaho" gives -1 while "idaho" gives
// 1.
int CarIndex(const QString &name)
{
    for (int i = 0; i < CarCount; ++i) {
        if (name == QLatin1String(CarModel[size_t(i)]))
            return i;
    }
    return -1;
}

namespace {

// The placeholders of a car mod and what they become for the car, in the
// order they are replaced.
std::array<std::pair<QByteArray, QByteArray>, 4> carPlaceholders(int carIndex)
{
    const QByteArray model = CarModel[size_t(carIndex)];
    return {{{"%%carname%%", model},
             {"%%carnameingame%%", CarGxtKey[size_t(carIndex)]},
             {"%%carfilename%%", asciiUpper(model)},
             {"%%carhandlingname%%", CarHandlingId[size_t(carIndex)]}}};
}

} // namespace

QByteArray ReplaceCarPlaceholders(const QByteArray &data, int carIndex)
{
    // An index out of range returns the data unchanged. RewriteCarPackage then builds no passes
    // and copies the bytes as they are.
    if (carIndex < 0 || carIndex >= CarCount)
        return data;
    QByteArray result = data;
    for (const auto &[placeholder, value] : carPlaceholders(carIndex))
        result = ReplaceTextAll(result, placeholder, value);
    return result;
}

namespace {

// Folds only ASCII a to z; bytes of 128 and above stay as they are. This matches m_old, which
// asciiUpper folded once in the constructor.
unsigned char foldLetter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
}

// One ReplaceTextAll pass over text that arrives in pieces: the bytes that
// could still begin an occurrence wait for the next piece. The old texts
// here begin with '%', no letter, so a start is found by memchr.
class PieceReplacer
{
public:
    PieceReplacer(const QByteArray &oldText, QByteArray newText)
        : m_old(asciiUpper(oldText)), m_new(std::move(newText))
    {
    }

    // Appends to `out` what `piece` (after what came before) turns into;
    // `last` says no more text follows.
    void feed(const QByteArray &piece, bool last, QByteArray &out)
    {
        // The pending buffer joins the held-back tail of the last piece to the new piece, so an
        // occurrence split across pieces is found whole.
        m_pending.append(piece);
        const char *text = m_pending.constData();
        const qsizetype size = m_pending.size();
        const qsizetype length = m_old.size();
        qsizetype emitted = 0;
        for (qsizetype from = 0;;) {
            const void *hit =
                std::memchr(text + from, m_old.at(0), size_t(std::max<qsizetype>(size - from, 0)));
            if (!hit)
                break;
            const qsizetype at = static_cast<const char *>(hit) - text;
            // This occurrence would run past the buffered bytes, and every later hit runs further
            // still. The scan therefore stops and leaves them for the next piece.
            if (at + length > size)
                break;
            // Count starts at 1 because memchr already matched the first byte exactly.
            qsizetype matched = 1;
            while (matched < length && foldLetter(text[at + matched]) == uchar(m_old.at(matched)))
                ++matched;
            if (matched < length) {
                // A failed match moves just one byte on, so starts that overlap are still tried.
                // In "%%%carname%%", the try at 0 fails on its third byte and the try at 1
                // matches.
                from = at + 1;
                continue;
            }
            out.append(text + emitted, at - emitted);
            out.append(m_new);
            // The search resumes after the replacement, so inserted text is never rescanned and
            // occurrences never overlap.
            emitted = from = at + length;
        }
        // Every start before this point is decided.
        const qsizetype keep = last ? size : std::max(emitted, size - (length - 1));
        out.append(text + emitted, keep - emitted);
        // Only the held-back bytes remain for the next feed.
        m_pending.remove(0, keep);
    }

private:
    QByteArray m_old; // folded
    QByteArray m_new;
    QByteArray m_pending;
};

} // namespace

void RewriteCarPackage(const QString &packagePath, const QString &copyPath, int carIndex)
{
    FileInPieces package(packagePath);
    std::vector<PieceReplacer> passes;
    if (carIndex >= 0 && carIndex < CarCount) {
        for (const auto &[placeholder, value] : carPlaceholders(carIndex))
            passes.emplace_back(placeholder, value);
    }
    std::unique_ptr<AtomicFileWriter> copy;
    QByteArray in;
    QByteArray out;
    // The loop runs at least once, so even an empty package sends last = true through every pass
    // to flush what it holds back. The final read's bytes are still processed.
    for (bool last = false; !last;) {
        in.resize(0);
        last = !package.readInto(in);
        // Each pass's output becomes the next pass's input through the swap, which reuses the same
        // two buffers for every piece.
        for (PieceReplacer &pass : passes) {
            out.resize(0);
            pass.feed(in, last, out);
            std::swap(in, out);
        }
        // An empty result is skipped. Because the copy is only created at the first bytes written,
        // an empty package never creates one.
        if (in.isEmpty())
            continue;
        if (!copy)
            copy = std::make_unique<AtomicFileWriter>(copyPath);
        copy->write(in);
    }
    // The commit happens only after the last piece, so a throw during reading or writing skips it.
    if (copy)
        copy->commit();
}

QByteArray ReadTextFile(const QString &fileName)
{
    // The car install reads a whole package this way.
    return readWholeFile(fileName, MemberReader::MaxFileBytes).value();
}

void WriteTextFile(const QByteArray &text, const QString &fileName)
{
    // Return before touching the file, so an existing file is kept as it is.
    if (text.isEmpty())
        return;
    writeFileAtomically(fileName, text).check();
}
