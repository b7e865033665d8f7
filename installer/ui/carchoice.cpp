/*
 * A dialog that lets the player pick one car model from a sorted list. addCar fills the list, and
 * showEvent puts the focus on it and picks the first entry. Install closes the dialog with that
 * entry in SelectedCar, but only while an entry is selected; Cancel closes it without touching
 * SelectedCar.
 */
#include "installer/ui/carchoice.h"

#include "platform/core/asciitext.h"
#include "platform/outersize.h"

#include <QListWidget>
#include <QToolButton>

namespace {

// Keeps the list in the order of the old list box: ASCII letters compared
// without case, everything else by code.
class CarItem : public QListWidgetItem
{
public:
    explicit CarItem(const QString &model) : QListWidgetItem(model)
    {
        // The old list box's fixed item height.
        setSizeHint(QSize(0, 13));
    }

    // Ties after upper-casing are broken by exact comparison, so "ABC" sorts before "abc", because
    // 'A' (0x41) comes before 'a' (0x61).
    bool operator<(const QListWidgetItem &other) const override
    {
        const QString a = asciiUpper(text());
        const QString b = asciiUpper(other.text());
        return a == b ? text() < other.text() : a < b;
    }
};

// A list box of single selection in the old sense: a click chooses an
// entry, and nothing (Ctrl+click, a click below the entries) leaves the list
// without one.
class CarList : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override
    {
        // A click where there is no entry changes nothing, so the current choice stays.
        if (!index.isValid())
            return QItemSelectionModel::NoUpdate;
        const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
        // A Ctrl+click on the chosen entry would deselect it; turning that into ClearAndSelect
        // keeps it chosen.
        if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
            return QItemSelectionModel::ClearAndSelect;
        return flags;
    }
};

} // namespace

TForm7::TForm7(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("Select a car to replace"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    setOuterSize(this, QSize(342, 297));
    setSizeGripEnabled(true);

    ListBox1 = new CarList(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(8, 8, 229, 253);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting uses CarItem's operator<, so each added model lands in its sorted place.
    ListBox1->setSortingEnabled(true);

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("Install"));
    SpeedButton1->setGeometry(244, 12, 85, 29);
    // The buttons take no focus, so the list keeps the keyboard after a click.
    SpeedButton1->setFocusPolicy(Qt::NoFocus);

    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton2->setText(QStringLiteral("Cancel"));
    SpeedButton2->setGeometry(244, 44, 85, 29);
    SpeedButton2->setFocusPolicy(Qt::NoFocus);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm7::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm7::SpeedButton2Click);
}

void TForm7::addCar(const QString &model)
{
    ListBox1->addItem(new CarItem(model));
}

void TForm7::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    ListBox1->setFocus();
    // Selecting the first row lets Install work without a click; an empty list leaves nothing
    // selected, and then Install does nothing.
    if (ListBox1->count() > 0)
        ListBox1->setCurrentRow(0);
}

void TForm7::SpeedButton1Click()
{
    QListWidgetItem *item = ListBox1->currentItem();
    if (!item || !item->isSelected())
        return;
    SelectedCar = item->text();
    accept();
}

void TForm7::SpeedButton2Click()
{
    reject();
}
