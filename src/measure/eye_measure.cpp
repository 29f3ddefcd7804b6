/*
 * Reads the left, right, bottom and top edges of an eye off a matrix of error ratios, with one
 * routine per matrix layout. Both take their column edges from edge_column, which looks only at
 * the middle rows, find the row edges with a scan of their own, and turn columns into time with
 * column_to_ps. Nothing is kept between calls; results leave through the Opening pointer.
 */
#include "device/codes_per_ui.h"
#include "measure/eye_measure.h"

#include "device/conversions.h"

namespace bertkit::eye {
namespace {

constexpr int kRows = 256;
constexpr int kFirstMidRow = 103, kLastMidRow = 152;

// First (forward) or last (backward) column in which some middle row passes `below`.
template <class Below>
int edge_column(const double* m, int columns, bool forward, int none, Below below) {
  for (int i = 0; i < columns; ++i) {
    const int c = forward ? i : columns - 1 - i;
    for (int r = kFirstMidRow; r <= kLastMidRow; ++r)
      if (below(m[columns * r + c])) return c;
  }
  return none;
}

// Columns before the centre come out positive: column 32 with centre 64, 65 codes per UI and a
// line rate of 10 gives 32 / 65 / 0.01, about 49.2 ps.
double column_to_ps(int column, int centre, double codes_per_ui, double line_rate) {
  return (centre - column) / codes_per_ui / (line_rate / 1000.0);
}

}  // namespace

int standard_opening(const double* m, double threshold, double line_rate, double vertical_step,
                     Opening* out) {
  constexpr int kColumns = 128;
  auto below = [threshold](double v) { return v < threshold; };
  const int p = edge_column(m, kColumns, true, 64, below);
  const int q = edge_column(m, kColumns, false, 64, below);
  int r0 = -1, t0 = -1;
  // The scan ends with the row that settles the top, so a bottom row is only looked for up to
  // there.
  for (int r = 0; r < kRows && t0 < 0; ++r) {
    for (int c = 52; c <= 75; ++c) {
      const double v = m[kColumns * r + c];
      if (r0 < 0 && v < threshold) r0 = r;
      if (r >= 129 && v > threshold && t0 < 0) t0 = r - 1;
    }
  }
  if (r0 < 0) r0 = 0;
  if (t0 < 0) t0 = 256;
  if (p == 64 && q == 64 && r0 == 128 && t0 == 128) {
    *out = {static_cast<double>(q), static_cast<double>(p), static_cast<double>(r0),
            static_cast<double>(t0)};
    return 0;
  }
  out->left = column_to_ps(q, 128, kStandardCodesPerUi, line_rate);
  out->right = column_to_ps(p, 128, kStandardCodesPerUi, line_rate);
  out->bottom = r0 * vertical_step;
  out->top = t0 * vertical_step;
  return 1;
}

int calibrated_opening(const double* m, double threshold, double line_rate, double step,
                       Opening* out) {
  constexpr int kColumns = 64;
  auto below = [threshold](double v) { return v != 0.0 && v < threshold; };
  const int p = edge_column(m, kColumns, true, 32, below);
  const int q = edge_column(m, kColumns, false, 32, below);
  int r0 = -1, t0 = -1;
  for (int r = 0; r < kRows; ++r) {
    for (int e = kColumns - 1; e >= 1; --e) {
      const double v = m[kColumns * r + e];
      if (v != 0.0 && (v < 10.0 * threshold || v == 1.0)) {
        if (r0 < 0) r0 = r;
        // Overwritten by each qualifying element, so it ends as the last such row while r0 keeps
        // the first.
        t0 = r;
      }
    }
  }
  out->left = column_to_ps(q, 64, 65.0, line_rate);
  out->right = column_to_ps(p, 64, 65.0, line_rate);
  if (r0 >= 0) {
    out->bottom = r0 * step;
    out->top = t0 * step;
  }
  return 1;
}

}  // namespace bertkit::eye
