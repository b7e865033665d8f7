#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// The values of the Settings page, as the other pages read them.
struct SettingsValues
{
    bool showValidated = true; // "Only show validated mods"
    bool hideLocal = true;     // "Hide already local mods"
    QString chatNick;
    QString chatAltNick;
    bool useProxy = false;
    QString proxyPort = QStringLiteral("0"); // text: nothing checks that it is a number
    QString proxyAddress;
    QString proxyUsername;
    QString proxyPassword;

    bool operator==(const SettingsValues &) const = default;
};

// Keeps the proxy password out of the settings file. Both calls may wait a
// long time (a locked keyring asks the user), so SettingsService makes them
// on a thread of its own, one at a time, in the order they were asked for.
class SecretProtector
{
public:
    virtual ~SecretProtector() = default;
    // The bytes to store in place of `secret`; throws KoxError when refused.
    virtual QByteArray protect(const QString &secret) = 0;
    // The secret for such bytes, or nothing when this user cannot have it;
    // throws KoxError when the keyring cannot be read (not running, locked),
    // which says nothing of the password.
    virtual std::optional<QString> unprotect(const QByteArray &protectedBytes) = 0;
};

// The desktop keyring (platform/secretstore.h).
std::unique_ptr<SecretProtector> keyringProtector();

// The settings as the program uses them: the values shown on the Settings
// page, which every other page reads from here, so an edit counts at once,
// before it is saved. load() and save() move them to and from the settings
// store; the plain values go at once, the password through the keyring
// thread, and its answer arrives later by signal.
class SettingsService : public QObject
{
    Q_OBJECT
public:
    explicit SettingsService(std::unique_ptr<SecretProtector> secrets = keyringProtector(),
                             QObject *parent = nullptr);
    // Waits for keyring work already asked for, so that a save is not lost.
    ~SettingsService() override;

    const SettingsValues &values() const { return m_values; }
    // Emits changed() when anything differs.
    void setValues(const SettingsValues &values);
    void update(const std::function<void(SettingsValues &)> &change);

    // Reads the stored values over the current ones; a missing value keeps
    // the current one. A value of the wrong kind throws KoxError and the
    // later values keep theirs. The password follows by passwordLoaded();
    // one the keyring could not read comes as failed() and leaves the
    // password empty and passwordUnread() true.
    void load();
    // Writes all values; a failed write throws KoxError. The password's
    // protected form is written once the keyring has it; a refusal comes as
    // failed(). While a load's password is still on its way, or while the
    // stored one could not be read and no other was typed, the stored one
    // stays: an empty field then says nothing of it.
    void save();

    // A load's password has not arrived yet.
    bool passwordPending() const { return m_pendingLoads > 0; }
    // The latest load could not read the stored password from the keyring,
    // and the password has not been changed since.
    bool passwordUnread() const { return m_passwordUnread; }
    // Keyring work asked for and not yet answered.
    bool keyringBusy() const { return m_pendingJobs > 0; }

Q_SIGNALS:
    void changed();
    // A load has asked the keyring for the password; passwordLoaded() follows.
    void passwordRequested();
    void passwordLoaded();
    void saved();
    // A password that could not be read from the store or stored.
    void failed(const QString &message);

private:
    // Runs `job` on the keyring thread, after every job asked for before.
    void runInBackground(std::function<void()> job);
    void finishLoad(const std::optional<QString> &password, const QString &error);
    void finishSave(const QString &error);

    SettingsValues m_values;
    std::unique_ptr<SecretProtector> m_secrets;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr;
    int m_pendingLoads = 0;
    int m_pendingJobs = 0;
    bool m_passwordUnread = false;
};
