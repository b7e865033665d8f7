#include "platform/secretstore.h"

#include "platform/core/error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <functional>
#include <qt6keychain/keychain.h>

namespace {

const QString serviceName = QStringLiteral("KOX");
// Names entries without revealing the secret to anyone who reads the
// settings; it lives in the keyring only.
const QString nameKeyEntry = QStringLiteral("Secret name key");
const QByteArray referencePrefix = QByteArrayLiteral("KOXSECRET1:");
const QString entryPrefix = QStringLiteral("Secret ");
constexpr int nameLength = 32; // hex digits, 128 bits
// Stored before the secret so that an empty secret is still a non-empty
// entry, which not every keyring keeps.
constexpr char storedMarker = '\x01';
constexpr int searchTimeoutMs = 10000;

struct JobResult
{
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QByteArray data;
};

// The keyring answers through an event loop. Its jobs run on a thread of
// their own whose event loop is the only one it has; a caller waits for the
// answer without running events of its own, so no handler of the caller's
// thread can run in the middle of a Save or Cancel.
class KeyringThread
{
public:
    static KeyringThread &instance()
    {
        static KeyringThread *keyring = [] {
            auto *created = new KeyringThread;
            // Ends the thread before the application object goes.
            qAddPostRoutine([] { KeyringThread::instance().stop(); });
            return created;
        }();
        return *keyring;
    }

    // Runs the job made by `makeJob` on the keyring thread; blocks until it
    // has finished.
    JobResult run(const std::function<QKeychain::Job *()> &makeJob)
    {
        JobResult result;
        if (!m_context)
            start(); // again, after an earlier application object ended it
        QSemaphore done;
        QMetaObject::invokeMethod(
            m_context,
            [&] {
                QKeychain::Job *job = makeJob();
                job->setInsecureFallback(false); // never a clear-text file in place of the keyring
                job->setAutoDelete(true);
                QObject::connect(job, &QKeychain::Job::finished, [&](QKeychain::Job *finished) {
                    result.error = finished->error();
                    result.errorString = finished->errorString();
                    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                        result.data = read->binaryData();
                    done.release();
                });
                job->start();
            },
            Qt::QueuedConnection);
        done.acquire();
        return result;
    }

private:
    KeyringThread() { start(); }

    void start()
    {
        m_thread.setObjectName(QStringLiteral("keyring"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    void stop()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_context;
        m_context = nullptr;
    }

    QThread m_thread;
    QObject *m_context = nullptr;
};

JobResult runJob(const std::function<QKeychain::Job *()> &makeJob)
{
    if (!QCoreApplication::instance()) {
        JobResult result;
        result.errorString = QStringLiteral("no application object");
        return result;
    }
    return KeyringThread::instance().run(makeJob);
}

JobResult readEntry(const QString &key)
{
    return runJob([key]() -> QKeychain::Job * {
        auto *job = new QKeychain::ReadPasswordJob(serviceName);
        job->setKey(key);
        return job;
    });
}

JobResult writeEntry(const QString &key, const QByteArray &data)
{
    return runJob([key, data]() -> QKeychain::Job * {
        auto *job = new QKeychain::WritePasswordJob(serviceName);
        job->setKey(key);
        job->setBinaryData(data);
        return job;
    });
}

KoxError keyringRefused(const JobResult &result)
{
    return KoxError(QStringLiteral("The keyring refused to store the password: %1").arg(result.errorString));
}

KoxError keyringCannotRead(const QString &reason)
{
    return KoxError(QStringLiteral("The keyring could not read the stored password: %1").arg(reason));
}

// Whether the Secret Service holds an item for `key` that a read did not
// give: a locked keyring whose unlock the user dismissed answers the read as
// if there were no such entry. Asks only a keyring that already runs.
bool entryStandsUnread(const QString &key)
{
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes under which the keychain library files its entries.
    QDBusArgument attributes;
    attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    for (const auto &[name, value] :
         {std::pair{QStringLiteral("server"), serviceName}, std::pair{QStringLiteral("user"), key}}) {
        attributes.beginMapEntry();
        attributes << name << value;
        attributes.endMapEntry();
    }
    attributes.endMap();
    search << QVariant::fromValue(attributes);
    search.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, searchTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    for (const QVariant &items : reply.arguments()) {
        if (!qdbus_cast<QList<QDBusObjectPath>>(items).isEmpty())
            return true;
    }
    return false;
}

QByteArray nameKey()
{
    JobResult read = readEntry(nameKeyEntry);
    if (read.error == QKeychain::NoError && !read.data.isEmpty())
        return read.data;
    if (read.error != QKeychain::NoError && read.error != QKeychain::EntryNotFound)
        throw keyringRefused(read);
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), key.size() / 4);
    const JobResult written = writeEntry(nameKeyEntry, key);
    if (written.error != QKeychain::NoError)
        throw keyringRefused(written);
    return key;
}

bool isEntryName(QByteArrayView name)
{
    if (name.size() != nameLength)
        return false;
    for (char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

// One entry per distinct secret: the same secret protected again lands in
// the same entry, so saving the settings repeatedly adds nothing.
QByteArray protectSecret(const QString &secret)
{
    const QByteArray plain = secret.toUtf8();
    const QByteArray name = QMessageAuthenticationCode::hash(plain, nameKey(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(nameLength);
    const JobResult written = writeEntry(entryPrefix + QString::fromLatin1(name), storedMarker + plain);
    if (written.error != QKeychain::NoError)
        throw keyringRefused(written);
    return referencePrefix + name;
}

std::optional<QString> unprotectSecret(const QByteArray &protectedBytes)
{
    if (!protectedBytes.startsWith(referencePrefix))
        return std::nullopt;
    const QByteArray name = protectedBytes.mid(referencePrefix.size());
    if (!isEntryName(name))
        return std::nullopt;
    const QString key = entryPrefix + QString::fromLatin1(name);
    const JobResult read = readEntry(key);
    if (read.error == QKeychain::EntryNotFound) {
        if (entryStandsUnread(key))
            throw keyringCannotRead(QStringLiteral("the keyring is locked"));
        return std::nullopt;
    }
    // A keyring that is not running or refuses is no answer on the entry.
    if (read.error != QKeychain::NoError)
        throw keyringCannotRead(read.errorString);
    if (!read.data.startsWith(storedMarker))
        return std::nullopt;
    return QString::fromUtf8(read.data.mid(1));
}
