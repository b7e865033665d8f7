#pragma once

#include <QColor>
#include <QWidget>

// The title bar at the top of each page of the main window: a caption on a
// coloured bar.
class TExtPanel : public QWidget
{
    Q_OBJECT
public:
    TExtPanel(const QString &caption, const QColor &color, QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    QColor m_color;
};
