/*
 * Makes the two small square icons the report lists show beside each mod, green first and grey
 * second.
 */
#include "app/imagelist.h"

#include <QPainter>
#include <QPixmap>

namespace {

QIcon square(const QColor &fill)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(fill.darker(150));
    painter.setBrush(fill);
    // A 1-pixel outline darker than the fill frames the square, with a transparent margin around
    // it.
    painter.drawRect(2, 2, 11, 11);
    return QIcon(picture);
}

} // namespace

TImageList::TImageList(QObject *parent) : QObject(parent)
{
    m_icons = {square(QColor(0, 176, 0)), square(QColor(160, 160, 160))};
}

QIcon TImageList::icon(int index) const
{
    // Any index out of range gives a null icon instead of failing.
    return index >= 0 && index < m_icons.size() ? m_icons.at(index) : QIcon();
}
