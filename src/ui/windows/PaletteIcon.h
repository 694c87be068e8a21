#pragma once

#include <QWidget>

#include <optional>

#include "ui/look/Icons.h"
#include "ui/look/Palette.h"

namespace tw {

// An icon in palette colours, optionally centred on a rounded tile, so a theme change recolours it.
class PaletteIcon : public QWidget {
public:
    struct Tile {
        int size;
        int radius;
        PaletteColor fill;
    };

    PaletteIcon(TwIcon icon, int size, PaletteColor color, std::optional<Tile> tile = std::nullopt,
                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TwIcon icon;
    int iconSize;
    PaletteColor color;
    std::optional<Tile> tile;
};

}  // namespace tw
