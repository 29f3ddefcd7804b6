// The command line's SVG writer: heat maps with colour bar and axes, log-scale line plots,
// overlays; the documents render in rsvg-convert.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "render/svg.h"

namespace svg = bkcli::svg;
namespace fs = std::filesystem;

namespace {

// Resumes one character after each hit, so overlapping matches are counted too: "aa" in "aaa"
// gives 2.
std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// An eye-like heat map of log10(ratio) over ps x mV: open centre, closed rails.
svg::HeatMap eye_map() {
  svg::HeatMap m;
  m.title = "eye <channel 0> & more";
  m.x_label = "phase (ps)", m.y_label = "offset (mV)", m.value_label = "log10 BER";
  m.columns = 128, m.rows = 256;
  m.x_min = 0, m.x_max = 97, m.y_min = 0, m.y_max = 384;
  m.value_min = -12, m.value_max = 0;
  m.below_colour = "#ffffff", m.below_label = "no errors";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.columns; ++c) {
      // Distances from the centre cell (64, 128), each scaled to 1 at the left and top edges.
      // Their sum d makes the opening a diamond.
      const double dx = std::abs(c - 64) / 64.0, dy = std::abs(r - 128) / 128.0;
      const double d = dx + dy;
      // Row 3 is all NaN, so the map also has cells without a value. Inside d < 0.6 the value -100
      // lies far under value_min. From there it climbs: d = 0.6 gives -12, d = 0.8 gives -6, d = 1
      // gives 0, and fmin holds the corners, where d goes past 1, at 0.
      m.values.push_back(r == 3 ? nan : d < 0.6 ? -100 : std::fmin(0, -12 * (1 - d) * 2.5));
    }
  // A hexagon in axis units, centred on the middle of both ranges (48.5 ps, 192 mV). The heat map
  // test expects exactly one polygon because of it.
  m.overlays.push_back({{{20, 192}, {40, 250}, {60, 250}, {77, 192}, {60, 134}, {40, 134}},
                        true, false, "#ff0000", "mask"});
  return m;
}

bool have_rsvg() { return std::system("command -v rsvg-convert >/dev/null 2>&1") == 0; }

// Renders the document to PNG with rsvg-convert; true when it rendered.
bool renders(const std::string& document, const std::string& stem) {
  const fs::path dir = fs::temp_directory_path();
  // The process id keeps test processes running at the same time apart, and the stem keeps the
  // calls within one process apart.
  const fs::path in = dir / (stem + std::to_string(::getpid()) + ".svg");
  const fs::path out = dir / (stem + std::to_string(::getpid()) + ".png");
  if (!svg::write_file(in.string(), document)) return false;
  const std::string cmd = "rsvg-convert -o '" + out.string() + "' '" + in.string() + "' 2>/dev/null";
  // file_size throws when the file is missing, so it has to stay behind the exit status check. An
  // output of 1000 bytes or less counts as a failure.
  const bool ok = std::system(cmd.c_str()) == 0 && fs::file_size(out) > 1000;
  fs::remove(in), fs::remove(out);
  return ok;
}

}  // namespace

TEST(Svg, TicksCoverTheRange) {
  struct Case {
    double min, max;
    std::vector<double> ticks;
  } cases[] = {
      {0, 100, {0, 20, 40, 60, 80, 100}},
      {0, 1.5, {0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5}},
      {-12, 0, {-12, -10, -8, -6, -4, -2, 0}},
      {3, 3, {3}},
  };
  // The vectors are compared with exact double equality, so ticks that carry rounding residue,
  // such as 0.7500000000000001, fail. An empty range (3 to 3) must give its single value.
  for (const auto& c : cases) EXPECT_EQ(svg::linear_ticks(c.min, c.max), c.ticks) << c.min << ".." << c.max;
  EXPECT_EQ(svg::tick_text(0.25, 0.25), "0.25");
  EXPECT_EQ(svg::tick_text(40, 20), "40");
  // Negative zero would print as "-0" with plain formatting.
  EXPECT_EQ(svg::tick_text(-0.0, 1), "0");
}

