#pragma once

#include <QColor>
#include <cstdint>

namespace tw {

// A colour from a 32-bit 0xAARRGGBB word, in sRGB.
QColor argbColor(std::uint32_t argb);

// The one colour set every view draws with. There are exactly two: light and dark.
struct Palette {
    bool dark = false;
    QColor grouped;     // page and window background
    QColor card;        // cards, the white button kind
    QColor tile;        // icon tiles, warning banners, hover fill of unfilled buttons
    QColor border;      // hairlines, progress track
    QColor text;        // primary text
    QColor secondary;   // secondary text and icons
    QColor accent;      // accent fills
    QColor accentText;  // accent labels and icons on plain surfaces
    QColor onAccent;    // labels and icons on an accent fill
    QColor warning;     // warning text and icons
    QColor toggleOff;   // track of a switch that is off
    QColor control;     // fill of the secondary and round button kinds

    static const Palette& light();
    static const Palette& darkTheme();

    bool operator==(const Palette&) const = default;
};

// A colour of the palette, as a view names it ("secondary text").
using PaletteColor = QColor Palette::*;

}  // namespace tw
