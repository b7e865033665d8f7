#pragma once

#include <QByteArray>

// Returns `source` with every occurrence of `oldText` replaced by `newText`.
// Bytes are compared with the ASCII letters a-z and A-Z taken as equal and no
// other byte folded. The search runs left to right and resumes right after
// each inserted text, so occurrences never overlap and inserted text is never
// searched. An empty `oldText` gives `source` unchanged. Time is linear in the
// lengths of the texts.
QByteArray ReplaceTextAll(const QByteArray &source, const QByteArray &oldText, const QByteArray &newText);
