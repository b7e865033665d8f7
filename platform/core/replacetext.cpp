#include "platform/core/replacetext.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : (unsigned char)c;
    return table;
}();

unsigned char fold(char c)
{
    return kFold[static_cast<unsigned char>(c)];
}

// Finds the next byte that can start an occurrence: the first letter of the
// old text in either case, or its first byte when that is no letter. Each
// case keeps the last hit found, so no stretch of the text is scanned twice.
class StartFinder
{
public:
    StartFinder(const char *text, qsizetype size, char first) : m_text(text), m_size(size)
    {
        const unsigned char upper = fold(first);
        m_bytes[0] = char(upper);
        m_count = 1;
        if (upper >= 'A' && upper <= 'Z')
            m_bytes[m_count++] = char(upper - 'A' + 'a');
    }

    // The first position at or after `from` holding a start byte, or the size.
    qsizetype next(qsizetype from)
    {
        qsizetype best = m_size;
        for (int k = 0; k < m_count; ++k) {
            if (m_hit[k] < from) {
                const void *hit = std::memchr(m_text + from, m_bytes[k], size_t(m_size - from));
                m_hit[k] = hit ? static_cast<const char *>(hit) - m_text : m_size;
            }
            best = std::min(best, m_hit[k]);
        }
        return best;
    }

private:
    const char *m_text;
    qsizetype m_size;
    char m_bytes[2] = {};
    qsizetype m_hit[2] = {-1, -1};
    int m_count = 0;
};

} // namespace

QByteArray ReplaceTextAll(const QByteArray &source, const QByteArray &oldText, const QByteArray &newText)
{
    const qsizetype patternLength = oldText.size();
    const qsizetype size = source.size();
    if (patternLength == 0 || size < patternLength)
        return source;

    // Knuth-Morris-Pratt over the folded bytes, so each byte is looked at a
    // bounded number of times whatever the pattern; while nothing is
    // matched, memchr skips to the next byte that can begin an occurrence.
    std::vector<unsigned char> pattern(static_cast<size_t>(patternLength));
    for (qsizetype i = 0; i < patternLength; ++i)
        pattern[size_t(i)] = fold(oldText[i]);
    std::vector<qsizetype> fallback(size_t(patternLength), 0);
    for (qsizetype i = 1, k = 0; i < patternLength; ++i) {
        while (k > 0 && pattern[size_t(i)] != pattern[size_t(k)])
            k = fallback[size_t(k - 1)];
        if (pattern[size_t(i)] == pattern[size_t(k)])
            ++k;
        fallback[size_t(i)] = k;
    }

    const char *text = source.constData();
    StartFinder starts(text, size, oldText[0]);
    QByteArray result;
    qsizetype copiedUpTo = 0;
    qsizetype matched = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (matched == 0) {
            i = starts.next(i);
            if (size - i < patternLength)
                break;
        }
        const unsigned char c = fold(text[i]);
        while (matched > 0 && c != pattern[size_t(matched)])
            matched = fallback[size_t(matched - 1)];
        if (c == pattern[size_t(matched)])
            ++matched;
        if (matched == patternLength) {
            if (result.isEmpty())
                result.reserve(size);
            const qsizetype start = i + 1 - patternLength;
            result.append(text + copiedUpTo, start - copiedUpTo);
            result.append(newText);
            copiedUpTo = i + 1;
            matched = 0; // no overlap with the occurrence just replaced
        }
    }
    if (copiedUpTo == 0)
        return source;
    result.append(text + copiedUpTo, size - copiedUpTo);
    return result;
}
