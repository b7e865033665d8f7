// The Manage page of the main window: the local mod list rebuilt from the
// package folder, its buttons and keys, and the install front-end that hands
// packages to the install engine.

#include "app/form3.h"
#include "app/gradientheader.h"
#include "app/imagelist.h"
#include "app/messagebox.h"
#include "installer/cartable.h"
#include "installer/installengine.h"
#include "installer/ui/carchoice.h"
#include "installer/ui/progresswindow.h"
#include "packages/koxpackage.h"
#include "packages/yilpackage.h"
#include "platform/core/error.h"
#include "platform/core/filelistbox.h"
#include "platform/core/xmlparser.h"
#include "platform/windowlookup.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kGameWindowTitle = QStringLiteral("GTA: Vice City");

// Rows sort by the text of the sorted column without regard to case; rows
// with equal texts keep the order of their file names.
class ModRow : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const int order = QString::compare(text(column), other.text(column), Qt::CaseInsensitive);
        if (order != 0)
            return order < 0;
        return QString::compare(text(TForm3::ColumnFileName), other.text(TForm3::ColumnFileName),
                                Qt::CaseInsensitive) < 0;
    }
};

// Paints each row's background before the usual drawing of its picture and
// texts.
class StripedRows : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem cell(option);
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        const bool selected = cell.state.testFlag(QStyle::State_Selected);
        const bool focused = view && view->hasFocus() && view->currentIndex().row() == index.row();
        painter->fillRect(cell.rect, TForm3::localmodslistDrawItem(index.row(), selected, focused));
        if (selected && !focused) {
            // The blue stands for the selection; the texts go on top of it.
            cell.state &= ~QStyle::State_Selected;
            cell.palette.setColor(QPalette::Text, Qt::white);
        }
        QStyledItemDelegate::paint(painter, cell, index);
    }
};

// The description values of one rebuild. They are not cleared between
// packages: a manifest that lacks an element shows the value read last.
struct ScanValues
{
    QString title;
    QString author;
    QString version;
    QString shortDescription;
    QString modType;
    QString installedAs;
};

QToolButton *makePageButton(QWidget *parent, const char *name, const QString &caption,
                            QStyle::StandardPixmap icon)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(caption);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFixedSize(85, 25);
    button->setEnabled(false);
    return button;
}

// One row from the values held so far. The installed-as value comes from the
// package's uninstall container and stays held for the rows after it.
void addRow(TForm3 &form, const QString &file, ScanValues &held)
{
    const bool installed = form.modinstalled(file);
    if (installed) {
        const QString container = InstallEngine::containerPathFor(form.YilDir, file);
        if (const std::optional<QByteArray> script =
                ContainerReader(container).read(QString::fromLatin1(kUninstallScriptMember))) {
            TXmlParser reader;
            reader.LoadFromBuffer(*script);
            reader.BeginScan();
            while (reader.NextPart()) {
                if (reader.PartType() == TXmlParser::ptEndTag && reader.PartName() == u"installedas")
                    held.installedAs = reader.PartContent();
            }
        }
        const int car = CarIndex(held.installedAs);
        if (car >= 0)
            form.CarFree[size_t(car)] = 0;
    } else {
        held.installedAs = QStringLiteral(" ");
    }
    // Changed in the held value itself, so a row that inherits it shows the
    // same form.
    if (!held.installedAs.isEmpty()) {
        const QChar first = held.installedAs.at(0);
        if (first >= u'a' && first <= u'z')
            held.installedAs[0] = QChar(first.unicode() - u'a' + u'A');
    }

    auto *row = new ModRow(QStringList{
        held.title, held.version, held.modType == u"1" ? QStringLiteral("Car") : QStringLiteral("General"),
        held.installedAs, held.shortDescription, held.author, file});
    row->setIcon(TForm3::ColumnTitle, form.ImageList1->icon(installed ? 0 : 1));
    for (int column = 0; column < TForm3::ColumnFileName; ++column)
        row->setToolTip(column, row->text(column));
    form.localmodslist->addTopLevelItem(row);
}

} // namespace

