#pragma once

#include "platform/core/error.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The game's GXT text tables ("\text\american.gxt"): named tables of keys,
// each key naming one UTF-16 text. One object lives for one change: load the
// whole file, change keys in memory, write the whole file anew.
//
// Texts reach the engine in code page 1252. A text read from the file and not
// changed goes back with exactly the UTF-16 units it had, whatever they are;
// only texts set through AddKey pass through the code page (characters it
// cannot hold become '?').

struct Tkey
{
    QByteArray Name;    // the 8-byte name field as read, zero bytes included; an added key: its name
    quint32 Offset = 0; // position of the text within its table's text data, as last read or written
    QString Text;       // the text as code page 1252 characters
    QString Units;      // the UTF-16 units the file holds (or will hold) for this text
};

struct Tsection
{
    QByteArray Name;       // like Tkey::Name
    quint32 Offset = 0;    // absolute file offset of the table's block
    quint32 HeaderLen = 8; // 8: "TKEY" form; 16: name then "TKEY"
    quint32 KeysSize = 0;
    quint32 DataSize = 0; // fill bytes included
    quint32 PadCount = 0;
    qint32 KeyCount = 0; // always Keys.size()
    QList<Tkey> Keys;
};

// A GXT file that is not empty yet is no sound text table: no "TABL" at the
// start, a block without "TDAT", or counts and offsets that lead outside the
// file. Such a file must not be written back, as the rewrite would keep only
// what could be read of it.
class GxtFormatError : public KoxError
{
public:
    GxtFormatError(const QString &path, const QString &detail, int missingTdatBlocks);

    QString path() const { return m_path; }
    QString detail() const { return m_detail; }
    // Blocks whose key entries were not followed by "TDAT"; the player is
    // told once per such block with the box text and caption below.
    int missingTdatBlocks() const { return m_missingTdatBlocks; }

    static QString boxText() { return QStringLiteral("file format error"); }
    static QString boxCaption() { return QStringLiteral("ViceGXT"); }

private:
    QString m_path;
    QString m_detail;
    int m_missingTdatBlocks;
};

class Tvicegxt
{
public:
    // AddKey results.
    static constexpr int KeyNotAdded = 0; // the key was missing and its name, or the new table's, is too long
    static constexpr int KeyAdded = 1;
    static constexpr int KeyReplaced = 2;

    // The game's text tables are a few MB; larger files are refused.
    static constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;

    // Loads the whole file. Throws KoxError "Cannot open file %s" when it
    // cannot be read or is larger than MaxFileBytes, GxtFormatError when it is not a sound text table. An
    // empty file loads as a table file without tables.
    explicit Tvicegxt(const QString &fileName);

    // The same on bytes in memory; `name` only appears in errors.
    static Tvicegxt fromBytes(const QByteArray &bytes, const QString &name = QString());

    // Sets the key's text, adding the table and the key at the end when they
    // are missing. Table and key are found ignoring ASCII case, the last
    // match winning. Names of 8 characters or more are never added.
    int AddKey(const QString &table, const QString &key, const QString &text);

    // Removes the key (0), and its table when that was the table's last key;
    // -1 when the table has no such key.
    int DeleteKey(const QString &table, const QString &key);

    // Writes the whole file anew through a temporary file in the same folder
    // that replaces the old one only once it is complete. Throws KoxError
    // "Cannot create file %s" when it cannot, leaving the old file whole.
    void SaveToFile(const QString &fileName);

    // The bytes SaveToFile writes; stores the new layout into the records.
    QByteArray toBytes();

    QString ReplacedText; // former text of the key of the last AddKey that returned 2
    QString DeletedText;  // text of the key removed by the last DeleteKey that found it

    const QList<Tsection> &sections() const { return m_sections; }
    int tableCount() const { return int(m_sections.size()); }

    int FindTable(const QString &name) const;
    int FindKey(int table, const QString &key) const;
    void AddTable(const QString &name);
    int InsertKey(const QString &table, const QString &key, const QString &text); // keys inserted
    void RemoveKey(int table, int key);
    void RemoveTable(int table);

private:
    Tvicegxt() = default;
    void load(const QByteArray &bytes, const QString &name);
    void loadChecked(const QByteArray &bytes, const QString &name);

    QList<Tsection> m_sections;
};