// Tick labels stay narrow enough for the left margin: counts in the millions and beyond
// (a histogram of 2^31 samples) are written with a power of ten.
TEST(Svg, LargeTickValuesUseAPowerOfTen) {
  // The spacing decides the decimals. With 5e8 between ticks, 1e9 needs one decimal ("1.0e9") to
  // match its neighbour 1.5e9, while a spacing of 2.5e6 at -2.5e7 is a quarter of the leading unit
  // and needs two. 999000 stays below a million and is written out.
  struct Case {
    double value, spacing;
    const char* text;
  } cases[] = {
      {999000, 1000, "999000"},       {1.5e9, 5e8, "1.5e9"}, {5e8, 5e8, "5e8"},
      {1e9, 5e8, "1.0e9"},            {-2.5e7, 2.5e6, "-2.50e7"}, {1.25e6, 2.5e5, "1.25e6"},
      {0, 5e8, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(svg::tick_text(c.value, c.spacing), c.text) << c.value;
  svg::LinePlot p;
  p.series.push_back({"counts", {{0, 0}, {1, 1.7e9}, {2, 0}}, true, false, ""});
  const std::string doc = svg::render(p);
  // The angle brackets tie the match to the whole text of an element, so a longer number
  // containing the same digits does not pass.
  for (const char* tick : {">1.5e9<", ">5e8<"}) EXPECT_NE(doc.find(tick), std::string::npos) << tick;
  EXPECT_EQ(doc.find(">1500000000<"), std::string::npos);
}

TEST(Svg, ScaleColoursRunFromDarkToLight) {
  EXPECT_EQ(svg::scale_colour(0), "#440154");
  EXPECT_EQ(svg::scale_colour(1), "#fde725");
  // Values under the range, and NaN, take the first colour of the scale.
  EXPECT_EQ(svg::scale_colour(-3), svg::scale_colour(0));
  EXPECT_EQ(svg::scale_colour(std::nan("")), svg::scale_colour(0));
}

TEST(Svg, HeatMapHasAxesColourBarAndEscapedText) {
  const std::string doc = svg::render(eye_map());
  // rfind with position 0 can only match at the very start, so this checks the prefix.
  EXPECT_EQ(doc.rfind("<?xml", 0), 0u);
  EXPECT_NE(doc.find("</svg>"), std::string::npos);
  EXPECT_NE(doc.find("eye &lt;channel 0&gt; &amp; more"), std::string::npos);
  EXPECT_EQ(doc.find("<channel"), std::string::npos);
  // The last two are tick labels: -7.5 fits only the colour bar (-12 to 0) and 300 only the offset
  // axis (0 to 384).
  for (const char* label : {"phase (ps)", "offset (mV)", "log10 BER", "no errors", "mask", ">-7.5<", ">300<"})
    EXPECT_NE(doc.find(label), std::string::npos) << label;
  EXPECT_EQ(count(doc, "<polygon"), 1u);
  // Runs of one colour in a row are one rectangle: far fewer than one per cell.
  EXPECT_LT(count(doc, "<rect"), 128u * 256u / 2);
}

TEST(Svg, LinePlotOnALogAxisLeavesOutNonPositiveValues) {
  svg::LinePlot p;
  p.title = "bathtub", p.x_label = "ps", p.y_label = "BER", p.log_y = true;
  svg::Series s{"channel 0", {}, true, true, ""};
  // A V shape on the log axis: 10^0 at i = 20, falling to 10^-12 at both ends, which is why the
  // ticks 1e0 and 1e-12 are expected.
  for (int i = 0; i <= 40; ++i) s.points.push_back({i * 2.5, std::pow(10.0, -std::abs(i - 20) * 0.6)});
  // Zero and negative values have no finite logarithm. Of the 43 points only the 41 from the loop
  // may get a circle, and neither "inf" nor "nan" may reach the coordinates.
  s.points.push_back({50, 0.0});
  s.points.push_back({51, -1.0});
  p.series.push_back(s);
  p.overlays.push_back({{{0, 1e-12}, {100, 1e-12}}, false, false, "#888888", "1e-12"});
  const std::string doc = svg::render(p);
  EXPECT_EQ(count(doc, "<circle"), 41u);
  for (const char* tick : {">1e-12<", ">1e0<", ">channel 0<"}) EXPECT_NE(doc.find(tick), std::string::npos) << tick;
  EXPECT_EQ(doc.find("nan"), std::string::npos);
  EXPECT_EQ(doc.find("inf"), std::string::npos);
}

TEST(Svg, DocumentsRender) {
  if (!have_rsvg()) GTEST_SKIP() << "rsvg-convert is not installed (Debian librsvg2-bin)";
  EXPECT_TRUE(renders(svg::render(eye_map()), "bertkit-heat"));
  svg::LinePlot p;
  p.log_y = true;
  p.series.push_back({"", {{0, 1e-3}, {1, 1e-9}, {2, 1e-3}}, true, true, ""});
  EXPECT_TRUE(renders(svg::render(p), "bertkit-line"));
  // A plot without series has no data to take a range from, yet it must still give a document that
  // renders.
  EXPECT_TRUE(renders(svg::render(svg::LinePlot{}), "bertkit-empty"));
}
