// GoogleTest main for widget tests: one QApplication on the offscreen platform, fonts registered.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/look/Fonts.h"

using namespace tw;

int main(int argc, char** argv) {
    // Test discovery runs the program too, before ctest's environment applies.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    TwFont::registerFonts();
    return RUN_ALL_TESTS();
}
