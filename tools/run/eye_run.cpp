/*
 * Turns a library eye scan into measurements, a mask verdict, a heat map, JSON, text and CSV.
 * scan_eye fills an EyeScan once; the functions that draw, print or write it work from that struct
 * alone. Points stay in the library's layout, row after row of e.columns elements, with NaN where
 * nothing was measured, so points are filtered with isfinite. The floor, the smallest non-zero
 * ratio, decides whether an opening or a mask result counts as measured.
 */
#include "run/eye_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "errors.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

// Threshold rows of the grid. The scan buffers, the row worked out from an index and the picture's
// height all rest on it, so it has to match what the library writes.
constexpr int kRows = 256;

std::string mv(double v) { return format_fixed(v, 1) + " mV"; }
std::string ps(double v) { return format_fixed(v, 1) + " ps"; }

}  // namespace

namespace {

// Why the last library call failed, or "" (a scan that found no eye sets no reason).
std::string failure_reason(const Session& s) { return bertkit_last_error(s.index()); }

[[noreturn]] void scan_failed(const Session& s, int channel, const std::string& why) {
  // The instrument stopped answering or closed the connection: say that, not "no eye".
  operation_failed("the eye scan of channel " + std::to_string(channel) + " failed: " + why +
                   (s.index() == Session::kIndex ? "" : ""));
}

}  // namespace

// The mask's numbers count from 1, so P(1) is p[0]. The ten corners run in order from (P1, P7)
// along the P9 side to (P4, P7) and back along the P8 side; inside and the drawn outline both need
// that order. P10 and P11 are no corners: eye_heat_map draws them as horizontal limits.
std::vector<svg::Point> mask_polygon(const MaskNumbers& p) {
  auto P = [&](int n) { return p[static_cast<std::size_t>(n - 1)]; };
  return {{P(1), P(7)}, {P(5), P(13)}, {P(2), P(9)}, {P(3), P(9)}, {P(6), P(13)},
          {P(4), P(7)}, {P(6), P(12)}, {P(3), P(8)}, {P(2), P(8)}, {P(5), P(12)}};
}

