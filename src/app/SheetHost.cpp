#include "app/SheetHost.h"

#include <QEvent>
#include <QLayout>

#include "ui/look/Theme.h"

namespace tw {

namespace {

// A fixed-size modal sheet: a title bar with a close button only, in the application's palette.
// Esc and the title bar's close reach reject(): they cancel the sheet through the model.
class SheetDialog : public QDialog {
public:
    SheetDialog(QWidget* parent, std::function<void()> cancel)
        : QDialog(parent,
                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          cancel(std::move(cancel)) {
        Theme::markThemed(this);
        if (Theme* theme = Theme::application()) theme->applyToPopup(this);
    }
    void reject() override { cancel(); }

    // The width is the sheet's; its wrapped texts decide the height, which follows them as they change.
    void fitHeight() {
        if (!layout()) return;
        const int wanted = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                         : layout()->totalSizeHint().height();
        if (wanted > 0 && (minimumHeight() != wanted || maximumHeight() != wanted)) setFixedHeight(wanted);
    }

protected:
    bool event(QEvent* event) override {
        const bool handled = QDialog::event(event);
        if (event->type() == QEvent::LayoutRequest) fitHeight();
        return handled;
    }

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
    dialog->fitHeight();
    // Nothing centres a dialog over its parent under every window manager.
    const QRect frame = window.frameGeometry();
    dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    current = dialog;
    shown = wanted;
    dialog->open();
}

}  // namespace tw
