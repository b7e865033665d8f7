#pragma once

// A main window over a program folder and a game folder made in the test,
// with the installer's windows attached as at program start, and packages
// and containers built from bytes.

#include "app/form3.h"
#include "app/imagelist.h"
#include "app/managepage.h"
#include "installer/ui/carchoice.h"
#include "installer/ui/debug.h"
#include "installer/ui/progresswindow.h"
#include "modalanswerer.h"
#include "modfiles.h"
#include "platform/core/settingsstore.h"
#include "platform/folderwatch.h"
#include "programfolders.h"
#include "services/modlibrary.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace managetest {

using testsupport::Member;

using testsupport::Field;
using testsupport::fileCopy;
using testsupport::manifest;

class ManageFixture : public ProgramFolders
{
protected:
    std::unique_ptr<TForm3> form;
    std::unique_ptr<Tdebug> log;
    std::unique_ptr<TForm6> progress;
    std::unique_ptr<TForm7> cars;

    void TearDown() override
    {
        // The windows that refer to the main window go first.
        cars.reset();
        progress.reset();
        log.reset();
        form.reset();
    }

    // Creates the windows in their program-start order and shows the main one.
    void open()
    {
        form = std::make_unique<TForm3>(program.path());
        log = std::make_unique<Tdebug>();
        progress = std::make_unique<TForm6>(form->library, form.get(), log.get());
        cars = std::make_unique<TForm7>(form.get());
        form->attachWindows(nullptr, log.get(), progress.get(), cars.get());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), testsupport::windowShownMs));
        ASSERT_TRUE(settled());
    }

    // Waits until no job runs and the list is rebuilt.
    bool settled(int ms = 10000) const
    {
        return waitUntil([this] { return !form->library->jobRunning() && !form->library->rebuilding(); }, ms);
    }

    // Reads the package folder again, as F5 does, and waits for the rows.
    void rebuild()
    {
        form->library->rescan();
        ASSERT_TRUE(settled());
    }

    QString kox(const QString &name) const { return program.file(QStringLiteral("mods/kox/") + name); }
    QString yil(const QString &name) const { return program.file(QStringLiteral("mods/yil/") + name); }

    void addPackage(const QString &name, const QByteArray &manifestBytes, QList<Member> members = {})
    {
        testsupport::addPackage(program.file(QStringLiteral("mods/kox")), name, manifestBytes, members);
    }

    // An uninstall container whose script says `installedAs`; a null value
    // leaves the element out.
    void addContainer(const QString &name, const QByteArray &installedAs)
    {
        testsupport::addContainer(program.file(QStringLiteral("mods/yil")), name, installedAs);
    }

    ::ManagePage *page() const { return form->managePage; }
    LocalModsView *list() const { return page()->localmodslist; }
    LocalModsModel *model() const { return page()->model; }
    int rowCount() const { return model()->rowCount(); }

    // The texts of every row, in the order shown, the hidden column included.
    QList<QStringList> rows() const
    {
        QList<QStringList> all;
        for (int i = 0; i < rowCount(); ++i) {
            QStringList texts;
            for (int column = 0; column < LocalModsModel::ColumnCount; ++column)
                texts << model()->index(i, column).data().toString();
            all << texts;
        }
        return all;
    }

    QStringList column(int index) const
    {
        QStringList texts;
        for (const QStringList &row : rows())
            texts << row.at(index);
        return texts;
    }

    // One row of the list, found by its package; false when there is none.
    class Row
    {
    public:
        Row(const ::ManagePage *page, int row) : m_page(page), m_row(row) {}
        explicit operator bool() const { return m_row >= 0; }
        const Row *operator->() const { return this; }
        QModelIndex index(int column = 0) const { return m_page->model->index(m_row, column); }
        QString text(int column) const { return index(column).data().toString(); }
        QString toolTip(int column) const { return index(column).data(Qt::ToolTipRole).toString(); }
        QIcon icon(int column) const { return index(column).data(Qt::DecorationRole).value<QIcon>(); }
        void setSelected(bool selected) const
        {
            m_page->localmodslist->selectionModel()->select(
                index(), (selected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Deselect) |
                             QItemSelectionModel::Rows);
        }

    private:
        const ::ManagePage *m_page;
        int m_row;
    };

    Row rowOf(const QString &fileName) const
    {
        for (int i = 0; i < rowCount(); ++i) {
            if (model()->mod(i).fileName == fileName)
                return Row(page(), i);
        }
        return Row(page(), -1);
    }

    QRect rectOf(const QString &fileName) const { return list()->visualRect(rowOf(fileName).index()); }

    int selectedCount() const { return int(list()->selectionModel()->selectedRows().size()); }

    bool shownInstalled(const QString &fileName) const
    {
        const Row row = rowOf(fileName);
        return row &&
               row.icon(LocalModsModel::ColumnTitle).cacheKey() == form->ImageList1->icon(0).cacheKey();
    }

    // Clicks a row as the player does.
    void clickRow(const QString &fileName)
    {
        ASSERT_TRUE(rowOf(fileName)) << fileName.toStdString();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rectOf(fileName).center());
    }

    // "install uninstall delete" for the enabled buttons.
    QString enabledButtons() const
    {
        QStringList names;
        for (QToolButton *button : {page()->installButton, page()->uninstallButton, page()->deleteButton})
            if (button->isEnabled())
                names << button->objectName().chopped(6);
        return names.join(u' ');
    }
};

} // namespace managetest
