#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "installer/cartable.h"
#include "installer/ui/mainwindowlink.h"
#include <optional>

class DownloadPage;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TExtPanel;
class TImageList;
class TFileListBox;
class TfisFileNotification;
class TForm4;
class TForm6;
class TForm7;
class Tdebug;

// KOXM's main window: the page bar on the left and the four pages, plus
// the hidden package file list and the folder watch. Its public fields are
// what the rest of the program shares: the game folder and the working
// folders, set once while the window is created.
class TForm3 : public QWidget, public MainWindowLink
{
    Q_OBJECT
public:
    // `programFolder` is the folder of the running executable (tests give
    // their own); the window's creation runs FormCreate to its end.
    explicit TForm3(const QString &programFolder, QWidget *parent = nullptr);
    ~TForm3() override;

    // Page bar.
    QWidget *Panel2 = nullptr;
    QWidget *Panel6 = nullptr;
    QToolButton *SpeedButton6 = nullptr; // Manage
    QToolButton *SpeedButton1 = nullptr; // Download
    QToolButton *SpeedButton2 = nullptr; // Chat
    QToolButton *SpeedButton4 = nullptr; // Settings
    QToolButton *SpeedButton3 = nullptr; // Play Vice
    QToolButton *SpeedButton5 = nullptr; // About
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
    QToolButton *SpeedButton7 = nullptr; // Save
    QToolButton *SpeedButton8 = nullptr; // Cancel

    // ---- Manage page: the local mod list and the install front-end ----
    QToolButton *installButton = nullptr;
    QToolButton *uninstallButton = nullptr;
    QToolButton *deleteButton = nullptr;
    QTreeWidget *localmodslist = nullptr;
    TImageList *ImageList1 = nullptr;
    // Columns of localmodslist; the file name column is hidden and names the
    // package every action on a row works on.
    enum LocalModsColumn {
        ColumnTitle,
        ColumnVersion,
        ColumnType,
        ColumnInstalledAs,
        ColumnDescription,
        ColumnAuthor,
        ColumnFileName,
        LocalModsColumnCount
    };
    // Which car models the installed car mods have taken (-1 free, 0 taken),
    // recomputed by every rebuild of the list.
    TCarFree CarFree{};
    // True when the package file `fileName` (no folder) has its uninstall
    // container in YilDir.
    bool modinstalled(const QString &fileName) const;
    // The selected row, or null when none is.
    QTreeWidgetItem *selectedModRow() const;
    // The background of a row of localmodslist: alternating light rows,
    // pure blue for a row that is selected without having the focus.
    static QColor localmodslistDrawItem(int row, bool selected, bool focused);
    // ---- end of the Manage page ----

    // Download page: the online catalogue (app/downloadpage.h).
    DownloadPage *downloadPage = nullptr;

    // Hidden helpers.
    TFileListBox *koxlist = nullptr;
    TfisFileNotification *fn1 = nullptr;

    // Shared state, set by FormCreate.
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

    // What the installer's windows use.
    QWidget *mainWindow() override { return this; }
    int loadingFlag() const override { return LoadingFlag; }
    void rereadPackages() override;
    QString gamePath() const override { return GamePath; }
    QString yilDir() const override { return YilDir; }
    QString tempDir() const override { return TempDir; }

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
    void koxlistChange();
    void fn1DirectoryChanged();
    // Manage page.
    void localmodslistClick();
    void localmodslistChange();
    void localmodslistDblClick();
    void localmodslistKeyDown(int key);
    void deleteButtonClick();
    void deleteselectedmod();
    void installButtonClick();
    void uninstallButtonClick();

private:
    void FormCreate();
    void buildPageBar();
    void buildSettingsPage();
    void showPage(QWidget *page);
    std::optional<QString> askForGameFolder(const QString &startFolder);

    // Manage page.
    void buildManagePage();
    void rebuildLocalMods();
    void setManageButtons();
    void sortLocalMods();
    bool gameIsRunning(const QString &action);
    void installCarMod(const QString &fileName);
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool m_rebuilding = false;
    // The package list was re-read while a rebuild ran: one more follows.
    bool m_rebuildAgain = false;
    // The folder changed while a rebuild ran: it is read again afterwards.
    bool m_rereadAfterRebuild = false;

    QString m_programFolder;
    bool m_terminate = false;
};

// A regular file named gta-vc.exe (any case) in `folder`.
bool isGameFolder(const QString &folder);

// Fill the Settings page of `form` from the settings store, and write it
// back. Errors (a value of the wrong kind, a failed write) are thrown.
void LoadSettings(TForm3 &form);
void SaveSettings(TForm3 &form);
