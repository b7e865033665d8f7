// The Settings page over the settings service: every edit goes to the
// service at once, and every value the service gets shows on the page.

#include "services/settings.h"
#include "app/form3.h"
#include "app/messagebox.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

void bindCheck(TForm3 *form, SettingsService *settings, QCheckBox *box, bool SettingsValues::*field)
{
    QObject::connect(box, &QCheckBox::toggled, form, [settings, field](bool checked) {
        settings->update([&](SettingsValues &values) { values.*field = checked; });
    });
}

void bindText(TForm3 *form, SettingsService *settings, QLineEdit *edit, QString SettingsValues::*field)
{
    QObject::connect(edit, &QLineEdit::textChanged, form, [settings, field](const QString &text) {
        settings->update([&](SettingsValues &values) { values.*field = text; });
    });
}

void showText(QLineEdit *edit, const QString &text)
{
    // Setting the same text again would move the cursor of an edit in use.
    if (edit->text() != text)
        edit->setText(text);
}

} // namespace

void TForm3::bindSettingsPage()
{
    showSettings();
    bindCheck(this, settings, cb_hideinvalid, &SettingsValues::showValidated);
    bindCheck(this, settings, cb_hidelocal, &SettingsValues::hideLocal);
    bindText(this, settings, Setchatnick, &SettingsValues::chatNick);
    bindText(this, settings, Setchatalt, &SettingsValues::chatAltNick);
    bindCheck(this, settings, SetProxyenabled, &SettingsValues::useProxy);
    bindText(this, settings, setProxyport, &SettingsValues::proxyPort);
    bindText(this, settings, SetProxyaddress, &SettingsValues::proxyAddress);
    bindText(this, settings, setproxyusername, &SettingsValues::proxyUsername);
    bindText(this, settings, setproxypassword, &SettingsValues::proxyPassword);
    connect(settings, &SettingsService::changed, this, &TForm3::showSettings);
    connect(settings, &SettingsService::passwordRequested, this, &TForm3::showSettings);
    connect(settings, &SettingsService::passwordLoaded, this, &TForm3::showSettings);
    connect(settings, &SettingsService::failed, this,
            [](const QString &message) { showDefaultError(message); });
}

void TForm3::showSettings()
{
    const SettingsValues &values = settings->values();
    cb_hideinvalid->setChecked(values.showValidated);
    cb_hidelocal->setChecked(values.hideLocal);
    showText(Setchatnick, values.chatNick);
    showText(Setchatalt, values.chatAltNick);
    SetProxyenabled->setChecked(values.useProxy);
    showText(setProxyport, values.proxyPort);
    showText(SetProxyaddress, values.proxyAddress);
    showText(setproxyusername, values.proxyUsername);
    showText(setproxypassword, values.proxyPassword);
    // An edit made before the stored password arrives would be overwritten
    // by it.
    setproxypassword->setEnabled(!settings->passwordPending());
    // Empty, the field would pass for an empty password; Save keeps the
    // stored one unless another is typed.
    setproxypassword->setPlaceholderText(
        settings->passwordUnread() ? QStringLiteral("The stored password could not be read") : QString());
}

void TForm3::loadSettings()
{
    try {
        LoadSettings(*this);
    } catch (const std::exception &error) {
        showDefaultError(error);
    }
}

void LoadSettings(TForm3 &form)
{
    form.settings->load();
}

void SaveSettings(TForm3 &form)
{
    form.settings->save();
}
