/*
 * Tests TXmlParser and the code page 1252 helpers. A document is loaded from a buffer or a file,
 * and each NextPart step exposes a part's type, name, attributes and content. trace flattens
 * start, empty and end tags into one string, so each table case is a single comparison. Without an
 * encoding declaration, bytes map through code page 1252. With a UTF-8 declaration, UTF-8 is
 * decoded and characters outside the code page become 191. Further tests cover exact attribute
 * names, end tags around the same text sharing one QString, and a per-scan allowance for building
 * end-tag texts.
 */
#include "platform/core/codepage1252.h"
#include "platform/core/xmlparser.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// The parts a document yields, one token each: start tags "<name a=v>",
// empty-element tags "<name a=v/>", end tags "</name>=content". Other parts
// are left out.
QString trace(const QByteArray &document)
{
    TXmlParser parser;
    parser.LoadFromBuffer(document);
    QStringList parts;
    while (parser.NextPart()) {
        QString attributes;
        // Attributes come in document order, each as a name and value pair.
        for (const auto &[name, value] : parser.Attributes())
            attributes += u' ' + name + u'=' + value;
        switch (parser.PartType()) {
        case TXmlParser::ptStartTag:
            parts << u'<' + parser.PartName() + attributes + u'>';
            break;
        case TXmlParser::ptEmptyTag:
            parts << u'<' + parser.PartName() + attributes + QStringLiteral("/>");
            break;
        case TXmlParser::ptEndTag:
            parts << QStringLiteral("</") + parser.PartName() + QStringLiteral(">=") + parser.PartContent();
            break;
        // Text parts, comments and declarations are left out of the trace.
        default:
            break;
        }
    }
    return parts.join(u'|');
}

struct XmlCase
{
    const char *label;
    QByteArray document;
    QString expected;
};

void PrintTo(const XmlCase &c, std::ostream *os)
{
    *os << c.label;
}

class XmlRules : public ::testing::TestWithParam<XmlCase>
{
};

TEST_P(XmlRules, YieldTheParts)
{
    EXPECT_EQ(trace(GetParam().document).toStdString(), GetParam().expected.toStdString());
}

// In "<a><b>x</a>|", the </a> closes a while b stays open, and the trailing '|' is text, so it is
// not traced. "</c>" closes nothing and so carries empty text. An element that never closes yields
// no end-tag part.
INSTANTIATE_TEST_SUITE_P(
    Structure, XmlRules,
    ::testing::Values(
        XmlCase{"tags, attributes and element text", R"(<a x="1" y='two'><b>hi</b></a>)",
                "<a x=1 y=two>|<b>|</b>=hi|</a>=hi"},
        XmlCase{"text normalised", "<a>  x \t\r\n y  </a>", "<a>|</a>=x y"},
        XmlCase{"references in text", "<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&foo;</a>",
                "<a>|</a>=&<>\"'AB&foo;"},
        XmlCase{"white space from references is kept", "<a> x&#9;y&#10; </a>", "<a>|</a>=x\ty\n"},
        XmlCase{"attribute white space becomes blanks, untrimmed", "<a v=\" x\ty\r\nz \"/>",
                "<a v= x y  z />"},
        XmlCase{"attribute references", R"(<a v="&quot;&#9;&amp;&#13;&#10;&lt;&gt;"/>)",
                "<a v=\"\t&\r\n<>/>"},
        XmlCase{"empty-element tag opens nothing", R"(<a><b x="1"/>t</a>)", "<a>|<b x=1/>|</a>=t"},
        XmlCase{"CDATA counts as text, unresolved", "<a>x<![CDATA[ <y>&amp; ]]></a>", "<a>|</a>=x <y>&amp;"},
        XmlCase{"comments, processing instructions and declarations pass",
                "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"v>\">]><a><!-- <b> --><?pi x?>t</a>",
                "<a>|</a>=t"},
        XmlCase{"text of inner elements counts", "<a>x <b>y</b> z</a>", "<a>|<b>|</b>=y|</a>=x y z"},
        XmlCase{"end tag closes the nearest open element of its name", "<a><b>x</a>|", "<a>|<b>|</a>=x"},
        XmlCase{"end tag that closes nothing", "<a>x</c></a>", "<a>|</c>=|</a>=x"},
        XmlCase{"tag cut off at the end stops the scan", "<a>x</a><b y=\"1", "<a>|</a>=x"},
        XmlCase{"element never closed", "<a>text", "<a>"},
        XmlCase{"less-than that starts no markup is text", "<a>1 < 2 <</a>", "<a>|</a>=1 < 2 <"},
        XmlCase{"names compare exactly", "<Command Param1=\"v\">x</Command>",
                "<Command Param1=v>|</Command>=x"}));

