#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>

#include "ui/look/FocusRing.h"

class QPainter;

namespace tw {

struct Palette;

// One visible folder of a device's folder tree, as its owner fills it.
struct TreeNode {
    QString name;
    int depth = 0;
    bool disabled = false;  // cannot be chosen
    QString badge;          // short label at the row's end; empty for none
    int data = 0;           // index into the owner's folder list
    bool more = false;      // has subfolders not listed yet
    bool drive = false;     // a drive or volume, not a folder

    bool operator==(const TreeNode&) const = default;
};

// Everything one row's look depends on.
struct TreeRowLook {
    TreeNode node;
    bool hasChildren = false;
    bool expanded = false;
    bool selected = false;
    bool hover = false;
    bool focused = false;  // shows the keyboard focus
};

struct TreeRowColors {
    QColor ink;         // the name
    QColor icon;        // folder or drive icon
    QColor background;  // transparent for none
};

inline constexpr int kTreeRowHeight = 36;

TreeRowColors treeRowColors(const TreeRowLook& look, const Palette& palette);

// The expander cell: clicks here open or close the row, whether a chevron is drawn or not.
QRectF treeExpanderCell(const TreeNode& node);

void paintTreeRow(QPainter& painter, const QRectF& rect, const TreeRowLook& look, const Palette& palette);

// One row of the folder tree. Choosing and opening rows is its owner's; it only reports expander clicks
// and the arrow keys that open (Right) or close (Left) it.
class TreeRow : public QWidget {
    Q_OBJECT
public:
    explicit TreeRow(QWidget* parent = nullptr);

    const TreeRowLook& look() const { return lookValue; }
    void setNode(const TreeNode& node);
    void setHasChildren(bool hasChildren);
    void setExpanded(bool expanded);
    void setSelected(bool selected);

    QSize sizeHint() const override;

signals:
    // The expander cell of a row with children was clicked, or Right or Left would open or close it.
    void toggled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void changed(bool& field, bool value);

    TreeRowLook lookValue;
    FocusShown focus;
};

}  // namespace tw
