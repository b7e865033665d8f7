/*
 * Tests of the settings page in the main window. Each test builds a window on the folders the
 * fixture prepares, waits until the settings object's keyring is no longer busy, then works the
 * page's widgets and buttons. It checks the result against the widgets themselves or against a
 * fresh SettingsStore. pageOf and setPage read and fill all nine page values as one PageState, so
 * a whole page can be compared or set in one step. Tests that write to SettingsStore before
 * createWindow decide what loading finds at startup.
 */
#include "app/form3.h"
#include "modalanswerer.h"
#include "platform/core/error.h"
#include "platform/core/settingsstore.h"
#include "programfolders.h"
#include "services/settings.h"
#include "storedkinds.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

class SettingsPageTest : public ProgramFolders
{
protected:
    // The window with the keyring's answers in: the password comes from the
    // keyring after the window is up.
    std::unique_ptr<TForm3> createWindow()
    {
        auto form = std::make_unique<TForm3>(program.path());
        // Without this wait, a test could read the password field before the keyring's answer has
        // filled it.
        settle(*form);
        return form;
    }

    static void settle(TForm3 &form)
    {
        // EXPECT rather than ASSERT: a keyring that stays busy past the wait records a failure,
        // but the test goes on.
        EXPECT_TRUE(waitUntil([&] { return !form.settings->keyringBusy(); }));
    }
};

// Fields are declared in the order pageOf and the brace literals in the tests fill them: the three
// check boxes first, then the six texts.
struct PageState
{
    bool validated, hideLocal, useProxy;
    QString nick, altNick, port, address, username, password;
    // The defaulted comparison compares member by member, so EXPECT_EQ checks a whole page at
    // once.
    bool operator==(const PageState &) const = default;
};

PageState pageOf(const TForm3 &form)
{
    // The port is read as text, which is why a fresh page compares as the string "0" and not as a
    // number.
    return {
        form.cb_hideinvalid->isChecked(), form.cb_hidelocal->isChecked(), form.SetProxyenabled->isChecked(),
        form.Setchatnick->text(),         form.Setchatalt->text(),        form.setProxyport->text(),
        form.SetProxyaddress->text(),     form.setproxyusername->text(),  form.setproxypassword->text()};
}

void setPage(TForm3 &form, const PageState &state)
{
    form.cb_hideinvalid->setChecked(state.validated);
    form.cb_hidelocal->setChecked(state.hideLocal);
    form.SetProxyenabled->setChecked(state.useProxy);
    form.Setchatnick->setText(state.nick);
    form.Setchatalt->setText(state.altNick);
    form.setProxyport->setText(state.port);
    form.SetProxyaddress->setText(state.address);
    form.setproxyusername->setText(state.username);
    form.setproxypassword->setText(state.password);
}

} // namespace

TEST_F(SettingsPageTest, FirstStartShowsTheDesignState)
{
    auto form = createWindow();
    EXPECT_EQ(pageOf(*form), (PageState{true, true, false, "", "", "0", "", "", ""}));
    EXPECT_EQ(form->setproxypassword->echoMode(), QLineEdit::Password);
    form->setproxypassword->setText(QStringLiteral("s3cret"));
    // In Password echo mode, the display shows one mask character for each character typed: six
    // for "s3cret".
    EXPECT_EQ(form->setproxypassword->displayText(), QStringLiteral("******"));
}

TEST_F(SettingsPageTest, SaveWritesAllNineValuesWithTheirKinds)
{
    auto form = createWindow();
    // All false and empty, so the save must store zeros and empty strings rather than skip them.
    setPage(*form, {false, false, false, "", "", "", "", "", ""});
    form->saveSettingsButton->click();
    // Saving the password goes through the keyring, so the test waits again before reading the
    // store.
    settle(*form);

    const SettingsStore store;
    testsupport::expectNineSettingKinds(store);
    EXPECT_EQ(store.readInteger("Search show validated"), 0);
    EXPECT_EQ(store.readString("Proxy port"), "");
}

TEST_F(SettingsPageTest, SavedValuesComeBackOnCancelAndAtTheNextStart)
{
    // A password that appears nowhere else, so it can be searched for in the settings file below.
    const PageState saved{false, true, true, "Tommy", "Lance", "8080", "proxy.local", "tv", "s3cr3t-pw"};
    {
        auto form = createWindow();
        setPage(*form, saved);
        form->saveSettingsButton->click();
        setPage(*form, {true, false, false, "x", "y", "1", "z", "u", "other"});
        // Cancel reloads what was saved and replaces the edits made just above. The wait lets the
        // keyring return the saved password.
        form->cancelSettingsButton->click();
        settle(*form);
        EXPECT_EQ(pageOf(*form), saved);
    }
    // The first window is destroyed at the end of the block above, so this start reads only what
    // was stored.
    auto form = createWindow();
    EXPECT_EQ(pageOf(*form), saved);

    // The password never stands in the settings file.
    const QByteArray file = testsupport::readFile(SettingsStore::filePath());
    EXPECT_FALSE(file.contains("s3cr3t-pw"));
    // Also rules out the password being stored as hex text. Lowering the file matches hex digits
    // written in either case.
    EXPECT_FALSE(file.toLower().contains(QByteArray("s3cr3t-pw").toHex()));
}

