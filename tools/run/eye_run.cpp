#include "run/eye_run.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "bertkit/bertkit.h"
#include "errors.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

constexpr int kRows = 256;

std::string mv(double v) { return format_fixed(v, 1) + " mV"; }
std::string ps(double v) { return format_fixed(v, 1) + " ps"; }

}  // namespace

EyeScan scan_eye(const Session& s, int channel, bool parallel, double threshold,
                 const std::optional<MaskNumbers>& mask, Progress& progress) {
  s.check_channel(channel);
  EyeScan e;
  e.channel = channel;
  e.parallel = parallel;
  e.threshold = threshold;
  // Only the boards with 64 phase columns keep a vertical scale per channel.
  double scale = 0;
  e.columns = APIGetEyeScale(s.index(), channel, &scale) == 1 ? 64 : 128;
  const std::size_t points = static_cast<std::size_t>(kRows) * e.columns;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!parallel) {
    e.x.assign(points, nan), e.y.assign(points, nan), e.z.assign(points, nan);
    progress.show("scanning the eye of channel " + std::to_string(channel) + " ...");
    const int got = APIGetEye(s.index(), channel, e.x.data(), e.y.data(), e.z.data());
    progress.clear();
    if (got != 1)
      operation_failed("no eye is open on channel " + std::to_string(channel) +
                       " (is its receiver on and does it see a signal? --pattern P switches "
                       "the channel on)");
    e.sampling_offset = APIGetPhaseShiftValue(s.index(), channel);
  } else {
    if (channel > 3) usage_error("--parallel scans channels 0 to 3 only");
    std::vector<double> x(4 * points, nan), y(4 * points, nan), z(4 * points, nan);
    int enable[4] = {0, 0, 0, 0};
    enable[channel] = 1;
    for (int c = 0; c < e.columns; ++c) {
      progress.show("scanning the eye of channel " + std::to_string(channel) + ", column " +
                    std::to_string(c + 1) + " of " + std::to_string(e.columns) + " ...");
      require(APIGetEyeparallel(s.index(), enable, c, x.data(), y.data(), z.data()) == 1,
              "the parallel eye scan");
    }
    progress.clear();
    // The channel's block of the four.
    const auto at = static_cast<std::ptrdiff_t>(points) * channel;
    const auto n = static_cast<std::ptrdiff_t>(points);
    e.x.assign(x.begin() + at, x.begin() + at + n);
    e.y.assign(y.begin() + at, y.begin() + at + n);
    e.z.assign(z.begin() + at, z.begin() + at + n);
  }
  e.opening_valid = APIGetEyeMeasurements(s.index(), channel, threshold, &e.left, &e.right,
                                          &e.bottom, &e.top) == 1;
  e.diamond_valid = APIFastDiamond(s.index(), channel, &e.diamond_width, &e.diamond_height) == 1;
  if (mask) {
    const MaskNumbers& m = *mask;
    e.mask_violations = APICalculateMaskMeasurements(s.index(), channel, m[0], m[1], m[2], m[3],
                                                     m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                                                     m[11], m[12]);
  }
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
  if (!in.eof()) usage_error("the mask file " + path + " holds something that is not a number");
  if (n != m.size())
    usage_error("the mask file " + path + " has " + std::to_string(n) +
                " numbers; a mask is 13 (P1..P13, ps and mV)");
  return m;
}

