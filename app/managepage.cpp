// The Manage page of the main window: the local mod list over the library's
// rows, its buttons and keys, and the install front-end that hands packages
// to the library's install and uninstall jobs.

#include "app/managepage.h"

#include "app/gradientheader.h"
#include "app/imagelist.h"
#include "app/messagebox.h"
#include "installer/cartable.h"
#include "installer/ui/carchoice.h"
#include "installer/ui/progresswindow.h"
#include "platform/windowlookup.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// gameIsRunning looks for a top-level window with exactly this title.
const QString kGameWindowTitle = QStringLiteral("GTA: Vice City");
// Used both for each row's height and for the icon size, so the 16-pixel squares are scaled down
// to fit a row.
constexpr int kRowHeight = 13;

// Paints each row's background before the usual drawing of its picture and
// texts; every row is of the same fixed height.
class StripedRows : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem cell(option);
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        const bool selected = cell.state.testFlag(QStyle::State_Selected);
        // A row counts as focused only while the view has focus and its current index sits on this
        // row.
        const bool focused = view && view->hasFocus() && view->currentIndex().row() == index.row();
        painter->fillRect(cell.rect, ManagePage::localmodslistDrawItem(index.row(), selected, focused));
        // Without focus the selection is a blue fill with white text. With focus the row keeps its
        // stripe and the style draws its own selection.
        if (selected && !focused) {
            // The blue stands for the selection; the texts go on top of it.
            cell.state &= ~QStyle::State_Selected;
            cell.palette.setColor(QPalette::Text, Qt::white);
        }
        QStyledItemDelegate::paint(painter, cell, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The row height stays at 13 whatever the font asks for; the view's uniform row heights
        // rely on it.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
    }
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
    // Buttons start disabled; setManageButtons enables them once a row is selected.
    button->setEnabled(false);
    return button;
}

} // namespace

LocalModsModel::LocalModsModel(const TImageList *images, QObject *parent)
    : QAbstractTableModel(parent), m_images(images)
{
}

void LocalModsModel::setMods(const QList<LocalMod> &mods)
{
    beginResetModel();
    m_mods = mods;
    // The sort the player chose is applied again to every new list, so a rebuild keeps the order
    // on screen.
    applySort();
    endResetModel();
}

// Static so the sort comparator can use the same texts the list shows. An unknown column gives an
// empty string.
QString LocalModsModel::text(const LocalMod &mod, int column)
{
    switch (column) {
    case ColumnTitle:
        return mod.title;
    case ColumnVersion:
        return mod.version;
    case ColumnType:
        return mod.car ? QStringLiteral("Car") : QStringLiteral("General");
    case ColumnInstalledAs:
        return mod.installedAs;
    case ColumnDescription:
        return mod.description;
    case ColumnAuthor:
        return mod.author;
    case ColumnFileName:
        return mod.fileName;
    default:
        return {};
    }
}

int LocalModsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: any valid parent has no rows, which keeps the tree view from nesting anything.
    return parent.isValid() ? 0 : int(m_mods.size());
}

int LocalModsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LocalModsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_mods.size())
        return {};
    const LocalMod &mod = m_mods.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(mod, index.column());
    case Qt::ToolTipRole:
        // A long description shows whole in its tip.
        return index.column() < ColumnFileName ? QVariant(text(mod, index.column())) : QVariant();
    case Qt::DecorationRole:
        if (index.column() == ColumnTitle && m_images)
            return m_images->icon(mod.installed ? 0 : 1);
        return {};
    default:
        return {};
    }
}

QVariant LocalModsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const captions[ColumnCount] = {"Title",       "Version", "Type",    "Installed As",
                                                      "Description", "Author",  "filename"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return QString::fromLatin1(captions[section]);
}

