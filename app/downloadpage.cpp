/*
 * Runs the catalogue page: a search bar, a sortable list of catalogue entries, a colour legend and
 * a preview pane. A search fetches the catalogue through the shared download dialog into a
 * temporary file, and CatalogueSearch parses it. searchFinished then builds and sorts the rows on
 * a pool thread, and showRows swaps them into CatalogueModel. Each row carries a key that survives
 * sorting; persistent indexes and the download callback use it to find the row again. Clicks
 * select and preview entries, and a double click downloads a package, marks or hides its row and
 * asks the library to rescan.
 */
#include "app/downloadpage.h"
#include "services/modlibrary.h"

#include "app/download/form2.h"
#include "app/form3.h"
#include "app/gradientheader.h"
#include "app/imagelist.h"
#include "app/messagebox.h"
#include "platform/core/error.h"
#include "platform/core/settingsstore.h"
#include "platform/webbrowser.h"
#include "services/settings.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace {

const QString kCaption = QStringLiteral("KOX Manager");

struct ColumnInfo
{
    const char *caption;
    int width; // 0: hidden
};

// Indexed by column number, so this order must match the model's column numbers. Width 0 hides a
// column from view, but its cells still exist for sorting and lookups.
const ColumnInfo kColumns[CatalogueModel::ColumnCount] = {
    {"Title", 100}, {"Type", 50},        {"Version", 50}, {"Description", 0},
    {"Author", 75}, {"Size", 60},        {"Rating", 50},  {"Download count", 100},
    {"Date", 50},   {"preview path", 0}, {"mod path", 0}, {"ID", 0},
    {"buzz", 0},    {"validated", 0},
};

// Dates as the catalogue writes them; the first format that reads wins.
std::optional<QDateTime> readDate(const QString &text)
{
    // Formats are tried in order: a text with only a day and no time fails the first format and is
    // read by the second.
    static const char *const formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd", "dd/MM/yyyy", "dd.MM.yyyy"};
    for (const char *format : formats) {
        const QDateTime date = QDateTime::fromString(text, QString::fromLatin1(format));
        if (date.isValid())
            return date;
    }
    return std::nullopt;
}

// A cell's text with what it reads as, worked out once per row so that a
// sort parses each cell once rather than at every comparison.
struct SortKey
{
    QString text;
    std::optional<double> number;
    std::optional<QDateTime> date;
};

// Dates are only compared when a cell is not a number, so a column of
// numbers is not parsed for dates.
QList<SortKey> sortKeysOf(const QList<CatalogueModel::Row> &rows, int column)
{
    QList<SortKey> keys;
    keys.reserve(rows.size());
    bool allNumbers = true;
    for (const CatalogueModel::Row &row : rows) {
        SortKey key{CatalogueModel::cellText(row.entry, column), std::nullopt, std::nullopt};
        bool ok = false;
        const double number = key.text.toDouble(&ok);
        if (ok)
            key.number = number;
        allNumbers = allNumbers && ok;
        keys.append(std::move(key));
    }
    if (!allNumbers) {
        for (SortKey &key : keys)
            key.date = readDate(key.text);
    }
    return keys;
}

// Numbers as numbers, dates as dates, everything else as text.
int compareKeys(const SortKey &a, const SortKey &b)
{
    // Two cells compare as numbers only when both parse, and as dates only when both parse.
    // Otherwise the comparison is by case-insensitive text, so "2" sorts before "10", but "2"
    // against "n/a" compares by text.
    if (a.number && b.number)
        return *a.number < *b.number ? -1 : (*b.number < *a.number ? 1 : 0);
    if (a.date && b.date)
        return *a.date < *b.date ? -1 : (*b.date < *a.date ? 1 : 0);
    return a.text.compare(b.text, Qt::CaseInsensitive);
}

HttpProxySettings proxyOf(const SettingsValues &values)
{
    return HttpProxySettings{values.useProxy, values.proxyAddress, values.proxyPort, values.proxyUsername,
                             values.proxyPassword};
}

