// Bathtubs as `bertkit bathtub` and `bertkit demo` run them: the acquisition (horizontal,
// full sweep or vertical), the dual-Dirac fit with RJ, DJ and total jitter, and the plot
// of the measured points and the model's curve on a log-scale BER axis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bertkit/bertkit_ext.h"
#include "render/output.h"
#include "session.h"
#include "render/svg.h"

namespace bkcli {

enum class BathtubKind { Horizontal, FullSweep, Vertical };

struct BathtubRequest {
  int channel = 0;
  BathtubKind kind = BathtubKind::Horizontal;
  uint32_t gate = 0;   // full sweep
  int column = 64;     // vertical: the phase column
  double ber = 1e-12;  // the BER of the extra total-jitter and opening figures
};

struct BathtubFitResult {
  double rj = 0, dj = 0;       // ps (mV for the vertical bathtub)
  double tj_1e12 = 0;          // total jitter (vertical closure) at 1e-12
  double tj_at_ber = 0;        // ... at the request's BER
  bool opening_valid = false;  // the eye width (height) at the request's BER
  double opening = 0;
  std::vector<svg::Point> left, right;  // the model's two tails (x, BER)
};

// The Q-scale fit of the same acquisition: the points as acquired, each with its bits
// (bertkit_fit_stored_bathtub). Values with the half-width of their 95 % interval.
struct QScaleFitResult {
  bertkit_jitter_fit fit{};
  bool tj_1e12_valid = false, tj_at_ber_valid = false, opening_valid = false;
  double tj_1e12 = 0, tj_1e12_ci = 0, tj_at_ber = 0, tj_at_ber_ci = 0;
  double opening = 0, opening_ci = 0;      // eye width (height) at the request's BER
  double opening_left = 0, opening_right = 0;  // where the two tails reach that BER
  std::vector<svg::Point> curve_left, curve_right;  // the model's two tails (down to 1e-16)
};

struct BathtubRun {
  BathtubRequest request;
  std::vector<svg::Point> points;  // measured (x, BER)
  std::optional<BathtubFitResult> fit;  // the dual-Dirac fit
  std::optional<QScaleFitResult> qscale;
  std::string qscale_refusal;  // why there is no Q-scale fit
  bool vertical() const { return request.kind == BathtubKind::Vertical; }
  const char* unit() const { return vertical() ? "mV" : "ps"; }
};

// Acquires and fits. Throws a Failure when the acquisition fails; a curve the model does
// not fit leaves `fit` empty.
BathtubRun run_bathtub(const Session& s, const BathtubRequest& r, Progress& progress);

// The decimals of the dual-Dirac fit's figures (which carry no interval): no finer than a
// tenth of the step between the measured points (1 for 0.76 ps, 0 for 1.5 mV).
int fit_decimals(const BathtubRun& b);

// The plot: the measured points, each model as a smooth curve (the dual-Dirac one from 1e-3
// down, the Q-scale one over the measured span), the target BER with the opening each
// model gives there, and the fits' figures at the digits they were measured to.
svg::LinePlot bathtub_plot(const BathtubRun& b);
Json bathtub_json(const BathtubRun& b);
Json qscale_json(const BathtubRun& b);  // the "qscale_fit" member of bathtub_json
// The point count and the two fits side by side (dual-Dirac, Q-scale) with intervals.
void print_bathtub(const BathtubRun& b, int indent);
void print_fit_comparison(const BathtubRun& b, int indent);
// x, BER per line with a header; false when it cannot be written.
bool write_bathtub_csv(const BathtubRun& b, const std::string& path);

}  // namespace bkcli
