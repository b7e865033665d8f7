/*
 * Keeps the program's settings in one text file under the user's configuration folder, through
 * QSettings with a format of its own. readTypedFile and writeTypedFile turn each value into a line
 * tagged int, bin or str and back, so SettingsStore can tell the three kinds apart when reading. A
 * store made without create over a missing file holds no QSettings: every kind() is then Missing,
 * every read throws and every write throws. Each write syncs the file at once and throws when
 * QSettings then reports an error.
 */
#include "platform/core/settingsstore.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// One line per value: <name>=<kind>:<data>. Strings are escaped so that a
// value never spans lines; raw bytes are written as hexadecimal digits.
QString escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '=':
            out += QLatin1String("\\e");
            break;
        default:
            // Other control characters become \x and two hex digits, so a tab (9) is written as
            // \x09, which unescape turns back.
            if (c.unicode() < 32)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
            else
                out += c;
        }
    }
    return out;
}

QString unescape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // An escape it does not know, "\\" included, yields the character after the backslash; a
        // \x with fewer than two characters after it yields just "x".
        const QChar next = text[++i];
        if (next == u'n')
            out += u'\n';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'e')
            out += u'=';
        else if (next == u'x' && i + 2 < text.size()) {
            // Digits that do not parse as hexadecimal give 0, so the character read is NUL.
            out += QChar(text.mid(i + 1, 2).toUShort(nullptr, 16));
            i += 2;
        } else
            out += next;
    }
    return out;
}

// A name is escaped like a string, and a "#" that would start its line
// would make the line a comment.
QString escapeName(const QString &name)
{
    QString out = escape(name);
    // A name "#a" is stored as "\x23a", which unescape reads back as "#a".
    if (out.startsWith(u'#'))
        out.replace(0, 1, QStringLiteral("\\x23"));
    return out;
}

// The few settings the program keeps come nowhere near this.
constexpr qint64 kMaxSettingsFileBytes = 4 * 1024 * 1024;

bool readTypedFile(QIODevice &device, QSettings::SettingsMap &map)
{
    // A larger file is refused, which QSettings reports as a format error.
    if (device.size() > kMaxSettingsFileBytes)
        return false;
    QTextStream in(&device);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Escaped names hold no raw "=", so the first one ends the name, and the kind runs from it
        // to the next ":". Data may hold further colons: "str:a:b" gives "a:b". Lines with no "=",
        // one at the start, or no ":" after it are skipped.
        const qsizetype equals = line.indexOf(u'=');
        const qsizetype colon = line.indexOf(u':', equals + 1);
        if (equals <= 0 || colon < 0)
            continue;
        const QString name = unescape(line.left(equals));
        const QString kind = line.mid(equals + 1, colon - equals - 1);
        const QString data = line.mid(colon + 1);
        // Unknown kinds are dropped; an int that does not parse reads as 0.
        if (kind == u"str")
            map.insert(name, unescape(data));
        else if (kind == u"int")
            map.insert(name, qint32(data.toInt()));
        else if (kind == u"bin")
            map.insert(name, QByteArray::fromHex(data.toLatin1()));
    }
    return true;
}

bool writeTypedFile(QIODevice &device, const QSettings::SettingsMap &map)
{
    QTextStream out(&device);
    out.setEncoding(QStringConverter::Utf8);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant &value = it.value();
        out << escapeName(it.key()) << u'=';
        // Only Int and QByteArray keep their own kinds; any other type, a bool or double included,
        // is written in its string form and reads back as a string.
        switch (value.typeId()) {
        case QMetaType::Int:
            out << "int:" << value.toInt();
            break;
        case QMetaType::QByteArray:
            out << "bin:" << QString::fromLatin1(value.toByteArray().toHex());
            break;
        default:
            out << "str:" << escape(value.toString());
        }
        out << '\n';
    }
    return out.status() == QTextStream::Ok;
}

QSettings::Format typedFormat()
{
    // A function-local static, so the format is registered once, on first use, even across
    // threads.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("conf"), readTypedFile, writeTypedFile);
    return format;
}

const QString kWebServerDefault = QStringLiteral("http://localhost:8080");
const QString kChatServerDefault = QStringLiteral("localhost");

} // namespace

SettingsStore::SettingsStore(bool create)
{
    // Without create a missing file leaves m_settings null; with create the folder is made first
    // so that QSettings has somewhere to write.
    if (create || QFileInfo::exists(filePath())) {
        if (create)
            QDir().mkpath(QFileInfo(filePath()).absolutePath());
        m_settings = std::make_unique<QSettings>(filePath(), typedFormat());
    }
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/KOX/KOX.conf");
}

bool SettingsStore::keyExists() const
{
    // Decided at construction only; the disk is not looked at again.
    return m_settings != nullptr;
}

SettingsStore::Kind SettingsStore::kind(const QString &name) const
{
    if (!m_settings || !m_settings->contains(name))
        return Kind::Missing;
    switch (m_settings->value(name).typeId()) {
    case QMetaType::Int:
        return Kind::Integer;
    case QMetaType::QByteArray:
        return Kind::Binary;
    default:
        return Kind::String;
    }
}

static KoxError invalidType(const QString &name)
{
    return KoxError(QStringLiteral("Invalid data type for '%1'").arg(name));
}

// Also throws when the store or the name is missing, since kind() is then Missing.
QString SettingsStore::readString(const QString &name) const
{
    if (kind(name) != Kind::String)
        throw invalidType(name);
    return m_settings->value(name).toString();
}

qint32 SettingsStore::readInteger(const QString &name) const
{
    if (kind(name) != Kind::Integer)
        throw invalidType(name);
    return m_settings->value(name).toInt();
}

QByteArray SettingsStore::readBinary(const QString &name) const
{
    if (kind(name) != Kind::Binary)
        throw invalidType(name);
    return m_settings->value(name).toByteArray();
}

void SettingsStore::writeString(const QString &name, const QString &value)
{
    write(name, QVariant(value));
}

void SettingsStore::writeInteger(const QString &name, qint32 value)
{
    write(name, QVariant(value));
}

void SettingsStore::writeBinary(const QString &name, const QByteArray &value)
{
    write(name, QVariant(value));
}

void SettingsStore::write(const QString &name, const QVariant &value)
{
    if (!m_settings)
        throw KoxError(QStringLiteral("Failed to set data for '%1'").arg(name));
    // Syncing after each value puts it on disk at once, so status() reports this write's failure.
    m_settings->setValue(name, value);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw KoxError(QStringLiteral("Failed to set data for '%1'").arg(name));
}

QString SettingsStore::webServer()
{
    // Opened for this one lookup; a missing value, or one that is not a string, gives the default.
    const SettingsStore store;
    QString url = store.kind(QStringLiteral("Web Server")) == Kind::String
                      ? store.readString(QStringLiteral("Web Server"))
                      : kWebServerDefault;
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

QString SettingsStore::chatServer()
{
    const SettingsStore store;
    // Unlike webServer, the value is returned as stored, without trimming.
    return store.kind(QStringLiteral("Chat Server")) == Kind::String
               ? store.readString(QStringLiteral("Chat Server"))
               : kChatServerDefault;
}
