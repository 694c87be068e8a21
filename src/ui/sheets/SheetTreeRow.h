#pragma once

#include "ui/look/TreeRow.h"

namespace tw {

// A tree row of the add-pair sheet: clicks outside the expander choose it and double clicks open it.
// From the keyboard, Space chooses it and Up and Down go to the row above or below.
class SheetTreeRow : public TreeRow {
    Q_OBJECT
public:
    using TreeRow::TreeRow;

signals:
    void chosen();
    void opened();
    // -1 for the row above, 1 for the row below.
    void stepped(int step);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tw
