// Eye scans as `bertkit eye` and `bertkit demo` run them: the scan, the eye's size three
// ways (the openings at a threshold, the fast diamond, the placed sampling point), the
// mask test, and the heat map of log10(error ratio) over ps x mV.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "render/output.h"
#include "session.h"
#include "render/svg.h"
#include "run/sampling_point.h"

namespace bkcli {

using MaskNumbers = std::array<double, 13>;  // P1..P13, ps and mV

struct EyeScan {
  int channel = 0;
  bool parallel = false;
  int columns = 128;  // phase columns of the grid (64 on the calibrated-step boards)
  std::vector<double> x, y, z;  // one channel's points in the library's layout
  // The openings at the threshold: edges in ps, bottom/top in mV.
  double threshold = 1e-3;
  bool opening_valid = false;
  double left = 0, right = 0, bottom = 0, top = 0;
  double width() const { return right - left; }
  double height() const { return top - bottom; }
  bool diamond_valid = false;
  double diamond_width = 0, diamond_height = 0;
  double sampling_offset = 0;  // codes: where the sampling point was placed (single scans)
  // The smallest non-zero error ratio the scan measured: one error count of a point, the
  // scan's floor. No opening is measured at a threshold below it.
  double floor = 0;
  std::string opening_note;  // why there is no opening ("" when there is one)
  // The mask: points inside its polygon whose error ratio is above the threshold.
  bool mask_given = false;
  long long mask_violations = 0, mask_points = 0;
  SamplingPointGuard::Outcome sampling;  // the sampling point before and after (single scans)
  double centre_x = 0, centre_y = 0;     // the eye's centre (ps, mV): the picture's origin
};

// Scans `channel` (through the parallel scan when `parallel`; channels 0..3 only) and
// measures it. Throws a Failure when no eye is open or the instrument failed.
// The sampling point the scan moved is put back unless `place` (keep the scan's).
EyeScan scan_eye(const Session& s, int channel, bool parallel, double threshold,
                 const std::optional<MaskNumbers>& mask, Progress& progress, bool place = false);
// The mask's polygon (ps, mV) from its 13 numbers, and whether a point lies inside it.
std::vector<svg::Point> mask_polygon(const MaskNumbers& m);
bool inside(const std::vector<svg::Point>& polygon, double x, double y);

// The mask's 13 numbers from a text file (whitespace or commas between them).
MaskNumbers read_mask_file(const std::string& path);

// The heat map of the scan (with the mask drawn on it when given).
svg::HeatMap eye_heat_map(const EyeScan& e, const std::optional<MaskNumbers>& mask);

Json eye_json(const EyeScan& e);
// The mask's verdict: "pass", "fail", or "" when not measured (*why says why).
std::string mask_verdict(const EyeScan& e, std::string* why);
void print_eye(const EyeScan& e, int indent);
// x (ps), y (mV), error ratio per line with a header; false when it cannot be written.
bool write_eye_csv(const EyeScan& e, const std::string& path);

}  // namespace bkcli
