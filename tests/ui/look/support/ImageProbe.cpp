/*
 * Turns widgets and paint callbacks into images and answers questions about their pixels: where a
 * colour is, how much of it there is, and whether two colours are close. The bounding box searches
 * share one scan, boundsOf, and differ only in the test they apply to a pixel. Tolerances are per
 * channel, not a distance across channels. Two helpers stand apart: one has an external program
 * read a QR code, the other runs the event loop until a condition holds.
 */
#include "ImageProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>

namespace tw::test {

namespace {

bool channelsNear(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A null rectangle means the whole image; any other is clipped to it, so callers may pass areas
// that reach outside. If nothing matches, the box stays null with left 0 and width 0, which
// callers use to detect missing ink.
template <typename Match>
QRect boundsOf(const QImage& image, const QRect& within, Match match) {
    const QRect area = within.isNull() ? image.rect() : within.intersected(image.rect());
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

QImage renderWidget(QWidget& widget, const QSize& size) {
    widget.resize(size);
    widget.ensurePolished();
    // A widget that isn't shown has its layout done later, so it is activated here, after the
    // resize, to place the children for the new size.
    if (widget.layout()) widget.layout()->activate();
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QString decodeQr(const QImage& image) {
    // zbarimg reads a file, so the image goes through a temporary folder that is removed when the
    // function returns.
    QTemporaryDir dir;
    const QString file = dir.filePath("code.png");
    if (!image.save(file)) return "(not saved)";
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", file});
    // Also false when the program could not be started, so a missing zbarimg ends up here as well.
    // The call blocks for up to 30 seconds.
    if (!zbar.waitForFinished(30000)) return "(zbarimg did not finish)";
    QByteArray out = zbar.readAllStandardOutput();
    // Removes just the one newline that ends the output; other line breaks belong to the code's
    // text.
    if (out.endsWith('\n')) out.chop(1);
    return QString::fromUtf8(out);
}

QImage renderPainting(const QSize& size, const QColor& background,
                      const std::function<void(QPainter&)>& paint) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    paint(painter);
    // The painter must let go of the image before it is handed to the caller.
    painter.end();
    return image;
}

// Weighs each channel by the alpha of the upper colour: 255 at alpha 0.4 over 0 gives 102. The
// result is opaque, whatever alpha the lower colour had.
QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    auto mix = [a](int t, int u) { return int(std::lround(t * a + u * (1 - a))); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                  mix(top.blue(), under.blue()));
}

::testing::AssertionResult colorNear(const QColor& actual, const QColor& expected, int tolerance) {
    if (channelsNear(actual.rgb(), expected.rgb(), tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "colour " << actual.name().toStdString() << " is not near " << expected.name().toStdString();
}

QRect inkBounds(const QImage& image, const QColor& background, int tolerance, const QRect& within) {
    const QRgb bg = background.rgba();
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    return boundsOf(argb, within, [&](QRgb p) {
        // Alpha is tested on its own because channelsNear leaves it out: black ink on a
        // transparent background, which is stored as black with alpha 0, differs in alpha alone.
        return !channelsNear(p, bg, tolerance) || std::abs(qAlpha(p) - qAlpha(bg)) > tolerance;
    });
}

// A half covered edge pixel counts as about half: alpha 51 adds 0.2. Unlike in the searches, a
// null rectangle covers nothing here and gives 0.
double inkCoverage(const QImage& image, const QRect& rect) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRect area = rect.intersected(argb.rect());
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += qAlpha(argb.pixel(x, y)) / 255.0;
    return sum;
}

QRect colorBounds(const QImage& image, const QColor& color, int tolerance, const QRect& within) {
    const QRgb c = color.rgb();
    return boundsOf(image, within, [&](QRgb p) { return channelsNear(p, c, tolerance); });
}

// Uses the same rule for the rectangle as boundsOf: null is the whole image, anything else is
// clipped.
int countColor(const QImage& image, const QColor& color, int tolerance, const QRect& within) {
    const QRect area = within.isNull() ? image.rect() : within.intersected(image.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (channelsNear(image.pixel(x, y), color.rgb(), tolerance)) ++count;
    return count;
}

// The condition is checked before any event is processed, so one that already holds returns at
// once. It is asked again at the end, which lets a change in the last round count even if the time
// is up. It therefore runs at least twice and must give a steady answer.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

}  // namespace tw::test
