// Collision files: chunk layout, bodies and the body replacement, whose
// result must parse again with the new body in place.
#include "formats/collision.h"
#include "fuzzsupport.h"
#include "platform/core/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    const QByteArray file = bytes(data, size);
    try {
        const TColLayout layout = ParseColChunks(file);
        // Every offset the layout reports must stay within the bytes it was parsed from.
        check(layout.tailStart <= file.size(), "tail starts past the end");
        for (const TColChunk &chunk : layout.chunks)
            check(chunk.bodyStart + chunk.bodyLength <= file.size(), "chunk body past the end");
        // With no chunk there is no name to replace.
        if (layout.chunks.isEmpty())
            return 0;
        // The name is taken from the first chunk, so the replacement below has at least one
        // candidate.
        const QByteArray name = layout.chunks.first().name.trimmed().toUpper();
        // The result is unused; the call only has to finish or throw KoxError.
        ColChunkBodies(file, name);
        const QByteArray body("new body");
        const QByteArray changed = ReplaceColChunkBodies(file, name, body);
        const TColLayout again = ParseColChunks(changed);
        // Replacing bodies must keep every chunk, only the matching bodies change.
        check(again.chunks.size() == layout.chunks.size(), "replacement changed the chunk count");
        for (const TColChunk &chunk : again.chunks) {
            if (ColChunkMatches(chunk.name, name))
                check(changed.mid(chunk.bodyStart, chunk.bodyLength) == body, "body not replaced");
        }
    } catch (const KoxError &) {
    }
    return 0;
}
