#pragma once

#include "services/workingfolders.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class DownloadPage;
class ManagePage;
class ModLibrary;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QToolButton;
class SecretProtector;
class SettingsService;
class ChatPage;
class IrcSession;
class TExtPanel;
class TImageList;
class TfisFileNotification;
class TForm2;
class TForm4;
class TForm6;
class TForm7;
class Tdebug;

// KOXM's main window: the page bar on the left and the four pages. The
// pages work on services handed to them: the settings, the mod library and
// the working folders; the public fields name the game folder and the
// working folders as set once while the window is created.
class TForm3 : public QWidget
{
    Q_OBJECT
public:
    // `programFolder` is the folder of the running executable (tests give
    // their own); the window's creation runs FormCreate to its end.
    explicit TForm3(const QString &programFolder, QWidget *parent = nullptr);
    // With another keeper of the proxy password than the desktop keyring.
    TForm3(const QString &programFolder, std::unique_ptr<SecretProtector> secrets, QWidget *parent = nullptr);
    ~TForm3() override;

    // Page bar.
    QWidget *pageBar = nullptr;            // Panel2
    QWidget *pageBarHeading = nullptr;     // Panel6, "Shortcuts"
    QToolButton *manageButton = nullptr;   // SpeedButton6
    QToolButton *downloadButton = nullptr; // SpeedButton1
    QToolButton *chatButton = nullptr;     // SpeedButton2
    QToolButton *settingsButton = nullptr; // SpeedButton4
    QToolButton *playButton = nullptr;     // SpeedButton3, "Play Vice"
    QToolButton *aboutButton = nullptr;    // SpeedButton5
    QButtonGroup *pageButtons = nullptr;

    // Pages.
    QWidget *managepanel = nullptr;
    QWidget *downloadpanel = nullptr;
    QWidget *IRCPanel = nullptr;
    QWidget *Settingpanel = nullptr;
    TExtPanel *ExtPanel1 = nullptr;
    TExtPanel *ExtPanel2 = nullptr;
    TExtPanel *ExtPanel3 = nullptr;
    TExtPanel *ExtPanel4 = nullptr;

    // Chat page: the IRC session and the controls that show it.
    IrcSession *IRC = nullptr;
    ChatPage *chatPage = nullptr;

    // The settings every page reads; the Settings page shows and edits them.
    SettingsService *settings = nullptr;

    // Settings page.
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QCheckBox *cb_hideinvalid = nullptr;
    QCheckBox *cb_hidelocal = nullptr;
    QLineEdit *Setchatnick = nullptr;
    QLineEdit *Setchatalt = nullptr;
    QCheckBox *SetProxyenabled = nullptr;
    QLineEdit *setProxyport = nullptr;
    QLineEdit *SetProxyaddress = nullptr;
    QLineEdit *setproxyusername = nullptr;
    QLineEdit *setproxypassword = nullptr;
    QToolButton *saveSettingsButton = nullptr;   // SpeedButton7
    QToolButton *cancelSettingsButton = nullptr; // SpeedButton8

    // The local mods and the Manage page over them.
    ModLibrary *library = nullptr;
    ManagePage *managePage = nullptr;
    // The state pictures the Manage and Download lists share.
    TImageList *ImageList1 = nullptr;
    // Download page: the online catalogue (app/downloadpage.h).
    DownloadPage *downloadPage = nullptr;
    // The library's watch on the mods folder.
    TfisFileNotification *fn1 = nullptr;

    // Shared state, set by FormCreate. LoadingFlag is -1 while the local
    // mod list is being rebuilt, else 0.
    qint32 LoadingFlag = 0;
    QString TempDir;
    QString KoxDir;
    QString YilDir;
    QString GamePath;

    // The windows made after this one at program start, all living until
    // the program ends: the about box, the install log, the installer's
    // progress window and the car choice.
    void attachWindows(TForm4 *about, Tdebug *log, TForm6 *installer, TForm7 *carChoice);
    TForm4 *Form4 = nullptr;
    Tdebug *debug = nullptr;
    TForm6 *Form6 = nullptr;
    TForm7 *Form7 = nullptr;
    // The download dialog, made right after this window.
    void setDownloadDialog(TForm2 *dialog);

    // True when the player cancelled the game folder choice: the program
    // ends as soon as start-up reaches the event loop.
    bool terminateRequested() const { return m_terminate; }

    static QString GetBuildInfo();

public Q_SLOTS:
    void SpeedButton6Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton4Click();
    void SpeedButton3Click();
    void SpeedButton5Click();
    void SpeedButton7Click();
    void SpeedButton8Click();

private:
    void FormCreate();
    void buildPageBar();
    void buildSettingsPage();
    void bindSettingsPage();
    void showSettings();
    void loadSettings();
    void showPage(QWidget *page);
    std::optional<QString> askForGameFolder(const QString &startFolder);

    QString m_programFolder;
    WorkingFolders m_folders;
    QString m_tempFolderError;
    bool m_terminate = false;
};

// A regular file named gta-vc.exe (any case) in `folder`.
bool isGameFolder(const QString &folder);

// Fill the Settings page of `form` from the settings store, and write it
// back. Errors (a value of the wrong kind, a failed write) are thrown; the
// password follows through the keyring thread, and its failures reach the
// default error box.
void LoadSettings(TForm3 &form);
void SaveSettings(TForm3 &form);
