#pragma once

#include <QWidget>

#include "ui/look/Palette.h"
#include "ui/look/TextLayout.h"

namespace tw {

// The one widget for every text that comes from a peer or the file system (and for the fixed texts that
// need truncation, line limits or shrinking). Always plain text: "<b>" and "&" show as typed.
// One line by default, truncated at the end; with a line limit other than 1 it wraps and has a height
// for its width.
class TwText : public QWidget {
    Q_OBJECT
public:
    explicit TwText(QWidget* parent = nullptr);
    TwText(const QString& text, const QFont& font, PaletteColor color, QWidget* parent = nullptr);

    const QString& text() const { return content; }
    void setText(const QString& text);
    void setTextFont(const QFont& font);
    void setColor(PaletteColor color);
    void setAlignment(Qt::Alignment alignment);
    void setMaxLines(int lines);  // 0: as many as needed
    void setLineSpacing(qreal spacing);
    void setTruncation(Truncation truncation);
    void setShrink(bool shrink);

    // The style as it paints with `palette`.
    TextStyle style(const Palette& palette) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    QString content;
    TextStyle base;
    PaletteColor color = &Palette::text;
};

}  // namespace tw
