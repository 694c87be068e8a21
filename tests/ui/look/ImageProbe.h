/*
 * Measures painted test images by scanning them pixel by pixel: one function finds the bounding
 * box of everything that differs from a background, the other adds up alpha as an area. Both
 * convert to ARGB32 first, so channels are read unpremultiplied whatever format the caller passes.
 */
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdlib>

// Pixels that differ from the background by more than tolerance in any channel (alpha included).
inline QRect inkBounds(const QImage& image, QColor background = Qt::transparent, int tolerance = 8) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb bg = background.rgba();
    int left = argb.width(), top = argb.height(), right = -1, bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            const bool ink =
                std::abs(qRed(p) - qRed(bg)) > tolerance || std::abs(qGreen(p) - qGreen(bg)) > tolerance ||
                std::abs(qBlue(p) - qBlue(bg)) > tolerance || std::abs(qAlpha(p) - qAlpha(bg)) > tolerance;
            if (!ink) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // right is still -1 only when no pixel counted as ink, so a blank image gives a null
    // rectangle.
    if (right < 0) return {};
    // Both corners are inclusive: ink from x 3 to x 5 has width 3.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Covered area in pixels: the sum of alpha over the rectangle.
inline double inkCoverage(const QImage& image, const QRect& rect) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (argb.rect().contains(x, y)) sum += qAlpha(argb.pixel(x, y)) / 255.0;
    return sum;
}
