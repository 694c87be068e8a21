/*
 * Turns mouse and key input on a tree row into the chosen, opened and stepped signals; the row
 * changes no tree state itself and leaves that to whoever is connected.
 */
#include "ui/sheets/SheetTreeRow.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tw {

void SheetTreeRow::mousePressEvent(QMouseEvent* event) {
    TreeRow::mousePressEvent(event);
    // The base row sees the press first, and only a left press it leaves unaccepted chooses the
    // row.
    if (!event->isAccepted() && event->button() == Qt::LeftButton) {
        event->accept();
        emit chosen();
    }
}

void SheetTreeRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (look().hasChildren) emit opened();
}

void SheetTreeRow::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Space:
                emit chosen();
                return;
            case Qt::Key_Up:
                emit stepped(-1);
                return;
            case Qt::Key_Down:
                emit stepped(1);
                return;
            default:
                break;
        }
    }
    // Keys not consumed above keep the base row's behaviour.
    TreeRow::keyPressEvent(event);
}

}  // namespace tw
