/*
 * Compares a rendered image with a stored PNG, or writes that PNG when the update variable is set.
 * Both images are brought to one pixel format, then the sizes are compared, then every pixel, and
 * the share of differing pixels decides. The result is a GoogleTest assertion result, so a failure
 * carries its message and the path of the saved image to the test that called it.
 */
#include "Golden.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>

namespace tw::test {

namespace {

constexpr int channelTolerance = 24;
constexpr double allowedShare = 0.005;

// Alpha counts as a channel here, so a pixel that only turned transparent is a difference too.
bool pixelNear(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= channelTolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= channelTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= channelTolerance &&
           std::abs(qAlpha(a) - qAlpha(b)) <= channelTolerance;
}

}  // namespace

::testing::AssertionResult matchesGolden(const QImage& image, const QString& name) {
    const QString path = QStringLiteral(TWINSHELF_GOLDEN_DIR "/") + name + QStringLiteral(".png");
    const QImage got = image.convertToFormat(QImage::Format_ARGB32);
    // A variable that is set but empty counts as not set, so the comparison still runs.
    if (!qEnvironmentVariableIsEmpty("TWINSHELF_UPDATE_GOLDENS")) {
        QDir().mkpath(QFileInfo(path).path());
        if (!got.save(path)) return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        return ::testing::AssertionSuccess();
    }
    // A file that is missing or can't be read gives a null image, and converting it keeps it null,
    // so one check covers both.
    const QImage want = QImage(path).convertToFormat(QImage::Format_ARGB32);
    if (want.isNull()) return ::testing::AssertionFailure() << "no golden " << path.toStdString();

    const QString actualPath = QDir::temp().filePath(name + QStringLiteral(".actual.png"));
    // The size must match before the loop below, which uses the same coordinates in both images
    // and would otherwise read outside the smaller one.
    if (want.size() != got.size()) {
        got.save(actualPath);
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << got.width() << "x" << got.height() << ", golden "
               << want.width() << "x" << want.height() << "; got " << actualPath.toStdString();
    }
    qint64 differing = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x)
            if (!pixelNear(got.pixel(x, y), want.pixel(x, y))) ++differing;
    // A share of the area, so larger images may have more differing pixels: a 400 x 36 image has
    // 14400 pixels and passes with up to 72.
    const double share = double(differing) / (double(got.width()) * got.height());
    if (share <= allowedShare) return ::testing::AssertionSuccess();
    got.save(actualPath);
    return ::testing::AssertionFailure()
           << name.toStdString() << ": " << differing << " pixels differ; got " << actualPath.toStdString();
}

}  // namespace tw::test