void TForm3::buildManagePage()
{
    CarFree.fill(-1);
    ImageList1 = new TImageList(this);
    ImageList1->setObjectName(QStringLiteral("ImageList1"));

    auto *body = new QWidget(managepanel);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(2);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 0, 4, 0);
    installButton = makePageButton(body, "installButton", QStringLiteral("Install"), QStyle::SP_ArrowDown);
    uninstallButton =
        makePageButton(body, "uninstallButton", QStringLiteral("Uninstall"), QStyle::SP_ArrowUp);
    deleteButton = makePageButton(body, "deleteButton", QStringLiteral("Delete"), QStyle::SP_TrashIcon);
    for (QToolButton *button : {installButton, uninstallButton, deleteButton})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);

    localmodslist = new QTreeWidget(body);
    localmodslist->setObjectName(QStringLiteral("localmodslist"));
    localmodslist->setColumnCount(LocalModsColumnCount);
    localmodslist->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Version"),
                                    QStringLiteral("Type"), QStringLiteral("Installed As"),
                                    QStringLiteral("Description"), QStringLiteral("Author"),
                                    QStringLiteral("filename")});
    localmodslist->setRootIsDecorated(false);
    localmodslist->setItemsExpandable(false);
    localmodslist->setUniformRowHeights(true);
    localmodslist->setSelectionMode(QAbstractItemView::SingleSelection);
    localmodslist->setSelectionBehavior(QAbstractItemView::SelectRows);
    localmodslist->setAllColumnsShowFocus(true);
    localmodslist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    localmodslist->setFrameShape(QFrame::NoFrame);
    localmodslist->setMinimumWidth(640);
    localmodslist->setIconSize(QSize(16, 16));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    localmodslist->setFont(font);
    QPalette palette = localmodslist->palette();
    palette.setColor(QPalette::Base, Qt::white);
    localmodslist->setPalette(palette);
    localmodslist->setItemDelegate(new StripedRows(localmodslist));

    QHeaderView *header = installGradientHeader(localmodslist, HeaderFlavour::Offline);
    header->setStretchLastSection(false);
    localmodslist->setColumnWidth(ColumnTitle, 100);
    // The description takes the room the other columns leave, so the author
    // stays in sight beside it; a long description shows whole in its tip.
    header->setSectionResizeMode(ColumnDescription, QHeaderView::Stretch);
    header->setSectionResizeMode(ColumnAuthor, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(ColumnFileName, QHeaderView::Fixed);
    localmodslist->setColumnHidden(ColumnFileName, true);
    // No order until the player clicks a column; each click on the sorted
    // column reverses it.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] {
        if (!m_rebuilding)
            sortLocalMods();
    });
    column->addWidget(localmodslist, 1);
    managepanel->layout()->addWidget(body);

    connect(localmodslist, &QTreeWidget::itemSelectionChanged, this, &TForm3::localmodslistChange);
    localmodslist->installEventFilter(this);
    localmodslist->viewport()->installEventFilter(this);
    connect(installButton, &QToolButton::clicked, this, &TForm3::installButtonClick);
    connect(uninstallButton, &QToolButton::clicked, this, &TForm3::uninstallButtonClick);
    connect(deleteButton, &QToolButton::clicked, this, &TForm3::deleteButtonClick);
}

