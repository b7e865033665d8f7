/*
 * Holds the expected gradient colours for the 28-row title bars and the 15-row list headers, plus
 * helpers that grab a widget and read its pixels. Tests convert a table entry with fromColorRef
 * and nameOf and compare the resulting "#rrggbb" string with pixelAt at the same row. hasDarkPixel
 * checks for text by brightness rather than by exact colour.
 */
#pragma once

// The colours the title bars and the list headers must show, written as the
// Windows colour values $00BBGGRR they were designed in, and helpers that
// read pixels from a grabbed widget.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <gtest/gtest.h>
#include <string>

namespace paintcolors {

using BarLines = std::array<quint32, 28>;
using HeaderLines = std::array<quint32, 15>;

// Entry i is the expected colour of row i counted from the top of a title bar.
inline constexpr BarLines kBlueBar = {0x00F9DBBD, 0x00F7D9BA, 0x00F4D6B7, 0x00F2D2B3, 0x00F0CDAE, 0x00EFC8A8,
                                      0x00EFC4A1, 0x00EFC19B, 0x00EFBF96, 0x00EFBE92, 0x00EFBE8F, 0x00EFBE8D,
                                      0x00EFBE8B, 0x00EFBD89, 0x00EFBC87, 0x00F0BC86, 0x00F2BC86, 0x00F4BD87,
                                      0x00F7BF89, 0x00F9C28C, 0x00FBC68F, 0x00FCCA93, 0x00FDCD96, 0x00FDCF98,
                                      0x00FCD099, 0x00FCD099, 0x00FCD099, 0x00FCD099};
inline constexpr BarLines kGreenBar = {0x00B7E9B7, 0x00B5E9B5, 0x00B4E8B3, 0x00AFE7AF, 0x00AEE6AD, 0x00AAE5A9,
                                       0x00A5E4A4, 0x00A1E3A0, 0x009DE29C, 0x009AE199, 0x0095E094, 0x0092E091,
                                       0x008EDE8D, 0x008CDE8B, 0x008ADE89, 0x008ADE89, 0x008ADF89, 0x008AE089,
                                       0x008AE18A, 0x008BE28C, 0x008CE38E, 0x008DE48E, 0x008FE591, 0x0090E692,
                                       0x0092E893, 0x0093E995, 0x0094EA96, 0x0095EA97};
inline constexpr BarLines kRedBar = {0x00C4BDF9, 0x00C2BAF7, 0x00BFB7F4, 0x00BAB3F2, 0x00B4AEF0, 0x00B4AEF0,
                                     0x00ADA8EF, 0x00A6A1EF, 0x00A19BEF, 0x009D96EF, 0x009A92EF, 0x00998FEF,
                                     0x00988DEF, 0x00978BEF, 0x00978BEF, 0x009689EF, 0x009487EF, 0x009386F0,
                                     0x009386F2, 0x009387F4, 0x009589F7, 0x00988CF9, 0x009C8FFB, 0x009C8FFB,
                                     0x00A293FC, 0x00A596FD, 0x00A898FD, 0x00AA99FC};

// Entry i is the expected colour of header row i + 1, because row 0 is the frame.
inline constexpr HeaderLines kSortedHeader = {0x00F7E3D6, 0x00EFD3B5, 0x00EFC79C, 0x00EFBE94, 0x00EFBE94,
                                              0x00EFBE8C, 0x00EFBE8C, 0x00EFBE8C, 0x00EFBE8C, 0x00EFAE73,
                                              0x00F7BA7B, 0x00F7BE84, 0x00FFCB8C, 0x00FFD394, 0x00F7E3D6};
inline constexpr HeaderLines kHeader = {0x00FFFFFF, 0x00FFFBFF, 0x00F7F7F7, 0x00F7F3F7, 0x00F7F3F7,
                                        0x00F7F3F7, 0x00F7F3F7, 0x00F7F3F7, 0x00F7F3F7, 0x00EFEBEF,
                                        0x00EFEFEF, 0x00F7F3F7, 0x00F7F7F7, 0x00FFFBFF, 0x00FFFFFF};

// $00BBGGRR as a colour.
inline QColor fromColorRef(quint32 value)
{
    // The low byte is red, the next is green, the third is blue, and the top byte is ignored. For
    // example, 0x00112233 gives "#332211".
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

inline QImage grabImage(QWidget &widget)
{
    // Converting to RGB32 makes pixel() return opaque 0xffRRGGBB values whatever format the grab
    // used.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Colours as "#rrggbb", for comparisons that name them.
inline std::string nameOf(const QColor &color)
{
    // QColor::name gives lowercase "#rrggbb", which matches the literals used in the tests.
    return color.name().toStdString();
}
inline std::string pixelAt(const QImage &image, int x, int y)
{
    return nameOf(QColor(image.pixel(x, y)));
}

// True when a dark pixel (text) lies inside `area`.
inline bool hasDarkPixel(const QImage &image, const QRect &area)
{
    // QRect's bottom and right are inclusive, so QRect(4, 2, 40, 14) scans x 4 to 43 and y 2 to
    // 15. A pixel counts as dark when its grey value on the 0 to 255 scale is below 96, and the
    // scan stops at the first such pixel.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 96)
                return true;
    // An empty area, or one with only lighter pixels, gives false.
    return false;
}

} // namespace paintcolors
