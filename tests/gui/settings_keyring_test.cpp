// The Settings page while the keyring takes its time: a stand-in keyring
// answers only when the test lets it, as a locked keyring does once the
// user has unlocked it. The window must stay usable meanwhile. Then the
// test session's real keyring, locked and unlocked through the Secret
// Service: a read it refuses never erases the stored password.

#include "app/download/form2.h"
#include "app/form3.h"
#include "modalanswerer.h"
#include "platform/core/error.h"
#include "platform/core/settingsstore.h"
#include "programfolders.h"
#include "services/settings.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace {

const QByteArray kStandInPrefix = "STANDIN:";

// Holds every keyring call until opened; counts the calls held.
class Gate
{
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_opened.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    void setOpen(bool open)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = open;
        }
        m_opened.notify_all();
    }
    int waiting()
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    bool refuse = false; // set while no call is held

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    int m_waiting = 0;
};

class GatedKeyring : public SecretProtector
{
public:
    explicit GatedKeyring(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}

    QByteArray protect(const QString &secret) override
    {
        m_gate->pass();
        if (m_gate->refuse)
            throw KoxError(QStringLiteral("The keyring refused to store the password: locked"));
        return kStandInPrefix + secret.toUtf8().toHex();
    }
    std::optional<QString> unprotect(const QByteArray &protectedBytes) override
    {
        m_gate->pass();
        if (!protectedBytes.startsWith(kStandInPrefix))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromHex(protectedBytes.mid(kStandInPrefix.size())));
    }

private:
    std::shared_ptr<Gate> m_gate;
};

class SlowKeyringTest : public ProgramFolders
{
protected:
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<TForm3> form;

    void TearDown() override
    {
        // The window waits for its keyring work as it closes.
        gate->setOpen(true);
        form.reset();
    }

    void createWindow()
    {
        form = std::make_unique<TForm3>(program.path(), std::make_unique<GatedKeyring>(gate));
    }

    static QByteArray standIn(const QString &secret) { return kStandInPrefix + secret.toUtf8().toHex(); }
    bool keyringIdle() const
    {
        return waitUntil([&] { return !form->settings->keyringBusy(); });
    }
};

TEST_F(SlowKeyringTest, ThePageIsUpBeforeTheKeyringAnswers)
{
    SettingsStore store(true);
    store.writeString("Chat nick", "Tommy");
    store.writeInteger("Use Proxy", 1);
    store.writeBinary("Proxy Password", standIn("from-the-keyring"));

    createWindow();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    // The values of the settings file are there at once, for every page.
    EXPECT_EQ(form->Setchatnick->text(), "Tommy");
    EXPECT_EQ(form->settings->values().chatNick, "Tommy");
    EXPECT_TRUE(form->SetProxyenabled->isChecked());
    // The password is on its way; it cannot be typed over meanwhile.
    EXPECT_EQ(form->setproxypassword->text(), "");
    EXPECT_FALSE(form->setproxypassword->isEnabled());

    // The window shows and takes input while the keyring holds.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), testsupport::windowShownMs));
    form->settingsButton->click();
    EXPECT_TRUE(form->Settingpanel->isVisible());
    EXPECT_EQ(gate->waiting(), 1);

    gate->setOpen(true);
    ASSERT_TRUE(waitUntil([&] { return form->setproxypassword->text() == "from-the-keyring"; }));
    EXPECT_TRUE(form->setproxypassword->isEnabled());
    EXPECT_EQ(form->settings->values().proxyPassword, "from-the-keyring");
}

TEST_F(SlowKeyringTest, SaveReturnsAtOnceAndACancelAfterItSeesTheSave)
{
    gate->setOpen(true);
    createWindow();
    ASSERT_TRUE(keyringIdle());
    gate->setOpen(false);

    form->Setchatnick->setText("Lance");
    form->cb_hidelocal->setChecked(false);
    form->setproxypassword->setText("new-secret");
    form->saveSettingsButton->click();
    // Save has returned while the keyring still holds the password.
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    {
        const SettingsStore store;
        EXPECT_EQ(store.readString("Chat nick"), "Lance");
        EXPECT_EQ(store.readInteger("Search hide local"), 0);
        EXPECT_EQ(store.kind("Proxy Password"), SettingsStore::Kind::Missing);
    }

    // Cancel reads after the save it follows, the password included.
    form->Setchatnick->setText("changed");
    form->setproxypassword->setText("changed");
    form->cancelSettingsButton->click();
    EXPECT_EQ(form->Setchatnick->text(), "Lance");
    EXPECT_FALSE(form->setproxypassword->isEnabled());

    gate->setOpen(true);
    ASSERT_TRUE(keyringIdle());
    EXPECT_EQ(form->setproxypassword->text(), "new-secret");
    EXPECT_TRUE(form->setproxypassword->isEnabled());
    EXPECT_EQ(SettingsStore().readBinary("Proxy Password"), standIn("new-secret"));
}

