#pragma once
// Game folders and the packages that change them, one of every command
// kind, for the tests that stop a run anywhere (a kill, a power cut) and
// compare the game folder with what it was.

#include "../engine/archivefiles.h"
#include "../engine/enginefixture.h"
#include "../engine/gxtfiles.h"

#include "platform/core/fileio.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <ostream>

namespace gamesetups {

using Files = QMap<QString, QByteArray>;

// Copies a player keeps beside the game's files, under names that look like
// temporary files (ours and others', of this version and the last), all
// saved an hour from now, as an unpacked archive or a FAT clock leaves them.
inline const Files PlayersCopies = {
    {QStringLiteral("data/notes.txt"), "notes"},
    {QStringLiteral("data/notes.txt.backup"), "player's backup"},
    {QStringLiteral("data/notes.txt.Ab12Cd"), "player's copy"},
    {QStringLiteral("data/.notes.txt.0123abcd.part"), "player's part"},
    {QStringLiteral("data/.notes.txt.0123abcd.koxpart"), "player's, in our form"},
    {QStringLiteral("x.before"), "player's"},
};

// A game folder and the package that changes it.
struct GameSetup
{
    const char *label;   // names the test
    Files files;         // game files before the install, relative
    QStringList folders; // empty folders besides
    QList<enginetest::Command> commands;
    QList<testsupport::Member> members;
};

inline void PrintTo(const GameSetup &setup, std::ostream *out)
{
    *out << setup.label;
}

inline enginetest::Command command(const char *name, const QStringList &params)
{
    return {QString::fromLatin1(name), params};
}

// Lines as every rewrite leaves them, CR LF after each.
inline QByteArray crlf(const QList<QByteArray> &lines)
{
    return lines.join("\r\n") + "\r\n";
}

// A text file the line commands edit.
inline const QString Config = QStringLiteral("\\data\\config.txt");
inline const QByteArray ConfigFile = crlf({"[car]", "speed = 10", "colour = red", "remove me", "last line"});

// Copies over files and new ones, which reach the game folder together.
inline GameSetup copyGroup()
{
    GameSetup group{"AGroupOfCopiesOverFilesAndNew", {}, {}, {}, {}};
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("f%1.dat").arg(i);
        if (i % 2 == 0)
            group.files.insert(QStringLiteral("data/") + name, "old " + QByteArray::number(i));
        group.commands.append(command("FILE_COPY", {name, QStringLiteral("\\data\\")}));
        group.members.append({name.toUpper().toLatin1(), "new " + QByteArray::number(i), i % 3 == 0});
    }
    return group;
}

// An .img and .dir with the entries one after another from sector 0.
inline Files archive(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    const auto sectors = [](const QByteArray &data) {
        return data + QByteArray((2048 - data.size() % 2048) % 2048, '\0');
    };
    QByteArray img;
    QByteArray dir;
    for (const auto &[name, data] : entries) {
        dir += archivefiles::dirEntry(quint32(img.size() / 2048), quint32(sectors(data).size() / 2048), name);
        img += sectors(data);
    }
    return {{QStringLiteral("models/gta3.img"), img}, {QStringLiteral("models/gta3.dir"), dir}};
}

