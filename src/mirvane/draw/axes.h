#pragma once

#include <string>
#include <vector>

#include "mirvane/base/types.h"

namespace mirvane {

// A colour as three fractions from 0 to 1.
struct Rgb {
    Real r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// A straight-segment polyline in data coordinates, drawn in vertex order.
struct Line {
    RealVector x, y;
    Real width;  // points
    Rgb color;
    std::string label;
    // What the line is, in words, shown where the pointer rests on it; no
    // part of the drawing.
    std::string tip;
};

// A text whose centre bottom stands at (x, y) in data coordinates.
struct Text {
    Real x, y;
    std::string text;
};

// A plot area as plain data: what the diagrams draw and the canvas renders.
// Later lines are drawn over earlier ones; texts over every line.
class Axes {
public:
    std::vector<Line> lines;
    std::vector<Text> texts;
    Real xmin = 0, xmax = 1, ymin = 0, ymax = 1;
    bool has_xrange = false, has_yrange = false;
    std::string xlabel, ylabel;
    // What each axis measures and in which unit, shown where the pointer
    // rests on it; no part of the drawing.
    std::string xtip, ytip;

    void add_line(RealVector x, RealVector y, Real width, Rgb color, std::string label = {},
                  std::string tip = {}) {
        lines.push_back(
            {std::move(x), std::move(y), width, color, std::move(label), std::move(tip)});
    }
    void add_text(Real x, Real y, std::string text) { texts.push_back({x, y, std::move(text)}); }
    void set_xrange(Real low, Real high) {
        xmin = low;
        xmax = high;
        has_xrange = true;
    }
    void set_yrange(Real low, Real high) {
        ymin = low;
        ymax = high;
        has_yrange = true;
    }
    void set_xlabel(std::string text) { xlabel = std::move(text); }
    void set_ylabel(std::string text) { ylabel = std::move(text); }
    // Every line, range and label goes.
    void clear() { *this = Axes(); }
};

}  // namespace mirvane