// The preview pane follows the same proxy rule as the downloads; fields
// that make no proxy leave the web engine on its own settings.
QNetworkProxy previewProxyOf(const HttpProxySettings &settings)
{
    // Both a KoxError from the settings and an empty host fall back to the application's default
    // proxy.
    TAdvHttp::Proxy proxy;
    try {
        proxy = proxyFromSettings(settings);
    } catch (const KoxError &) {
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    }
    if (proxy.host.isEmpty())
        return QNetworkProxy(QNetworkProxy::DefaultProxy);
    return QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host, proxy.port, proxy.userName, proxy.password);
}

} // namespace

// ---- the list's model ----

CatalogueModel::CatalogueModel(const TImageList *images, QObject *parent)
    : QAbstractTableModel(parent), m_images(images)
{
}

// A flat table: only the invisible root has rows.
int CatalogueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CatalogueModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString CatalogueModel::cellText(const CatalogueEntry &e, int column)
{
    switch (column) {
    case ColumnTitle:
        return e.title;
    case ColumnType:
        // Only the exact text "1" reads as Car; any other value, the empty text included, reads as
        // General.
        return e.modtype == u"1" ? QStringLiteral("Car") : QStringLiteral("General");
    case ColumnVersion:
        return e.version;
    case ColumnDescription:
        return e.shortdesc;
    case ColumnAuthor:
        return e.author;
    case ColumnSize:
        return e.sizeinKB;
    case ColumnRating:
        return e.rating;
    case ColumnDownloadCount:
        return e.downloadcount;
    case ColumnDate:
        return e.uploaddate;
    case ColumnPackageUrl:
        return e.pathtokox;
    case ColumnPreviewUrl:
        return e.pathtopreview;
    case ColumnId:
        return e.id;
    case ColumnBuzz:
        return e.buzz;
    case ColumnValidated:
        return e.validated;
    }
    return {};
}

QColor CatalogueModel::textColor(const CatalogueEntry &e)
{
    // Whole texts, exact case: " 1" or "true " match nothing.
    if (e.validated == u"0" || e.validated == u"false")
        return QColor(128, 128, 128);
    if (e.buzz == u"1")
        return QColor(255, 0, 0);
    if (e.buzz == u"2")
        return QColor(0, 0, 255);
    if (e.buzz == u"-1")
        return QColor(168, 128, 100);
    return QColor(0, 0, 0);
}

bool CatalogueModel::isBold(const CatalogueEntry &e)
{
    return e.buzz == u"2";
}

QVariant CatalogueModel::data(const QModelIndex &index, int role) const
{
    // Guards indexes that point past the rows after the list has shrunk.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row.entry, index.column());
    case Qt::DecorationRole:
        // Icon 1 marks a package already in the package folder and icon 0 one that is not; only
        // the Title column carries an icon.
        if (index.column() == ColumnTitle && m_images)
            return m_images->icon(row.local ? 1 : 0);
        return {};
    case Qt::ForegroundRole:
        return textColor(row.entry);
    case Qt::BackgroundRole:
        // The background depends on the row's position, not its entry, which is why removeRow
        // announces a change for every row below.
        return reportRowBackground(index.row());
    case Qt::FontRole:
        if (isBold(row.entry)) {
            // Bold is set on a copy of the font given through setBaseFont, so bold rows keep the
            // list's family and size.
            QFont bold = m_font;
            bold.setBold(true);
            return bold;
        }
        return {};
    }
    return {};
}

QVariant CatalogueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromLatin1(kColumns[section].caption);
    return {};
}

