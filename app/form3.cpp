/*
 * Builds and runs the main window: a fixed-width bar of six shortcut buttons on the left and four
 * stacked pages, each headed by a coloured title bar. The constructor creates the settings
 * service, the mod library, and the manage, settings, chat and download pages in the order they
 * depend on each other, then calls FormCreate. FormCreate finds the game folder in the stored
 * settings or by asking, checks the working folders, starts the library's scan and folder watch,
 * and loads the settings whatever fails before that. showPage keeps one page visible, chosen from
 * the bar buttons. The about box and the download dialog are handed in later, through
 * attachWindows and setDownloadDialog.
 */
#include "app/form3.h"

#include "app/download/form2.h"
#include "app/downloadpage.h"
#include "app/extpanel.h"
#include "app/form4.h"
#include "app/imagelist.h"
#include "app/managepage.h"
#include "app/messagebox.h"
#include "chat/ui/chatpage.h"
#include "platform/core/codepage1252.h"
#include "platform/core/error.h"
#include "platform/core/gamepath.h"
#include "platform/core/settingsstore.h"
#include "platform/outersize.h"
#include "platform/passwordecho.h"
#include "platform/programstart.h"
#include "platform/tempfolder.h"
#include "platform/windowlookup.h"
#include "services/modlibrary.h"
#include "services/settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The settings value that holds the game folder. FormCreate reads it and writes it back once a
// folder is kept.
const QString kGamePathValue = QStringLiteral("GTA Path");

// The button is 61×53 and sits centred in the 77-pixel bar, which has 2-pixel margins. The caption
// goes under a 24-pixel standard icon.
QToolButton *makeBarButton(QWidget *parent, const char *name, const QString &caption,
                           QStyle::StandardPixmap icon)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(caption);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFixedSize(61, 53);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    button->setFont(font);
    return button;
}

// titleBar is an out parameter, so the caller's member points at the bar placed at the top of the
// new page.
QWidget *makePage(QWidget *parent, const char *name, TExtPanel *&titleBar, const QString &caption,
                  const QColor &color)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop); // a page with nothing that grows keeps its bar on top
    titleBar = new TExtPanel(caption, color, page);
    layout->addWidget(titleBar);
    return page;
}

} // namespace

// An empty folder is never a game folder. The check needs joinGamePath to give a path and that
// path to be an existing file, not a folder.
bool isGameFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const auto exe = joinGamePath(folder, QStringLiteral("gta-vc.exe"));
    return exe && QFileInfo(*exe).isFile();
}

// Uses keyringProtector() for the stored secrets. The other constructor takes any protector.
TForm3::TForm3(const QString &programFolder, QWidget *parent)
    : TForm3(programFolder, keyringProtector(), parent)
{
}

