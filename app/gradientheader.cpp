/*
 * Replaces a report view's stock horizontal header with one that paints every row itself.
 * paintEvent fills the whole viewport, lays the light gradient across it, then hands each visible
 * section to paintColumn, which adds the blue gradient on the sorted column, the caption and the
 * frame. The mouse handlers keep m_heldColumn and m_pressedColumn up to date so paintColumn can
 * sink the frame of the held column. paintColumn also records m_lastSortColumn and asks for a full
 * repaint when the sorted column moves. installGradientHeader swaps the header into a tree or
 * table view and carries the old header's saved state across.
 */
#include "app/gradientheader.h"

#include "app/extpanel.h"
#include "platform/windowsfonts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTableView>
#include <QTreeView>
#include <array>

namespace {

using HeaderTable = std::array<quint32, 15>;

// Fifteen entries, one per gradient row between the top and bottom frame rows, painted only behind
// the sorted column.
constexpr HeaderTable SortedHeaderColors = {0x00F7E3D6, 0x00EFD3B5, 0x00EFC79C, 0x00EFBE94, 0x00EFBE94,
                                            0x00EFBE8C, 0x00EFBE8C, 0x00EFBE8C, 0x00EFBE8C, 0x00EFAE73,
                                            0x00F7BA7B, 0x00F7BE84, 0x00FFCB8C, 0x00FFD394, 0x00F7E3D6};

// Same shape as SortedHeaderColors; paintEvent lays these across the whole header before any
// column is painted.
constexpr HeaderTable HeaderColors = {0x00FFFFFF, 0x00FFFBFF, 0x00F7F7F7, 0x00F7F3F7, 0x00F7F3F7,
                                      0x00F7F3F7, 0x00F7F3F7, 0x00F7F3F7, 0x00F7F3F7, 0x00EFEBEF,
                                      0x00EFEFEF, 0x00F7F3F7, 0x00F7F7F7, 0x00FFFBFF, 0x00FFFFFF};

// One line per colour, the first on the row below the rectangle's top.
void paintLines(QPainter &painter, const QRect &rect, const QList<QColor> &colors)
{
    // Row 0 is left for the top frame line. With 15 colours and kHeight 17, rows 1 to 15 are
    // filled and row 16 stays free for the bottom edge.
    for (int i = 0; i < colors.size(); ++i)
        painter.fillRect(rect.left(), rect.top() + 1 + i, rect.width(), 1, colors[i]);
}

// Shared by the tree and table overloads: `replace` is the view's own setter, wrapped in a lambda.
template <typename View, typename Replace>
GradientHeader *replaceHeader(View *view, QHeaderView *old, HeaderFlavour flavour, Replace replace)
{
    auto *header = new GradientHeader(flavour, view);
    header->setObjectName(old->objectName());
    // The state is read before the swap because the swap deletes the old header. It is applied
    // only after the new header sits in the view, which gives it the view's model and so its
    // sections.
    const QByteArray state = old->saveState();
    replace(header); // deletes the old header
    header->restoreState(state);
    return header;
}

} // namespace

GradientHeader::GradientHeader(HeaderFlavour flavour, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), m_flavour(flavour), m_captionFont(QStringLiteral("Tahoma"))
{
    // A new drawing surface's font in another face: 8 points, regular.
    m_captionFont.setPointSize(8);
    // Measured once here; paintColumn puts each caption's baseline at the section top plus 2 plus
    // this ascent.
    m_captionAscent = windowsFontMetrics(m_captionFont).ascent;
    // mousePressEvent tracks a held column only while sections are clickable, so the sunken frame
    // depends on this.
    setSectionsClickable(true);
}

QList<QColor> GradientHeader::headerColors()
{
    return colorsFromColorRefs(HeaderColors);
}

QList<QColor> GradientHeader::sortedHeaderColors()
{
    return colorsFromColorRefs(SortedHeaderColors);
}

int GradientHeader::sortedColumn() const
{
    // A list that was never sorted reports its first column.
    const int column = sortIndicatorSection();
    // A sort indicator of -1 (none) or one past the last section falls back to 0. With 7 sections,
    // an indicator of 7 paints column 0 blue.
    return column >= 0 && column < count() ? column : 0;
}

QSize GradientHeader::sizeHint() const
{
    // The height stays 17 whatever the caption font's own metrics ask for.
    return QSize(QHeaderView::sizeHint().width(), kHeight);
}

void GradientHeader::paintEvent(QPaintEvent *)
{
    // The event's rectangle is ignored: each paint redraws the whole viewport, which the
    // sorted-column repaint in paintColumn relies on.
    QPainter painter(viewport());
    const QRect all = viewport()->rect();
    // The button colour first shows beyond the last section and on any row the gradient lines
    // leave uncovered.
    painter.fillRect(all, palette().color(QPalette::Button));
    paintLines(painter, all, headerColors());
    // Walks visual positions so moved columns are painted where they stand; logicalIndex turns
    // each one back into the model's column.
    for (int visual = 0; visual < count(); ++visual) {
        const int column = logicalIndex(visual);
        if (isSectionHidden(column) || sectionSize(column) <= 0)
            continue;
        paintColumn(painter, column,
                    QRect(sectionViewportPosition(column), 0, sectionSize(column), all.height()));
    }
}

