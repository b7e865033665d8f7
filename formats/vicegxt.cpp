/*
 * Loads a GXT file into sections of keys, checking every count and offset against the file length
 * before copying anything, and keeps both each text's original UTF-16 units and its code page 1252
 * form. Names are compared through comparableName on the stored side and nameBytes plus asciiUpper
 * on the asked side, the last match winning. AddKey and DeleteKey build on FindTable, FindKey and
 * the lower-level insert and remove calls, keeping KeyCount equal to Keys.size(). toBytes
 * recomputes every offset, size and fill count into the records before writing, so SaveToFile
 * needs no earlier layout.
 */
#include "formats/vicegxt.h"

#include "platform/core/codepage1252.h"
#include "platform/core/fileio.h"
#include "platform/core/gamepath.h"

#include <QtEndian>
#include <limits>
#include <new>

namespace {

// An entry is 12 bytes: in the table list an 8-byte name then a 4-byte offset, in key entries a
// 4-byte offset then the name.
constexpr qint64 NameFieldLength = 8;
constexpr qint64 EntryLength = 12;

quint32 readU32(const QByteArray &bytes, qint64 position)
{
    // No bounds check here; every caller first checks that four bytes remain at `position`.
    return qFromLittleEndian<quint32>(bytes.constData() + position);
}

void appendU32(QByteArray &out, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    out.append(buffer, 4);
}

void appendNameField(QByteArray &out, const QByteArray &name)
{
    // Longer names are cut to 8 bytes; shorter ones are padded with zero bytes to fill the field.
    const QByteArray field = name.left(NameFieldLength);
    out.append(field);
    out.append(NameFieldLength - field.size(), '\0');
}

bool tagAt(const QByteArray &bytes, qint64 position, const char *tag)
{
    // Near the end mid returns fewer than 4 bytes, so the comparison fails instead of reading past
    // the data.
    return bytes.mid(position, 4) == QByteArray::fromRawData(tag, 4);
}

QByteArray nameBytes(const QString &name)
{
    return toCp1252(name, '?');
}

// A stored name as lookups see it: the field's fill and blanks trimmed, ASCII
// upper case.
QByteArray comparableName(const QByteArray &stored)
{
    qsizetype begin = 0;
    qsizetype end = stored.size();
    // Zero fill counts as a blank here, so "abc" followed by five zero bytes compares as "ABC".
    while (begin < end && quint8(stored.at(begin)) <= 32)
        ++begin;
    while (end > begin && quint8(stored.at(end - 1)) <= 32)
        --end;
    return asciiUpper(stored.mid(begin, end - begin));
}

// What a text set by a command becomes: code page 1252, '?' for the rest.
QString throughCodePage(const QString &text)
{
    // Characters code page 1252 cannot hold come back as '?', as they would be read after a save.
    return fromCp1252(toCp1252(text, '?'));
}

} // namespace

GxtFormatError::GxtFormatError(const QString &path, const QString &detail, int missingTdatBlocks)
    : KoxError(QStringLiteral("GXT file format error in %1: %2").arg(path, detail)), m_path(path),
      m_detail(detail), m_missingTdatBlocks(missingTdatBlocks)
{
}

Tvicegxt::Tvicegxt(const QString &fileName)
{
    load(readWholeFile(fileName, MaxFileBytes).value(), fileName);
}

Tvicegxt Tvicegxt::fromBytes(const QByteArray &bytes, const QString &name)
{
    Tvicegxt gxt;
    gxt.load(bytes, name);
    return gxt;
}

void Tvicegxt::load(const QByteArray &bytes, const QString &name)
{
    // Every key is held with its name and text: the memory asked for follows
    // the file's counts, which are checked against its length, but may
    // still not be there.
    try {
        loadChecked(bytes, name);
    } catch (const std::bad_alloc &) {
        // No sections remain after the failure, whatever was read before it ran out.
        m_sections.clear();
        throw KoxError::noMemoryToRead(name);
    }
}

