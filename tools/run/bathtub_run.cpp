#include "run/bathtub_run.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fstream>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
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

// The Q-scale fit of the channel's stored acquisition; empty with the reason when it refuses.
void fit_qscale(unsigned char ix, const BathtubRequest& r, BathtubRun* b) {
  QScaleFitResult q;
  const bool vertical = r.kind == BathtubKind::Vertical;
  if (bertkit_fit_stored_bathtub(ix, r.channel, vertical ? 1 : 0, 0.0, &q.fit) != 1) {
    b->qscale_refusal = q.fit.reason;
    return;
  }
  q.tj_1e12_valid = bertkit_fit_tj(&q.fit, 1e-12, &q.tj_1e12, &q.tj_1e12_ci) == 1;
  q.tj_at_ber_valid = bertkit_fit_tj(&q.fit, r.ber, &q.tj_at_ber, &q.tj_at_ber_ci) == 1;
  q.opening_valid = bertkit_fit_opening(&q.fit, r.ber, &q.opening, &q.opening_ci) == 1;
  if (q.opening_valid) {
    // Each tail's line reaches the BER at the same Q: the opening splits in their RJs.
    const double sum = q.fit.rj_left + q.fit.rj_right;
    const double closed = q.fit.right_edge - q.fit.left_edge - q.opening;
    q.opening_left = q.fit.left_edge + closed * q.fit.rj_left / sum;
    q.opening_right = q.opening_left + q.opening;
  }
  if (!b->points.empty()) {
    const double x0 = b->points.front().first, x1 = b->points.back().first;
    constexpr int kSteps = 400;
    bool right = false;
    for (int i = 0; i <= kSteps; ++i) {
      const double x = x0 + (x1 - x0) * i / kSteps;
      const double ber = bertkit_fit_ber_at(&q.fit, x);
      if (!(ber >= 1e-16)) {  // below the plot: the left tail has ended
        right |= !q.curve_left.empty();
        continue;
      }
      (right ? q.curve_right : q.curve_left).push_back({x, ber});
    }
  }
  b->qscale = q;
}

// "1.500 ± 0.004 ps", or "—" for a value the fit does not give.
std::string with_ci(double v, double ci, int decimals, const std::string& unit) {
  if (!std::isfinite(v)) return "—";
  std::string t = format_fixed(v, decimals);
  if (std::isfinite(ci)) t += " ± " + format_fixed(ci, decimals);
  return t + unit;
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
  fit_qscale(ix, r, &b);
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
  const std::string u = std::string(" ") + b.unit();
  const std::string at = ber_text(b.request.ber);
  if (b.fit) {
    p.series.push_back({"dual-Dirac model", b.fit->left, true, false, "#d62728"});
    p.series.push_back({"", b.fit->right, true, false, "#d62728"});
  }
  if (b.qscale) {
    p.series.push_back({"Q-scale model", b.qscale->curve_left, true, false, "#2ca02c"});
    p.series.push_back({"", b.qscale->curve_right, true, false, "#2ca02c"});
  }
  if (b.fit) {
    p.notes.push_back("dual-Dirac (" + std::string(b.unit()) + "):");
    p.notes.push_back(" RJ " + format_fixed(b.fit->rj, 3));
    p.notes.push_back(" DJ " + format_fixed(b.fit->dj, 3));
    p.notes.push_back(" TJ @ 1e-12 " + format_fixed(b.fit->tj_1e12, 2));
  } else {
    p.notes.push_back("dual-Dirac: no fit");
  }
  if (b.qscale) {
    const QScaleFitResult& q = *b.qscale;
    auto note = [](double v, double ci, int decimals) {
      return format_fixed(v, decimals) + "±" + format_fixed(ci, decimals);
    };
    p.notes.push_back("Q-scale (" + std::string(b.unit()) + ", 95 %):");
    p.notes.push_back(" RJ " + note(q.fit.rj, q.fit.rj_ci, 3));
    p.notes.push_back(" DJ " + note(q.fit.dj, q.fit.dj_ci, 3));
    p.notes.push_back(" rho " + note(q.fit.rho, q.fit.rho_ci, 2));
    if (q.tj_1e12_valid) {
      p.notes.push_back(" TJ @ 1e-12");
      p.notes.push_back("   " + note(q.tj_1e12, q.tj_1e12_ci, 2));
    }
    if (q.opening_valid) {
      p.notes.push_back(std::string(b.vertical() ? " height" : " width") + " @ " + at);
      p.notes.push_back("   " + note(q.opening, q.opening_ci, 2));
      p.overlays.push_back({{{q.opening_left, b.request.ber}, {q.opening_right, b.request.ber}},
                            false, false, "#ff7f0e", "opening @ " + at});
    }
  } else {
    p.notes.push_back("Q-scale: no fit");
  }
  return p;
}

