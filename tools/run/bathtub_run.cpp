#include "run/bathtub_run.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fstream>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "errors.h"
#include "render/model_curve.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

constexpr int kCurve = 1024;  // the library's model curve entries
constexpr double kPlotFloor = 1e-16;  // the plot's least BER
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
    // The model over the measured span, dense enough to draw without kinks; where it dips
    // below the plot's floor it splits into its left and right tails.
    const auto runs = model_curve::sample_ber_curve(
        [&q](double x) { return bertkit_fit_ber_at(&q.fit, x); }, b->points.front().first,
        b->points.back().first, kPlotFloor);
    for (std::size_t i = 0; i < runs.size(); ++i)
      (i == 0 ? q.curve_left : q.curve_right).insert((i == 0 ? q.curve_left : q.curve_right).end(),
                                                     runs[i].begin(), runs[i].end());
  }
  b->qscale = q;
}

// The measurement's step along x: the median distance between neighbouring points
// (NaN with fewer than two).
double measured_step(const std::vector<svg::Point>& points) {
  std::vector<double> d;
  for (std::size_t i = 1; i < points.size(); ++i)
    if (const double s = points[i].first - points[i - 1].first; s > 0) d.push_back(s);
  if (d.empty()) return std::nan("");
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
  return d[d.size() / 2];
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
  const bool calibrated = s.board().calibrated_step != 0;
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
  // The model's curve. The library's own curve holds the tails at half-decades of BER
  // only; the model itself, TJ(b) = DJ + 2 Q(b) RJ around the eye's centre, is drawn at
  // every BER from 1e-3 (the top of its alpha table) down to the plot's floor. Its period
  // (the unit interval, or the vertical span) is the library's opening plus its TJ at
  // 1e-12; its centre is where the measured tail points put it.
  double opening_1e12 = 0;
  const bool have_opening =
      (vertical ? APICalculateDeep_eyeHeight(ix, r.channel, 1e-12, &opening_1e12)
                : APICalculateDeep_EyeWidth(ix, r.channel, 1e-12, &opening_1e12)) == 1;
  const double period = have_opening ? opening_1e12 + f.tj_1e12 : std::nan("");
  double centre = model_curve::dual_dirac_centre(b.points, f.rj, f.dj, period);
  if (!std::isfinite(centre)) {
    // No tail point between 1e-7 and 1e-3: the middle of the library's curve at its deepest BER.
    std::vector<svg::Point> left, right;
    bool second = false;
    for (int i = 0; i < kCurve; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (ber[at] == 0.0) {
        if (second) break;
        second = true;
        continue;
      }
      (second ? right : left).push_back({x[at], ber[at]});
    }
    if (!left.empty() && !right.empty()) centre = 0.5 * (left.back().first + right.front().first);
  }
  const model_curve::Tails tails =
      model_curve::dual_dirac_tails(f.rj, f.dj, period, centre, 1e-3, kPlotFloor);
  f.left = tails.left, f.right = tails.right;
  b.fit = f;
  recorded(b);
  return b;
}

int fit_decimals(const BathtubRun& b) { return std::max(0, decimals_for_step(measured_step(b.points))); }

