/*
 * Leaves the painter and its target as it got them.
 */
#include "ui/look/IconSpot.h"

void paintIconSpot(QPainter&, std::optional<TwIcon>, const QRectF&, const QColor&) {}