void Tvicegxt::loadChecked(const QByteArray &bytes, const QString &name)
{
    const qint64 size = bytes.size();
    // An empty file is a valid table file with no tables.
    if (size == 0)
        return;

    int missingTdat = 0;
    // The lambda reads missingTdat by reference, so each error reports the blocks without "TDAT"
    // counted so far.
    const auto failure = [&](const QString &detail) { return GxtFormatError(name, detail, missingTdat); };

    if (!tagAt(bytes, 0, "TABL"))
        throw failure(QStringLiteral("the file does not begin with \"TABL\""));
    if (size < 8)
        throw failure(QStringLiteral("the table list is cut short"));
    // The stored value is the list's byte length; a remainder is ignored, so 30 gives 2 tables.
    const qint64 tableCount = readU32(bytes, 4) / EntryLength;
    // The count is at most the file size over 12, so the reserve below stays bounded by the file.
    if (8 + tableCount * EntryLength > size)
        throw failure(QStringLiteral("the table list runs past the end of the file"));

    // In a sound file every key entry and every text unit has its own place,
    // so blocks or texts that overlap beyond these bounds are refused rather
    // than copied over and over.
    qint64 keyBudget = size / EntryLength;
    // Keys may not total more entries than the file could hold; text units may not exceed half the
    // file's bytes plus a fixed 16 Mi allowance.
    qint64 unitBudget = size / 2 + 16 * 1024 * 1024;

    QList<Tsection> sections;
    sections.reserve(tableCount);
    for (qint64 t = 0; t < tableCount; ++t) {
        const qint64 entry = 8 + t * EntryLength;
        Tsection section;
        section.Name = bytes.mid(entry, NameFieldLength);
        section.Offset = readU32(bytes, entry + NameFieldLength);
        const QString tableName = QString::fromLatin1(comparableName(section.Name));

        const qint64 block = section.Offset;
        if (block + 4 > size)
            throw failure(QStringLiteral("table %1 starts past the end of the file").arg(tableName));
        // A block starting with "TKEY" uses the 8-byte header; otherwise an 8-byte name precedes
        // "TKEY", giving 16. The keys' byte size is the header's last four bytes.
        section.HeaderLen = tagAt(bytes, block, "TKEY") ? 8 : 16;
        if (block + section.HeaderLen > size)
            throw failure(QStringLiteral("the header of table %1 is cut short").arg(tableName));
        if (section.HeaderLen == 16 && !tagAt(bytes, block + 8, "TKEY"))
            throw failure(QStringLiteral("table %1 has no \"TKEY\"").arg(tableName));
        section.KeysSize = readU32(bytes, block + section.HeaderLen - 4);
        if (section.KeysSize % EntryLength != 0)
            throw failure(
                QStringLiteral("the key entries of table %1 do not fill whole entries").arg(tableName));
        const qint64 keyCount = section.KeysSize / EntryLength;
        const qint64 entries = block + section.HeaderLen;
        const qint64 textHeader = entries + section.KeysSize;
        // Eight more bytes are needed for the "TDAT" tag and the text data size that follow the
        // entries.
        if (textHeader + 8 > size)
            throw failure(
                QStringLiteral("the key entries of table %1 run past the end of the file").arg(tableName));
        keyBudget -= keyCount;
        if (keyBudget < 0)
            throw failure(QStringLiteral("table %1 overlaps the other tables").arg(tableName));
        // A missing "TDAT" does not stop reading; all such blocks are counted and reported
        // together after the loop.
        if (!tagAt(bytes, textHeader, "TDAT"))
            ++missingTdat;
        section.DataSize = readU32(bytes, textHeader + 4);
        const qint64 data = textHeader + 8;
        const qint64 dataEnd = data + section.DataSize;
        if (dataEnd > size)
            throw failure(
                QStringLiteral("the texts of table %1 run past the end of the file").arg(tableName));

        section.KeyCount = qint32(keyCount);
        section.Keys.reserve(keyCount);
        for (qint64 k = 0; k < keyCount; ++k) {
            Tkey key;
            key.Offset = readU32(bytes, entries + k * EntryLength);
            key.Name = bytes.mid(entries + k * EntryLength + 4, NameFieldLength);
            // An offset must fall inside this table's text data, so the scan below starts within
            // the file.
            if (key.Offset >= section.DataSize)
                throw failure(QStringLiteral("key %1 of table %2 points past its table's texts")
                                  .arg(QString::fromLatin1(comparableName(key.Name)), tableName));
            // A text runs to its zero unit; one without ends with its table's data.
            qint64 end = data + key.Offset;
            // Units are read in pairs until a zero unit or fewer than two bytes remain: with
            // DataSize 7 and no zero, offset 0 yields three units.
            while (end + 2 <= dataEnd && (bytes.at(end) != 0 || bytes.at(end + 1) != 0))
                end += 2;
            const qint64 unitCount = (end - data - key.Offset) / 2;
            // Several keys pointing at one long text would each copy it; the budget bounds the
            // total copied.
            unitBudget -= unitCount;
            if (unitBudget < 0)
                throw failure(QStringLiteral("the texts of table %1 overlap too often").arg(tableName));
            key.Units.resize(unitCount);
            for (qint64 u = 0; u < unitCount; ++u)
                key.Units[u] =
                    QChar(qFromLittleEndian<quint16>(bytes.constData() + data + key.Offset + 2 * u));
            // Units keep the file's exact units for saving; Text is only the code page view.
            key.Text = throughCodePage(key.Units);
            section.Keys.append(std::move(key));
        }
        sections.append(std::move(section));
    }
    if (missingTdat > 0)
        throw failure(QStringLiteral("%1 table(s) without \"TDAT\"").arg(missingTdat));
    // Sections are replaced only after every check passed, so a failing load leaves the object's
    // tables as they were.
    m_sections = std::move(sections);
}

