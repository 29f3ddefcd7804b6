#include "run/bathtub_run.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bertkit/bertkit.h"
#include "errors.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

constexpr int kCurve = 1024;  // the library's model curve entries
// The gate (x 25000 bits per point) of a calibrated-step bathtub: 10^9 bits per point,
// BERs down to 2.5e-6, about 0.1 s a point at 10 Gbit/s.
constexpr uint32_t kDefaultBathtubGate = 40000;

const char* kind_name(BathtubKind k) {
  switch (k) {
    case BathtubKind::FullSweep:
      return "full-sweep";
    case BathtubKind::Vertical:
      return "vertical";
    default:
      return "horizontal";
  }
}

std::string ber_text(double b) {
  char t[32];
  std::snprintf(t, sizeof t, "%.0e", b);
  return t;
}

}  // namespace

BathtubRun run_bathtub(const Session& s, const BathtubRequest& r, Progress& progress) {
  s.check_channel(r.channel);
  BathtubRun b;
  b.request = r;
  const unsigned char ix = s.index();
  const std::string ch = std::to_string(r.channel);
  if (r.kind != BathtubKind::Vertical && APIPRBSVerfication(ix, r.channel) == 0)
    operation_failed("channel " + ch +
                     " is not locked to its pattern (--pattern P sets one and "
                     "switches the channel on)");
  std::vector<double> x(kCurve, 0.0), ber(kCurve, 0.0);
  int points = 0;
  progress.show("measuring the bathtub of channel " + ch + " ...");
  int got = 0;
  double scale = 0;
  const bool calibrated = APIGetEyeScale(ix, r.channel, &scale) == 1;
  switch (r.kind) {
    case BathtubKind::Horizontal:
      // The calibrated-step family counts against the session's gate, which is 0 (nothing
      // counted) until one is set; a command's session has set none, so it sets one.
      if (calibrated) APISetBERCounter(ix, kDefaultBathtubGate);
      got = APIGetBathTub(ix, r.channel, x.data(), ber.data());
      points = calibrated ? 64 : 128;
      break;
    case BathtubKind::FullSweep:
      got = APIGetFullSweepBathTub(ix, r.channel, r.gate, 0, 0, x.data(), ber.data());
      points = 129;
      break;
    case BathtubKind::Vertical:
      got =
          APIGetVBathTub(ix, r.channel, static_cast<unsigned char>(r.column), x.data(), ber.data());
      points = 256;
      break;
  }
  progress.clear();
  if (got != 1)
    operation_failed("the " + std::string(kind_name(r.kind)) + " bathtub of channel " + ch +
                     " could not be measured (is the channel locked to its pattern?)");
  for (int i = 0; i < points; ++i) {
    const double xi = x[static_cast<std::size_t>(i)], bi = ber[static_cast<std::size_t>(i)];
    // The horizontal clean-up leaves (0, 0) in its first entry: a placeholder where the
    // curve meets the crossing, not a measured point (a crossing never reads BER 0).
    if (r.kind == BathtubKind::Horizontal && i == 0 && xi == 0.0 && bi == 0.0) continue;
    b.points.push_back({xi, bi});
  }
  std::stable_sort(b.points.begin(), b.points.end(),
                   [](const svg::Point& a, const svg::Point& c) { return a.first < c.first; });

  // The fit takes the measured points in arrays of its own; the rest of them is zero.
  std::fill(x.begin() + points, x.end(), 0.0);
  std::fill(ber.begin() + points, ber.end(), 0.0);
  const bool vertical = r.kind == BathtubKind::Vertical;
  const int fitted = vertical
                         ? APICalculateVerticalBathtubDualDirac(ix, r.channel, x.data(), ber.data())
                         : APICalculateBathtubDualDirac(ix, r.channel, x.data(), ber.data());
  if (fitted != 1) {
    recorded(b);
    return b;
  }
  BathtubFitResult f;
  if (vertical) {
    APIReadVerticalRJDJ(ix, r.channel, &f.dj, &f.rj);
    APICalculateVerticalJitter(ix, r.channel, 1e-12, &f.tj_1e12);
    APICalculateVerticalJitter(ix, r.channel, r.ber, &f.tj_at_ber);
    f.opening_valid = APICalculateDeep_eyeHeight(ix, r.channel, r.ber, &f.opening) == 1;
    f.opening_valid = f.opening_valid && f.opening > 0;  // a closed eye has no height
  } else {
    APIReadRJDJ(ix, r.channel, &f.dj, &f.rj);
    APICalculateJitter(ix, r.channel, 1e-12, &f.tj_1e12);
    APICalculateJitter(ix, r.channel, r.ber, &f.tj_at_ber);
    f.opening_valid = APICalculateDeep_EyeWidth(ix, r.channel, r.ber, &f.opening) == 1;
    f.opening_valid = f.opening_valid && f.opening > 0;  // a closed eye has no width
  }
  // The model's curve: its left part, one (0, 0) point, its right part.
  bool right = false;
  for (int i = 0; i < kCurve; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (ber[at] == 0.0) {
      if (right) break;
      right = true;
      continue;
    }
    (right ? f.right : f.left).push_back({x[at], ber[at]});
  }
  b.fit = f;
  recorded(b);
  return b;
}

