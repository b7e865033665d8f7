#include "services/settings.h"

#include "platform/core/error.h"
#include "platform/core/settingsstore.h"
#include "platform/secretstore.h"

#include <QThread>

namespace {

const QString kShowValidated = QStringLiteral("Search show validated");
const QString kHideLocal = QStringLiteral("Search hide local");
const QString kChatNick = QStringLiteral("Chat nick");
const QString kChatAltNick = QStringLiteral("Chat alt nick");
const QString kUseProxy = QStringLiteral("Use Proxy");
const QString kProxyPort = QStringLiteral("Proxy port");
const QString kProxyAddress = QStringLiteral("Proxy address");
const QString kProxyUsername = QStringLiteral("Proxy username");
const QString kProxyPassword = QStringLiteral("Proxy Password");

class KeyringProtector : public SecretProtector
{
public:
    QByteArray protect(const QString &secret) override { return protectSecret(secret); }
    std::optional<QString> unprotect(const QByteArray &protectedBytes) override
    {
        return unprotectSecret(protectedBytes);
    }
};

void loadFlag(const SettingsStore &store, const QString &name, bool &value)
{
    if (store.valueExists(name))
        value = store.readInteger(name) != 0;
}

void loadText(const SettingsStore &store, const QString &name, QString &value)
{
    if (store.valueExists(name))
        value = store.readString(name);
}

} // namespace

std::unique_ptr<SecretProtector> keyringProtector()
{
    return std::make_unique<KeyringProtector>();
}

SettingsService::SettingsService(std::unique_ptr<SecretProtector> secrets, QObject *parent)
    : QObject(parent), m_secrets(std::move(secrets)), m_thread(new QThread), m_worker(new QObject)
{
    setObjectName(QStringLiteral("settings"));
    m_thread->setObjectName(QStringLiteral("settings keyring"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

SettingsService::~SettingsService()
{
    // Queued behind every job asked for, so a save still in the keyring's
    // hands is written before the program ends.
    QMetaObject::invokeMethod(
        m_worker, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

void SettingsService::setValues(const SettingsValues &values)
{
    if (values == m_values)
        return;
    // A password typed in place of one that could not be read is the one
    // to save.
    if (values.proxyPassword != m_values.proxyPassword)
        m_passwordUnread = false;
    m_values = values;
    Q_EMIT changed();
}

void SettingsService::update(const std::function<void(SettingsValues &)> &change)
{
    SettingsValues values = m_values;
    change(values);
    setValues(values);
}

// The destructor waits for the keyring thread, so a job may use `this`;
// its answer is a queued call, dropped if the service is gone by then.
void SettingsService::runInBackground(std::function<void()> job)
{
    ++m_pendingJobs;
    QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

void SettingsService::load()
{
    // Values are applied one by one, so that a value of the wrong kind
    // leaves the ones before it read and the ones after it untouched.
    const SettingsStore store;
    SettingsValues values = m_values;
    const auto apply = [&] { setValues(values); };
    try {
        loadFlag(store, kShowValidated, values.showValidated);
        loadFlag(store, kHideLocal, values.hideLocal);
        loadText(store, kChatNick, values.chatNick);
        loadText(store, kChatAltNick, values.chatAltNick);
        loadFlag(store, kUseProxy, values.useProxy);
        loadText(store, kProxyPort, values.proxyPort);
        loadText(store, kProxyAddress, values.proxyAddress);
        loadText(store, kProxyUsername, values.proxyUsername);
    } catch (const KoxError &) {
        apply();
        throw;
    }
    apply();

    // The stored password is read on the keyring thread too, so that it
    // comes after any save asked for before.
    ++m_pendingLoads;
    Q_EMIT passwordRequested();
    SecretProtector *secrets = m_secrets.get();
    runInBackground([this, secrets] {
        std::optional<QString> password;
        QString error;
        try {
            const SettingsStore store;
            switch (store.kind(kProxyPassword)) {
            case SettingsStore::Kind::Missing:
                break;
            case SettingsStore::Kind::String:
                // Written by an older version in plain text; the next save
                // protects it.
                password = store.readString(kProxyPassword);
                break;
            default:
                // One that cannot be unprotected for this user (another
                // account's, a removed keyring entry) shows as empty rather
                // than as foreign bytes. A keyring that cannot be read throws:
                // that is no answer on the password.
                password = secrets->unprotect(store.readBinary(kProxyPassword)).value_or(QString());
            }
        } catch (const std::exception &failure) {
            error = exceptionMessage(failure);
        }
        QMetaObject::invokeMethod(
            this, [this, password, error] { finishLoad(password, error); }, Qt::QueuedConnection);
    });
}

void SettingsService::finishLoad(const std::optional<QString> &password, const QString &error)
{
    --m_pendingJobs;
    --m_pendingLoads;
    if (password)
        update([&](SettingsValues &values) { values.proxyPassword = *password; });
    else if (!error.isEmpty())
        update([](SettingsValues &values) { values.proxyPassword.clear(); });
    // Set after the update, which counts as a change of the password.
    m_passwordUnread = !password && !error.isEmpty();
    Q_EMIT passwordLoaded();
    if (!error.isEmpty())
        Q_EMIT failed(error);
}

void SettingsService::save()
{
    SettingsStore store(true);
    store.writeInteger(kShowValidated, m_values.showValidated ? 1 : 0);
    store.writeInteger(kHideLocal, m_values.hideLocal ? 1 : 0);
    store.writeString(kChatNick, m_values.chatNick);
    store.writeString(kChatAltNick, m_values.chatAltNick);
    store.writeInteger(kUseProxy, m_values.useProxy ? 1 : 0);
    store.writeString(kProxyPort, m_values.proxyPort);
    store.writeString(kProxyAddress, m_values.proxyAddress);
    store.writeString(kProxyUsername, m_values.proxyUsername);

    const bool keepStoredPassword = passwordPending() || m_passwordUnread;
    SecretProtector *secrets = m_secrets.get();
    runInBackground([this, secrets, keepStoredPassword, password = m_values.proxyPassword] {
        QString error;
        if (!keepStoredPassword) {
            try {
                const QByteArray protectedBytes = secrets->protect(password);
                SettingsStore(true).writeBinary(kProxyPassword, protectedBytes);
            } catch (const std::exception &failure) {
                error = exceptionMessage(failure);
            }
        }
        QMetaObject::invokeMethod(
            this, [this, error] { finishSave(error); }, Qt::QueuedConnection);
    });
}

void SettingsService::finishSave(const QString &error)
{
    --m_pendingJobs;
    if (error.isEmpty())
        Q_EMIT saved();
    else
        Q_EMIT failed(error);
}
