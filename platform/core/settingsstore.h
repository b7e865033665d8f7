#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <memory>

// The per-user settings key "\Software\KOX": one file,
// $XDG_CONFIG_HOME/KOX/KOX.conf, whose values keep their kind (string,
// 32-bit integer or raw bytes) the way registry values do. Reading a value
// as another kind fails, as the registry does.
class SettingsStore
{
public:
    enum class Kind { Missing, String, Integer, Binary };

    // Opens the key. With `create` false a missing key stays missing and
    // every value reads as absent; nothing is written until a write.
    explicit SettingsStore(bool create = false);
    ~SettingsStore();

    static QString filePath();

    bool keyExists() const;
    Kind kind(const QString &name) const;
    bool valueExists(const QString &name) const { return kind(name) != Kind::Missing; }

    // Each throws KoxError when the value is missing or of another kind.
    QString readString(const QString &name) const;
    qint32 readInteger(const QString &name) const;
    QByteArray readBinary(const QString &name) const;

    // Each throws KoxError when the file cannot be written.
    void writeString(const QString &name, const QString &value);
    void writeInteger(const QString &name, qint32 value);
    void writeBinary(const QString &name, const QByteArray &value);

    // Values the windows need that the Settings page does not show.
    static QString webServer();  // base URL of the web server, no trailing slash
    static QString chatServer(); // host of the IRC server

private:
    void write(const QString &name, const QVariant &value);

    std::unique_ptr<QSettings> m_settings;
};
