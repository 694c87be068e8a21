#include "app/SheetHost.h"

namespace tw {

namespace {

// Esc and the title bar's close reach reject(): they cancel the sheet through the model.
class SheetDialog : public QDialog {
public:
    SheetDialog(QWidget* parent, std::function<void()> cancel) : QDialog(parent), cancel(std::move(cancel)) {}
    void reject() override { cancel(); }

private:
    std::function<void()> cancel;
};

}  // namespace

SheetHost::SheetHost(AppModel& model, QWidget& window) : QObject(&window), model(model), window(window) {
    connect(&model, &AppModel::sheetChanged, this, &SheetHost::follow);
}

void SheetHost::close() {
    if (current) {
        current->hide();
        current->deleteLater();
    }
    current = nullptr;
    shown.reset();
}

void SheetHost::follow() {
    const auto wanted = model.sheet();
    if (wanted == shown) return;
    close();
    if (!wanted) return;
    auto* dialog = new SheetDialog(&window, [this] { model.setSheet(std::nullopt); });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedWidth(defaultWidth);
    if (contentFactory) contentFactory(*wanted, *dialog);
    dialog->adjustSize();
    // Nothing centres a dialog over its parent under every window manager.
    const QRect frame = window.frameGeometry();
    dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    current = dialog;
    shown = wanted;
    dialog->open();
}

}  // namespace tw
