/*
 * Paints the title bar at the top of each page: nested bevel and border rings, the interior fill,
 * a gradient of one-pixel lines for three exact colours, then the caption. paintEvent works from
 * the outside in, with drawFrame shrinking one shared rectangle so each later step starts inside
 * the rings already drawn. Setters store a value and schedule a repaint. barColors turns a
 * gradient table into colours on every paint. The caption is placed with windowsFontMetrics, so
 * its line height and baseline follow those metrics rather than Qt's own.
 */
#include "app/extpanel.h"

#include "platform/windowsfonts.h"

#include <QPainter>
#include <array>

namespace {

// The exact colours barColors recognises, given in the $00BBGGRR layout and converted at compile
// time. Traced through rgbFromColorRef they equal QColor(0, 0, 255), QColor(0, 128, 0) and
// QColor(255, 0, 0), the colours TForm3 gives its title bars.
constexpr QRgb kBarBlue = rgbFromColorRef(0x00FF0000);
constexpr QRgb kBarGreen = rgbFromColorRef(0x00008000);
constexpr QRgb kBarRed = rgbFromColorRef(0x000000FF);

using BarTable = std::array<quint32, 28>;

// Each table has 28 entries, one per pixel row of the 28-pixel bar, top row first, in the same
// $00BBGGRR layout.
constexpr BarTable BlueBarColors = {0x00F9DBBD, 0x00F7D9BA, 0x00F4D6B7, 0x00F2D2B3, 0x00F0CDAE, 0x00EFC8A8,
                                    0x00EFC4A1, 0x00EFC19B, 0x00EFBF96, 0x00EFBE92, 0x00EFBE8F, 0x00EFBE8D,
                                    0x00EFBE8B, 0x00EFBD89, 0x00EFBC87, 0x00F0BC86, 0x00F2BC86, 0x00F4BD87,
                                    0x00F7BF89, 0x00F9C28C, 0x00FBC68F, 0x00FCCA93, 0x00FDCD96, 0x00FDCF98,
                                    0x00FCD099, 0x00FCD099, 0x00FCD099, 0x00FCD099};

constexpr BarTable GreenBarColors = {0x00B7E9B7, 0x00B5E9B5, 0x00B4E8B3, 0x00AFE7AF, 0x00AEE6AD, 0x00AAE5A9,
                                     0x00A5E4A4, 0x00A1E3A0, 0x009DE29C, 0x009AE199, 0x0095E094, 0x0092E091,
                                     0x008EDE8D, 0x008CDE8B, 0x008ADE89, 0x008ADE89, 0x008ADF89, 0x008AE089,
                                     0x008AE18A, 0x008BE28C, 0x008CE38E, 0x008DE48E, 0x008FE591, 0x0090E692,
                                     0x0092E893, 0x0093E995, 0x0094EA96, 0x0095EA97};

constexpr BarTable RedBarColors = {0x00C4BDF9, 0x00C2BAF7, 0x00BFB7F4, 0x00BAB3F2, 0x00B4AEF0, 0x00B4AEF0,
                                   0x00ADA8EF, 0x00A6A1EF, 0x00A19BEF, 0x009D96EF, 0x009A92EF, 0x00998FEF,
                                   0x00988DEF, 0x00978BEF, 0x00978BEF, 0x009689EF, 0x009487EF, 0x009386F0,
                                   0x009386F2, 0x009387F4, 0x009589F7, 0x00988CF9, 0x009C8FFB, 0x009C8FFB,
                                   0x00A293FC, 0x00A596FD, 0x00A898FD, 0x00AA99FC};

// A rectangle with exclusive right and bottom edges, as the drawing steps
// count them.
struct Edges
{
    int left, top, right, bottom;
};

// `width` rings of 1 pixel: top and left edges in `topLeft`, bottom and
// right edges in `bottomRight`, which also takes the two far corners.
void drawFrame(QPainter &painter, Edges &r, const QColor &topLeft, const QColor &bottomRight, int width)
{
    // Stops early once the rectangle is empty, so a width wider than half the panel never draws
    // outside it. Example: r = {0,0,10,5} with width 2 draws a 10×5 ring and an 8×3 ring and
    // leaves r as {2,2,8,3}. The caller's rectangle changes in place, so its next step draws
    // inside these rings.
    for (; width > 0 && r.right > r.left && r.bottom > r.top; --width) {
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;
        // The top row and the left column stop one pixel short; the right and bottom edges drawn
        // next fill the gap.
        painter.fillRect(r.left, r.top, w - 1, 1, topLeft);
        painter.fillRect(r.left, r.top, 1, h - 1, topLeft);
        painter.fillRect(r.right - 1, r.top, 1, h, bottomRight);
        painter.fillRect(r.left, r.bottom - 1, w, 1, bottomRight);
        r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
}

} // namespace

TExtPanel::TExtPanel(const QString &caption, const QColor &color, QWidget *parent)
    : QWidget(parent), m_caption(caption), m_color(color)
{
    // The 28-pixel height matches the 28 rows of each gradient table.
    setFixedHeight(28);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(19);
    setFont(font);
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, Qt::black);
    setPalette(colors);
}

