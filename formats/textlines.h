#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/core/asciitext.h"

// The game's text files ("\data\handling.cfg", "\data\default.ide", any
// configuration file) as a list of 8-bit lines, the way the install commands
// edit them: read whole, one line changed, written back whole.
//
// Lines stay bytes so that lines no command touches go back exactly as they
// were; callers convert their own texts with toCp1252 before comparing.

using TextLines = QList<QByteArray>;

// A line ends at CR LF, at a CR alone or at an LF alone; the line ends are
// not part of the lines; a last line without a line end is a line; the first
// NUL byte ends the text. Empty bytes give no lines.
TextLines splitTextLines(const QByteArray &bytes);

// Every line followed by CR LF, the last one included.
QByteArray joinTextLines(const TextLines &lines);

// Game text files are far smaller; each line is held on its own in memory.
inline constexpr qint64 MaxTextFileBytes = 64 * 1024 * 1024;

// Reads the whole file. Throws KoxError "Cannot open file %s", "Stream read
// error" or, past MaxTextFileBytes, "File %s is larger than 64 MB".
TextLines readTextLines(const QString &path);

// Writes the whole file anew through a temporary file in the same folder that
// replaces the old one only once complete. Throws KoxError "Cannot create
// file %s" or "Cannot write file %s: ..." when it cannot; the old file is
// then left as it was.
void writeTextLines(const QString &path, const TextLines &lines);

// The line at `index`; throws KoxError "List index out of bounds (%d)" outside the list.
const QByteArray &lineAt(const TextLines &lines, qsizetype index);

// Index of the first line containing `text` (ASCII case ignored); -1 when no
// line does or `text` is empty.
qsizetype findFirstLineContaining(const TextLines &lines, const QByteArray &text);

// Index of the last line that begins with `name` (ASCII case ignored)
// followed by a byte of code 32 or less or by the end of the line, so that a
// name never matches the line of a longer name it begins; -1 when none does
// or `name` is empty.
qsizetype findLastLineBeginningWithName(const TextLines &lines, const QByteArray &name);
