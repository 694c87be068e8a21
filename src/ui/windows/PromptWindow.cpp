/*
 * Puts a link or passcode-reset prompt on screen and carries the yes or no back to its controller.
 * PromptHost listens for the controller's changed signal and opens a PromptWindow when a prompt is
 * open and none is shown. The window lays itself out by the controller's kind, and its buttons,
 * Escape and the title bar's close button lead to answer(), which passes the result to finish(). A
 * button or Escape does not close the window by itself: the host calls dismiss() once the
 * controller reports that the prompt is no longer open.
 */
#include "ui/windows/PromptWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"

namespace tw {

namespace {

constexpr int linkWidth = 440;
constexpr int resetWidth = 400;

// The label is made without a parent; the window takes ownership when the label's layout adopts
// it.
TwText* text(const QString& content, const QFont& font, PaletteColor color, Qt::Alignment alignment) {
    auto* shown = new TwText(content, font, color);
    shown->setAlignment(alignment);
    return shown;
}

TwText* paragraph(const QString& content, Qt::Alignment alignment) {
    auto* shown = text(content, TwFont::regular(14), &Palette::secondary, alignment | Qt::AlignTop);
    shown->setMaxLines(0);
    shown->setLineSpacing(2);
    return shown;
}

// The application's icon, drawn as the system draws its large icons: the artwork's
// 824 of 1024 units fill the 64-unit frame.
class AppIcon : public QWidget {
public:
    AppIcon() { setFixedSize(64, 64); }

protected:
    void paintEvent(QPaintEvent*) override {
        const QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) return;
        // The pixmap is drawn larger than the widget so that its artwork alone fills the frame: 64
        // * 1024 / 824 is about 79.5, and the offset of about -7.8 pushes the empty margin past
        // each edge, where it is clipped.
        const double side = 64.0 * 1024 / 824;
        const double offset = (64 - side) / 2;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPixmap image = icon.pixmap(QSize(160, 160));
        // The source is the pixmap's own rectangle, since an icon may return an image smaller than
        // the 160 asked for.
        painter.drawPixmap(QRectF(offset, offset, side, side), image, QRectF(image.rect()));
    }
};

}  // namespace

// The order matters here: the build method sets the fixed width and places both buttons, and only
// then can the filter reach the children and the height be worked out from width().
PromptWindow::PromptWindow(LinkPromptController& controller)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      controller(&controller),
      no(new TwButton(ButtonKind::secondary, QStringLiteral("Cancel"))),
      yes(new TwButton(ButtonKind::primary)) {
    setObjectName(QStringLiteral("linkPrompt"));
    setWindowTitle(QStringLiteral("Twinshelf"));
    Theme::markThemed(this);

    if (controller.kind() == LinkPromptController::Kind::link)
        buildLink();
    else
        buildReset();

    yes->setFocusPolicy(Qt::NoFocus);
    connect(no, &QPushButton::clicked, this, [this] { answer(false); });
    connect(yes, &QPushButton::clicked, this, [this] { answer(true); });
    // Runs after the build because it covers only the children that exist now; a widget added
    // later would get its keys unfiltered.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    // The width is fixed; the wrapped explanation decides the height.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    setFixedSize(width(), height);
    no->setFocus();
    // Focus given to the window itself is passed on to the no button.
    setFocusProxy(no);
}

void PromptWindow::buildLink() {
    const QString& name = controller->name();
    yes->setLabel(QStringLiteral("Link"));
    setFixedWidth(linkWidth);
    auto* column = columnLayout(this, 0, QMargins(24, 24, 24, 24));
    auto* title = text(QStringLiteral("Link with ") + name + QStringLiteral("?"), TwFont::semiBold(22),
                       &Palette::text, Qt::AlignLeft | Qt::AlignVCenter);
    title->setFixedHeight(28);
    column->addWidget(title);
    column->addSpacing(8);
    column->addWidget(paragraph(name + QStringLiteral(" wants to sync folders with this Mac. Link only if ") +
                                    name + QStringLiteral(" shows the same code:"),
                                Qt::AlignLeft));
    column->addSpacing(12);
    auto* code = text(controller->code(), TwFont::semiBold(28), &Palette::text, Qt::AlignCenter);
    code->setFixedHeight(44);
    column->addWidget(code);
    column->addSpacing(20);
    auto* buttons = rowLayout(8);
    // The stretch takes the spare width and so pushes both buttons to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
}