// Even-odd test: counts the edges crossed by a ray from the point towards larger x, and an odd
// count means inside. In a square from 0 to 10 the point (5, 5) crosses only the edge at x = 10,
// so in flips once. An empty polygon gives false.
bool inside(const std::vector<svg::Point>& poly, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const auto [xi, yi] = poly[i];
    const auto [xj, yj] = poly[j];
    // The first comparison is false for a horizontal edge, so yj - yi is never zero in the
    // division. Counting a corner as above only when strictly greater keeps a shared corner from
    // being counted twice.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

EyeScan scan_eye(const Session& s, int channel, bool parallel, double threshold,
                 const std::optional<MaskNumbers>& mask, Progress& progress, bool place) {
  s.check_channel(channel);
  EyeScan e;
  e.channel = channel;
  e.parallel = parallel;
  e.threshold = threshold;
  // The eye's phase columns, as the library knows them for the board.
  e.columns = s.board().phase_columns;
  const std::size_t points = static_cast<std::size_t>(kRows) * e.columns;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!parallel) {
    SamplingPointGuard guard(s, channel);
    // NaN marks elements the library leaves unwritten; zero would pass for a measured point
    // without errors.
    e.x.assign(points, nan), e.y.assign(points, nan), e.z.assign(points, nan);
    progress.show("scanning the eye of channel " + std::to_string(channel) + " ...");
    const int got = APIGetEye(s.index(), channel, e.x.data(), e.y.data(), e.z.data());
    progress.clear();
    if (got != 1) {
      const std::string why = failure_reason(s);
      if (!why.empty()) scan_failed(s, channel, why);
      operation_failed("no eye is open on channel " + std::to_string(channel) +
                       " (is its receiver on and does it see a signal? --pattern P switches "
                       "the channel on)");
    }
    // The offset is read before finish, which may put the sampling point back and so lose where
    // the scan placed it.
    e.sampling_offset = APIGetPhaseShiftValue(s.index(), channel);
    e.sampling = guard.finish(place);
  } else {
    // Has to come before enable[channel] is written: the array and the buffers hold four channels.
    if (channel > 3) usage_error("--parallel scans channels 0 to 3 only");
    std::vector<double> x(4 * points, nan), y(4 * points, nan), z(4 * points, nan);
    int enable[4] = {0, 0, 0, 0};
    enable[channel] = 1;
    // Each call scans one column into the same buffers, and a failure at one column ends the scan,
    // so a partly filled grid is never measured.
    for (int c = 0; c < e.columns; ++c) {
      progress.show("scanning the eye of channel " + std::to_string(channel) + ", column " +
                    std::to_string(c + 1) + " of " + std::to_string(e.columns) + " ...");
      if (APIGetEyeparallel(s.index(), enable, c, x.data(), y.data(), z.data()) != 1) {
        const std::string why = failure_reason(s);
        scan_failed(s, channel, "column " + std::to_string(c + 1) + " of " + std::to_string(e.columns) +
                                    (why.empty() ? "" : ": " + why));
      }
    }
    progress.clear();
    // The channel's block of the four.
    const auto at = static_cast<std::ptrdiff_t>(points) * channel;
    // With 128 columns a block is 256 x 128 = 32768 points, so channel 2 starts at element 65536.
    const auto n = static_cast<std::ptrdiff_t>(points);
    e.x.assign(x.begin() + at, x.begin() + at + n);
    e.y.assign(y.begin() + at, y.begin() + at + n);
    e.z.assign(z.begin() + at, z.begin() + at + n);
  }
  // The scan's floor: one error count of a point.
  double lowest = std::numeric_limits<double>::infinity();
  // NaN ratios fail the > 0 test and drop out. If no point has an error, lowest stays infinite and
  // floor becomes 0, which later code reads as no error counted.
  for (std::size_t i = 0; i < e.z.size(); ++i)
    if (std::isfinite(e.x[i]) && e.z[i] > 0 && e.z[i] < lowest) lowest = e.z[i];
  e.floor = std::isfinite(lowest) ? lowest : 0;
  e.opening_valid = APIGetEyeMeasurements(s.index(), channel, threshold, &e.left, &e.right,
                                          &e.bottom, &e.top) == 1;
  char text[160];
  // Checked first, because it overrules an opening the library reports: with a floor of 3e-5, a
  // threshold of 1e-6 lies below a single error count and cannot be resolved. A floor of 0 skips
  // this test.
  if (e.floor > 0 && threshold < e.floor) {
    std::snprintf(text, sizeof text,
                  "not measured: the scan resolves error ratios down to %.1e only (one error of a "
                  "point), above the threshold %.1e", e.floor, threshold);
    e.opening_valid = false, e.opening_note = text;
  } else if (!e.opening_valid) {
    e.opening_note = "no opening: no point of the scan is below the threshold";
  } else if (!(e.width() > 0) || !(e.height() > 0)) {
    std::snprintf(text, sizeof text, "the eye is closed at %.1e", threshold);
    e.opening_valid = false, e.opening_note = text;
  }
  e.diamond_valid = APIFastDiamond(s.index(), channel, &e.diamond_width, &e.diamond_height) == 1 &&
                    e.diamond_width > 0 && e.diamond_height > 0;
  // The centre: the opening's middle, else the middle of the scanned span.
  double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
  for (std::size_t i = 0; i < e.x.size(); ++i)
    if (std::isfinite(e.x[i]) && std::isfinite(e.y[i]))
      x0 = std::fmin(x0, e.x[i]), x1 = std::fmax(x1, e.x[i]), y0 = std::fmin(y0, e.y[i]), y1 = std::fmax(y1, e.y[i]);
  e.centre_x = e.opening_valid ? (e.left + e.right) / 2 : (x0 + x1) / 2;
  e.centre_y = e.opening_valid ? (e.bottom + e.top) / 2 : (y0 + y1) / 2;
  if (mask) {
    e.mask_given = true;
    const auto poly = mask_polygon(*mask);
    for (std::size_t i = 0; i < e.x.size(); ++i) {
      if (!std::isfinite(e.x[i]) || !std::isfinite(e.z[i]) || !inside(poly, e.x[i], e.y[i])) continue;
      ++e.mask_points;
      if (e.z[i] > threshold) ++e.mask_violations;
    }
  }
  // Comes last so that the scan handed over carries its opening, centre and mask counts.
  recorded(e, mask);
  return e;
}

