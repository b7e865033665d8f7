/*
 * Checks the main window's start-up and a few of its screens. The TForm3 constructor runs the
 * whole start-up: with no stored game folder it asks through a folder dialog until isGameFolder
 * accepts the choice, stores the folder and shows the backup advice, and a cancel makes it request
 * termination. A ModalAnswerer created before the window answers each modal window that comes up,
 * and its seen() list records what appeared: file dialogs by object name, message boxes as
 * title|text. Later tests cover the page buttons and the About box.
 */
#include "app/form3.h"
#include "app/form4.h"
#include "modalanswerer.h"
#include "platform/core/settingsstore.h"
#include "programfolders.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using testsupport::TempFolder;
using testsupport::writeFile;

namespace {

// Written as title|text, the form in which the answerer records a message box.
const QString kBackupAdvice =
    QStringLiteral("KOXM|Now you have selected which directory your GTAVC is installed in its a good idea to "
                   "make a backup of "
                   "this folder (a big zip file will do) so you can easily restore it if you need to.");

// Starts without a stored game folder; the game's file is named in upper
// case, as a copy from another system may have it.
class MainWindowTest : public ProgramFolders
{
protected:
    MainWindowTest() : ProgramFolders(false) {}

    void SetUp() override
    {
        ProgramFolders::SetUp();
        // The later tests still accept this folder, so the game file must be found even when its
        // name is in upper case.
        QFile::rename(game.file("gta-vc.exe"), game.file("GTA-VC.EXE"));
    }

    // Stores the folder under "GTA Path" as an earlier run would have, so the next window starts
    // without asking.
    void storeGamePath(const QString &path) { SettingsStore(true).writeString("GTA Path", path); }

    // Every dialog of the start-up runs inside this constructor, so the answerer must be set up
    // before it is called.
    std::unique_ptr<TForm3> createWindow() { return std::make_unique<TForm3>(program.path()); }

    TempFolder notGame;
};

// An empty folder cancels the dialog; otherwise the parent folder is opened and the last part of
// the name is typed.
void chooseFolder(QWidget *widget, const QString &folder)
{
    auto *dialog = qobject_cast<QFileDialog *>(widget);
    ASSERT_NE(dialog, nullptr);
    if (folder.isEmpty()) {
        dialog->reject();
        return;
    }
    // Type the name as a player would: the dialog's own selection of a path
    // depends on its folder model having been read.
    const QFileInfo info(folder);
    dialog->setDirectory(info.absolutePath());
    auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameEdit, nullptr);
    nameEdit->setText(info.fileName());
    QMetaObject::invokeMethod(dialog, "accept"); // as the OK button runs it
}

} // namespace

TEST_F(MainWindowTest, FirstStartAsksUntilAGameFolderIsChosen)
{
    // The first answer has no game in it, so the dialog comes back; the second is the game folder.
    // takeFirst uses one answer per dialog.
    QStringList answers{notGame.path(), game.path()};
    ModalAnswerer answerer([&](QWidget *modal) {
        if (qobject_cast<QFileDialog *>(modal)) {
            EXPECT_EQ(modal->windowTitle(), "Select GTA Vice Folder");
            chooseFolder(modal, answers.takeFirst());
        } else {
            ModalAnswerer::acceptBox(modal);
        }
    });
    auto form = createWindow();

    // Two folder dialogs, then the backup advice once, only after a valid folder.
    EXPECT_EQ(answerer.seen(), QStringList({"FolderBrowser1", "FolderBrowser1", kBackupAdvice}));
    EXPECT_FALSE(form->terminateRequested());
    EXPECT_EQ(form->GamePath, game.path());
    EXPECT_EQ(SettingsStore().readString("GTA Path"), game.path());
    EXPECT_EQ(form->windowTitle(), "Pelmora v1.0");
    EXPECT_EQ(form->KoxDir, program.path() + "/mods/kox/");
    EXPECT_EQ(form->YilDir, program.path() + "/mods/yil/");
    EXPECT_TRUE(form->TempDir.endsWith('/'));
    // The first rebuild of the local mod list runs off the GUI thread.
    EXPECT_EQ(form->LoadingFlag, -1);
    EXPECT_TRUE(waitUntil([&] { return form->LoadingFlag == 0; }));
}

