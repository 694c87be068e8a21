/*
 * Provides two fixed sets of interface colours, light and dark. Each is built on its first use as
 * a function-local static and returned by const reference, so callers share one unchanging
 * instance.
 */
#include "ui/look/Palette.h"

namespace tw {

// The value is read as 0xAARRGGBB. Unlike QColor's constructor from QRgb, fromRgba keeps the
// alpha: 0x1AFFFFFF is white at 26 / 255, about 10 percent.
QColor argbColor(std::uint32_t argb) {
    return QColor::fromRgba(argb);
}

const Palette& Palette::light() {
    static const Palette set{
        .dark = false,
        .grouped = argbColor(0xFFECF6FE),
        .card = argbColor(0xFFFFFFFF),
        .tile = argbColor(0xFFECF6FE),
        .border = argbColor(0xFFD7E5E5),
        .text = argbColor(0xFF07101A),
        .secondary = argbColor(0xFF607079),
        .accent = argbColor(0xFF3E8EFF),
        .accentText = argbColor(0xFF006CCC),
        .onAccent = argbColor(0xFFFFFFFF),
        .warning = argbColor(0xFFE17900),
        .toggleOff = argbColor(0xFFC3D0D4),
        .control = argbColor(0x143E8EFF),
    };
    return set;
}

const Palette& Palette::darkTheme() {
    // Designated initialisers have to follow the declaration order of the fields.
    static const Palette set{
        .dark = true,
        .grouped = argbColor(0xFF020A10),
        .card = argbColor(0xFF14283E),
        .tile = argbColor(0xFF1C3658),
        .border = argbColor(0x1AFFFFFF),
        .text = argbColor(0xFFFFFFFF),
        .secondary = argbColor(0xFFA3C4D6),
        .accent = argbColor(0xFF3E8EFF),
        .accentText = argbColor(0xFF3E8EFF),
        .onAccent = argbColor(0xFFFFFFFF),
        .warning = argbColor(0xFFE17900),
        .toggleOff = argbColor(0xFF3A5472),
        .control = argbColor(0xFF1C3658),
    };
    return set;
}

}  // namespace tw
