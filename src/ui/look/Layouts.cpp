#include "ui/look/Layouts.h"

#include <QApplication>

#include "ui/look/ScrollBars.h"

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
    return rowLayout(nullptr, spacing, margins);
}

QWidget* padded(QWidget* child, QMargins padding, Qt::Alignment alignment) {
    auto* holder = new QWidget;
    auto* layout = columnLayout(holder, 0, padding);
    layout->addWidget(child, 0, alignment);
    return holder;
}

QScrollArea* plainScrollArea(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    themeScrollBars(*area);
    // The rows inside take the focus themselves; the one the keyboard gives it to is scrolled into view.
    // Not one that a click gives it to: it would move away under the pointer before the button is let go.
    area->setFocusPolicy(Qt::NoFocus);
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
        if (now && area->widget() && area->widget()->isAncestorOf(now)) area->ensureWidgetVisible(now, 0, 0);
    });
    return area;
}

}  // namespace tw