// One setup of every command kind, and of changes of one path one after
// another.
inline QList<GameSetup> everyCommandKind()
{
    const QList<gxtfiles::Table> gxtTables = {
        {"MAIN",
         {{"ABC", QStringLiteral("Hi")}, {"SABRE", QStringLiteral("Sabre")}, {"ZED", QStringLiteral("z")}}},
        {"M_AUX", {{"Q1", QStringLiteral("Hello")}}}};
    const QString gxt = QStringLiteral("\\text\\american.gxt");
    const QString img = QStringLiteral("\\models\\gta3.img");

    QList<GameSetup> cases;
    cases.append({"FileCopyOfANewFile",
                  {{QStringLiteral("data/keep.txt"), "keep"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("new.txt"), QStringLiteral("\\data\\")})},
                  {{"NEW.TXT", "new"}}});
    cases.append({"FileCopyOverAFile",
                  {{QStringLiteral("data/over.txt"), "player's own"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("over.txt"), QStringLiteral("\\data\\")})},
                  {{"OVER.TXT", "mod's version"}}});
    // The new file takes the script's spelling, the backup the name on disk.
    cases.append({"FileCopyOverAFileTheScriptSpellsOtherwise",
                  {{QStringLiteral("Data/Over.TXT"), "player's own"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("over.txt"), QStringLiteral("\\DATA\\")})},
                  {{"OVER.TXT", "mod's version"}}});
    // The twin whose name differs only in case is never touched.
    cases.append({"FileCopyOverOneOfTwoNamesDifferingInCase",
                  {{QStringLiteral("data/dup.dat"), "lower original"},
                   {QStringLiteral("data/DUP.DAT"), "UPPER ORIGINAL"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("dup.dat"), QStringLiteral("\\data\\")})},
                  {{"DUP.DAT", "mod's version"}}});
    cases.append(copyGroup());
    cases.append({"FileDelete",
                  {{QStringLiteral("data/old.txt"), QByteArray("old\0bytes", 9)}},
                  {},
                  {command("FILE_DELETE", {QStringLiteral("\\data\\old.txt")})},
                  {}});
    cases.append({"FileMove",
                  {{QStringLiteral("move.txt"), "moving"}},
                  {},
                  {command("FILE_MOVE", {QStringLiteral("\\move.txt"), QStringLiteral("\\moved.txt")})},
                  {}});
    cases.append({"FolderDelete",
                  {{QStringLiteral("mods/a.txt"), "a"},
                   {QStringLiteral("mods/sub/b.txt"), QByteArray(70000, 'b')},
                   {QStringLiteral("mods/sub/deeper/c.txt"), "c"},
                   {QStringLiteral("mods/z.txt"), "z"}},
                  {QStringLiteral("mods/empty")},
                  {command("FOLDER_DELETE", {QStringLiteral("\\mods")})},
                  {}});
    cases.append({"FolderMake", {}, {}, {command("FOLDER_MAKE", {QStringLiteral("\\newdir")})}, {}});
    cases.append(
        {"ImageAddNewAndOverDeleteRename",
         archive(
             {{"keep.dff", "keep"}, {"over.dff", "old over"}, {"gone.dff", "gone"}, {"name.dff", "renamed"}}),
         {},
         {command("IMAGE_ADDFILE", {img, QStringLiteral("new.dff")}),
          command("IMAGE_ADDFILE", {img, QStringLiteral("over.dff")}),
          command("IMAGE_DELETEFILE", {img, QStringLiteral("gone.dff")}),
          command("IMAGE_RENAMEFILE", {img, QStringLiteral("name.dff"), QStringLiteral("other.dff")})},
         {{"NEW.DFF", "new entry"}, {"OVER.DFF", "new over"}}});
    cases.append(
        {"GxtAddNewAndOverDelete",
         {{QStringLiteral("text/american.gxt"), gxtfiles::tableFile(gxtTables)}},
         {},
         {command("GXT_ADDKEY",
                  {gxt, QStringLiteral("MAIN"), QStringLiteral("NEWKEY"), QStringLiteral("new")}),
          command("GXT_ADDKEY", {gxt, QStringLiteral("MAIN"), QStringLiteral("ABC"), QStringLiteral("over")}),
          command("GXT_DELETEKEY", {gxt, QStringLiteral("MAIN"), QStringLiteral("ZED")})},
         {}});
    cases.append(
        {"ConfigReplaceInsertAboveBelowDelete",
         {{QStringLiteral("data/config.txt"), ConfigFile}},
         {},
         {command("CONFIG_REPLACELINE", {Config, QStringLiteral("speed"), QStringLiteral("speed = 99")}),
          command("CONFIG_INSERTLINEA", {Config, QStringLiteral("colour"), QStringLiteral("above")}),
          command("CONFIG_INSERTLINEB", {Config, QStringLiteral("colour"), QStringLiteral("below")}),
          command("CONFIG_DELETELINE", {Config, QStringLiteral("remove me")})},
         {}});
    cases.append(
        {"CarHandlingIdeDisplayName",
         {{QStringLiteral("data/handling.cfg"), crlf({"; handling", "SABRE  1700.0 4.0 0.0"})},
          {QStringLiteral("data/default.ide"), crlf({"cars", "1000, sabre, sabre, car, OLD", "end"})},
          {QStringLiteral("text/american.gxt"), gxtfiles::tableFile(gxtTables)}},
         {},
         {command("CAR_UPDATEHANDLING", {QStringLiteral("sabre"), QStringLiteral("2000.0 9.9")}),
          command("CAR_UPDATEIDE", {QStringLiteral("sabre"), QStringLiteral("sabre, sabre, car, NEW")}),
          command("CAR_UPDATEDISPLAYNAME", {QStringLiteral("SABRE"), QStringLiteral("Sabre X")})},
         {}});
    cases.append({"ColReplaceChunk",
                  {{QStringLiteral("models/cars.col"),
                    archivefiles::chunk("car", "old body") + archivefiles::chunk("bus", "b1")}},
                  {},
                  {command("COL_REPLACECHUNK", {QStringLiteral("\\models\\cars.col"), QStringLiteral("car"),
                                                QStringLiteral("car.bin")})},
                  {{"CAR.BIN", "NEW"}}});
    // A later change of a path means the earlier one was made: only the
    // newest change of each path may be one the dead run never made.
    cases.append({"ChangesOfOnePathOneAfterAnother",
                  {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("data/twice.txt"), "first"}},
                  {},
                  {command("FILE_COPY", {QStringLiteral("x.txt"), QStringLiteral("\\")}),
                   command("FILE_DELETE", {QStringLiteral("\\x.txt")}),
                   command("FILE_COPY", {QStringLiteral("twice.txt"), QStringLiteral("\\data\\")}),
                   command("FILE_COPY", {QStringLiteral("TWICE.TXT"), QStringLiteral("\\data\\")}),
                   command("FOLDER_MAKE", {QStringLiteral("\\d")}),
                   command("FILE_COPY", {QStringLiteral("x.txt"), QStringLiteral("\\d\\")}),
                   command("FOLDER_DELETE", {QStringLiteral("\\d")}),
                   command("FILE_MOVE", {QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt")}),
                   command("FILE_MOVE", {QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt")})},
                  {{"X.TXT", "x"}, {"TWICE.TXT", "second"}}});
    return cases;
}

// Makes `game` the folder `setup` starts from, with the player's copies.
inline void writeGameFolder(const QString &game, const GameSetup &setup)
{
    QDir(game).removeRecursively();
    QDir().mkpath(game);
    for (auto it = setup.files.constBegin(); it != setup.files.constEnd(); ++it)
        testsupport::writeFile(game + u'/' + it.key(), it.value());
    for (const QString &folder : std::as_const(setup.folders))
        QDir().mkpath(game + u'/' + folder);
    const QDateTime ahead = QDateTime::currentDateTime().addSecs(3600);
    for (auto it = PlayersCopies.constBegin(); it != PlayersCopies.constEnd(); ++it) {
        testsupport::writeFile(game + u'/' + it.key(), it.value());
        QFile file(game + u'/' + it.key());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(ahead, QFileDevice::FileModificationTime));
    }
}

// An archive's entries by name and data, in name order: an uninstall gives
// them back, though the .img keeps what was appended and the order in the
// .dir may change.
inline QByteArray archiveListing(const QByteArray &img, const QByteArray &dir)
{
    QList<QByteArray> entries;
    for (qsizetype at = 0; at + 32 <= dir.size(); at += 32) {
        const qint64 offset = qFromLittleEndian<quint32>(dir.constData() + at) * qint64(2048);
        const qint64 size = qFromLittleEndian<quint32>(dir.constData() + at + 4) * qint64(2048);
        entries.append(dir.mid(at + 8, 24) + '=' +
                       QCryptographicHash::hash(img.mid(offset, size), QCryptographicHash::Md5).toHex());
    }
    std::sort(entries.begin(), entries.end());
    return QByteArrayList(entries).join('\n');
}

// A snapshot with each archive (".img" and ".dir") as its listing.
inline Files comparable(Files files)
{
    for (const QString &img : files.keys()) {
        if (!img.endsWith(QStringLiteral(".img")))
            continue;
        const QString dir = img.chopped(4) + QStringLiteral(".dir");
        files[img] = archiveListing(files.value(img), files.value(dir));
        files.remove(dir);
    }
    return files;
}

inline QStringList scratchFilesOf(const Files &files)
{
    QStringList names;
    for (const QString &path : files.keys()) {
        if (AtomicFileWriter::isScratchName(path.mid(path.lastIndexOf(u'/') + 1)))
            names.append(path);
    }
    return names;
}

} // namespace gamesetups
