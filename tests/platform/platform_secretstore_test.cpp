/*
 * Tests protectSecret and unprotectSecret. The stored bytes must round-trip to the secret without
 * containing it in plain, hex or Base64 form. Protecting the same secret again gives the same
 * bytes, and a different secret gives different ones. Malformed or altered bytes yield
 * std::nullopt. One test reruns this binary with the session bus pointed at a missing socket, then
 * expects both calls to throw KoxError when the bytes would need the keyring.
 */
#include "platform/core/error.h"
#include "platform/secretstore.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <ostream>

// The keychain answers through the event loop, which needs an application.
class SecretStoreTest : public ::testing::TestWithParam<QString>
{
protected:
    // QCoreApplication keeps references to argc and argv, so all three are static and outlive it.
    // The static application is built once and serves every test in the process.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "platform_secretstore_test";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
};

TEST_P(SecretStoreTest, RoundTripsWithoutTheSecretInTheBytes)
{
    const QString secret = GetParam();
    const QByteArray stored = protectSecret(secret);
    ASSERT_FALSE(stored.isEmpty());
    // Secrets of two characters or fewer are skipped, since such short byte runs could appear in
    // the stored bytes by chance. The size-10 string that starts with a NUL is still checked.
    if (secret.size() > 2) {
        EXPECT_FALSE(stored.contains(secret.toUtf8()));
        EXPECT_FALSE(stored.contains(secret.toLatin1()));
        // Lower-casing the stored bytes before searching for the lower-case hex form also catches
        // upper-case hex.
        EXPECT_FALSE(stored.toLower().contains(secret.toUtf8().toHex()));
        EXPECT_FALSE(stored.contains(secret.toUtf8().toBase64()));
    }
    const std::optional<QString> back = unprotectSecret(stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, secret);
}

// The cases are empty, plain ASCII, non-Latin-1 text, quote, separator and newline characters, a
// leading NUL, and 5000 characters.
INSTANTIATE_TEST_SUITE_P(Secrets, SecretStoreTest,
                         ::testing::Values(QString(), QStringLiteral("hunter2"),
                                           QStringLiteral("p\u00e4ss w\u00f6rd \u2713"),
                                           QStringLiteral("a=b;c\\d\n\"e\""),
                                           QString(QChar(0)) + QStringLiteral("after nul"),
                                           QString(5000, u'x')));

TEST_F(SecretStoreTest, ProtectingAgainKeepsEarlierBytesWorking)
{
    const QByteArray first = protectSecret(QStringLiteral("first password"));
    const QByteArray second = protectSecret(QStringLiteral("second password"));
    // Different secrets must give different bytes, and saving the second must not break the first.
    EXPECT_NE(first, second);
    EXPECT_EQ(unprotectSecret(first), QStringLiteral("first password"));
    EXPECT_EQ(unprotectSecret(second), QStringLiteral("second password"));
    // Saving the same password again reuses its entry rather than adding one.
    EXPECT_EQ(protectSecret(QStringLiteral("first password")), first);
}

TEST_F(SecretStoreTest, BytesThatNameNoEntryGiveNothing)
{
    const QByteArray stored = protectSecret(QStringLiteral("kept"));
    QByteArray otherEntry = stored;
    // Swapping the last byte between '0' and '1' gives bytes one character away from a real entry.
    // For example, bytes ending in '7' end in '0' after the swap, and bytes ending in '0' end in
    // '1'.
    otherEntry[otherEntry.size() - 1] = otherEntry.endsWith('0') ? '1' : '0';
    // The inputs are empty bytes, plain text, eight arbitrary bytes, the neighbouring entry, one
    // byte appended, one byte dropped, the tail replaced by "/.", and the upper-cased form.
    for (const QByteArray &bytes :
         {QByteArray(), QByteArray("kept"), QByteArray("\x01\x00\x00\x00\xd0\x8c\x9d\xdf", 8), otherEntry,
          stored + "0", stored.left(stored.size() - 1), stored.left(stored.size() - 2) + "/.",
          stored.toUpper()}) {
        // The hex of the failing input is printed, because several of these inputs have no
        // readable form.
        EXPECT_EQ(unprotectSecret(bytes), std::nullopt) << bytes.toHex().constData();
    }
}

// Run in a process of its own whose session has no keyring at all. A read
// there fails: it says nothing of whether a password is stored.
TEST_F(SecretStoreTest, WithoutAKeyringNothingIsStoredElsewhere)
{
    // This branch runs only in the child process started below.
    if (qEnvironmentVariableIsSet("KOX_TEST_NO_KEYRING")) {
        EXPECT_THROW(protectSecret(QStringLiteral("nowhere to go")), KoxError);
        // Bytes of the stored form have to be looked up in the keyring, so without one the call
        // throws rather than answering nullopt.
        EXPECT_THROW(unprotectSecret(QByteArray("KOXSECRET1:0123456789abcdef0123456789abcdef")), KoxError);
        // Bytes that name no entry need no keyring to say so.
        EXPECT_EQ(unprotectSecret(QByteArray("kept")), std::nullopt);
        return;
    }
    // In the parent, the same binary is rerun with the filter set to this one test.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KOX_TEST_NO_KEYRING"), QStringLiteral("1"));
    // A session bus address whose socket path does not exist leaves the child no keyring service
    // to reach.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/bus"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // /proc/self/exe is the running test binary on Linux.
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=SecretStoreTest.WithoutAKeyringNothingIsStoredElsewhere")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // gtest also exits with 0 when the filter matches nothing, so the summary line confirms that
    // the child really ran the test.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}
