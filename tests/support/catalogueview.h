#pragma once

// The catalogue list as the Download page draws it: its delegate, in the
// bitmap face the program uses, with the column widths left to the test.

#include "app/downloadpage.h"

#include <QHeaderView>
#include <QTreeView>
#include <memory>

namespace testsupport {

inline std::unique_ptr<QTreeView> catalogueView(CatalogueModel &model)
{
    auto view = std::make_unique<QTreeView>();
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    view->setFont(font);
    view->setModel(&model);
    model.setBaseFont(view->font());
    view->setItemDelegate(new CatalogueDelegate(view.get()));
    view->setRootIsDecorated(false);
    view->header()->setStretchLastSection(false);
    return view;
}

} // namespace testsupport