svg::LinePlot bathtub_plot(const BathtubRun& b) {
  svg::LinePlot p;
  p.title = std::string(b.vertical() ? "Vertical bathtub" : "Bathtub") + " of channel " +
            std::to_string(b.request.channel);
  p.x_label = b.vertical() ? "offset (mV)" : "phase (ps)";
  p.y_label = "BER";
  p.log_y = true;
  p.y_min = kPlotFloor;
  p.y_max = 1.0;
  p.width = 860;  // room on the right for the fits' figures
  const double target = b.request.ber;
  const std::string at = ber_text(target);
  const std::string u = std::string(" ") + b.unit();
  const std::string width = b.vertical() ? "height" : "width";
  const std::string tj = b.vertical() ? "closure" : "TJ";
  const std::string rj = b.vertical() ? "noise" : "RJ";
  // Digits: a figure with an interval ends where its interval does; one without (the
  // dual-Dirac fit's) no finer than a tenth of the step between measured points.
  const double step = measured_step(b.points);
  const int step_decimals = fit_decimals(b);
  auto plain = [&](double v) { return std::isfinite(v) ? format_fixed(v, step_decimals) : "—"; };
  auto with_interval = [&](double v, double ci) { return format_with_uncertainty(v, ci, step_decimals); };

  p.series.push_back({"measured", b.points, false, true, "#1f77b4"});
  if (b.fit) {
    p.series.push_back({"dual-Dirac model", b.fit->left, true, false, "#d62728", "dual-dirac-left"});
    p.series.push_back({"", b.fit->right, true, false, "#d62728", "dual-dirac-right"});
  }
  if (b.qscale) {
    p.series.push_back({"Q-scale model", b.qscale->curve_left, true, false, "#2ca02c", "qscale-left"});
    p.series.push_back({"", b.qscale->curve_right, true, false, "#2ca02c", "qscale-right"});
  }
  // The target BER, and at it the opening each model gives with its total jitter above
  // (dual-Dirac) and below (Q-scale) the line.
  double x0 = 0, x1 = 1;
  if (!b.points.empty()) x0 = b.points.front().first, x1 = b.points.back().first;
  p.overlays.push_back({{{x0, target}, {x1, target}}, false, false, "#555555", "target BER " + at, true});
  p.labels.push_back({{x1, target}, "target " + at, "#555555", svg::Label::Anchor::End, false});
  if (b.qscale && b.qscale->opening_valid) {
    const QScaleFitResult& q = *b.qscale;
    p.overlays.push_back({{{q.opening_left, target}, {q.opening_right, target}}, false, false,
                          "#ff7f0e", "Q-scale " + width + " @ " + at});
    std::string text = "Q-scale: ";
    if (q.tj_at_ber_valid) text += tj + " " + with_interval(q.tj_at_ber, q.tj_at_ber_ci) + u + ", ";
    text += width + " " + with_interval(q.opening, q.opening_ci) + u;
    p.labels.push_back({{0.5 * (q.opening_left + q.opening_right), target}, text, "#b35900",
                        svg::Label::Anchor::Middle, true});
  }
  if (b.fit && b.fit->opening_valid) {
    // The opening as the fit gives it, around the curve's centre. Between the decades of
    // BER the fit interpolates its multiplier of RJ, so there the bar's ends may sit a
    // little inside or outside the curve, which is the model's exact Gaussian tail.
    const BathtubFitResult& f = *b.fit;
    const double centre = 0.5 * (model_curve::crossing(f.left, target) + model_curve::crossing(f.right, target));
    const double l = centre - 0.5 * f.opening, r = centre + 0.5 * f.opening;
    if (std::isfinite(centre)) {
      p.overlays.push_back({{{l, target}, {r, target}}, false, false, "#d62728",
                            "dual-Dirac " + width + " @ " + at, true});
      p.labels.push_back({{0.5 * (l + r), target},
                          "dual-Dirac: " + tj + " " + plain(f.tj_at_ber) + u + ", " + width + " " +
                              plain(f.opening) + u,
                          "#d62728", svg::Label::Anchor::Middle, false});
    }
  }
  // The figures, at the target BER and at 1e-12.
  if (b.fit) {
    const BathtubFitResult& f = *b.fit;
    p.notes.push_back("dual-Dirac (" + std::string(b.unit()) + "):");
    p.notes.push_back(" " + rj + " " + plain(f.rj));
    p.notes.push_back(" DJ " + plain(f.dj));
    if (target != 1e-12) p.notes.push_back(" " + tj + " @ " + at + " " + plain(f.tj_at_ber));
    p.notes.push_back(" " + tj + " @ 1e-12 " + plain(f.tj_1e12));
    p.notes.push_back(" " + width + " @ " + at + " " + (f.opening_valid ? plain(f.opening) : "—"));
  } else {
    p.notes.push_back("dual-Dirac: no fit");
  }
  if (b.qscale) {
    const QScaleFitResult& q = *b.qscale;
    p.notes.push_back("Q-scale (" + std::string(b.unit()) + ", 95 %):");
    p.notes.push_back(" " + rj + " " + with_interval(q.fit.rj, q.fit.rj_ci));
    p.notes.push_back(" DJ " + with_interval(q.fit.dj, q.fit.dj_ci));
    p.notes.push_back(" rho " + format_with_uncertainty(q.fit.rho, q.fit.rho_ci, 2));
    if (target != 1e-12)
      p.notes.push_back(" " + tj + " @ " + at + " " + (q.tj_at_ber_valid ? with_interval(q.tj_at_ber, q.tj_at_ber_ci) : "—"));
    p.notes.push_back(" " + tj + " @ 1e-12 " + (q.tj_1e12_valid ? with_interval(q.tj_1e12, q.tj_1e12_ci) : "—"));
    p.notes.push_back(" " + width + " @ " + at + " " + (q.opening_valid ? with_interval(q.opening, q.opening_ci) : "—"));
  } else {
    p.notes.push_back("Q-scale: no fit");
  }
  if (std::isfinite(step))
    p.notes.push_back("step between points " + format_fixed(step, step_decimals + 1) + u);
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
  // Digits as measured: the dual-Dirac fit's figures no finer than a tenth of the step
  // between points, the Q-scale fit's to the last digit of their interval.
  const int decimals = fit_decimals(b);
  auto dd = [&](double value) { return d && std::isfinite(value) ? format_fixed(value, decimals) + u : "—"; };
  auto qs = [&](bool valid, double value, double ci, const std::string& unit) {
    return q && valid && std::isfinite(value) ? format_with_uncertainty(value, ci, decimals) + unit : "—";
  };
  t.add({v ? "noise (rms)" : "RJ (rms)", dd(d ? d->rj : 0), qs(true, q ? q->fit.rj : 0, q ? q->fit.rj_ci : 0, u)});
  t.add({v ? "DJ (span)" : "DJ", dd(d ? d->dj : 0), qs(true, q ? q->fit.dj : 0, q ? q->fit.dj_ci : 0, u)});
  t.add({"rho", "—", qs(true, q ? q->fit.rho : 0, q ? q->fit.rho_ci : 0, "")});
  t.add({std::string(closure) + " @ 1e-12", dd(d ? d->tj_1e12 : 0),
         qs(q && q->tj_1e12_valid, q ? q->tj_1e12 : 0, q ? q->tj_1e12_ci : 0, u)});
  if (b.request.ber != 1e-12)
    t.add({std::string(closure) + " @ " + at, dd(d ? d->tj_at_ber : 0),
           qs(q && q->tj_at_ber_valid, q ? q->tj_at_ber : 0, q ? q->tj_at_ber_ci : 0, u)});
  t.add({opening + " @ " + at, d && d->opening_valid ? dd(d->opening) : "—",
         qs(q && q->opening_valid, q ? q->opening : 0, q ? q->opening_ci : 0, u)});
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