TEST_F(SlowKeyringTest, SaveWhileTheStoredPasswordIsOnItsWayKeepsIt)
{
    SettingsStore(true).writeBinary("Proxy Password", standIn("kept"));
    createWindow();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    form->Setchatnick->setText("Tommy");
    form->saveSettingsButton->click();

    gate->setOpen(true);
    ASSERT_TRUE(keyringIdle());
    EXPECT_EQ(form->setproxypassword->text(), "kept");
    EXPECT_EQ(SettingsStore().readBinary("Proxy Password"), standIn("kept"));
    EXPECT_EQ(SettingsStore().readString("Chat nick"), "Tommy");
}

TEST_F(SlowKeyringTest, ARefusedPasswordReachesTheErrorBox)
{
    gate->setOpen(true);
    gate->refuse = true;
    createWindow();
    ASSERT_TRUE(keyringIdle());
    ModalAnswerer answerer(ModalAnswerer::acceptBox);
    form->setproxypassword->setText("pw");
    form->saveSettingsButton->click();
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen().isEmpty(); }));
    EXPECT_EQ(answerer.seen(),
              QStringList({"KOX Manager|The keyring refused to store the password: locked"}));
    EXPECT_EQ(SettingsStore().kind("Proxy Password"), SettingsStore::Kind::Missing);
    // The values before the password are saved.
    EXPECT_EQ(SettingsStore().kind("Proxy username"), SettingsStore::Kind::String);
}

// Other pages read the settings, not the store: an edit counts at once.
struct EditCase
{
    const char *name;
    std::function<void(TForm3 &)> edit;
    std::function<bool(const SettingsValues &)> seen;
};

class EditsCountAtOnce : public SlowKeyringTest, public ::testing::WithParamInterface<EditCase>
{
};

TEST_P(EditsCountAtOnce, BeforeTheyAreSaved)
{
    gate->setOpen(true);
    createWindow();
    ASSERT_TRUE(keyringIdle());
    int changes = 0;
    QObject::connect(form->settings, &SettingsService::changed, [&] { ++changes; });
    GetParam().edit(*form);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(GetParam().seen(form->settings->values()));
    EXPECT_FALSE(SettingsStore().keyExists() && SettingsStore().valueExists("Chat nick"));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EditsCountAtOnce,
    ::testing::Values(EditCase{"Validated", [](TForm3 &f) { f.cb_hideinvalid->setChecked(false); },
                               [](const SettingsValues &v) { return !v.showValidated; }},
                      EditCase{"HideLocal", [](TForm3 &f) { f.cb_hidelocal->setChecked(false); },
                               [](const SettingsValues &v) { return !v.hideLocal; }},
                      EditCase{"Nick", [](TForm3 &f) { f.Setchatnick->setText("Tommy"); },
                               [](const SettingsValues &v) { return v.chatNick == "Tommy"; }},
                      EditCase{"AltNick", [](TForm3 &f) { f.Setchatalt->setText("Ken"); },
                               [](const SettingsValues &v) { return v.chatAltNick == "Ken"; }},
                      EditCase{"UseProxy", [](TForm3 &f) { f.SetProxyenabled->setChecked(true); },
                               [](const SettingsValues &v) { return v.useProxy; }},
                      EditCase{"Port", [](TForm3 &f) { f.setProxyport->setText("3128"); },
                               [](const SettingsValues &v) { return v.proxyPort == "3128"; }},
                      EditCase{"Address", [](TForm3 &f) { f.SetProxyaddress->setText("proxy.lan"); },
                               [](const SettingsValues &v) { return v.proxyAddress == "proxy.lan"; }},
                      EditCase{"Username", [](TForm3 &f) { f.setproxyusername->setText("tv"); },
                               [](const SettingsValues &v) { return v.proxyUsername == "tv"; }},
                      EditCase{"Password", [](TForm3 &f) { f.setproxypassword->setText("pw"); },
                               [](const SettingsValues &v) { return v.proxyPassword == "pw"; }}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

// The test session's keyring as the desktop drives it, through the Secret
// Service. Unlocking asks no one: gnome-keyring takes the password that
// tools/run-tests.sh gave the test keyring.
class SessionKeyring
{
public:
    static constexpr char kService[] = "org.freedesktop.secrets";
    static constexpr char kPassword[] = "pw";

    static QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                             const QVariantList &arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(kService), path, interface, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 30000);
    }

    static QString collection()
    {
        const QDBusMessage reply =
            call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                 QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        return reply.arguments().value(0).value<QDBusObjectPath>().path();
    }

    static bool locked()
    {
        const QDBusMessage reply =
            call(collection(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }

    // The Secret Service locks without a prompt.
    static QString lock()
    {
        const QDBusMessage reply =
            call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                 QStringLiteral("Lock"),
                 {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection())})});
        return reply.errorMessage();
    }

    // Its own Unlock would prompt; gnome-keyring's internal interface takes
    // the password as a secret of a plain session.
    static QString unlock()
    {
        const QDBusMessage session =
            call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                 QStringLiteral("OpenSession"),
                 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        if (session.type() != QDBusMessage::ReplyMessage)
            return session.errorMessage();
        QDBusArgument secret;
        secret.beginStructure();
        secret << session.arguments().value(1).value<QDBusObjectPath>() << QByteArray()
               << QByteArray(kPassword) << QStringLiteral("text/plain");
        secret.endStructure();
        const QDBusMessage reply =
            call(QStringLiteral("/org/freedesktop/secrets"),
                 QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                 QStringLiteral("UnlockWithMasterPassword"),
                 {QVariant::fromValue(QDBusObjectPath(collection())), QVariant::fromValue(secret)});
        return reply.errorMessage();
    }
};

