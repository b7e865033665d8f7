#include "app/form3.h"
#include "platform/core/settingsstore.h"
#include "platform/secretstore.h"

#include <QCheckBox>
#include <QLineEdit>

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

void loadCheck(const SettingsStore &store, const QString &name, QCheckBox *box)
{
    if (store.valueExists(name))
        box->setChecked(store.readInteger(name) != 0);
}

void loadText(const SettingsStore &store, const QString &name, QLineEdit *edit)
{
    if (store.valueExists(name))
        edit->setText(store.readString(name));
}

} // namespace

void LoadSettings(TForm3 &form)
{
    const SettingsStore store;
    loadCheck(store, kShowValidated, form.cb_hideinvalid);
    loadCheck(store, kHideLocal, form.cb_hidelocal);
    loadText(store, kChatNick, form.Setchatnick);
    loadText(store, kChatAltNick, form.Setchatalt);
    loadCheck(store, kUseProxy, form.SetProxyenabled);
    loadText(store, kProxyPort, form.setProxyport);
    loadText(store, kProxyAddress, form.SetProxyaddress);
    loadText(store, kProxyUsername, form.setproxyusername);

    // The password is normally kept protected; an older plain-text value is
    // still read, and the next Save protects it. One that cannot be
    // unprotected for this user (another account's, a removed keyring
    // entry) leaves the field empty rather than showing foreign bytes.
    switch (store.kind(kProxyPassword)) {
    case SettingsStore::Kind::Missing:
        break;
    case SettingsStore::Kind::String:
        form.setproxypassword->setText(store.readString(kProxyPassword));
        break;
    default:
        form.setproxypassword->setText(unprotectSecret(store.readBinary(kProxyPassword)).value_or(QString()));
    }
}

void SaveSettings(TForm3 &form)
{
    SettingsStore store(true);
    store.writeInteger(kShowValidated, form.cb_hideinvalid->isChecked() ? 1 : 0);
    store.writeInteger(kHideLocal, form.cb_hidelocal->isChecked() ? 1 : 0);
    store.writeString(kChatNick, form.Setchatnick->text());
    store.writeString(kChatAltNick, form.Setchatalt->text());
    store.writeInteger(kUseProxy, form.SetProxyenabled->isChecked() ? 1 : 0);
    store.writeString(kProxyPort, form.setProxyport->text());
    store.writeString(kProxyAddress, form.SetProxyaddress->text());
    store.writeString(kProxyUsername, form.setproxyusername->text());
    store.writeBinary(kProxyPassword, protectSecret(form.setproxypassword->text()));
}
