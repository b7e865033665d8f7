#pragma once

// What the commands that write lines of a game text file share.

#include "formats/textlines.h"
#include "installer/commandhandlers.h"

// A text from a script that would not stay one line once the file is read
// again: a CR or LF splits it, so its inverse command finds nothing to undo,
// and a NUL ends the whole text, so the next rewrite drops every line after
// it. It is refused with one "ERROR - " line; the command must then stop,
// having changed and recorded nothing.
inline bool lineTextRefused(CommandContext &context, const QByteArray &text)
{
    if (!text.contains('\r') && !text.contains('\n') && !text.contains('\0'))
        return false;
    context.log(QStringLiteral("ERROR - Line refused, it holds a line break or a NUL character"));
    return true;
}