Json qscale_json(const BathtubRun& b) {
  if (!b.qscale) return Json{{"method", "qscale"}, {"refused", b.qscale_refusal}};
  const QScaleFitResult& q = *b.qscale;
  const bertkit_jitter_fit& f = q.fit;
  // The keys of the dual-Dirac "fit" beside it, units in the names: ps and RJ, TJ, eye
  // width for the horizontal bathtub; mV and noise, closure, eye height for the vertical.
  const bool v = b.vertical();
  const std::string u = v ? "_mv" : "_ps";
  const std::string random = v ? "noise_rms" : "rj_rms", total = v ? "closure" : "tj",
                    opening = v ? "eye_height" : "eye_width";
  Json j;
  j["method"] = "qscale";
  j[random + u] = json_number(f.rj);
  j[random + "_ci95" + u] = json_number(f.rj_ci);
  j[random + "_left" + u] = json_number(f.rj_left);
  j[random + "_right" + u] = json_number(f.rj_right);
  j["dj" + u] = json_number(f.dj);
  j["dj_ci95" + u] = json_number(f.dj_ci);
  j["rho"] = json_number(f.rho);
  j["rho_ci95"] = json_number(f.rho_ci);
  j["error_floor"] = json_number(f.floor);
  j["at_ber"] = b.request.ber;
  j[total + u] = q.tj_at_ber_valid ? json_number(q.tj_at_ber) : Json(nullptr);
  j[total + "_ci95" + u] = q.tj_at_ber_valid ? json_number(q.tj_at_ber_ci) : Json(nullptr);
  j[opening + u] = q.opening_valid ? json_number(q.opening) : Json(nullptr);
  j[opening + "_ci95" + u] = q.opening_valid ? json_number(q.opening_ci) : Json(nullptr);
  // The total at the usual reference BER as well, to compare runs made at other targets.
  j["reference"] = {{"at_ber", 1e-12},
                    {total + u, q.tj_1e12_valid ? json_number(q.tj_1e12) : Json(nullptr)},
                    {total + "_ci95" + u, q.tj_1e12_valid ? json_number(q.tj_1e12_ci) : Json(nullptr)}};
  j["ber_limit"] = json_number(f.ber_limit);
  j["deepest_ber"] = json_number(f.deepest_ber);
  j["floor_fitted"] = (f.flags & BERTKIT_FIT_FLOOR) != 0;
  j["not_dual_dirac"] = (f.flags & BERTKIT_FIT_NOT_DUAL_DIRAC) != 0;
  return j;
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
  j["qscale_fit"] = qscale_json(b);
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
  print_fit_comparison(b, indent);
}

void print_fit_comparison(const BathtubRun& b, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  const std::string u = std::string(" ") + b.unit();
  const std::string at = ber_text(b.request.ber);
  const bool v = b.vertical();
  const char* closure = v ? "closure" : "TJ";
  const std::string opening = v ? "eye height" : "eye width";
  Table t({"", "dual-Dirac", "Q-scale"});
  const BathtubFitResult* d = b.fit ? &*b.fit : nullptr;
  const QScaleFitResult* q = b.qscale ? &*b.qscale : nullptr;
  auto dd = [&](double value, int decimals) { return d ? format_fixed(value, decimals) + u : "—"; };
  auto qs = [&](double value, double ci, int decimals, const std::string& unit) {
    return q ? with_ci(value, ci, decimals, unit) : "—";
  };
  t.add({v ? "noise (rms)" : "RJ (rms)", dd(d ? d->rj : 0, 3), qs(q ? q->fit.rj : 0, q ? q->fit.rj_ci : 0, 3, u)});
  t.add({v ? "DJ (span)" : "DJ", dd(d ? d->dj : 0, 3), qs(q ? q->fit.dj : 0, q ? q->fit.dj_ci : 0, 3, u)});
  t.add({"rho", "—", qs(q ? q->fit.rho : 0, q ? q->fit.rho_ci : 0, 3, "")});
  t.add({std::string(closure) + " @ 1e-12", dd(d ? d->tj_1e12 : 0, 3),
         q && q->tj_1e12_valid ? with_ci(q->tj_1e12, q->tj_1e12_ci, 3, u) : "—"});
  if (b.request.ber != 1e-12)
    t.add({std::string(closure) + " @ " + at, dd(d ? d->tj_at_ber : 0, 3),
           q && q->tj_at_ber_valid ? with_ci(q->tj_at_ber, q->tj_at_ber_ci, 3, u) : "—"});
  t.add({opening + " @ " + at, d && d->opening_valid ? format_fixed(d->opening, 3) + u : "—",
         q && q->opening_valid ? with_ci(q->opening, q->opening_ci, 3, u) : "—"});
  t.add({"fitted BERs", d ? "1e-7 .. 3e-2" : "—",
         q ? "<= " + ber_text(q->fit.ber_limit) : "—"});
  t.print(indent);
  if (!d) std::printf("%sno dual-Dirac fit: the curve is not a bathtub that model fits\n", pad.c_str());
  if (!q) std::printf("%sno Q-scale fit: %s\n", pad.c_str(), b.qscale_refusal.c_str());
  if (q && (q->fit.flags & BERTKIT_FIT_FLOOR))
    std::printf("%sthe curve has no error-free point: an error floor of %s was fitted\n",
                pad.c_str(), format_ber(q->fit.floor).c_str());
  if (q && (q->fit.flags & BERTKIT_FIT_NOT_DUAL_DIRAC))
    std::printf("%s%s\n", pad.c_str(), q->fit.reason);
  std::printf("%sintervals are 95 %%; Q-scale values below a BER of %s are extrapolated\n",
              pad.c_str(), q ? format_ber(q->fit.deepest_ber).c_str() : "—");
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