// Sorts a list of positions and then moves each row once into place, rather than moving rows at
// every comparison. stable_sort keeps equal keys in their earlier order, and using c > 0 for
// descending does the same, so a second sort keeps the first as the tie-break. The function needs
// no model, so the pool thread calls it directly.
void CatalogueModel::sortRows(QList<Row> &rows, int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    const QList<SortKey> sortKeys = sortKeysOf(rows, column);
    std::vector<qsizetype> places(rows.size());
    std::iota(places.begin(), places.end(), qsizetype(0));
    std::stable_sort(places.begin(), places.end(), [&sortKeys, order](qsizetype a, qsizetype b) {
        const int c = compareKeys(sortKeys.at(a), sortKeys.at(b));
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    QList<Row> sorted;
    sorted.reserve(rows.size());
    for (const qsizetype place : places)
        sorted.append(std::move(rows[place]));
    rows = std::move(sorted);
}

void CatalogueModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    // Persistent indexes, such as the selection and the current row, follow their rows through the
    // keys collected before the sort. Example: a selected row with key 42 at row 3 that sorts to
    // row 0 gets its persistent index moved to row 0, in the same column.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<quint64> keys;
    for (const QModelIndex &index : before)
        keys << m_rows.at(index.row()).key;
    sortRows(m_rows, column, order);
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(indexOfKey(keys.at(i)), before.at(i).column());
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// The rows come from the pool already sorted by sortedBy and sortedOrder. They are sorted again
// here only when a header was clicked while they were built. Keys are numbered from m_nextKey,
// which only grows, so a key held by a running download never matches a row of a later search. The
// old rows are returned so that the caller can free them elsewhere.
QList<CatalogueModel::Row> CatalogueModel::setEntries(QList<Row> rows, int sortedBy,
                                                      Qt::SortOrder sortedOrder)
{
    // A reset keeps no persistent index, so the sort needs no layout change.
    if (m_sortColumn >= 0 && (sortedBy != m_sortColumn || sortedOrder != m_sortOrder))
        sortRows(rows, m_sortColumn, m_sortOrder);
    beginResetModel();
    QList<Row> replaced = std::exchange(m_rows, std::move(rows));
    for (Row &row : m_rows)
        row.key = m_nextKey++;
    endResetModel();
    return replaced;
}

int CatalogueModel::indexOfKey(quint64 key) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).key == key)
            return int(i);
    }
    return -1;
}

