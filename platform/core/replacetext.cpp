#include "platform/core/replacetext.h"

#include <vector>

namespace {

char foldAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

} // namespace

QByteArray ReplaceTextAll(const QByteArray &source, const QByteArray &oldText, const QByteArray &newText)
{
    const qsizetype patternLength = oldText.size();
    if (patternLength == 0 || source.size() < patternLength)
        return source;

    // Knuth-Morris-Pratt over the folded bytes: each byte of the source is
    // looked at a bounded number of times, whatever the pattern.
    QByteArray pattern(patternLength, Qt::Uninitialized);
    for (qsizetype i = 0; i < patternLength; ++i)
        pattern[i] = foldAscii(oldText[i]);
    std::vector<qsizetype> fallback(size_t(patternLength), 0);
    for (qsizetype i = 1, k = 0; i < patternLength; ++i) {
        while (k > 0 && pattern[i] != pattern[k])
            k = fallback[size_t(k - 1)];
        if (pattern[i] == pattern[k])
            ++k;
        fallback[size_t(i)] = k;
    }

    QByteArray result;
    qsizetype copiedUpTo = 0;
    qsizetype matched = 0;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const char c = foldAscii(source[i]);
        while (matched > 0 && c != pattern[matched])
            matched = fallback[size_t(matched - 1)];
        if (c == pattern[matched])
            ++matched;
        if (matched == patternLength) {
            if (result.isEmpty())
                result.reserve(source.size());
            const qsizetype start = i + 1 - patternLength;
            result.append(source.constData() + copiedUpTo, start - copiedUpTo);
            result.append(newText);
            copiedUpTo = i + 1;
            matched = 0; // no overlap with the occurrence just replaced
        }
    }
    if (copiedUpTo == 0)
        return source;
    result.append(source.constData() + copiedUpTo, source.size() - copiedUpTo);
    return result;
}