svg::HeatMap eye_heat_map(const EyeScan& e, const std::optional<MaskNumbers>& mask) {
  svg::HeatMap m;
  m.title = "eye of channel " + std::to_string(e.channel) + ", log10 of the error ratio";
  m.x_label = "sampling phase (ps)";
  m.y_label = "sampling threshold (mV)";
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
  for (double v : e.x)
    if (std::isfinite(v)) positions.insert(std::llround(v * 1e6));
  const double dx = positions.size() > 1 ? (max_x - min_x) / (positions.size() - 1) : 1;
  // The map is as wide as the phase positions scanned: no empty column at the edge.
  if (!positions.empty() && positions.size() < static_cast<std::size_t>(e.columns))
    m.columns = static_cast<int>(positions.size());
  m.values.assign(static_cast<std::size_t>(kRows) * m.columns, std::numeric_limits<double>::quiet_NaN());
  const double dy = max_y > 0 ? max_y / (kRows - 1) : 1;
  double lowest = 0;
  for (std::size_t i = 0; i < e.x.size(); ++i) {
    if (!std::isfinite(e.x[i]) || !std::isfinite(e.z[i])) continue;
    const long c = std::lround((e.x[i] - min_x) / dx);
    const long r = static_cast<long>(i) / e.columns;
    if (c < 0 || c >= m.columns || r < 0 || r >= kRows) continue;
    const double v = e.z[i] > 0 ? std::log10(e.z[i]) : -1000.0;
    m.values[static_cast<std::size_t>(r * m.columns + c)] = v;
    if (e.z[i] > 0) lowest = std::fmin(lowest, v);
  }
  m.x_min = min_x - dx / 2, m.x_max = m.x_min + dx * m.columns;
  m.y_min = -dy / 2, m.y_max = m.y_min + dy * kRows;
  m.value_min = std::floor(lowest < -1 ? lowest : -1), m.value_max = 0;
  m.below_colour = "#ffffff", m.below_label = "no errors";
  if (mask) {
    const MaskNumbers& p = *mask;
    auto P = [&](int n) { return p[static_cast<std::size_t>(n - 1)]; };
    m.overlays.push_back({{{P(1), P(7)}, {P(5), P(13)}, {P(2), P(9)}, {P(3), P(9)}, {P(6), P(13)},
                           {P(4), P(7)}, {P(6), P(12)}, {P(3), P(8)}, {P(2), P(8)}, {P(5), P(12)}},
                          true, false, "#ff2020", "mask"});
    for (double limit : {P(10), P(11)})
      if (limit > m.y_min && limit < m.y_max)
        m.overlays.push_back({{{m.x_min, limit}, {m.x_max, limit}}, false, false, "#ff2020", ""});
  }
  return m;
}

Json eye_json(const EyeScan& e) {
  Json j{{"channel", e.channel}, {"parallel", e.parallel}, {"columns", e.columns}, {"rows", kRows},
         {"threshold", e.threshold}};
  if (e.opening_valid)
    j["opening"] = {{"left_ps", e.left}, {"right_ps", e.right}, {"width_ps", e.width()},
                    {"bottom_mv", e.bottom}, {"top_mv", e.top}, {"height_mv", e.height()}};
  else
    j["opening"] = nullptr;
  if (e.diamond_valid)
    j["fast_diamond"] = {{"width_ps", e.diamond_width}, {"height_mv", e.diamond_height}};
  else
    j["fast_diamond"] = nullptr;
  if (!e.parallel) j["sampling_offset_codes"] = e.sampling_offset;
  if (e.mask_violations) j["mask_violations"] = *e.mask_violations;
  return j;
}

void print_eye(const EyeScan& e, int indent) {
  Fields f;
  f.push_back({"grid", std::to_string(kRows) + " x " + std::to_string(e.columns) + " points" +
                           (e.parallel ? " (parallel scan)" : "")});
  if (e.opening_valid) {
    char what[64];
    std::snprintf(what, sizeof what, "opening at BER < %.0e", e.threshold);
    f.push_back({what, "width " + ps(e.width()) + " (" + ps(e.left) + " .. " + ps(e.right) +
                           "), height " + mv(e.height()) + " (" + mv(e.bottom) + " .. " +
                           mv(e.top) + ")"});
  } else {
    f.push_back({"opening", "none below the threshold"});
  }
  if (e.diamond_valid)
    f.push_back({"fast diamond", "width " + ps(e.diamond_width) + ", height " + mv(e.diamond_height)});
  if (!e.parallel)
    f.push_back({"sampling point", "moved to offset code " + format_fixed(e.sampling_offset, 1) +
                                       " (the vertical centre of the eye's contour)"});
  if (e.mask_violations) f.push_back({"mask violations", std::to_string(*e.mask_violations)});
  print_fields(f, indent);
}

bool write_eye_csv(const EyeScan& e, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "x_ps,y_mv,error_ratio\n");
  for (std::size_t i = 0; i < e.x.size(); ++i) {
    if (!std::isfinite(e.x[i])) continue;  // element 0 of the calibrated rows holds no point
    std::fprintf(f, "%s,%s,%s\n", format_exact(e.x[i]).c_str(), format_exact(e.y[i]).c_str(),
                 format_exact(e.z[i]).c_str());
  }
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace bkcli