int Tvicegxt::FindTable(const QString &name) const
{
    const QByteArray wanted = asciiUpper(nameBytes(name));
    for (qsizetype t = m_sections.size() - 1; t >= 0; --t) {
        if (comparableName(m_sections.at(t).Name) == wanted)
            return int(t);
    }
    return -1;
}

int Tvicegxt::FindKey(int table, const QString &key) const
{
    // Out-of-range tables, including the -1 FindTable returns, give -1; DeleteKey relies on this.
    if (table < 0 || table >= m_sections.size())
        return -1;
    const QByteArray wanted = asciiUpper(nameBytes(key));
    const QList<Tkey> &keys = m_sections.at(table).Keys;
    for (qsizetype k = keys.size() - 1; k >= 0; --k) {
        if (comparableName(keys.at(k).Name) == wanted)
            return int(k);
    }
    return -1;
}

void Tvicegxt::AddTable(const QString &name)
{
    const QByteArray bytes = nameBytes(name);
    // Names of 8 bytes or more are dropped silently, so at least one zero byte always follows a
    // stored name.
    if (bytes.size() >= NameFieldLength)
        return;
    Tsection section;
    section.Name = asciiUpper(bytes);
    section.HeaderLen = 8;
    m_sections.append(section);
}

// The key is appended to every table matching the name, so the result counts the tables changed,
// possibly more than one.
int Tvicegxt::InsertKey(const QString &table, const QString &key, const QString &text)
{
    const QByteArray keyName = nameBytes(key);
    if (keyName.size() >= NameFieldLength)
        return 0;
    const QByteArray wanted = asciiUpper(nameBytes(table));
    Tkey added;
    added.Name = asciiUpper(keyName);
    added.Text = throughCodePage(text);
    // The file will hold the code page filtered text, not the caller's original characters.
    added.Units = added.Text;
    int inserted = 0;
    for (Tsection &section : m_sections) {
        if (comparableName(section.Name) != wanted)
            continue;
        section.Keys.append(added);
        section.KeyCount = qint32(section.Keys.size());
        ++inserted;
    }
    return inserted;
}

void Tvicegxt::RemoveKey(int table, int key)
{
    if (table < 0 || table >= m_sections.size())
        throw KoxError::listIndex(table);
    Tsection &section = m_sections[table];
    if (key < 0 || key >= section.Keys.size())
        throw KoxError::listIndex(key);
    section.Keys.removeAt(key);
    section.KeyCount = qint32(section.Keys.size());
}

void Tvicegxt::RemoveTable(int table)
{
    if (table < 0 || table >= m_sections.size())
        throw KoxError::listIndex(table);
    m_sections.removeAt(table);
}

