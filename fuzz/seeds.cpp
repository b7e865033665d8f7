// Writes the seed inputs of every fuzz target into <folder>/<target>/, built
// with the same helpers the tests use for their fixtures.
#include "archivefiles.h"
#include "gxtfiles.h"
#include "installer/script.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

// Set once in main from the command line before any seed is written.
QString root;

// Creates any missing folders, then writes the seed. A failed open or a short write ends the
// program with exit code 1.
void seed(const char *target, const char *name, const QByteArray &content)
{
    const QString folder = root + u'/' + QLatin1String(target);
    QDir().mkpath(folder);
    QFile file(folder + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write seed %s/%s\n", target, name);
        std::exit(1);
    }
}

// The XML holds an entity, a CDATA section, a comment and an empty element, and its commands take
// two and four parameters. Both fuzz_xml and fuzz_script use it as a seed.
const char kScript[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<koxmod>
  <info><title>Seed &amp; more</title><version>1.0</version></info>
  <script>
    <command param1="data\cars.txt" param2="cars.txt">FILE_COPY</command>
    <command param1="models\gta3.img" param2="idaho.dff">IMAGE_ADDFILE</command>
    <command param1="text\american.gxt" param2="MAIN" param3="CAR1" param4="Idaho">GXT_ADDKEY</command>
    <![CDATA[ not a command ]]><!-- comment --><empty/>
  </script>
</koxmod>
)";

} // namespace

