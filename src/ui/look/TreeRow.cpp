/*
 * Draws one row of a folder tree and turns expander clicks and arrow keys into one signal, without
 * changing the open or selected state itself. The setters and the hover and focus handlers write
 * into a single TreeRowLook and ask for a repaint only when a value differs; painting then needs
 * just that look and the palette. treeExpanderCell() places the chevron for painting and for
 * clicks alike, so the two stay together. After toggled() the chevron turns only once the owner
 * calls setExpanded().
 */
#include "ui/look/TreeRow.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/look/Fonts.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"
#include "ui/look/Shapes.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr double kIndent = 24;
constexpr double kLead = 8;
constexpr double kCell = 24;
constexpr double kIcon = 20;
constexpr double kGap = 12;

QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

}  // namespace

TreeRowColors treeRowColors(const TreeRowLook& look, const Palette& palette) {
    const TreeNode& node = look.node;
    TreeRowColors colors;
    // Disabled outranks selected for the name, but selected outranks disabled for the icon and the
    // background. A row that is both has a secondary name beside an accent icon on a tile
    // background.
    colors.ink = node.disabled ? palette.secondary : look.selected ? palette.accentText : palette.text;
    colors.icon = look.selected   ? palette.accentText
                  : node.disabled ? palette.secondary
                  : node.drive    ? palette.accentText
                                  : palette.text;
    // Hover tints only a row that is neither selected nor disabled.
    colors.background = look.selected   ? palette.tile
                        : node.disabled ? QColor(Qt::transparent)
                        : look.hover    ? withAlpha(palette.tile, 0.5)
                                        : QColor(Qt::transparent);
    return colors;
}

QRectF treeExpanderCell(const TreeNode& node) {
    // In the row's own coordinates: depth 2 puts the cell from 2 * 24 + 8 = 56 to 80. Painting
    // moves it to the row's rectangle, while mouse positions are already relative to the widget.
    return QRectF(node.depth * kIndent + kLead, 0, kCell, kTreeRowHeight);
}

void paintTreeRow(QPainter& painter, const QRectF& rect, const TreeRowLook& look, const Palette& palette) {
    const TreeRowColors colors = treeRowColors(look, palette);
    fillRounded(painter, rect, 8, colors.background);

    const QRectF cell = treeExpanderCell(look.node).translated(rect.topLeft());
    if (look.hasChildren) {
        drawIcon(painter, look.expanded ? TwIcon::chevronDown : TwIcon::chevronRight,
                 QPointF(cell.left(), cell.center().y() - 8), 16, palette.secondary);
    }
    // Measured from the cell and not from the chevron, so rows of one depth line up with or
    // without children.
    const double iconLeft = cell.right();
    drawIcon(painter, look.node.drive ? TwIcon::server : TwIcon::folder,
             QPointF(iconLeft, rect.center().y() - kIcon / 2), kIcon, colors.icon);

    // The right edge moves left as the badge takes its space. In a row 300 wide, a badge 40 wide
    // moves it to 288 and then 248, and the name ends at 236; without a badge the name ends at
    // 288.
    double right = rect.right();
    if (!look.node.badge.isEmpty()) {
        TextStyle badge{TwFont::regular(12), palette.secondary};
        const double width = naturalTextWidth(look.node.badge, badge.font);
        right -= kGap;
        paintText(painter, QRectF(right - width, rect.top(), width, rect.height()), look.node.badge, badge);
        right -= width;
    }
    const double nameLeft = iconLeft + kIcon + 8;
    // Deep nesting or a narrow row can leave less than nothing for the name, so the width stops at
    // 0.
    const double nameWidth = std::max(0.0, right - kGap - nameLeft);
    paintText(painter, QRectF(nameLeft, rect.top(), nameWidth, rect.height()), look.node.name,
              TextStyle{TwFont::regular(14), colors.ink});
    if (look.focused) paintFocusRing(painter, rect, 8, palette);
}

TreeRow::TreeRow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kTreeRowHeight);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TreeRow::setNode(const TreeNode& node) {
    // Equality covers every field of the node, so a change in one that is not painted, such as
    // data, is stored as well.
    if (node == lookValue.node) return;
    lookValue.node = node;
    update();
}

// `field` refers to a flag inside lookValue, so the assignment is what the next paint sees.
void TreeRow::changed(bool& field, bool value) {
    if (field == value) return;
    field = value;
    update();
}

void TreeRow::setHasChildren(bool hasChildren) {
    changed(lookValue.hasChildren, hasChildren);
}
void TreeRow::setExpanded(bool expanded) {
    changed(lookValue.expanded, expanded);
}
void TreeRow::setSelected(bool selected) {
    changed(lookValue.selected, selected);
}

QSize TreeRow::sizeHint() const {
    return {300, kTreeRowHeight};
}

void TreeRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintTreeRow(painter, rect(), lookValue, Theme::of(this));
}

void TreeRow::enterEvent(QEnterEvent*) {
    changed(lookValue.hover, true);
}
void TreeRow::leaveEvent(QEvent*) {
    changed(lookValue.hover, false);
}

void TreeRow::mousePressEvent(QMouseEvent* event) {
    // A press on the cell of a row without children falls through and counts as a press on the
    // row.
    if (lookValue.hasChildren && event->button() == Qt::LeftButton &&
        treeExpanderCell(lookValue.node).contains(event->position())) {
        emit toggled();
        return;
    }
    // Choosing and opening the row are the owner's.
    event->ignore();
}

void TreeRow::keyPressEvent(QKeyEvent* event) {
    // Only the arrow that would change the row is taken. Right on an open row, or either arrow on
    // a row without children, goes on to the base class, which lets the parent have it.
    const bool opens = event->key() == Qt::Key_Right && !lookValue.expanded;
    const bool closes = event->key() == Qt::Key_Left && lookValue.expanded;
    if (lookValue.hasChildren && (opens || closes)) {
        emit toggled();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TreeRow::focusInEvent(QFocusEvent* event) {
    focus.focusIn(event->reason());
    // shown() is read after focusIn() has taken in the reason for this focus change.
    changed(lookValue.focused, focus.shown());
    QWidget::focusInEvent(event);
}

void TreeRow::focusOutEvent(QFocusEvent* event) {
    focus.focusOut(event->reason());
    changed(lookValue.focused, false);
    QWidget::focusOutEvent(event);
}

}  // namespace tw
