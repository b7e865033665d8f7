#pragma once

// GXT text table files built from bytes for the command tests, in the layout
// a save writes (blocks in table order, texts in key order), so that a file
// that goes through a change and its undoing can be compared byte for byte.

#include "formats/vicegxt.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtEndian>

namespace gxtfiles {

struct Key
{
    QByteArray name;
    QString text; // UTF-16 units as stored
};

struct Table
{
    QByteArray name;
    QList<Key> keys;
    bool longHeader = false; // the 16-byte header form with the table name
};

inline QByteArray u32(quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    return QByteArray(buffer, 4);
}

inline QByteArray nameField(const QByteArray &name)
{
    return name + QByteArray(8 - name.size(), '\0');
}

inline QByteArray tableFile(const QList<Table> &tables)
{
    QByteArray list;
    QByteArray blocks;
    const quint32 start = 8 + 12 * quint32(tables.size());
    for (const Table &table : tables) {
        QByteArray entries;
        QByteArray data;
        for (const Key &key : table.keys) {
            entries += u32(quint32(data.size())) + nameField(key.name);
            for (const QChar unit : key.text) {
                char buffer[2];
                qToLittleEndian(unit.unicode(), buffer);
                data.append(buffer, 2);
            }
            data.append(2, '\0');
        }
        data.append((4 - data.size() % 4) % 4, '\0');
        list += nameField(table.name) + u32(start + quint32(blocks.size()));
        blocks += (table.longHeader ? nameField(table.name) : QByteArray()) + "TKEY" +
                  u32(quint32(entries.size())) + entries + "TDAT" + u32(quint32(data.size())) + data;
    }
    return "TABL" + u32(quint32(list.size())) + list + blocks;
}

// The file's tables and keys as "TABLE KEY=text" lines, in file order.
inline QStringList listing(const QString &path)
{
    QStringList lines;
    const Tvicegxt gxt(path);
    for (const Tsection &section : gxt.sections()) {
        for (const Tkey &key : section.Keys)
            lines.append(QString::fromLatin1(QByteArray(section.Name).replace('\0', "")) + u' ' +
                         QString::fromLatin1(QByteArray(key.Name).replace('\0', "")) + u'=' + key.Units);
    }
    return lines;
}

} // namespace gxtfiles
