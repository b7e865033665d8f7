#pragma once

#include <QHeaderView>

class QTableView;
class QTreeView;

// Which of the main window's two report lists a header belongs to: the local
// mod list or the online catalogue. Both paint alike; each keeps its own
// record of the column it painted as sorted.
enum class HeaderFlavour { Offline, Online };

// The column header of the report lists: a light gradient behind every
// column, a blue one behind the sorted column, the caption at a fixed spot
// and a raised frame, sunken while the mouse holds a column down. The
// column counts as sorted by the header's sort indicator, the first column
// while there is none.
class GradientHeader : public QHeaderView
{
    Q_OBJECT
public:
    // 1 frame row, 15 gradient rows, 1 frame row.
    static constexpr int kHeight = 17;

    explicit GradientHeader(HeaderFlavour flavour, QWidget *parent = nullptr);

    HeaderFlavour flavour() const { return m_flavour; }
    // The column painted with the blue gradient.
    int sortedColumn() const;
    // The sorted column as it was last painted.
    int lastSortColumn() const { return m_lastSortColumn; }
    // The column the mouse holds down, -1 when none.
    int pressedColumn() const { return m_pressedColumn; }

    QSize sizeHint() const override;

    static QList<QColor> headerColors();
    static QList<QColor> sortedHeaderColors();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void paintColumn(QPainter &painter, int column, const QRect &rect);
    int columnUnder(const QPoint &position) const;

    HeaderFlavour m_flavour;
    QFont m_captionFont;
    int m_captionAscent = 0;
    int m_lastSortColumn = 0;
    int m_pressedColumn = -1;
    // The column a press started on; it looks pressed while the mouse is
    // over it.
    int m_heldColumn = -1;
};

// Replaces the view's horizontal header by a GradientHeader that keeps the
// old header's sections, sizes, modes and sort indicator. Returns the new
// header, which the view owns.
GradientHeader *installGradientHeader(QTreeView *view, HeaderFlavour flavour);
GradientHeader *installGradientHeader(QTableView *view, HeaderFlavour flavour);

// The background of a report list's row: light blue-grey for an even index
// (the first row is 0), white for an odd one.
QColor reportRowBackground(int row);