// index must be a valid row, as indexOfKey returns; it is not checked here.
void CatalogueModel::setLocal(int index)
{
    m_rows[index].local = true;
    Q_EMIT dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

void CatalogueModel::removeRow(int index)
{
    // index must be a valid row; it is not checked here.
    beginRemoveRows({}, index, index);
    m_rows.removeAt(index);
    endRemoveRows();
    // The rows below change places: their backgrounds alternate anew.
    if (index < m_rows.size())
        Q_EMIT dataChanged(this->index(index, 0), this->index(int(m_rows.size()) - 1, ColumnCount - 1));
}

// ---- the list's cells ----

bool CatalogueDelegate::hasBoldFace(const QFont &font)
{
    // The cache lasts for the run, because paint and tool tips ask this for every bold cell. A
    // family counts as having a bold face when any of its styles weighs DemiBold or more.
    static QHash<QString, bool> known;
    const QString family = QFontInfo(font).family();
    const auto found = known.constFind(family);
    if (found != known.constEnd())
        return *found;
    bool bold = false;
    for (const QString &style : QFontDatabase::styles(family))
        bold = bold || QFontDatabase::weight(family, style) >= QFont::DemiBold;
    known.insert(family, bold);
    return bold;
}

// Shared by paint and helpEvent, so a tool tip appears exactly when paint would cut the text. A
// bold font without a bold face is switched to regular and marked doubled; paint then draws the
// text twice, one pixel apart, which is why the measured width adds a pixel. Example: a text 120
// pixels wide in a 118-pixel rect is cut.
CatalogueDelegate::TextLayout CatalogueDelegate::layoutText(QStyleOptionViewItem &option,
                                                            const QModelIndex &index) const
{
    initStyleOption(&option, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    TextLayout layout;
    layout.text = option.text;
    layout.doubled = option.font.bold() && !hasBoldFace(option.font);
    if (layout.doubled)
        option.font.setBold(false);
    // The margins the style keeps on either side of an item's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    layout.rect =
        style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget).adjusted(margin, 0, -margin, 0);
    const int width = QFontMetrics(option.font).horizontalAdvance(layout.text) + (layout.doubled ? 1 : 0);
    layout.cut = width > layout.rect.width();
    return layout;
}

void CatalogueDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    // The style draws the cell without its text; the text is drawn here so
    // that plain and doubled rows share one geometry.
    QStyleOptionViewItem cell = option;
    const TextLayout layout = layoutText(cell, index);
    // With the text cleared, the style draws the background, selection, focus and icon only.
    cell.text.clear();
    const QWidget *widget = cell.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    // The pen colour comes from the palette group that matches the cell's state, as the style
    // would choose it.
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    const bool selected = cell.state & QStyle::State_Selected;
    painter->save();
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics metrics(cell.font);
    // One pixel is held back for the doubled copy, so the shifted second stroke stays inside the
    // rect.
    const int room = layout.rect.width() - (layout.doubled ? 1 : 0);
    const QString shown = metrics.elidedText(layout.text, cell.textElideMode, room);
    const int flags = int(cell.displayAlignment) | Qt::TextSingleLine;
    // Clipping to the cell keeps the second stroke out of the next column.
    painter->setClipRect(cell.rect);
    QRect drawn;
    painter->drawText(layout.rect, flags, shown, &drawn);
    // A doubled text that was not cut is simply drawn again one pixel to the right.
    if (layout.doubled && shown == layout.text) {
        painter->drawText(layout.rect.translated(1, 0), flags, shown);
    } else if (layout.doubled) {
        // The ellipsis of a cut text is drawn once: its dots drawn twice one
        // pixel apart run together into a line. Eliding keeps the start or
        // the end of the text or both; what lies between is the ellipsis.
        const Qt::TextElideMode mode = cell.textElideMode;
        // Example with ElideRight: "Formula Racer" shown as "Formula…" gives head 7 and tail 0, so
        // only "Formula" is drawn a second time, at the left of the first drawing's bounds.
        const qsizetype kept = std::min(layout.text.size(), shown.size());
        qsizetype head = 0;
        while (mode != Qt::ElideLeft && head < kept && shown.at(head) == layout.text.at(head))
            ++head;
        qsizetype tail = 0;
        while (mode != Qt::ElideRight && tail < kept - head &&
               shown.at(shown.size() - 1 - tail) == layout.text.at(layout.text.size() - 1 - tail))
            ++tail;
        // Aligned against the first drawing's bounds, so the second strokes land on it whatever
        // the cell's horizontal alignment is.
        const int vertical = int(cell.displayAlignment & Qt::AlignVertical_Mask) | Qt::TextSingleLine;
        const QRect again = drawn.translated(1, 0);
        if (head > 0)
            painter->drawText(again, vertical | Qt::AlignLeft, shown.left(head));
        if (tail > 0)
            painter->drawText(again, vertical | Qt::AlignRight, shown.right(tail));
    }
    painter->restore();
}

bool CatalogueDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                  const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Only tool tips on valid cells are handled here; every other help event goes to the base
    // class.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem cell = option;
    const TextLayout layout = layoutText(cell, index);
    // The full text appears only for a cut cell; otherwise any tip still showing is hidden. The
    // event is taken in both cases, so the base class never shows the model's own tool tip.
    if (layout.cut)
        QToolTip::showText(event->globalPos(), layout.text, view->viewport(), view->visualRect(index));
    else
        QToolTip::hideText();
    return true;
}

// ---- the page ----

