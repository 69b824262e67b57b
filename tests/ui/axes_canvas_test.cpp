// What the canvas puts on screen, read from its pixels: no grid, and lines
// on the edges of the range visible (the left and bottom edges carry the
// axis lines, drawn over everything).
#include "mirvane/ui/axes_canvas.h"

#include <QtTest>

using namespace mirvane;

class AxesCanvasTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void draws_no_grid();
    void lines_on_the_edges_of_the_range_show();
};

namespace {

const Rgb dark_red{0.5, 0, 0};

// The canvas rendered at its own size (a hidden widget keeps its first
// viewport), and its axis rectangle.
QImage rendered(AxesCanvas& canvas, const Axes& axes, QRect* rect) {
    canvas.render(axes);
    *rect = canvas.axisRect()->rect();
    return canvas.toPixmap().toImage();
}

Axes ranged() {
    Axes axes;
    axes.set_xrange(0, 15);
    axes.set_yrange(0, 10);
    return axes;
}

bool is_dark_red(QColor c) { return c.red() > 80 && c.green() < 60 && c.blue() < 60; }

}  // namespace

void AxesCanvasTest::draws_no_grid() {
    AxesCanvas canvas;
    QRect r;
    const QImage image = rendered(canvas, ranged(), &r);
    // Inside the frame, past the tick marks, every pixel is background.
    int marked = 0;
    for (int y = r.top() + 8; y < r.bottom() - 8; ++y)
        for (int x = r.left() + 8; x < r.right() - 8; ++x)
            if (image.pixelColor(x, y) != QColor(Qt::white)) ++marked;
    QCOMPARE(marked, 0);
}

void AxesCanvasTest::lines_on_the_edges_of_the_range_show() {
    struct Row {
        const char* what;
        RealVector x, y;
        bool vertical;  // else horizontal
        bool at_high;   // on the high end of its axis
    };
    const Row rows[] = {
        {"last column outlet on the right edge", {15, 15}, {0, 10}, true, true},
        {"a line on the top edge", {0, 15}, {10, 10}, false, true},
    };
    for (const Row& row : rows) {
        AxesCanvas canvas;
        Axes axes = ranged();
        axes.add_line(row.x, row.y, 0.75, dark_red);
        QRect r;
        const QImage image = rendered(canvas, axes, &r);
        // Scan across the edge, a few pixels each way, halfway along it.
        int hits = 0;
        for (int d = -3; d <= 3; ++d) {
            const int edge = row.vertical ? (row.at_high ? r.right() + 1 : r.left())
                                          : (row.at_high ? r.top() : r.bottom() + 1);
            const QPoint p =
                row.vertical ? QPoint(edge + d, r.center().y()) : QPoint(r.center().x(), edge + d);
            if (is_dark_red(image.pixelColor(p))) ++hits;
        }
        QVERIFY2(hits > 0, row.what);
    }
}

QTEST_MAIN(AxesCanvasTest)
#include "axes_canvas_test.moc"