TForm3::TForm3(const QString &programFolder, std::unique_ptr<SecretProtector> secrets, QWidget *parent)
    : QWidget(parent), m_programFolder(programFolder), m_folders(WorkingFolders::forProgram(programFolder))
{
    // The pages get the folders as they are built; a temporary folder that
    // cannot be made fails creation at its own step below.
    try {
        // A failure here is only recorded. FormCreate throws it again after the game folder
        // question, so creation continues until the pages exist.
        m_folders.temp = GetTempDir();
    } catch (const KoxError &error) {
        m_tempFolderError = error.message();
    }
    setObjectName(QStringLiteral("Form3"));
    // Created before any page, because bindSettingsPage and DownloadPage both use it.
    settings = new SettingsService(std::move(secrets), this);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    setOuterSize(this, QSize(777, 443), true);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2); // the gap Panel3 keeps between the bar and the pages
    buildPageBar();
    layout->addWidget(pageBar);

    auto *pages = new QWidget(this);
    auto *stack = new QStackedLayout(pages);
    // With StackAll the layout shows every page at once. Which page is visible is decided only by
    // showPage, which hides all but one.
    stack->setStackingMode(QStackedLayout::StackAll);
    managepanel =
        makePage(pages, "managepanel", ExtPanel1, QStringLiteral("  Manage Mods"), QColor(0, 0, 255));
    downloadpanel =
        makePage(pages, "downloadpanel", ExtPanel2, QStringLiteral("  Download Mods"), QColor(0, 128, 0));
    IRCPanel = makePage(pages, "IRCPanel", ExtPanel3, QStringLiteral("  Chat Online"), QColor(0, 0, 255));
    Settingpanel =
        makePage(pages, "Settingpanel", ExtPanel4, QStringLiteral("  Settings"), QColor(255, 0, 0));
    // Added in the same order as the bar's page buttons.
    for (QWidget *page : {managepanel, downloadpanel, IRCPanel, Settingpanel})
        stack->addWidget(page);
    library = new ModLibrary(this);
    fn1 = library->folderWatch();
    // LoadingFlag is -1 while the library rebuilds its list and 0 once the list has changed.
    connect(library, &ModLibrary::rebuildStarted, this, [this] { LoadingFlag = -1; });
    connect(library, &ModLibrary::listChanged, this, [this] { LoadingFlag = 0; });
    ImageList1 = new TImageList(this);
    ImageList1->setObjectName(QStringLiteral("ImageList1"));
    // Needs the library and the image list, so it comes after both.
    managePage = new ManagePage(library, ImageList1, this, managepanel);
    managepanel->layout()->addWidget(managePage);
    // The widgets must exist before bindSettingsPage connects them.
    buildSettingsPage();
    bindSettingsPage();
    IRC = new IrcSession(this);
    chatPage = new ChatPage(IRCPanel, IRC);
    // Receives m_folders as it stands now, with the temp folder filled in only if GetTempDir
    // succeeded. DownloadPage keeps its own copy.
    downloadPage = new DownloadPage(downloadpanel, settings, library, ImageList1, m_folders);
    layout->addWidget(pages, 1);

    // Centres the window in the screen's available area; nothing moves when there is no screen.
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    // Runs last, because it uses managePage and the library built above.
    FormCreate();
}

TForm3::~TForm3() = default;

void TForm3::buildPageBar()
{
    auto *bar = new QFrame(this);
    bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pageBar = bar;
    pageBar->setObjectName(QStringLiteral("Panel2"));
    pageBar->setFixedWidth(77);
    pageBar->setAutoFillBackground(true);
    QPalette palette = pageBar->palette();
    // The bar's background uses the palette's Mid colour, filled because autoFillBackground is
    // set.
    palette.setColor(QPalette::Window, palette.color(QPalette::Mid));
    pageBar->setPalette(palette);

    auto *column = new QVBoxLayout(pageBar);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(4);
    auto *heading = new QLabel(QStringLiteral("Shortcuts"), pageBar);
    heading->setObjectName(QStringLiteral("Panel6"));
    heading->setFixedHeight(20);
    heading->setAlignment(Qt::AlignCenter);
    pageBarHeading = heading;
    column->addWidget(heading);

    manageButton = makeBarButton(pageBar, "SpeedButton6", QStringLiteral("Manage"), QStyle::SP_DirHomeIcon);
    downloadButton = makeBarButton(pageBar, "SpeedButton1", QStringLiteral("Download"), QStyle::SP_ArrowDown);
    chatButton =
        makeBarButton(pageBar, "SpeedButton2", QStringLiteral("Chat"), QStyle::SP_MessageBoxInformation);
    settingsButton =
        makeBarButton(pageBar, "SpeedButton4", QStringLiteral("Settings"), QStyle::SP_FileDialogDetailedView);
    playButton = makeBarButton(pageBar, "SpeedButton3", QStringLiteral("Play Vice"), QStyle::SP_MediaPlay);
    aboutButton =
        makeBarButton(pageBar, "SpeedButton5", QStringLiteral("About"), QStyle::SP_FileDialogInfoView);

    // The four page buttons stay down when pressed, one at a time.
    pageButtons = new QButtonGroup(this);
    // Checking one page button unchecks the others. Manage starts checked, to match the page
    // FormCreate shows first.
    pageButtons->setExclusive(true);
    for (QToolButton *button : {manageButton, downloadButton, chatButton, settingsButton}) {
        button->setCheckable(true);
        pageButtons->addButton(button);
    }
    manageButton->setChecked(true);

    // Play and About are added but are not checkable, so they never stay down.
    for (QToolButton *button :
         {manageButton, downloadButton, chatButton, settingsButton, playButton, aboutButton})
        column->addWidget(button, 0, Qt::AlignHCenter);
    // The stretch keeps the buttons packed at the top of the bar.
    column->addStretch(1);

    connect(manageButton, &QToolButton::clicked, this, &TForm3::SpeedButton6Click);
    connect(downloadButton, &QToolButton::clicked, this, &TForm3::SpeedButton1Click);
    connect(chatButton, &QToolButton::clicked, this, &TForm3::SpeedButton2Click);
    connect(settingsButton, &QToolButton::clicked, this, &TForm3::SpeedButton4Click);
    connect(playButton, &QToolButton::clicked, this, &TForm3::SpeedButton3Click);
    connect(aboutButton, &QToolButton::clicked, this, &TForm3::SpeedButton5Click);
}

