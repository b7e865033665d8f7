/*
 * Accepts an id only when it is non-empty, not "." or "..", and free of path separators, colon and
 * NUL.
 */
#include "platform/core/packageid.h"

bool isSafePackageId(const QString &id)
{
    if (id.isEmpty() || id == u"." || id == u"..")
        return false;
    for (const QChar c : id) {
        if (c == u'\\' || c == u'/' || c == u':' || c.unicode() == 0)
            return false;
    }
    return true;
}