// A password stored through the page, whether the keyring is locked at the
// next start, what the field shows then, and whether the start brings a box.
struct StartCase
{
    const char *name;
    QString stored;
    bool locked;
    QString shown;
    QStringList boxes;
};

void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << c.name;
}

const QString kUnreadBox =
    QStringLiteral("KOX Manager|The keyring could not read the stored password: the keyring is locked");

class RealKeyring : public ProgramFolders, public ::testing::WithParamInterface<StartCase>
{
protected:
    void SetUp() override
    {
        // Only the test session's own keyring, whose password is known, is
        // ever locked here; never the desktop's.
        if (qEnvironmentVariableIsEmpty("KOX_TEST_SCRATCH"))
            GTEST_SKIP() << "needs the test session of tools/run-tests.sh";
        ProgramFolders::SetUp();
        // A prompt to unlock finds no prompter and fails as one the player
        // dismissed, whatever display the session could reach.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        ASSERT_TRUE(bus);
        ASSERT_EQ(bus->registerService(kPrompter, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement)
                      .value(),
                  QDBusConnectionInterface::ServiceRegistered);
        ASSERT_FALSE(SessionKeyring::locked());
    }

    void TearDown() override
    {
        form.reset();
        if (qEnvironmentVariableIsEmpty("KOX_TEST_SCRATCH"))
            return;
        // The later tests of the session need it unlocked.
        EXPECT_EQ(SessionKeyring::unlock(), QString());
        EXPECT_FALSE(SessionKeyring::locked());
        QDBusConnection::sessionBus().interface()->unregisterService(kPrompter);
    }

    void start()
    {
        form = std::make_unique<TForm3>(program.path());
        ASSERT_TRUE(waitUntil([&] { return !form->settings->keyringBusy(); }, 30000));
    }

    void save()
    {
        form->saveSettingsButton->click();
        ASSERT_TRUE(waitUntil([&] { return !form->settings->keyringBusy(); }, 30000));
    }

    const QString kPrompter = QStringLiteral("org.gnome.keyring.SystemPrompter");
    std::unique_ptr<TForm3> form;
};

// The stored password, an empty one too, comes back at every start the
// keyring allows; a locked keyring brings the error box and a field that
// says so, and a Save that changed only the nick keeps the stored password.
TEST_P(RealKeyring, AFailedReadNeverErasesTheStoredPassword)
{
    const StartCase &c = GetParam();
    {
        ModalAnswerer answerer(ModalAnswerer::acceptBox);
        start();
        form->setproxypassword->setText(c.stored);
        save();
        form.reset();
        ASSERT_TRUE(answerer.seen().isEmpty()) << answerer.seen().join(u',').toStdString();
    }
    const QByteArray storedBytes = SettingsStore().readBinary("Proxy Password");
    if (c.locked) {
        ASSERT_EQ(SessionKeyring::lock(), QString());
        ASSERT_TRUE(SessionKeyring::locked());
    }

    {
        ModalAnswerer answerer(ModalAnswerer::acceptBox);
        start();
        EXPECT_TRUE(waitUntil([&] { return answerer.seen().size() >= c.boxes.size(); }));
        EXPECT_EQ(form->setproxypassword->text(), c.shown);
        EXPECT_EQ(form->setproxypassword->placeholderText().isEmpty(), c.boxes.isEmpty());
        EXPECT_TRUE(form->setproxypassword->isEnabled());

        ASSERT_EQ(SessionKeyring::unlock(), QString());
        form->Setchatnick->setText("Tommy");
        save();
        EXPECT_EQ(answerer.seen(), c.boxes);
        form.reset();
    }
    EXPECT_EQ(SettingsStore().readBinary("Proxy Password"), storedBytes);

    ModalAnswerer answerer(ModalAnswerer::acceptBox);
    start();
    EXPECT_EQ(form->setproxypassword->text(), c.stored);
    EXPECT_EQ(form->Setchatnick->text(), "Tommy");
    EXPECT_TRUE(form->setproxypassword->placeholderText().isEmpty());
    EXPECT_TRUE(answerer.seen().isEmpty()) << answerer.seen().join(u',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keyring, RealKeyring,
                         ::testing::Values(StartCase{"Stored", "hunter2", false, "hunter2", {}},
                                           StartCase{"EmptyStored", "", false, "", {}},
                                           StartCase{"StoredLocked", "hunter2", true, "", {kUnreadBox}},
                                           StartCase{"EmptyStoredLocked", "", true, "", {kUnreadBox}}),
                         [](const ::testing::TestParamInfo<StartCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
