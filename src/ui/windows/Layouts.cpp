/*
 * Small factories for layouts, padded holders and frameless scroll areas, which set spacing and
 * margins explicitly.
 */
#include "ui/windows/Layouts.h"

namespace tw {

QVBoxLayout* columnLayout(QWidget* owner, int spacing, QMargins margins) {
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QHBoxLayout* rowLayout(QWidget* owner, int spacing, QMargins margins) {
    auto* layout = new QHBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QHBoxLayout* rowLayout(int spacing, QMargins margins) {
    // With a null owner the layout belongs to no widget until the caller adds it to another
    // layout.
    return rowLayout(nullptr, spacing, margins);
}

QWidget* padded(QWidget* child, QMargins padding, Qt::Alignment alignment) {
    auto* holder = new QWidget;
    auto* layout = columnLayout(holder, 0, padding);
    // Adding the child to the holder's layout makes the holder its parent, so the two are deleted
    // together.
    layout->addWidget(child, 0, alignment);
    return holder;
}

QScrollArea* plainScrollArea(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidget(content);
    // The content follows the viewport's width, which suits the horizontal scroll bar being off.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return area;
}

}  // namespace tw
