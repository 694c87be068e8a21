/*
 * Tests how text is measured, cut and drawn. layoutText is called directly to check line breaking,
 * truncation and shrinking, since its TextBlock shows the lines, scale and font it settled on. The
 * TwText widget is rendered to check that the result reaches the screen: literal markup, width,
 * alignment and palette colour. Expected sizes come from QFontMetricsF with the same font, so no
 * pixel width is tied to a particular font file.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>

#include "ImageProbe.h"
#include "ui/look/Fonts.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"

using namespace tw;
using namespace tw::test;

namespace {

const QString markupName = QStringLiteral("Tom <b>x</b> & <img src=a>");
const QString longName = QStringLiteral("A very long device name that cannot fit on one short line");

// One line is the default; 0 lifts the limit, as the wrapping test shows.
TextStyle body(int maxLines = 1) {
    return TextStyle{.font = TwFont::regular(14), .color = Qt::black, .maxLines = maxLines};
}

}  // namespace

TEST(TwText, MarkupAndAmpersandsAreDrawnLiterally) {
    TwText text(markupName, TwFont::regular(14), &Palette::text);
    // The extra 10 points leave blank columns on the right, so the last column can be sampled as
    // the background.
    const QImage image = renderWidget(text, text.sizeHint() + QSize(10, 0));
    const QRect ink = inkBounds(image, QColor(image.pixel(image.width() - 1, 0)), 40);
    // Interpreted as rich text it would show "Tom x &" and an image: far narrower.
    const qreal literal = QFontMetricsF(TwFont::regular(14)).horizontalAdvance(markupName);
    EXPECT_NEAR(ink.width(), literal, 3);
    // Rounded up: a hint rounded down would be narrower than the text and cause it to be cut.
    EXPECT_EQ(text.sizeHint().width(), int(std::ceil(literal)));
}

TEST(TwText, ALongNameIsCutToItsWidth) {
    struct Case {
        Truncation truncation;
        const char* why;
    };
    for (auto c :
         {Case{Truncation::end, "end keeps the start"}, Case{Truncation::middle, "middle keeps both ends"}}) {
        TextStyle style = body();
        style.truncation = c.truncation;
        const TextBlock block = layoutText(longName, style, 150);
        ASSERT_EQ(block.lines.size(), 1u) << c.why;
        EXPECT_TRUE(block.truncated) << c.why;
        EXPECT_LE(block.width(), 150) << c.why;
        EXPECT_TRUE(block.lines[0].startsWith("A ve")) << c.why;
        // One comparison for both cases: a middle cut must keep the end of the name, and an end
        // cut must have lost it.
        EXPECT_EQ(block.lines[0].endsWith("line"), c.truncation == Truncation::middle) << c.why;
        EXPECT_TRUE(block.lines[0].contains(QChar(0x2026))) << c.why;
    }

    TwText text(longName, TwFont::semiBold(16), &Palette::text);
    const QImage image = renderWidget(text, {120, 20});
    // The top right corner serves as the background sample.
    const QRect ink = inkBounds(image, QColor(image.pixel(119, 0)), 40);
    EXPECT_LE(ink.right(), 119);
    EXPECT_GT(ink.width(), 90);  // cut, not blank
}

TEST(TwText, LineLimitsWrapAndCutTheLastLine) {
    const qreal lh = QFontMetricsF(TwFont::regular(14)).height();
    TextStyle two = body(2);
    two.lineSpacing = 2;
    // The name twice over is too long for two lines of 160, so the second line has to end in an
    // ellipsis.
    const TextBlock cut = layoutText(longName + " " + longName, two, 160);
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_TRUE(cut.truncated);
    EXPECT_TRUE(cut.lines[1].endsWith(QChar(0x2026)));
    // Spacing goes between lines and not after the last: two lines need two heights but only one
    // spacing of 2.
    EXPECT_NEAR(cut.height(), 2 * lh + 2, 0.01);

    const TextBlock all = layoutText(longName, body(0), 160);
    EXPECT_GE(all.lines.size(), 3u);
    EXPECT_FALSE(all.truncated);
    QString joined;
    for (const QString& line : all.lines) joined += line + " ";
    // Putting the lines together again must give the original text, so wrapping loses no word.
    // simplified drops the space the loop adds at the end.
    EXPECT_EQ(joined.simplified(), longName);

    TwText text(longName, TwFont::regular(14), &Palette::secondary);
    text.setMaxLines(0);
    EXPECT_TRUE(text.hasHeightForWidth());
    EXPECT_GT(text.heightForWidth(120), text.heightForWidth(600));
    // At 2000 points everything fits on one line, so the height falls to that of a single line,
    // rounded up.
    EXPECT_EQ(text.heightForWidth(2000), int(std::ceil(lh)));
}

TEST(TwText, ShrinksToEightyFivePercentBeforeTruncating) {
    TextStyle style{.font = TwFont::semiBold(14), .color = Qt::black, .shrink = true};
    const QString title = QStringLiteral("Twinshelf 1.2.3 is available");
    const qreal natural = QFontMetricsF(style.font).horizontalAdvance(title);

    // One point more than needed keeps rounding from triggering any shrinking, so scale and letter
    // spacing must stay untouched.
    const TextBlock fits = layoutText(title, style, natural + 1);
    EXPECT_EQ(fits.scale, 1);
    EXPECT_FALSE(fits.truncated);
    EXPECT_EQ(fits.font.letterSpacing(), 0);

    // 8 % too narrow: tighter letters, and a smaller font down to 85 % if needed, can make up for
    // that, so nothing may be cut.
    const TextBlock squeezed = layoutText(title, style, natural * 0.92);
    EXPECT_FALSE(squeezed.truncated);
    EXPECT_LE(squeezed.width(), natural * 0.92 + 0.5);
    EXPECT_LT(squeezed.font.letterSpacing(), 0);  // tightened first
    EXPECT_GE(squeezed.scale, 0.85);

    // 60 % of the width is out of reach even at the smallest scale. The text must stop shrinking
    // at 0.85 and lose its end instead.
    const TextBlock cut = layoutText(title, style, natural * 0.6);
    EXPECT_TRUE(cut.truncated);
    EXPECT_DOUBLE_EQ(cut.scale, 0.85);
    EXPECT_LE(cut.width(), natural * 0.6 + 0.5);
}

TEST(TwText, CentredLinesAndThePaletteColour) {
    Theme theme(Theme::Choice::dark);
    QWidget root;
    Theme::markThemed(&root);
    TwText* text = new TwText("Centred", TwFont::regular(14), &Palette::text, &root);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    text->setGeometry(0, 0, 200, 20);
    // The root fills itself with black, which gives a known background for finding the ink of the
    // child label.
    root.setAutoFillBackground(true);
    QPalette black;
    black.setColor(QPalette::Window, Qt::black);
    root.setPalette(black);
    const QImage image = renderWidget(root, {200, 20});
    const QRect ink = inkBounds(image, Qt::black, 40);
    // Compares the margins on both sides. The last column is 199, so ink from 75 to 124 would
    // leave 75 on the left and 199 - 124 = 75 on the right.
    EXPECT_NEAR(ink.left(), 199 - ink.right(), 2);
    EXPECT_GT(countColor(image, Palette::darkTheme().text, 10), 10);  // white text in the dark set
}