// With no declaration, 0xE9 becomes é and 0x80 becomes €, and "\xC3\xA9" reads as two characters.
// In UTF-8 mode, &#128; is U+0080, which code page 1252 lacks, so it becomes ¿. In byte mode,
// &#128; is byte 0x80 and reads as €.
INSTANTIATE_TEST_SUITE_P(
    Encoding, XmlRules,
    ::testing::Values(XmlCase{"no declaration: byte for byte", "<a v=\"\xE9\x80\">\xC3\xA9</a>",
                              QString::fromUtf8("<a v=é€>|</a>=Ã©")},
                      XmlCase{"byte for byte keeps undefined bytes", "<a>\x81\x9D</a>",
                              QStringLiteral("<a>|</a>=\u0081\u009D")},
                      XmlCase{"UTF-8 declared",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"\xC3\xA9\">\xE2\x82\xAC</a>",
                              QString::fromUtf8("<a v=é>|</a>=€")},
                      XmlCase{"UTF-8 in any case, single quotes",
                              "<?xml version='1.0' encoding='utf-8'?><a>\xC3\xA9</a>",
                              QString::fromUtf8("<a>|</a>=é")},
                      XmlCase{"declaration without encoding means UTF-8",
                              "<?xml version=\"1.0\"?><a>\xC3\xA9</a>", QString::fromUtf8("<a>|</a>=é")},
                      XmlCase{"outside the code page becomes 191",
                              "<?xml version=\"1.0\"?><a v=\"\xE4\xB8\xAD\">x\xF0\x9F\x98\x80y</a>",
                              QString::fromUtf8("<a v=¿>|</a>=x¿y")},
                      XmlCase{"another encoding: byte for byte",
                              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
                              QString::fromUtf8("<a>|</a>=Ã©")},
                      XmlCase{"byte mode character references are bytes", "<a>&#233;&#128;&#8364;</a>",
                              QString::fromUtf8("<a>|</a>=é€€")},
                      XmlCase{"UTF-8 character references are code points",
                              "<?xml version=\"1.0\"?><a>&#233;&#128;&#8364;&#20013;</a>",
                              QString::fromUtf8("<a>|</a>=é¿€¿")},
                      XmlCase{"white space before the declaration",
                              "\r\n <?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>",
                              QString::fromUtf8("<a>|</a>=é")},
                      XmlCase{"byte order mark before the declaration",
                              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>",
                              QString::fromUtf8("<a>|</a>=é")}));

TEST(TXmlParser, FileThatCannotBeOpenedIsAnEmptyDocument)
{
    testsupport::TempFolder folder;
    TXmlParser parser;
    // LoadFile reports false for a missing file, and the parser then scans an empty document.
    EXPECT_FALSE(parser.LoadFile(folder.file(QStringLiteral("none.xml"))));
    parser.BeginScan();
    EXPECT_FALSE(parser.NextPart());
}

// Names compare case-sensitively, so "Param2" and "param2" are distinct attributes. An absent name
// gives a null QString.
TEST(TXmlParser, AttrValueMatchesTheNameExactly)
{
    TXmlParser parser;
    parser.LoadFromBuffer(R"(<command param1="a" Param2="b" param2="c">)");
    ASSERT_TRUE(parser.NextPart());
    EXPECT_EQ(parser.AttrValue(QStringLiteral("param1")), QStringLiteral("a"));
    EXPECT_EQ(parser.AttrValue(QStringLiteral("param2")), QStringLiteral("c"));
    EXPECT_EQ(parser.AttrValue(QStringLiteral("PARAM1")), QString());
    EXPECT_EQ(parser.AttrValue(QStringLiteral("param3")), QString());
}

// The texts of the end tags of a document, in order, as PartContent or, with
// a bound, PartContentPrefix gives them.
QStringList endTagTexts(TXmlParser &parser, qsizetype maxLength = -1)
{
    // BeginScan restarts from the beginning of the document, so every call sees the full document.
    // A negative maxLength selects PartContent, and otherwise the prefix of at most that length.
    QStringList texts;
    parser.BeginScan();
    while (parser.NextPart()) {
        if (parser.PartType() == TXmlParser::ptEndTag)
            texts << (maxLength < 0 ? parser.PartContent() : parser.PartContentPrefix(maxLength));
    }
    return texts;
}

struct SharedCase
{
    const char *label;
    QByteArray document;
    qsizetype maxLength;
    QString text;
};

void PrintTo(const SharedCase &c, std::ostream *os)
{
    *os << c.label;
}

class NestedAroundOneText : public ::testing::TestWithParam<SharedCase>
{
};

// Elements around the same text hand out one copy of it.
TEST_P(NestedAroundOneText, ShareOneCopy)
{
    TXmlParser parser;
    parser.LoadFromBuffer(GetParam().document);
    const QStringList texts = endTagTexts(parser, GetParam().maxLength);
    ASSERT_GE(texts.size(), 3);
    for (const QString &text : texts) {
        EXPECT_EQ(text, GetParam().text);
        // isSharedWith checks that the strings share one data block, not just that their texts are
        // equal.
        EXPECT_TRUE(text.isSharedWith(texts.first()));
    }
}

