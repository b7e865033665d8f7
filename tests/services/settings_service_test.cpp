// The settings service against a settings file made by each test, with a
// stand-in keyring that reverses its own protected form.

#include "platform/core/error.h"
#include "platform/core/settingsstore.h"
#include "services/settings.h"
#include "storedkinds.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace {

// Creates one QCoreApplication on the first call and keeps it for the rest of the process. Its
// argc and argv are static because Qt keeps references to them, so they must live as long as the
// application does.
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "settings_service_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

const QByteArray kPrefix = "STANDIN:";

class StandInKeyring : public SecretProtector
{
public:
    // The prefix followed by the hex of the UTF-8 text. For example, "pw" becomes the prefix plus
    // "7077". unprotect undoes this exactly.
    QByteArray protect(const QString &secret) override { return kPrefix + secret.toUtf8().toHex(); }
    // Returns nullopt for bytes without the prefix. The ForeignPasswordIsEmpty case expects such
    // bytes to load as an empty password, not as an error.
    std::optional<QString> unprotect(const QByteArray &bytes) override
    {
        if (!bytes.startsWith(kPrefix))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromHex(bytes.mid(kPrefix.size())));
    }
};

// Builds the same bytes that protect gives, so a test can compare what the store holds without a
// keyring at hand.
QByteArray standIn(const QString &secret)
{
    return kPrefix + secret.toUtf8().toHex();
}

// Its reads fail while it is locked, as those of a locked keyring whose
// unlock was dismissed do.
class LockableKeyring : public StandInKeyring
{
public:
    // The flag is shared with the test, which clears it partway through to let later reads
    // succeed.
    explicit LockableKeyring(std::shared_ptr<std::atomic<bool>> locked) : m_locked(std::move(locked)) {}
    std::optional<QString> unprotect(const QByteArray &bytes) override
    {
        // Throws instead of returning nullopt. The service reports this through its failed signal
        // with this text, and it does not treat it as a foreign password.
        if (*m_locked)
            throw KoxError(QStringLiteral("The keyring could not read the stored password: it is locked"));
        return StandInKeyring::unprotect(bytes);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_locked;
};

// SetUp points XDG_CONFIG_HOME at the fixture's temporary folder before any store or service is
// made, so every SettingsStore in the test uses that folder.
class SettingsServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        application();
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }

    testsupport::TempFolder config;
};

// Default values with one edit applied. An expected value then differs from SettingsValues{} only
// in the fields the lambda sets.
SettingsValues changed(const std::function<void(SettingsValues &)> &change)
{
    SettingsValues values;
    change(values);
    return values;
}

// One load scenario: the raw entries written before the service exists, the values expected
// afterwards, and whether load must throw KoxError.
struct LoadCase
{
    const char *name;
    std::function<void(SettingsStore &)> store;
    SettingsValues expected;
    bool throws;
};

class Load : public SettingsServiceTest, public ::testing::WithParamInterface<LoadCase>
{
};

