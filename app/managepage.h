#pragma once

#include "services/modlibrary.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QTreeView>
#include <QWidget>

class QToolButton;
class TImageList;
class TForm6;
class TForm7;

// The local mod list as rows of ModLibrary's plain values.
class LocalModsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The file name column is hidden and names the package a row stands for.
    enum Column {
        ColumnTitle,
        ColumnVersion,
        ColumnType,
        ColumnInstalledAs,
        ColumnDescription,
        ColumnAuthor,
        ColumnFileName,
        ColumnCount
    };

    explicit LocalModsModel(const TImageList *images, QObject *parent = nullptr);

    // Replaces every row; the order the player sorted by is applied again.
    void setMods(const QList<LocalMod> &mods);
    const LocalMod &mod(int row) const { return m_mods.at(row); }
    static QString text(const LocalMod &mod, int column);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // By the column's text without regard to case; equal texts keep the
    // order of their file names. Column -1 leaves the package order.
    void sort(int column, Qt::SortOrder order) override;

private:
    void applySort();

    const TImageList *m_images;
    QList<LocalMod> m_mods;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// The report list of the Manage page: a click below the rows or a
// Ctrl+click never leaves the list without a selected row.
class LocalModsView : public QTreeView
{
    Q_OBJECT
public:
    using QTreeView::QTreeView;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;
};

// The Manage page: the list of the local mods with its Install, Uninstall
// and Delete buttons, and the install front-end that hands packages to the
// library's jobs.
class ManagePage : public QWidget
{
    Q_OBJECT
public:
    ManagePage(ModLibrary *library, const TImageList *images, QWidget *mainWindow, QWidget *parent = nullptr);

    // Set by the main window once it knows them.
    void setGamePath(const QString &gamePath) { m_gamePath = gamePath; }
    void setWindows(TForm6 *installer, TForm7 *carChoice);

    QToolButton *installButton = nullptr;
    QToolButton *uninstallButton = nullptr;
    QToolButton *deleteButton = nullptr;
    LocalModsView *localmodslist = nullptr;
    LocalModsModel *model = nullptr;

    // The row the buttons act on, or null when no row is selected or while
    // the list is rebuilt (the rows shown are then those of an older state).
    const LocalMod *selectedMod() const;
    // The background of a row: alternating light rows, pure blue for a row
    // that is selected without having the focus.
    static QColor localmodslistDrawItem(int row, bool selected, bool focused);

public Q_SLOTS:
    void localmodslistClick();
    void localmodslistChange();
    void localmodslistDblClick();
    void localmodslistKeyDown(int key);
    void deleteButtonClick();
    void deleteselectedmod();
    void installButtonClick();
    void uninstallButtonClick();

private:
    void showList();
    void setManageButtons();
    bool gameIsRunning(const QString &action);
    void installCarMod(const LocalMod &mod);
    bool eventFilter(QObject *watched, QEvent *event) override;

    ModLibrary *m_library;
    QWidget *m_mainWindow;
    TForm6 *m_installer = nullptr;
    TForm7 *m_carChoice = nullptr;
    QString m_gamePath;
};
