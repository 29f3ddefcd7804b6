/*
 * Builds a heat map or a line plot as one SVG string and writes such strings to disk. Both
 * renderers first settle the axis ranges in a Frame, whose px and py turn data coordinates into
 * pixels, and then append markup piece by piece. SVG paints in document order, so the order of the
 * appends decides what covers what: data first, then overlays, then axes. The header leaves the
 * svg element open and each renderer closes it at its end. No state is kept between calls.
 */
#include "render/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace bkcli::svg {
namespace {

constexpr double kWidth = 760, kHeight = 520;
constexpr double kLeft = 80, kRight = 150, kTop = 40, kBottom = 60;  // margins
// The plot area is 530 x 420 px: 760 - 80 - 150 and 520 - 40 - 60. The right margin holds the
// colour bar or the legend.
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;

const char* const kPalette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf"};

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  std::string s = b;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// Single quotes are left as they are, so an escaped value must stand in a double-quoted attribute
// or in element text.
std::string escape(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Maps data coordinates to the plot area.
struct Frame {
  // With log_y, y0 and y1 are exponents of ten, not data values. Each pair must differ, because px
  // and py divide by the difference.
  double x0, x1, y0, y1;
  bool log_y = false;
  double px(double x) const { return kLeft + (x - x0) / (x1 - x0) * kPlotW; }
  // Takes the plain data value and does the logarithm itself, so y must be above 0 on a log axis.
  // SVG's y grows downwards, hence the subtraction from the bottom edge: with y0 = -16 and y1 = 0,
  // 1e-8 lands halfway, at 460 - 210 = 250.
  double py(double y) const {
    const double v = log_y ? std::log10(y) : y;
    return kTop + kPlotH - (v - y0) / (y1 - y0) * kPlotH;
  }
};

std::string header(double width = kWidth) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(width) +
         "\" height=\"" + num(kHeight) + "\" viewBox=\"0 0 " + num(width) + " " + num(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n"
         "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

// y is the text's baseline. s is escaped here, but `extra` goes into the tag unchanged: it must
// begin with a space and hold finished attributes.
std::string text(double x, double y, const std::string& s, const char* anchor = "middle",
                 const std::string& extra = "") {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\"" +
         extra + ">" + escape(s) + "</text>\n";
}

// Axes with ticks and labels; the y ticks are decades on a log axis.
std::string axes(const Frame& f, const std::string& title, const std::string& x_label,
                 const std::string& y_label) {
  std::string out;
  out += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(kPlotW) +
         "\" height=\"" + num(kPlotH) + "\" fill=\"none\" stroke=\"black\"/>\n";
  const auto xt = linear_ticks(f.x0, f.x1);
  // The spacing decides how many decimals the labels get; a lone tick has none, so 1 stands in.
  const double xs = xt.size() > 1 ? xt[1] - xt[0] : 1;
  for (double v : xt) {
    const double x = f.px(v);
    out += "<line x1=\"" + num(x) + "\" y1=\"" + num(kTop + kPlotH) + "\" x2=\"" + num(x) +
           "\" y2=\"" + num(kTop + kPlotH + 5) + "\" stroke=\"black\"/>\n";
    out += text(x, kTop + kPlotH + 18, tick_text(v, xs));
  }
  std::vector<double> yt;
  double ys = 1;
  if (f.log_y) {
    // The limits are exponents already, so ticks are whole numbers such as -16, -15. The small
    // tolerance keeps the top decade despite rounding.
    for (double d = std::ceil(f.y0); d <= f.y1 + 1e-9; d += 1) yt.push_back(d);
  } else {
    yt = linear_ticks(f.y0, f.y1);
    ys = yt.size() > 1 ? yt[1] - yt[0] : 1;
  }
  for (double v : yt) {
    // Not f.py(v): on a log axis v is already an exponent, and py would take its logarithm a
    // second time.
    const double y = kTop + kPlotH - (v - f.y0) / (f.y1 - f.y0) * kPlotH;
    out += "<line x1=\"" + num(kLeft - 5) + "\" y1=\"" + num(y) + "\" x2=\"" + num(kLeft) +
           "\" y2=\"" + num(y) + "\" stroke=\"black\"/>\n";
    const std::string label = f.log_y ? "1e" + tick_text(v, 1) : tick_text(v, ys);
    out += text(kLeft - 8, y + 4, label, "end");
  }
  out += text(kLeft + kPlotW / 2, kHeight - 15, x_label);
  // The rotation is about the label's own anchor point, so it turns in place and reads upwards.
  out += text(20, kTop + kPlotH / 2, y_label, "middle",
              " transform=\"rotate(-90 20 " + num(kTop + kPlotH / 2) + ")\"");
  out += text(kLeft + kPlotW / 2, 24, title, "middle", " font-size=\"15\"");
  return out;
}

// Points go straight through px and py, so they must be finite and, on a log axis, above 0.
// Markers take precedence: `closed` and `dashed` then have no effect.
std::string overlay(const Frame& f, const Overlay& o) {
  std::string out;
  if (o.points.empty()) return out;
  if (o.markers) {
    out += "<g stroke=\"" + escape(o.colour) + "\" stroke-width=\"1\">\n";
    for (const auto& [x, y] : o.points) {
      const double px = f.px(x), py = f.py(y);
      out += "<path d=\"M" + num(px - 2) + " " + num(py - 2) + "L" + num(px + 2) + " " +
             num(py + 2) + "M" + num(px - 2) + " " + num(py + 2) + "L" + num(px + 2) + " " +
             num(py - 2) + "\"/>\n";
    }
    out += "</g>\n";
    return out;
  }
  std::string pts;
  for (const auto& [x, y] : o.points) pts += num(f.px(x)) + "," + num(f.py(y)) + " ";
  // The dashed choice closes the stroke-width attribute and opens stroke-dasharray; the text after
  // it supplies the closing quote for either choice.
  out += std::string("<") + (o.closed ? "polygon" : "polyline") + " points=\"" + pts +
         "\" fill=\"none\" stroke=\"" + escape(o.colour) + "\" stroke-width=\"" +
         (o.dashed ? "1\" stroke-dasharray=\"6 4" : "2") + "\"/>\n";
  return out;
}

// Legend entries below each other at the right of the plot, from height y.
std::string legend_entry(double y, const std::string& colour, const std::string& label) {
  return "<rect x=\"" + num(kLeft + kPlotW + 20) + "\" y=\"" + num(y - 9) +
         "\" width=\"14\" height=\"10\" fill=\"" + escape(colour) + "\"/>\n" +
         text(kLeft + kPlotW + 40, y, label, "start");
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

std::string scale_colour(double t) {
  // Stops of a perceptually ordered scale (dark blue, teal, green, yellow).
  static const double stops[][3] = {{68, 1, 84},    {59, 82, 139},  {33, 145, 140},
                                    {94, 201, 98},  {253, 231, 37}};
  constexpr int n = 5;
  // Written as a negated comparison so that not-a-number also becomes 0 and never reaches the cast
  // to an index.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  const double s = t * (n - 1);
  // The cap keeps i + 1 inside the table: t = 1 uses the last pair with u = 1. For t = 0.3, s is
  // 1.2, so the colour lies 0.2 of the way from the second stop to the third: "#365f8b".
  const int i = std::min(static_cast<int>(s), n - 2);
  const double u = s - i;
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x",
                static_cast<int>(std::lround(stops[i][0] + u * (stops[i + 1][0] - stops[i][0]))),
                static_cast<int>(std::lround(stops[i][1] + u * (stops[i + 1][1] - stops[i][1]))),
                static_cast<int>(std::lround(stops[i][2] + u * (stops[i + 1][2] - stops[i][2]))));
  return b;
}

std::vector<double> linear_ticks(double min, double max, int target) {
  std::vector<double> ticks;
  // An empty, reversed or non-finite range yields a single tick, so callers can't assume a second
  // one.
  if (!(max > min) || !finite(min) || !finite(max)) return {min};
  const double raw = (max - min) / std::max(target, 1);
  // The step is the first of 1, 2, 2.5, 5 or 10 times this power of ten that reaches the raw step.
  // For 0..100 and target 6, raw is 16.7 and mag 10, so the step is 20 and the ticks are 0, 20 ..
  // 100.
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  // Starts at the first multiple of the step not below min. The tolerance keeps a tick at max that
  // repeated addition pushed slightly over, and a sum that misses zero by rounding is stored as
  // exactly 0.
  for (double v = std::ceil(min / step) * step; v <= max + step * 1e-9; v += step)
    ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
  return ticks;
}

namespace {
// Decimals that tell ticks `spacing` apart.
int decimals_for(double spacing) {
  // Finds the fewest decimals, at most 6, at which the spacing is a whole number of last digits:
  // 20 gives 0, 2.5 gives 1, 0.05 gives 2.
  int decimals = 0;
  while (decimals < 6 && std::abs(spacing * std::pow(10.0, decimals) -
                                  std::round(spacing * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  return decimals;
}
}  // namespace

std::string tick_text(double value, double spacing) {
  char b[48];
  // From a million up the digits would not fit the margin: mantissa and power of ten.
  if (std::abs(value) >= 1e6 && finite(value)) {
    // The spacing is scaled by the same power of ten as the value, so neighbours stay distinct:
    // 2500000 at spacing 500000 becomes "2.5e6".
    const int e = static_cast<int>(std::floor(std::log10(std::abs(value))));
    const double unit = std::pow(10.0, e);
    std::snprintf(b, sizeof b, "%.*fe%d", decimals_for(spacing / unit), value / unit, e);
    return b;
  }
  std::snprintf(b, sizeof b, "%.*f", decimals_for(spacing), value);
  return std::string(b) == "-0" ? "0" : b;
}

std::string render(const HeatMap& m) {
  Frame f{m.x_min, m.x_max, m.y_min, m.y_max};
  // A range without extent is widened to 1 so that the frame never divides by zero.
  if (!(f.x1 > f.x0)) f.x1 = f.x0 + 1;
  if (!(f.y1 > f.y0)) f.y1 = f.y0 + 1;
  std::string out = header();
  const double cw = kPlotW / std::max(m.columns, 1), ch = kPlotH / std::max(m.rows, 1);
  const double span = m.value_max > m.value_min ? m.value_max - m.value_min : 1;
  auto colour_of = [&](double v) -> std::string {
    // An empty colour means no rectangle, which leaves the white background showing. Values
    // outside the range otherwise rely on scale_colour to clamp them.
    if (std::isnan(v)) return "";
    if (v < m.value_min && !m.below_colour.empty()) return m.below_colour;
    return scale_colour((v - m.value_min) / span);
  };
  // Cells of one row with the same colour are drawn as one rectangle.
  out += "<g shape-rendering=\"crispEdges\">\n";
  for (int r = 0; r < m.rows; ++r) {
    // The top edge of row r, counted up from the bottom of the plot.
    const double y = kTop + kPlotH - (r + 1) * ch;
    int c = 0;
    while (c < m.columns) {
      // The cast comes first so that the product is computed in size_t rather than int.
      const std::size_t i = static_cast<std::size_t>(r) * m.columns + c;
      // Cells beyond the end of `values` count as having no data, so a short vector is not read
      // past its end.
      const std::string colour = i < m.values.size() ? colour_of(m.values[i]) : "";
      int end = c + 1;
      while (end < m.columns) {
        const std::size_t j = static_cast<std::size_t>(r) * m.columns + end;
        if ((j < m.values.size() ? colour_of(m.values[j]) : "") != colour) break;
        ++end;
      }
      // The extra 0.02 px makes neighbouring rectangles overlap slightly, so rounding to two
      // decimals opens no gaps.
      if (!colour.empty())
        out += "<rect x=\"" + num(kLeft + c * cw) + "\" y=\"" + num(y) + "\" width=\"" +
               num((end - c) * cw + 0.02) + "\" height=\"" + num(ch + 0.02) + "\" fill=\"" +
               colour + "\"/>\n";
      c = end;
    }
  }
  out += "</g>\n";
  for (const auto& o : m.overlays) out += overlay(f, o);
  out += axes(f, m.title, m.x_label, m.y_label);

  // Colour bar with its own axis.
  const double bx = kLeft + kPlotW + 25, bw = 18, steps = 64;
  // Slices run from the bottom up, each in the colour of its middle. The extra half pixel of
  // height reaches over the slice below and hides the seam.
  for (int i = 0; i < steps; ++i) {
    const double y = kTop + kPlotH - (i + 1) * kPlotH / steps;
    out += "<rect x=\"" + num(bx) + "\" y=\"" + num(y) + "\" width=\"" + num(bw) +
           "\" height=\"" + num(kPlotH / steps + 0.5) + "\" fill=\"" +
           scale_colour((i + 0.5) / steps) + "\"/>\n";
  }
  out += "<rect x=\"" + num(bx) + "\" y=\"" + num(kTop) + "\" width=\"" + num(bw) +
         "\" height=\"" + num(kPlotH) + "\" fill=\"none\" stroke=\"black\"/>\n";
  const auto vt = linear_ticks(m.value_min, m.value_max, 5);
  const double vs = vt.size() > 1 ? vt[1] - vt[0] : 1;
  for (double v : vt) {
    // Uses the same span as the cells, so a tick sits beside the colour that its value has in the
    // map.
    const double y = kTop + kPlotH - (v - m.value_min) / span * kPlotH;
    out += "<line x1=\"" + num(bx + bw) + "\" y1=\"" + num(y) + "\" x2=\"" + num(bx + bw + 4) +
           "\" y2=\"" + num(y) + "\" stroke=\"black\"/>\n";
    out += text(bx + bw + 7, y + 4, tick_text(v, vs), "start");
  }
  out += text(bx + bw / 2, kTop - 8, m.value_label);
  double ly = kTop + kPlotH + 30;
  if (!m.below_colour.empty() && !m.below_label.empty()) {
    out += "<rect x=\"" + num(bx) + "\" y=\"" + num(ly - 9) + "\" width=\"" + num(bw) +
           "\" height=\"10\" fill=\"" + escape(m.below_colour) + "\" stroke=\"black\"/>\n";
    out += text(bx + bw + 5, ly, m.below_label, "start");
    ly += 16;
  }
  for (const auto& o : m.overlays)
    if (!o.label.empty()) out += legend_entry(ly, o.colour, o.label), ly += 16;
  out += "</svg>\n";
  return out;
}

std::string render(const LinePlot& p) {
  // The reversed infinities let the first usable point set both limits, and they stay infinite
  // when there is none, which the later checks detect.
  double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
  auto usable = [&](double y) { return finite(y) && (!p.log_y || y > 0); };
  for (const auto& s : p.series)
    for (const auto& [x, y] : s.points) {
      if (!finite(x) || !usable(y)) continue;
      const double v = p.log_y ? std::log10(y) : y;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, v), y1 = std::max(y1, v);
    }
  // Each axis is overridden on its own. On a log axis, explicit y limits must be positive; 1e-16
  // and 1 become -16 and 0.
  if (p.x_max > p.x_min) x0 = p.x_min, x1 = p.x_max;
  if (p.y_max > p.y_min) {
    y0 = p.log_y ? std::log10(p.y_min) : p.y_min;
    y1 = p.log_y ? std::log10(p.y_max) : p.y_max;
  }
  if (!finite(x0)) x0 = 0, x1 = 1;
  if (!finite(y0)) y0 = 0, y1 = 1;
  // Widens to whole decades so the axis ends on ticks: data from 3e-5 to 0.2 spans -4.52 to -0.70
  // and gets -5 to 0.
  if (p.log_y) y0 = std::floor(y0), y1 = std::ceil(y1);
  if (!(x1 > x0)) x1 = x0 + 1;
  if (!(y1 > y0)) y1 = y0 + 1;
  Frame f{x0, x1, y0, y1, p.log_y};

  std::string out = header(std::isfinite(p.width) ? std::max(kWidth, p.width) : kWidth);
  // An explicit range can leave points outside the plot area; the clip cuts their lines and
  // markers at the frame.
  out += "<clipPath id=\"plot\"><rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) +
         "\" width=\"" + num(kPlotW) + "\" height=\"" + num(kPlotH) + "\"/></clipPath>\n";
  out += "<g clip-path=\"url(#plot)\">\n";
  // One running baseline serves series, overlays and notes, so their order here is their order on
  // the page.
  double ly = kTop + 10;
  // Collected apart and appended after the clipped group is closed, since its place right of the
  // plot would be clipped away.
  std::string legend;
  for (std::size_t k = 0; k < p.series.size(); ++k) {
    const Series& s = p.series[k];
    // The palette index is the series' position, so a series with its own colour still uses up an
    // entry, and the seventh series repeats the first colour.
    const std::string colour =
        s.colour.empty() ? kPalette[k % std::size(kPalette)] : escape(s.colour);
    std::string pts;
    for (const auto& [x, y] : s.points) {
      // A skipped point leaves no gap: the polyline joins its neighbours directly.
      if (!finite(x) || !usable(y)) continue;
      pts += num(f.px(x)) + "," + num(f.py(y)) + " ";
      if (s.markers)
        out += "<circle cx=\"" + num(f.px(x)) + "\" cy=\"" + num(f.py(y)) + "\" r=\"2.5\" fill=\"" +
               colour + "\"/>\n";
    }
    if (s.lines && !pts.empty())
      out += "<polyline" + (s.id.empty() ? "" : " id=\"" + escape(s.id) + "\"") + " points=\"" +
             pts + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n";
    if (!s.label.empty()) legend += legend_entry(ly, colour, s.label), ly += 16;
  }
  for (const auto& o : p.overlays) {
    out += overlay(f, o);
    if (!o.label.empty()) legend += legend_entry(ly, o.colour, o.label), ly += 16;
  }
  for (const auto& l : p.labels) {
    if (!finite(l.at.first) || !usable(l.at.second)) continue;
    // Shifts the text 4 px away from its point on the side where it extends; centred text needs no
    // shift.
    const double dx = l.anchor == Label::Anchor::Start ? 4 : l.anchor == Label::Anchor::End ? -4 : 0;
    const char* anchor = l.anchor == Label::Anchor::Start ? "start"
                         : l.anchor == Label::Anchor::End ? "end"
                                                          : "middle";
    out += text(f.px(l.at.first) + dx, f.py(l.at.second) + (l.below ? 14 : -4), l.text, anchor,
                " fill=\"" + escape(l.colour) + "\"");
  }
  out += "</g>\n";
  out += axes(f, p.title, p.x_label, p.y_label);
  out += legend;
  // The baseline moves before each note, and the last legend entry has moved it already, which
  // leaves one blank row: after entries at 50 and 66, the first note is at 98.
  for (const auto& note : p.notes) out += text(kLeft + kPlotW + 20, ly += 16, note, "start");
  out += "</svg>\n";
  return out;
}

bool write_file(const std::string& path, const std::string& document) {
  // Binary mode keeps line ends as written on every platform, and an existing file is replaced.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f << document;
  // Closing flushes the buffer, so the stream must be tested afterwards to catch a write that
  // fails only then, such as on a full disk.
  f.close();
  return static_cast<bool>(f);
}

}  // namespace bkcli::svg
