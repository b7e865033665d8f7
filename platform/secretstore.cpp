#include "platform/secretstore.h"

#include "platform/core/error.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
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

struct JobResult
{
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QByteArray data;
};

// Keychain jobs report back through the event loop; the callers here need
// the answer before they go on. User input waits, so no second Save or
// Cancel can start while the keyring is asked.
JobResult runJob(QKeychain::Job *job)
{
    JobResult result;
    if (!QCoreApplication::instance()) {
        delete job;
        result.errorString = QStringLiteral("no application object");
        return result;
    }
    job->setInsecureFallback(false); // never a clear-text file in place of the keyring
    job->setAutoDelete(true);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *finished) {
        done = true;
        result.error = finished->error();
        result.errorString = finished->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            result.data = read->binaryData();
        loop.quit();
    });
    job->start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

JobResult readEntry(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(serviceName);
    job->setKey(key);
    return runJob(job);
}

JobResult writeEntry(const QString &key, const QByteArray &data)
{
    auto *job = new QKeychain::WritePasswordJob(serviceName);
    job->setKey(key);
    job->setBinaryData(data);
    return runJob(job);
}

KoxError keyringRefused(const JobResult &result)
{
    return KoxError(QStringLiteral("The keyring refused to store the password: %1").arg(result.errorString));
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
    const JobResult read = readEntry(entryPrefix + QString::fromLatin1(name));
    if (read.error != QKeychain::NoError || !read.data.startsWith(storedMarker))
        return std::nullopt;
    return QString::fromUtf8(read.data.mid(1));
}