DownloadPage::DownloadPage(QWidget *page, SettingsService *settings, ModLibrary *library,
                           const TImageList *images, const WorkingFolders &folders)
    : QObject(page), m_page(page), m_settings(settings), m_library(library), m_images(images),
      m_folders(folders)
{
    setObjectName(QStringLiteral("downloadPage"));
    m_search = new CatalogueSearch(this);
    // searchFinished is where a search continues after CatalogueSearch has parsed the downloaded
    // file.
    connect(m_search, &CatalogueSearch::finished, this, &DownloadPage::searchFinished);
    buildControls();
}

DownloadPage::~DownloadPage() = default;

void DownloadPage::buildControls()
{
    QWidget *page = m_page;
    // The page must already have a box layout. The bar, the list, the legend and the preview are
    // appended to it in that order, and only the list gets stretch.
    auto *layout = qobject_cast<QBoxLayout *>(page->layout());

    auto *bar = new QWidget(page);
    bar->setFixedHeight(37);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 0, 6, 0);
    row->addWidget(new QLabel(QStringLiteral("Search"), bar));
    e_search = new QLineEdit(bar);
    e_search->setObjectName(QStringLiteral("e_search"));
    e_search->setFixedWidth(137);
    row->addWidget(e_search);
    row->addWidget(new QLabel(QStringLiteral("in"), bar));
    DL_SF = new QComboBox(bar);
    DL_SF->setObjectName(QStringLiteral("DL_SF"));
    DL_SF->addItems({QStringLiteral("All"), QStringLiteral("Description"), QStringLiteral("Author"),
                     QStringLiteral("Title")});
    DL_SF->setCurrentIndex(0);
    row->addWidget(DL_SF);
    sb_search = new QToolButton(bar);
    sb_search->setObjectName(QStringLiteral("sb_search"));
    sb_search->setAutoRaise(true);
    sb_search->setIcon(QIcon::fromTheme(QStringLiteral("edit-find"),
                                        page->style()->standardIcon(QStyle::SP_FileDialogContentsView)));
    sb_search->setToolTip(QStringLiteral("Search"));
    row->addWidget(sb_search);
    row->addStretch(1);
    layout->addWidget(bar);

    model = new CatalogueModel(m_images, this);
    ListView1 = new QTreeView(page);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setModel(model);
    // The model's base font comes from the list, so bold rows match the other rows in family and
    // size.
    model->setBaseFont(ListView1->font());
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setFrameShape(QFrame::NoFrame);
    ListView1->setTextElideMode(Qt::ElideRight);
    ListView1->setItemDelegate(new CatalogueDelegate(ListView1));
    QHeaderView *header = installGradientHeader(ListView1, HeaderFlavour::Online);
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(true);
    // Description takes the spare width; the other columns get their width from kColumns, or are
    // hidden when it is 0.
    for (int column = 0; column < CatalogueModel::ColumnCount; ++column) {
        if (column == CatalogueModel::ColumnDescription)
            header->setSectionResizeMode(column, QHeaderView::Stretch);
        else if (kColumns[column].width > 0)
            header->resizeSection(column, kColumns[column].width);
        else
            ListView1->setColumnHidden(column, true);
    }
    // The document's order stands until the player clicks a header.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting makes the view sort by the indicator's section. With -1 set first, the
    // model's sort ignores the call and the rows stay in document order.
    ListView1->setSortingEnabled(true);
    m_listViewport = ListView1->viewport();
    // Mouse events go to the viewport, not the view, so the filter watches the viewport.
    m_listViewport->installEventFilter(this);
    layout->addWidget(ListView1, 1);

    Panel4 = new QWidget(page);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFixedHeight(15);
    auto *legend = new QHBoxLayout(Panel4);
    legend->setContentsMargins(4, 1, 4, 1);
    legend->setSpacing(4);
    const struct
    {
        QColor color;
        const char *label;
    } swatches[] = {{QColor(0, 0, 0), "Normal"},
                    {QColor(255, 0, 0), "Hot Pick"},
                    {QColor(0, 0, 255), "Moderators Pick"},
                    {QColor(168, 128, 100), "Poor"},
                    {QColor(192, 192, 192), "Unvalidated"}};
    // Each swatch is a filled 13-pixel frame, coloured through its palette's Window role and
    // followed by its label.
    for (const auto &swatch : swatches) {
        auto *box = new QFrame(Panel4);
        box->setFixedSize(13, 13);
        box->setAutoFillBackground(true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, swatch.color);
        box->setPalette(palette);
        legend->addWidget(box);
        legend->addWidget(new QLabel(QString::fromLatin1(swatch.label), Panel4));
        legend->addSpacing(8);
    }
    legend->addStretch(1);
    layout->addWidget(Panel4);

    preweb1 = new TWebBrowserWithUI(page);
    preweb1->setObjectName(QStringLiteral("preweb1"));
    preweb1->setFixedHeight(135);
    // The settings are read at every call, so proxy fields changed on the Settings page apply to
    // later previews without rebuilding anything.
    preweb1->setProxyProvider([this] { return previewProxyOf(proxyOf(m_settings->values())); });
    layout->addWidget(preweb1);

    connect(sb_search, &QToolButton::clicked, this, &DownloadPage::sb_searchClick);
    connect(e_search, &QLineEdit::returnPressed, this, &DownloadPage::sb_searchClick);
    // currentRowChanged also fires for keyboard moves, so the arrow keys change the preview as
    // clicks do.
    connect(ListView1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &DownloadPage::ListView1Change);
}

