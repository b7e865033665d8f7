#pragma once

// Documents that nest many elements around their text, in the shapes that
// once made the manifest and search result readers build the same text
// again for every end tag around it. Each is about `bytes` long.
#include <QByteArray>
#include <algorithm>
#include <array>

namespace nestedshapes {

inline QByteArray repeated(const QByteArray &piece, qsizetype times)
{
    return piece.repeated(std::max<qsizetype>(times, 1));
}

// "<kox>", "<info>" N times, "x" N times, "</info>" N times, "</kox>": every
// "info" end tag closes a row around the same text.
inline QByteArray manifestInfoAroundOneText(qsizetype bytes)
{
    const qsizetype n = bytes / 14;
    return "<kox>" + repeated("<info>", n) + repeated("x", n) + repeated("</info>", n) + "</kox>";
}

// Titles nested with text between their start tags, one "info" after them:
// every title's text is different, and only the outermost one is seen.
inline QByteArray manifestTitlesWithTextBetween(qsizetype bytes)
{
    const qsizetype n = bytes / 17;
    return "<kox>" + repeated("<title>x ", n) + repeated("</title>", n) + "<info>i</info></kox>";
}

// Rows nested in rows, each with its own title around all the inner ones:
// every row shows a different, long title.
inline QByteArray manifestRowsOfNestedTitles(qsizetype bytes)
{
    const qsizetype n = bytes / 31;
    return "<kox>" + repeated("<info><title>x ", n) + repeated("</title></info>", n) + "</kox>";
}

// "installedas" nested with text between its start tags.
inline QByteArray uninstallScriptNestedInstalledAs(qsizetype bytes)
{
    const qsizetype n = bytes / 24;
    return "<uninstallscript>" + repeated("<installedas>x ", n) + repeated("</installedas>", n) +
           "</uninstallscript>";
}

inline constexpr std::array<const char *, 14> kCatalogueValues{
    "title",   "validated", "buzz",     "author",        "uploaddate", "downloadcount", "id",
    "modtype", "shortdesc", "sizeinKB", "pathtopreview", "pathtokox",  "rating",        "version"};

// The fourteen values of an entry nested N deep around one 4 KB text; each
// entry closes one level, so every entry takes fourteen values of 4 KB.
// With `textBetween` every start tag is followed by a character, so no two
// values are the same text.
inline QByteArray catalogueNestedAroundOneText(qsizetype bytes, bool textBetween = false)
{
    QByteArray open;
    QByteArray close;
    for (const char *name : kCatalogueValues) {
        open += "<" + QByteArray(name) + ">" + (textBetween ? "x" : "");
        close.prepend("</" + QByteArray(name) + ">");
    }
    close += "</result>\n";
    const QByteArray text(4096, 't');
    const qsizetype n = std::max<qsizetype>((bytes - text.size()) / (open.size() + close.size()), 1);
    return "<results>" + repeated(open, n) + text + repeated(close, n) + "</results>";
}

} // namespace nestedshapes