void TForm3::buildSettingsPage()
{
    auto *body = new QWidget(Settingpanel);
    auto *columns = new QHBoxLayout(body);
    auto *groups = new QVBoxLayout;
    columns->addLayout(groups);

    GroupBox1 = new QGroupBox(QStringLiteral("Search Options"), body);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto *search = new QVBoxLayout(GroupBox1);
    cb_hideinvalid = new QCheckBox(QStringLiteral("Only show validated mods"), GroupBox1);
    cb_hideinvalid->setObjectName(QStringLiteral("cb_hideinvalid"));
    // Both search filters start checked until loadSettings sets them.
    cb_hideinvalid->setChecked(true);
    cb_hidelocal = new QCheckBox(QStringLiteral("Hide already local mods"), GroupBox1);
    cb_hidelocal->setObjectName(QStringLiteral("cb_hidelocal"));
    cb_hidelocal->setChecked(true);
    search->addWidget(cb_hideinvalid);
    search->addWidget(cb_hidelocal);
    groups->addWidget(GroupBox1);

    // One label width in both groups, so that their edits line up.
    auto addEdit = [](QGridLayout *grid, QWidget *owner, const QString &label, const char *name) {
        // Each edit goes on the next row of the grid, so in the proxy group it lands below the
        // checkbox in row 0. The fixed 60-pixel label keeps both columns aligned.
        const int row = grid->rowCount();
        auto *caption = new QLabel(label, owner);
        caption->setFixedWidth(60);
        grid->addWidget(caption, row, 0);
        auto *edit = new QLineEdit(owner);
        edit->setObjectName(QString::fromLatin1(name));
        grid->addWidget(edit, row, 1);
        return edit;
    };

    GroupBox2 = new QGroupBox(QStringLiteral("Chat Options"), body);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto *chat = new QGridLayout(GroupBox2);
    Setchatnick = addEdit(chat, GroupBox2, QStringLiteral("Nick"), "Setchatnick");
    Setchatalt = addEdit(chat, GroupBox2, QStringLiteral("Alt. Nick"), "Setchatalt");
    groups->addWidget(GroupBox2);

    GroupBox3 = new QGroupBox(QStringLiteral("Search Proxy Options"), body);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto *proxy = new QGridLayout(GroupBox3);
    SetProxyenabled = new QCheckBox(QStringLiteral("Use Proxy"), GroupBox3);
    SetProxyenabled->setObjectName(QStringLiteral("SetProxyenabled"));
    proxy->addWidget(SetProxyenabled, 0, 0, 1, 2);
    setProxyport = addEdit(proxy, GroupBox3, QStringLiteral("Port"), "setProxyport");
    // The port starts as "0" until loadSettings sets it.
    setProxyport->setText(QStringLiteral("0"));
    SetProxyaddress = addEdit(proxy, GroupBox3, QStringLiteral("Address"), "SetProxyaddress");
    setproxyusername = addEdit(proxy, GroupBox3, QStringLiteral("Username"), "setproxyusername");
    setproxypassword = addEdit(proxy, GroupBox3, QStringLiteral("Password"), "setproxypassword");
    // The password is shown as stars instead of plain text.
    showPasswordAsStars(setproxypassword);
    groups->addWidget(GroupBox3);
    groups->addStretch(1);

    // Flat buttons show no frame until the mouse is over them; the picture
    // tells them from a plain caption.
    auto *buttons = new QVBoxLayout;
    saveSettingsButton = new QToolButton(body);
    saveSettingsButton->setObjectName(QStringLiteral("SpeedButton7"));
    saveSettingsButton->setText(QStringLiteral("Save"));
    saveSettingsButton->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    cancelSettingsButton = new QToolButton(body);
    cancelSettingsButton->setObjectName(QStringLiteral("SpeedButton8"));
    cancelSettingsButton->setText(QStringLiteral("Cancel"));
    cancelSettingsButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    for (QToolButton *button : {saveSettingsButton, cancelSettingsButton}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFixedSize(85, 25);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    columns->addLayout(buttons);
    columns->addStretch(1);

    Settingpanel->layout()->addWidget(body);
    connect(saveSettingsButton, &QToolButton::clicked, this, &TForm3::SpeedButton7Click);
    connect(cancelSettingsButton, &QToolButton::clicked, this, &TForm3::SpeedButton8Click);
}

std::optional<QString> TForm3::askForGameFolder(const QString &startFolder)
{
    QFileDialog dialog(nullptr, QStringLiteral("Select GTA Vice Folder"), startFolder);
    dialog.setObjectName(QStringLiteral("FolderBrowser1"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The game usually lives in a Wine prefix below a hidden folder: list
    // hidden folders, and take a typed path through one as a folder too.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    // Cancel, or a dialog that returns no selection, gives no folder. FormCreate takes that as the
    // player giving up.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void TForm3::FormCreate()
{
    // Each step that fails ends the creation with the default error box;
    // the settings are loaded in any case, so that a later Save never
    // writes the page's design values over the stored ones.
    try {
        // The same value as during a library rebuild, until the library reports its list.
        LoadingFlag = -1;
        showPage(managepanel);
        setWindowTitle(QStringLiteral("Pelmora v") + GetBuildInfo());

        {
            // Read with a default store and written below with SettingsStore(true). A value of any
            // kind other than Missing is read as a string.
            const SettingsStore store;
            if (store.kind(kGamePathValue) != SettingsStore::Kind::Missing)
                GamePath = store.readString(kGamePathValue);
        }
        QString startFolder;
        // Asks again until a folder holds gta-vc.exe. A folder that fails becomes the start of the
        // next dialog, so the player goes on from there. Cancelling sets m_terminate and leaves
        // GamePath empty.
        while (GamePath.isEmpty()) {
            const auto chosen = askForGameFolder(startFolder);
            if (!chosen) {
                m_terminate = true;
                break;
            }
            startFolder = *chosen;
            if (isGameFolder(*chosen)) {
                GamePath = *chosen;
                showMessage(
                    this, QStringLiteral("KOXM"),
                    QStringLiteral("Now you have selected which directory your GTAVC is installed in its a "
                                   "good idea to make a backup of this folder (a big zip file will do) so "
                                   "you can easily restore it if you need to."));
            }
        }
        // The stored value is rewritten even when it was read from the store unchanged.
        if (!m_terminate) {
            try {
                SettingsStore(true).writeString(kGamePathValue, GamePath);
            } catch (const KoxError &) {
                // A key that cannot be written is passed over without a word.
            }
        }

        // A temp folder error surfaces only now, after the game folder question. It skips the
        // library setup but not loadSettings.
        if (!m_tempFolderError.isEmpty())
            throw KoxError(m_tempFolderError);
        TempDir = m_folders.temp;
        KoxDir = m_folders.packages;
        YilDir = m_folders.containers;

        managePage->setGamePath(GamePath);
        // The packages folder must already exist. Otherwise the library is never given its
        // folders, scanned or watched.
        if (!QFileInfo(KoxDir).isDir())
            throw KoxError(QStringLiteral("Invalid path: %1").arg(KoxDir));
        library->setFolders(KoxDir, YilDir, TempDir);
        library->rescan();
        // Watches the mods folder under the program folder, with a trailing slash.
        library->watch(m_programFolder + QStringLiteral("/mods/"));
    } catch (const std::exception &error) {
        // Catches anything derived from std::exception from the steps above and shows the default
        // error box.
        showDefaultError(error);
    }
    loadSettings();
}

QString TForm3::GetBuildInfo()
{
    // The third and fourth numbers of the program's file version.
    const QStringList parts = QStringLiteral(KOX_FILE_VERSION).split(u'.');
    if (parts.size() != 4)
        return QStringLiteral("0.0.0.0");
    return parts[2] + u'.' + parts[3];
}

void TForm3::showPage(QWidget *page)
{
    // A page that is not one of the four hides them all.
    for (QWidget *each : {managepanel, downloadpanel, IRCPanel, Settingpanel})
        each->setVisible(each == page);
}

void TForm3::SpeedButton6Click()
{
    showPage(managepanel);
}

void TForm3::SpeedButton1Click()
{
    // The page switches only when the version check calls back. A failed or still-running check
    // leaves the current page showing.
    downloadPage->checkVersion([this] { showPage(downloadpanel); });
}

void TForm3::SpeedButton2Click()
{
    showPage(IRCPanel);
    // One connection per run: later clicks only switch the page.
    IRC->connectOnce(toCp1252(settings->values().chatNick), toCp1252(settings->values().chatAltNick),
                     SettingsStore::chatServer());
}

void TForm3::SpeedButton4Click()
{
    showPage(Settingpanel);
}

void TForm3::SpeedButton3Click()
{
    // The game and trainer start in the game folder, with a trailing slash.
    const QString workingFolder = GamePath + u'/';
    const auto trainer = joinGamePath(GamePath, QStringLiteral("Brannock.exe"));
    // Brannock.exe starts only if it exists and no top-level window with that title is open. The
    // game starts after it either way, as long as joinGamePath gives a path.
    if (trainer && QFileInfo(*trainer).isFile() && !findTopLevelWindow(QStringLiteral("Brannock By Vardel")))
        openWithDesktop(*trainer, workingFolder);
    const auto game = joinGamePath(GamePath, QStringLiteral("gta-vc.exe"));
    if (game)
        openWithDesktop(*game, workingFolder);
}

void TForm3::SpeedButton5Click()
{
    // Form4 stays null until attachWindows; until then About does nothing.
    if (!Form4)
        return;
    Form4->Label2->setText(QStringLiteral("Version: ") + GetBuildInfo());
    Form4->exec();
}

void TForm3::SpeedButton7Click()
{
    try {
        // Any std::exception from saving is shown in the default error box. The page keeps the
        // edited values.
        SaveSettings(*this);
    } catch (const std::exception &error) {
        showDefaultError(error);
    }
}

void TForm3::SpeedButton8Click()
{
    // Cancel reloads the stored settings, dropping unsaved edits on the page.
    loadSettings();
}

void TForm3::attachWindows(TForm4 *about, Tdebug *log, TForm6 *installer, TForm7 *carChoice)
{
    Form4 = about;
    debug = log;
    Form6 = installer;
    Form7 = carChoice;
    // The manage page gets the installer and car choice windows; the about and log windows stay
    // here.
    managePage->setWindows(installer, carChoice);
}

void TForm3::setDownloadDialog(TForm2 *dialog)
{
    // Forwards to the download page. Until a dialog is given, searches, downloads and the version
    // check there do nothing.
    downloadPage->setDownloadDialog(dialog);
}
