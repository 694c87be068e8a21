#pragma once

#include <QIcon>
#include <QImage>

#include <vector>

namespace tw {

// The application's icon: the tray glyph in white on a rounded tile of the accent blue, painted by our
// own code at any size, so the window icon, the prompt's icon and the installed files are one drawing.
namespace AppIcon {

// The square sizes the icon theme's hicolor folders hold (16 to 512).
const std::vector<int>& themeSizes();

// The icon drawn `pixels` square. From 48 up the tile keeps the margin of a large icon's grid
// (824 of 1024); the small sizes fill their square but for a pixel, so they stay legible.
QImage image(int pixels);

// Every theme size, for the window and the task bar.
QIcon icon();

}  // namespace AppIcon

}  // namespace tw