// On Linux the game lives in a Wine prefix below a hidden folder.
TEST_F(MainWindowTest, AGameFolderInsideADotFolderIsShownAndCanBeTyped)
{
    // Documents is a visible folder for the listing to show; the game sits below the hidden .wine
    // folder.
    TempFolder home;
    QDir().mkpath(home.file("Documents"));
    const QString vice = home.file(".wine/drive_c/Games/Vice");
    writeFile(vice + "/gta-vc.exe", "MZ");
    bool chooseEnabled = false;
    bool dotFolderListed = false;
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            ModalAnswerer::acceptBox(modal);
            return;
        }
        auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
        auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QPushButton *choose = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!list || !nameEdit || !choose) {
            ADD_FAILURE() << "the folder dialog's list, name field or Choose button is missing";
            dialog->reject();
            return;
        }
        dialog->setDirectory(home.path());
        // Looks through the rows under the list's root for an entry with exactly this name.
        const auto listed = [&](const QString &name) {
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row)
                if (list->model()->index(row, 0, root).data().toString() == name)
                    return true;
            return false;
        };
        // Once the folder is read, its hidden entries are known to the
        // dialog too: a typed path through them must still count.
        EXPECT_TRUE(waitUntil([&] { return listed("Documents"); }));
        // The result is kept rather than asserted here, so the dialog is still answered and closed
        // whatever it is.
        dotFolderListed = waitUntil([&] { return listed(".wine"); });

        nameEdit->clear();
        // The whole absolute path, hidden folder included, is typed key by key.
        QTest::keyClicks(nameEdit, vice);
        chooseEnabled = waitUntil([&] { return choose->isEnabled(); });
        // If Choose never becomes enabled the dialog is rejected, so the constructor returns and
        // the checks below fail instead of the test hanging.
        if (chooseEnabled)
            QTest::mouseClick(choose, Qt::LeftButton);
        else
            dialog->reject();
    });
    auto form = createWindow();

    EXPECT_TRUE(dotFolderListed);
    EXPECT_TRUE(chooseEnabled);
    EXPECT_EQ(answerer.seen(), QStringList({"FolderBrowser1", kBackupAdvice}));
    EXPECT_EQ(form->GamePath, vice);
    EXPECT_EQ(SettingsStore().readString("GTA Path"), vice);
}

TEST_F(MainWindowTest, CancelEndsTheProgramAndTheNextStartAsksAgain)
{
    {
        // The very first dialog is cancelled.
        ModalAnswerer answerer([](QWidget *modal) { chooseFolder(modal, QString()); });
        auto form = createWindow();
        EXPECT_TRUE(form->terminateRequested());
        EXPECT_EQ(answerer.seen(), QStringList({"FolderBrowser1"}));
    }
    // A cancel stores no folder, so the next start must ask again.
    EXPECT_FALSE(SettingsStore().valueExists("GTA Path"));

    ModalAnswerer answerer([&](QWidget *modal) {
        if (qobject_cast<QFileDialog *>(modal))
            chooseFolder(modal, game.path());
        else
            ModalAnswerer::acceptBox(modal);
    });
    auto form = createWindow();
    EXPECT_EQ(answerer.seen(), QStringList({"FolderBrowser1", kBackupAdvice}));
}

TEST_F(MainWindowTest, LaterStartUsesTheStoredFolderWithoutAsking)
{
    storeGamePath(game.path());
    // Any modal window would be closed; an empty seen() shows none came up.
    ModalAnswerer answerer([](QWidget *modal) { modal->close(); });
    auto form = createWindow();
    EXPECT_TRUE(answerer.seen().isEmpty());
    EXPECT_EQ(form->GamePath, game.path());
    EXPECT_EQ(SettingsStore().readString("GTA Path"), game.path());
}

TEST_F(MainWindowTest, AFileNamedLikeTheGameIsNotEnough)
{
    // A folder of that name does not make a game folder.
    QDir().mkpath(notGame.file("gta-vc.exe"));
    EXPECT_FALSE(isGameFolder(notGame.path()));
    EXPECT_TRUE(isGameFolder(game.path()));
}