MaskNumbers read_mask_file(const std::string& path) {
  std::ifstream f(path);
  if (!f) usage_error("cannot read the mask file " + path);
  std::stringstream text;
  text << f.rdbuf();
  std::string all = text.str();
  for (char& ch : all)
    if (ch == ',' || ch == ';') ch = ' ';
  std::istringstream in(all);
  MaskNumbers m{};
  std::size_t n = 0;
  double v = 0;
  while (in >> v) {
    if (n == m.size()) usage_error("the mask file " + path + " has more than 13 numbers");
    if (!std::isfinite(v)) usage_error("the mask file " + path + " holds a value that is not a number");
    m[n++] = v;
  }
  // The loop stops at the end of the text or at a word that is no number; eof tells the two apart.
  if (!in.eof()) usage_error("the mask file " + path + " holds something that is not a number");
  if (n != m.size())
    usage_error("the mask file " + path + " has " + std::to_string(n) +
                " numbers; a mask is 13 (P1..P13, ps and mV)");
  return m;
}

svg::HeatMap eye_heat_map(const EyeScan& e, const std::optional<MaskNumbers>& mask) {
  svg::HeatMap m;
  m.title = "eye of channel " + std::to_string(e.channel) + ", log10 of the error ratio";
  m.x_label = "phase from the eye's centre (ps)";
  m.y_label = "threshold from the eye's centre (mV)";
  m.value_label = "log10 BER";
  m.columns = e.columns, m.rows = kRows;
  // Each point goes to the cell of its X (phase steps from the origin) and its row.
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, max_y = 0;
  for (std::size_t i = 0; i < e.x.size(); ++i)
    if (std::isfinite(e.x[i])) min_x = std::fmin(min_x, e.x[i]), max_x = std::fmax(max_x, e.x[i]);
  for (double v : e.y)
    if (std::isfinite(v)) max_y = std::fmax(max_y, v);
  // The phase step: the span over the number of distinct phase positions less one (the
  // single scan of the calibrated-step boards fills 63 of its 64 columns).
  std::set<long long> positions;
  // Rounding to a millionth of a ps makes positions that differ only by floating-point noise count
  // as one.
  for (double v : e.x)
    if (std::isfinite(v)) positions.insert(std::llround(v * 1e6));
  // 63 positions over 31 ps give 31 / 62 = 0.5 ps. A single position has no step, so 1 avoids a
  // division by zero.
  const double dx = positions.size() > 1 ? (max_x - min_x) / (positions.size() - 1) : 1;
  // The map is as wide as the phase positions scanned: no empty column at the edge.
  if (!positions.empty() && positions.size() < static_cast<std::size_t>(e.columns))
    m.columns = static_cast<int>(positions.size());
  m.values.assign(static_cast<std::size_t>(kRows) * m.columns, std::numeric_limits<double>::quiet_NaN());
  // Rows are taken to run from 0 to max_y, so 256 rows up to 510 mV lie 510 / 255 = 2 mV apart.
  const double dy = max_y > 0 ? max_y / (kRows - 1) : 1;
  for (std::size_t i = 0; i < e.x.size(); ++i) {
    if (!std::isfinite(e.x[i]) || !std::isfinite(e.z[i])) continue;
    const long c = std::lround((e.x[i] - min_x) / dx);
    // Divides by e.columns, the stored row length, although m.columns may be smaller; the narrower
    // width would push points into the wrong rows.
    const long r = static_cast<long>(i) / e.columns;
    if (c < 0 || c >= m.columns || r < 0 || r >= kRows) continue;
    // log10(0) is minus infinity, so -1000 stands for no errors and falls below the scale into
    // below_colour. Cells that no point reaches stay NaN.
    m.values[static_cast<std::size_t>(r * m.columns + c)] = e.z[i] > 0 ? std::log10(e.z[i]) : -1000.0;
  }
  // Axes around the eye's centre: every coordinate less the centre.
  const double cx = e.centre_x, cy = e.centre_y;
  // The half step puts each point in the middle of its cell. With min_x 0, dx 0.5, 63 columns and
  // a centre of 15.5 the axis runs from -15.75 to 15.75.
  m.x_min = min_x - dx / 2 - cx, m.x_max = m.x_min + dx * m.columns;
  m.y_min = -dy / 2 - cy, m.y_max = m.y_min + dy * kRows;
  // The colour floor (the rule docs/cli.md states, which the Python plots follow): the
  // scale starts at the decade at or below the scan's floor (its smallest non-zero ratio),
  // and a point with no error counted is white, "no errors", never a colour of the scale.
  m.value_min = e.floor > 0 ? std::fmin(-1.0, std::floor(std::log10(e.floor))) : -1.0;
  // A floor of 3e-5 has a log10 of about -4.5 and starts the scale at -5; the cap at -1 keeps a
  // whole decade below this 0 when the floor is near 1.
  m.value_max = 0;
  m.below_colour = "#ffffff", m.below_label = "no errors";
  auto shifted = [&](std::vector<svg::Point> pts) {
    for (auto& [x, y] : pts) x -= cx, y -= cy;
    return pts;
  };
  if (e.opening_valid) {
    char label[64];
    std::snprintf(label, sizeof label, "opening at %.0e", e.threshold);
    m.overlays.push_back({shifted({{e.left, e.bottom}, {e.right, e.bottom}, {e.right, e.top}, {e.left, e.top}}),
                          true, false, "#000000", label});
  }
  if (mask) {
    const MaskNumbers& p = *mask;
    std::string label = "mask";
    // The verdict is added only when the threshold is at or above a non-zero floor and points lie
    // inside; otherwise the label stays plain.
    if (e.mask_given && e.floor > 0 && e.threshold >= e.floor && e.mask_points > 0)
      label += e.mask_violations == 0 ? ": pass" : ": fail, " + std::to_string(e.mask_violations) + " points";
    m.overlays.push_back({shifted(mask_polygon(p)), true, false, "#ff2020", label});
    for (double limit : {p[9], p[10]})
      if (limit - cy > m.y_min && limit - cy < m.y_max)
        m.overlays.push_back({{{m.x_min, limit - cy}, {m.x_max, limit - cy}}, false, false, "#ff2020", ""});
  }
  return m;
}

