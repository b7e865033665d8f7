/*
 * Tests ReplaceTextAll. Matches ignore case for ASCII letters only, are taken left to right
 * without overlap, and the inserted text is never searched again. An empty old text leaves the
 * source unchanged. A table of edge cases covers this, and 20000 seeded random cases over a
 * four-letter alphabet are compared with naiveReplace.
 */
#include "platform/core/replacetext.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

struct ReplaceCase
{
    const char *what;
    QByteArray source;
    QByteArray oldText;
    QByteArray newText;
    QByteArray expected;
};

// gtest prints a case through this, so a failure shows its description instead of raw bytes.
void PrintTo(const ReplaceCase &c, std::ostream *out)
{
    *out << c.what;
}

class ReplaceTextAllTest : public ::testing::TestWithParam<ReplaceCase>
{
};

TEST_P(ReplaceTextAllTest, Replaces)
{
    const ReplaceCase &c = GetParam();
    EXPECT_EQ(ReplaceTextAll(c.source, c.oldText, c.newText), c.expected);
}

// A string literal would end at its first zero byte, so a one-byte array is built and concatenated
// instead.
const QByteArray nul(1, '\0');

// For example, "aaaaa" with "aa" becomes "bba": matches at 0 and 2, and the last 'a' is left. In
// "aaab", the match starts at index 1, which gives "aX". The last two cases differ by 32 just like
// letters do: 0xE9 and 0xC9, '@' and '`', '[' and '{'. None of them may fold.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTextAllTest,
    ::testing::Values(
        ReplaceCase{"every space of a names list", "Tommy Lance  Ken Sonny", " ", "\r\n",
                    "Tommy\r\nLance\r\n\r\nKen\r\nSonny"},
        ReplaceCase{"placeholder in mixed case", "m=%%CarName%%;%%CARNAME%%", "%%carname%%", "idaho",
                    "m=idaho;idaho"},
        ReplaceCase{"replacement holding the searched text is not searched again", "a-a", "a", "aa", "aa-aa"},
        ReplaceCase{"longer replacement at both ends", "xyx", "x", "<x>", "<x>y<x>"},
        ReplaceCase{"occurrences do not overlap", "aaaaa", "aa", "b", "bba"},
        ReplaceCase{"partial match falls back", "aab aaab abab", "aab", "X", "X aX abab"},
        ReplaceCase{"repeated prefix", "abababc", "ababc", "!", "ab!"},
        ReplaceCase{"removal", "/me waves /ME", "/me", "", " waves "},
        ReplaceCase{"whole text", "ABC", "abc", "", ""}, ReplaceCase{"empty old text", "abc", "", "x", "abc"},
        ReplaceCase{"not found", "abc", "abd", "x", "abc"},
        ReplaceCase{"old text longer than the source", "ab", "abc", "x", "ab"},
        ReplaceCase{"zero bytes", "a" + nul + "b" + nul, nul, "-", "a-b-"},
        ReplaceCase{"zero byte inside the old text", "x" + nul + "Y" + nul + "y", nul + "y", "_", "x__"},
        ReplaceCase{"only ASCII letters fold", "\xe9\xc9@`[{", "\xe9", "e", "e\xc9@`[{"},
        ReplaceCase{"punctuation near letters does not fold", "@`[{", "`{", "x", "@`[{"}));

// Compared with a plain search on many small texts, where every mistake of
// the fast search shows.
QByteArray naiveReplace(const QByteArray &source, const QByteArray &oldText, const QByteArray &newText)
{
    // Only 'a' to 'z' are mapped, to upper case, by subtracting 32. Every other byte compares as
    // it is.
    const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
    QByteArray out;
    qsizetype i = 0;
    while (i < source.size()) {
        // A match needs the whole old text to fit in what remains of the source.
        bool match = i + oldText.size() <= source.size();
        for (qsizetype k = 0; match && k < oldText.size(); ++k)
            match = fold(source[i + k]) == fold(oldText[k]);
        if (match) {
            out += newText;
            // Skipping past the match prevents overlaps and keeps the new text from being
            // searched. With an empty old text, i would never advance.
            i += oldText.size();
        } else {
            out += source[i++];
        }
    }
    return out;
}

TEST(ReplaceTextAllTest, AgreesWithAPlainSearch)
{
    // The fixed seed makes every run see the same 20000 cases.
    QRandomGenerator random(4711);
    // Two letters in both cases make partial and case-mixed matches frequent.
    const char alphabet[] = "aAbB";
    const auto text = [&](int maxLength) {
        QByteArray result;
        // bounded(n + 1) gives lengths from 0 to n.
        const int length = int(random.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            result += alphabet[random.bounded(4)];
        return result;
    };
    for (int round = 0; round < 20000; ++round) {
        const QByteArray source = text(14);
        QByteArray oldText = text(4);
        // naiveReplace would loop forever on an empty old text.
        if (oldText.isEmpty())
            oldText = "a";
        const QByteArray newText = text(3);
        ASSERT_EQ(ReplaceTextAll(source, oldText, newText), naiveReplace(source, oldText, newText))
            << source.constData() << " / " << oldText.constData() << " / " << newText.constData();
    }
}

} // namespace
