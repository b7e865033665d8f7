/*
 * Splits raw bytes into lines and joins lines back with CR LF, and wraps both around a size-capped
 * whole-file read and an atomic whole-file write. The line list is the shared form between them:
 * read, search by index or by ASCII-case-free text, change, then write. Lookups return -1 rather
 * than throw; only lineAt throws on a bad index.
 */
#include "formats/textlines.h"

#include "platform/core/error.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

TextLines splitTextLines(const QByteArray &bytes)
{
    // Only bytes before the first NUL count as text; for "ab\0cd" end is 2 and the result is the
    // single line "ab".
    const qsizetype nul = bytes.indexOf('\0');
    const qsizetype end = nul < 0 ? bytes.size() : nul;
    TextLines lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const char c = bytes.at(i);
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.append(bytes.mid(start, i - start));
        // CR LF is consumed as one line end, so "a\r\nb" gives "a" and "b", not an empty line
        // between them; a CR just before end advances by one.
        i += (c == '\r' && i + 1 < end && bytes.at(i + 1) == '\n') ? 2 : 1;
        start = i;
    }
    // A final line with no line end is kept, but a text ending in a line end adds no empty line:
    // "a\n" gives one line.
    if (start < end)
        lines.append(bytes.mid(start, end - start));
    return lines;
}

QByteArray joinTextLines(const TextLines &lines)
{
    // Each line is counted with its two CR LF bytes, so the output needs one allocation.
    qsizetype size = 0;
    for (const QByteArray &line : lines)
        size += line.size() + 2;
    QByteArray out;
    out.reserve(size);
    for (const QByteArray &line : lines) {
        out.append(line);
        out.append("\r\n", 2);
    }
    return out;
}

TextLines readTextLines(const QString &path)
{
    return splitTextLines(readWholeFile(path, MaxTextFileBytes).value());
}

void writeTextLines(const QString &path, const TextLines &lines)
{
    writeFileAtomically(path, joinTextLines(lines)).check();
}

const QByteArray &lineAt(const TextLines &lines, qsizetype index)
{
    // Both negative and too-large indexes throw instead of reaching QList::at.
    if (index < 0 || index >= lines.size())
        throw KoxError::listIndex(index);
    return lines.at(index);
}

qsizetype findFirstLineContaining(const TextLines &lines, const QByteArray &text)
{
    if (text.isEmpty())
        return -1;
    const QByteArray wanted = asciiUpper(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (asciiUpper(lines.at(i)).contains(wanted))
            return i;
    }
    return -1;
}

qsizetype findLastLineBeginningWithName(const TextLines &lines, const QByteArray &name)
{
    if (name.isEmpty())
        return -1;
    const QByteArray wanted = asciiUpper(name);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray &line = lines.at(i);
        // Lines shorter than the name, or whose start differs ignoring ASCII case, are skipped;
        // scanning from the end makes the last match win.
        if (line.size() < wanted.size() || asciiUpper(line.left(wanted.size())) != wanted)
            continue;
        // The byte after the name must be the line end, a blank or a control byte: "CAR" matches
        // "car 12" but not "CARBON 3".
        if (line.size() == wanted.size() || quint8(line.at(wanted.size())) <= 32)
            return i;
    }
    return -1;
}
