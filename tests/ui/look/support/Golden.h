#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

namespace tw::test {

// Compares an image with the stored golden `name`.png beside the widget tests, allowing small
// differences in anti-aliasing: a pixel counts as different when a channel is off by more than 24, and
// at most 0.5 % of the pixels may differ. With TWINSHELF_UPDATE_GOLDENS set (scripts/update-goldens.sh)
// it stores the image instead. A mismatch leaves the image it got beside the build for a look.
::testing::AssertionResult matchesGolden(const QImage& image, const QString& name);

}  // namespace tw::test
