#pragma once

#include <QWidget>
#include <optional>

#include "ui/look/FocusRing.h"
#include "ui/look/Palette.h"

class QPainter;

namespace tw {

// One device in the sidebar or in the list of computers found: a 40 x 40 tile with the computer or
// phone icon, the title and the status on one line each, and a progress bar while something moves.
struct DeviceItemLook {
    QString title{};
    QString status{};
    std::optional<double> progress{};
    bool selected = false;
    bool computer = false;
    bool hover = false;
    bool focused = false;  // shows the keyboard focus

    bool operator==(const DeviceItemLook&) const = default;
};

// 66 high, or 74 with a progress bar.
int deviceItemHeight(const DeviceItemLook& look);
void paintDeviceItem(QPainter& painter, const QRectF& rect, const DeviceItemLook& look,
                     const Palette& palette);

// The placing view decides what a click or a context menu does. Space and Return act as a click.
class DeviceItem : public QWidget {
    Q_OBJECT
public:
    explicit DeviceItem(QWidget* parent = nullptr);

    // Hover and focus in `look` are ignored: the pointer and the keyboard set them.
    void setLook(const DeviceItemLook& look);
    DeviceItemLook look() const;

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    DeviceItemLook shown;
    FocusShown focus;
};

}  // namespace tw
