#pragma once

#include <QWidget>

#include "ui/look/Palette.h"

class QPainter;

namespace tw {

// A section heading: the text in capitals, SemiBold 14 in the secondary colour, 18 high.
void paintSectionTitle(QPainter& painter, const QRectF& rect, const QString& text, const Palette& palette);

class SectionTitle : public QWidget {
    Q_OBJECT
public:
    explicit SectionTitle(const QString& text = {}, QWidget* parent = nullptr);

    const QString& text() const { return content; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString content;
};

}  // namespace tw