bool DownloadPage::eventFilter(QObject *watched, QEvent *event)
{
    // Compared with the stored viewport: the list may be half destroyed
    // when its viewport's last events arrive.
    if (watched != m_listViewport)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A new press starts a new click, so any earlier double click no longer affects the next
        // release.
        m_releaseEndsDoubleClick = false;
        // A click beside the rows leaves no row selected.
        if (!ListView1->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint()).isValid())
            ListView1->selectionModel()->clear();
        break;
    case QEvent::MouseButtonRelease:
        // Only left releases count as clicks; releases of other buttons change nothing.
        if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            break;
        // The list reports a double click instead of a second click, so
        // its preview is not loaded again.
        if (m_releaseEndsDoubleClick)
            m_releaseEndsDoubleClick = false;
        else
            ListView1Click();
        break;
    case QEvent::MouseButtonDblClick:
        // In Qt, the second press of a double click arrives as this event instead of a press. The
        // flag set here therefore lasts until the release that follows.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_releaseEndsDoubleClick = true;
            ListView1DblClick();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void DownloadPage::setDownloadDialog(TForm2 *dialog)
{
    // Without a dialog, version checks, searches and downloads all return at once. The provider
    // captures the settings service rather than the page.
    m_dialog = dialog;
    // The Settings page's fields, read anew for every search and download.
    if (dialog)
        dialog->service()->setProxyProvider([settings = m_settings] { return proxyOf(settings->values()); });
}

