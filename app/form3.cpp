#include "app/form3.h"

#include "app/downloadpage.h"
#include "app/extpanel.h"
#include "app/form4.h"
#include "app/messagebox.h"
#include "platform/core/error.h"
#include "platform/core/filelistbox.h"
#include "platform/core/gamepath.h"
#include "platform/core/settingsstore.h"
#include "platform/folderwatch.h"
#include "platform/programstart.h"
#include "platform/tempfolder.h"
#include "platform/windowlookup.h"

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

const QString kGamePathValue = QStringLiteral("GTA Path");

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

QWidget *makePage(QWidget *parent, const char *name, TExtPanel *&titleBar, const QString &caption,
                  const QColor &color)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    titleBar = new TExtPanel(caption, color, page);
    layout->addWidget(titleBar);
    return page;
}

} // namespace

bool isGameFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const auto exe = joinGamePath(folder, QStringLiteral("gta-vc.exe"));
    return exe && QFileInfo(*exe).isFile();
}

TForm3::TForm3(const QString &programFolder, QWidget *parent)
    : QWidget(parent), m_programFolder(programFolder)
{
    setObjectName(QStringLiteral("Form3"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    resize(777, 443);
    setMinimumSize(777, 443);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2); // the gap Panel3 keeps between the bar and the pages
    buildPageBar();
    layout->addWidget(Panel2);

    auto *pages = new QWidget(this);
    auto *stack = new QStackedLayout(pages);
    stack->setStackingMode(QStackedLayout::StackAll);
    managepanel =
        makePage(pages, "managepanel", ExtPanel1, QStringLiteral("  Manage Mods"), QColor(0, 0, 255));
    downloadpanel =
        makePage(pages, "downloadpanel", ExtPanel2, QStringLiteral("  Download Mods"), QColor(0, 128, 0));
    IRCPanel = makePage(pages, "IRCPanel", ExtPanel3, QStringLiteral("  Chat Online"), QColor(0, 0, 255));
    Settingpanel =
        makePage(pages, "Settingpanel", ExtPanel4, QStringLiteral("  Settings"), QColor(255, 0, 0));
    for (QWidget *page : {managepanel, downloadpanel, IRCPanel, Settingpanel})
        stack->addWidget(page);
    buildManagePage();
    buildSettingsPage();
    downloadPage = new DownloadPage(*this);
    layout->addWidget(pages, 1);

    koxlist = new TFileListBox(this);
    koxlist->setObjectName(QStringLiteral("koxlist"));
    koxlist->setMask(QStringLiteral("*.kox"));
    connect(koxlist, &TFileListBox::Change, this, &TForm3::koxlistChange);
    fn1 = new TfisFileNotification(this);
    fn1->setObjectName(QStringLiteral("fn1"));
    fn1->setSubtree(true);
    connect(fn1, &TfisFileNotification::DirectoryChanged, this, &TForm3::fn1DirectoryChanged);

    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

TForm3::~TForm3() = default;

void TForm3::buildPageBar()
{
    auto *bar = new QFrame(this);
    bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel2 = bar;
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedWidth(77);
    Panel2->setAutoFillBackground(true);
    QPalette palette = Panel2->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Mid));
    Panel2->setPalette(palette);

    auto *column = new QVBoxLayout(Panel2);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(4);
    auto *heading = new QLabel(QStringLiteral("Shortcuts"), Panel2);
    heading->setObjectName(QStringLiteral("Panel6"));
    heading->setFixedHeight(20);
    heading->setAlignment(Qt::AlignCenter);
    Panel6 = heading;
    column->addWidget(heading);

    SpeedButton6 = makeBarButton(Panel2, "SpeedButton6", QStringLiteral("Manage"), QStyle::SP_DirHomeIcon);
    SpeedButton1 = makeBarButton(Panel2, "SpeedButton1", QStringLiteral("Download"), QStyle::SP_ArrowDown);
    SpeedButton2 =
        makeBarButton(Panel2, "SpeedButton2", QStringLiteral("Chat"), QStyle::SP_MessageBoxInformation);
    SpeedButton4 =
        makeBarButton(Panel2, "SpeedButton4", QStringLiteral("Settings"), QStyle::SP_FileDialogDetailedView);
    SpeedButton3 = makeBarButton(Panel2, "SpeedButton3", QStringLiteral("Play Vice"), QStyle::SP_MediaPlay);
    SpeedButton5 =
        makeBarButton(Panel2, "SpeedButton5", QStringLiteral("About"), QStyle::SP_FileDialogInfoView);

    // The four page buttons stay down when pressed, one at a time.
    pageButtons = new QButtonGroup(this);
    pageButtons->setExclusive(true);
    for (QToolButton *button : {SpeedButton6, SpeedButton1, SpeedButton2, SpeedButton4}) {
        button->setCheckable(true);
        pageButtons->addButton(button);
    }
    SpeedButton6->setChecked(true);

    for (QToolButton *button :
         {SpeedButton6, SpeedButton1, SpeedButton2, SpeedButton4, SpeedButton3, SpeedButton5})
        column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(SpeedButton6, &QToolButton::clicked, this, &TForm3::SpeedButton6Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm3::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm3::SpeedButton2Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TForm3::SpeedButton4Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm3::SpeedButton3Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TForm3::SpeedButton5Click);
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
    cb_hideinvalid->setChecked(true);
    cb_hidelocal = new QCheckBox(QStringLiteral("Hide already local mods"), GroupBox1);
    cb_hidelocal->setObjectName(QStringLiteral("cb_hidelocal"));
    cb_hidelocal->setChecked(true);
    search->addWidget(cb_hideinvalid);
    search->addWidget(cb_hidelocal);
    groups->addWidget(GroupBox1);

    // One label width in both groups, so that their edits line up.
    auto addEdit = [](QGridLayout *grid, QWidget *owner, const QString &label, const char *name) {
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
    setProxyport->setText(QStringLiteral("0"));
    SetProxyaddress = addEdit(proxy, GroupBox3, QStringLiteral("Address"), "SetProxyaddress");
    setproxyusername = addEdit(proxy, GroupBox3, QStringLiteral("Username"), "setproxyusername");
    setproxypassword = addEdit(proxy, GroupBox3, QStringLiteral("Password"), "setproxypassword");
    setproxypassword->setEchoMode(QLineEdit::Password);
    groups->addWidget(GroupBox3);
    groups->addStretch(1);

    // Flat buttons show no frame until the mouse is over them; the picture
    // tells them from a plain caption.
    auto *buttons = new QVBoxLayout;
    SpeedButton7 = new QToolButton(body);
    SpeedButton7->setObjectName(QStringLiteral("SpeedButton7"));
    SpeedButton7->setText(QStringLiteral("Save"));
    SpeedButton7->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    SpeedButton8 = new QToolButton(body);
    SpeedButton8->setObjectName(QStringLiteral("SpeedButton8"));
    SpeedButton8->setText(QStringLiteral("Cancel"));
    SpeedButton8->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    for (QToolButton *button : {SpeedButton7, SpeedButton8}) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFixedSize(85, 25);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    columns->addLayout(buttons);
    columns->addStretch(1);

    Settingpanel->layout()->addWidget(body);
    connect(SpeedButton7, &QToolButton::clicked, this, &TForm3::SpeedButton7Click);
    connect(SpeedButton8, &QToolButton::clicked, this, &TForm3::SpeedButton8Click);
}

std::optional<QString> TForm3::askForGameFolder(const QString &startFolder)
{
    QFileDialog dialog(nullptr, QStringLiteral("Select GTA Vice Folder"), startFolder);
    dialog.setObjectName(QStringLiteral("FolderBrowser1"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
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
        LoadingFlag = -1;
        showPage(managepanel);
        setWindowTitle(QStringLiteral("Pelmora v") + GetBuildInfo());

        {
            const SettingsStore store;
            if (store.kind(kGamePathValue) != SettingsStore::Kind::Missing)
                GamePath = store.readString(kGamePathValue);
        }
        QString startFolder;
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
        if (!m_terminate) {
            try {
                SettingsStore(true).writeString(kGamePathValue, GamePath);
            } catch (const KoxError &) {
                // A key that cannot be written is passed over without a word.
            }
        }

        TempDir = GetTempDir();
        KoxDir = m_programFolder + QStringLiteral("/mods/kox/");
        YilDir = m_programFolder + QStringLiteral("/mods/yil/");

        koxlist->setDirectory(KoxDir);
        fn1->setDirectory(m_programFolder + QStringLiteral("/mods/"));
        fn1->Start();
    } catch (const std::exception &error) {
        showDefaultError(error);
    }
    try {
        LoadSettings(*this);
    } catch (const std::exception &error) {
        showDefaultError(error);
    }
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
    for (QWidget *each : {managepanel, downloadpanel, IRCPanel, Settingpanel})
        each->setVisible(each == page);
}

void TForm3::SpeedButton6Click()
{
    showPage(managepanel);
}

void TForm3::SpeedButton1Click()
{
    downloadPage->checkVersion([this] { showPage(downloadpanel); });
}

void TForm3::SpeedButton2Click()
{
    showPage(IRCPanel);
}

void TForm3::SpeedButton4Click()
{
    showPage(Settingpanel);
}

void TForm3::SpeedButton3Click()
{
    const QString workingFolder = GamePath + u'/';
    const auto trainer = joinGamePath(GamePath, QStringLiteral("Brannock.exe"));
    if (trainer && QFileInfo(*trainer).isFile() && !findTopLevelWindow(QStringLiteral("Brannock By Vardel")))
        openWithDesktop(*trainer, workingFolder);
    const auto game = joinGamePath(GamePath, QStringLiteral("gta-vc.exe"));
    if (game)
        openWithDesktop(*game, workingFolder);
}

void TForm3::SpeedButton5Click()
{
    if (!Form4)
        return;
    Form4->Label2->setText(QStringLiteral("Version: ") + GetBuildInfo());
    Form4->exec();
}

void TForm3::SpeedButton7Click()
{
    SaveSettings(*this);
}

void TForm3::SpeedButton8Click()
{
    LoadSettings(*this);
}

void TForm3::attachWindows(TForm4 *about, Tdebug *log, TForm6 *installer, TForm7 *carChoice)
{
    Form4 = about;
    debug = log;
    Form6 = installer;
    Form7 = carChoice;
}

void TForm3::rereadPackages()
{
    koxlist->Update();
}
