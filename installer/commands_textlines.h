#pragma once

// What the commands that write lines of a game text file share.

#include "formats/textlines.h"
#include "installer/commandhandlers.h"
#include "platform/core/error.h"
#include "platform/core/fileio.h"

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

// Writes the lines back. When the write fails after `recorded` put an inverse
// command on the uninstall script, that command is taken back before the
// KoxError goes on: the file is still as it was, and an inverse left standing
// would undo an edit that never happened.
inline void writeCommandLines(CommandContext &context, const QString &path, const TextLines &lines,
                              bool recorded)
{
    try {
        const QByteArray bytes = joinTextLines(lines);
        context.aboutToRewrite(path, bytes);
        writeFileAtomically(path, bytes).check();
    } catch (const KoxError &) {
        if (recorded)
            context.withdrawInverse();
        throw;
    }
}