// The writing store lives in its own scope and is gone before the service is made, so the service
// reads a file that no longer has a writer open.
TEST_P(Load, ReadsWhatIsStored)
{
    {
        SettingsStore store(true);
        GetParam().store(store);
    }
    SettingsService settings(std::make_unique<StandInKeyring>());
    if (GetParam().throws)
        EXPECT_THROW(settings.load(), KoxError);
    else
        EXPECT_NO_THROW(settings.load());
    // Waits even when load threw, because the password read runs while keyringBusy is true.
    // Comparing values earlier could miss its result.
    ASSERT_TRUE(waitUntil([&] { return !settings.keyringBusy(); }));
    EXPECT_EQ(settings.values(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Load,
    ::testing::Values(
        LoadCase{"NothingStoredKeepsTheDesignState", [](SettingsStore &) {}, SettingsValues{}, false},
        LoadCase{"NonZeroTicks",
                 [](SettingsStore &s) {
                     s.writeInteger("Search show validated", 0);
                     s.writeInteger("Search hide local", 0);
                     // Any non-zero integer loads as ticked. Here 7 gives useProxy true, and 0
                     // gives false for the two search options.
                     s.writeInteger("Use Proxy", 7);
                 },
                 changed([](SettingsValues &v) {
                     v.showValidated = false;
                     v.hideLocal = false;
                     v.useProxy = true;
                 }),
                 false},
        LoadCase{"TextsAsStored",
                 [](SettingsStore &s) {
                     s.writeString("Chat nick", "Tommy");
                     // The expected values leave chatAltNick at its default, so a stored empty
                     // string loads as the same value the design state holds.
                     s.writeString("Chat alt nick", "");
                     // The port is kept as text and is not parsed, so a value that is not a number
                     // still comes back unchanged.
                     s.writeString("Proxy port", "not a number");
                     s.writeString("Proxy address", "proxy.lan");
                     s.writeString("Proxy username", "tv");
                 },
                 changed([](SettingsValues &v) {
                     v.chatNick = "Tommy";
                     v.proxyPort = "not a number";
                     v.proxyAddress = "proxy.lan";
                     v.proxyUsername = "tv";
                 }),
                 false},
        LoadCase{
            "ProtectedPassword",
            [](SettingsStore &s) { s.writeBinary("Proxy Password", kPrefix + QByteArray("pw").toHex()); },
            changed([](SettingsValues &v) { v.proxyPassword = "pw"; }), false},
        LoadCase{"PlainTextPassword", [](SettingsStore &s) { s.writeString("Proxy Password", "plain"); },
                 changed([](SettingsValues &v) { v.proxyPassword = "plain"; }), false},
        LoadCase{"ForeignPasswordIsEmpty",
                 [](SettingsStore &s) { s.writeBinary("Proxy Password", "someone else's"); },
                 SettingsValues{}, false},
        LoadCase{"WrongKindStopsThere",
                 [](SettingsStore &s) {
                     // The nick is read before the kind mismatch, so it is still applied.
                     s.writeString("Chat nick", "Tommy");
                     // "Use Proxy" is stored as text where an integer is read. Load throws here.
                     s.writeString("Use Proxy", "1");
                     // Comes after the mismatch, so it is never applied, and neither is the
                     // password on the next line.
                     s.writeString("Proxy address", "never.read");
                     s.writeBinary("Proxy Password", kPrefix + QByteArray("never").toHex());
                 },
                 changed([](SettingsValues &v) { v.chatNick = "Tommy"; }), true}),
    [](const auto &info) { return std::string(info.param.name); });

// Saves non-default values, checks the kind of each stored entry, then loads them into a fresh
// service to check they round-trip.
TEST_F(SettingsServiceTest, SaveWritesEveryValueWithItsKindAndLoadGivesThemBack)
{
    const SettingsValues saved = changed([](SettingsValues &v) {
        v.showValidated = false;
        v.hideLocal = true;
        v.chatNick = "Lance";
        v.chatAltNick = "Ken";
        v.useProxy = true;
        // Empty texts must still be written and read back as empty.
        v.proxyPort = "";
        v.proxyAddress = "a";
        v.proxyUsername = "";
        v.proxyPassword = "";
    });
    {
        SettingsService settings(std::make_unique<StandInKeyring>());
        settings.setValues(saved);
        settings.save();
    } // waits for the password's write

    // A store made without the argument is only read here.
    const SettingsStore store;
    testsupport::expectNineSettingKinds(store);
    // An empty password is still stored as protected binary. The hex of an empty text is empty, so
    // only the prefix remains.
    EXPECT_EQ(store.readBinary("Proxy Password"), kPrefix);

    SettingsService again(std::make_unique<StandInKeyring>());
    again.load();
    ASSERT_TRUE(waitUntil([&] { return !again.keyringBusy(); }));
    EXPECT_EQ(again.values(), saved);
}

// changed fires only when the values really differ. A second identical update and setValues with
// the current values add nothing, so the count stays at 1.
TEST_F(SettingsServiceTest, ChangedOnlyWhenSomethingDiffers)
{
    SettingsService settings(std::make_unique<StandInKeyring>());
    int changes = 0;
    QObject::connect(&settings, &SettingsService::changed, [&] { ++changes; });
    settings.update([](SettingsValues &v) { v.chatNick = "x"; });
    settings.update([](SettingsValues &v) { v.chatNick = "x"; });
    settings.setValues(settings.values());
    EXPECT_EQ(changes, 1);
}

// What the player does after a load that could not read the stored
// password, and the password stored after a Save.
struct UnreadCase
{
    // Names the test instance.
    const char *name;
    // Runs after the keyring is unlocked and before the Save.
    std::function<void(SettingsService &)> edit;
    // The password expected in the store after the Save, and after the load that follows it.
    QString stored;
};

class UnreadPassword : public SettingsServiceTest, public ::testing::WithParamInterface<UnreadCase>
{
};

// A failed read is reported and is no empty password: a Save keeps the
// stored one unless another was typed, and a later read that works ends it.
TEST_P(UnreadPassword, IsReportedAndOnlyATypedOneReplacesIt)
{
    // Writes a protected password that the locked keyring cannot read back.
    SettingsStore(true).writeBinary("Proxy Password", standIn("hunter2"));
    const auto locked = std::make_shared<std::atomic<bool>>(true);
    SettingsService settings(std::make_unique<LockableKeyring>(locked));
    settings.update([](SettingsValues &v) { v.proxyPassword = "typed before the load"; });
    QSignalSpy failed(&settings, &SettingsService::failed);
    settings.load();
    ASSERT_TRUE(waitUntil([&] { return !settings.keyringBusy(); }));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().first().toString(),
              "The keyring could not read the stored password: it is locked");
    // After a failed read the value is empty, but passwordUnread tells it apart from a stored
    // empty password.
    EXPECT_EQ(settings.values().proxyPassword, "");
    EXPECT_TRUE(settings.passwordUnread());

    *locked = false;
    GetParam().edit(settings);
    settings.save();
    ASSERT_TRUE(waitUntil([&] { return !settings.keyringBusy(); }));
    // The stored password stays "hunter2" unless the edit typed one. Typing and then clearing
    // still counts as typed, which gives an empty stored password.
    EXPECT_EQ(SettingsStore().readBinary("Proxy Password"), standIn(GetParam().stored));
    // The other values are written as usual even while the password is unread.
    EXPECT_EQ(SettingsStore().readString("Chat nick"), settings.values().chatNick);

    settings.load();
    ASSERT_TRUE(waitUntil([&] { return !settings.keyringBusy(); }));
    EXPECT_EQ(settings.values().proxyPassword, GetParam().stored);
    EXPECT_FALSE(settings.passwordUnread());
    // The successful load adds no second failure report.
    EXPECT_EQ(failed.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UnreadPassword,
    ::testing::Values(
        UnreadCase{"NothingChanged", [](SettingsService &) {}, "hunter2"},
        UnreadCase{"OnlyTheNick",
                   [](SettingsService &s) { s.update([](SettingsValues &v) { v.chatNick = "Tommy"; }); },
                   "hunter2"},
        UnreadCase{"ANewPassword",
                   [](SettingsService &s) { s.update([](SettingsValues &v) { v.proxyPassword = "new"; }); },
                   "new"},
        UnreadCase{"ANewPasswordErasedAgain",
                   [](SettingsService &s) {
                       // A password typed after the failed load, which a Save will write.
                       s.update([](SettingsValues &v) { v.proxyPassword = "n"; });
                       // Clearing it afterwards does not bring back the unread state. The Save
                       // stores an empty password, as the case's expected value "" shows.
                       s.update([](SettingsValues &v) { v.proxyPassword.clear(); });
                   },
                   ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
