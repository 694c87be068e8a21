/*
 * Turns short path texts into vector icons and strokes them at a given size. iconData() holds the
 * texts, parseIconPath() reads one with the help of Reader, and iconPath() keeps the parsed result
 * of each icon for the rest of the run. To draw, drawIcon() gets a copy scaled by iconPathIn() and
 * strokes it with the width from iconLineWidth(). Very short lines in the texts stand for dots and
 * are painted as filled circles.
 */
#include "ui/look/Icons.h"

#include <QLineF>
#include <QPainter>
#include <QPen>
#include <charconv>
#include <vector>

namespace tw {

namespace {

bool isSeparator(char c) {
    return c == '\t' || c == '\n' || c == ' ' || c == ',';
}
bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// A plus sign is not in the set, so parseIconPath() skips it like a stray byte and reads the
// digits after it.
bool isNumberStart(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// A cursor over the text, shared by the parser and number(). Both move `pos`, so the order of the
// calls is the order of the values in the text. The view does not own its characters.
struct Reader {
    std::string_view text;
    size_t pos = 0;

    void skipSeparators() {
        while (pos < text.size() && isSeparator(text[pos])) ++pos;
    }

    // The longest run of digits, '.', 'e', 'E' and '-' (a minus only first or after an exponent mark),
    // converted as a whole; a run that is not one number reads as 0.
    double number() {
        skipSeparators();
        const size_t start = pos;
        while (pos < text.size()) {
            const char c = text[pos];
            const bool digitish = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
            // A minus elsewhere starts the next number: "5-3" reads as 5 and then -3, while "1e-5"
            // stays one number.
            const bool minus = c == '-' && (pos == start || text[pos - 1] == 'e' || text[pos - 1] == 'E');
            if (!digitish && !minus) break;
            ++pos;
        }
        double value = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + pos;
        const auto result = std::from_chars(first, last, value);
        // Comparing the end pointer rejects a run that is a number only in part: "1.2.3" stops at
        // the second point and gives 0. An empty run, as at the end of the text, fails to convert
        // and gives 0 too.
        if (result.ec != std::errc() || result.ptr != last) return 0;
        return value;
    }
};

}  // namespace

// Each entry gives the side of the square its coordinates live in (16, 20 or 24) and then the
// path. The coordinates are absolute, and the texts use only M, L, H, V, C and Z, the commands
// parseIconPath() handles; a new icon has to keep to these.
IconData iconData(TwIcon icon) {
    switch (icon) {
        case TwIcon::plus:
            return {16, "M8 3.33333V12.6667M3.33333 8H12.6667"};
        case TwIcon::folder:
            return {
                24,
                "M5 4H9L12 7H19C19.5304 7 20.0391 7.21071 20.4142 7.58579C20.7893 7.96086 21 8.46957 21 "
                "9V17C21 17.5304 20.7893 18.0391 20.4142 18.4142C20.0391 18.7893 19.5304 19 19 19H5C4.46957 "
                "19 3.96086 18.7893 3.58579 18.4142C3.21071 18.0391 3 17.5304 3 17V6C3 5.46957 3.21071 "
                "4.96086 3.58579 4.58579C3.96086 4.21071 4.46957 4 5 4Z"};
        case TwIcon::computer:
            return {
                16,
                "M8.33333 10.6667H2.66667C2.48986 10.6667 2.32029 10.5964 2.19526 10.4714C2.07024 10.3464 2 "
                "10.1768 2 10V3.33333C2 3.15652 2.07024 2.98695 2.19526 2.86193C2.32029 2.7369 2.48986 "
                "2.66667 2.66667 2.66667H13.3333C13.5101 2.66667 13.6797 2.7369 13.8047 2.86193C13.9298 "
                "2.98695 14 3.15652 14 3.33333V8.66667M4.66667 13.3333H8.33333M6 10.6667V13.3333M13.3333 "
                "14H13.34M11.448 12.1147C11.9481 11.6148 12.6262 11.334 13.3333 11.334C14.0404 11.334 "
                "14.7186 11.6148 15.2187 12.1147"};
        case TwIcon::bothWays:
            return {
                16,
                "M14 11.3333H2M12 9.33333L14 11.3333L12 13.3333M4 2.66667L2 4.66667L4 6.66667M2 4.66667H14"};
        case TwIcon::phone:
            return {
                24,
                "M11 4H13M6 5C6 4.5 6.2 4 6.6 3.6C7 3.2 7.5 3 8 3H16C16.5 3 17 3.2 17.4 3.6C17.8 4 18 4.5 18 "
                "5V19C18 19.5 17.8 20 17.4 20.4C17 20.8 16.5 21 16 21H8C7.5 21 7 20.8 6.6 20.4C6.2 20 6 19.5 "
                "6 19V5Z"};
        case TwIcon::check:
            return {16, "M3.33333 8L6.66667 11.3333L13.3333 4.66667"};
        case TwIcon::rotate:
            return {
                16,
                "M2.73332 7.33343C2.86665 6.06677 3.53332 4.86677 4.46665 4.01343C5.46665 3.13343 6.73332 "
                "2.68677 8.00665 2.69343C9.29998 2.7001 10.5333 3.2001 11.5333 4.06677C12.4666 4.86677 "
                "13.1333 6.06677 13.2666 7.36677C13.4666 8.65343 13.1333 9.93343 12.4 11.0001C11.6667 "
                "12.0668 10.6 12.8668 9.31998 13.2001C8.06665 13.5334 6.73332 13.4001 5.59998 "
                "12.8001C4.39998 12.2001 3.53332 11.2001 3.06665 10.0001M3.06665 "
                "10.0001H2.73332V13.3334M3.06665 "
                "10.0001H6.06665"};
        case TwIcon::dots:
            return {
                20,
                "M3.33333 10C3.33333 10.221 3.42113 10.433 3.57741 10.5893C3.73369 10.7455 3.94565 10.8333 "
                "4.16667 10.8333C4.38768 10.8333 4.59964 10.7455 4.75592 10.5893C4.9122 10.433 5 10.221 5 "
                "10C5 9.77899 4.9122 9.56702 4.75592 9.41074C4.59964 9.25446 4.38768 9.16667 4.16667 "
                "9.16667C3.94565 9.16667 3.73369 9.25446 3.57741 9.41074C3.42113 9.56702 3.33333 9.77899 "
                "3.33333 10ZM9.16667 10C9.16667 10.221 9.25446 10.433 9.41074 10.5893C9.56702 10.7455 "
                "9.77899 10.8333 10 10.8333C10.221 10.8333 10.433 10.7455 10.5893 10.5893C10.7455 10.433 "
                "10.8333 10.221 10.8333 10C10.8333 9.77899 10.7455 9.56702 10.5893 9.41074C10.433 9.25446 "
                "10.221 9.16667 10 9.16667C9.77899 9.16667 9.56702 9.25446 9.41074 9.41074C9.25446 9.56702 "
                "9.16667 9.77899 9.16667 10ZM15 10C15 10.221 15.0878 10.433 15.2441 10.5893C15.4004 10.7455 "
                "15.6123 10.8333 15.8333 10.8333C16.0543 10.8333 16.2663 10.7455 16.4226 10.5893C16.5789 "
                "10.433 16.6667 10.221 16.6667 10C16.6667 9.77899 16.5789 9.56702 16.4226 9.41074C16.2663 "
                "9.25446 16.0543 9.16667 15.8333 9.16667C15.6123 9.16667 15.4004 9.25446 15.2441 "
                "9.41074C15.0878 9.56702 15 9.77899 15 10Z"};
        // "M10 14.1667H10.0083" is a line only 0.0083 long: the dot of the exclamation mark, which
        // drawIcon() recognises by its length.
        case TwIcon::alert:
            return {20,
                    "M10 7.5V10.8333M10 14.1667H10.0083M8.5325 3.29787L1.5142 15.0145C1.3696 15.2651 1.2931 "
                    "15.5492 1.29232 15.8385C1.29154 16.1278 1.36651 16.4123 1.50976 16.6637C1.65301 16.915 "
                    "1.85956 17.1245 2.10887 17.2713C2.35818 17.4181 2.64157 17.4971 2.93087 "
                    "17.5003H16.9683C17.2577 "
                    "17.4971 17.5411 17.4181 17.7903 17.2713C18.0397 17.1245 18.2462 16.915 18.3895 "
                    "16.6637C18.5327 16.4123 18.6077 16.1278 18.6069 15.8385C18.6062 15.5492 18.5297 15.2651 "
                    "18.385 15.0145L11.3658 3.29787C11.2181 3.05453 11.0101 2.85336 10.7619 2.71376C10.5138 "
                    "2.57415 10.2339 2.50081 9.94917 2.50081C9.6645 2.50081 9.38458 2.57415 9.13642 "
                    "2.71376C8.88833 2.85336 8.68033 3.05453 8.5325 3.29787Z"};
        case TwIcon::arrowDown:
            return {16, "M8 3.33333V12.6667M5.33333 10L8 12.6667L10.6667 10"};
        case TwIcon::arrowUp:
            return {16, "M8 3.33333V12.6667M5.33333 6L8 3.33333L10.6667 6"};
        case TwIcon::trash:
            return {
                16,
                "M2.66667 4.66667H13.3333M6.66667 7.33333V11.3333M9.33333 7.33333V11.3333M3.33333 4.66667L4 "
                "12.6667C4 13.0203 4.14048 13.3594 4.39052 13.6095C4.64057 13.8595 4.97971 14 5.33333 "
                "14H10.6667C11.0203 14 11.3594 13.8595 11.6095 13.6095C11.8595 13.3594 12 13.0203 12 "
                "12.6667L12.6667 4.66667M6 4.66667V2.66667C6 2.48986 6.07024 2.32029 6.19526 "
                "2.19526C6.32029 2.07024 6.48986 2 6.66667 2H9.33333C9.51014 2 9.67971 2.07024 9.80474 "
                "2.19526C9.92976 2.32029 10 2.48986 10 2.66667V4.66667"};
        case TwIcon::chevronRight:
            return {24, "M9 6L15 12L9 18"};
        case TwIcon::chevronDown:
            return {24, "M6 9L12 15L18 9"};
        case TwIcon::server:
            return {24,
                    "M6 4H18C19.6569 4 21 5.3431 21 7V9C21 10.6569 19.6569 12 18 12H6C4.3431 12 3 10.6569 3 "
                    "9V7C3 "
                    "5.3431 4.3431 4 6 4ZM6 12H18C19.6569 12 21 13.3431 21 15V17C21 18.6569 19.6569 20 18 "
                    "20H6C4.3431 "
                    "20 3 18.6569 3 17V15C3 13.3431 4.3431 12 6 12ZM7 8V8.01M7 16V16.01"};
        case TwIcon::download:
            return {24,
                    "M4 17V19C4 20.1046 4.89543 21 6 21H18C19.1046 21 20 20.1046 20 19V17M7 11L12 16L17 "
                    "11M12 4V16"};
    }
    return {};
}

// Each turn of the loop handles one command with its numbers and moves at least one byte on, so
// that any text comes to an end. The command stays in force until another letter comes: "H1 2"
// draws two lines. Numbers missing at the end read as 0, so "M5" moves to (5, 0).
QPainterPath parseIconPath(std::string_view text) {
    QPainterPath path;
    Reader in{text};
    char command = 0;
    QPointF current(0, 0);
    QPointF start(0, 0);
    bool closed = false;

    // After Z the next drawing command starts a new subpath at the closed one's start.
    auto reopen = [&] {
        // Runs only before something is drawn. An M after Z sets its own start and clears the
        // flag, so it leaves no extra empty subpath.
        if (closed) path.moveTo(start);
        closed = false;
    };

    while (true) {
        in.skipSeparators();
        if (in.pos >= text.size()) break;
        const char c = text[in.pos];
        if (isLetter(c)) {
            command = c;
            ++in.pos;
        } else if (!isNumberStart(c) && command != 0) {
            // A stray byte where a number belongs: the number reader would not move past it.
            ++in.pos;
            continue;
        }
        switch (command) {
            case 'M': {
                // Read into variables one by one, because C++ does not fix the order in which the
                // arguments of one call are evaluated; x and y could be swapped.
                const double x = in.number();
                const double y = in.number();
                current = start = QPointF(x, y);
                path.moveTo(current);
                closed = false;
                // Further pairs after an M are lines: "M1 2 3 4" moves to (1, 2) and draws to (3,
                // 4).
                command = 'L';
                break;
            }
            case 'L': {
                const double x = in.number();
                const double y = in.number();
                reopen();
                current = QPointF(x, y);
                path.lineTo(current);
                break;
            }
            case 'H':
                // Only x changes; y comes from `current`, which is why every command has to keep
                // it up to date.
                current.setX(in.number());
                reopen();
                path.lineTo(current);
                break;
            case 'V':
                current.setY(in.number());
                reopen();
                path.lineTo(current);
                break;
            case 'C': {
                double v[6];
                // Two control points and then the end point, in this order.
                for (double& n : v) n = in.number();
                reopen();
                current = QPointF(v[4], v[5]);
                path.cubicTo(QPointF(v[0], v[1]), QPointF(v[2], v[3]), current);
                break;
            }
            case 'Z':
                path.closeSubpath();
                // An H or V right after Z takes its other coordinate from here.
                current = start;
                closed = true;
                // Z takes no numbers. With no command in force, any that follow are skipped in the
                // default branch.
                command = 0;
                break;
            default:
                // Reached with no command in force or with a letter that has no case here.
                // Skipping a byte keeps the loop from standing still.
                ++in.pos;
                break;
        }
    }
    return path;
}

const QPainterPath& iconPath(TwIcon icon) {
    // Built once, thread-safely, on first use; entries never change afterwards.
    static const std::array<QPainterPath, kAllIcons.size()> paths = [] {
        std::array<QPainterPath, kAllIcons.size()> all;
        // The enumerator's value is the index, so the values must stay below kAllIcons.size(). An
        // icon left out of kAllIcons would keep an empty path and draw nothing.
        for (TwIcon each : kAllIcons) all[static_cast<size_t>(each)] = parseIconPath(iconData(each).path);
        return all;
    }();
    return paths[static_cast<size_t>(icon)];
}

QPainterPath iconPathIn(TwIcon icon, const QRectF& rect) {
    // Only the width sets the scale, so `rect` is expected to be square. A box of 16 in a width of
    // 24 gives 1.5, which takes the point (8, 3.33333) to (12, 5) before the offset is added.
    const double scale = rect.width() / iconData(icon).box;
    QTransform transform;
    // QTransform applies the operation called last to the points first: they are scaled, then
    // moved. In the other order the offset would be scaled as well.
    transform.translate(rect.left(), rect.top());
    transform.scale(scale, scale);
    return transform.map(iconPath(icon));
}

double iconLineWidth(double size) {
    // 1.5 at size 24, 1.25 at 20 and 1 at 16; smaller icons stay at 1 so that the lines do not
    // fade.
    return std::max(1.0, 1.5 * size / 24);
}

// The path is scaled and the painter is not, so the line width depends on the size alone and not
// on the icon's box. Icons from boxes of 16 and 24 therefore look equally heavy side by side.
void drawIcon(QPainter& painter, TwIcon icon, QPointF topLeft, double size, const QColor& color) {
    const QPainterPath scaled = iconPathIn(icon, QRectF(topLeft, QSizeF(size, size)));
    const double width = iconLineWidth(size);
    // 0.05 of a box unit, scaled like the path, so that the same lines count as dots at every
    // size. The alert's 0.0083 is well below it.
    const double dotLength = 0.05 * size / iconData(icon).box;

    // Split off the near-zero lines; with round caps and joins the rest strokes the same open or closed.
    QPainterPath strokes;
    std::vector<QPointF> dots;
    QPointF last;
    for (int i = 0; i < scaled.elementCount(); ++i) {
        const QPainterPath::Element e = scaled.elementAt(i);
        const QPointF point(e.x, e.y);
        if (e.isMoveTo()) {
            strokes.moveTo(point);
        } else if (e.isLineTo()) {
            if (QLineF(last, point).length() < dotLength) {
                // The dot sits at the middle of the short line. The move that follows puts the
                // stroke at the line's end, so that whatever comes next starts where it would
                // have.
                dots.push_back((last + point) / 2);
                strokes.moveTo(point);
            } else {
                strokes.lineTo(point);
            }
        } else if (e.isCurveTo()) {
            // QPainterPath stores a curve as three elements: the first control point, the second
            // and the end. The two after this one belong to it and are skipped below.
            const QPainterPath::Element c2 = scaled.elementAt(i + 1);
            const QPainterPath::Element end = scaled.elementAt(i + 2);
            strokes.cubicTo(point, QPointF(c2.x, c2.y), QPointF(end.x, end.y));
            i += 2;
            // The next line starts at the curve's end. Without the `continue`, `last` would be
            // overwritten with the first control point and the length test would measure from
            // there.
            last = QPointF(end.x, end.y);
            continue;
        }
        last = point;
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(strokes);
    // No outline from here on, as it would make the dots larger than the line width.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // As wide as the strokes, which is the size a round cap would give a line of no length.
    for (const QPointF& dot : dots) painter.drawEllipse(dot, width / 2, width / 2);
    painter.restore();
}

}  // namespace tw
