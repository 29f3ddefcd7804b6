// The eye's centre and its BER contours from Q-scale fits of cuts through the eye:
// horizontal bathtubs at chosen offsets and vertical bathtubs at chosen phases. Each cut's
// fit gives, at any BER, the two edges of the opening along it (extrapolated below the
// deepest BER the cut measured); the contour at a BER joins those edges around the centre,
// and the centre is the point of the largest margin: the middle of the opening along the
// horizontal cut whose model BER there is least, and likewise along the vertical cuts.
// Pure: no device, register or file.
#pragma once

#include <string>
#include <vector>

#include "measure/qscale_fit.h"

namespace bertkit {

struct EyeCut {
  bool vertical = false;  // a vertical bathtub (abscissa mV) at phase `at` (ps), else a
                          // horizontal one (abscissa ps) at offset `at` (mV)
  double at = 0.0;
  QScaleFit fit;
};

struct ContourPoint {
  double x = 0.0, y = 0.0;  // ps, mV
  bool extrapolated = false;
};

struct EyeCentreResult {
  bool ok = false;
  std::string reason;
  double x = 0.0, y = 0.0;    // ps, mV
  double ber = 0.0;           // the BER the openings through the centre were taken at
  double width = 0.0, height = 0.0;  // those openings (0 when a cut is closed there)
  double ber_at_centre = 0.0;  // the horizontal model's BER at the centre
};

// The edges of a cut's opening at a BER: false when the cut is closed there (or not fitted).
bool CutEdges(const EyeCut& cut, double ber, double* low, double* high, bool* low_extrapolated,
              bool* high_extrapolated);

// The centre from the cuts, with openings taken at `ber` or, where a floor keeps a cut
// above it, at the least decade above the floors. Needs a fitted cut of each direction.
EyeCentreResult FindEyeCentre(const std::vector<EyeCut>& cuts, double ber);

// The contour at a BER: every open cut's two edges, in order of angle around (cx, cy).
std::vector<ContourPoint> EyeContour(const std::vector<EyeCut>& cuts, double ber, double cx,
                                     double cy);

}  // namespace bertkit

namespace bertkit {

// What the device's analysis of a channel's eye found: the cuts it measured and fitted, the
// centre in ps and mV and as sampling-point codes, and whether it placed the point there.
struct EyeAnalysis {
  std::vector<EyeCut> cuts;
  EyeCentreResult centre;
  int phase_code = 0, offset_code = 0;
  double phase_step = 0.0, offset_step = 0.0;  // ps per phase code, mV per offset code
  bool placed = false;
  std::string reason;  // why it failed
};

}  // namespace bertkit
