#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>

class QPainter;
class QWidget;

namespace tw::test {

// Lays the widget out at `size` and grabs it (device pixel ratio 1) into an ARGB32 image.
QImage renderWidget(QWidget& widget, const QSize& size);

// The text of the QR code in the image as zbarimg reads it; a text in parentheses when it could not run.
QString decodeQr(const QImage& image);

// Runs `paint` on a fresh image filled with `background`.
QImage renderPainting(const QSize& size, const QColor& background,
                      const std::function<void(QPainter&)>& paint);

// The colour `over` composited onto the opaque colour `under`.
QColor over(const QColor& top, const QColor& under);

// Whether every channel of two colours is within `tolerance` of each other (alpha ignored).
::testing::AssertionResult colorNear(const QColor& actual, const QColor& expected, int tolerance = 3);

// Bounding box of the pixels that differ from `background` by more than `tolerance` in some channel,
// alpha included (so a transparent background finds any ink).
QRect inkBounds(const QImage& image, const QColor& background = Qt::transparent, int tolerance = 8,
                const QRect& within = {});

// Covered area in pixels: the sum of alpha over the rectangle.
double inkCoverage(const QImage& image, const QRect& rect);

// Bounding box of the pixels within `tolerance` of `color`.
QRect colorBounds(const QImage& image, const QColor& color, int tolerance = 3, const QRect& within = {});

// How many pixels are within `tolerance` of `color`.
int countColor(const QImage& image, const QColor& color, int tolerance = 3, const QRect& within = {});

// Processes events until `done` is true or `timeoutMs` passed; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 2000);

}  // namespace tw::test