// The mask's verdict: "pass", "fail", or not measured (with the reason).
std::string mask_verdict(const EyeScan& e, std::string* why) {
  if (!e.mask_given) return "";
  if (e.floor > 0 && e.threshold < e.floor) {
    *why = e.opening_note;
    return "";
  }
  // Without this test, zero violations among zero points would read as a pass.
  if (e.mask_points == 0) {
    *why = "no point of the scan lies inside the mask";
    return "";
  }
  return e.mask_violations == 0 ? "pass" : "fail";
}

Json eye_json(const EyeScan& e) {
  Json j{{"channel", e.channel}, {"parallel", e.parallel}, {"columns", e.columns}, {"rows", kRows},
         {"threshold", e.threshold}, {"floor_ber", e.floor > 0 ? Json(e.floor) : Json(nullptr)}};
  if (e.opening_valid)
    j["opening"] = {{"left_ps", e.left}, {"right_ps", e.right}, {"width_ps", e.width()},
                    {"bottom_mv", e.bottom}, {"top_mv", e.top}, {"height_mv", e.height()}};
  else
    j["opening"] = nullptr;
  j["opening_note"] = e.opening_note.empty() ? Json(nullptr) : Json(e.opening_note);
  j["centre_ps"] = e.centre_x;
  j["centre_mv"] = e.centre_y;
  if (e.diamond_valid)
    j["fast_diamond"] = {{"width_ps", e.diamond_width}, {"height_mv", e.diamond_height}};
  else
    j["fast_diamond"] = nullptr;
  // Only the single scan runs the guard, so a parallel scan has no sampling values to report.
  if (!e.parallel) {
    j["sampling_offset_codes"] = e.sampling_offset;
    auto point = [](const std::optional<SamplingPoint>& p) {
      return p ? Json{{"phase_code", p->phase}, {"offset_code", p->offset}} : Json(nullptr);
    };
    j["sampling_point"] = {{"before", point(e.sampling.before)},
                           {"placed", point(e.sampling.after)},
                           {"restored", e.sampling.restored},
                           {"note", e.sampling.note.empty() ? Json(nullptr) : Json(e.sampling.note)}};
  }
  if (e.mask_given) {
    std::string why;
    const std::string verdict = mask_verdict(e, &why);
    j["mask"] = {{"points_inside", e.mask_points},
                 {"violations", verdict.empty() ? Json(nullptr) : Json(e.mask_violations)},
                 {"verdict", verdict.empty() ? Json(nullptr) : Json(verdict)},
                 {"note", why.empty() ? Json(nullptr) : Json(why)}};
  }
  return j;
}