void LocalModsModel::sort(int column, Qt::SortOrder order)
{
    // A column of -1 (no indicator) or the file name column or beyond is ignored, and the rows
    // keep their order.
    if (column < 0 || column >= ColumnFileName)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    // The rows are reordered in place without a model reset.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    applySort();
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void LocalModsModel::applySort()
{
    // -1 means no column has been chosen yet, so the library's own order stands.
    if (m_sortColumn < 0)
        return;
    const int column = m_sortColumn;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Stable and case-insensitive. Ties break on the file name, and the order flips for descending
    // too: two mods titled "Cars" in files b and a come a then b ascending, b then a descending.
    std::stable_sort(m_mods.begin(), m_mods.end(),
                     [column, descending](const LocalMod &a, const LocalMod &b) {
                         int order = QString::compare(text(a, column), text(b, column), Qt::CaseInsensitive);
                         if (order == 0)
                             order = QString::compare(a.fileName, b.fileName, Qt::CaseInsensitive);
                         return descending ? order > 0 : order < 0;
                     });
}

QItemSelectionModel::SelectionFlags LocalModsView::selectionCommand(const QModelIndex &index,
                                                                    const QEvent *event) const
{
    Q_UNUSED(event);
    // Nothing under the mouse: the selection stays as it is.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    // Any row hit selects that whole row alone.
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

ManagePage::ManagePage(ModLibrary *library, const TImageList *images, QWidget *mainWindow, QWidget *parent)
    : QWidget(parent), m_library(library), m_mainWindow(mainWindow)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(2);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 0, 4, 0);
    installButton = makePageButton(this, "installButton", QStringLiteral("Install"), QStyle::SP_ArrowDown);
    uninstallButton =
        makePageButton(this, "uninstallButton", QStringLiteral("Uninstall"), QStyle::SP_ArrowUp);
    deleteButton = makePageButton(this, "deleteButton", QStringLiteral("Delete"), QStyle::SP_TrashIcon);
    for (QToolButton *button : {installButton, uninstallButton, deleteButton})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // images may be null; the title column then shows no icon.
    model = new LocalModsModel(images, this);
    localmodslist = new LocalModsView(this);
    localmodslist->setObjectName(QStringLiteral("localmodslist"));
    localmodslist->setModel(model);
    localmodslist->setRootIsDecorated(false);
    localmodslist->setItemsExpandable(false);
    localmodslist->setUniformRowHeights(true);
    localmodslist->setSelectionMode(QAbstractItemView::SingleSelection);
    localmodslist->setSelectionBehavior(QAbstractItemView::SelectRows);
    localmodslist->setAllColumnsShowFocus(true);
    localmodslist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    localmodslist->setFrameShape(QFrame::NoFrame);
    localmodslist->setMinimumWidth(640);
    localmodslist->setIconSize(QSize(kRowHeight, kRowHeight));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    localmodslist->setFont(font);
    QPalette palette = localmodslist->palette();
    palette.setColor(QPalette::Base, Qt::white);
    localmodslist->setPalette(palette);
    localmodslist->setItemDelegate(new StripedRows(localmodslist));

    // The returned header is used from here on: the swap deletes the view's first header.
    QHeaderView *header = installGradientHeader(localmodslist, HeaderFlavour::Offline);
    // The last column is the hidden file name, so Description takes up the spare width instead.
    header->setStretchLastSection(false);
    localmodslist->setColumnWidth(LocalModsModel::ColumnTitle, 100);
    // The description takes the room the other columns leave, so the author
    // stays in sight beside it.
    header->setSectionResizeMode(LocalModsModel::ColumnDescription, QHeaderView::Stretch);
    header->setSectionResizeMode(LocalModsModel::ColumnAuthor, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(LocalModsModel::ColumnFileName, QHeaderView::Fixed);
    // The file name stays in the model for lookups, not for display.
    localmodslist->setColumnHidden(LocalModsModel::ColumnFileName, true);
    // No order until the player clicks a column; each click on the sorted
    // column reverses it.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // With no indicator, GradientHeader still paints column 0 blue, while the model stays
    // unsorted.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // A header click moves the sort indicator, and the indicator's change drives the model's sort.
    connect(header, &QHeaderView::sortIndicatorChanged, model, &LocalModsModel::sort);
    column->addWidget(localmodslist, 1);

    // The view creates its selection model in setModel, so this connection has to come after it.
    connect(localmodslist->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ManagePage::localmodslistChange);
    // Key presses arrive at the view and mouse events at its viewport, so both need the filter.
    localmodslist->installEventFilter(this);
    localmodslist->viewport()->installEventFilter(this);
    connect(installButton, &QToolButton::clicked, this, &ManagePage::installButtonClick);
    connect(uninstallButton, &QToolButton::clicked, this, &ManagePage::uninstallButtonClick);
    connect(deleteButton, &QToolButton::clicked, this, &ManagePage::deleteButtonClick);

    // Until the new rows are shown, the rows on screen may show a state that
    // is gone (a job's end rebuilds while the main window takes input again):
    // nothing acts on them meanwhile.
    connect(m_library, &ModLibrary::rebuildStarted, this, [this] {
        // setManageButtons finds no selected mod while the library is rebuilding and leaves every
        // button disabled.
        localmodslist->setEnabled(false);
        setManageButtons();
    });
    connect(m_library, &ModLibrary::listChanged, this, &ManagePage::showList);
    // The box comes once the list is shown again.
    connect(
        m_library, &ModLibrary::rebuildFailed, this,
        [](const QString &message) { showDefaultError(message); }, Qt::QueuedConnection);
    // An error that ended a job early reaches the default error box once the
    // windows have finished the run.
    connect(
        m_library, &ModLibrary::jobFinished, this,
        [](bool, const QString &error) {
            // An empty error means the job ended without one.
            if (!error.isEmpty())
                showDefaultError(error);
        },
        Qt::QueuedConnection);
    // The first fill; whatever the library already holds is shown at once.
    showList();
}

// Until this runs, install and uninstall do nothing, because both check for these windows.
void ManagePage::setWindows(TForm6 *installer, TForm7 *carChoice)
{
    m_installer = installer;
    m_carChoice = carChoice;
}

void ManagePage::showList()
{
    model->setMods(m_library->mods());
    // The list stays disabled if a rebuild is still under way when this list arrives.
    localmodslist->setEnabled(!m_library->rebuilding());
    // The reset does not repaint the custom header by itself; this brings its blue column up to
    // date.
    localmodslist->header()->viewport()->update();
    // A new list has no selected row.
    setManageButtons();
}

bool ManagePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == localmodslist && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Delete and F5 are consumed so the view does not act on them too; other keys pass
        // through.
        if (key == Qt::Key_Delete || key == Qt::Key_F5) {
            localmodslistKeyDown(key);
            return true;
        }
    }
    if (watched == localmodslist->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // The release is passed on to the view as well; this only brings the buttons up to
            // date.
            localmodslistClick();
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // Run once the click is over.
            QMetaObject::invokeMethod(this, &ManagePage::localmodslistDblClick, Qt::QueuedConnection);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QColor ManagePage::localmodslistDrawItem(int row, bool selected, bool focused)
{
    // Static and called by the delegate for each row: blue for a selection shown without focus,
    // else the row's stripe.
    if (selected && !focused)
        return QColor(0, 0, 255);
    return reportRowBackground(row);
}

const LocalMod *ManagePage::selectedMod() const
{
    // While rebuilding, the rows on screen may be stale, so nothing counts as selected.
    if (m_library->rebuilding())
        return nullptr;
    const QModelIndexList rows = localmodslist->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.constFirst().row() >= model->rowCount())
        return nullptr;
    // Points into the model's list and is only valid until the next setMods. Callers that open a
    // dialog copy what they need first.
    return &model->mod(rows.constFirst().row());
}

