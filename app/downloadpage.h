#pragma once

#include "services/catalogue.h"
#include "services/workingfolders.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <functional>

class ModLibrary;
class QComboBox;
class QLineEdit;
class QToolButton;
class QTreeView;
class SettingsService;
class TForm2;
class TImageList;
class TWebBrowserWithUI;

// The rows of the catalogue list: one per entry of the latest search, with
// whether its package is local. Sorting happens here, so that a row's index
// is its place on screen and the alternating backgrounds follow it.
class CatalogueModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        ColumnTitle,
        ColumnType,
        ColumnVersion,
        ColumnDescription,
        ColumnAuthor,
        ColumnSize,
        ColumnRating,
        ColumnDownloadCount,
        ColumnDate,
        ColumnPackageUrl, // "preview path": the package's download address
        ColumnPreviewUrl, // "mod path": the preview page's address
        ColumnId,
        ColumnBuzz,
        ColumnValidated,
        ColumnCount
    };

    struct Row
    {
        CatalogueEntry entry;
        bool local = false; // grey picture: in the package folder at the search, or downloaded since
        quint64 key = 0;    // stays with the row through sorting
    };

    explicit CatalogueModel(const TImageList *images, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // Replaces every row in one reset; sorted by the player's last choice
    // unless `rows` come sorted by it already (see sortRows). Returns the
    // rows replaced, for the caller to free where it suits.
    QList<Row> setEntries(QList<Row> rows, int sortedBy = -1, Qt::SortOrder sortedOrder = Qt::AscendingOrder);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    // The order sort() gives, for any thread: a search's rows are sorted
    // where they are made, away from the GUI thread.
    static void sortRows(QList<Row> &rows, int column, Qt::SortOrder order);
    const Row &row(int index) const { return m_rows.at(index); }
    // -1 when no row has `key` (it was removed or replaced by a search).
    int indexOfKey(quint64 key) const;
    void setLocal(int index);
    void removeRow(int index);
    void setBaseFont(const QFont &font) { m_font = font; }

    static QColor textColor(const CatalogueEntry &entry);
    static bool isBold(const CatalogueEntry &entry);
    static QString cellText(const CatalogueEntry &entry, int column);

private:
    const TImageList *m_images;
    QList<Row> m_rows;
    QFont m_font;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    quint64 m_nextKey = 1;
};

// Draws the catalogue's cells. A bold row whose font has no bold face is
// drawn the way Windows draws it: the regular face twice, one pixel apart.
// A cell shows its text as a tooltip only when the cell cuts the text.
class CatalogueDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Whether the family `font` resolves to has a face of its own for bold.
    static bool hasBoldFace(const QFont &font);

private:
    struct TextLayout
    {
        QRect rect;   // where the text goes
        QString text; // the whole text
        bool doubled; // bold drawn twice
        bool cut;     // the rect cannot hold the whole text
    };
    TextLayout layoutText(QStyleOptionViewItem &option, const QModelIndex &index) const;
};

// The Download page of the main window: the search bar, the catalogue list,
// its legend and the preview pane, built into `page`. Searches and downloads
// go through the download dialog `Form2`; the search boxes and the proxy
// come from the settings, a downloaded package goes to the library.
class DownloadPage : public QObject
{
    Q_OBJECT
public:
    DownloadPage(QWidget *page, SettingsService *settings, ModLibrary *library, const TImageList *images,
                 const WorkingFolders &folders);
    ~DownloadPage() override;

    QLineEdit *e_search = nullptr;
    QComboBox *DL_SF = nullptr;
    QToolButton *sb_search = nullptr;
    QTreeView *ListView1 = nullptr;
    CatalogueModel *model = nullptr;
    QWidget *Panel4 = nullptr;
    TWebBrowserWithUI *preweb1 = nullptr;

    // The download dialog; without one searches, downloads and the version
    // check do nothing.
    void setDownloadDialog(TForm2 *dialog);

    // The Download button: checks the program's version with the web server
    // and calls `showPage` when it passes; the first time the preview pane
    // loads the start page. A click while a check waits does nothing.
    void checkVersion(std::function<void()> showPage);
    bool versionCheckRunning() const;
    // From a search's request until its result is in the list.
    bool searchRunning() const { return m_searching; }

public Q_SLOTS:
    void sb_searchClick();
    void ListView1Click();
    void ListView1Change();
    void ListView1DblClick();

private:
    void buildControls();
    void searchFinished(const CatalogueResult &result);
    void showRows(QList<CatalogueModel::Row> rows, int sortedBy, Qt::SortOrder sortedOrder);
    int selectedRow() const;
    QString startPage() const;
    bool eventFilter(QObject *watched, QEvent *event) override;
    QObject *m_listViewport = nullptr;
    // The release that ends a double click is no click of its own.
    bool m_releaseEndsDoubleClick = false;

    QWidget *m_page;
    SettingsService *m_settings;
    ModLibrary *m_library;
    const TImageList *m_images;
    WorkingFolders m_folders;
    QPointer<TForm2> m_dialog;
    CatalogueSearch *m_search = nullptr;
    // Makes a result's rows: local flags, hidden rows and the sort.
    QThreadPool m_rowPool;
    bool m_searching = false;
    bool m_visited = false;
};