// With nothing saved there is nothing to reload, so Cancel leaves the edited values in place.
TEST_F(SettingsPageTest, CancelWithNothingSavedKeepsTheChange)
{
    auto form = createWindow();
    form->Setchatnick->setText("Changed");
    form->cb_hidelocal->setChecked(false);
    form->cancelSettingsButton->click();
    EXPECT_EQ(form->Setchatnick->text(), "Changed");
    EXPECT_FALSE(form->cb_hidelocal->isChecked());
}

TEST_F(SettingsPageTest, PlainTextPasswordIsReadThenProtectedOnSave)
{
    // A plain string under the password key, as a store written without protection would hold it.
    SettingsStore(true).writeString("Proxy Password", "old-plain");
    auto form = createWindow();
    EXPECT_EQ(form->setproxypassword->text(), "old-plain");
    form->saveSettingsButton->click();
    settle(*form);
    // After saving, the same key holds a binary value, and the plain text is gone from the file.
    EXPECT_EQ(SettingsStore().kind("Proxy Password"), SettingsStore::Kind::Binary);
    EXPECT_FALSE(testsupport::readFile(SettingsStore::filePath()).contains("old-plain"));
    auto again = createWindow();
    EXPECT_EQ(again->setproxypassword->text(), "old-plain");
}

TEST_F(SettingsPageTest, UnreadableProtectedPasswordLeavesTheFieldEmpty)
{
    // The length is given so all nine bytes are written. The value cannot be turned back into a
    // password.
    SettingsStore(true).writeBinary("Proxy Password", QByteArray("\x01\x02garbage", 9));
    auto form = createWindow();
    EXPECT_EQ(form->setproxypassword->text(), "");
}

TEST_F(SettingsPageTest, ZeroUnticksAndAWrongKindStopsLoading)
{
    // A stored 0 for this box leaves it unticked at startup.
    SettingsStore(true).writeInteger("Search show validated", 0);
    {
        auto form = createWindow();
        EXPECT_FALSE(form->cb_hideinvalid->isChecked());
    }

    // A string where a number belongs: the values before it are read, the
    // ones after keep their state, and the error reaches the default box.
    SettingsStore store(true);
    store.writeString("Chat nick", "Tommy");
    // "Use Proxy" is stored as a string where loading expects a number.
    store.writeString("Use Proxy", "1");
    store.writeString("Proxy address", "never.read");
    ModalAnswerer answerer(ModalAnswerer::acceptBox);
    auto form = createWindow();
    // ModalAnswerer accepts the box and records its title and text joined by '|'.
    EXPECT_EQ(answerer.seen(), QStringList({"KOX Manager|Invalid data type for 'Use Proxy'"}));
    EXPECT_EQ(form->Setchatnick->text(), "Tommy");
    EXPECT_EQ(form->SetProxyaddress->text(), "");
    form->Setchatnick->setText("x");
    // Called directly, LoadSettings throws instead of showing a box. The nick read before the bad
    // key still replaces the edit, so "x" becomes "Tommy".
    EXPECT_THROW(LoadSettings(*form), KoxError);
    EXPECT_EQ(form->Setchatnick->text(), "Tommy");
}

TEST_F(SettingsPageTest, EditsLineUpAndTheButtonsStandRightOfTheGroups)
{
    auto form = createWindow();
    form->show();
    // Opens the settings page so its widgets are laid out before positions are compared.
    form->settingsButton->click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), testsupport::windowShownMs));
    // The x position in the form's coordinates, so edits in different group boxes can be compared.
    const auto left = [&](QWidget *widget) { return widget->mapTo(form.get(), QPoint(0, 0)).x(); };
    for (QLineEdit *edit : {form->Setchatalt, form->setProxyport, form->SetProxyaddress,
                            form->setproxyusername, form->setproxypassword})
        EXPECT_EQ(left(edit), left(form->Setchatnick)) << edit->objectName().toStdString();

    // The right edge of GroupBox3. Both buttons must start past it.
    const int groupsRight = left(form->GroupBox3) + form->GroupBox3->width();
    EXPECT_GT(left(form->saveSettingsButton), groupsRight);
    EXPECT_EQ(left(form->cancelSettingsButton), left(form->saveSettingsButton));
    EXPECT_LT(form->saveSettingsButton->mapTo(form.get(), QPoint(0, 0)).y(),
              form->cancelSettingsButton->mapTo(form.get(), QPoint(0, 0)).y());
    // Flat buttons without a frame: the picture marks them as buttons.
    EXPECT_FALSE(form->saveSettingsButton->icon().isNull());
    EXPECT_FALSE(form->cancelSettingsButton->icon().isNull());
}