TEST_F(MainWindowTest, MissingPackageFolderStillLoadsTheSettings)
{
    storeGamePath(game.path());
    SettingsStore(true).writeString("Chat nick", "Tommy");
    // With the mods/kox folder gone, one box titled "KOX Manager" is expected, yet the stored chat
    // nick must still be loaded.
    QDir(program.file("mods/kox")).removeRecursively();
    ModalAnswerer answerer(ModalAnswerer::acceptBox);
    auto form = createWindow();
    ASSERT_EQ(answerer.seen().size(), 1);
    EXPECT_TRUE(answerer.seen().first().startsWith("KOX Manager|")) << answerer.seen().first().toStdString();
    EXPECT_EQ(form->Setchatnick->text(), "Tommy");
}

TEST_F(MainWindowTest, PageButtonsShowOnePageAndStayDownOneAtATime)
{
    storeGamePath(game.path());
    auto form = createWindow();
    form->show();
    // Both lists use object names; the buttons' object names are SpeedButtonN rather than their
    // member names.
    const auto visiblePages = [&] {
        QStringList names;
        for (QWidget *page : {form->managepanel, form->downloadpanel, form->IRCPanel, form->Settingpanel})
            if (page->isVisible())
                names << page->objectName();
        return names;
    };
    const auto downButtons = [&] {
        QStringList names;
        for (QToolButton *button :
             {form->manageButton, form->downloadButton, form->chatButton, form->settingsButton})
            if (button->isChecked())
                names << button->objectName();
        return names;
    };
    // The manage page is the one shown, with its button down, right after start-up.
    EXPECT_EQ(visiblePages(), QStringList({"managepanel"}));
    EXPECT_EQ(downButtons(), QStringList({"SpeedButton6"}));

    form->settingsButton->click();
    EXPECT_EQ(visiblePages(), QStringList({"Settingpanel"}));
    EXPECT_EQ(downButtons(), QStringList({"SpeedButton4"}));

    form->manageButton->click();
    EXPECT_EQ(visiblePages(), QStringList({"managepanel"}));
    EXPECT_EQ(downButtons(), QStringList({"SpeedButton6"}));
    // Switching pages must leave the window at 777x443.
    EXPECT_EQ(form->size(), QSize(777, 443));
}

TEST_F(MainWindowTest, AboutBoxShowsTheVersion)
{
    storeGamePath(game.path());
    auto form = createWindow();
    TForm4 about(form.get());
    // Only the About window is attached; the other three are null.
    form->attachWindows(&about, nullptr, nullptr, nullptr);
    QString label;
    ModalAnswerer answerer([&](QWidget *modal) {
        // The modal window must be this About box; clicking SpeedButton1 then closes it.
        EXPECT_EQ(modal, &about);
        label = about.Label2->text();
        about.SpeedButton1->click();
    });
    form->aboutButton->click();
    EXPECT_EQ(label, "Version: 1.0");
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_FALSE(about.isVisible());
}

TEST_F(MainWindowTest, AboutBoxShowsItsPictureAndDonateLeftOfOk)
{
    TForm4 about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, testsupport::windowShownMs));
    // The About window is expected at 305x378.
    EXPECT_EQ(about.size(), QSize(305, 378));
    const auto *picture = about.findChild<QLabel *>("Image1");
    ASSERT_NE(picture, nullptr);
    EXPECT_GE(picture->pixmap().width(), 64);
    // SpeedButton2 must end left of SpeedButton1, and SpeedButton1 must sit below the version
    // label.
    EXPECT_LT(about.SpeedButton2->geometry().right(), about.SpeedButton1->geometry().left());
    EXPECT_GT(about.SpeedButton1->geometry().top(), about.Label2->geometry().bottom());
    // Flat buttons without a frame: the picture marks them as buttons.
    EXPECT_FALSE(about.SpeedButton1->icon().isNull());
    EXPECT_FALSE(about.SpeedButton2->icon().isNull());
}
