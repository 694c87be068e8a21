#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

#include "ui/look/Palette.h"

class QStyle;
class QWidget;

namespace tw {

// Which palette the application draws with. A forced choice (the --theme= option, the theme test hook)
// holds; otherwise the lightness of the platform palette's window colour decides, re-read whenever the
// platform palette changes. Every change repaints every widget and reaches the pop-ups and dialogs.
// Never set the application's own palette: it would hide the platform's lightness.
class Theme : public QObject {
    Q_OBJECT
public:
    enum class Choice { system, light, dark };

    // "dark" and "light" force that palette; anything else follows the platform.
    static Choice choiceFromOption(const QString& value);

    // Needs a QApplication. The newest Theme is the application's; there is normally one.
    explicit Theme(Choice forced = Choice::system, QObject* parent = nullptr);
    ~Theme() override;

    static Theme* application();

    const Palette& palette() const;
    Choice forced() const { return forcedChoice; }
    void force(Choice choice);

    // The palette a widget draws with: the application's when the widget sits under a root marked
    // with markThemed, the light set otherwise.
    static const Palette& of(const QWidget* widget);
    static void markThemed(QWidget* root);

    // Gives a pop-up or dialog the Fusion style and a Qt palette made of ours, kept up to date.
    void applyToPopup(QWidget* popup);
    QPalette qtPalette() const;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool platformIsDark() const;
    void update();

    Choice forcedChoice;
    bool dark = false;
    QStyle* fusion = nullptr;
};

}  // namespace tw
