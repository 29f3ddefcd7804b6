// The eye mask: a ten-vertex polygon with upper and lower limit lines, given in ps and mV,
// and the test that counts the eye points violating it. Pure computation.
//
// Parameters in the host's order: P1 left vertex x, P2 inner left x, P3 inner right x,
// P4 right vertex x, P5 left break x, P6 right break x, P7 middle y, P8 bottom y, P9 top y,
// P10 lower limit y, P11 upper limit y, P12 lower break y, P13 upper break y. The outline
// runs (P1,P7) (P5,P13) (P2,P9) (P3,P9) (P6,P13) (P4,P7) (P6,P12) (P3,P8) (P2,P8) (P5,P12).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bertkit {

struct MaskParameters {
  double p[13] = {};
  double operator()(int n) const { return p[n - 1]; }  // P1..P13
};

class EyeMask {
 public:
  static constexpr int kEntries = 201;

  // One slanted edge sampled at 201 points: entry k is the line's y at start + k x step.
  struct BoundaryTable {
    std::array<double, kEntries> y;  // written by Build before any use
    double step;
    // The entry for an offset from the table's start, the index clamped to the table.
    double at(double offset) const;
  };

  EyeMask() = default;
  virtual ~EyeMask() = default;

  // Builds the eight boundary tables from P1..P13 (P10 and P11 are not used by them).
  void Build(const MaskParameters& mask);
  // Tests each point (x ps, y mV); points outside 0..unit_interval_ps are ignored. Records
  // every violation in the hit list (a point can be recorded twice: by a limit line and by
  // the polygon) and returns their number.
  int64_t Test(const MaskParameters& mask, const double* x, const double* y, std::size_t n,
               double unit_interval_ps);
  // Whether one point violates by a limit line and/or the polygon (0, 1 or 2 records).
  int Violations(const MaskParameters& mask, double x, double y) const;

  const BoundaryTable& upper(int pair) const { return upper_[pair - 1]; }
  const BoundaryTable& lower(int pair) const { return lower_[pair - 1]; }

  // The points found in violation by the last test.
  std::vector<double> HitX, HitY;

 private:
  void Line(BoundaryTable& t, double x1, double y1, double x2, double y2);

  std::array<BoundaryTable, 4> upper_, lower_;
  double slope_, intercept_;
};

// The valid points of an eye matrix as mask-test points, row by row (rows 0..255) and within
// a row in element order: x = (columns - element) x phase step, y = row x vertical step.
// `columns` is 128 or 64. Writes at most 256 x columns points; returns their number.
std::size_t collect_mask_points(const double* matrix, int columns, double phase_step,
                                double vertical_step, double* xs, double* ys);

}  // namespace bertkit
