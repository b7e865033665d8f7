// The Settings page while the keyring takes its time: a stand-in keyring
// answers only when the test lets it, as a locked keyring does once the
// user has unlocked it. The window must stay usable meanwhile.

#include "app/download/form2.h"
#include "app/form3.h"
#include "modalanswerer.h"
#include "platform/core/error.h"
#include "platform/core/settingsstore.h"
#include "programfolders.h"
#include "services/settings.h"
#include "testsupport.h"

#include <QCheckBox>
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

} // namespace
