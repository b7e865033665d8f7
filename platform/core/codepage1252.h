#pragma once

#include <QByteArray>
#include <QString>

// Texts in mods, scripts and game files are Windows-1252 bytes. In memory we
// hold them as QString carrying the characters those bytes stand for. The
// five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the control characters of the same code, so every byte string
// survives a round trip unchanged.

// One character per byte.
QString fromCp1252(const QByteArray &bytes);

// One byte per character; a character outside the code page (a surrogate
// pair counts as one character) becomes `fallback`.
QByteArray toCp1252(const QString &text, char fallback = '?');

// The byte for one Unicode code point, or -1 when the code page lacks it.
int cp1252ByteOf(char32_t codePoint);
