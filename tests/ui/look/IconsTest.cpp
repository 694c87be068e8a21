#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QString>
#include <QStringList>
#include <thread>

#include "Icons.h"
#include "ImageProbe.h"

using tw::test::inkBounds;
using tw::test::inkCoverage;

namespace {

// "M1 2 L3 4 C..." from a path's elements, numbers as %g.
QString describe(const QPainterPath& path) {
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        const QString point = QString::number(e.x, 'g', 6) + " " + QString::number(e.y, 'g', 6);
        if (e.isMoveTo()) {
            parts << "M" + point;
        } else if (e.isLineTo()) {
            parts << "L" + point;
        } else if (e.isCurveTo()) {
            parts << "C" + point;
        } else {
            parts.last() += " " + point;
        }
    }
    return parts.join(' ');
}

struct ParseCase {
    const char* text;
    const char* expected;
};

TEST(IconParser, ReadsTheTextAsDrawingCommands) {
    const ParseCase cases[] = {
        {"M8 3.33333V12.6667M3.33333 8H12.6667", "M8 3.33333 L8 12.6667 M3.33333 8 L12.6667 8"},
        {"M1 2 3 4 5 6", "M1 2 L3 4 L5 6"},
        {"M0 0H5 6", "M0 0 L5 0 L6 0"},
        {"M0 0L1 2 3", "M0 0 L1 2 L3 0"},
        {"M0 0C1 2 3 4 5 6", "M0 0 C1 2 3 4 5 6"},
        {"M1,2\t3\n4", "M1 2 L3 4"},
        // A close returns to the subpath start; a line after it starts from there.
        {"M0 0L5 5ZL1 1", "M0 0 L5 5 L0 0 M0 0 L1 1"},
        {"M2 3L5 5ZH4", "M2 3 L5 5 L2 3 M2 3 L4 3"},
        {"M0 0L5 5Z 7 7", "M0 0 L5 5 L0 0"},
        // Relative commands and everything up to the next letter are passed over.
        {"M0 0m1 2L3 4", "M0 0 L3 4"},
        // Minus starts a new number unless it follows an exponent mark.
        {"M1-2L1e-3,4", "M1 -2 L0.001 4"},
        // A run that is not one number reads as 0.
        {"M1.2.3 4L- 5", "M0 4 L0 5"},
        {"M1e 4", "M0 4"},
        // Plus and carriage return are stray bytes.
        {"M1 2\r3 +4", "M1 2 L3 0 L4 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parseIconPath(c.text)).toStdString(), c.expected) << c.text;
    }
}

TEST(IconParser, EndsOnAnyText) {
    const char* texts[] = {"",
                           "M",
                           "L#",
                           "M1 2 C",
                           "###",
                           "-",
                           "e",
                           "Z Z 1",
                           "M1 2 L3 4 ?",
                           "M\x01\xff 1 2",
                           "1 2 3",
                           "H",
                           "C1 2 3 4 5 6 7 8"};
    for (const char* text : texts) {
        const QPainterPath path = parseIconPath(text);
        EXPECT_GE(path.elementCount(), 0) << text;
    }
    EXPECT_EQ(describe(parseIconPath("M1 2 L#3 4")).toStdString(), "M1 2 L0 0 L3 4");
}

TEST(Icons, CachedPathIsParsedOnceAndShared) {
    const QPainterPath* seen[2] = {};
    std::thread a([&] { seen[0] = &iconPath(TwIcon::server); });
    std::thread b([&] { seen[1] = &iconPath(TwIcon::server); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(describe(iconPath(TwIcon::check)).toStdString(),
              "M3.33333 8 L6.66667 11.3333 L13.3333 4.66667");
}

TEST(Icons, ScaleByWidthFromTheTopLeftCorner) {
    const QPainterPath box = iconPath(TwIcon::dots);
    const QPainterPath placed = iconPathIn(TwIcon::dots, QRectF(10, 10, 40, 90));
    ASSERT_EQ(placed.elementCount(), box.elementCount());
    for (int i = 0; i < box.elementCount(); ++i) {
        EXPECT_NEAR(placed.elementAt(i).x, 10 + 2 * box.elementAt(i).x, 1e-9);
        EXPECT_NEAR(placed.elementAt(i).y, 10 + 2 * box.elementAt(i).y, 1e-9);
    }
}

TEST(Icons, StrokeWidthFollowsSize) {
    EXPECT_DOUBLE_EQ(iconLineWidth(24), 1.5);
    EXPECT_DOUBLE_EQ(iconLineWidth(16), 1.0);
    EXPECT_DOUBLE_EQ(iconLineWidth(12), 1.0);
    EXPECT_DOUBLE_EQ(iconLineWidth(48), 3.0);
}

TEST(Icons, AllLieInsideTheirBoxes) {
    for (TwIcon icon : kAllIcons) {
        const IconData data = iconData(icon);
        const QRectF bounds = iconPath(icon).boundingRect();
        const double half = iconLineWidth(24) * data.box / 24 / 2;
        EXPECT_TRUE(QRectF(0, 0, data.box, data.box).contains(bounds.adjusted(-half, -half, half, half)))
            << static_cast<int>(icon);

        for (int size : {16, 24}) {
            QImage image(size + 16, size + 16, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            drawIcon(painter, icon, QPointF(8, 8), size, Qt::black);
            painter.end();
            const QRect ink = inkBounds(image);
            EXPECT_FALSE(ink.isEmpty()) << static_cast<int>(icon);
            EXPECT_TRUE(QRect(8, 8, size, size).contains(ink)) << static_cast<int>(icon) << " at " << size;
        }
    }
}

// The dots of server, computer and alert are lines a hundredth of a unit long.
TEST(Icons, NearZeroSegmentsShowAsDots) {
    struct Dot {
        TwIcon icon;
        int size;
        QPointF at;  // in box units
    };
    const Dot dots[] = {{TwIcon::server, 24, {7, 8}},
                        {TwIcon::server, 16, {7, 16}},
                        {TwIcon::computer, 16, {13.3333, 14}},
                        {TwIcon::alert, 20, {10, 14.1667}},
                        {TwIcon::alert, 16, {10, 14.1667}}};
    for (const Dot& d : dots) {
        QImage image(d.size, d.size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawIcon(painter, d.icon, QPointF(0, 0), d.size, Qt::black);
        painter.end();
        const QPointF centre = d.at * d.size / iconData(d.icon).box;
        const QRect around(QPoint(int(centre.x()) - 1, int(centre.y()) - 1), QSize(3, 3));
        EXPECT_GE(inkCoverage(image, around), 0.6) << static_cast<int>(d.icon) << " at " << d.size;
    }
}

}  // namespace
