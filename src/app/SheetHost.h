#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

#include "model/AppModel.h"

namespace tw {

// The one sheet slot of the main window: follows AppModel's sheet, showing it
// as a window-modal dialog centred over the window (never a nested loop), and
// turns the dialog's Cancel (Esc, its close button) into no sheet.
class SheetHost : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 520;
    // Builds a sheet's content inside the dialog; none leaves the dialog empty.
    using ContentFactory = std::function<void(AppModel::Sheet, QDialog& dialog)>;

    SheetHost(AppModel& model, QWidget& window);
    void setContentFactory(ContentFactory factory) { contentFactory = std::move(factory); }
    QDialog* dialog() const { return current; }

private:
    void follow();
    void close();

    AppModel& model;
    QWidget& window;
    ContentFactory contentFactory;
    QPointer<QDialog> current;
    std::optional<AppModel::Sheet> shown;
};

}  // namespace tw
