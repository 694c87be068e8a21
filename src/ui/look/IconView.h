#pragma once

#include <QColor>
#include <QWidget>

#include "ui/look/Icons.h"

namespace tw {

// One icon stroked in a fixed size-by-size square.
class IconView : public QWidget {
public:
    IconView(TwIcon icon, int size, const QColor& color, QWidget* parent = nullptr);

    void setIcon(TwIcon icon);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TwIcon iconValue;
    QColor colorValue;
};

}  // namespace tw