// Returns 2 when the folder argument is missing and 0 once every seed is written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);
    using testsupport::Member;

    // IMG: first byte the .img length in sectors, then the .dir.
    seed("fuzz_img", "two",
         "\x04" + archivefiles::dirEntry(0, 1, "a.dff") + archivefiles::dirEntry(1, 3, "b.txd"));
    // A one-sector .img holds an entry meant to reach past it. Three trailing bytes follow, which
    // are too few for a whole entry.
    seed("fuzz_img", "past_end", "\x01" + archivefiles::dirEntry(0, 9, "big.dff") + "cut");

    seed("fuzz_gxt", "tables",
         gxtfiles::tableFile(
             {{"MAIN", {{"CAR1", QStringLiteral("Idaho")}, {"CAR2", QStringLiteral("Stinger")}}},
              {"MISSION", {{"M1", QStringLiteral("Go")}}, true}}));
    // A table with no keys is the edge case for a save and reload.
    seed("fuzz_gxt", "empty_table", gxtfiles::tableFile({{"MAIN", {}}}));

    seed("fuzz_col", "chunks",
         archivefiles::chunk("idaho", "body one") + archivefiles::chunk("stinger", "two") + "tail");

    const QByteArray package = testsupport::frameMembers(
        {{"KOX.XML", kScript}, {"IDAHO.DFF", QByteArray(300, 'd'), true}, {"A.TXT", "hello"}});
    seed("fuzz_members", "package", package);
    seed("fuzz_members", "container",
         testsupport::containerFile(
             testsupport::frameMembers({{"A.TXT", "hello"}, {"YIL.XML", "<x/>"}}, '|')));

    // Container: first byte * 4 bytes of existing file, then the member.
    const QByteArray existing = testsupport::containerFile(testsupport::frameMembers({{"A.TXT", "hi"}}, '|'));
    // The first byte counts 4-byte units of the existing file. If existing is 30 bytes, the byte
    // is 7 and the first 28 bytes follow, before the member text.
    seed("fuzz_container", "existing",
         char(existing.size() / 4) + existing.left(existing.size() / 4 * 4) + "member |BACKUP.DAT|ef data");
    // A leading 0 means no bytes of an existing file, so the whole rest is the member.
    seed("fuzz_container", "new", QByteArray(1, '\0') + "hello");

    seed("fuzz_downloadlink", "good", "kox://Download/My Mod&v=2");
    // A scheme in upper case and a path that climbs with "..".
    seed("fuzz_downloadlink", "escape", "KOX://DOWNLOAD/../evil");
    // A link with a 2100-byte name.
    seed("fuzz_downloadlink", "long", "KOX://DOWNLOAD/" + QByteArray(2100, 'x'));

    // Received, maximum, chunk and interval as 8 bytes each, then the headers.
    const auto counts = [](qint64 received, qint64 maximum, qint64 chunk, double interval) {
        QByteArray out;
        // Counts are copied in native byte order, sizeof bytes each. fuzz_progresstext's take<>
        // reads them back the same way.
        for (const qint64 n : {received, maximum, chunk})
            out += QByteArray(reinterpret_cast<const char *>(&n), sizeof n);
        return out + QByteArray(reinterpret_cast<const char *>(&interval), sizeof interval);
    };
    // fuzz_progresstext reads the second count as the current value. It becomes the maximum only
    // when no Content-Length is sent, so here 4096 of 8192 is half.
    seed("fuzz_progresstext", "half",
         counts(4096, 100, 1024, 0.5) + "HTTP/1.1 200 OK\r\nContent-Length: 8192\r\n");
    // 3 << 30 is 3221225472, above the 32-bit signed range. With no Content-Length, the maximum
    // falls back to 100.
    seed("fuzz_progresstext", "past_2gb", counts(3LL << 30, 100, 1024, 0.5) + "HTTP/1.1 200 OK\r\n");
    // Content-Length announces 4096, but 5000 bytes have arrived.
    seed("fuzz_progresstext", "more_than_announced",
         counts(5000, 100, 10, 0.1) + "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n");

    seed("fuzz_xml", "script", kScript);
    // A raw Latin-1 byte outside any encoding declaration, next to character references.
    seed("fuzz_xml", "latin", "<a x='&#233;&lt;'>caf\xe9 &amp; <b>t</b></a>");
    seed("fuzz_catalogue", "results",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><results><result><title>A &amp; B</title><validated>1"
         "</validated><buzz>2</buzz><author>x</author><uploaddate>d</uploaddate><downloadcount>3</"
         "downloadcount>"
         "<id>7</id><modtype>1</modtype><shortdesc>s</shortdesc><sizeinKB>9</sizeinKB><pathtopreview>p"
         "</pathtopreview><pathtokox>k</pathtokox><rating>5</rating><version>1.0</version></result>"
         "<result><title>\xC3\xA9</title><buzz/></result></results>");
    // Mismatched and unclosed tags, plus a cut-off "</ti", for the catalogue reader.
    seed("fuzz_catalogue", "nested",
         "<results><title><id>x<title>y</title></id>z</title></result><result><id>1</id><title>"
         "t</title></result></ti <result></results>");
    seed("fuzz_script", "script", kScript);
    // An uninstall document built from the inverse of one FILE_DELETE line.
    seed("fuzz_script", "uninstall",
         ScriptLinesToBytes(UninstallScriptLines(
             {InverseCommandLine(QStringLiteral("FILE_DELETE"), {QStringLiteral("data\\a.txt")})},
             QStringLiteral("Idaho"))));

    // The MODE line ends in a bare "\n". The last two lines start with byte 2, so fuzz_ircsession
    // hands them to typedLine.
    const QByteArray chat = ":me!~u@h JOIN :#kox\r\n"
                            ":srv 332 me #kox :topic\r\n"
                            ":srv 353 me = #kox :@op me bob\r\n"
                            ":srv 366 me #kox :End\r\n"
                            "PING :tok\r\n"
                            ":bob!~b@h PRIVMSG me :psst\r\n"
                            ":bob!~b@h NICK :bobby\r\n"
                            ":eve!~e@h PRIVMSG me :\x01VERSION\x01\r\n"
                            ":eve!~e@h PRIVMSG #kox :\x01"
                            "ACTION waves\x01\r\n"
                            ":op!~o@h KICK #kox me :out\r\n"
                            ":op!~o@h MODE #kox +o bob\n"
                            "\x02/nick other\r\n"
                            "\x02/me hi\r\n";
    seed("fuzz_ircsession", "session", chat);
    // The first byte 7 makes 8-byte pieces. The 9000-byte run tests the length bound, and " \t"
    // before the last line end tests trimming of trailing blanks.
    seed("fuzz_ircline", "lines", "\x07" + chat + QByteArray(9000, 'x') + "\r\nPING :z \t\r\n");
    // A first byte of 0 makes 1-byte pieces. Empty lines sit between the line ends and must not be
    // delivered.
    seed("fuzz_ircline", "one_byte_pieces", QByteArray(1, '\0') + "a\r\n\n\r\r\nb");

    // String, integer and binary values, with escaped backslashes and a "#" line. The fuzz loop
    // also reads key "x", which is absent here.
    seed("fuzz_settings", "values",
         "GTA Path=str:C:\\\\Games\\\\Vice\nPort=int:6667\nProxy=bin:00ff10\nNick=str:a\\eb\\x01\n#note\n");
    return 0;
}
