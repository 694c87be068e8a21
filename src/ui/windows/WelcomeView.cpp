/*
 * Builds a centred page that introduces the application and offers the two ways to link a device.
 * The constructor stacks a picture row, a headline, an explanation, the buttons and a row of short
 * points. Nothing is refreshed later: the page holds no model state, and its buttons only ask the
 * model to open a sheet.
 */
#include "ui/windows/WelcomeView.h"

#include "model/AppModel.h"
#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/TwText.h"
#include "ui/windows/PaletteIcon.h"

namespace tw {

namespace {

// The two devices stand on tiles of 72 and the arrows between them have none, so the devices stand
// out. The caller's layout becomes the owner of the returned widget.
QWidget* pictureRow() {
    auto* row = new QWidget;
    auto* layout = rowLayout(row, 16);
    layout->addWidget(new PaletteIcon(TwIcon::computer, 32, &Palette::accentText,
                                      PaletteIcon::Tile{72, 20, &Palette::tile}));
    layout->addWidget(new PaletteIcon(TwIcon::bothWays, 24, &Palette::secondary));
    layout->addWidget(
        new PaletteIcon(TwIcon::phone, 32, &Palette::onAccent, PaletteIcon::Tile{72, 20, &Palette::accent}));
    return row;
}

QWidget* sellingPoints() {
    auto* row = new QWidget;
    auto* layout = rowLayout(row, 24);
    // Each point gets its own inner row, so the check mark stays 8 from its text while the points
    // are 24 apart. Another string in the list is all a further point needs.
    for (const char* point : {"Both ways", "Over your Wi-Fi", "No cloud, no account"}) {
        auto* item = rowLayout(8);
        item->addWidget(new PaletteIcon(TwIcon::check, 16, &Palette::accentText));
        item->addWidget(new TwText(QString::fromUtf8(point), TwFont::regular(14), &Palette::secondary));
        layout->addLayout(item);
    }
    return row;
}

}  // namespace

WelcomeView::WelcomeView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      addPhone(new TwButton(ButtonKind::primary, QStringLiteral("Add iPhone"), TwIcon::plus)),
      addComputer(new TwButton(ButtonKind::secondary, QStringLiteral("Add computer"), TwIcon::plus)) {
    auto* column = columnLayout(this, 0, QMargins(24, 0, 24, 0));
    // This stretch and the equal one at the end share the spare height, which keeps the content in
    // the middle.
    column->addStretch(1);
    column->addWidget(pictureRow(), 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto* headline = new TwText(QStringLiteral("Keep folders on your iPhone and this Mac the same"),
                                TwFont::semiBold(22), &Palette::text);
    headline->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    headline->setFixedHeight(28);
    headline->setMinimumWidth(0);
    column->addWidget(headline);
    column->addSpacing(12);

    auto* explanation =
        new TwText(QStringLiteral("Pick a folder in Twinshelf on the iPhone and a folder on this "
                                  "Mac. Changes are copied both ways over your Wi-Fi while "
                                  "Twinshelf is open on the iPhone."),
                   TwFont::regular(14), &Palette::secondary);
    explanation->setMaxLines(0);
    explanation->setLineSpacing(3);
    explanation->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Keeps the lines readable in a wide window: with the side margins of 24, the text stops
    // growing once the view is 568 wide.
    explanation->setMaximumWidth(520);
    // No member keeps this label, so the object name is the way to find it from outside.
    explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    column->addSpacing(22);

    auto* buttons = rowLayout(12);
    buttons->addWidget(addPhone);
    buttons->addWidget(addComputer);
    column->addLayout(buttons);
    // addLayout() takes no alignment, so it is set afterwards; the call only finds the row once it
    // is in the column. Without it the row would span the full width.
    column->setAlignment(buttons, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(sellingPoints(), 0, Qt::AlignHCenter);
    column->addStretch(1);

    // The model is the context object, so the connection ends with the model whose reference the
    // lambda holds.
    connect(addPhone, &QPushButton::clicked, &model, [&model] { model.setSheet(AppModel::Sheet::addPhone); });
    connect(addComputer, &QPushButton::clicked, &model,
            [&model] { model.setSheet(AppModel::Sheet::addComputer); });
}

}  // namespace tw