void ManagePage::setManageButtons()
{
    // Every button is disabled first, so each state below only has to enable its own.
    for (QToolButton *button : {installButton, uninstallButton, deleteButton})
        button->setEnabled(false);
    const LocalMod *mod = selectedMod();
    if (!mod)
        return;
    // A container that cannot be read blocks nothing: the player may try the
    // uninstall and may delete the package.
    if (mod->containerDamaged) {
        uninstallButton->setEnabled(true);
        deleteButton->setEnabled(true);
    } else if (m_library->modinstalled(mod->fileName)) {
        uninstallButton->setEnabled(true);
    } else {
        deleteButton->setEnabled(true);
        // A package whose manifest cannot be read has nothing to install.
        installButton->setEnabled(!mod->packageDamaged);
    }
}

void ManagePage::localmodslistClick()
{
    setManageButtons();
}

void ManagePage::localmodslistChange()
{
    setManageButtons();
}

void ManagePage::localmodslistKeyDown(int key)
{
    // Delete follows the same rule as the Delete button; F5 asks the library for a fresh scan.
    if (key == Qt::Key_Delete) {
        if (selectedMod() && deleteButton->isEnabled())
            deleteselectedmod();
    } else if (key == Qt::Key_F5) {
        m_library->rescan();
    }
}

