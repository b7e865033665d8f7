#pragma once

#include <QColor>
#include <QWidget>
#include <span>

// The title bar at the top of each page of the main window: a panel that
// paints its caption over a 28-line gradient when its colour is exactly
// blue, green or red, and over its plain colour otherwise.
class TExtPanel : public QWidget
{
    Q_OBJECT
public:
    enum class Bevel { None, Lowered, Raised, Space };

    TExtPanel(const QString &caption, const QColor &color, QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    Bevel bevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(Bevel bevel);
    Bevel bevelInner() const { return m_bevelInner; }
    void setBevelInner(Bevel bevel);
    int bevelWidth() const { return m_bevelWidth; }
    void setBevelWidth(int width);
    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int width);
    // Left, right or centre; mirrored for a right-to-left layout.
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    // False: an "&" in the caption is shown as it is; true: it underlines
    // the character after it. A change repaints at once.
    bool showAcceleratorChar() const { return m_showAcceleratorChar; }
    void setShowAcceleratorChar(bool show);

    // The gradient line colours for `color`, top line first; empty for any
    // colour but the three bar colours.
    static QList<QColor> barColors(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    QColor m_color;
    Bevel m_bevelOuter = Bevel::None;
    Bevel m_bevelInner = Bevel::None;
    int m_bevelWidth = 1;
    int m_borderWidth = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_showAcceleratorChar = false;
};

// A colour given in the Windows layout $00BBGGRR.
constexpr QRgb rgbFromColorRef(quint32 colorRef)
{
    return qRgb(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}

// A table of such colours, in its order.
QList<QColor> colorsFromColorRefs(std::span<const quint32> colorRefs);