void TExtPanel::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void TExtPanel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void TExtPanel::setBevelOuter(Bevel bevel)
{
    m_bevelOuter = bevel;
    update();
}

void TExtPanel::setBevelInner(Bevel bevel)
{
    m_bevelInner = bevel;
    update();
}

void TExtPanel::setBevelWidth(int width)
{
    // A bevel keeps at least one ring. A border of zero is allowed and draws no border ring.
    m_bevelWidth = qMax(1, width);
    update();
}

void TExtPanel::setBorderWidth(int width)
{
    m_borderWidth = qMax(0, width);
    update();
}

void TExtPanel::setAlignment(Qt::Alignment alignment)
{
    // Vertical bits are dropped; paintEvent always sets the text at the top of its own line
    // rectangle.
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void TExtPanel::setShowAcceleratorChar(bool show)
{
    // Setting the same value does nothing. Unlike the other setters, a change repaints at once
    // through repaint() rather than update().
    if (show == m_showAcceleratorChar)
        return;
    m_showAcceleratorChar = show;
    repaint();
}

QList<QColor> colorsFromColorRefs(std::span<const quint32> colorRefs)
{
    QList<QColor> colors;
    for (quint32 colorRef : colorRefs)
        colors.append(QColor(rgbFromColorRef(colorRef)));
    return colors;
}

QList<QColor> TExtPanel::barColors(const QColor &color)
{
    // The match is on exact RGB. Alpha plays no part, since both rgb() and qRgb give an opaque
    // value. A near colour such as (0, 0, 254) gets no gradient.
    const QRgb rgb = color.rgb();
    if (rgb == kBarBlue)
        return colorsFromColorRefs(BlueBarColors);
    if (rgb == kBarGreen)
        return colorsFromColorRefs(GreenBarColors);
    if (rgb == kBarRed)
        return colorsFromColorRefs(RedBarColors);
    return {};
}

void TExtPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Edges r{0, 0, width(), height()};
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor highlight = palette().color(QPalette::Light);
    auto drawBevel = [&](Bevel bevel) {
        // Lowered puts the shadow on the top and left. Raised and Space both put the highlight
        // there.
        if (bevel == Bevel::Lowered)
            drawFrame(painter, r, shadow, highlight, m_bevelWidth);
        else if (bevel != Bevel::None)
            drawFrame(painter, r, highlight, shadow, m_bevelWidth);
    };
    // The order is outer bevel, then a border in the panel colour, then inner bevel; each narrows
    // r. What is left is filled with m_color under the gradient.
    drawBevel(m_bevelOuter);
    drawFrame(painter, r, m_color, m_color, m_borderWidth);
    drawBevel(m_bevelInner);
    painter.fillRect(r.left, r.top, r.right - r.left, r.bottom - r.top, m_color);

    // The text line sits in the middle; the gradient starts two rows above
    // it, so a 23-pixel line in a 28-pixel bar is covered top to bottom.
    const WindowsFontMetrics metrics = windowsFontMetrics(font());
    // Centres the Windows line height in the space the rings leave. With a one-pixel outer bevel r
    // runs from 1 to 27, and top is still (28 − 23) / 2 = 2.
    const int top = ((r.bottom + r.top) - metrics.height) / 2;
    const QList<QColor> lines = barColors(m_color);
    // For any colour but the three, the list is empty and no line is drawn, leaving the plain
    // fill.
    for (int i = 0; i < lines.size(); ++i)
        painter.fillRect(r.left, top - 2 + i, r.right - r.left, 1, lines[i]);

    // AlignTop, because the rectangle's top is already placed at the line's top.
    int flags = Qt::AlignTop | Qt::TextExpandTabs;
    Qt::Alignment horizontal = m_alignment & Qt::AlignHorizontal_Mask;
    if (horizontal & Qt::AlignHCenter)
        flags |= Qt::AlignHCenter;
    else if (horizontal & Qt::AlignRight)
        flags |= Qt::AlignRight | Qt::AlignAbsolute;
    else
        flags |= Qt::AlignLeft | Qt::AlignAbsolute;
    // In a right-to-left layout, left and right alignment swap; centred text stays centred.
    if (layoutDirection() == Qt::RightToLeft && !(flags & Qt::AlignHCenter))
        flags ^= Qt::AlignLeft | Qt::AlignRight;
    if (m_showAcceleratorChar)
        flags |= Qt::TextShowMnemonic;
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setLayoutDirection(layoutDirection());
    // Clipped to the text line, with the baseline where Windows puts it.
    painter.setClipRect(QRect(r.left, top, r.right - r.left, metrics.height));
    // Qt puts the baseline at its own ascent below the rectangle's top. Moving the rectangle down
    // by the difference puts the baseline at the Windows ascent. TextDontClip leaves the cut to
    // the clip rectangle set just above.
    const int shift = metrics.ascent - QFontMetrics(font()).ascent();
    painter.drawText(QRect(r.left, top + shift, r.right - r.left, metrics.height), flags | Qt::TextDontClip,
                     m_caption);
}
