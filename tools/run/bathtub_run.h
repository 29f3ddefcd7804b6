// Bathtubs as `bertkit bathtub` and `bertkit demo` run them: the acquisition (horizontal,
// full sweep or vertical), the dual-Dirac fit with RJ, DJ and total jitter, and the plot
// of the measured points and the model's curve on a log-scale BER axis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct BathtubRun {
  BathtubRequest request;
  std::vector<svg::Point> points;  // measured (x, BER)
  std::optional<BathtubFitResult> fit;
  bool vertical() const { return request.kind == BathtubKind::Vertical; }
  const char* unit() const { return vertical() ? "mV" : "ps"; }
};

// Acquires and fits. Throws a Failure when the acquisition fails; a curve the model does
// not fit leaves `fit` empty.
BathtubRun run_bathtub(const Session& s, const BathtubRequest& r, Progress& progress);

svg::LinePlot bathtub_plot(const BathtubRun& b);
Json bathtub_json(const BathtubRun& b);
void print_bathtub(const BathtubRun& b, int indent);
// x, BER per line with a header; false when it cannot be written.
bool write_bathtub_csv(const BathtubRun& b, const std::string& path);

}  // namespace bkcli