// Static and fed only by its arguments, so the wording can be had without a window. The folder
// flag swaps the first sentence; the 48 hours and the code warning are the same in both cases.
QString PromptWindow::resetExplanation(const QString& name, bool folder) {
    return name +
           (folder ? QStringLiteral(" asks to reset the passcode of a folder in Twinshelf.")
                   : QStringLiteral(" asks to reset its Twinshelf passcode.")) +
           QStringLiteral(
               " A new one can be set there in 48 hours. Reset only if you asked and the iPhone shows "
               "the same code:");
}

void PromptWindow::buildReset() {
    yes->setLabel(QStringLiteral("Reset"));
    no->setWide(true);
    yes->setWide(true);
    setFixedWidth(resetWidth);
    auto* column = columnLayout(this, 0, QMargins(24, 0, 24, 24));
    column->addSpacing(4);
    column->addWidget(new AppIcon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* title =
        text(QStringLiteral("Reset passcode?"), TwFont::semiBold(22), &Palette::text, Qt::AlignCenter);
    title->setFixedHeight(28);
    column->addWidget(title);
    column->addSpacing(12);
    auto* explanation =
        paragraph(resetExplanation(controller->name(), controller->folder()), Qt::AlignHCenter);
    // This is the window's inner width, 400 less the two side margins of 24; change it together
    // with resetWidth or the margins.
    explanation->setFixedWidth(352);
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* code = text(controller->code(), TwFont::semiBold(32), &Palette::text, Qt::AlignCenter);
    code->setFixedHeight(40);
    column->addWidget(code);
    column->addSpacing(20);
    auto* buttons = rowLayout(8);
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
}

void PromptWindow::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::of(this).card);
}

// The controller is held by a QPointer, so a press after the controller is gone does nothing.
void PromptWindow::answer(bool yesPressed) {
    if (controller) controller->finish(yesPressed);
}

void PromptWindow::dismiss() {
    // Must be set before close(), which runs closeEvent() at once; otherwise a prompt that was
    // already answered would be answered again with no.
    dismissed = true;
    close();
}

void PromptWindow::closeEvent(QCloseEvent* event) {
    if (!dismissed) answer(false);
    event->accept();
}

// Gets the keys sent to the window and those its children ignored, as Qt hands an ignored key on
// to the parent. Escape therefore works while the no button has the focus.
void PromptWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        answer(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Sees events before the child does, and returning true keeps them from it. Only key presses are
// held back; the rest, mouse clicks included, go through.
bool PromptWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return never answers; Space only presses the no button, the one that can have focus.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
        if (key == Qt::Key_Space && watched != no) return true;
    }
    return QWidget::eventFilter(watched, event);
}

PromptHost::PromptHost(LinkPromptController& controller, QObject* parent)
    : QObject(parent), controller(controller) {
    connect(&controller, &LinkPromptController::changed, this, &PromptHost::follow);
    // Catches a prompt that was already open before the signal was connected.
    follow();
}

PromptHost::~PromptHost() {
    // The window has no parent, so the host must delete it. If it has already closed and been
    // deleted, the QPointer is null and the delete does nothing.
    delete shown.data();
}

// Compares what the controller says with what is on screen, so repeated signals are harmless: an
// open prompt with its window, or neither, changes nothing.
void PromptHost::follow() {
    if (controller.isOpen() && !shown) {
        shown = new PromptWindow(controller);
        shown->setAttribute(Qt::WA_DeleteOnClose);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // The size was fixed in the window's constructor, so it can be centred before it is
            // shown. The available geometry leaves out the menu bar and the Dock.
            QRect frame = shown->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            shown->move(frame.topLeft());
        }
        shown->show();
        shown->raise();
        shown->activateWindow();
    } else if (!controller.isOpen() && shown) {
        shown->dismiss();
    }
}

}  // namespace tw
