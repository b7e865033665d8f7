// The catalogue service on its own: the search address, the reading of a
// result document (values carried over, bounds on untrusted input), the
// package id check and the off-thread read of a downloaded result.

#include "naivereaders.h"
#include "platform/core/settingsstore.h"
#include "services/catalogue.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

struct UrlCase
{
    const char *name;
    QString query;
    CatalogueField field;
    bool validatedOnly;
    QString expected; // after the server's address
};

class SearchUrl : public ::testing::TestWithParam<UrlCase>
{
};

// Builds the whole address from a base without a trailing slash and compares it with that base,
// then "/data/search.xml", then the case's expected query string, so the query must come out as
// exactly one q= value however many delimiters it holds.
TEST_P(SearchUrl, KeepsTheQueryOneValueEncodedByteByByte)
{
    const UrlCase &c = GetParam();
    EXPECT_EQ(catalogueSearchUrl(QStringLiteral("http://host:81"), c.validatedOnly, c.field, c.query),
              QStringLiteral("http://host:81/data/search.xml") + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, SearchUrl,
    ::testing::Values(UrlCase{"Empty", QString(), CatalogueField::All, false,
                              QStringLiteral("?validated=false&m=all&q=")},
                      UrlCase{"Delimiters", QStringLiteral("a&b=c #\u00E9+"), CatalogueField::Author, true,
                              QStringLiteral("?validated=true&m=author&q=a%26b%3Dc%20%23%E9%2B")},
                      UrlCase{"UnreservedKept", QStringLiteral("Az09-._~"), CatalogueField::Description,
                              false, QStringLiteral("?validated=false&m=sdesc&q=Az09-._~")},
                      UrlCase{"CodePageBytes", QStringLiteral("\u20AC%/?"), CatalogueField::Title, true,
                              QStringLiteral("?validated=true&m=title&q=%80%25%2F%3F")},
                      UrlCase{"OutsideCodePage", QStringLiteral("\u0142"), CatalogueField::All, true,
                              QStringLiteral("?validated=true&m=all&q=%3F")}),
    [](const auto &info) { return std::string(info.param.name); });

// "title|validated|buzz|id" of every entry.
QStringList summary(const CatalogueResult &result)
{
    QStringList rows;
    // Empty values leave adjacent bars, so an entry with only a title and validated "true" reads
    // "A|true||".
    for (const CatalogueEntry &e : result.entries)
        rows << e.title + u'|' + e.validated + u'|' + e.buzz + u'|' + e.id;
    return rows;
}

// validatedDefault is the text that validated holds until a <validated> element sets it, normally
// the query's own validated flag as text.
struct ParseCase
{
    const char *name;
    QByteArray document;
    QString validatedDefault;
    QStringList expected;
};

class ResultDocument : public ::testing::TestWithParam<ParseCase>
{
};

// Every case, malformed ones included, expects no error and no truncation: a broken or cut-off
// document ends the read quietly and keeps the entries already made.
TEST_P(ResultDocument, GivesTheEntries)
{
    const ParseCase &c = GetParam();
    const CatalogueResult result = parseCatalogue(c.document, c.validatedDefault);
    EXPECT_TRUE(result.error.isEmpty());
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(summary(result), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, ResultDocument,
    ::testing::Values(
        ParseCase{"ValuesCarryOver",
                  "<results><result><title>A</title><buzz>1</buzz><id>a</id><validated>1</validated></result>"
                  "<result><title>B</title><id>b</id></result></results>",
                  "false",
                  {"A|1|1|a", "B|1|1|b"}},
        ParseCase{"ValidatedStartsAsTheQuery",
                  "<results><result><title>A</title></result></results>",
                  "true",
                  {"A|true||"}},
        ParseCase{"EmptyElementTagSetsNothing",
                  "<r><result><title>A</title><buzz>2</buzz></result>"
                  "<result><title>B</title><buzz/><id/></result></r>",
                  "false",
                  {"A|false|2|", "B|false|2|"}},
        ParseCase{"NestingIgnored",
                  "<page><x><title>A</title></x><deep><er><id>7</id></er></deep>"
                  "<y><result/></y><z><result>ignored text</result></z></page>",
                  "false",
                  {"A|false||7"}},
        ParseCase{"ExactCase",
                  "<r><Title>X</Title><TITLE>Y</TITLE><title>t</title><Result></Result>"
                  "<result></result></r>",
                  "false",
                  {"t|false||"}},
        ParseCase{"WhitespaceNormalised",
                  "<result><title>\r\n  Two\t words \n</title></result>",
                  "true",
                  {"Two words|true||"}},
        ParseCase{"Utf8ToCodePage",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><result><title>\xC3\xA9\xE2\x82\xAC"
                  "\xE4\xB8\xAD</title></result></r>",
                  "false",
                  {QStringLiteral("\u00E9\u20AC\u00BF|false||")}},
        ParseCase{"MalformedKeepsWhatCameBefore",
                  "<r><result><title>A</title></result><result><title>B</ti",
                  "false",
                  {"A|false||"}},
        // Past a broken tag the reader reads on: later entries are listed, and
        // the broken entry makes no entry of its own (its end tags are lost).
        ParseCase{"MalformedMidwayReadsOn",
                  "<r><result><title>A</title><id>a</id></result><result><title>B</ti <id>b</id></result>"
                  "<result><title>C</title><id>c</id></result></r>",
                  "false",
                  {"A|false||a", "A|false||", "C|false||c"}},
        ParseCase{"CutOffMidEntry",
                  "<r><result><title>A</title></result><result><title>B</title><id>b",
                  "false",
                  {"A|false||"}},
        ParseCase{"CommentNeverClosedEndsTheRead",
                  "<r><result><title>A</title></result><!-- x <result><title>B</title></result></r>",
                  "false",
                  {"A|false||"}},
        ParseCase{"QuoteNeverClosedEndsTheRead",
                  "<r><result><title>A</title></result><result x=\"1><title>B</title></result></r>",
                  "false",
                  {"A|false||"}},
        ParseCase{"ErrorPage", "<html><body><h1>500 Internal Server Error</h1></body></html>", "false", {}},
        ParseCase{"Empty", "", "true", {}},
        ParseCase{"NotXml", QByteArray("\x00\xFF\xFE<<<>>>&&&;", 13), "true", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Each of the fourteen known elements fills its own field, in the order of CatalogueEntry's
// aggregate initialiser, and <other> is dropped. Values are taken as text, so validated may hold
// "v".
TEST(ResultDocumentValues, EveryElementLandsInItsValue)
{
    const QByteArray document =
        "<results><result><title>T</title><validated>v</validated><buzz>b</buzz><author>au</author>"
        "<uploaddate>ud</uploaddate><downloadcount>dc</downloadcount><id>i</id><modtype>mt</modtype>"
        "<shortdesc>sd</shortdesc><sizeinKB>sk</sizeinKB><pathtopreview>pp</pathtopreview>"
        "<pathtokox>pk</pathtokox><rating>r</rating><version>ve</version><other>o</other></result></results>";
    const CatalogueResult result = parseCatalogue(document, QStringLiteral("true"));
    ASSERT_EQ(result.entries.size(), 1);
    const CatalogueEntry expected{"T",  "v",  "b",  "au", "ud", "dc", "i",
                                  "mt", "sd", "sk", "pp", "pk", "r",  "ve"};
    EXPECT_EQ(result.entries.first(), expected);
}

// One document to read both with parseCatalogue and with naivereaders::catalogue, under the given
// entry bound.
struct SameAsEveryEndTagCase
{
    const char *name;
    QByteArray document;
    int maxEntries;
};

class ValuesTakenByEntries : public ::testing::TestWithParam<SameAsEveryEndTagCase>
{
};

// Only the values an entry takes are built; the entries are those of
// reading every end tag's text as it comes.
TEST_P(ValuesTakenByEntries, GiveTheEntriesOfReadingEveryEndTag)
{
    const SameAsEveryEndTagCase &c = GetParam();
    CatalogueLimits limits;
    limits.maxEntries = c.maxEntries;
    // Five characters is short enough that the cut shows in most cases, including values whose
    // references or runs of blanks change their length.
    limits.maxTextLength = 5;
    const CatalogueResult expected = naivereaders::catalogue(c.document, QStringLiteral("false"), limits);
    const CatalogueResult result = parseCatalogue(c.document, QStringLiteral("false"), limits);
    EXPECT_EQ(result.entries, expected.entries);
    EXPECT_EQ(result.truncated, expected.truncated);
    // Guards against a comparison that passes only because both readers found nothing.
    EXPECT_FALSE(expected.entries.isEmpty());
}

// The documents nest values and entries, replace values and leave end tags that close nothing.
// TooManyEntries has three </result> end tags against a bound of two, so the truncation flag is
// compared as well.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, ValuesTakenByEntries,
    ::testing::Values(
        SameAsEveryEndTagCase{"Replaced",
                              "<r><title>a</title><title>b</title><id>1</id><title>c</title><result/>"
                              "<result></result><id>2</id><result></result><title>late</title></r>",
                              10},
        SameAsEveryEndTagCase{"NestedWithTextBetween",
                              "<r><result><title>a <title>b <id>c</id> d</title> e</title></result>"
                              "<result><id>x<title>y</title>z</id></result></r>",
                              10},
        SameAsEveryEndTagCase{"ResultInsideAValue", "<title>A<result>i</result>B</title><result>j</result>",
                              10},
        SameAsEveryEndTagCase{"EntriesNestedInEntries",
                              "<result><title>x <result><title>y</title></result></title></result>", 10},
        SameAsEveryEndTagCase{
            "ValuesCutAfterReferences",
            "<result><title>&amp;&amp;&amp;&amp;&amp;&amp;</title><id> a  b  c </id></result>", 10},
        SameAsEveryEndTagCase{"EndTagThatClosesNothing",
                              "<result><title>T</title></result><result></title></result>", 10},
        SameAsEveryEndTagCase{
            "TooManyEntries",
            "<r><result><id>1</id></result><id>2</id><result></result><id>3</id><result></result>"
            "</r>",
            2},
        SameAsEveryEndTagCase{"BrokenTagMidway",
                              "<r><result><title>A</title></result><result><title>B</ti <id>b</id></result>"
                              "<result><title>C</title></result></r>",
                              10}),
    [](const auto &info) { return std::string(info.param.name); });

// Entry i has title "Mod i" and id i, so a count of 3 gives "Mod 0" through "Mod 2" inside one
// <results> element.
QByteArray manyEntries(int count)
{
    QByteArray document = "<results>";
    for (int i = 0; i < count; ++i)
        document += "<result><title>Mod " + QByteArray::number(i) + "</title><id>" + QByteArray::number(i) +
                    "</id></result>";
    return document + "</results>";
}

TEST(ResultDocumentBounds, EntriesTextsAndSizeAreBounded)
{
    CatalogueLimits limits;
    limits.maxEntries = 3;
    limits.maxTextLength = 10;
    // Five entries against a bound of three: the first three are kept in document order and
    // truncated is set.
    CatalogueResult result = parseCatalogue(manyEntries(5), "true", limits);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(summary(result), QStringList({"Mod 0|true||0", "Mod 1|true||1", "Mod 2|true||2"}));

    // A title 100000 characters long is cut to maxTextLength, 10 here, and the entry is still
    // made.
    result =
        parseCatalogue("<result><title>" + QByteArray(100000, 'x') + "</title></result>", "true", limits);
    ASSERT_EQ(result.entries.size(), 1);
    EXPECT_EQ(result.entries.first().title, QString(10, u'x'));

    // The document bound is inclusive: 101 bytes are refused with an error and no entries, while
    // exactly 100 bytes read without one.
    limits.maxDocumentBytes = 100;
    result = parseCatalogue(QByteArray(101, ' '), "true", limits);
    EXPECT_TRUE(result.entries.isEmpty());
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_TRUE(parseCatalogue(QByteArray(100, ' '), "true", limits).error.isEmpty());
}

TEST(ResultDocumentBounds, DefaultsKeepTenThousandEntries)
{
    // With no limits given the entry bound is 10000, so of ids 0 to 10000 the last one kept is
    // "9999".
    const CatalogueResult result = parseCatalogue(manyEntries(10001), "true");
    EXPECT_TRUE(result.truncated);
    ASSERT_EQ(result.entries.size(), 10000);
    EXPECT_EQ(result.entries.last().id, QStringLiteral("9999"));
}

TEST(ResultDocumentBounds, StopEndsTheScan)
{
    int asked = 0;
    // The stop callback is asked repeatedly during the scan. It returns true on its second call,
    // which ends the read with a partial result: at least one entry, fewer than all 2000.
    const CatalogueResult result =
        parseCatalogue(manyEntries(2000), "true", {}, [&asked] { return ++asked == 2; });
    EXPECT_GT(result.entries.size(), 0);
    EXPECT_LT(result.entries.size(), 2000);
}

TEST(PackageId, OnlyPlainNamesBecomeFileNames)
{
    // Spaces, dots, a leading dash and even "..." are accepted. Rejected are the empty name, "."
    // and "..", any slash or backslash, any colon, and (below) an embedded NUL.
    for (const char *id : {"123", "my mod", "a.b", "...", "-x"})
        EXPECT_TRUE(isSafePackageId(QString::fromLatin1(id))) << id;
    for (const char *id : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "/etc/passwd", "x:"})
        EXPECT_FALSE(isSafePackageId(QString::fromLatin1(id))) << id;
    EXPECT_FALSE(isSafePackageId(QString::fromUtf16(u"a\0b", 3)));
}

// QSignalSpy::wait spins an event loop, which needs a QCoreApplication for the queued finished
// signal. argc and argv are declared before app so they are built first and outlive it.
class SearchFile : public ::testing::Test
{
protected:
    int argc = 1;
    char name[8] = "test";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    testsupport::TempFolder folder;
};

TEST_F(SearchFile, ReadsOffTheGuiThreadAndRemovesTheFile)
{
    const QString path = folder.file(QStringLiteral("search.xml"));
    testsupport::writeFile(path, manyEntries(3));
    CatalogueSearch search;
    QSignalSpy spy(&search, &CatalogueSearch::finished);
    // parseFile returns at once with busy() true. The result arrives later through finished,
    // carrying a CatalogueResult.
    search.parseFile(path, false);
    EXPECT_TRUE(search.busy());
    ASSERT_TRUE(spy.wait(5000));
    const auto result = spy.takeFirst().at(0).value<CatalogueResult>();
    EXPECT_EQ(summary(result), QStringList({"Mod 0|false||0", "Mod 1|false||1", "Mod 2|false||2"}));
    // The file is removed once read, and busy() is false again by the time finished is seen.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(search.busy());

    // The same path, now gone, is reported through missing rather than as a parse error.
    search.parseFile(path, false);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(spy.takeFirst().at(0).value<CatalogueResult>().missing);
}

TEST_F(SearchFile, OnlyTheLatestRequestReports)
{
    const QString first = folder.file(QStringLiteral("first.xml"));
    const QString second = folder.file(QStringLiteral("second.xml"));
    testsupport::writeFile(first, manyEntries(5000));
    testsupport::writeFile(second, manyEntries(2));
    CatalogueSearch search;
    QSignalSpy spy(&search, &CatalogueSearch::finished);
    // The second request supersedes the first, larger one. Only its two-entry result is emitted,
    // and no late result for the 5000 entries follows within 200 ms.
    search.parseFile(first, true);
    search.parseFile(second, true);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.takeFirst().at(0).value<CatalogueResult>().entries.size(), 2);
    EXPECT_FALSE(spy.wait(200));
}

TEST_F(SearchFile, RefusesAnOversizedDocument)
{
    const QString path = folder.file(QStringLiteral("search.xml"));
    testsupport::writeFile(path, manyEntries(100));
    CatalogueSearch search;
    CatalogueLimits limits;
    limits.maxDocumentBytes = 2048;
    // Limits set on the search object apply to file reads. One hundred entries exceed 2048 bytes,
    // and the message gives the bound in KB, so 2048 shows as "2 KB".
    search.setLimits(limits);
    QSignalSpy spy(&search, &CatalogueSearch::finished);
    search.parseFile(path, true);
    ASSERT_TRUE(spy.wait(5000));
    const auto result = spy.takeFirst().at(0).value<CatalogueResult>();
    EXPECT_TRUE(result.entries.isEmpty());
    EXPECT_EQ(result.error, QStringLiteral("Error - search result too large (over 2 KB)"));
    // The file is removed even when it is refused.
    EXPECT_FALSE(QFileInfo::exists(path));
}

// The lines the README tells a user to write into the settings file.
TEST(ServerSettings, HandWrittenLinesSetTheServers)
{
    testsupport::TempFolder config;
    // Pointing XDG_CONFIG_HOME at a temporary folder makes SettingsStore::filePath resolve inside
    // it. Lines take the form "Key=str:value", and the web server's trailing slash is dropped on
    // reading.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    testsupport::writeFile(SettingsStore::filePath(), "GTA Path=str:/games/vc\n"
                                                      "Web Server=str:http://kox.example.org/\n"
                                                      "Chat Server=str:irc.example.org\n");
    EXPECT_EQ(SettingsStore::webServer(), QStringLiteral("http://kox.example.org"));
    EXPECT_EQ(SettingsStore::chatServer(), QStringLiteral("irc.example.org"));
}

} // namespace
