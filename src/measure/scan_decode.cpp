/*
 * Converts raw scan replies into parallel X, Y and Z arrays plus a matrix copy of Z, and works out
 * the voltage scale of a 64-column eye. For the scale, valid_row_bounds takes a filled matrix,
 * eye_scale spreads the amplitude over the rows it found, and rescale_rows rewrites Y, so they run
 * in that order. Nothing is kept between calls.
 */
#include "measure/scan_decode.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace bertkit::scan {

uint16_t u16_le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t u32_le(const uint8_t* p) {
  // Each byte is widened before its shift, since 0x80 or more would not fit an int when shifted by
  // 24.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

namespace {

// One row of layout A; the arrays do not overlap, so the loop runs on whole vectors.
void fill_row_a(const uint16_t* __restrict counts, const double* __restrict xs, double row_y,
                double* __restrict x, double* __restrict y, double* __restrict z,
                double* __restrict matrix) {
  for (int c = 0; c < kStandardColumns; ++c) {
    const double v = counts[c] / 25000.0;
    x[c] = xs[c];
    y[c] = row_y;
    z[c] = v;
    matrix[c] = v;
  }
}

}  // namespace

void fill_layout_a(const uint8_t* raw, double phase_step, double vertical_step, double* x,
                   double* y, double* z, double* matrix) {
  // X is the same in every row: computed once, copied per row. The counts of a row are
  // taken into host order first.
  double xs[kStandardColumns];
  for (int c = 0; c < kStandardColumns; ++c) xs[c] = (kStandardColumns - c) * phase_step;
  uint16_t counts[kStandardColumns];
  for (int r = 0; r < kRows; ++r) {
    // Replies lie 1024 bytes apart though only the first 256 hold counts; copying them also avoids
    // a misaligned uint16_t read.
    std::memcpy(counts, raw + static_cast<std::size_t>(r) * kBlockBytes, sizeof counts);
    if constexpr (std::endian::native == std::endian::big)
      for (uint16_t& v : counts) v = static_cast<uint16_t>((v >> 8) | (v << 8));
    const std::size_t at = static_cast<std::size_t>(kStandardColumns) * static_cast<std::size_t>(r);
    fill_row_a(counts, xs, r * vertical_step, x + at, y + at, z + at, matrix + at);
  }
}

void fill_no_eye(double phase_step, double vertical_step, double* x, double* y, double* z,
                 double* matrix) {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kStandardColumns; ++c) {
      const int e = kStandardColumns * r + c;
      x[e] = c * phase_step;
      y[e] = r * vertical_step;
      z[e] = 1.0;
      matrix[e] = 1.0;
    }
  }
}

void fill_layout_b(const uint8_t* raw, double phase_step, double step, double* x, double* y,
                   double* z, double* matrix) {
  for (int c = 0; c < kCalibratedColumns - 1; ++c) {
    const uint8_t* column = raw + static_cast<std::size_t>(c) * kBlockBytes;
    const double xc = c * phase_step;
    for (int r = 0; r < kRows; ++r) {
      // Columns are stored mirrored: c = 0 goes to element 63 and c = 62 to element 1, which is
      // why the row scans below stop at element 1.
      const int e = kCalibratedColumns * r + (kCalibratedColumns - 1 - c);
      const double v = u32_le(column + 4 * r) / 10000.0;
      x[e] = xc;
      y[e] = r * step;
      z[e] = v;
      matrix[e] = v;
    }
  }
}

void fill_parallel_column(const uint8_t* counts, int column, int columns, double phase_step,
                          double step, double* x, double* y, double* z, double* matrix) {
  if (column < 0 || column >= columns) return;
  for (int r = 0; r < kRows; ++r) {
    // Not mirrored as in layout B: with 64 columns, row 2 of column 5 is element 133, read from
    // bytes 8 to 11.
    const int e = columns * r + column;
    const double v = u32_le(counts + 4 * r) / 10000.0;
    x[e] = column * phase_step;
    y[e] = r * step;
    z[e] = v;
    matrix[e] = v;
  }
}

RowBounds valid_row_bounds(const double* matrix) {
  RowBounds b;
  bool seen = false;
  for (int r = 0; r < kRows; ++r) {
    for (int e = kCalibratedColumns - 1; e >= 1; --e) {
      if (!valid_point(matrix[kCalibratedColumns * r + e])) continue;
      if (!seen) {
        b.first = r;
        seen = true;
      } else {
        // A second valid point in the same row also lands here, so two points in row 10 alone give
        // first = last = 10.
        b.last = r;
      }
    }
  }
  return b;
}

double eye_scale(double amplitude, double attenuator, RowBounds bounds, double previous) {
  if (bounds.last <= bounds.first) return previous;
  const double factor = attenuator == 0.0 ? 1.0 : attenuator;
  const double scale = amplitude / factor / (bounds.last - bounds.first);
  // NaN fails the comparison and isfinite drops infinity. Amplitude 400, factor 2 and rows 50 to
  // 150 give 400 / 2 / 100 = 2.
  return scale > 0 && std::isfinite(scale) ? scale : previous;
}

void rescale_rows(const double* z, double scale, double* y) {
  for (int r = 0; r < kRows; ++r) {
    for (int e = kCalibratedColumns - 1; e >= 1; --e) {
      const int i = kCalibratedColumns * r + e;
      // Y comes from the row number, not its old value, so repeated calls do not compound the
      // scale; other points keep their Y.
      if (valid_point(z[i])) y[i] = r * scale;
    }
  }
}

}  // namespace bertkit::scan