int DownloadPage::selectedRow() const
{
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QString DownloadPage::startPage() const
{
    return SettingsStore::webServer() + QStringLiteral("/data/start.php");
}

// The page is shown only after the server accepts this build. The version file named after
// GetBuildInfo is fetched, and the single-shot connection runs the handler once and then
// disconnects. A refusal shows an error and leaves the page hidden.
void DownloadPage::checkVersion(std::function<void()> showPage)
{
    TForm2 *dialog = m_dialog;
    if (!dialog)
        return;
    DownloadService *service = dialog->service();
    const QString url = SettingsStore::webServer() + QStringLiteral("/data/") + TForm3::GetBuildInfo() +
                        QStringLiteral(".ver");
    if (!service->checkVersion(url))
        return; // a check already waits
    connect(
        service, &DownloadService::versionChecked, this,
        [this, showPage](bool accepted) {
            if (!accepted) {
                showMessage(nullptr, QStringLiteral("ERROR"),
                            QStringLiteral("Your KOX Manager is out of date or a connection to the server "
                                           "cound not be made, please download new version."));
                return;
            }
            showPage();
            // The start page loads into the preview only on the first accepted check.
            if (!m_visited) {
                m_visited = true;
                preweb1->Navigate(startPage());
            }
        },
        Qt::SingleShotConnection);
}

bool DownloadPage::versionCheckRunning() const
{
    // Without a dialog, no check can be running.
    return m_dialog && m_dialog->service()->versionCheckRunning();
}

void DownloadPage::sb_searchClick()
{
    TForm2 *dialog = m_dialog;
    // A result still being read would lose its file to the next download.
    if (!dialog || m_searching || m_search->busy())
        return;
    static const CatalogueField fields[] = {CatalogueField::All, CatalogueField::Description,
                                            CatalogueField::Author, CatalogueField::Title};
    // The combo's items map in order onto fields. An index outside 0..3, such as -1 with no
    // current item, is clamped before indexing.
    const int choice = std::clamp(DL_SF->currentIndex(), 0, 3);
    const bool validatedOnly = m_settings->values().showValidated;
    const QString url =
        catalogueSearchUrl(SettingsStore::webServer(), validatedOnly, fields[choice], e_search->text());
    // Every search writes the same file in the temporary folder.
    const QString file = m_folders.temp + QStringLiteral("search.xml");
    // The callback can run after the page is gone; the QPointer then drops it.
    QPointer<DownloadPage> self(this);
    // m_searching covers the download, the parse and the building of rows. It is cleared on every
    // path that ends a search: a failed download here, a refused start, a missing or failed parse
    // in searchFinished, and showRows.
    m_searching = true;
    // The result is refused the moment it passes the parser's bound, before
    // it takes more of the disk.
    const CatalogueLimits limits;
    const bool started = dialog->getfile(
        m_page->window(), false, url, file,
        [self, file, validatedOnly, limits](const GetFileResult &result) {
            if (!self)
                return;
            if (!result.ok) {
                self->m_searching = false;
                if (!result.error.isEmpty())
                    showDefaultError(result.error);
                else if (result.tooLarge)
                    showMessage(nullptr, kCaption, catalogueTooLargeMessage(limits));
                else
                    showMessage(nullptr, kCaption, QStringLiteral("Error - Unable to get index"));
                return;
            }
            // Parsing goes to CatalogueSearch; its finished signal continues in searchFinished.
            self->m_search->parseFile(file, validatedOnly);
        },
        limits.maxDocumentBytes);
    // getfile refuses while another request runs; clearing the flag lets the next click try again.
    if (!started)
        m_searching = false;
}

void DownloadPage::searchFinished(const CatalogueResult &result)
{
    // A missing result ends the search without a message.
    if (result.missing) {
        m_searching = false;
        return;
    }
    if (!result.error.isEmpty()) {
        m_searching = false;
        showMessage(nullptr, kCaption, result.error);
        return;
    }
    // Ten thousand rows take longer to make and sort than a frame lasts:
    // the pool's thread makes them, the GUI thread only takes them in.
    const bool hideLocal = m_settings->values().hideLocal;
    const QString packageDir = m_folders.packages;
    // The sort at this moment travels with the rows, so setEntries sorts again only if a header
    // was clicked meanwhile.
    const int column = model->sortColumn();
    const Qt::SortOrder order = model->sortOrder();
    // The worker and this function share the promise. The watcher lives on the GUI thread, so its
    // finished signal is handled there.
    auto promise = std::make_shared<QPromise<QList<CatalogueModel::Row>>>();
    auto *watcher = new QFutureWatcher<QList<CatalogueModel::Row>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, column, order] {
        // The watcher deletes itself once it has delivered its one result.
        watcher->deleteLater();
        const QFuture<QList<CatalogueModel::Row>> future = watcher->future();
        // A future without a result shows an empty list.
        showRows(future.resultCount() > 0 ? future.result() : QList<CatalogueModel::Row>(), column, order);
    });
    watcher->setFuture(promise->future());
    promise->start();
    m_rowPool.start([promise, entries = result.entries, hideLocal, packageDir, column, order] {
        // One listing of the package folder answers for every entry.
        const QSet<QString> localFiles = LocalPackageFiles(packageDir);
        QList<CatalogueModel::Row> rows;
        rows.reserve(entries.size());
        for (const CatalogueEntry &entry : entries) {
            // An id that isSafePackageId rejects is never counted as local, so no file name is
            // built from it.
            const bool local =
                isSafePackageId(entry.id) && localFiles.contains(entry.id + QStringLiteral(".kox"));
            if (local && hideLocal)
                continue;
            // Key 0 is a placeholder; setEntries numbers every row.
            rows.append({entry, local, 0});
        }
        // Sorted on the worker with the sort taken at start, so the GUI thread usually only swaps
        // the rows in.
        CatalogueModel::sortRows(rows, column, order);
        promise->addResult(std::move(rows));
        promise->finish();
    });
}