void print_eye(const EyeScan& e, int indent) {
  Fields f;
  f.push_back({"grid", std::to_string(kRows) + " x " + std::to_string(e.columns) + " points" +
                           (e.parallel ? " (parallel scan)" : "")});
  char floor[64];
  std::snprintf(floor, sizeof floor, "%.1e (one error of a point)", e.floor);
  f.push_back({"scan floor", e.floor > 0 ? floor : "no error counted anywhere"});
  if (e.opening_valid) {
    char what[64];
    std::snprintf(what, sizeof what, "opening at BER < %.0e", e.threshold);
    f.push_back({what, "width " + ps(e.width()) + " (" + ps(e.left) + " .. " + ps(e.right) +
                           "), height " + mv(e.height()) + " (" + mv(e.bottom) + " .. " +
                           mv(e.top) + ")"});
  } else {
    f.push_back({"opening", e.opening_note});
  }
  if (e.diamond_valid)
    f.push_back({"fast diamond", "width " + ps(e.diamond_width) + ", height " + mv(e.diamond_height)});
  if (!e.parallel) {
    // A note from the guard outranks the other texts. The restored text dereferences
    // sampling.before, so that outcome must hold a point.
    std::string text;
    if (!e.sampling.note.empty()) text = e.sampling.note;
    else if (!e.sampling.moved) text = "unchanged";
    else if (e.sampling.restored)
      text = "put back to phase " + std::to_string(e.sampling.before->phase) + ", offset " +
             std::to_string(e.sampling.before->offset) + " (the scan placed it at offset " +
             format_fixed(e.sampling_offset, 1) + "; --place moves it to the true centre)";
    else
      text = "moved to offset code " + format_fixed(e.sampling_offset, 1) +
             " (the vertical centre of the eye's contour), as --place asks";
    f.push_back({"sampling point", text});
  }
  if (e.mask_given) {
    std::string why;
    const std::string verdict = mask_verdict(e, &why);
    f.push_back({"mask", verdict.empty() ? "not measured: " + why
                                         : verdict + " (" + std::to_string(e.mask_violations) + " of " +
                                               std::to_string(e.mask_points) +
                                               " points inside the mask above the threshold)"});
  }
  print_fields(f, indent);
}

bool write_eye_csv(const EyeScan& e, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "x_ps,y_mv,error_ratio\n");
  // Row by row (ascending threshold), each in ascending phase, whatever order the scan
  // filled its grid in.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < e.x.size(); ++i)
    if (std::isfinite(e.x[i]) && std::isfinite(e.y[i])) order.push_back(i);  // element 0 of the calibrated rows holds no point
  // The row comes from the stored index, so indices are sorted and not copied points. Stable
  // sorting leaves points of equal phase in stored order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const long ra = static_cast<long>(a) / e.columns, rb = static_cast<long>(b) / e.columns;
    return ra != rb ? ra < rb : e.x[a] < e.x[b];
  });
  for (std::size_t i : order)
    std::fprintf(f, "%s,%s,%s\n", format_exact(e.x[i]).c_str(), format_exact(e.y[i]).c_str(),
                 format_exact(e.z[i]).c_str());
  // ferror is read while the file is open; fclose then runs whatever ok holds, and its result
  // catches errors in the final flush.
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace bkcli
