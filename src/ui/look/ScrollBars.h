#pragma once

class QAbstractScrollArea;

namespace tw {

// Gives a scroll area's bars our look: no arrows, a thin track and a rounded handle in the palette of
// the bar's place (Theme::of), darker while hovered or dragged. They scroll as any Qt scroll bar does.
void themeScrollBars(QAbstractScrollArea& area);

}  // namespace tw
