#include "app/extpanel.h"

#include <QPainter>

TExtPanel::TExtPanel(const QString &caption, const QColor &color, QWidget *parent)
    : QWidget(parent), m_caption(caption), m_color(color)
{
    setFixedHeight(28);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(19);
    setFont(font);
}

void TExtPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, m_color.lighter(160));
    gradient.setColorAt(1, m_color);
    painter.fillRect(rect(), gradient);
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_caption);
}