bool TForm3::eventFilter(QObject *watched, QEvent *event)
{
    if (localmodslist && watched == localmodslist && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_F5) {
            localmodslistKeyDown(key);
            return true;
        }
    }
    if (localmodslist && watched == localmodslist->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            localmodslistClick();
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // Run once the click is over: an install rebuilds the rows under
            // the mouse.
            QMetaObject::invokeMethod(this, &TForm3::localmodslistDblClick, Qt::QueuedConnection);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QColor TForm3::localmodslistDrawItem(int row, bool selected, bool focused)
{
    if (selected && !focused)
        return QColor(0, 0, 255);
    return row % 2 == 0 ? QColor(243, 244, 254) : QColor(Qt::white);
}

bool TForm3::modinstalled(const QString &fileName) const
{
    return QFileInfo::exists(InstallEngine::containerPathFor(YilDir, fileName));
}

QTreeWidgetItem *TForm3::selectedModRow() const
{
    const QList<QTreeWidgetItem *> rows = localmodslist->selectedItems();
    return rows.isEmpty() ? nullptr : rows.constFirst();
}

void TForm3::koxlistChange()
{
    // A re-read while the rows are being built (its items are already new)
    // is served by building them once more when this rebuild is over.
    if (m_rebuilding) {
        m_rebuildAgain = true;
        return;
    }
    m_rebuilding = true;
    QString failure;
    for (;;) {
        m_rebuildAgain = false;
        failure.clear();
        try {
            rebuildLocalMods();
        } catch (const std::exception &error) {
            failure = errorMessage(error);
        }
        if (m_rereadAfterRebuild) {
            // The folder changed meanwhile: read it again, which asks for
            // another rebuild.
            m_rereadAfterRebuild = false;
            koxlist->Update();
        }
        if (!m_rebuildAgain)
            break;
    }
    m_rebuilding = false;
    if (!failure.isEmpty())
        showDefaultError(failure);
}

void TForm3::rebuildLocalMods()
{
    LoadingFlag = -1;
    localmodslist->header()->viewport()->update();
    CarFree.fill(-1);
    localmodslist->setUpdatesEnabled(false);
    localmodslist->setEnabled(false);
    localmodslist->clear();

    // A package that cannot be read gets no row; the others still do, and
    // the first error is reported once the list is complete.
    QString failure;
    ScanValues held;
    const QStringList files = koxlist->items();
    for (const QString &file : files) {
        try {
            TXmlParser manifest;
            if (const std::optional<QByteArray> document =
                    PackageReader(KoxDir + file).read(QStringLiteral("kox.xml")))
                manifest.LoadFromBuffer(*document);
            manifest.BeginScan();
            while (manifest.NextPart()) {
                if (manifest.PartType() == TXmlParser::ptEndTag) {
                    const QString name = manifest.PartName();
                    if (name == u"title")
                        held.title = manifest.PartContent();
                    else if (name == u"author")
                        held.author = manifest.PartContent();
                    else if (name == u"version")
                        held.version = manifest.PartContent();
                    else if (name == u"shortdesc")
                        held.shortDescription = manifest.PartContent();
                    else if (name == u"modtype")
                        held.modType = manifest.PartContent();
                    else if (name == u"info")
                        addRow(*this, file, held);
                }
                // Many packages take a while: the window stays responsive.
                QCoreApplication::processEvents();
            }
        } catch (const std::exception &error) {
            if (failure.isEmpty())
                failure = errorMessage(error);
        }
    }

    localmodslist->setEnabled(true);
    localmodslist->setUpdatesEnabled(true);
    sortLocalMods();
    LoadingFlag = 0;
    if (!failure.isEmpty())
        throw KoxError(failure);
}

void TForm3::sortLocalMods()
{
    const QHeaderView *header = localmodslist->header();
    const int column = header->sortIndicatorSection();
    if (column >= 0 && column < ColumnFileName)
        localmodslist->sortItems(column, header->sortIndicatorOrder());
}

void TForm3::fn1DirectoryChanged()
{
    // The watch reports a burst of changes once it has calmed down, so no
    // further wait is needed here. A change during a rebuild is kept for
    // when it is over, so that a package arriving then still shows.
    if (LoadingFlag != 0) {
        m_rereadAfterRebuild = true;
        return;
    }
    koxlist->Update();
}

void TForm3::setManageButtons()
{
    for (QToolButton *button : {installButton, uninstallButton, deleteButton})
        button->setEnabled(false);
    const QTreeWidgetItem *row = selectedModRow();
    if (!row)
        return;
    if (modinstalled(row->text(ColumnFileName))) {
        uninstallButton->setEnabled(true);
    } else {
        deleteButton->setEnabled(true);
        installButton->setEnabled(true);
    }
}

void TForm3::localmodslistClick()
{
    setManageButtons();
}

void TForm3::localmodslistChange()
{
    setManageButtons();
}

void TForm3::localmodslistKeyDown(int key)
{
    if (key == Qt::Key_Delete) {
        if (selectedModRow() && deleteButton->isEnabled())
            deleteselectedmod();
    } else if (key == Qt::Key_F5) {
        koxlist->Update();
    }
}

void TForm3::localmodslistDblClick()
{
    if (selectedModRow() && uninstallButton->isEnabled())
        uninstallButtonClick();
    else
        installButtonClick();
}

void TForm3::deleteButtonClick()
{
    if (selectedModRow())
        deleteselectedmod();
}

void TForm3::deleteselectedmod()
{
    const QTreeWidgetItem *row = selectedModRow();
    if (!row)
        return;
    const QString file = row->text(ColumnFileName);
    if (modinstalled(file)) {
        showMessage(nullptr, QStringLiteral("KOX Manager"),
                    QStringLiteral("Uninstall the mod before trying to delete it!"));
        return;
    }
    // The row leaves with the rebuild the folder watch starts.
    QFile::remove(KoxDir + file);
    for (QToolButton *button : {installButton, uninstallButton, deleteButton})
        button->setEnabled(false);
}

bool TForm3::gameIsRunning(const QString &action)
{
    if (!findTopLevelWindow(kGameWindowTitle))
        return false;
    showMessage(this, QStringLiteral("Error"),
                QStringLiteral("Can't ") + action + QStringLiteral(" while game is running..."));
    return true;
}

void TForm3::installButtonClick()
{
    // Errors end here in the default error box, as for any handler.
    try {
        if (gameIsRunning(QStringLiteral("Install")))
            return;
        const QTreeWidgetItem *row = selectedModRow();
        if (!row || !Form6)
            return;
        const QString file = row->text(ColumnFileName);
        if (row->text(ColumnType) == u"General")
            Form6->installmod(GamePath, KoxDir + file, QStringLiteral("General"));
        else
            installCarMod(file);
    } catch (const std::exception &error) {
        showDefaultError(error);
    }
}

void TForm3::installCarMod(const QString &fileName)
{
    if (!Form7)
        return;
    Form7->ListBox1->clear();
    for (int i = 0; i < CarCount; ++i) {
        if (CarFree[size_t(i)] != 0)
            Form7->addCar(QLatin1String(CarModel[size_t(i)]));
    }
    if (Form7->exec() != QDialog::Accepted)
        return;
    const QString model = Form7->SelectedCar;
    const QByteArray data = ReplaceCarPlaceholders(ReadTextFile(KoxDir + fileName), CarIndex(model));

    // The copy keeps the package's file name, so the engine names the
    // container after the package. A copy left from an earlier run must
    // never be installed in place of this one (an empty package writes
    // none), and none stays behind, whatever the engine does.
    const QString copy = TempDir + fileName;
    QFile::remove(copy);
    struct RemoveCopy
    {
        QString path;
        ~RemoveCopy() { QFile::remove(path); }
    } removeCopy{copy};
    WriteTextFile(data, copy);
    Form6->installmod(GamePath, copy, model);
}

void TForm3::uninstallButtonClick()
{
    try {
        if (gameIsRunning(QStringLiteral("Uninstall")))
            return;
        const QTreeWidgetItem *row = selectedModRow();
        if (!row || !Form6)
            return;
        Form6->uninstallmod(GamePath, InstallEngine::containerPathFor(YilDir, row->text(ColumnFileName)));
    } catch (const std::exception &error) {
        showDefaultError(error);
    }
}