int Tvicegxt::AddKey(const QString &table, const QString &key, const QString &text)
{
    int t = FindTable(table);
    if (t < 0) {
        // A key that could not be inserted must not leave an empty new table
        // behind; nor may a table that lookups cannot find again (a name with
        // blanks around it), which could take no key.
        if (nameBytes(key).size() >= NameFieldLength)
            return KeyNotAdded;
        const qsizetype tablesBefore = m_sections.size();
        AddTable(table);
        t = FindTable(table);
        if (t < 0) {
            // When AddTable refused the name or the new table cannot be found again, it is cut
            // away by restoring the earlier count.
            m_sections.resize(tablesBefore);
            return KeyNotAdded;
        }
    }
    const int k = FindKey(t, key);
    if (k >= 0) {
        Tkey &existing = m_sections[t].Keys[k];
        ReplacedText = existing.Text;
        existing.Text = throughCodePage(text);
        existing.Units = existing.Text;
        return KeyReplaced;
    }
    // InsertKey finds tables by the same comparison, so a table found above receives the key.
    return InsertKey(table, key, text) > 0 ? KeyAdded : KeyNotAdded;
}

int Tvicegxt::DeleteKey(const QString &table, const QString &key)
{
    const int t = FindTable(table);
    // A missing table gives t == -1, which FindKey turns into k == -1.
    const int k = FindKey(t, key);
    if (k < 0)
        return -1;
    DeletedText = m_sections.at(t).Keys.at(k).Text;
    RemoveKey(t, k);
    // An emptied table is removed so no table without keys is written.
    if (m_sections.at(t).KeyCount == 0)
        RemoveTable(t);
    return 0;
}

QByteArray Tvicegxt::toBytes()
{
    // Blocks follow the table list directly and one another, texts follow
    // one another in key order, so every offset is known before writing.
    qint64 position = 8 + EntryLength * m_sections.size();
    for (Tsection &section : m_sections) {
        // A block is read as the 8-byte form when it begins with "TKEY": a
        // 16-byte header whose name begins so would not read back.
        if (section.HeaderLen == 16 && section.Name.startsWith("TKEY"))
            section.HeaderLen = 8;
        qint64 textLength = 0;
        for (Tkey &key : section.Keys) {
            key.Offset = quint32(textLength);
            // Each text takes two bytes per unit plus a zero unit: "HI" at offset 0 puts the next
            // text at 6.
            textLength += 2 * qint64(key.Units.size()) + 2;
        }
        section.KeyCount = qint32(section.Keys.size());
        section.KeysSize = quint32(EntryLength * section.Keys.size());
        // Text data is padded to a multiple of 4: 6 bytes of text take 2 fill bytes, DataSize 8.
        section.PadCount = quint32((4 - textLength % 4) % 4);
        section.DataSize = quint32(textLength + section.PadCount);
        section.Offset = quint32(position);
        // A block is its header, 12 bytes per key, the 8-byte "TDAT" header, the texts and the
        // fill.
        position += section.HeaderLen + EntryLength * section.Keys.size() + 8 + textLength + section.PadCount;
        // Offsets are stored in 32 bits, so a layout past that limit cannot be written.
        if (position > std::numeric_limits<quint32>::max())
            throw KoxError(QStringLiteral("The text table is too large for a GXT file"));
    }

    QByteArray out;
    out.reserve(position);
    out.append("TABL", 4);
    appendU32(out, quint32(EntryLength * m_sections.size()));
    for (const Tsection &section : m_sections) {
        appendNameField(out, section.Name);
        appendU32(out, section.Offset);
    }
    for (const Tsection &section : m_sections) {
        // Only the 16-byte form repeats the table's name before "TKEY".
        if (section.HeaderLen == 16)
            appendNameField(out, section.Name);
        out.append("TKEY", 4);
        appendU32(out, section.KeysSize);
        for (const Tkey &key : section.Keys) {
            appendU32(out, key.Offset);
            appendNameField(out, key.Name);
        }
        out.append("TDAT", 4);
        appendU32(out, section.DataSize);
        for (const Tkey &key : section.Keys) {
            for (const QChar unit : key.Units) {
                char buffer[2];
                qToLittleEndian(unit.unicode(), buffer);
                out.append(buffer, 2);
            }
            out.append(2, '\0');
        }
        out.append(qsizetype(section.PadCount), '\0');
    }
    return out;
}

void Tvicegxt::SaveToFile(const QString &fileName)
{
    writeFileAtomically(fileName, toBytes()).check();
}
