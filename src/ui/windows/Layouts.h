#pragma once

#include <QBoxLayout>
#include <QMargins>
#include <QWidget>

namespace tw {

// Layouts with explicit margins and spacing: the style's defaults would break every fixed height.
QVBoxLayout* columnLayout(QWidget* owner, int spacing = 0, QMargins margins = {});
QHBoxLayout* rowLayout(QWidget* owner, int spacing = 0, QMargins margins = {});
QHBoxLayout* rowLayout(int spacing = 0, QMargins margins = {});

// `child` inside a plain holder that adds the given padding around it.
QWidget* padded(QWidget* child, QMargins padding, Qt::Alignment alignment = {});

}  // namespace tw
