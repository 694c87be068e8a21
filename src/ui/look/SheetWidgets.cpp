/*
 * Draws a numbered list of steps, a status line with an icon, and a framed field for a path. The
 * first two pair a height function with a paint function that share the same constants, and their
 * widgets store the content, measure with one and paint with the other. The path field differs: it
 * paints the frame itself and lays a real line editor over it. Palettes are looked up at paint
 * time, so the widgets store no colours.
 */
#include "ui/look/SheetWidgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"
#include "ui/look/Shapes.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

constexpr double kStepRow = 24;
constexpr double kStepSpacing = 8;
constexpr double kStatusIcon = 16;
constexpr double kStatusSpacing = 8;
constexpr int kFieldHeight = 38;

// Used for both measuring and painting, so they wrap alike. Text beyond the second line is cut
// with an ellipsis by the layout.
TextStyle statusStyle(bool warning, const Palette& palette) {
    TextStyle style{TwFont::regular(14), warning ? palette.warning : palette.secondary};
    style.maxLines = 2;
    return style;
}

}  // namespace

double stepsHeight(int steps) {
    // Gaps lie only between rows: 3 steps take 3 * 24 + 2 * 8 = 88. Zero is handled apart, as the
    // formula would give -8.
    return steps <= 0 ? 0 : steps * kStepRow + (steps - 1) * kStepSpacing;
}

void paintSteps(QPainter& painter, const QRectF& rect, const QStringList& steps, const Palette& palette) {
    const TextStyle number{TwFont::semiBold(14), palette.accentText, Qt::AlignCenter};
    const TextStyle body{TwFont::regular(14), palette.text};
    for (int i = 0; i < steps.size(); ++i) {
        const QRectF row(rect.left(), rect.top() + i * (kStepRow + kStepSpacing), rect.width(), kStepRow);
        const QRectF circle(row.topLeft(), QSizeF(kStepRow, kStepRow));
        fillCircle(painter, circle, palette.tile);
        paintText(painter, circle, QString::number(i + 1), number);
        const double left = circle.right() + 12;
        // Text starts 24 + 12 = 36 from the left edge; the lower bound keeps its width from going
        // negative in a very narrow rectangle.
        paintText(painter, QRectF(left, row.top(), std::max(0.0, row.right() - left), kStepRow), steps[i],
                  body);
    }
}

StepsView::StepsView(const QStringList& steps, QWidget* parent) : QWidget(parent), stepsValue(steps) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StepsView::setSteps(const QStringList& steps) {
    stepsValue = steps;
    // The number of steps sets the height, so the layout must ask for the hint again.
    updateGeometry();
    update();
}

QSize StepsView::sizeHint() const {
    return {360, int(stepsHeight(int(stepsValue.size())))};
}

void StepsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSteps(painter, rect(), stepsValue, Theme::of(this));
}

double statusLineHeight(const QString& text, double width) {
    const double textWidth = std::max(0.0, width - kStatusIcon - kStatusSpacing);
    // Warning state and palette change only the colour, so any choice measures the same. The icon
    // sets the minimum height of 16. At width 200 the text gets 176, the same width
    // paintStatusLine gives it.
    return std::max(kStatusIcon, textHeight(text, statusStyle(false, Palette::light()), textWidth));
}

void paintStatusLine(QPainter& painter, const QRectF& rect, const QString& text, bool warning,
                     const Palette& palette) {
    drawIcon(painter, warning ? TwIcon::alert : TwIcon::rotate,
             QPointF(rect.left(), rect.center().y() - kStatusIcon / 2), kStatusIcon,
             warning ? palette.warning : palette.accentText);
    const double left = rect.left() + kStatusIcon + kStatusSpacing;
    paintText(painter, QRectF(left, rect.top(), std::max(0.0, rect.right() - left), rect.height()), text,
              statusStyle(warning, palette));
}