void DownloadPage::showRows(QList<CatalogueModel::Row> rows, int sortedBy, Qt::SortOrder sortedOrder)
{
    // The rows arrive at the end of the search, so the flag is cleared here.
    m_searching = false;
    // Ten thousand rows' texts take a frame's time to free as well.
    auto replaced = std::make_shared<QList<CatalogueModel::Row>>(
        model->setEntries(std::move(rows), sortedBy, sortedOrder));
    // The old rows are freed on the pool thread rather than the GUI thread.
    m_rowPool.start([replaced] { replaced->clear(); });
}

void DownloadPage::ListView1Click()
{
    const int row = selectedRow();
    // A click beside the rows shows the start page again. A click on a row loads its preview even
    // when that row was already current.
    preweb1->Navigate(row >= 0 ? model->row(row).entry.pathtopreview : startPage());
}

void DownloadPage::ListView1Change()
{
    const int row = selectedRow();
    // Without a selection, the preview is left as it is.
    if (row >= 0)
        preweb1->Navigate(model->row(row).entry.pathtopreview);
}

void DownloadPage::ListView1DblClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const CatalogueModel::Row &chosen = model->row(row);
    // A package already in the folder is not downloaded again.
    if (chosen.local) {
        showMessage(nullptr, kCaption, QStringLiteral("Error - mod already local"));
        return;
    }
    // An id that could name a file outside the package folder is not used.
    if (!isSafePackageId(chosen.entry.id))
        return;
    TForm2 *dialog = m_dialog;
    if (!dialog)
        return;
    // The row is found again by its key, not its position, because a sort or a new search can move
    // or replace it while the download runs.
    const quint64 key = chosen.key;
    QPointer<DownloadPage> self(this);
    // Unlike a search, a package download shows the dialog with its progress and Abort button.
    dialog->getfile(m_page->window(), true, chosen.entry.pathtokox,
                    m_folders.packages + chosen.entry.id + QStringLiteral(".kox"),
                    [self, key](const GetFileResult &result) {
                        if (!self)
                            return;
                        // A failure leaves any older package as it was: the
                        // dialog only puts a completed download in place.
                        if (!result.ok) {
                            if (!result.error.isEmpty())
                                showDefaultError(result.error);
                            return;
                        }
                        CatalogueModel *model = self->model;
                        // indexOfKey returns -1 when a new search has replaced the rows meanwhile.
                        // The list then stays as it is, but the library still rescans.
                        if (const int index = model->indexOfKey(key); index >= 0) {
                            model->setLocal(index);
                            // The row is marked local first and removed only when local packages
                            // are hidden.
                            if (self->m_settings->values().hideLocal)
                                model->removeRow(index);
                        }
                        // The library serves a request during a rebuild with
                        // one more rebuild, so the package is never missed.
                        self->m_library->rescan();
                    });
}