svg::LinePlot bathtub_plot(const BathtubRun& b) {
  svg::LinePlot p;
  p.title = std::string(b.vertical() ? "Vertical bathtub" : "Bathtub") + " of channel " +
            std::to_string(b.request.channel);
  p.x_label = b.vertical() ? "offset (mV)" : "phase (ps)";
  p.y_label = "BER";
  p.log_y = true;
  p.y_min = 1e-16;
  p.y_max = 1.0;
  svg::Series measured{"measured", b.points, false, true, "#1f77b4"};
  p.series.push_back(measured);
  if (b.fit) {
    p.series.push_back({"dual-Dirac model", b.fit->left, true, false, "#d62728"});
    p.series.push_back({"", b.fit->right, true, false, "#d62728"});
  }
  return p;
}

Json bathtub_json(const BathtubRun& b) {
  Json j;
  j["channel"] = b.request.channel;
  j["kind"] = kind_name(b.request.kind);
  if (b.request.kind == BathtubKind::FullSweep) j["gate"] = b.request.gate;
  if (b.vertical()) j["column"] = b.request.column;
  j["unit"] = b.unit();
  // Points as [x, ber], x in `unit`, in ascending x.
  Json pts = Json::array();
  for (const auto& [x, ber] : b.points) pts.push_back({json_number(x), json_number(ber)});
  j["points"] = pts;
  if (!b.fit) {
    j["fit"] = nullptr;
    return j;
  }
  const BathtubFitResult& f = *b.fit;
  // Units in the names: ps for the horizontal bathtub, mV for the vertical one; the total
  // figures are at `at_ber`.
  const bool v = b.vertical();
  j["fit"] = {{v ? "noise_rms_mv" : "rj_rms_ps", json_number(f.rj)},
              {v ? "dj_mv" : "dj_ps", json_number(f.dj)},
              {"at_ber", b.request.ber},
              {v ? "closure_mv" : "tj_ps", json_number(f.tj_at_ber)},
              {v ? "eye_height_mv" : "eye_width_ps", f.opening_valid ? json_number(f.opening) : Json(nullptr)}};
  return j;
}

void print_bathtub(const BathtubRun& b, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  const std::string u = std::string(" ") + b.unit();
  std::size_t zeros = 0;
  for (const auto& p : b.points) zeros += p.second == 0.0;
  std::printf("%s%zu points (%zu with no error counted)\n", pad.c_str(), b.points.size(), zeros);
  if (!b.fit) {
    std::printf("%sno dual-Dirac fit: the curve is not a bathtub the model fits\n", pad.c_str());
    return;
  }
  const BathtubFitResult& f = *b.fit;
  const char* closure = b.vertical() ? "closure" : "TJ";
  Fields fields = {{b.vertical() ? "noise (rms)" : "RJ (rms)", format_fixed(f.rj, 3) + u},
                   {b.vertical() ? "DJ (span)" : "DJ", format_fixed(f.dj, 3) + u},
                   {std::string(closure) + " @ 1e-12", format_fixed(f.tj_1e12, 3) + u}};
  if (b.request.ber != 1e-12)
    fields.push_back(
        {std::string(closure) + " @ " + ber_text(b.request.ber), format_fixed(f.tj_at_ber, 3) + u});
  fields.push_back(
      {std::string(b.vertical() ? "eye height" : "eye width") + " @ " + ber_text(b.request.ber),
       f.opening_valid ? format_fixed(f.opening, 3) + u : "—"});
  print_fields(fields, indent);
}

bool write_bathtub_csv(const BathtubRun& b, const std::string& path) {
  std::ofstream out(path);
  if (!out) return false;
  out << (b.vertical() ? "x_mv" : "x_ps") << ",ber\n";
  char line[64];
  for (const auto& [x, ber] : b.points) {
    std::snprintf(line, sizeof line, "%.6f,%.6e\n", x, ber);
    out << line;
  }
  return static_cast<bool>(out.flush());
}

}  // namespace bkcli