void ManagePage::localmodslistDblClick()
{
    // Falls back to the install path, which itself returns when no row is selected.
    if (selectedMod() && uninstallButton->isEnabled())
        uninstallButtonClick();
    else
        installButtonClick();
}

void ManagePage::deleteButtonClick()
{
    if (selectedMod())
        deleteselectedmod();
}

void ManagePage::deleteselectedmod()
{
    const LocalMod *mod = selectedMod();
    if (!mod)
        return;
    // The refusal applies only when the container can be read; a damaged one may be deleted even
    // while it counts as installed.
    if (!mod->containerDamaged && m_library->modinstalled(mod->fileName)) {
        showMessage(nullptr, QStringLiteral("KOX Manager"),
                    QStringLiteral("Uninstall the mod before trying to delete it!"));
        return;
    }
    // The row leaves with the rebuild the folder watch starts. A damaged
    // container stays: it may still hold the backups of the game's files.
    QFile package(mod->packagePath);
    const bool removed = package.remove();
    // The buttons stay off after the attempt; the next list sets them again.
    for (QToolButton *button : {installButton, uninstallButton, deleteButton})
        button->setEnabled(false);
    if (!removed)
        showDefaultError(
            QStringLiteral("Cannot delete file %1: %2").arg(package.fileName(), package.errorString()));
}

bool ManagePage::gameIsRunning(const QString &action)
{
    // With no such window the action goes ahead; with one, a message like "Can't Install while
    // game is running..." appears and true is returned.
    if (!findTopLevelWindow(kGameWindowTitle))
        return false;
    showMessage(m_mainWindow, QStringLiteral("Error"),
                QStringLiteral("Can't ") + action + QStringLiteral(" while game is running..."));
    return true;
}

void ManagePage::installButtonClick()
{
    // Errors end here in the default error box, as for any handler.
    try {
        if (gameIsRunning(QStringLiteral("Install")))
            return;
        const LocalMod *mod = selectedMod();
        // No row selected, or no installer window attached yet, and nothing happens.
        if (!mod || !m_installer)
            return;
        // Car mods need a car picked first; any other mod goes straight to the installer as
        // "General".
        if (mod->car)
            installCarMod(*mod);
        else
            m_installer->installmod(m_gamePath, mod->packagePath, QStringLiteral("General"));
    } catch (const std::exception &error) {
        showDefaultError(error);
    }
}

void ManagePage::installCarMod(const LocalMod &mod)
{
    if (!m_carChoice)
        return;
    // The row may go with a rebuild while the dialog is open.
    const QString packagePath = mod.packagePath;
    m_carChoice->ListBox1->clear();
    const TCarFree &carFree = m_library->carFree();
    // Lists only the cars whose entry in carFree is non-zero, in CarModel's order.
    for (int i = 0; i < CarCount; ++i) {
        if (carFree[size_t(i)] != 0)
            m_carChoice->addCar(QLatin1String(CarModel[size_t(i)]));
    }
    // Closing the choice any other way than accepting installs nothing.
    if (m_carChoice->exec() != QDialog::Accepted)
        return;
    // The job reads and rewrites the package; the progress window shows it.
    m_library->installCar(m_gamePath, packagePath, m_carChoice->SelectedCar);
}

void ManagePage::uninstallButtonClick()
{
    try {
        if (gameIsRunning(QStringLiteral("Uninstall")))
            return;
        const LocalMod *mod = selectedMod();
        if (!mod || !m_installer)
            return;
        // Uninstalling works from the container path, not the package path that install uses.
        m_installer->uninstallmod(m_gamePath, mod->containerPath);
    } catch (const std::exception &error) {
        showDefaultError(error);
    }
}
