/*
 * Counts the eye points that break a mask whose slanted edges are first sampled into lookup
 * tables. Test rebuilds the tables on each call and then puts every point within the unit interval
 * through Violations, which depends on Build having run with the same parameters. The points can
 * be gathered from an eye matrix by collect_mask_points.
 */
#include "measure/eye_mask.h"

#include "measure/scan_decode.h"

namespace bertkit {

double EyeMask::BoundaryTable::at(double offset) const {
  // An offset outside the table (a mask whose x parameters are not in order, or a zero-width
  // segment) takes the nearest entry instead of reading past the table.
  const double k = offset / step;
  // Negated so that NaN, as 0/0 from a zero-width segment, also takes entry 0 instead of reaching
  // the integer cast.
  if (!(k > 0)) return y[0];
  if (k >= kEntries - 1) return y[kEntries - 1];
  // Rounds down to the sampled entry without interpolating: offset 0.57 at step 0.1 reads entry 5.
  return y[static_cast<std::size_t>(k)];
}

void EyeMask::Line(BoundaryTable& t, double x1, double y1, double x2, double y2) {
  slope_ = (y2 - y1) / (x2 - x1);
  intercept_ = y1 - slope_ * x1;
  t.step = (x2 - x1) / 200.0;
  for (int k = 0; k < kEntries; ++k) {
    const double x = x1 + k * t.step;
    t.y[static_cast<std::size_t>(k)] = slope_ * x + intercept_;
  }
}

void EyeMask::Build(const MaskParameters& m) {
  Line(upper_[0], m(1), m(7), m(5), m(13));
  Line(upper_[1], m(5), m(13), m(2), m(9));
  Line(upper_[2], m(3), m(9), m(6), m(13));
  Line(upper_[3], m(6), m(13), m(4), m(7));
  Line(lower_[0], m(1), m(7), m(5), m(12));
  Line(lower_[1], m(5), m(12), m(2), m(8));
  Line(lower_[2], m(3), m(8), m(6), m(12));
  Line(lower_[3], m(6), m(12), m(4), m(7));
}

int EyeMask::Violations(const MaskParameters& m, double x, double y) const {
  int hits = 0;
  if (y > m(11) || y < m(10)) ++hits;
  if (y > m(9) || y < m(8) || x < m(1) || x > m(4)) return hits;
  // Between the inner verticals the polygon spans the full height from P8 to P9, which the line
  // above has already checked.
  if (m(2) < x && x < m(3)) return hits + 1;
  int pair = 0;
  double offset = 0;
  if (x < m(5)) {
    pair = 1, offset = x - m(1);
  } else if (x < m(2)) {
    pair = 2, offset = x - m(5);
  } else if (x > m(6)) {
    pair = 4, offset = x - m(6);
  } else if (m(3) < x) {
    pair = 3, offset = x - m(3);
  } else {
    return hits;  // on the inner verticals x = P2 or x = P3
  }
  // P7 decides which edge applies. The comparisons are strict, so a point exactly on the sampled
  // edge is no violation.
  if (y <= m(7)) return hits + (y > lower(pair).at(offset) ? 1 : 0);
  return hits + (y < upper(pair).at(offset) ? 1 : 0);
}

int64_t EyeMask::Test(const MaskParameters& m, const double* x, const double* y, std::size_t n,
                      double unit_interval_ps) {
  Build(m);
  HitX.clear();
  HitY.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] < 0 || x[i] > unit_interval_ps) continue;
    for (int h = Violations(m, x[i], y[i]); h > 0; --h) {
      HitX.push_back(x[i]);
      HitY.push_back(y[i]);
    }
  }
  return static_cast<int64_t>(HitX.size());
}

std::size_t collect_mask_points(const double* matrix, int columns, double phase_step,
                                double vertical_step, double* xs, double* ys) {
  std::size_t n = 0;
  for (int r = 0; r < scan::kRows; ++r) {
    for (int e = 0; e < columns; ++e) {
      if (!scan::valid_point(matrix[columns * r + e])) continue;
      // The abscissa falls along a row: with 128 columns it runs from 128 phase steps down to 1,
      // never 0.
      xs[n] = (columns - e) * phase_step;
      ys[n] = r * vertical_step;
      ++n;
    }
  }
  return n;
}

}  // namespace bertkit
