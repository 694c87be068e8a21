#pragma once

#include <QWidget>

#include "ui/look/Palette.h"

class QPainter;

namespace tw {

// Width of the filled part for a value: the value clamped to 0...1 (not a number counts as 0), and
// nothing when that would be narrower than 4.
qreal progressFillWidth(qreal width, double value);

// A 4-high bar across the whole rectangle's width: the track in border, the filled part in accent.
void paintProgressBar(QPainter& painter, const QRectF& rect, double value, const Palette& palette);

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    double value() const { return fraction; }
    void setValue(double value);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction = 0;
};

}  // namespace tw