// White space is normalised the same way at every level, so all three levels get "x y". A bound of
// 3 gives "abc" at each level, and a bound of 99 gives the whole text.
INSTANTIATE_TEST_SUITE_P(
    Shapes, NestedAroundOneText,
    ::testing::Values(
        SharedCase{"tight", "<a><b><c>x &amp; y</c></b></a>", -1, QStringLiteral("x & y")},
        SharedCase{"white space between the tags", "<a>\n <b>\t<c> x  y </c>\r\n</b> </a>", -1,
                   QStringLiteral("x y")},
        SharedCase{"comments and empty elements between", "<z><a><b/><b><!-- c -->xy</b><e/></a></z>", -1,
                   QStringLiteral("xy")},
        SharedCase{"a bound asked for", "<a><b><c>abcdef</c></b></a>", 3, QStringLiteral("abc")},
        SharedCase{"a bound past the end", "<a><b><c>abc</c></b></a>", 99, QStringLiteral("abc")}));

TEST(TXmlParser, TextsOfSuccessiveElementsAtTheSameOffsetsDiffer)
{
    TXmlParser parser;
    // Both a elements have their text three bytes after their start tag, yet the second one must
    // yield "zw", not "xy".
    parser.LoadFromBuffer("<a>xy</a><a>zw</a><b>zw</b>");
    EXPECT_EQ(endTagTexts(parser), QStringList({"xy", "zw", "zw"}));
}

// Nested elements with text between their start tags are each a different,
// longer text: past the allowance the later ones read as empty, never cut.
TEST(TXmlParser, EndTagTextsStopAtTheAllowance)
{
    constexpr int kDepth = 1000;
    // The document is "<a>x<a>x…</a>…</a>". The i-th end tag (0-based, innermost first) closes
    // text of i + 1 x's. All 1000 would add up to 500500 characters.
    const QByteArray document = QByteArray("<a>x").repeated(kDepth) + QByteArray("</a>").repeated(kDepth);
    TXmlParser parser;
    parser.LoadFromBuffer(document);
    const QStringList texts = endTagTexts(parser);
    ASSERT_EQ(texts.size(), kDepth);
    qsizetype built = 0;
    qsizetype full = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (texts.at(i).isEmpty())
            continue;
        EXPECT_EQ(texts.at(i), QString(i + 1, u'x'));
        // full counts the non-empty texts so far, so it equals the index only if no empty text
        // came first.
        EXPECT_EQ(full, i) << "a text after an empty one";
        ++full;
        built += texts.at(i).size();
    }
    EXPECT_LE(built, parser.EndTagTextBudget());
    // The first refused text is at most kDepth long, so at least budget − kDepth characters were
    // built before building stopped.
    EXPECT_GT(built, parser.EndTagTextBudget() - kDepth);
    // At least one text was refused, so the allowance was really reached.
    EXPECT_LT(full, kDepth);
    // Every scan has the whole allowance.
    EXPECT_EQ(endTagTexts(parser), texts);
    // Text parts are not charged.
    parser.BeginScan();
    qsizetype textParts = 0;
    while (parser.NextPart()) {
        // Each of the 1000 single "x" text parts still comes through, even after the allowance is
        // spent.
        if (parser.PartType() == TXmlParser::ptContent && parser.PartContent() == u"x")
            ++textParts;
    }
    EXPECT_EQ(textParts, kDepth);
}

TEST(Codepage1252, EveryByteRoundTrips)
{
    // Every byte value from 0 to 255, in order.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString text = fromCp1252(all);
    ASSERT_EQ(text.size(), 256);
    // Code page 1252 moves 0x80 to € and 0x9F to Ÿ. The undefined byte 0x8D passes through as
    // U+008D, and 0xE9 matches Latin-1.
    EXPECT_EQ(text.at(0x80), QChar(0x20AC));
    EXPECT_EQ(text.at(0x9F), QChar(0x0178));
    EXPECT_EQ(text.at(0x8D), QChar(0x008D));
    EXPECT_EQ(text.at(0xE9), QChar(0x00E9));
    // The fallback is never used here, because every one of the 256 characters maps back to its
    // byte.
    EXPECT_EQ(toCp1252(text, '?'), all);
}

TEST(Codepage1252, CharactersOutsideTheCodePageBecomeTheFallback)
{
    // The emoji, a surrogate pair, becomes one fallback byte, not two. The literal is split
    // because "\xBFb" would be read as a single hex escape.
    EXPECT_EQ(toCp1252(QString::fromUtf8("a中€😀b"), '\xBF'), QByteArray("a\xBF\x80\xBF"
                                                                        "b"));
    EXPECT_EQ(cp1252ByteOf(0x2122), 0x99);
    // Characters outside the code page give -1.
    EXPECT_EQ(cp1252ByteOf(0x0100), -1);
}

} // namespace