StatusLine::StatusLine(const QString& text, bool warning, QWidget* parent)
    : QWidget(parent), textValue(text), warningValue(warning) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, since a narrower line may wrap to a second row.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StatusLine::setStatus(const QString& text, bool warning) {
    if (text == textValue && warning == warningValue) return;
    textValue = text;
    warningValue = warning;
    updateGeometry();
    update();
}

QSize StatusLine::sizeHint() const {
    // The width at which the text needs no wrapping, rounded up because cutting off a fraction
    // could force a wrap. The height is then taken for that same width.
    const int width =
        int(std::ceil(kStatusIcon + kStatusSpacing + naturalTextWidth(textValue, TwFont::regular(14))));
    return {width, heightForWidth(width)};
}

int StatusLine::heightForWidth(int width) const {
    return int(std::ceil(statusLineHeight(textValue, width)));
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintStatusLine(painter, rect(), textValue, warningValue, Theme::of(this));
}

void paintPathFieldFrame(QPainter& painter, const QRectF& rect, bool focused, const Palette& palette) {
    fillRounded(painter, rect, 8, palette.card);
    QColor border = palette.accentText;
    // Without focus the border is a faded secondary colour, with an opacity that depends on the
    // theme.
    if (!focused) {
        border = palette.secondary;
        border.setAlphaF(palette.dark ? 0.35 : 0.45);
    }
    // Stroked after the fill and inside the edge, so the border stays visible and within the
    // widget.
    strokeRoundedInside(painter, rect, 8, border, 1);
    drawIcon(painter, TwIcon::computer, QPointF(rect.left() + 13, rect.center().y() - 8), 16,
             palette.secondary);
}

PathField::PathField(QWidget* parent) : QWidget(parent), editorValue(new QLineEdit(this)) {
    setFixedHeight(kFieldHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    editorValue->setFrame(false);
    editorValue->setFont(TwFont::regular(14));
    editorValue->setAttribute(Qt::WA_MacShowFocusRect, false);
    editorValue->setAccessibleName("Folder on this computer");
    // The editor takes the focus but this widget paints the border, so it has to watch the
    // editor's focus events.
    editorValue->installEventFilter(this);
    auto* row = new QHBoxLayout(this);
    // Room on the left for the 16-pixel icon painted by the frame and its 8-pixel gap.
    row->setContentsMargins(13 + 16 + 8, 0, 12, 0);
    row->setSpacing(0);
    row->addWidget(editorValue);
    // textEdited fires for the user's edits and not for setText, so filling the field from code
    // does not signal edited.
    connect(editorValue, &QLineEdit::textEdited, this, &PathField::edited);
}

QString PathField::text() const {
    return editorValue->text();
}

void PathField::setText(const QString& text) {
    // Setting an equal text would still move the cursor to the end, which would disturb typing
    // when an owner writes the edited text back.
    if (text != editorValue->text()) editorValue->setText(text);
}

bool PathField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editorValue && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        focusedValue = event->type() == QEvent::FocusIn;
        update();
    }
    // The event is only observed: the base class returns false, so the editor still handles its
    // own focus change.
    return QWidget::eventFilter(watched, event);
}

void PathField::paintEvent(QPaintEvent*) {
    const Palette& palette = Theme::of(this);
    // The editor draws no frame or fill of its own: only our text colour on our card.
    QPalette colors = editorValue->palette();
    // The editor's colours are brought in line with the theme during painting. The comparison
    // limits this to real differences, because a palette change makes the editor repaint.
    if (colors.color(QPalette::Text) != palette.text || colors.color(QPalette::Base) != Qt::transparent) {
        colors.setColor(QPalette::Text, palette.text);
        colors.setColor(QPalette::Base, Qt::transparent);
        editorValue->setPalette(colors);
    }
    QPainter painter(this);
    paintPathFieldFrame(painter, rect(), focusedValue, palette);
}

}  // namespace tw
