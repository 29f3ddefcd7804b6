// Jitter tolerance as `bertkit jtol` runs it: per sinusoidal-jitter frequency, the largest
// SJ amplitude at which the channel's BER stays below a target (bisection; each step
// counts the bits that prove the target at the confidence asked, and stops as soon as
// the errors break it), through the stress functions and their calibration; masks read
// from data files; text, JSON, CSV and an SVG with the mask and the measured points.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "progress.h"
#include "render/output.h"
#include "render/svg.h"
#include "session.h"

namespace bkcli {

// A mask: points (frequency as a fraction of the baud rate, SJ in UI peak-to-peak),
// joined by straight lines in log-log, flat beyond its ends.
struct JtolMask {
  std::string name, path;
  std::vector<std::pair<double, double>> points;  // rising fraction
  double at(double fraction) const;               // UI p-p
};

// NAME (a mask of bertkit's: corner, ieee8023-style, cei-style) or a file of "F/BAUD UI"
// lines; throws a usage error naming what is wrong.
JtolMask load_jtol_mask(const std::string& name_or_file);
// The names of the masks bertkit brings and the folder it found them in.
std::vector<std::string> jtol_mask_names(std::string* folder);

struct JtolRequest {
  int channel = 0;
  double ber = 1e-12, confidence = 0.95;
  std::vector<double> frequencies_hz;  // empty: eight spread over the mask (or 0.1-80 MHz)
  std::optional<JtolMask> mask;
  double max_sj_ps = 200.0;  // the largest SJ the search sets
  double resolution = 0.02;  // bisection ends when the bracket is this share of its top
};

struct JtolPoint {
  double frequency_hz = 0;
  double tolerance_ps = 0;   // largest SJ p-p that passed (a lower bound when capped)
  double failed_ps = 0;      // smallest that failed (0 when none did)
  bool capped = false;       // passed at max_sj_ps: the tolerance is at least that
  double mask_ps = 0;        // the mask there (0 without a mask)
  bool pass = true;          // tolerance >= mask
  int steps = 0;             // amplitudes tried
  double bits = 0;           // bits counted over all steps
};

struct JtolRun {
  JtolRequest request;
  double line_rate_gbps = 0, ui_ps = 0;
  std::vector<JtolPoint> points;
  bool pass() const;  // every point at or above the mask
};

// Measures; throws a Failure when the channel is not locked, the board has no SJ
// calibration, or a setting fails. The SJ is switched off at the end.
JtolRun run_jtol(const Session& s, const JtolRequest& r, Progress& progress);

svg::LinePlot jtol_plot(const JtolRun& j);
Json jtol_json(const JtolRun& j);
void print_jtol(const JtolRun& j, int indent);
bool write_jtol_csv(const JtolRun& j, const std::string& path);

}  // namespace bkcli