void GradientHeader::paintColumn(QPainter &painter, int column, const QRect &rect)
{
    // The other columns keep the light gradient paintEvent laid across the
    // whole header.
    const int sorted = sortedColumn();
    // Only the sorted column gets the blue rows, drawn over the light ones paintEvent already laid
    // there.
    if (column == sorted) {
        paintLines(painter, rect, sortedHeaderColors());
        // The column that was blue before still is until the whole header
        // is painted again.
        if (sorted != m_lastSortColumn) {
            // The follow-up paint finds sorted equal to m_lastSortColumn, so this update happens
            // once per change and does not loop.
            viewport()->update();
            m_lastSortColumn = column;
        }
    }

    // Save and restore keep the clip and font to the caption, so the frame below is drawn without
    // them.
    painter.save();
    painter.setClipRect(rect);
    painter.setFont(m_captionFont);
    painter.setPen(palette().color(QPalette::Text));
    // A header without a model shows empty captions.
    const QString caption = model() ? model()->headerData(column, orientation()).toString() : QString();
    // Text is placed by baseline: for a section at x 100 and an ascent of 10, the caption starts
    // at (104, 12).
    painter.drawText(QPoint(rect.left() + 4, rect.top() + 2 + m_captionAscent), caption);
    painter.restore();

    // A raised frame, or a sunken one while the mouse holds the column.
    const bool pressed = column == m_pressedColumn;
    // Swapping the light and dark colours between the top-left and bottom-right lines turns a
    // raised frame into a sunken one.
    const QColor frame = pressed ? QColor(0x80, 0x80, 0x80) : QColor(Qt::white);
    const QColor edge = pressed ? QColor(Qt::white) : QColor(0x80, 0x80, 0x80);
    painter.fillRect(rect.left(), rect.top(), rect.width(), 1, frame);
    painter.fillRect(rect.left(), rect.top(), 1, rect.height(), frame);
    painter.fillRect(rect.left(), rect.bottom(), rect.width(), 1, edge);
    // The right edge starts one row down so the top-right pixel keeps the top line's colour.
    painter.fillRect(rect.right(), rect.top() + 1, 1, rect.height() - 1, edge);
}

int GradientHeader::columnUnder(const QPoint &position) const
{
    // Outside the viewport, or over space past the last section, no column is under the mouse.
    const int column = viewport()->rect().contains(position) ? logicalIndexAt(position) : -1;
    if (column < 0)
        return -1;
    // A press on the grip between two columns resizes; it presses neither.
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int offset = position.x() - sectionViewportPosition(column);
    // Given a grip margin of 4 and a section 100 wide, offsets 96 to 99 belong to the resize grip,
    // but only when this section can be resized by the user.
    if (offset >= sectionSize(column) - grip && sectionResizeMode(column) == Interactive)
        return -1;
    // The grip at a section's left side belongs to its left neighbour in visual order, so that
    // neighbour's resize mode decides.
    const int previous = visualIndex(column) > 0 ? logicalIndex(visualIndex(column) - 1) : -1;
    if (offset < grip && previous >= 0 && sectionResizeMode(previous) == Interactive)
        return -1;
    return column;
}

void GradientHeader::mousePressEvent(QMouseEvent *event)
{
    // Qt's own handling runs first, so resizing and sort clicks behave as usual. A press on a grip
    // records -1 and sinks nothing.
    QHeaderView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && sectionsClickable()) {
        m_heldColumn = columnUnder(event->position().toPoint());
        m_pressedColumn = m_heldColumn;
        viewport()->update();
    }
}

void GradientHeader::mouseMoveEvent(QMouseEvent *event)
{
    QHeaderView::mouseMoveEvent(event);
    // Moves with no press in progress, or starting on a grip, change nothing.
    if (m_heldColumn < 0)
        return;
    // The held column stays sunken only while the pointer is back over it; elsewhere it shows
    // raised, and nothing else can become pressed.
    const int pressed = columnUnder(event->position().toPoint()) == m_heldColumn ? m_heldColumn : -1;
    // Repaints only when the pressed state actually changes, not on every move.
    if (pressed != m_pressedColumn) {
        m_pressedColumn = pressed;
        viewport()->update();
    }
}

void GradientHeader::mouseReleaseEvent(QMouseEvent *event)
{
    QHeaderView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        // A left release always ends the press, wherever the pointer is.
        m_heldColumn = -1;
        m_pressedColumn = -1;
        viewport()->update();
    }
}

GradientHeader *installGradientHeader(QTreeView *view, HeaderFlavour flavour)
{
    // Tree views keep their header under header().
    return replaceHeader(view, view->header(), flavour,
                         [view](GradientHeader *header) { view->setHeader(header); });
}

GradientHeader *installGradientHeader(QTableView *view, HeaderFlavour flavour)
{
    // Table views keep it under horizontalHeader(); their vertical header is left as it is.
    return replaceHeader(view, view->horizontalHeader(), flavour,
                         [view](GradientHeader *header) { view->setHorizontalHeader(header); });
}

QColor reportRowBackground(int row)
{
    return row % 2 == 0 ? QColor(243, 244, 254) : QColor(Qt::white);
}
