// A small SVG writer for the command line's plots: a heat map over a regular grid with a
// colour bar and axes in physical units (eye diagrams), and a line/point plot with an
// optional logarithmic y axis (bathtubs). Overlays (polygons, point sets) can be drawn on
// either. The output is plain SVG 1.1 that browsers and rsvg-convert render.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bkcli::svg {

using Point = std::pair<double, double>;

// A polyline, polygon or point set in the plot's data coordinates.
struct Overlay {
  std::vector<Point> points;
  bool closed = false;   // a polygon (closed outline) rather than an open line
  bool markers = false;  // draw each point as a small cross instead of joining them
  std::string colour = "#ff3030";
  std::string label;     // legend text; none when empty
  bool dashed = false;   // a dashed line (reference lines such as a target BER)
};

struct HeatMap {
  std::string title, x_label, y_label, value_label;
  int columns = 0, rows = 0;  // cells
  // Physical extent of the grid: cell (r, c) spans x_min + c dx .. x_min + (c + 1) dx, and
  // row 0 is at the bottom (y_min).
  double x_min = 0, x_max = 1, y_min = 0, y_max = 1;
  std::vector<double> values;  // rows x columns, row-major; not-a-number = no data
  double value_min = 0, value_max = 1;  // the colour bar's range; values are clamped to it
  std::string below_colour;  // colour of cells below value_min (empty: clamp to the scale)
  std::string below_label;   // its legend entry next to the colour bar
  std::vector<Overlay> overlays;
};

struct Series {
  std::string label;
  std::vector<Point> points;
  bool lines = true, markers = true;
  std::string colour;  // empty: from the palette
  std::string id = {};  // the polyline's id attribute (none when empty)
};

// Text placed at a point of the plot's data coordinates, its baseline 4 px above it
// (below it with `below`).
struct Label {
  enum class Anchor { Start, Middle, End };  // where the point is along the text
  Point at;
  std::string text;
  std::string colour = "#000000";
  Anchor anchor = Anchor::Start;
  bool below = false;
};

struct LinePlot {
  std::string title, x_label, y_label;
  bool log_y = false;  // values <= 0 are left out on a log axis
  // Axis ranges; when min >= max the range is taken from the data.
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  std::vector<Series> series;
  std::vector<Overlay> overlays;
  std::vector<std::string> notes;  // lines of text below the legend
  std::vector<Label> labels;
  // The document's width in px; the plot area keeps its size and what is wider goes to
  // the legend and notes on its right. Less than the standard 760 counts as 760.
  double width = 760;
};

// Colour of a value in 0..1 on the heat map's scale (dark blue - green - yellow).
std::string scale_colour(double t);
// "Nice" tick positions covering min..max (about `target` of them).
std::vector<double> linear_ticks(double min, double max, int target = 6);
std::string tick_text(double value, double spacing);

std::string render(const HeatMap& map);
std::string render(const LinePlot& plot);
// Writes the document; false when the file cannot be written.
bool write_file(const std::string& path, const std::string& document);

}  // namespace bkcli::svg
